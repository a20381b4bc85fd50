// The configuration dialog's window under the offscreen video driver: each tab
// drawn (and saved as a PNG under the build tree for a person to look at), and
// the start and cancel buttons pressed through injected mouse events.
#include "platform/morConfigView.h"
#include "platform/morConfigProbe.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compat/dinput/dinput_fake.h"
#include "compat/utf/utf.h"
#include "compat/dinput/dinput_keys.h"
#include "compat/win32/win32_messagebox.h"
#include "compat/win32/win32_profile.h"
#include "platform/morMessage.h"

namespace {

// ---- a plain PNG writer (stored deflate blocks) ----

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& body) {
    put32(out, static_cast<uint32_t>(body.size()));
    std::string typed = std::string(type, 4) + body;
    out += typed;
    put32(out, crc32(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()));
}

bool writePng(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(rgba.data()) + static_cast<size_t>(y) * w * 4,
                   static_cast<size_t>(w) * 4);
    }
    std::string z = "\x78\x01";
    for (size_t at = 0; at < raw.size() || raw.empty(); at += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        if (raw.empty()) break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, static_cast<uint32_t>(w));
    put32(header, static_cast<uint32_t>(h));
    header += std::string("\x08\x06\x00\x00\x00", 5);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

// ---- fixture ----

const morMswConfigMode kModes[] = {{0, 640, 480, 0}, {1, 800, 600, 0}, {2, 640, 480, 0}};
const morMswInputButtonEntry kButtons[] = {{u"上", MOR_BUTTON_DIRECTION, 200},
                                           {u"下", MOR_BUTTON_DIRECTION, 208},
                                           {u"攻撃", 0, 44},
                                           {u"挑発", MOR_BUTTON_OPTIONAL, 45}};
const morMswInputTypeEntry kTypes[] = {{u"標準", kButtons, 4}};

void quiet(int32_t, const char16_t*) {}

class ConfigView : public ::testing::Test {
protected:
    void SetUp() override {
        morMessageSetOutput(quiet);
        win32SetMessageBoxSink(
            [](const std::u16string&, const std::u16string&, UINT) { return int32_t(IDOK); });
        morConfigAdapter a;
        a.description = "Offscreen GL";
        a.deviceId.Data1 = 0x10de;
        a.capsOk = true;
        a.maxTextureSize = 8192;
        for (int c = 0; c < 3; ++c) a.colorUsable[c] = true;
        a.compression[0] = true;
        a.sizes[0] = {{640, 480}, {800, 600}};
        a.sizes[1] = {{800, 600}};
        video.present = true;
        video.adapters = {a};
        input.present = true;
        morConfigPad pad;
        pad.product = u"テストパッド";
        pad.instance.Data1 = 77;
        morConfigPadSetObjects(&pad, 3, 1, 8);
        input.pads = {pad};
        request =
            morMswConfigInfo{105, u"設定", u"Test 1.0\r\n", &vs, kModes, 3, 256, &is, kTypes, 1, 2};
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp ? tmp : "/tmp") + "/config_view.ini";
        std::remove(path.c_str());
        ini.assign(path.begin(), path.end());
    }
    void TearDown() override {
        morMessageSetOutput(nullptr);
        win32SetMessageBoxSink({});
    }
    void click(morConfigView& view, const std::string& label) {
        float x = 0, y = 0;
        ASSERT_TRUE(view.itemCentre(label, &x, &y)) << label;
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = view.windowId();
        e.motion.x = static_cast<int32_t>(x);
        e.motion.y = static_cast<int32_t>(y);
        SDL_PushEvent(&e);
        view.frame();
        e = SDL_Event{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.windowID = view.windowId();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = static_cast<int32_t>(x);
        e.button.y = static_cast<int32_t>(y);
        SDL_PushEvent(&e);
        view.frame();
        e.type = SDL_MOUSEBUTTONUP;
        SDL_PushEvent(&e);
    }
    // A picture of the window for a person to look at.
    void save(morConfigView& view, const std::string& name) {
        std::vector<uint8_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(view.screenshot(&pixels, &w, &h));
        const char* dir = std::getenv("ORV_BINARY_DIR");
        if (dir != nullptr) {
            EXPECT_TRUE(
                writePng(std::string(dir) + "/config_dialog_" + name + ".png", pixels, w, h));
        }
    }
    std::u16string get(const char16_t* key) {
        char16_t buf[256];
        GetPrivateProfileStringW(u"Config", key, u"<missing>", buf, 256, ini.c_str());
        return buf;
    }

    morConfigVideoSystem video;
    morConfigInputSystem input;
    morMswVideoSetting vs{};
    morMswInputSetting is{};
    morMswConfigInfo request{};
    std::u16string ini;
};

TEST_F(ConfigView, TabsDrawAndStartWritesIni) {
    morConfigView view;
    ASSERT_TRUE(view.open(request, ini.c_str(), video, input));
    EXPECT_GT(view.unit(), 10.0f);  // IPAGothic at 14 px
    const char* dir = std::getenv("ORV_BINARY_DIR");
    for (int tab = 0; tab < 3; ++tab) {
        SCOPED_TRACE(tab);
        view.selectTab(tab);
        ASSERT_TRUE(view.frame());
        ASSERT_TRUE(view.frame());
        std::vector<uint8_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(view.screenshot(&pixels, &w, &h));
        EXPECT_EQ(w, static_cast<int>(view.unit() * 30));
        // Text was drawn: dark pixels on the light background.
        size_t dark = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            dark += pixels[i] < 80 && pixels[i + 1] < 80 && pixels[i + 2] < 80;
        EXPECT_GT(dark, 100u);
        if (dir != nullptr) {
            std::string path =
                std::string(dir) + "/config_dialog_tab" + std::to_string(tab) + ".png";
            EXPECT_TRUE(writePng(path, pixels, w, h)) << path;
        }
    }
    // The video tab is open: toggle "フリップを行わない" by a click.
    view.selectTab(1);
    view.frame();
    view.frame();
    click(view, utf16ToUtf8(u"フリップを行わない"));
    view.frame();
    EXPECT_EQ(vs.flags & MOR_VIDEO_NOFLIP, MOR_VIDEO_NOFLIP);

    click(view, utf16ToUtf8(u"ゲーム開始"));
    bool open = true;
    for (int i = 0; i < 5 && open; ++i) open = view.frame();
    EXPECT_FALSE(open);
    EXPECT_EQ(view.result(), MOR_CONFIG_STARTED);
    EXPECT_EQ(get(u"default"), u"1");
    EXPECT_EQ(get(u"videoNoFlip"), u"1");
    EXPECT_EQ(get(u"videoWidth"), u"640");
    EXPECT_EQ(get(u"inputKey2"), u"44");
}

TEST_F(ConfigView, CancelAndCloseWriteNothing) {
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how);
        morConfigView view;
        ASSERT_TRUE(view.open(request, ini.c_str(), video, input));
        ASSERT_TRUE(view.frame());
        if (how == 0) {
            click(view, utf16ToUtf8(u"キャンセル"));
        } else {
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.windowID = view.windowId();
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            SDL_PushEvent(&e);
        }
        bool open = true;
        for (int i = 0; i < 5 && open; ++i) open = view.frame();
        EXPECT_FALSE(open);
        EXPECT_EQ(view.result(), MOR_CONFIG_CANCELLED);
        EXPECT_EQ(get(u"default"), u"<missing>");
    }
}

TEST_F(ConfigView, KeyCaptureThroughSettingsWindow) {
    dinputFakeInstall();
    void* object = nullptr;
    ASSERT_EQ(
        DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &object, nullptr),
        DI_OK);
    auto* di = static_cast<IDirectInput8W*>(object);
    morConfigDevices devices;
    morConfigInputSystem fromDevices = morConfigProbeInput(di, nullptr, &devices);
    ASSERT_NE(devices.keyboard, nullptr);
    {
        morConfigView view;
        ASSERT_TRUE(view.open(request, ini.c_str(), video, fromDevices, &devices));
        view.selectTab(2);
        view.frame();
        view.frame();
        click(view, "keyboard");
        view.frame();
        view.frame();
        click(view, "row2");
        view.frame();
        view.frame();
        dinputFakeSetKey(SDL_SCANCODE_X, true);
        uint32_t start = SDL_GetTicks();
        while (SDL_GetTicks() - start < 250) {
            view.frame();
            SDL_Delay(20);
        }
        dinputFakeSetKey(SDL_SCANCODE_X, false);
        save(view, "capture");
        click(view, "OK##capture");
        view.frame();
        view.frame();
        save(view, "settings");
        click(view, "OK");
        view.frame();
        view.frame();
        EXPECT_EQ(is.keys[2], DIK_X);
    }
    morConfigReleaseDevices(&devices);
    di->Release();
    dinputFakeRemove();
}

}  // namespace
