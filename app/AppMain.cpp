#include "app/AppMain.h"

#include "app/DDataMorvaLog.h"
#include "app/LFmMorva.h"
#include "app/loadResource.h"
#include "app/runBaseScript.h"
#include "base/DDebug.h"
#include "base/DExcept.h"
#include "base/Dmb.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "platform/morImage.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morSocket.h"
#include "platform/morTimer.h"

#include <xmmintrin.h>

#include <exception>
#include <new>

namespace {

int32_t g_packNumber = -1;

// Runs one shutdown step; whatever it throws is dropped.
template <class F>
void Quietly(F&& step) {
    try {
        step();
    } catch (...) {}
}

void ReportEscape(const char* what) {
    Quietly([&] {
        if (what)
            morMessagePrint(MOR_LEVEL_WARNING, u"Warning: [%s] 予期しない例外が発生しました。(%s)",
                            "AppMain", what);
        else
            morMessagePrint(MOR_LEVEL_WARNING, u"Warning: [%s] メモリが不足しています。",
                            "AppMain");
    });
}

}  // namespace

void AppErrorHook(int32_t level) {
    if (level == MOR_LEVEL_ERROR) lfmThrowExceptGame();
}

int32_t AppGetPackNumber() {
    return g_packNumber;
}

void AppSetFloatControl() {
    _mm_setcsr(kAppMxcsr);
}

bool AppInit() {
    morInit();
    morMessageSetFatal(&AppErrorHook);
    vosk::DmbSetCodePage932(true);

    const bool haveSystem = _loadResource(u"system");
    runBaseScript();

    AppSetFloatControl();

    morImageInit();
    morMswInit();
    morLogSetThreshold(MOR_LEVEL_MESSAGE);
    // Without its start-up pack the game cannot go on; said once the log is open.
    if (!haveSystem)
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] リソースファイル\"%ls\"を開けませんでした。",
                        "AppInit", u"system.dat");
    morTimerInit();
    morSocketInit();
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] the game started", "AppInit");

    vosk::DFile& log = AppLogFile();
    if (!log.IsOpen())
        log.OpenOverride(nullptr, vosk::rcptr<vosk::DDataOverride>::Unowned(&AppLogStream()));
    vosk::DDebug::Open(log);
    vosk::DDebug::SetEnabled(true);
    lfmMessageMode.store(LFM_MODE_QUEUE);
    lfmLogThreshold.store(0);

    lfmReleasePacks();
    g_packNumber = lfmRegistPack("");
    vosk::rcptr<LFmMorva> override;
    override.New();
    lfmRegistOverride(vosk::rcptr<LFmOverride>(override));

    // The 3D start-up, the configuration, the "res" packs and the system
    // object follow here.
    return true;
}

void AppExit() {
    Quietly([] { lfmShowDeferredWarnings(); });
    // The system object and the configuration are deleted here.
    Quietly([] { lfmShowDeferredWarnings(); });
    Quietly([] {
        lfmReleasePacks();
        g_packNumber = -1;
    });
    Quietly([] { lfmShowDeferredWarnings(); });
    Quietly([] { lfmTerm(); });
    Quietly([] {
        vosk::DDebug::SetEnabled(false);
        AppLogFile().Close();
    });
    Quietly([] {
        if (morTimerInitDone()) morTimerTerm();
    });
    Quietly([] {
        if (morSocketInitDone()) morSocketTerm();
    });
    Quietly([] { morMswTerm(); });
    Quietly([] {
        if (morInitDone()) morTerm();
    });
    // Nothing is left to catch LExceptGame once AppMain returns.
    morMessageSetFatal(nullptr);
}

int AppMain() {
    int result = 1;
    try {
        if (AppInit()) {
            // An error another thread recorded during start-up ends the game
            // here; the engine loop checks once per frame.
            morMessageCheckFatal();
            // The first engine and the engine loop run here once the system
            // object exists.
            result = 0;
        }
    } catch (const LExceptGame&) {
        result = 1;
    } catch (const std::bad_alloc&) {
        ReportEscape(nullptr);
    } catch (const vosk::DExcept& e) {
        ReportEscape(e.GetMessage());
    } catch (const std::exception& e) {
        ReportEscape(e.what());
    } catch (...) {
        ReportEscape("");
    }
    Quietly([&] {
        morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] the game ended (exit code %d)",
                        "AppMain", result);
    });
    AppExit();
    return result;
}
