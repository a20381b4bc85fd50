#include "compat/dinput/dinput_fake.h"

#include "compat/dinput/dinput_backend.h"

#include <algorithm>
#include <mutex>

namespace {

struct Pad {
    DInputPadInfo info;
    DInputPadState state;
    bool attached = true;
};

class FakeBackend final : public DInputBackend {
public:
    bool hasFocus(HWND window) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return window != nullptr && window == focus_;
    }

    void readKeys(uint8_t* keys) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::copy(std::begin(keys_), std::end(keys_), keys);
    }

    std::vector<DInputPadInfo> listPads() override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<DInputPadInfo> list;
        for (const Pad& pad : pads_) {
            if (pad.attached) list.push_back(pad.info);
        }
        return list;
    }

    bool openPad(uint64_t id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Pad* pad = find(id);
        if (!pad || !pad->attached) return false;
        ++open_;
        return true;
    }

    void closePad(uint64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_ > 0) --open_;
    }

    void update() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++updates_;
    }

    bool readPad(uint64_t id, DInputPadState* state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const Pad* pad = find(id);
        if (!pad || !pad->attached) return false;
        *state = pad->state;
        return true;
    }

    // ---- test controls ----

    void setFocus(HWND window) {
        std::lock_guard<std::mutex> lock(mutex_);
        focus_ = window;
    }

    void setKey(SDL_Scancode scancode, bool down) {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t i = static_cast<size_t>(scancode);
        if (i < kDInputScancodes) keys_[i] = down ? 1 : 0;
    }

    void releaseAllKeys() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fill(std::begin(keys_), std::end(keys_), 0);
    }

    uint64_t addPad(const DInputFakePad& description) {
        std::lock_guard<std::mutex> lock(mutex_);
        Pad pad;
        pad.info.id = ++lastId_;
        std::copy(std::begin(description.model), std::end(description.model), pad.info.model);
        pad.info.name = description.name;
        pad.info.path = description.path;
        pad.info.serial = description.serial;
        pad.info.axes = description.axes;
        pad.info.hats = description.hats;
        pad.info.buttons = description.buttons;
        pad.info.rangeMask = description.rangeMask;
        pads_.push_back(pad);
        return pad.info.id;
    }

    void removePad(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Pad* pad = find(id)) pad->attached = false;
    }

    void setAxis(uint64_t id, uint32_t axis, int32_t value) {
        std::lock_guard<std::mutex> lock(mutex_);
        Pad* pad = find(id);
        if (pad && axis < kDInputMaxAxes)
            pad->state.axes[axis] = std::clamp<int32_t>(value, -32768, 32767);
    }

    void setHat(uint64_t id, uint32_t hat, uint8_t bits) {
        std::lock_guard<std::mutex> lock(mutex_);
        Pad* pad = find(id);
        if (pad && hat < kDInputMaxPovs) pad->state.hats[hat] = bits;
    }

    void setButton(uint64_t id, uint32_t button, bool down) {
        std::lock_guard<std::mutex> lock(mutex_);
        Pad* pad = find(id);
        if (pad && button < kDInputMaxButtons) pad->state.buttons[button] = down ? 1 : 0;
    }

    uint32_t openCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

    uint32_t updateCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return updates_;
    }

private:
    Pad* find(uint64_t id) {
        for (Pad& pad : pads_) {
            if (pad.info.id == id) return &pad;
        }
        return nullptr;
    }

    std::mutex mutex_;
    HWND focus_ = nullptr;
    uint8_t keys_[kDInputScancodes] = {};
    std::vector<Pad> pads_;
    uint64_t lastId_ = 0;
    uint32_t open_ = 0;
    uint32_t updates_ = 0;
};

std::mutex g_mutex;
std::shared_ptr<FakeBackend> g_fake;

std::shared_ptr<FakeBackend> current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fake;
}

}  // namespace

std::shared_ptr<DInputBackend> dinputFakeBackend() {
    return current();
}

void dinputFakeInstall() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fake = std::make_shared<FakeBackend>();
}

void dinputFakeRemove() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fake.reset();
}

bool dinputFakeInstalled() {
    return current() != nullptr;
}

void dinputFakeSetFocus(HWND window) {
    if (auto fake = current()) fake->setFocus(window);
}

void dinputFakeSetKey(SDL_Scancode scancode, bool down) {
    if (auto fake = current()) fake->setKey(scancode, down);
}

void dinputFakeReleaseAllKeys() {
    if (auto fake = current()) fake->releaseAllKeys();
}

uint64_t dinputFakeAddPad(const DInputFakePad& pad) {
    auto fake = current();
    return fake ? fake->addPad(pad) : 0;
}

void dinputFakeRemovePad(uint64_t pad) {
    if (auto fake = current()) fake->removePad(pad);
}

void dinputFakeSetAxis(uint64_t pad, uint32_t axis, int32_t value) {
    if (auto fake = current()) fake->setAxis(pad, axis, value);
}

void dinputFakeSetHat(uint64_t pad, uint32_t hat, uint8_t bits) {
    if (auto fake = current()) fake->setHat(pad, hat, bits);
}

void dinputFakeSetButton(uint64_t pad, uint32_t button, bool down) {
    if (auto fake = current()) fake->setButton(pad, button, down);
}

uint32_t dinputFakeOpenCount() {
    auto fake = current();
    return fake ? fake->openCount() : 0;
}

uint32_t dinputFakeUpdateCount() {
    auto fake = current();
    return fake ? fake->updateCount() : 0;
}
