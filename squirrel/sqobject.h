// Internal object model of the Squirrel runtime: counted references, strings, tables,
// arrays, closures, classes, instances, user data and the shared state of a VM family.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "squirrel/squirrel.h"

struct SQSharedState;
struct SQCollectable;
struct StringTable;

#define sqtype(obj)     ((obj)._type)
#define is_delegable(t) (sqtype(t) & SQOBJECT_DELEGABLE)
#define raw_type(obj)   _RAW_TYPE((obj)._type)

#define _integer(obj)       ((obj)._unVal.nInteger)
#define _float(obj)         ((obj)._unVal.fFloat)
#define _string(obj)        ((obj)._unVal.pString)
#define _table(obj)         ((obj)._unVal.pTable)
#define _array(obj)         ((obj)._unVal.pArray)
#define _closure(obj)       ((obj)._unVal.pClosure)
#define _generator(obj)     ((obj)._unVal.pGenerator)
#define _nativeclosure(obj) ((obj)._unVal.pNativeClosure)
#define _userdata(obj)      ((obj)._unVal.pUserData)
#define _userpointer(obj)   ((obj)._unVal.pUserPointer)
#define _thread(obj)        ((obj)._unVal.pThread)
#define _funcproto(obj)     ((obj)._unVal.pFunctionProto)
#define _class(obj)         ((obj)._unVal.pClass)
#define _instance(obj)      ((obj)._unVal.pInstance)
#define _delegable(obj)     ((SQDelegable*)(obj)._unVal.pDelegable)
#define _weakref(obj)       ((obj)._unVal.pWeakRef)
#define _refcounted(obj)    ((obj)._unVal.pRefCounted)
#define _rawval(obj)        ((obj)._unVal.raw)
#define _stringval(obj)     (obj)._unVal.pString->_val

enum SQMetaMethod {
    MT_ADD = 0,
    MT_SUB = 1,
    MT_MUL = 2,
    MT_DIV = 3,
    MT_UNM = 4,
    MT_MODULO = 5,
    MT_SET = 6,
    MT_GET = 7,
    MT_TYPEOF = 8,
    MT_NEXTI = 9,
    MT_CMP = 10,
    MT_CALL = 11,
    MT_CLONED = 12,
    MT_NEWSLOT = 13,
    MT_DELSLOT = 14,
    MT_TOSTRING = 15,
    MT_INHERITED = 16,
    MT_NEWMEMBER = 17,
    MT_LAST = 18
};

// 16 bytes with the vtable. The weak reference of an object, when one exists, is kept in a
// side table: few objects ever have one. Strings are counted too but have no vtable (see
// SQString); every counted object keeps its count at kRefCountOffset.
struct SQRefCounted {
    SQUnsignedInteger _uiRef = 0;
    // Creation order within the shared state: the hash of a reference used as a table key.
    SQUnsignedInteger _serial : 31 = 0;
    SQUnsignedInteger _hasweakref : 1 = 0;
    virtual ~SQRefCounted();
    virtual void Release() = 0;
};

// The weak reference of a counted value (made on first use).
SQWeakRef* GetWeakRef(const SQObject& o);

constexpr size_t kRefCountOffset = 8;

// The count of a counted value of any type.
__attribute__((always_inline)) inline SQUnsignedInteger& RefCountOf(SQObjectValue v) {
    return *reinterpret_cast<SQUnsignedInteger*>(static_cast<uintptr_t>(v.raw) + kRefCountOffset);
}

// Frees an object whose count reached zero. Releases started while another one runs are
// queued, so long chains of objects are freed iteratively rather than recursively.
void ReleaseObject(SQRefCounted* p);
// The same for any counted value; a string is freed at once (it holds no references).
void ReleaseValue(SQObjectValue v);

__attribute__((always_inline)) inline void __AddRef(SQObjectType t, SQObjectValue& v) {
    if (ISREFCOUNTED(t)) RefCountOf(v)++;
}
__attribute__((always_inline)) inline void __Release(SQObjectType t, SQObjectValue v) {
    if (ISREFCOUNTED(t) && --RefCountOf(v) == 0) ReleaseValue(v);
}

struct SQObjectPtr : public SQObject {
    SQObjectPtr() {
        _type = OT_NULL;
        _aux = 0;
        _unVal.raw = 0;
    }
    SQObjectPtr(const SQObjectPtr& o) {
        _type = o._type;
        _unVal = o._unVal;
        __AddRef(_type, _unVal);
    }
    SQObjectPtr(SQObjectPtr&& o) noexcept {
        _type = o._type;
        _unVal = o._unVal;
        o._type = OT_NULL;
        o._unVal.raw = 0;
    }
    SQObjectPtr(const SQObject& o) {
        _type = o._type;
        _unVal = o._unVal;
        __AddRef(_type, _unVal);
    }
    template <class T>
    SQObjectPtr(SQObjectType t, T* p) {
        _type = t;
        _aux = 0;
        _unVal.raw = reinterpret_cast<uintptr_t>(p);
        __AddRef(_type, _unVal);
    }
    SQObjectPtr(SQTable* p);
    SQObjectPtr(SQClass* p);
    SQObjectPtr(SQInstance* p);
    SQObjectPtr(SQArray* p);
    SQObjectPtr(SQClosure* p);
    SQObjectPtr(SQGenerator* p);
    SQObjectPtr(SQNativeClosure* p);
    SQObjectPtr(SQString* p);
    SQObjectPtr(SQUserData* p);
    SQObjectPtr(SQVM* p);
    SQObjectPtr(SQWeakRef* p);
    SQObjectPtr(SQFunctionProto* p);
    SQObjectPtr(SQInteger n) {
        _type = OT_INTEGER;
        _aux = 0;
        _unVal.raw = 0;
        _unVal.nInteger = n;
    }
    SQObjectPtr(SQFloat f) {
        _type = OT_FLOAT;
        _aux = 0;
        _unVal.raw = 0;
        _unVal.fFloat = f;
    }
    SQObjectPtr(bool b) {
        _type = OT_BOOL;
        _aux = 0;
        _unVal.raw = 0;
        _unVal.nInteger = b ? 1 : 0;
    }
    SQObjectPtr(SQUserPointer p) {
        _type = OT_USERPOINTER;
        _aux = 0;
        _unVal.raw = 0;
        _unVal.pUserPointer = p;
    }
    ~SQObjectPtr() { __Release(_type, _unVal); }
    void Null() {
        SQObjectType t = _type;
        SQObjectValue v = _unVal;
        _type = OT_NULL;
        _unVal.raw = 0;
        __Release(t, v);
    }
    __attribute__((always_inline)) SQObjectPtr& operator=(const SQObjectPtr& o) {
        SQObjectType t = _type;
        SQObjectValue v = _unVal;
        _type = o._type;
        _unVal = o._unVal;
        __AddRef(_type, _unVal);
        __Release(t, v);
        return *this;
    }
    __attribute__((always_inline)) SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
        if (this != &o) {
            SQObjectType t = _type;
            SQObjectValue v = _unVal;
            _type = o._type;
            _unVal = o._unVal;
            o._type = OT_NULL;
            o._unVal.raw = 0;
            __Release(t, v);
        }
        return *this;
    }
    SQObjectPtr& operator=(const SQObject& o) {
        SQObjectType t = _type;
        SQObjectValue v = _unVal;
        _type = o._type;
        _unVal = o._unVal;
        __AddRef(_type, _unVal);
        __Release(t, v);
        return *this;
    }
    __attribute__((always_inline)) SQObjectPtr& operator=(SQInteger n) {
        if (ISREFCOUNTED(_type)) Null();
        _type = OT_INTEGER;
        _unVal.raw = 0;
        _unVal.nInteger = n;
        return *this;
    }
    __attribute__((always_inline)) SQObjectPtr& operator=(SQFloat f) {
        if (ISREFCOUNTED(_type)) Null();
        _type = OT_FLOAT;
        _unVal.raw = 0;
        _unVal.fFloat = f;
        return *this;
    }
    __attribute__((always_inline)) void SetBool(bool b) {
        if (ISREFCOUNTED(_type)) Null();
        _type = OT_BOOL;
        _unVal.raw = b ? 1 : 0;
    }
};

inline SQObjectPtr MakeBool(bool b) {
    return SQObjectPtr(b);
}

// Raw identity: same type and the same payload bits.
inline bool SameObject(const SQObject& a, const SQObject& b) {
    return a._type == b._type && a._unVal.raw == b._unVal.raw;
}

// The creation number of a counted value (0 for strings, which have none).
inline uint32_t RefSerial(const SQObject& o) {
    if (!ISREFCOUNTED(sqtype(o)) || sqtype(o) == OT_STRING) return 0;
    return _refcounted(o)->_serial;
}

inline bool IsFalse(const SQObject& o) {
    if ((sqtype(o) & SQOBJECT_CANBEFALSE) &&
        ((sqtype(o) == OT_FLOAT && _float(o) == SQFloat(0.0)) || _integer(o) == 0 ||
         sqtype(o) == OT_NULL))
        return true;
    return false;
}

struct SQWeakRef : public SQRefCounted {
    SQObject _obj;  // not counted; cleared when the referent dies
    void Release() override;
};

#define _realval(o) (sqtype((o)) != OT_WEAKREF ? (SQObject)(o) : _weakref(o)->_obj)

// Objects that can take part in reference cycles are chained for the collector.
struct SQCollectable : public SQRefCounted {
    SQCollectable* _next = nullptr;
    SQCollectable* _prev = nullptr;
    SQSharedState* _sharedstate = nullptr;
    bool _marked = false;
    void AddToChain(SQSharedState* ss);
    void RemoveFromChain();
    ~SQCollectable() override;
    // Pushes every counted object this one refers to.
    virtual void EnumRefs(std::vector<SQObject>& out) = 0;
    // Drops every reference (used to break cycles).
    virtual void Finalize() = 0;
};

// A string is one allocation: a 20-byte header followed by its code units and a NUL. It has
// no vtable and no pointer to its state: the last string of an intern chain links to the
// string table instead of a next string, so a dying string finds the table that holds it.
// The count sits at kRefCountOffset, where every other counted object keeps it. Where the
// others start with their vtable pointer (pointer-aligned), a string's first word always has
// kStringMark set: the word tells the two apart.
struct SQString {
    static constexpr uintptr_t kChainEnd = 1;    // _link holds the string table
    static constexpr uintptr_t kWeakRef = 2;     // a weak reference to this string exists
    static constexpr uintptr_t kStringMark = 4;  // always set
    static constexpr uintptr_t kLinkBits = kChainEnd | kWeakRef | kStringMark;
    uintptr_t _link = kStringMark;
    SQUnsignedInteger _uiRef = 0;
    SQHash _hash = 0;
    SQInteger _len = 0;
    SQChar _val[1];  // _len + 1 code units in the allocation
    static SQString* Create(SQSharedState* ss, const SQChar* s, SQInteger len = -1);
    static SQString* Create(SQSharedState* ss, const std::u16string& s) {
        return Create(ss, s.data(), (SQInteger)s.size());
    }
    SQInteger Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
    // Unlinks the string from its table and frees it (its count reached zero).
    void Release();
    // Allocates a string of len code units (uninitialised, NUL at the end).
    static SQString* Allocate(SQInteger len);
    // Destroys a string made by Allocate.
    static void Free(SQString* s);
    // The next string of the intern chain, or null at the chain's end.
    SQString* NextInChain() const {
        return (_link & kChainEnd) ? nullptr : reinterpret_cast<SQString*>(_link & ~kLinkBits);
    }
    // Links to next, or to the table when next is null (the weak-reference mark stays).
    void SetNextInChain(SQString* next, StringTable* table) {
        uintptr_t to = next ? reinterpret_cast<uintptr_t>(next)
                            : (reinterpret_cast<uintptr_t>(table) | kChainEnd);
        _link = to | (_link & kWeakRef) | kStringMark;
    }
    // The table at the end of this string's chain, or null for a string in no table.
    StringTable* Table() const;

private:
    SQString() = default;
    ~SQString() = default;
};
static_assert(offsetof(SQString, _uiRef) == kRefCountOffset, "string count placement");
static_assert(offsetof(SQString, _val) == 20, "string header size");

SQHash HashString(const SQChar* s, size_t l);
SQInteger FloatToInteger(SQFloat f);

struct SQDelegable : public SQCollectable {
    SQTable* _delegate = nullptr;
    bool SetDelegate(SQTable* m);
    virtual bool GetMetaMethod(SQVM* v, SQMetaMethod mm, SQObjectPtr& res);
    ~SQDelegable() override;
};

// Types by their number (the position of the raw type bit): the form a table node stores.
__attribute__((always_inline)) constexpr uint32_t TypeNumber(SQObjectType t) {
    return (uint32_t)__builtin_ctz((uint32_t)t);
}
inline constexpr SQObjectType kTypeByNumber[17] = {
    OT_NULL,   OT_INTEGER,   OT_FLOAT,   OT_BOOL,          OT_STRING,    OT_TABLE,
    OT_ARRAY,  OT_USERDATA,  OT_CLOSURE, OT_NATIVECLOSURE, OT_GENERATOR, OT_USERPOINTER,
    OT_THREAD, OT_FUNCPROTO, OT_CLASS,   OT_INSTANCE,      OT_WEAKREF};
constexpr bool TypeNumbersRoundTrip() {
    for (uint32_t i = 0; i < 17; i++)
        if (TypeNumber(kTypeByNumber[i]) != i) return false;
    return true;
}
static_assert(TypeNumbersRoundTrip(), "type numbers");

struct SQTable : public SQDelegable {
    // 24 bytes: the value, and the key's payload. The value's _aux word holds the key's type
    // number (kKeyShift and up; 0 is null: no key) and the chain link as a node index below
    // it (kNoNext ends a chain). A reference key is counted like an SQObjectPtr.
    static constexpr uint32_t kKeyShift = 27;
    static constexpr uint32_t kNoNext = (1u << kKeyShift) - 1;
    static constexpr SQInteger kMaxNodes = (SQInteger)1 << (kKeyShift - 1);
    struct HashNode {
        SQObjectPtr val;
        SQObjectValue keyval;
        HashNode() {
            val._aux = kNoNext;
            keyval.raw = 0;
        }
        HashNode(const HashNode&) = delete;
        HashNode& operator=(const HashNode&) = delete;
        ~HashNode() { __Release(KeyType(), keyval); }
        uint32_t next() const { return val._aux & kNoNext; }
        void setnext(uint32_t n) { val._aux = (val._aux & ~kNoNext) | n; }
        SQObjectType KeyType() const { return kTypeByNumber[val._aux >> kKeyShift]; }
        SQObject Key() const {
            SQObject o;
            o._type = KeyType();
            o._aux = 0;
            o._unVal = keyval;
            return o;
        }
        bool HasKey() const { return (val._aux >> kKeyShift) != 0; }
        // tag: TypeNumber of the key shifted to kKeyShift.
        bool KeyIs(uint64_t raw, uint32_t tag) const {
            return keyval.raw == raw && (val._aux & ~kNoNext) == tag;
        }
        void SetKey(const SQObject& k) {
            SQObjectType t = KeyType();
            SQObjectValue v = keyval;
            val._aux = (TypeNumber(k._type) << kKeyShift) | next();
            keyval = k._unVal;
            __AddRef(k._type, keyval);
            __Release(t, v);
        }
        void NullKey() {
            SQObjectType t = KeyType();
            SQObjectValue v = keyval;
            val._aux = next();
            keyval.raw = 0;
            __Release(t, v);
        }
    };
    static_assert(sizeof(HashNode) == 24, "table node layout");
    HashNode* _firstfree = nullptr;
    HashNode* _nodes = nullptr;
    SQInteger _numofnodes = 0;
    SQInteger _usednodes = 0;

    static SQTable* Create(SQSharedState* ss, SQInteger ninitialsize);
    ~SQTable() override;
    SQTable* Clone();
    inline bool Get(const SQObject& key, SQObjectPtr& val);
    // The value slot of key, or null.
    inline SQObjectPtr* GetPtr(const SQObject& key);
    void Remove(const SQObject& key);
    bool Set(const SQObject& key, const SQObjectPtr& val);
    // Returns true when a new slot was created.
    bool NewSlot(const SQObject& key, const SQObjectPtr& val);
    SQInteger Next(bool getweakrefs, const SQObjectPtr& refpos, SQObjectPtr& outkey,
                   SQObjectPtr& outval);
    SQInteger CountUsed() const { return _usednodes; }
    void Clear();
    void Release() override;
    void EnumRefs(std::vector<SQObject>& out) override;
    void Finalize() override;

private:
    HashNode* _Get(const SQObject& key, SQHash hash) {
        const uint64_t raw = _rawval(key);
        const uint32_t tag = TypeNumber(sqtype(key)) << kKeyShift;
        HashNode* n = &_nodes[hash];
        for (;;) {
            if (n->KeyIs(raw, tag)) return n;
            if (n->next() == kNoNext) return nullptr;
            n = &_nodes[n->next()];
        }
    }
    void AllocNodes(SQInteger nsize);
    void Rehash(bool force);
    void FreeNodes(HashNode* nodes, SQInteger n);
};

__attribute__((always_inline)) inline SQHash HashObj(const SQObject& key) {
    switch (sqtype(key)) {
        case OT_STRING: return _string(key)->_hash;
        case OT_FLOAT: return (SQHash)FloatToInteger(_float(key));
        case OT_BOOL:
        case OT_INTEGER: return (SQHash)_integer(key);
        // A host's pointer has no creation number: its value is its identity.
        case OT_USERPOINTER: return (SQHash)((uintptr_t)_userpointer(key) >> 3);
        default: return (SQHash)_refcounted(key)->_serial;
    }
}

__attribute__((always_inline)) inline SQObjectPtr* SQTable::GetPtr(const SQObject& key) {
    if (sqtype(key) == OT_NULL) return nullptr;
    HashNode* n = _Get(key, HashObj(key) & (SQHash)(_numofnodes - 1));
    return n ? &n->val : nullptr;
}

inline bool SQTable::Get(const SQObject& key, SQObjectPtr& val) {
    if (SQObjectPtr* p = GetPtr(key)) {
        val = _realval(*p);
        return true;
    }
    return false;
}

struct SQArray : public SQCollectable {
    std::vector<SQObjectPtr> _values;
    static SQArray* Create(SQSharedState* ss, SQInteger ninitialsize);
    bool Get(SQInteger nidx, SQObjectPtr& val) {
        if (nidx >= 0 && nidx < (SQInteger)_values.size()) {
            val = _realval(_values[nidx]);
            return true;
        }
        return false;
    }
    bool Set(SQInteger nidx, const SQObjectPtr& val) {
        if (nidx >= 0 && nidx < (SQInteger)_values.size()) {
            _values[nidx] = val;
            return true;
        }
        return false;
    }
    SQInteger Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
    SQArray* Clone();
    SQInteger Size() const { return (SQInteger)_values.size(); }
    void Release() override;
    void EnumRefs(std::vector<SQObject>& out) override;
    void Finalize() override { _values.clear(); }
};

struct SQInstruction {
    SQInt32 _arg1 = 0;
    unsigned char op = 0;
    unsigned char _arg0 = 0;
    unsigned char _arg2 = 0;
    unsigned char _arg3 = 0;
};

enum SQOpcode : unsigned char {
    _OP_LINE = 0x00,
    _OP_LOAD = 0x01,
    _OP_LOADINT = 0x02,
    _OP_LOADFLOAT = 0x03,
    _OP_DLOAD = 0x04,
    _OP_TAILCALL = 0x05,
    _OP_CALL = 0x06,
    _OP_PREPCALL = 0x07,
    _OP_PREPCALLK = 0x08,
    _OP_GETK = 0x09,
    _OP_MOVE = 0x0A,
    _OP_NEWSLOT = 0x0B,
    _OP_DELETE = 0x0C,
    _OP_SET = 0x0D,
    _OP_GET = 0x0E,
    _OP_EQ = 0x0F,
    _OP_NE = 0x10,
    _OP_ARITH = 0x11,
    _OP_BITW = 0x12,
    _OP_RETURN = 0x13,
    _OP_LOADNULLS = 0x14,
    _OP_LOADROOTTABLE = 0x15,
    _OP_LOADBOOL = 0x16,
    _OP_DMOVE = 0x17,
    _OP_JMP = 0x18,
    _OP_JNZ = 0x19,
    _OP_JZ = 0x1A,
    _OP_LOADFREEVAR = 0x1B,
    _OP_VARGC = 0x1C,
    _OP_GETVARGV = 0x1D,
    _OP_NEWTABLE = 0x1E,
    _OP_NEWARRAY = 0x1F,
    _OP_APPENDARRAY = 0x20,
    _OP_GETPARENT = 0x21,
    _OP_COMPARITH = 0x22,
    _OP_COMPARITHL = 0x23,
    _OP_INC = 0x24,
    _OP_INCL = 0x25,
    _OP_PINC = 0x26,
    _OP_PINCL = 0x27,
    _OP_CMP = 0x28,
    _OP_EXISTS = 0x29,
    _OP_INSTANCEOF = 0x2A,
    _OP_AND = 0x2B,
    _OP_OR = 0x2C,
    _OP_NEG = 0x2D,
    _OP_NOT = 0x2E,
    _OP_BWNOT = 0x2F,
    _OP_CLOSURE = 0x30,
    _OP_YIELD = 0x31,
    _OP_RESUME = 0x32,
    _OP_FOREACH = 0x33,
    _OP_POSTFOREACH = 0x34,
    _OP_DELEGATE = 0x35,
    _OP_CLONE = 0x36,
    _OP_TYPEOF = 0x37,
    _OP_PUSHTRAP = 0x38,
    _OP_POPTRAP = 0x39,
    _OP_THROW = 0x3A,
    _OP_CLASS = 0x3B,
    _OP_NEWSLOTA = 0x3C,
    _OP_LAST = 0x3C
};

enum BitWiseOP { BW_AND = 0, BW_OR = 2, BW_XOR = 3, BW_SHIFTL = 4, BW_SHIFTR = 5, BW_USHIFTR = 6 };
enum CmpOP { CMP_G = 0, CMP_GE = 2, CMP_L = 3, CMP_LE = 4 };

#define NEW_SLOT_ATTRIBUTES_FLAG 0x01
#define NEW_SLOT_STATIC_FLAG     0x02
#define MAX_FUNC_STACKSIZE       0xFF
#define MAX_LITERALS             ((SQInteger)0x7FFFFFFF)

enum SQOuterType { otLOCAL = 0, otSYMBOL = 1, otOUTER = 2 };

struct SQOuterVar {
    SQOuterType _type = otLOCAL;
    SQObjectPtr _src;
    SQObjectPtr _name;
};

struct SQLocalVarInfo {
    SQObjectPtr _name;
    SQUnsignedInteger _pos = 0;
    SQUnsignedInteger _start_op = 0;
    SQUnsignedInteger _end_op = 0;
};

struct SQLineInfo {
    SQInteger _line = 0;
    SQInteger _op = 0;
};

struct SQFunctionProto : public SQRefCounted {
    SQObjectPtr _sourcename;
    SQObjectPtr _name;
    std::vector<SQObjectPtr> _literals;
    std::vector<SQObjectPtr> _parameters;
    std::vector<SQOuterVar> _outervalues;
    std::vector<SQLocalVarInfo> _localvarinfos;
    std::vector<SQLineInfo> _lineinfos;
    std::vector<SQInteger> _defaultparams;
    // The serialised instructions followed by one RETURN that is never written out, so a
    // function that runs off its end returns null.
    std::vector<SQInstruction> _instructions;
    std::vector<SQObjectPtr> _functions;
    SQInteger _stacksize = 0;
    bool _bgenerator = false;
    bool _varparams = false;
    SQInteger NInstructions() const { return (SQInteger)_instructions.size() - 1; }
    SQInteger GetLine(SQInteger op) const;
    const SQChar* GetLocal(SQVM* v, SQUnsignedInteger stackbase, SQUnsignedInteger nseq,
                           SQUnsignedInteger nop);
    static SQFunctionProto* Create();
    void Release() override { delete this; }
};

struct SQClosure : public SQCollectable {
    SQObjectPtr _env;
    SQObjectPtr _function;
    std::vector<SQObjectPtr> _outervalues;
    std::vector<SQObjectPtr> _defaultparams;
    static SQClosure* Create(SQSharedState* ss, SQFunctionProto* func);
    SQClosure* Clone();
    void Release() override;
    void EnumRefs(std::vector<SQObject>& out) override;
    void Finalize() override {
        _outervalues.clear();
        _defaultparams.clear();
        _env.Null();
    }
};

struct SQNativeClosure : public SQCollectable {
    SQFUNCTION _function = nullptr;
    SQInteger _nparamscheck = 0;
    std::vector<SQInteger> _typecheck;
    std::vector<SQObjectPtr> _outervalues;
    SQObjectPtr _name;
    SQObjectPtr _env;
    static SQNativeClosure* Create(SQSharedState* ss, SQFUNCTION func);
    SQNativeClosure* Clone();
    void Release() override;
    void EnumRefs(std::vector<SQObject>& out) override;
    void Finalize() override {
        _outervalues.clear();
        _env.Null();
    }
};

struct SQVarArgs {
    SQInteger size = 0;
    SQInteger base = 0;
};

struct SQExceptionTrap {
    SQInteger _stackbase = 0;
    SQInteger _stacksize = 0;
    const SQInstruction* _ip = nullptr;  // the handler
    SQInteger _extarget = 0;
};

struct CallInfo {
    const SQInstruction* _ip = nullptr;  // the next instruction
    SQObjectPtr* _literals = nullptr;
    SQFunctionProto* _proto = nullptr;  // kept alive by _closure
    SQObjectPtr _closure;
    SQGenerator* _generator = nullptr;
    SQObjectPtr _genhold;  // keeps a running generator alive while its frame exists
    SQInteger _etraps = 0;
    SQInteger _prevstkbase = 0;
    SQInteger _prevtop = 0;
    SQInteger _target = -1;
    SQInteger _ncalls = 1;
    SQVarArgs _vargs;
    bool _root = false;
};

struct SQGenerator : public SQCollectable {
    enum SQGeneratorState { eRunning, eSuspended, eDead };
    SQObjectPtr _closure;
    std::vector<SQObjectPtr> _stack;
    std::vector<SQObjectPtr> _vargsstack;
    CallInfo _ci;
    std::vector<SQExceptionTrap> _etraps;  // positions relative to the frame's stack base
    SQGeneratorState _state = eRunning;
    static SQGenerator* Create(SQSharedState* ss, SQClosure* closure);
    bool Yield(SQVM* v);
    bool Resume(SQVM* v, SQInteger target);
    void Kill() {
        _state = eDead;
        _stack.clear();
        _vargsstack.clear();
        _etraps.clear();
        _ci._closure.Null();
    }
    void Release() override;
    void EnumRefs(std::vector<SQObject>& out) override;
    void Finalize() override {
        _stack.clear();
        _vargsstack.clear();
        _closure.Null();
        _ci._closure.Null();
    }
};

#define MEMBER_TYPE_METHOD  0x01000000
#define MEMBER_TYPE_FIELD   0x02000000
#define _ismethod(o)        (_integer(o) & MEMBER_TYPE_METHOD)
#define _isfield(o)         (_integer(o) & MEMBER_TYPE_FIELD)
#define _make_method_idx(i) ((SQInteger)(MEMBER_TYPE_METHOD | (i)))
#define _make_field_idx(i)  ((SQInteger)(MEMBER_TYPE_FIELD | (i)))
#define _member_type(o)     (_integer(o) & 0xFF000000)
#define _member_idx(o)      (_integer(o) & 0x00FFFFFF)

struct SQClassMember {
    SQObjectPtr val;
    SQObjectPtr attrs;
};

struct SQClass : public SQCollectable {
    SQTable* _members = nullptr;
    SQClass* _base = nullptr;
    std::vector<SQClassMember> _defaultvalues;
    std::vector<SQClassMember> _methods;
    SQObjectPtr _metamethods[MT_LAST];
    SQObjectPtr _attributes;
    SQUserPointer _typetag = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    bool _locked = false;
    SQInteger _udsize = 0;

    static SQClass* Create(SQSharedState* ss, SQClass* base);
    ~SQClass() override;
    bool NewSlot(SQSharedState* ss, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic);
    bool Get(const SQObject& key, SQObjectPtr& val);
    bool SetAttributes(const SQObjectPtr& key, const SQObjectPtr& val);
    bool GetAttributes(const SQObjectPtr& key, SQObjectPtr& outval);
    void Lock() {
        for (SQClass* c = this; c; c = c->_base) c->_locked = true;
    }
    SQInstance* CreateInstance();
    SQInteger Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
    void Release() override;
    void EnumRefs(std::vector<SQObject>& out) override;
    void Finalize() override;
};

struct SQInstance : public SQDelegable {
    SQClass* _class = nullptr;
    SQUserPointer _userpointer = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    SQInteger _memsize = 0;
    std::vector<SQObjectPtr> _values;
    unsigned char* _userdata = nullptr;  // class udsize bytes, owned

    static SQInstance* Create(SQSharedState* ss, SQClass* theclass);
    SQInstance* Clone(SQSharedState* ss);
    ~SQInstance() override;
    inline bool Get(const SQObject& key, SQObjectPtr& val);
    // The slot of a field or method as stored (a field may hold a weak reference), or null.
    inline const SQObjectPtr* MemberPtr(const SQObject& key);
    bool Set(const SQObject& key, const SQObjectPtr& val);
    bool InstanceOf(SQClass* trg);
    bool GetMetaMethod(SQVM* v, SQMetaMethod mm, SQObjectPtr& res) override;
    void Release() override;
    void EnumRefs(std::vector<SQObject>& out) override;
    void Finalize() override;
};

struct SQUserData : public SQDelegable {
    SQInteger _size = 0;
    SQRELEASEHOOK _hook = nullptr;
    SQUserPointer _typetag = nullptr;
    unsigned char* _val = nullptr;
    static SQUserData* Create(SQSharedState* ss, SQInteger size);
    ~SQUserData() override;
    void Release() override;
    void EnumRefs(std::vector<SQObject>& out) override;
    void Finalize() override { SetDelegate(nullptr); }
};

__attribute__((always_inline)) inline const SQObjectPtr* SQInstance::MemberPtr(
    const SQObject& key) {
    const SQObjectPtr* idx = _class->_members->GetPtr(key);
    if (!idx) return nullptr;
    if (_isfield(*idx)) return &_values[_member_idx(*idx)];
    return &_class->_methods[_member_idx(*idx)].val;
}

__attribute__((always_inline)) inline bool SQInstance::Get(const SQObject& key, SQObjectPtr& val) {
    const SQObjectPtr* idx = _class->_members->GetPtr(key);
    if (!idx) return false;
    if (_isfield(*idx))
        val = _realval(_values[_member_idx(*idx)]);
    else
        val = _class->_methods[_member_idx(*idx)].val;
    return true;
}

// Strong references held by the host (sq_addref); roots for the collector.
struct RefTable {
    struct RefNode {
        SQObjectPtr obj;
        SQUnsignedInteger refs = 0;
    };
    std::vector<RefNode> _nodes;
    void AddRef(const SQObject& obj);
    SQBool Release(const SQObject& obj);
    void Mark(std::vector<SQObject>& out);
    void Finalize() { _nodes.clear(); }
};

struct StringTable {
    std::vector<SQString*> _buckets;  // chain heads
    SQInteger _slotused = 0;
    SQSharedState* _owner = nullptr;
    StringTable();
    ~StringTable();
    SQString* Add(const SQChar* s, SQInteger len);
    void Remove(SQString* s);
    void Resize(SQInteger size);
};

struct SQSharedState {
    SQSharedState();
    ~SQSharedState();
    // Interpreter re-entries on the C stack over every VM of this state, and their bound.
    SQInteger _nativedepth = 0;
    SQInteger _nativelimit;
    void Init();
    SQInteger GetMetaMethodIdxByName(const SQObjectPtr& name);
    SQChar* GetScratchPad(SQInteger size);
    SQInteger CollectGarbage(SQVM* vm);
    static SQInteger CountGroups(const std::vector<SQCollectable*>& dead);
    void Shutdown();

    StringTable _stringtable;
    std::vector<SQObjectPtr> _metamethods;  // names, by SQMetaMethod
    SQObjectPtr _metamethodsmap;            // name -> index
    SQObjectPtr _registry;
    SQObjectPtr _consts;
    SQObjectPtr _constructoridx;
    RefTable _refs_table;
    SQCollectable* _gc_chain = nullptr;
    SQObjectPtr _root_vm;
    SQObjectPtr _table_default_delegate;
    SQObjectPtr _array_default_delegate;
    SQObjectPtr _string_default_delegate;
    SQObjectPtr _number_default_delegate;
    SQObjectPtr _generator_default_delegate;
    SQObjectPtr _closure_default_delegate;
    SQObjectPtr _thread_default_delegate;
    SQObjectPtr _class_default_delegate;
    SQObjectPtr _instance_default_delegate;
    SQObjectPtr _weakref_default_delegate;
    SQPRINTFUNCTION _printfunc = nullptr;
    SQCOMPILERERROR _compilererrorhandler = nullptr;
    bool _debuginfo = false;
    bool _notifyallexceptions = false;
    bool _shuttingdown = false;
    SQUnsignedInteger _serial = 0;
    // Instructions left before every instruction raises (builds with SQ_FUZZ_LIMITS only);
    // negative means no limit.
    int64_t _opsbudget = -1;
    std::vector<SQChar> _scratchpad;
};

// Typed references (the pointed-to types are complete here).
inline SQObjectPtr::SQObjectPtr(SQTable* p) : SQObjectPtr(OT_TABLE, p) {}
inline SQObjectPtr::SQObjectPtr(SQClass* p) : SQObjectPtr(OT_CLASS, p) {}
inline SQObjectPtr::SQObjectPtr(SQInstance* p) : SQObjectPtr(OT_INSTANCE, p) {}
inline SQObjectPtr::SQObjectPtr(SQArray* p) : SQObjectPtr(OT_ARRAY, p) {}
inline SQObjectPtr::SQObjectPtr(SQClosure* p) : SQObjectPtr(OT_CLOSURE, p) {}
inline SQObjectPtr::SQObjectPtr(SQGenerator* p) : SQObjectPtr(OT_GENERATOR, p) {}
inline SQObjectPtr::SQObjectPtr(SQNativeClosure* p) : SQObjectPtr(OT_NATIVECLOSURE, p) {}
inline SQObjectPtr::SQObjectPtr(SQString* p) : SQObjectPtr(OT_STRING, p) {}
inline SQObjectPtr::SQObjectPtr(SQUserData* p) : SQObjectPtr(OT_USERDATA, p) {}
inline SQObjectPtr::SQObjectPtr(SQWeakRef* p) : SQObjectPtr(OT_WEAKREF, p) {}
inline SQObjectPtr::SQObjectPtr(SQFunctionProto* p) : SQObjectPtr(OT_FUNCPROTO, p) {}

#define _ss(vm) ((vm)->_sharedstate)

const SQChar* IdType2Name(SQObjectType type);
const SQChar* GetTypeName(const SQObject& obj);

SQObjectPtr MakeString(SQSharedState* ss, const char* ascii);
// Through compat/utf: ill-formed input becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const SQChar* s, size_t len);
size_t scstrlen(const SQChar* s);
int scstrcmp(const SQChar* a, const SQChar* b);

// Number formatting and parsing as the runtime prints and reads them.
std::u16string FormatInteger(SQInteger i);
std::u16string FormatFloat(SQFloat f);    // %g
std::u16string FormatFloat14(SQFloat f);  // %.14g
bool StrToNum(const SQChar* s, SQObjectPtr& res);

// Closure streams.
struct SQStreamReader {
    virtual ~SQStreamReader() = default;
    // Fills exactly n bytes or returns false.
    virtual bool Read(void* dst, SQInteger n) = 0;
    // Bytes left when known, -1 otherwise.
    virtual int64_t Remaining() const { return -1; }
};
// Reads from a buffer in memory; counts are checked against the bytes left before anything
// is allocated for them.
struct SQMemoryReader : SQStreamReader {
    const unsigned char* data;
    size_t size;
    size_t pos = 0;
    SQMemoryReader(const void* d, size_t n) : data(static_cast<const unsigned char*>(d)), size(n) {}
    bool Read(void* dst, SQInteger n) override {
        if (n < 0 || (size_t)n > size - pos) return false;
        if (n) memcpy(dst, data + pos, (size_t)n);
        pos += (size_t)n;
        return true;
    }
    int64_t Remaining() const override { return (int64_t)(size - pos); }
};
// Loads a stream and makes a closure of its main function; false with the VM's last error
// set when the stream is refused.
bool LoadClosureStream(SQVM* v, SQStreamReader& r, SQObjectPtr& closure);
bool WriteFunctionProto(SQVM* v, SQFunctionProto* fp, SQWRITEFUNC w, SQUserPointer up);
