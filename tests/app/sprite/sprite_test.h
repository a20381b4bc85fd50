// A sprite manager on a hidden-window device with the renderer of the
// project's shader archive, solid-colour textures, one drawn frame read back,
// and the platform's messages captured.
#pragma once

#include "app/sprite/SpriteManager.h"
#include "platform/morInit.h"
#include "platform/morMessage.h"
#include "platform/morString.h"
#include "tests/l3d/render/render_test.h"
#include "tests/support/d3d9_test_device.h"

#include <cstring>
#include <string>
#include <vector>

namespace spritetest {

class PlatformEnvironment : public testing::Environment {
public:
    void SetUp() override { morInit(); }
    void TearDown() override { morTerm(); }
};

inline testing::Environment* const g_platformEnvironment =
    testing::AddGlobalTestEnvironment(new PlatformEnvironment);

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

// Error-level messages as UTF-8.
inline std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const Message& m : messages())
        if (m.level == MOR_LEVEL_ERROR) out.push_back(morUtf8From(m.text));
    return out;
}

// Messages captured; error-level messages do not end the test's "game", so
// that what a refused call leaves behind can be checked.
struct MessageScope {
    MessageScope() {
        messages().clear();
        morMessageSetOutput(captureOutput);
        morMessageSetFatal([](int32_t) {});
    }
    ~MessageScope() {
        morMessageSetFatal(nullptr);
        morMessageSetOutput(nullptr);
    }
};

// The canvas and the screen are one size unless a test asks otherwise.
class SpriteRig {
public:
    explicit SpriteRig(int32_t width = 64, int32_t height = 48, const D3D9CapsProfile& profile = {})
        : rig(profile, width, height) {
        rig.create();
        SpriteSystem s;
        s.device = rig.device.get();
        s.renderer = rig.renderer.get();
        s.screenWidth = uint32_t(width);
        s.screenHeight = uint32_t(height);
        manager.init(s);
    }

    // A dynamic image of one colour (0xAARRGGBB).
    SpriteImage* solid(uint32_t argb, uint32_t width = 4, uint32_t height = 4) {
        SpriteImage* image = manager.createDynamicImage(width, height);
        L3DTexture* t = image->texture.get();
        int32_t pitch = 0;
        auto* bits = static_cast<uint8_t*>(t->Lock(t->width, t->height, &pitch));
        for (uint32_t y = 0; y < t->height; ++y)
            for (uint32_t x = 0; x < t->width; ++x)
                std::memcpy(bits + size_t(y) * size_t(pitch) + x * 4, &argb, 4);
        t->texture->UnlockRect(0);
        return image;
    }

    // A rect showing the whole image at (x, y) with the image's size.
    static SpriteRect* place(SpriteRenderer* r, SpriteImage* image, int32_t x, int32_t y, int32_t w,
                             int32_t h) {
        SpriteRect* rect = r->createRect(image);
        rect->mapWidth = int32_t(image ? image->width : 1);
        rect->mapHeight = int32_t(image ? image->height : 1);
        rect->drawX = x;
        rect->drawY = y;
        rect->drawWidth = w;
        rect->drawHeight = h;
        return rect;
    }

    // Clears to `background`, draws the manager and reads the back buffer.
    d3d9test::Image frame(uint32_t background = 0xFF000000u) {
        IDirect3DDevice9* d3d = rig.d3d();
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1.0f, 0);
        d3d->BeginScene();
        manager.draw();
        d3d->EndScene();
        return d3d9test::capture(d3d);
    }

    rendertest::RenderRig rig;
    SpriteManager manager;
};

// The pixels of an image that differ from `background`, as a bounding box.
struct Box {
    int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // x1, y1 inclusive
    int32_t count = 0;
    bool empty() const { return count == 0; }
};

inline Box changed(const d3d9test::Image& image, uint32_t background) {
    Box b;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (image.rgb(x, y) != (background & 0xFFFFFFu)) {
                b.x0 = std::min(b.x0, int32_t(x));
                b.y0 = std::min(b.y0, int32_t(y));
                b.x1 = std::max(b.x1, int32_t(x));
                b.y1 = std::max(b.y1, int32_t(y));
                ++b.count;
            }
    return b;
}

}  // namespace spritetest
