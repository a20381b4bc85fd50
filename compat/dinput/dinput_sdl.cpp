// The SDL back-end: SDL's keyboard state and raw SDL joysticks.

#include "compat/dinput/dinput_backend.h"
#include "compat/win32/win32_report.h"
#include "compat/win32/win32_window.h"

#include <SDL.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace {

class SdlBackend final : public DInputBackend {
public:
    explicit SdlBackend(bool joysticks) : joysticks_(joysticks) {}

    bool joysticks() const { return joysticks_; }

    ~SdlBackend() override {
        for (auto& entry : open_) SDL_JoystickClose(entry.second.joystick);
        open_.clear();
        if (joysticks_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    bool hasFocus(HWND window) override {
        return window != nullptr && window->window != nullptr &&
               SDL_GetKeyboardFocus() == window->window;
    }

    void readKeys(uint8_t* keys) override {
        int count = 0;
        const Uint8* state = SDL_GetKeyboardState(&count);
        const size_t n =
            state ? std::min(static_cast<size_t>(std::max(count, 0)), kDInputScancodes) : 0;
        std::copy(state, state + n, keys);
        std::fill(keys + n, keys + kDInputScancodes, 0);
    }

    std::vector<DInputPadInfo> listPads() override {
        std::vector<DInputPadInfo> list;
        if (!joysticks_) return list;
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
            if (instance < 0) continue;
            SDL_Joystick* joystick = SDL_JoystickOpen(i);
            if (!joystick) continue;
            DInputPadInfo info;
            info.id = static_cast<uint64_t>(instance);
            const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(i);
            std::copy(std::begin(guid.data), std::end(guid.data), info.model);
            if (const char* name = SDL_JoystickNameForIndex(i)) info.name = name;
            if (const char* path = SDL_JoystickPathForIndex(i)) info.path = path;
            if (const char* serial = SDL_JoystickGetSerial(joystick)) info.serial = serial;
            info.axes = static_cast<uint32_t>(std::max(SDL_JoystickNumAxes(joystick), 0));
            info.hats = static_cast<uint32_t>(std::max(SDL_JoystickNumHats(joystick), 0));
            info.buttons = static_cast<uint32_t>(std::max(SDL_JoystickNumButtons(joystick), 0));
            info.rangeMask = info.axes >= 32 ? 0xFFFFFFFFu : (1u << info.axes) - 1u;
            SDL_JoystickClose(joystick);
            list.push_back(std::move(info));
        }
        return list;
    }

    bool openPad(uint64_t id) override {
        if (!joysticks_) return false;
        auto it = open_.find(id);
        if (it != open_.end()) {
            ++it->second.holders;
            return true;
        }
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count; ++i) {
            if (static_cast<uint64_t>(SDL_JoystickGetDeviceInstanceID(i)) != id) continue;
            SDL_Joystick* joystick = SDL_JoystickOpen(i);
            if (!joystick) return false;
            open_[id] = Open{joystick, 1};
            return true;
        }
        return false;
    }

    void closePad(uint64_t id) override {
        auto it = open_.find(id);
        if (it == open_.end()) return;
        if (--it->second.holders == 0) {
            SDL_JoystickClose(it->second.joystick);
            open_.erase(it);
        }
    }

    void update() override {
        if (joysticks_) SDL_JoystickUpdate();
    }

    bool readPad(uint64_t id, DInputPadState* state) override {
        auto it = open_.find(id);
        if (it == open_.end()) return false;
        SDL_Joystick* joystick = it->second.joystick;
        if (!SDL_JoystickGetAttached(joystick)) return false;
        *state = DInputPadState();
        const int axes = std::min<int>(SDL_JoystickNumAxes(joystick), kDInputMaxAxes);
        for (int i = 0; i < axes; ++i) state->axes[i] = SDL_JoystickGetAxis(joystick, i);
        const int hats = std::min<int>(SDL_JoystickNumHats(joystick), kDInputMaxPovs);
        for (int i = 0; i < hats; ++i) state->hats[i] = SDL_JoystickGetHat(joystick, i);
        const int buttons = std::min<int>(SDL_JoystickNumButtons(joystick), kDInputMaxButtons);
        for (int i = 0; i < buttons; ++i) state->buttons[i] = SDL_JoystickGetButton(joystick, i);
        return true;
    }

private:
    struct Open {
        SDL_Joystick* joystick;
        uint32_t holders;
    };

    const bool joysticks_;
    std::map<uint64_t, Open> open_;
};

}  // namespace

std::shared_ptr<DInputBackend> dinputSdlBackend(bool* joysticks) {
    static std::mutex mutex;
    static std::weak_ptr<SdlBackend> shared;
    std::string failure;
    std::shared_ptr<SdlBackend> backend;
    {
        std::lock_guard<std::mutex> lock(mutex);
        backend = shared.lock();
        if (!backend) {
            const bool started = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
            if (!started)
                failure = std::string("[DirectInput8Create] SDL joysticks: ") + SDL_GetError();
            backend = std::make_shared<SdlBackend>(started);
            shared = backend;
        }
    }
    if (!failure.empty()) win32ReportUtf8(2, failure);
    if (joysticks) *joysticks = backend->joysticks();
    return backend;
}
