#include "app/AppMain.h"

#include "app/Config.h"
#include "app/DebugRun.h"
#include "app/DDataMorvaLog.h"
#include "app/Engine.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/LFmMorva.h"
#include "app/loadResource.h"
#include "app/SystemRenderer.h"
#include "app/runBaseScript.h"
#include "base/DDebug.h"
#include "base/DExcept.h"
#include "base/Dmb.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "compat/d3d9/d3d9_gl.h"
#include "compat/win32/win32_messagebox.h"
#include "l3d/device/L3DDevice.h"
#include "platform/morImage.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "platform/morSocket.h"
#include "platform/morTimer.h"

#include <xmmintrin.h>

#include <SDL.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace {

int32_t g_packNumber = -1;

Engine* makeFirstEngine() {
    return new simple::Engine();
}
AppEngineFactory g_firstEngine = &makeFirstEngine;

// Without a display the game cannot open its window: said plainly once.
void checkDisplay() {
    if (morMswGetDirect3D() != nullptr) return;
    std::string error;
    bool started;
    {
        std::lock_guard<std::mutex> lock(d3d9SdlMutex());
        started = d3d9StartSdlVideo(&error);
        if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    if (started) return;
    std::u16string text;
    morUtf8ToUtf16(error.data(), error.size(), text);
    morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s] no display to open the game window on: %ls",
                    "AppInit", text.c_str());
}

// Headless: boxes become lines on standard error, answered at once.
int32_t headlessBox(const std::u16string& caption, const std::u16string& text, UINT type) {
    std::string c, t;
    morUtf16ToUtf8(caption.c_str(), caption.size(), c);
    morUtf16ToUtf8(text.c_str(), text.size(), t);
    std::fprintf(stderr, "orvandel: [%s] %s\n", c.c_str(), t.c_str());
    return win32MessageBoxFirstButton(type);
}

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

void AppSetPackNumber(int32_t pack) {
    g_packNumber = pack;
}

void AppSetFirstEngineFactory(AppEngineFactory factory) {
    g_firstEngine = factory ? factory : &makeFirstEngine;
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
    const bool headless = ConfigIsHeadless();
    if (headless) win32SetMessageBoxSink(&headlessBox);
    morMessagePrint(MOR_LEVEL_MESSAGE, u"Message: [%s] the game started", "AppInit");

    vosk::DFile& log = AppLogFile();
    if (!log.IsOpen())
        log.OpenOverride(nullptr, vosk::rcptr<vosk::DDataOverride>::Unowned(&AppLogStream()));
    vosk::DDebug::Open(log);
    vosk::DDebug::SetEnabled(true);
    // Headless runs log their warnings and show no boxes.
    lfmMessageMode.store(headless ? 0u : LFM_MODE_QUEUE);
    lfmLogThreshold.store(0);

    lfmReleasePacks();
    g_packNumber = lfmRegistPack("");
    vosk::rcptr<LFmMorva> override;
    override.New();
    lfmRegistOverride(vosk::rcptr<LFmOverride>(override));

    checkDisplay();
    l3dInit(morMswGetDirect3D());

    g_config = new Config();
    if (g_config->init() != 0) return false;

    _loadResource(u"res");
    if ((g_config->video.flags & MOR_VIDEO_VALID) && g_config->video.mode.width >= 1024) {
        _loadResource(u"resL");
    } else if (_loadResource(u"resS")) {
        g_config->resScale = 2;
    }

    AppInstallRenderer();
    app_detail::debugRunRead();
    g_system = new System();
    g_system->init();
    return true;
}

void AppExit() {
    Quietly([] { lfmShowDeferredWarnings(); });
    Quietly([] {
        System* system = g_system;
        g_system = nullptr;
        delete system;
    });
    Quietly([] {
        delete g_config;
        g_config = nullptr;
    });
    Quietly([] { lfmShowDeferredWarnings(); });
    Quietly([] {
        lfmReleasePacks();
        g_packNumber = -1;
    });
    Quietly([] { l3dTerm(); });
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
    win32SetMessageBoxSink(nullptr);
}

int AppMain() {
    int result = 1;
    try {
        if (AppInit()) {
            // An error another thread recorded during start-up ends the game
            // here; the engine loop checks once per frame.
            morMessageCheckFatal();
            Engine* engine = g_firstEngine();
            Engine::init(g_system, engine);
            if (auto* first = dynamic_cast<simple::Engine*>(engine)) {
                first->startDir = engine->scripts->internDir(u"start");
                first->useDebugSettings();
            }
            g_system->nextEngine = engine;
            g_system->runEngines();
            result = 0;
        }
    } catch (const LExceptGame&) {
        // Closing the window is a normal end; every other way out is not.
        result = g_system && g_system->endedByRequest ? 0 : 1;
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
