// Loads arbitrary bytes as a compiled script through a context (the platform file, the reader
// callback, the closure loader) and, when they load, runs the top level, "init" and a few "work"
// steps under an instruction budget. Error-level reports end the run as they end the game.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/DExcept.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "script/Script.h"
#include "squirrel/sqvm.h"

namespace {

std::string g_path;  // without the extension

void quiet(int32_t, const char16_t*) {}
void endGame(int32_t level) {
    if (level == MOR_LEVEL_ERROR) throw LExceptGame();
}

void setUp() {
    morInit();
    morMessageSetOutput(quiet);
    morMessageSetFatal(endGame);
    const char* tmp = std::getenv("TMPDIR");
    g_path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/script_load_fuzz_" + std::to_string(getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    const std::string file = g_path + ".cnut";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) std::abort();
    if (size && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);

    std::u16string path = morUtf16FromUtf8(g_path);
    {
        ScriptList list;
        Script* script = new Script(&list);
        script->vm->_sharedstate->_opsbudget = 20000;
        try {
            script->run(path.c_str(), nullptr, nullptr, true);
            for (int i = 0; i < 4; ++i) script->work();
        } catch (const LExceptGame&) {}
    }
    std::remove(file.c_str());
    return 0;
}
