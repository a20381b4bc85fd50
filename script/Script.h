// Script contexts: one VM per scripted actor, the "init"/"work" coroutine protocol, and the
// per-owner list that interns directory names and spreads garbage collection over the frames.
#pragma once

#include <cstdint>
#include <string>

#include "platform/morContainer.h"
#include "script/ScriptObject.h"
#include "squirrel/squirrel.h"

class Script;
class ScriptList;

// The directory a script name is taken against (Script::runInDir). A type of its own, so that the
// directory and the name, both UTF-16 texts, cannot change places in a call. It holds only the
// pointer: the text must outlive it (a temporary string lives to the end of the call it is
// written in).
struct ScriptDir {
    explicit ScriptDir(const char16_t* directory) : text(directory) {}
    explicit ScriptDir(const std::u16string& directory) : text(directory.c_str()) {}

    const char16_t* text;
};

// The VM's foreign pointer: through it natives reach the context, the owner-side object and the
// actor. `dir` is the running script's interned directory with a trailing '/', or null after a
// run whose file was absent.
struct ScriptEnv {
    Script* script;
    void* user;
    void* actor;
    const char16_t* dir;
};

// A prepared call: the closure and "this" are pushed; a caller may push further arguments and
// add their number to `argCount` before `execute`.
struct ScriptCall {
    HSQUIRRELVM vm;
    int32_t argCount;
    int32_t savedTop;
    int32_t* suspendedTop;

    // Calls the prepared closure; the result is what it returned (or its first suspension's
    // value), null on failure (after the error-level report).
    ScriptObject execute();
};

class Script {
public:
    ScriptList* owner;
    HSQUIRRELVM vm;
    int32_t suspendedTop;
    ScriptEnv env;
    bool workPending;
    morListLink link;
    ScriptObject vec3Class;

    // Builds the VM, installs the hooks, registers the script library and links the context at
    // the tail of `owner`.
    explicit Script(ScriptList* owner);
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Loads "<path>.cnut" (packs first) into `closure`; the result is the interned directory of
    // the path, or null with no message when the file does not exist.
    const char16_t* loadCompiled(const char16_t* path, ScriptObject& closure);

    // Loads and runs a script in this context: the top level with the root table as "this", then
    // (with `callInit`) its "init"; the next `work` starts "work". The result is what "init"
    // returned, else null. A missing file runs nothing, reports nothing, sets `env.dir` to null
    // and leaves everything else unchanged.
    ScriptObject run(const char16_t* path, void* user, void* actor, bool callInit = false);
    // The same with the result stored into `result` (null when nothing ran or "init" was not called).
    void run(ScriptObject& result, const char16_t* path, void* user, void* actor, bool callInit);
    // A pointer in the call-init place (a directory, say) would silently read as true.
    template <typename T>
    ScriptObject run(const char16_t* path, void* user, void* actor, T* callInit) = delete;
    ScriptObject runWithInit(const char16_t* path, void* user, void* actor);
    // `run` with "init" of `name` taken against `dir` ("main", "camera", ...).
    // Argument order: (dir, name, user, actor); a call written (name, dir, ...) does not compile,
    // since the directory is a ScriptDir and the name a plain text. Two plain texts are refused
    // too: swapped, they would make a path that names no file, and nothing would run.
    ScriptObject runInDir(ScriptDir dir, const char16_t* name, void* user, void* actor);
    ScriptObject runInDir(const char16_t* dir, const char16_t* name, void* user,
                          void* actor) = delete;

    // One frame of the "work" coroutine: the first call starts it, later calls resume it, nothing
    // happens once it has returned.
    ScriptObject work();

    ScriptObject rootTable() const;
    ScriptCall prepare(const HSQOBJECT& closure);
    bool isSuspended() const;
    ScriptObject wakeup();

    // The context whose VM this is, and its current foreign pointer.
    static Script* fromVm(HSQUIRRELVM vm);
    static ScriptEnv* envOf(HSQUIRRELVM vm);
};

// The per-owner list of contexts. It owns them: destroying the list destroys them.
class ScriptList {
public:
    static constexpr int32_t GC_INTERVAL = 180;

    morList scripts;
    morHash names;
    int32_t gcCountdown;
    morListLink* gcCursor;

    ScriptList();
    ~ScriptList();
    ScriptList(const ScriptList&) = delete;
    ScriptList& operator=(const ScriptList&) = delete;

    // The list's shared copy of a name: at most 127 characters, lower-cased (A-Z and full-width
    // letters); internDir also ends it with '/'. Lives until the list is destroyed.
    const char16_t* internDir(const char16_t* name);
    const char16_t* internName(const char16_t* name);

    Script* front();
    uint32_t count() const { return scripts.count; }

    // Once per frame: every 181st call collects one context's VM, in list order.
    void collectGarbageStep();
};

// The VM hooks every context installs.
void scriptPrint(HSQUIRRELVM vm, const SQChar* format, ...);
void scriptCompileError(HSQUIRRELVM vm, const SQChar* description, const SQChar* source,
                        SQInteger line, SQInteger column);
SQInteger scriptRuntimeError(HSQUIRRELVM vm);
SQInteger scriptReadFile(SQUserPointer file, SQUserPointer buffer, SQInteger size);
