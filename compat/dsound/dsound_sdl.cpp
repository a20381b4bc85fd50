#include "compat/dsound/dsound_backend.h"

#include "compat/win32/win32_report.h"

#include <SDL.h>
#include <semaphore.h>

#include <atomic>
#include <string>
#include <thread>

namespace dsound {
namespace {

constexpr uint16_t kPeriodFrames = 512;

class SdlBackend final : public Backend {
public:
    SdlBackend() { sem_init(&wake_, 0, 0); }
    ~SdlBackend() override {
        Close();
        sem_destroy(&wake_);
    }

    bool Open(Mixer* mixer) override {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            win32ReportUtf8(3, std::string("[dsound] no audio: ") + SDL_GetError());
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = int(kOutputRate);
        want.format = AUDIO_S16SYS;
        want.channels = uint8_t(kOutputChannels);
        want.samples = kPeriodFrames;
        want.callback = &SdlBackend::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        mixer_ = mixer;
        // No changes allowed: SDL converts to whatever the hardware takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            win32ReportUtf8(3, std::string("[dsound] no audio device: ") + SDL_GetError());
            mixer_ = nullptr;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        const char* name = SDL_GetCurrentAudioDriver();
        driver_ = name ? name : "";
        quit_.store(false);
        notifier_ = std::thread([this] { NotifierMain(); });
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Close() override {
        if (device_ == 0) return;
        SDL_CloseAudioDevice(device_);  // waits for a callback in progress
        device_ = 0;
        quit_.store(true);
        sem_post(&wake_);
        notifier_.join();
        mixer_->Drain(nullptr);
        mixer_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    uint32_t PeriodFrames() const override { return kPeriodFrames; }
    const char* DriverName() const override { return driver_.c_str(); }
    bool IsCapture() const override { return false; }

private:
    static void SDLCALL Callback(void* self, Uint8* stream, int len) {
        auto* b = static_cast<SdlBackend*>(self);
        b->mixer_->Render(reinterpret_cast<int16_t*>(stream),
                          uint32_t(len) / (kOutputChannels * sizeof(int16_t)));
        if (b->mixer_->HasPending()) sem_post(&b->wake_);  // lock-free
    }

    void NotifierMain() {
        for (;;) {
            while (sem_wait(&wake_) != 0) {}
            if (quit_.load()) return;
            mixer_->Drain(nullptr);
        }
    }

    Mixer* mixer_ = nullptr;
    SDL_AudioDeviceID device_ = 0;
    std::string driver_;
    sem_t wake_;
    std::atomic<bool> quit_{false};
    std::thread notifier_;
};

}  // namespace

std::unique_ptr<Backend> MakeSdlBackend() {
    return std::make_unique<SdlBackend>();
}

}  // namespace dsound
