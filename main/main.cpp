// The program entry: prepares the process, builds the application frame and
// runs the game.

#include "app/AppMain.h"
#include "app/Config.h"
#include "base/DDebug.h"
#include "battle/qzEngine.h"
#include "base/DMathTable.h"
#include "image/DSusie.h"
#include "image/DimgYCrCb.h"
#include "main/DApplication.h"
#include "platform/morString.h"

#include <clocale>
#include <cstdio>
#include <new>
#include <string>

namespace {

constexpr int32_t kShowDefault = 10;

void OutOfMemory() {
    throw std::bad_alloc();
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    std::set_new_handler(&OutOfMemory);
    vosk::DmathInit();
    DimgInitYCrCbTables();
    _DSusieInit();

    int exitCode = 1;
    {
        vosk::DApplication application;
        if (application.Init(nullptr, kShowDefault, nullptr)) {
            std::u16string line;
            for (int i = 1; i < argc; ++i) {
                application.AddArgument(argv[i]);
                if (i > 1) line.push_back(u' ');
                const std::string arg = argv[i];
                // Each argument one token: quoted when it holds a blank.
                const bool quote = arg.find_first_of(" \t") != std::string::npos;
                if (quote) line.push_back(u'"');
                std::u16string wide;
                morUtf8ToUtf16(arg.c_str(), arg.size(), wide);
                line += wide;
                if (quote) line.push_back(u'"');
            }
            ConfigSetCommandLine(line);
            vosk::DApplication::Publish(&application);
            qz::installEngineFactory();
            exitCode = AppMain();
            vosk::DApplication::Publish(nullptr);
        } else {
            std::fputs("orvandel: the executable's own path cannot be found or is too long.\n",
                       stderr);
        }
    }

    vosk::DDebug::Close();
    _DSusieTerm();
    return exitCode;
}
