// Shared rig of the script host tests: the platform started once, error-level messages turned
// into LExceptGame like the game's hook does, every message captured, and paths of the
// compiled fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/DExcept.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "script/Script.h"
#include "script/ScriptBind.h"
#include "script/ScriptLibrary.h"

namespace scripttest {

struct Message {
    int32_t level;
    std::u16string text;
};

inline std::vector<Message>& messages() {
    static std::vector<Message> list;
    return list;
}

inline void captureOutput(int32_t level, const char16_t* text) {
    messages().push_back({level, text});
}

inline void throwOnError(int32_t level) {
    if (level == MOR_LEVEL_ERROR) throw LExceptGame();
}

inline std::vector<std::u16string> textsAt(int32_t level) {
    std::vector<std::u16string> out;
    for (const Message& m : messages())
        if (m.level == level) out.push_back(m.text);
    return out;
}

inline std::u16string u16(const std::string& s) {
    return morUtf16FromUtf8(s);
}
inline std::string u8(const std::u16string& s) {
    return morUtf8From(s);
}

// The folder of the compiled fixtures, with a trailing '/'.
inline std::u16string fixtureDir() {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    return u16(std::string(bin ? bin : ".") + "/tests/script/fixtures/");
}

// A fixture's path without the extension, as Script::run takes it.
inline std::u16string fixture(const std::string& name) {
    return fixtureDir() + u16(name);
}

inline std::string tempDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

class PlatformEnvironment : public testing::Environment {
public:
    void SetUp() override { morInit(); }
    void TearDown() override { morTerm(); }
};

inline testing::Environment* const g_platformEnvironment =
    testing::AddGlobalTestEnvironment(new PlatformEnvironment);

// A new instance of `cls` (its constructor called with no arguments), or null.
inline ScriptObject newInstance(HSQUIRRELVM vm, const ScriptObject& cls) {
    SQInteger top = sq_gettop(vm);
    cls.push();
    sq_pushroottable(vm);
    ScriptObject instance(vm);
    if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) instance = ScriptObject::fromStackTop(vm);
    sq_settop(vm, top);
    return instance;
}

// Each test starts with an empty capture and the game's kind of fatal hook.
class ScriptTest : public testing::Test {
protected:
    void SetUp() override {
        messages().clear();
        morMessageSetOutput(captureOutput);
        morMessageSetFatal(throwOnError);
    }
    void TearDown() override {
        morMessageSetFatal(nullptr);
        morMessageSetOutput(nullptr);
    }

    // Calls a function of the root table with the root table as "this" and no arguments.
    static ScriptObject callRoot(Script& script, const char16_t* name) {
        ScriptObject fn = script.rootTable().findSlot(name);
        return script.prepare(fn.value).execute();
    }

    static std::vector<std::u16string> errors() { return textsAt(MOR_LEVEL_ERROR); }
    static std::vector<std::u16string> debugLines() { return textsAt(MOR_LEVEL_DEBUG); }
};

}  // namespace scripttest
