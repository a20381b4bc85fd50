// The program entry: prepares the process, builds the application frame and
// runs the game.

#include "app/AppMain.h"
#include "base/DDebug.h"
#include "base/DMathTable.h"
#include "image/DSusie.h"
#include "image/DimgYCrCb.h"
#include "main/DApplication.h"

#include <clocale>
#include <cstdio>
#include <new>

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
            for (int i = 1; i < argc; ++i) application.AddArgument(argv[i]);
            vosk::DApplication::Publish(&application);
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
