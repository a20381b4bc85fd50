// Object model: strings, tables, arrays, closures, classes, instances, user data, weak
// references, the shared state and the cycle collector.
#include "squirrel/sqobject.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "compat/utf/utf.h"
#include "squirrel/sqvm.h"

// ---------------------------------------------------------------------------------------
// Text helpers

size_t scstrlen(const SQChar* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

int scstrcmp(const SQChar* a, const SQChar* b) {
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return (int)(uint16_t)*a - (int)(uint16_t)*b;
}

std::u16string Utf8ToUtf16(const std::string& s) {
    return utf8ToUtf16(s);
}

std::string Utf16ToUtf8(const SQChar* s, size_t len) {
    return utf16ToUtf8(std::u16string_view(s, len));
}

static std::u16string Widen(const char* s) {
    std::u16string out;
    while (*s) out.push_back((unsigned char)*s++);
    return out;
}

std::u16string FormatInteger(SQInteger i) {
    char16_t buf[16];
    char16_t* e = buf + 16;
    char16_t* p = e;
    uint32_t u = i < 0 ? 0u - (uint32_t)i : (uint32_t)i;
    do {
        *--p = (char16_t)(u'0' + u % 10);
        u /= 10;
    } while (u);
    if (i < 0) *--p = u'-';
    return std::u16string(p, e);
}

std::u16string FormatFloat(SQFloat f) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", (double)f);
    return Widen(buf);
}

std::u16string FormatFloat14(SQFloat f) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.14g", (double)f);
    return Widen(buf);
}

SQInteger FloatToInteger(SQFloat f) {
    // Truncation; NaN and values outside the 32-bit range give 0x80000000.
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return (SQInteger)INT32_MIN;
    return (SQInteger)f;
}

bool StrToNum(const SQChar* s, SQObjectPtr& res) {
    std::string narrow;
    bool hasdot = false;
    for (const SQChar* p = s; *p; p++) {
        if (*p >= 0x80) break;
        if (*p == '.') hasdot = true;
        narrow.push_back((char)*p);
    }
    const char* b = narrow.c_str();
    char* end = nullptr;
    if (hasdot) {
        double d = strtod(b, &end);
        if (end == b) return false;
        res = (SQFloat)d;
        return true;
    }
    long long l = strtoll(b, &end, 10);
    if (end == b) return false;
    if (l > INT32_MAX) l = INT32_MAX;
    if (l < INT32_MIN) l = INT32_MIN;
    res = (SQInteger)l;
    return true;
}

const SQChar* IdType2Name(SQObjectType t) {
    switch (_RAW_TYPE(t)) {
        case _RT_NULL: return u"null";
        case _RT_INTEGER: return u"integer";
        case _RT_FLOAT: return u"float";
        case _RT_BOOL: return u"bool";
        case _RT_STRING: return u"string";
        case _RT_TABLE: return u"table";
        case _RT_ARRAY: return u"array";
        case _RT_GENERATOR: return u"generator";
        case _RT_CLOSURE:
        case _RT_NATIVECLOSURE: return u"function";
        case _RT_USERDATA: return u"userdata";
        case _RT_USERPOINTER: return u"userpointer";
        case _RT_THREAD: return u"thread";
        case _RT_FUNCPROTO: return u"function";
        case _RT_CLASS: return u"class";
        case _RT_INSTANCE: return u"instance";
        case _RT_WEAKREF: return u"weakref";
        default: return u"unknown";
    }
}

const SQChar* GetTypeName(const SQObject& obj) {
    return IdType2Name(sqtype(obj));
}

SQObjectPtr MakeString(SQSharedState* ss, const char* ascii) {
    std::u16string w = Widen(ascii);
    return SQObjectPtr(SQString::Create(ss, w));
}

// ---------------------------------------------------------------------------------------
// Counted objects

namespace {
thread_local bool t_releasing = false;
thread_local std::vector<SQRefCounted*> t_pending;
}  // namespace

void ReleaseObject(SQRefCounted* p) {
    if (t_releasing) {
        t_pending.push_back(p);
        return;
    }
    struct Guard {
        Guard() { t_releasing = true; }
        ~Guard() { t_releasing = false; }
    } guard;
    p->Release();
    while (!t_pending.empty()) {
        SQRefCounted* q = t_pending.back();
        t_pending.pop_back();
        q->Release();
    }
}

void ReleaseValue(SQObjectValue v) {
    static_assert(alignof(void*) > SQString::kLinkBits, "vtable pointers leave the mark clear");
    uintptr_t first;
    memcpy(&first, reinterpret_cast<const void*>(static_cast<uintptr_t>(v.raw)), sizeof first);
    if (first & SQString::kStringMark)
        v.pString->Release();
    else
        ReleaseObject(v.pRefCounted);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(SQRefCounted, _uiRef) == kRefCountOffset, "count placement");
#pragma GCC diagnostic pop

// Object -> its weak reference, for the objects flagged _hasweakref. Shared by every VM of
// the process (they may run on different threads); never destroyed, so objects that die
// during exit still find it.
namespace {
struct WeakRefTable {
    std::mutex lock;
    std::unordered_map<const void*, SQWeakRef*> refs;
};
WeakRefTable& WeakRefs() {
    static WeakRefTable* t = new WeakRefTable();
    return *t;
}

// The referent p is dying: its weak reference now refers to null.
void DetachWeakRef(const void* p) {
    WeakRefTable& t = WeakRefs();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.refs.find(p);
    if (it != t.refs.end()) {
        it->second->_obj._type = OT_NULL;
        it->second->_obj._unVal.raw = 0;
        t.refs.erase(it);
    }
}
}  // namespace

SQRefCounted::~SQRefCounted() {
    if (_hasweakref) DetachWeakRef(this);
}

SQWeakRef* GetWeakRef(const SQObject& o) {
    const void* key = reinterpret_cast<const void*>(static_cast<uintptr_t>(_rawval(o)));
    bool isstring = sqtype(o) == OT_STRING;
    bool has =
        isstring ? (_string(o)->_link & SQString::kWeakRef) != 0 : _refcounted(o)->_hasweakref != 0;
    WeakRefTable& table = WeakRefs();
    std::lock_guard<std::mutex> g(table.lock);
    if (has) return table.refs.at(key);
    SQWeakRef* w = new SQWeakRef();
    w->_obj._type = sqtype(o);
    w->_obj._aux = 0;
    w->_obj._unVal = o._unVal;
    w->_serial = RefSerial(o);
    table.refs.emplace(key, w);
    if (isstring)
        _string(o)->_link |= SQString::kWeakRef;
    else
        _refcounted(o)->_hasweakref = 1;
    return w;
}

void SQWeakRef::Release() {
    if (ISREFCOUNTED(_obj._type)) {
        WeakRefTable& t = WeakRefs();
        std::lock_guard<std::mutex> g(t.lock);
        t.refs.erase(reinterpret_cast<const void*>(static_cast<uintptr_t>(_obj._unVal.raw)));
        if (_obj._type == OT_STRING)
            _obj._unVal.pString->_link &= ~SQString::kWeakRef;
        else
            _obj._unVal.pRefCounted->_hasweakref = 0;
    }
    delete this;
}


void SQCollectable::AddToChain(SQSharedState* ss) {
    _sharedstate = ss;
    _serial = ++ss->_serial;
    _prev = nullptr;
    _next = ss->_gc_chain;
    if (_next) _next->_prev = this;
    ss->_gc_chain = this;
}

void SQCollectable::RemoveFromChain() {
    if (!_sharedstate) return;
    if (_sharedstate->_gc_chain == this) _sharedstate->_gc_chain = _next;
    if (_prev) _prev->_next = _next;
    if (_next) _next->_prev = _prev;
    _prev = _next = nullptr;
    _sharedstate = nullptr;
}

SQCollectable::~SQCollectable() {
    RemoveFromChain();
}

// ---------------------------------------------------------------------------------------
// Strings

SQHash HashString(const SQChar* s, size_t l) {
    // The first l / step code units, one after another (the 2.2 string hash).
    SQHash h = (SQHash)l;
    size_t step = (l >> 5) | 1;
    size_t n = l / step;
    auto mix = [](SQHash x, SQChar c) { return x ^ ((x << 5) + (x >> 2) + (uint16_t)c); };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        h = mix(h, s[i]);
        h = mix(h, s[i + 1]);
        h = mix(h, s[i + 2]);
        h = mix(h, s[i + 3]);
    }
    for (; i < n; i++) h = mix(h, s[i]);
    return h;
}

SQString* SQString::Create(SQSharedState* ss, const SQChar* s, SQInteger len) {
    if (len < 0) len = (SQInteger)scstrlen(s);
    return ss->_stringtable.Add(s, len);
}

static constexpr size_t kStringHeader = offsetof(SQString, _val);

SQString* SQString::Allocate(SQInteger len) {
    size_t bytes = kStringHeader + sizeof(SQChar) * ((size_t)len + 1);
    SQString* s = new (::operator new(std::max(bytes, sizeof(SQString)))) SQString();
    s->_len = len;
    s->_val[len] = 0;
    return s;
}

void SQString::Free(SQString* s) {
    if (s->_link & kWeakRef) DetachWeakRef(s);
    s->~SQString();
    ::operator delete(s);
}

static_assert(alignof(StringTable) > SQString::kLinkBits && alignof(SQString) > SQString::kLinkBits,
              "link targets leave the mark bits clear");

StringTable* SQString::Table() const {
    const SQString* s = this;
    while (!(s->_link & kChainEnd)) {
        s = s->NextInChain();
        if (!s) return nullptr;
    }
    return reinterpret_cast<StringTable*>(s->_link & ~kLinkBits);
}

void SQString::Release() {
    if (StringTable* t = Table()) t->Remove(this);
    Free(this);
}

SQInteger SQString::Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
    SQInteger idx = sqtype(refpos) == OT_INTEGER ? _integer(refpos) : 0;
    if (idx >= 0 && idx < _len) {
        outkey = idx;
        outval = (SQInteger)(uint16_t)_val[idx];
        return idx + 1;
    }
    return -1;
}

StringTable::StringTable() {
    Resize(256);
}

StringTable::~StringTable() {
    for (SQString* s : _buckets) {
        while (s) {
            SQString* n = s->NextInChain();
            SQString::Free(s);
            s = n;
        }
    }
}

SQString* StringTable::Add(const SQChar* s, SQInteger len) {
    SQHash h = HashString(s, (size_t)len);
    SQHash idx = h & (SQHash)(_buckets.size() - 1);
    for (SQString* t = _buckets[idx]; t; t = t->NextInChain()) {
        if (t->_hash == h && t->_len == len && memcmp(s, t->_val, sizeof(SQChar) * len) == 0)
            return t;
    }
    SQString* t = SQString::Allocate(len);
    if (len) memcpy(t->_val, s, sizeof(SQChar) * len);
    t->_hash = h;
    t->SetNextInChain(_buckets[idx], this);
    _buckets[idx] = t;
    _slotused++;
    if (_slotused > (SQInteger)_buckets.size()) Resize((SQInteger)_buckets.size() * 2);
    return t;
}

void StringTable::Resize(SQInteger size) {
    std::vector<SQString*> old = std::move(_buckets);
    _buckets.assign((size_t)size, nullptr);
    for (SQString* s : old) {
        while (s) {
            SQString* n = s->NextInChain();
            SQHash idx = s->_hash & (SQHash)(size - 1);
            s->SetNextInChain(_buckets[idx], this);
            _buckets[idx] = s;
            s = n;
        }
    }
}

void StringTable::Remove(SQString* s) {
    SQHash idx = s->_hash & (SQHash)(_buckets.size() - 1);
    SQString* prev = nullptr;
    for (SQString* t = _buckets[idx]; t; prev = t, t = t->NextInChain()) {
        if (t == s) {
            if (prev)
                prev->SetNextInChain(t->NextInChain(), this);
            else
                _buckets[idx] = t->NextInChain();
            _slotused--;
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Delegable

bool SQDelegable::SetDelegate(SQTable* mt) {
    SQTable* temp = mt;
    if (temp == this) return false;
    while (temp) {
        if (temp->_delegate == this) return false;
        temp = temp->_delegate;
    }
    if (mt) mt->_uiRef++;
    SQTable* old = _delegate;
    _delegate = mt;
    if (old) {
        SQObjectPtr hold(old);  // releases through the usual path
        old->_uiRef--;
    }
    return true;
}

SQDelegable::~SQDelegable() {
    if (_delegate) {
        SQTable* d = _delegate;
        _delegate = nullptr;
        if (--d->_uiRef == 0) ReleaseObject(d);
    }
}

bool SQDelegable::GetMetaMethod(SQVM* v, SQMetaMethod mm, SQObjectPtr& res) {
    if (_delegate) return _delegate->Get(_ss(v)->_metamethods[mm], res);
    return false;
}

// ---------------------------------------------------------------------------------------
// Tables. Node placement, collision moves and growth follow the 2.2 scheme so that the
// order of iteration is the one 2.2 gives for value keys.

#define MINPOWER2 4

SQTable* SQTable::Create(SQSharedState* ss, SQInteger ninitialsize) {
    SQTable* t = new SQTable();
    SQInteger pow2size = MINPOWER2;
    while (ninitialsize > pow2size) pow2size = pow2size << 1;
    t->AllocNodes(pow2size);
    t->AddToChain(ss);
    return t;
}

SQTable::~SQTable() {
    SetDelegate(nullptr);
    FreeNodes(_nodes, _numofnodes);
}

void SQTable::FreeNodes(HashNode* nodes, SQInteger n) {
    (void)n;
    delete[] nodes;
}

void SQTable::AllocNodes(SQInteger nsize) {
    // A node's chain link has room for kMaxNodes indices.
    if (nsize > kMaxNodes) throw std::bad_alloc();
    _nodes = new HashNode[nsize];
    _numofnodes = nsize;
    _firstfree = &_nodes[_numofnodes - 1];
}

void SQTable::Rehash(bool force) {
    SQInteger oldsize = _numofnodes;
    if (oldsize < 4) oldsize = 4;
    HashNode* nold = _nodes;
    SQInteger nelems = CountUsed();
    if (nelems >= oldsize - oldsize / 4)
        AllocNodes(oldsize * 2);
    else if (nelems <= oldsize / 4 && oldsize > MINPOWER2)
        AllocNodes(oldsize / 2);
    else if (force)
        AllocNodes(oldsize);
    else
        return;
    _usednodes = 0;
    for (SQInteger i = 0; i < oldsize; i++) {
        HashNode* old = nold + i;
        if (old->HasKey()) NewSlot(old->Key(), old->val);
    }
    FreeNodes(nold, oldsize);
}

SQTable* SQTable::Clone() {
    SQTable* nt = Create(_sharedstate, _numofnodes);
    SQInteger ridx = 0;
    SQObjectPtr key, val;
    SQObjectPtr pos;
    while ((ridx = Next(true, pos, key, val)) != -1) {
        nt->NewSlot(key, val);
        pos = ridx;
    }
    nt->SetDelegate(_delegate);
    return nt;
}

bool SQTable::NewSlot(const SQObject& key, const SQObjectPtr& val) {
    SQHash h = HashObj(key) & (SQHash)(_numofnodes - 1);
    HashNode* n = _Get(key, h);
    if (n) {
        n->val = val;
        return false;
    }
    HashNode* mp = &_nodes[h];
    n = mp;
    if (mp->HasKey()) {
        n = _firstfree;
        SQHash mph = HashObj(mp->Key()) & (SQHash)(_numofnodes - 1);
        HashNode* othern;
        const uint32_t mpidx = (uint32_t)(mp - _nodes), nidx = (uint32_t)(n - _nodes);
        if (mp > n && (othern = &_nodes[mph]) != mp) {
            // The colliding node is out of its main position: move it to the free node.
            while (othern->next() != mpidx) othern = &_nodes[othern->next()];
            othern->setnext(nidx);
            n->SetKey(mp->Key());
            n->val = mp->val;
            n->setnext(mp->next());
            mp->NullKey();
            mp->val.Null();
            mp->setnext(kNoNext);
        } else {
            n->setnext(mp->next());
            mp->setnext(nidx);
            mp = n;
        }
    }
    mp->SetKey(key);
    for (;;) {
        if (!_firstfree->HasKey() && _firstfree->next() == kNoNext) {
            mp->val = val;
            _usednodes++;
            return true;
        } else if (_firstfree == _nodes) {
            break;
        } else {
            _firstfree--;
        }
    }
    Rehash(true);
    return NewSlot(key, val);
}

SQInteger SQTable::Next(bool getweakrefs, const SQObjectPtr& refpos, SQObjectPtr& outkey,
                        SQObjectPtr& outval) {
    SQInteger idx = sqtype(refpos) == OT_INTEGER ? _integer(refpos) : 0;
    if (idx < 0) return -1;
    while (idx < _numofnodes) {
        if (_nodes[idx].HasKey()) {
            HashNode& n = _nodes[idx];
            outkey = n.Key();
            outval = getweakrefs ? (SQObject)n.val : _realval(n.val);
            return ++idx;
        }
        ++idx;
    }
    return -1;
}

bool SQTable::Set(const SQObject& key, const SQObjectPtr& val) {
    if (sqtype(key) == OT_NULL) return false;
    HashNode* n = _Get(key, HashObj(key) & (SQHash)(_numofnodes - 1));
    if (n) {
        n->val = val;
        return true;
    }
    return false;
}

void SQTable::Remove(const SQObject& key) {
    if (sqtype(key) == OT_NULL) return;
    HashNode* n = _Get(key, HashObj(key) & (SQHash)(_numofnodes - 1));
    if (n) {
        SQObjectPtr oldv = std::move(n->val), oldk(n->Key());
        n->val.Null();
        n->NullKey();
        _usednodes--;
        Rehash(false);
    }
}

void SQTable::Clear() {
    HashNode* old = _nodes;
    SQInteger oldn = _numofnodes;
    AllocNodes(MINPOWER2);
    _usednodes = 0;
    FreeNodes(old, oldn);
}

void SQTable::Release() {
    delete this;
}

void SQTable::EnumRefs(std::vector<SQObject>& out) {
    if (_delegate) out.push_back(SQObjectPtr(_delegate));
    for (SQInteger i = 0; i < _numofnodes; i++) {
        if (ISREFCOUNTED(_nodes[i].KeyType())) out.push_back(_nodes[i].Key());
        if (ISREFCOUNTED(sqtype(_nodes[i].val))) out.push_back(_nodes[i].val);
    }
}

void SQTable::Finalize() {
    Clear();
    SetDelegate(nullptr);
}

// ---------------------------------------------------------------------------------------
// Arrays

SQArray* SQArray::Create(SQSharedState* ss, SQInteger ninitialsize) {
    SQArray* a = new SQArray();
    if (ninitialsize > 0) a->_values.resize((size_t)ninitialsize);
    a->AddToChain(ss);
    return a;
}

SQInteger SQArray::Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
    SQInteger idx = sqtype(refpos) == OT_INTEGER ? _integer(refpos) : 0;
    if (idx >= 0 && idx < (SQInteger)_values.size()) {
        outkey = idx;
        outval = _realval(_values[idx]);
        return idx + 1;
    }
    return -1;
}

SQArray* SQArray::Clone() {
    SQArray* a = Create(_sharedstate, 0);
    a->_values = _values;
    return a;
}

void SQArray::Release() {
    delete this;
}

void SQArray::EnumRefs(std::vector<SQObject>& out) {
    for (auto& v : _values)
        if (ISREFCOUNTED(sqtype(v))) out.push_back(v);
}

// ---------------------------------------------------------------------------------------
// Functions and closures

SQFunctionProto* SQFunctionProto::Create() {
    return new SQFunctionProto();
}

SQInteger SQFunctionProto::GetLine(SQInteger op) const {
    // op is the index of the instruction after the one being run.
    if (_lineinfos.empty()) return -1;
    SQInteger line = _lineinfos[0]._line;
    for (size_t i = 1; i < _lineinfos.size(); i++) {
        if (_lineinfos[i]._op >= op) return line;
        line = _lineinfos[i]._line;
    }
    return line;
}

const SQChar* SQFunctionProto::GetLocal(SQVM* vm, SQUnsignedInteger stackbase,
                                        SQUnsignedInteger nseq, SQUnsignedInteger nop) {
    SQUnsignedInteger nvars = (SQUnsignedInteger)_localvarinfos.size();
    if (nvars < nseq) return nullptr;
    for (SQUnsignedInteger i = 0; i < nvars; i++) {
        const SQLocalVarInfo& l = _localvarinfos[i];
        if (l._start_op <= nop && l._end_op >= nop) {
            if (nseq == 0) {
                SQUnsignedInteger slot = stackbase + l._pos;
                if (slot >= vm->_stack.size()) return nullptr;
                vm->Push(vm->_stack[slot]);
                return _stringval(l._name);
            }
            nseq--;
        }
    }
    return nullptr;
}

SQClosure* SQClosure::Create(SQSharedState* ss, SQFunctionProto* func) {
    SQClosure* c = new SQClosure();
    c->_function = SQObjectPtr(func);
    c->AddToChain(ss);
    return c;
}

SQClosure* SQClosure::Clone() {
    SQClosure* c = Create(_sharedstate, _funcproto(_function));
    c->_env = _env;
    c->_outervalues = _outervalues;
    c->_defaultparams = _defaultparams;
    return c;
}

void SQClosure::Release() {
    delete this;
}

void SQClosure::EnumRefs(std::vector<SQObject>& out) {
    if (ISREFCOUNTED(sqtype(_env))) out.push_back(_env);
    for (auto& v : _outervalues)
        if (ISREFCOUNTED(sqtype(v))) out.push_back(v);
    for (auto& v : _defaultparams)
        if (ISREFCOUNTED(sqtype(v))) out.push_back(v);
}

SQNativeClosure* SQNativeClosure::Create(SQSharedState* ss, SQFUNCTION func) {
    SQNativeClosure* c = new SQNativeClosure();
    c->_function = func;
    c->AddToChain(ss);
    return c;
}

SQNativeClosure* SQNativeClosure::Clone() {
    SQNativeClosure* c = Create(_sharedstate, _function);
    c->_env = _env;
    c->_name = _name;
    c->_outervalues = _outervalues;
    c->_typecheck = _typecheck;
    c->_nparamscheck = _nparamscheck;
    return c;
}

void SQNativeClosure::Release() {
    delete this;
}

void SQNativeClosure::EnumRefs(std::vector<SQObject>& out) {
    if (ISREFCOUNTED(sqtype(_env))) out.push_back(_env);
    for (auto& v : _outervalues)
        if (ISREFCOUNTED(sqtype(v))) out.push_back(v);
}

// ---------------------------------------------------------------------------------------
// Generators

SQGenerator* SQGenerator::Create(SQSharedState* ss, SQClosure* closure) {
    SQGenerator* g = new SQGenerator();
    g->_closure = SQObjectPtr(closure);
    g->_state = eRunning;
    g->AddToChain(ss);
    return g;
}

void SQGenerator::Release() {
    delete this;
}

void SQGenerator::EnumRefs(std::vector<SQObject>& out) {
    if (ISREFCOUNTED(sqtype(_closure))) out.push_back(_closure);
    if (ISREFCOUNTED(sqtype(_ci._closure))) out.push_back(_ci._closure);
    for (auto& v : _stack)
        if (ISREFCOUNTED(sqtype(v))) out.push_back(v);
    for (auto& v : _vargsstack)
        if (ISREFCOUNTED(sqtype(v))) out.push_back(v);
}

bool SQGenerator::Yield(SQVM* v) {
    if (_state == eSuspended) {
        v->Raise_Error("internal vm error, yielding dead generator");
        return false;
    }
    if (_state == eDead) {
        v->Raise_Error("internal vm error, yielding a dead generator");
        return false;
    }
    SQInteger size = v->_top - v->_stackbase;
    _ci = *v->ci;
    _stack.resize((size_t)size);
    for (SQInteger n = 0; n < size; n++) {
        _stack[n] = std::move(v->_stack[v->_stackbase + n]);
        v->_stack[v->_stackbase + n].Null();
    }
    SQInteger nvargs = v->ci->_vargs.size;
    SQInteger vargsbase = v->ci->_vargs.base;
    _vargsstack.clear();
    for (SQInteger j = 0; j < nvargs; j++) _vargsstack.push_back(v->_vargsstack[vargsbase + j]);
    _ci._generator = nullptr;
    _ci._genhold.Null();
    // The frame's traps are the last ones pushed; they move out relative to the frame.
    _etraps.clear();
    SQInteger ntraps =
        _ci._etraps < (SQInteger)v->_etraps.size() ? _ci._etraps : (SQInteger)v->_etraps.size();
    auto first = v->_etraps.end() - ntraps;
    for (auto it = first; it != v->_etraps.end(); ++it) {
        SQExceptionTrap t = *it;
        t._stackbase -= v->_stackbase;
        t._stacksize -= v->_stackbase;
        _etraps.push_back(t);
    }
    v->_etraps.erase(first, v->_etraps.end());
    _state = eSuspended;
    return true;
}

bool SQGenerator::Resume(SQVM* v, SQInteger target) {
    if (_state == eDead) {
        v->Raise_Error("resuming dead generator");
        return false;
    }
    if (_state == eRunning) {
        v->Raise_Error("resuming active generator");
        return false;
    }
    if ((SQInteger)v->_callsstack.size() >= v->_limitcalls) {
        v->Raise_Error("stack overflow");
        return false;
    }
    SQInteger size = (SQInteger)_stack.size();
    SQInteger newbase = v->_top;
    if (!v->GrowStack(newbase + size + MIN_STACK_OVERHEAD)) {
        v->Raise_Error("stack overflow");
        return false;
    }
    SQInteger prevtop = v->_top - v->_stackbase;
    SQInteger oldstackbase = v->_stackbase;
    CallInfo lc = _ci;
    lc._target = target;
    lc._generator = this;
    lc._genhold = SQObjectPtr(this);
    lc._root = false;
    lc._prevtop = prevtop;
    lc._prevstkbase = newbase - oldstackbase;
    lc._vargs.size = (SQInteger)_vargsstack.size();
    lc._vargs.base = (SQInteger)v->_vargsstack.size();
    for (auto& a : _vargsstack) v->_vargsstack.push_back(a);
    _vargsstack.clear();
    v->PushFrame(lc);
    v->_stackbase = newbase;
    for (auto t : _etraps) {
        t._stackbase += newbase;
        t._stacksize += newbase;
        v->_etraps.push_back(t);
    }
    _etraps.clear();
    for (SQInteger n = 0; n < size; n++) v->_stack[newbase + n] = std::move(_stack[n]);
    _stack.clear();
    v->_top = newbase + size;
    _state = eRunning;
    return true;
}

// ---------------------------------------------------------------------------------------
// Classes and instances

SQClass* SQClass::Create(SQSharedState* ss, SQClass* base) {
    SQClass* c = new SQClass();
    c->_base = base;
    if (base) {
        c->_defaultvalues = base->_defaultvalues;
        c->_methods = base->_methods;
        for (int i = 0; i < MT_LAST; i++) c->_metamethods[i] = base->_metamethods[i];
        base->_uiRef++;
        c->_udsize = base->_udsize;
        c->_members = base->_members->Clone();
    } else {
        c->_members = SQTable::Create(ss, 0);
    }
    c->_members->_uiRef++;
    c->AddToChain(ss);
    return c;
}

SQClass::~SQClass() {
    Finalize();
}

void SQClass::Finalize() {
    _attributes.Null();
    _defaultvalues.clear();
    _methods.clear();
    for (auto& m : _metamethods) m.Null();
    if (_members) {
        SQTable* m = _members;
        _members = nullptr;
        if (--m->_uiRef == 0) ReleaseObject(m);
    }
    if (_base) {
        SQClass* b = _base;
        _base = nullptr;
        if (--b->_uiRef == 0) ReleaseObject(b);
    }
}

void SQClass::Release() {
    if (_hook) _hook(_typetag, 0);
    delete this;
}

void SQClass::EnumRefs(std::vector<SQObject>& out) {
    if (_members) out.push_back(SQObjectPtr(_members));
    if (_base) out.push_back(SQObjectPtr(_base));
    if (ISREFCOUNTED(sqtype(_attributes))) out.push_back(_attributes);
    for (auto& m : _defaultvalues) {
        if (ISREFCOUNTED(sqtype(m.val))) out.push_back(m.val);
        if (ISREFCOUNTED(sqtype(m.attrs))) out.push_back(m.attrs);
    }
    for (auto& m : _methods) {
        if (ISREFCOUNTED(sqtype(m.val))) out.push_back(m.val);
        if (ISREFCOUNTED(sqtype(m.attrs))) out.push_back(m.attrs);
    }
    for (auto& m : _metamethods)
        if (ISREFCOUNTED(sqtype(m))) out.push_back(m);
}

bool SQClass::NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val,
                      bool bstatic) {
    SQObjectPtr temp;
    if (_locked) return false;
    if (_members->Get(key, temp) && _isfield(temp)) {
        _defaultvalues[_member_idx(temp)].val = val;
        return true;
    }
    if (sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE || bstatic) {
        SQInteger mmidx;
        if ((sqtype(val) == OT_CLOSURE || sqtype(val) == OT_NATIVECLOSURE) &&
            (mmidx = ss->GetMetaMethodIdxByName(key)) != -1) {
            _metamethods[mmidx] = val;
        } else {
            if (sqtype(temp) == OT_NULL) {
                SQClassMember m;
                m.val = val;
                _members->NewSlot(key, SQObjectPtr(_make_method_idx((SQInteger)_methods.size())));
                _methods.push_back(m);
            } else {
                _methods[_member_idx(temp)].val = val;
            }
        }
        return true;
    }
    SQClassMember m;
    m.val = val;
    _members->NewSlot(key, SQObjectPtr(_make_field_idx((SQInteger)_defaultvalues.size())));
    _defaultvalues.push_back(m);
    return true;
}

bool SQClass::Get(const SQObject& key, SQObjectPtr& val) {
    SQObjectPtr idx;
    if (_members->Get(key, idx)) {
        if (_isfield(idx))
            val = _realval(_defaultvalues[_member_idx(idx)].val);
        else
            val = _methods[_member_idx(idx)].val;
        return true;
    }
    return false;
}

bool SQClass::SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val) {
    SQObjectPtr idx;
    if (_members->Get(key, idx)) {
        if (_isfield(idx))
            _defaultvalues[_member_idx(idx)].attrs = val;
        else
            _methods[_member_idx(idx)].attrs = val;
        return true;
    }
    return false;
}

bool SQClass::GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval) {
    SQObjectPtr idx;
    if (_members->Get(key, idx)) {
        outval = _isfield(idx) ? _defaultvalues[_member_idx(idx)].attrs
                               : _methods[_member_idx(idx)].attrs;
        return true;
    }
    return false;
}

SQInteger SQClass::Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval) {
    SQObjectPtr oval;
    SQInteger idx = _members->Next(false, refpos, outkey, oval);
    if (idx != -1) {
        if (_ismethod(oval))
            outval = _methods[_member_idx(oval)].val;
        else
            outval = _realval(_defaultvalues[_member_idx(oval)].val);
    }
    return idx;
}

SQInstance* SQClass::CreateInstance() {
    if (!_locked) Lock();
    return SQInstance::Create(_sharedstate, this);
}

SQInstance* SQInstance::Create(SQSharedState* ss, SQClass* theclass) {
    SQInstance* inst = new SQInstance();
    inst->_class = theclass;
    theclass->_uiRef++;
    inst->_values.reserve(theclass->_defaultvalues.size());
    for (auto& m : theclass->_defaultvalues) inst->_values.push_back(m.val);
    inst->_memsize = theclass->_udsize;
    if (inst->_memsize > 0) {
        inst->_userdata = new unsigned char[(size_t)inst->_memsize];
        memset(inst->_userdata, 0, (size_t)inst->_memsize);
        inst->_userpointer = inst->_userdata;
    }
    inst->SetDelegate(theclass->_members);
    inst->AddToChain(ss);
    return inst;
}

SQInstance* SQInstance::Clone(SQSharedState* ss) {
    SQInstance* n = Create(ss, _class);
    n->_values = _values;
    if (_memsize > 0) {
        memcpy(n->_userdata, _userdata, (size_t)_memsize);
        if (_userpointer != _userdata) n->_userpointer = _userpointer;
    } else {
        n->_userpointer = _userpointer;
    }
    return n;
}

SQInstance::~SQInstance() {
    _values.clear();
    SetDelegate(nullptr);
    if (_class) {
        SQClass* c = _class;
        _class = nullptr;
        if (--c->_uiRef == 0) ReleaseObject(c);
    }
    delete[] _userdata;
}

void SQInstance::Finalize() {
    _values.clear();
    // The class stays: the release hook may still ask for it.
}

void SQInstance::Release() {
    _uiRef++;
    if (_hook) _hook(_userpointer, 0);
    _uiRef--;
    if (_uiRef > 0) return;
    delete this;
}

void SQInstance::EnumRefs(std::vector<SQObject>& out) {
    if (_class) out.push_back(SQObjectPtr(_class));
    if (_delegate) out.push_back(SQObjectPtr(_delegate));
    for (auto& v : _values)
        if (ISREFCOUNTED(sqtype(v))) out.push_back(v);
}

bool SQInstance::Set(const SQObject& key, const SQObjectPtr& val) {
    SQObjectPtr idx;
    if (_class->_members->Get(key, idx) && _isfield(idx)) {
        _values[_member_idx(idx)] = val;
        return true;
    }
    return false;
}

bool SQInstance::InstanceOf(SQClass* trg) {
    SQClass* parent = _class;
    while (parent) {
        if (parent == trg) return true;
        parent = parent->_base;
    }
    return false;
}

bool SQInstance::GetMetaMethod(SQVM*, SQMetaMethod mm, SQObjectPtr& res) {
    if (_class && sqtype(_class->_metamethods[mm]) != OT_NULL) {
        res = _class->_metamethods[mm];
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// User data

SQUserData* SQUserData::Create(SQSharedState* ss, SQInteger size) {
    SQUserData* u = new SQUserData();
    u->_size = size;
    u->_val = new unsigned char[(size_t)(size > 0 ? size : 1)];
    memset(u->_val, 0, (size_t)(size > 0 ? size : 1));
    u->AddToChain(ss);
    return u;
}

SQUserData::~SQUserData() {
    SetDelegate(nullptr);
    delete[] _val;
}

void SQUserData::Release() {
    if (_hook) _hook(_val, _size);
    delete this;
}

void SQUserData::EnumRefs(std::vector<SQObject>& out) {
    if (_delegate) out.push_back(SQObjectPtr(_delegate));
}

// ---------------------------------------------------------------------------------------
// Host references

void RefTable::AddRef(const SQObject& obj) {
    for (auto& n : _nodes) {
        if (SameObject(n.obj, obj)) {
            n.refs++;
            return;
        }
    }
    RefNode n;
    n.obj = obj;
    n.refs = 1;
    _nodes.push_back(std::move(n));
}

SQBool RefTable::Release(const SQObject& obj) {
    for (size_t i = 0; i < _nodes.size(); i++) {
        if (SameObject(_nodes[i].obj, obj)) {
            if (--_nodes[i].refs == 0) {
                SQObjectPtr hold = std::move(_nodes[i].obj);
                _nodes.erase(_nodes.begin() + (std::ptrdiff_t)i);
                return SQTrue;
            }
            return SQFalse;
        }
    }
    return SQFalse;
}

void RefTable::Mark(std::vector<SQObject>& out) {
    for (auto& n : _nodes)
        if (ISREFCOUNTED(sqtype(n.obj))) out.push_back(n.obj);
}

// ---------------------------------------------------------------------------------------
// Shared state

static const char* const kMetaMethodNames[MT_LAST] = {
    "_add",    "_sub",     "_mul",     "_div",      "_unm",       "_modulo",
    "_set",    "_get",     "_typeof",  "_nexti",    "_cmp",       "_call",
    "_cloned", "_newslot", "_delslot", "_tostring", "_inherited", "_newmember"};

SQSharedState::SQSharedState() : _nativelimit(MAX_NATIVE_CALLS) {
    _stringtable._owner = this;
}

void SQSharedState::Init() {
    SQTable* mm = SQTable::Create(this, 0);
    _metamethodsmap = SQObjectPtr(mm);
    for (int i = 0; i < MT_LAST; i++) {
        SQObjectPtr name = MakeString(this, kMetaMethodNames[i]);
        _metamethods.push_back(name);
        mm->NewSlot(name, SQObjectPtr((SQInteger)i));
    }
    _registry = SQObjectPtr(SQTable::Create(this, 0));
    _consts = SQObjectPtr(SQTable::Create(this, 0));
    _constructoridx = MakeString(this, "constructor");
    sq_init_default_delegates(this);
}

SQInteger SQSharedState::GetMetaMethodIdxByName(const SQObjectPtr& name) {
    if (sqtype(name) != OT_STRING) return -1;
    SQObjectPtr ret;
    if (_table(_metamethodsmap)->Get(name, ret)) return _integer(ret);
    return -1;
}

SQChar* SQSharedState::GetScratchPad(SQInteger size) {
    if (size < 0) size = 0;
    if ((SQInteger)_scratchpad.size() < size + 1) _scratchpad.resize((size_t)size + 1 + 64);
    return _scratchpad.data();
}

static void MarkFrom(std::vector<SQObject>& gray) {
    while (!gray.empty()) {
        SQObject o = gray.back();
        gray.pop_back();
        switch (sqtype(o)) {
            case OT_TABLE:
            case OT_ARRAY:
            case OT_USERDATA:
            case OT_CLOSURE:
            case OT_NATIVECLOSURE:
            case OT_GENERATOR:
            case OT_THREAD:
            case OT_CLASS:
            case OT_INSTANCE: {
                SQCollectable* c = static_cast<SQCollectable*>(_refcounted(o));
                if (c->_marked) break;
                c->_marked = true;
                c->EnumRefs(gray);
                break;
            }
            default: break;
        }
    }
}

SQInteger SQSharedState::CollectGarbage(SQVM* vm) {
    for (SQCollectable* c = _gc_chain; c; c = c->_next) c->_marked = false;
    std::vector<SQObject> gray;
    gray.push_back(_root_vm);
    if (vm) gray.push_back(SQObjectPtr(vm));
    _refs_table.Mark(gray);
    gray.push_back(_registry);
    gray.push_back(_consts);
    gray.push_back(_metamethodsmap);
    for (SQObjectPtr* d :
         {&_table_default_delegate, &_array_default_delegate, &_string_default_delegate,
          &_number_default_delegate, &_generator_default_delegate, &_closure_default_delegate,
          &_thread_default_delegate, &_class_default_delegate, &_instance_default_delegate,
          &_weakref_default_delegate})
        if (ISREFCOUNTED(sqtype(*d))) gray.push_back(*d);
    MarkFrom(gray);
    std::vector<SQCollectable*> dead;
    for (SQCollectable* c = _gc_chain; c; c = c->_next)
        if (!c->_marked) dead.push_back(c);
    SQInteger cycles = CountGroups(dead);
    for (SQCollectable* c : dead) c->_uiRef++;
    for (SQCollectable* c : dead) c->Finalize();
    for (SQCollectable* c : dead)
        if (--c->_uiRef == 0) ReleaseObject(c);
    return cycles;
}

// The number of separate groups among unreachable objects (linked by references either way):
// each is a reference cycle with whatever only it holds.
SQInteger SQSharedState::CountGroups(const std::vector<SQCollectable*>& dead) {
    std::unordered_map<const SQRefCounted*, size_t> index;
    index.reserve(dead.size());
    for (size_t i = 0; i < dead.size(); i++) index.emplace(dead[i], i);
    std::vector<size_t> parent(dead.size());
    for (size_t i = 0; i < parent.size(); i++) parent[i] = i;
    auto find = [&](size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    SQInteger groups = (SQInteger)dead.size();
    std::vector<SQObject> refs;
    for (size_t i = 0; i < dead.size(); i++) {
        refs.clear();
        dead[i]->EnumRefs(refs);
        for (const SQObject& o : refs) {
            if (!ISREFCOUNTED(sqtype(o))) continue;
            auto it = index.find(_refcounted(o));
            if (it == index.end()) continue;
            size_t a = find(i), b = find(it->second);
            if (a != b) {
                parent[a] = b;
                groups--;
            }
        }
    }
    return groups;
}

void SQSharedState::Shutdown() {
    _shuttingdown = true;
    _refs_table.Finalize();
    _registry.Null();
    _consts.Null();
    _metamethodsmap.Null();
    _metamethods.clear();
    _constructoridx.Null();
    for (SQObjectPtr* d :
         {&_table_default_delegate, &_array_default_delegate, &_string_default_delegate,
          &_number_default_delegate, &_generator_default_delegate, &_closure_default_delegate,
          &_thread_default_delegate, &_class_default_delegate, &_instance_default_delegate,
          &_weakref_default_delegate})
        d->Null();
    // Break every remaining cycle, then let the counts free the objects.
    std::vector<SQCollectable*> all;
    for (SQCollectable* c = _gc_chain; c; c = c->_next) all.push_back(c);
    for (SQCollectable* c : all) c->_uiRef++;
    for (SQCollectable* c : all) c->Finalize();
    SQObjectPtr rootvm = std::move(_root_vm);
    _root_vm.Null();
    for (SQCollectable* c : all)
        if (--c->_uiRef == 0) ReleaseObject(c);
    rootvm.Null();
    // Anything still chained is held only by counts we cannot see (a host that never
    // released); free it outright.
    while (_gc_chain) {
        SQCollectable* c = _gc_chain;
        c->RemoveFromChain();
        c->_uiRef = 0;
        delete c;
    }
}

SQSharedState::~SQSharedState() {}
