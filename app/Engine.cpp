#include "app/Engine.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/AppMain.h"
#include "app/DebugRun.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "control/Net.h"
#include "platform/morMessage.h"
#include "platform/morString.h"

namespace {

constexpr uint32_t kSkipLimit = 5;

}  // namespace

Engine::~Engine() {
    delete scripts;
    scripts = nullptr;
    if (random) morRandomDestroy(random);
    random = nullptr;
    delete frameTimer;
    frameTimer = nullptr;
    capturePrefix = nullptr;
    system = nullptr;
}

void Engine::init(System* sys, Engine* engine) {
    engine->system = sys;
    engine->quit = false;
    engine->capturePrefix = nullptr;
    engine->captureInterval = 0;
    engine->captureCounter = 0;
    engine->setFps(60);
    engine->lastCorrection = 0;
    delete engine->scripts;
    engine->scripts = new ScriptList();
    engine->taskEnable = true;
}

void Engine::setFps(int32_t fps) {
    delete frameTimer;
    frameTimer = nullptr;
    auto* timer = new morFrameTimer();
    morFrameTimerSetRate(timer, fps);
    morFrameTimerReset(timer);
    timer->skipLimit = kSkipLimit;
    frameTimer = timer;
}

void Engine::setRandomSeed(uint32_t value) {
    if (random) morRandomDestroy(random);
    random = nullptr;
    seed = value;
    random = morRandomCreate(value);
}

void Engine::setupResources() {
    setRandomSeed(system && system->net ? system->net->getSeed()
                                        : static_cast<uint32_t>(std::time(nullptr)));
}

void Engine::resetFrameController() {
    if (Net* net = system ? system->net : nullptr) {
        net->stop();
        net->handshake();
        net->pause();
        net->start();
    }
    morFrameTimerReset(frameTimer);
}

void Engine::run() {
    setupResources();
    // Screenshots of the debug settings, in every engine whose set-up asked
    // for none; they are counted and numbered over the whole run.
    app_detail::DebugRun& debug = app_detail::debugRun();
    const bool debugCapture = capturePrefix == nullptr && !debug.capture.empty();
    if (debugCapture) {
        capturePrefix = debug.capture.c_str();
        captureInterval = debug.captureSpan;
    }
    uint32_t& shotCounter = debugCapture ? debug.captureCounter : captureCounter;
    uint32_t& shotNumber = debugCapture ? debug.shots : screenshotNumber;
    system->rendererStopAllWork();
    if (system->net) {
        system->net->handshake();
        if (system->net) system->net->pause();
    }
    morFrameTimerReset(frameTimer);
    bool first = true;
    framesRun = 0;
    framesDrawn = 0;
    screenshotNumber = 0;
    L3DDevice& device = system->device;
    while (!quit) {
        AppSetFloatControl();
        taskEnableLatch = taskEnable;
        system->update();
        if (system->flags & SYSTEM_FLAG_QUIT) {
            system->endedByRequest = true;
            lfmThrowExceptGame();
        }
        // An error another thread recorded ends the game here.
        morMessageCheckFatal();
        update();
        // The debug frame limit ends the whole run, with no next engine.
        ++debug.frames;
        if (debug.frameLimit != 0 && debug.frames >= debug.frameLimit) {
            quit = true;
            delete system->nextEngine;
            system->nextEngine = nullptr;
        }
        scripts->collectGarbageStep();
        if (taskEnableLatch) system->rendererTask();

        const int32_t c = system->getNetFrameCorrection();
        if (c != lastCorrection) {
            lastCorrection = c;
            frameTimer->rateCorrection = c;
            morFrameTimerSetRate(frameTimer, frameTimer->fps);
        }

        bool drew = false;
        if (!frameTimer->late || capturePrefix != nullptr) {
            if (device.GetDevice() != nullptr) {
                device.Reset(device.IsWindowed());
                device.SetViewport();
                if (device.GetDevice() != nullptr)
                    device.GetDevice()->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            }
            draw();
            drew = true;
            ++framesDrawn;
        }

        if (capturePrefix != nullptr) {
            if (shotCounter != captureInterval) {
                ++shotCounter;
            } else {
                char16_t name[128];
                morStringFormat(name, 128, u"%ls%u.bmp", capturePrefix, shotNumber++);
                if (debugCapture) ++screenshotNumber;
                std::string narrow;
                morUtf16ToCp932(name, std::char_traits<char16_t>::length(name), narrow);
                if (narrow.size() > 127) narrow.resize(127);
                vosk::DFile file;
                bool saved = false;
                try {
                    lfmOpenFile(
                        narrow.c_str(), file,
                        vosk::DFile::kOpenWrite | vosk::DFile::kOpenAlways | vosk::DFile::kOpenNew);
                    saved = device.CaptureBackBuffer(file);
                } catch (const LExceptGame&) {
                    saved = false;
                }
                if (!saved)
                    morMessagePrint(
                        MOR_LEVEL_ERROR,
                        u"Error: [%s] レンダリング結果をファイルに保存できませんでした(%ls)",
                        "Engine::run", name);
                shotCounter = 0;
                file.Close();
            }
        }

        morFrameTimerTick(frameTimer);
        ++framesRun;

        if (drew) {
            IDirect3DDevice9* d = device.GetDevice();
            if (d == nullptr || device.IsLost() ||
                FAILED(d->Present(nullptr, nullptr, nullptr, nullptr))) {
                if (d != nullptr) device.Reset(device.IsWindowed());
            }
        }

        const uint32_t now = mor_detail::morTimerNow();
        if (static_cast<int32_t>(frameTimer->due - now) > 0) morTimerWait(frameTimer->due - now);

        if (first) {
            if (system->net) system->net->start();
            morFrameTimerReset(frameTimer);
            first = false;
        }
    }
    if (system->net) system->net->stop();
}
