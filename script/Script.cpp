#include "script/Script.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/FrameProfile.h"
#include "platform/morFile.h"
#include "platform/morMessage.h"
#include "platform/morPath.h"
#include "platform/morString.h"
#include "script/ScriptLibrary.h"

namespace {

constexpr uint32_t kPathCapacity = 128;
constexpr uint32_t kNameCapacity = 128;
const char16_t kTag[] = u"";

// Closes a platform file on every path out of a scope.
class FileCloser {
public:
    explicit FileCloser(morFile* file) : file_(file) {}
    ~FileCloser() {
        if (file_) morFileClose(file_);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    morFile* file_;
};

// Logs the VM's reason for a failed call or wake-up (its last error), ahead of the error
// message that names the failure.
void logLastError(HSQUIRRELVM vm) {
    SQInteger top = sq_gettop(vm);
    sq_getlasterror(vm);
    const SQChar* reason = nullptr;
    if (sq_gettype(vm, -1) != OT_NULL) {
        sq_tostring(vm, -1);
        if (SQ_SUCCEEDED(sq_getstring(vm, -1, &reason)) && reason)
            morMessagePrint(MOR_LEVEL_MESSAGE, u"[%ls] Script Error: %ls", kTag, reason);
    }
    sq_settop(vm, top);
}

}  // namespace

// ---- the context ----

Script::Script(ScriptList* list)
    : owner(list),
      vm(nullptr),
      suspendedTop(-1),
      env{this, nullptr, nullptr, nullptr},
      workPending(false),
      link{nullptr, nullptr} {
    vm = sq_open(1024);
    vec3Class = ScriptObject(vm);
    morListPushBack(&owner->scripts, this);
    try {
        sq_setforeignptr(vm, &env);
        sq_setprintfunc(vm, scriptPrint);
        sq_setcompilererrorhandler(vm, scriptCompileError);
        SQInteger top = sq_gettop(vm);
        sq_newclosure(vm, scriptRuntimeError, 0);
        sq_seterrorhandler(vm);
        sq_settop(vm, top);
        scriptRegisterLibrary(*this);
        vec3Class = rootTable().findSlot(u"Vec3");
    } catch (...) {
        vec3Class.reset();
        morListRemove(&owner->scripts, &link);
        sq_close(vm);
        throw;
    }
}

Script::~Script() {
    vec3Class.reset();
    if (owner->gcCursor == &link) owner->gcCursor = link.next;
    morListRemove(&owner->scripts, &link);
    sq_close(vm);
}

Script* Script::fromVm(HSQUIRRELVM vm) {
    ScriptEnv* e = envOf(vm);
    return e ? e->script : nullptr;
}

ScriptEnv* Script::envOf(HSQUIRRELVM vm) {
    return static_cast<ScriptEnv*>(sq_getforeignptr(vm));
}

ScriptObject Script::rootTable() const {
    return ScriptObject::rootTable(vm);
}

bool Script::isSuspended() const {
    return sq_getvmstate(vm) == SQ_VMSTATE_SUSPENDED;
}

// ---- loading ----

SQInteger scriptReadFile(SQUserPointer file, SQUserPointer buffer, SQInteger size) {
    if (size <= 0) return 0;
    uint32_t got = 0;
    morResult result;
    {
        morFileLockGuard lock;
        result =
            morFileRead(static_cast<uint32_t>(size), buffer, static_cast<morFile*>(file), &got);
    }
    if (result != MOR_OK || got < static_cast<uint32_t>(size)) {
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。",
                        "File::read");
        // Should the report return, the stream ends here rather than with unread bytes.
        return -1;
    }
    return size;
}

const char16_t* Script::loadCompiled(const char16_t* path, ScriptObject& closure) {
    char16_t file[kPathCapacity];
    char16_t directory[kPathCapacity];
    uint32_t length = morPathMake(nullptr, kPathCapacity, file, path, u"cnut");
    morPathGetDirectory(directory, kPathCapacity, file);
    bool fits = length > 0 && length < kPathCapacity;
    if (fits && morFileExists(file) != MOR_OK) return nullptr;
    morFile* handle = fits ? morFileOpen(0, file, 0) : nullptr;
    if (!handle) {
        // A path too long for the buffer would name another file: it is refused, not cut.
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create",
                        file);
        return nullptr;
    }
    {
        FileCloser closer(handle);
        ScriptObject loaded(vm);
        if (!loaded.readClosure(scriptReadFile, handle)) return nullptr;
        closure = loaded;
    }
    return owner->internDir(directory);
}

// ---- running ----

ScriptObject Script::run(const char16_t* path, void* user, void* actor, bool callInit) {
    ScriptObject closure(vm);
    env.dir = loadCompiled(path, closure);
    if (!env.dir) return ScriptObject(vm);
    env.user = user;
    env.actor = actor;
    workPending = true;
    prepare(closure.value).execute();
    if (callInit) {
        ScriptObject root = rootTable();
        if (root.hasSlot(u"init")) {
            ScriptObject init = root.findSlot(u"init");
            return prepare(init.value).execute();
        }
    }
    return ScriptObject(vm);
}

void Script::run(ScriptObject& result, const char16_t* path, void* user, void* actor,
                 bool callInit) {
    result = run(path, user, actor, callInit);
}

ScriptObject Script::runWithInit(const char16_t* path, void* user, void* actor) {
    return run(path, user, actor, true);
}

ScriptObject Script::runInDir(ScriptDir dir, const char16_t* name, void* user, void* actor) {
    char16_t path[kPathCapacity];
    if (morPathGetAbsolute(dir.text, path, kPathCapacity, name) >= kPathCapacity) {
        // Cut, the path would name another file.
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create",
                        path);
        return ScriptObject(vm);
    }
    return run(path, user, actor, true);
}

ScriptObject Script::work() {
    if (workPending) {
        workPending = false;
        ScriptObject root = rootTable();
        if (!root.hasSlot(u"work")) return ScriptObject(vm);
        ScriptObject fn = root.findSlot(u"work");
        return prepare(fn.value).execute();
    }
    if (isSuspended()) return wakeup();
    return ScriptObject(vm);
}

ScriptCall Script::prepare(const HSQOBJECT& closure) {
    if (isSuspended() || suspendedTop >= 0) {
        morMessagePrint(MOR_LEVEL_ERROR,
                        u"[%ls] Script Error: can't prepare script because vm suspends now", kTag);
        // Should the report return, the call does nothing.
        return ScriptCall{nullptr, 0, 0, &suspendedTop};
    }
    int32_t savedTop = sq_gettop(vm);
    sq_pushobject(vm, closure);
    sq_pushroottable(vm);
    return ScriptCall{vm, 0, savedTop, &suspendedTop};
}

ScriptObject ScriptCall::execute() {
    if (!vm) return ScriptObject();
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Script);
    SQRESULT result;
    try {
        result = sq_call(vm, argCount + 1, SQTrue, SQTrue);
    } catch (...) {
        // A native threw through the VM; it has unwound its frames. Leave the stack as it was.
        argCount = 0;
        if (sq_getvmstate(vm) != SQ_VMSTATE_SUSPENDED && sq_gettop(vm) > savedTop)
            sq_settop(vm, savedTop);
        throw;
    }
    if (SQ_FAILED(result)) {
        argCount = 0;
        sq_settop(vm, savedTop);
        logLastError(vm);
        morMessagePrint(MOR_LEVEL_ERROR, u"[%ls] Script Error: can't run script", kTag);
        return ScriptObject(vm);
    }
    ScriptObject value = ScriptObject::fromStackTop(vm);
    if (sq_getvmstate(vm) == SQ_VMSTATE_SUSPENDED) {
        if (*suspendedTop >= 0) {
            sq_settop(vm, savedTop);
            argCount = 0;
            morMessagePrint(MOR_LEVEL_ERROR, u"[%ls] Script Error: can't save stack top", kTag);
            return value;
        }
        sq_pop(vm, 1);
        *suspendedTop = savedTop;
    } else {
        sq_settop(vm, savedTop);
    }
    argCount = 0;
    return value;
}

ScriptObject Script::wakeup() {
    if (!isSuspended() || suspendedTop < 0) {
        morMessagePrint(MOR_LEVEL_ERROR,
                        u"[%ls] Script Error: can't wake up because no script is running yet",
                        kTag);
        return ScriptObject(vm);
    }
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Script);
    SQRESULT result;
    try {
        result = sq_wakeupvm(vm, SQFalse, SQTrue, SQTrue);
    } catch (...) {
        // A native threw during the resumed step: the coroutine is gone.
        if (!isSuspended()) {
            if (sq_gettop(vm) > suspendedTop) sq_settop(vm, suspendedTop);
            suspendedTop = -1;
        }
        throw;
    }
    if (SQ_FAILED(result)) {
        sq_settop(vm, suspendedTop);
        suspendedTop = -1;
        logLastError(vm);
        morMessagePrint(MOR_LEVEL_ERROR, u"[%ls] Script Error: can't continue script", kTag);
        return ScriptObject(vm);
    }
    ScriptObject value = ScriptObject::fromStackTop(vm);
    if (isSuspended()) {
        sq_pop(vm, 1);
    } else {
        sq_settop(vm, suspendedTop);
        suspendedTop = -1;
    }
    return value;
}

// ---- the list ----

ScriptList::ScriptList() : gcCountdown(GC_INTERVAL) {
    morListInit(&scripts, static_cast<uint32_t>(offsetof(Script, link)));
    morHashInit(&names, 256, morAllocatorFreeCallback);
    gcCursor = morListEnd(&scripts);
}

ScriptList::~ScriptList() {
    while (scripts.count > 0) delete front();
    morHashTerm(&names);
    morListClear(&scripts);
}

Script* ScriptList::front() {
    if (morListEmpty(&scripts)) return nullptr;
    return static_cast<Script*>(morListElement(&scripts, morListBegin(&scripts)));
}

namespace {

const char16_t* intern(morHash* names, const char16_t* name, bool directory) {
    char16_t text[kNameCapacity];
    uint32_t n = 0;
    if (name)
        while (n < kNameCapacity - 1 && name[n]) {
            text[n] = name[n];
            ++n;
        }
    text[n] = 0;
    morStringToLower(text);
    if (directory && (n == 0 || text[n - 1] != u'/') && n + 1 < kNameCapacity) {
        text[n++] = u'/';
        text[n] = 0;
    }
    if (void* found = morHashFind(names, text)) return static_cast<const char16_t*>(found);
    auto* copy = static_cast<char16_t*>(morMemCheck(std::malloc((n + 1) * sizeof(char16_t))));
    std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    morHashInsert(names, copy, copy);
    return copy;
}

}  // namespace

const char16_t* ScriptList::internDir(const char16_t* name) {
    return intern(&names, name, true);
}

const char16_t* ScriptList::internName(const char16_t* name) {
    return intern(&names, name, false);
}

void ScriptList::collectGarbageStep() {
    if (gcCountdown > 0) {
        --gcCountdown;
        return;
    }
    morListLink* end = morListEnd(&scripts);
    if (gcCursor == end) gcCursor = end->next;
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Script);
    if (gcCursor != end)
        sq_collectgarbage(static_cast<Script*>(morListElement(&scripts, gcCursor))->vm);
    gcCountdown = GC_INTERVAL;
    gcCursor = gcCursor->next;
}

// ---- hooks ----

namespace {

// Collects C variadic arguments by the conversions of a printf format, so the platform's typed
// formatter can take them. Only the conversions the format names are read.
uint32_t collectArgs(const char16_t* format, va_list ap, morFormatArg* out, uint32_t capacity) {
    uint32_t count = 0;
    for (const char16_t* p = format; *p; ++p) {
        if (*p != u'%') continue;
        ++p;
        if (*p == u'%') continue;
        bool isLong = false;
        bool isLongLong = false;
        while (*p && *p < 0x80 && std::strchr("-+ #0123456789.*hlLqjzt", static_cast<char>(*p))) {
            if (*p == u'*' && count < capacity)
                out[count++] = mor_detail::makeArg(static_cast<int32_t>(va_arg(ap, int)));
            if (*p == u'l') {
                isLongLong = isLong;
                isLong = true;
            }
            ++p;
        }
        if (!*p) break;
        if (count >= capacity) break;
        switch (*p) {
            case u'd':
            case u'i':
                out[count++] =
                    isLongLong ? mor_detail::makeArg(static_cast<int64_t>(va_arg(ap, long long)))
                               : mor_detail::makeArg(static_cast<int32_t>(va_arg(ap, int)));
                break;
            case u'u':
            case u'x':
            case u'X':
            case u'o':
                out[count++] =
                    isLongLong
                        ? mor_detail::makeArg(static_cast<uint64_t>(va_arg(ap, unsigned long long)))
                        : mor_detail::makeArg(static_cast<uint32_t>(va_arg(ap, unsigned)));
                break;
            case u'c':
                out[count++] = mor_detail::makeArg(static_cast<char16_t>(va_arg(ap, int)));
                break;
            case u'e':
            case u'E':
            case u'f':
            case u'F':
            case u'g':
            case u'G': out[count++] = mor_detail::makeArg(va_arg(ap, double)); break;
            case u's': {
                const char16_t* s = va_arg(ap, const char16_t*);
                out[count++] = mor_detail::makeArg(s ? s : u"(null)");
                break;
            }
            case u'p': out[count++] = mor_detail::makeArg(va_arg(ap, void*)); break;
            default: break;
        }
    }
    return count;
}

}  // namespace

void scriptPrint(HSQUIRRELVM, const SQChar* format, ...) {
    // "[" tag "] " then the script's format, every string conversion taking UTF-16 text: the VM
    // passes its strings as SQChar (UTF-16) in every form, %5s included.
    char16_t rewritten[MOR_MESSAGE_CAPACITY];
    uint32_t n = 0;
    const uint32_t last = MOR_MESSAGE_CAPACITY - 1;
    rewritten[n++] = u'[';
    for (const char16_t* t = kTag; *t && n < last - 2; ++t) rewritten[n++] = *t;
    rewritten[n++] = u']';
    rewritten[n++] = u' ';
    for (const char16_t* p = format ? format : u""; *p && n < last; ++p) {
        rewritten[n++] = *p;
        if (*p != u'%') continue;
        if (p[1] == u'%') {
            if (n < last) rewritten[n++] = *++p;
            continue;
        }
        // Copy flags and width up to the conversion; a string conversion gains the 'l'.
        const char16_t* q = p + 1;
        while (*q && *q < 0x80 && std::strchr("-+ #0123456789.*hlL", static_cast<char>(*q))) ++q;
        if (*q == u's') {
            bool hasL = q > p + 1 && q[-1] == u'l';
            for (const char16_t* c = p + 1; c < q && n < last; ++c) rewritten[n++] = *c;
            if (!hasL && n < last) rewritten[n++] = u'l';
            if (n < last) rewritten[n++] = u's';
            p = q;
        }
    }
    rewritten[n] = 0;

    morFormatArg items[64];
    va_list ap;
    va_start(ap, format);
    uint32_t count = collectArgs(rewritten, ap, items, 64);
    va_end(ap);
    char16_t* text =
        static_cast<char16_t*>(morMemCheck(std::malloc(MOR_MESSAGE_CAPACITY * sizeof(char16_t))));
    morStringFormatV(text, MOR_MESSAGE_CAPACITY, rewritten, morFormatArgs{items, count});
    try {
        morMessageOutput(MOR_LEVEL_DEBUG, text);
    } catch (...) {
        std::free(text);
        throw;
    }
    std::free(text);
}

void scriptCompileError(HSQUIRRELVM, const SQChar* description, const SQChar* source,
                        SQInteger line, SQInteger column) {
    morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] Script Compile Error[%ls:%d:%d] %ls", kTag,
                    source ? source : u"", line, column, description ? description : u"");
}

SQInteger scriptRuntimeError(HSQUIRRELVM vm) {
    if (sq_gettop(vm) < 1) return 0;
    const SQChar* error = nullptr;
    if (sq_gettop(vm) >= 2 && sq_gettype(vm, 2) == OT_STRING &&
        SQ_SUCCEEDED(sq_getstring(vm, 2, &error)) && error)
        morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] Script Runtime Error: %ls", kTag, error);
    else
        morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] Script Runtime Error: unknown", kTag);

    morMessagePrint(MOR_LEVEL_DEBUG, u"[CALLSTACK]");
    SQStackInfos info;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &info)); ++level) {
        morMessagePrint(MOR_LEVEL_DEBUG, u"*FUNCTION [%ls()] %ls line [%d]\n",
                        info.funcname ? info.funcname : u"unknown",
                        info.source ? info.source : u"unknown", info.line);
    }
    morMessagePrint(MOR_LEVEL_DEBUG, u"");
    morMessagePrint(MOR_LEVEL_DEBUG, u"[LOCAL VAR]");
    for (SQUnsignedInteger level = 0; level < 10; ++level) {
        for (SQUnsignedInteger index = 0;; ++index) {
            const SQChar* name = sq_getlocal(vm, level, index);
            if (!name) break;
            HSQOBJECT o;
            sq_getstackobj(vm, -1, &o);
            switch (o._type) {
                case OT_NULL: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] NULL", name); break;
                case OT_INTEGER:
                    morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] %d", name, o._unVal.nInteger);
                    break;
                case OT_FLOAT:
                    morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] %.14g", name,
                                    static_cast<double>(o._unVal.fFloat));
                    break;
                case OT_BOOL:
                    morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] \"%ls\"", name,
                                    o._unVal.nInteger ? u"true" : u"false");
                    break;
                case OT_STRING: {
                    const SQChar* s = sq_objtostring(&o);
                    morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] \"%ls\"", name, s ? s : u"");
                    break;
                }
                case OT_USERPOINTER:
                    morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] USERPOINTER", name);
                    break;
                case OT_TABLE: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] TABLE", name); break;
                case OT_ARRAY: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] ARRAY", name); break;
                case OT_CLOSURE: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] CLOSURE", name); break;
                case OT_NATIVECLOSURE:
                    morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] NATIVECLOSURE", name);
                    break;
                case OT_GENERATOR:
                    morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] GENERATOR", name);
                    break;
                case OT_USERDATA: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] USERDATA", name); break;
                case OT_THREAD: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] THREAD", name); break;
                case OT_CLASS: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] CLASS", name); break;
                case OT_INSTANCE: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] INSTANCE", name); break;
                case OT_WEAKREF: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] WEAKREF", name); break;
                default: morMessagePrint(MOR_LEVEL_DEBUG, u"[%ls] UNKNOWN", name); break;
            }
            sq_pop(vm, 1);
        }
    }
    return 0;
}
