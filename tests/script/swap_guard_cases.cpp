// Script::runInDir's directory and name, both UTF-16 texts. Built with GUARD_<case>=0 each call is
// in the library's order and must compile; with GUARD_<case>=1 it is written name first and the
// build must fail (see cmake/OrvCompileGuard.cmake).
#include <string>

#include "script/Script.h"

#if defined(GUARD_run_in_dir)
ScriptObject Case(Script& script, const char16_t* dir, const char16_t* name) {
#if GUARD_run_in_dir
    return script.runInDir(name, dir, nullptr, nullptr);
#else
    return script.runInDir(ScriptDir(dir), name, nullptr, nullptr);
#endif
}
#endif

#if defined(GUARD_run_in_dir_wrapped)
ScriptObject Case(Script& script, const std::u16string& dir, const char16_t* name) {
#if GUARD_run_in_dir_wrapped
    return script.runInDir(name, ScriptDir(dir), nullptr, nullptr);
#else
    return script.runInDir(ScriptDir(dir), name, nullptr, nullptr);
#endif
}
#endif

#if defined(GUARD_run_in_dir_plain)
ScriptObject Case(Script& script, const char16_t* dir, const char16_t* name) {
#if GUARD_run_in_dir_plain
    return script.runInDir(dir, name, nullptr, nullptr);
#else
    return script.runInDir(ScriptDir(dir), name, nullptr, nullptr);
#endif
}
#endif

#if defined(GUARD_run_with_dir)
// A directory given where the call-init flag goes would read as true.
ScriptObject Case(Script& script, const char16_t* path, const char16_t* dir) {
#if GUARD_run_with_dir
    return script.run(path, nullptr, nullptr, dir);
#else
    (void)dir;
    return script.run(path, nullptr, nullptr, true);
#endif
}
#endif
