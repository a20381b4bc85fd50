// The probes over the Direct3D 9 layer with fixed displays and GL facts (no SDL)
// and over the fake DirectInput back-end, and the hidden dialog run over both.
#include "platform/morConfigProbe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9_testing.h"
#include "compat/dinput/dinput_fake.h"
#include "compat/dinput/dinput_keys.h"
#include "compat/win32/win32_messagebox.h"
#include "compat/win32/win32_profile.h"
#include "platform/morConfigDialog.h"
#include "platform/morMessage.h"

namespace {

std::vector<std::u16string> g_info;
void capture(int32_t level, const char16_t* text) {
    if (level == MOR_LEVEL_INFORMATION) g_info.push_back(text);
}

class ConfigProbe : public ::testing::Test {
protected:
    void SetUp() override {
        gl.renderer = "llvmpipe";
        gl.vendor = "Mesa";
        gl.version = "4.5 (Core Profile) Mesa";
        gl.maxTextureSize = 8192;
        gl.s3tc = true;
        D3D9DisplayInfo d;
        d.name = "Offscreen";
        d.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
        d.modes = {{640, 480, 60}, {800, 600, 60}, {1024, 768, 60}};
        displays = {d, d};
        d3d9SetGlInfoForTesting(&gl);
        d3d9SetDisplaysForTesting(&displays);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        dinputFakeInstall();
        void* object = nullptr;
        ASSERT_EQ(
            DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8W, &object, nullptr),
            DI_OK);
        input = static_cast<IDirectInput8W*>(object);
        win32SetMessageBoxSink(
            [](const std::u16string&, const std::u16string&, UINT) { return int32_t(IDOK); });
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp ? tmp : "/tmp") + "/config_probe.ini";
        std::remove(path.c_str());
        ini.assign(path.begin(), path.end());
        g_info.clear();
    }
    void TearDown() override {
        if (input != nullptr) input->Release();
        if (d3d != nullptr) d3d->Release();
        dinputFakeRemove();
        d3d9SetGlInfoForTesting(nullptr);
        d3d9SetDisplaysForTesting(nullptr);
        win32SetMessageBoxSink({});
        morMessageSetOutput(nullptr);
    }
    std::u16string get(const char16_t* key) {
        char16_t buf[256];
        GetPrivateProfileStringW(u"Config", key, u"<missing>", buf, 256, ini.c_str());
        return buf;
    }

    D3D9GlInfo gl;
    std::vector<D3D9DisplayInfo> displays;
    IDirect3D9* d3d = nullptr;
    IDirectInput8W* input = nullptr;
    std::u16string ini;
};

const morMswConfigMode kModes[] = {{0, 800, 600, 0}, {1, 1280, 1024, 0}, {2, 640, 480, 0}};

TEST_F(ConfigProbe, VideoProbeSeesTheLayersAdapters) {
    morConfigVideoSystem v = morConfigProbeVideo(d3d);
    ASSERT_TRUE(v.present);
    ASSERT_EQ(v.adapters.size(), 2u);
    // Each display has its own identifier.
    EXPECT_NE(v.adapters[0].deviceId, v.adapters[1].deviceId);
    const morConfigAdapter& a = v.adapters[0];
    EXPECT_TRUE(a.capsOk);
    EXPECT_FALSE(a.description.empty());
    EXPECT_NE(a.displayFormat[0], 0u);
    EXPECT_NE(a.displayFormat[2], 0u);
    morMswConfigInfo request{};
    request.modes = kModes;
    request.modeCount = 3;
    std::vector<uint32_t> valid = morConfigValidModes(v, 0, request);
    ASSERT_FALSE(valid.empty());
    EXPECT_EQ(valid[0], 0u);  // 800x600 exists; 1280x1024 does not
    for (uint32_t n : valid) EXPECT_NE(n, 1u);
    EXPECT_FALSE(morConfigProbeVideo(nullptr).present);
}

TEST_F(ConfigProbe, FormatNames) {
    const std::pair<uint32_t, const char16_t*> cases[] = {{D3DFMT_A8R8G8B8, u"A8R8G8B8"},
                                                          {D3DFMT_A2R10G10B10, u"A2R10G10B10"},
                                                          {D3DFMT_D24S8, u"D24S8"},
                                                          {D3DFMT_DXT5, u"DXT5"},
                                                          {0, u"unknown"},
                                                          {D3DFMT_D32F_LOCKABLE, u"unknown"}};
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(morConfigFormatName(c.first)), c.second) << c.first;
}

TEST_F(ConfigProbe, InputProbeListsControllersAndThresholds) {
    DInputFakePad pad;
    pad.name = "Stick";
    pad.axes = 2;
    pad.hats = 0;
    pad.buttons = 10;
    uint64_t handle = dinputFakeAddPad(pad);
    pad.name = "Big";
    pad.axes = 6;
    pad.hats = 1;
    pad.buttons = 12;
    dinputFakeAddPad(pad);
    morConfigDevices devices;
    morConfigInputSystem sys = morConfigProbeInput(input, nullptr, &devices);
    ASSERT_TRUE(sys.present);
    ASSERT_EQ(sys.pads.size(), 2u);
    ASSERT_EQ(devices.pads.size(), 2u);
    const morConfigPad& p = sys.pads[0];
    EXPECT_EQ(p.product, u"Stick");
    EXPECT_EQ(p.axisCount, 4u);
    EXPECT_EQ(p.povCount, 0u);
    EXPECT_EQ(p.buttonCount, 10u);
    EXPECT_EQ(p.usable, 14u);
    EXPECT_EQ(p.lower[0], -32768 + 16383);
    EXPECT_EQ(p.upper[1], 32767 - 16383);
    EXPECT_EQ(sys.pads[1].usable, 12u + 4u + 12u);
    EXPECT_NE(sys.pads[0].instance, sys.pads[1].instance);
    EXPECT_NE(devices.keyboard, nullptr);
    EXPECT_EQ(morConfigKeyName(sys, DIK_ESCAPE).empty(), false);
    (void)handle;
    morConfigReleaseDevices(&devices);
    EXPECT_EQ(devices.keyboard, nullptr);
    EXPECT_FALSE(morConfigProbeInput(nullptr, nullptr, &devices).present);
}

TEST_F(ConfigProbe, HiddenRunWritesIniAndReport) {
    DInputFakePad pad;
    pad.name = "Stick";
    dinputFakeAddPad(pad);
    const morMswInputButtonEntry buttons[] = {{u"上", MOR_BUTTON_DIRECTION, DIK_UP},
                                              {u"A", 0, DIK_Z}};
    const morMswInputTypeEntry types[] = {{u"標準", buttons, 2}};
    morMswVideoSetting vs{};
    morMswInputSetting is{};
    morMswConfigInfo request{105, u"設定", u"Game 1.0\r\n", &vs, kModes, 3, 256, &is, types, 1, 2};
    morMessageSetOutput(capture);
    EXPECT_EQ(morMswConfigRunWith(&request, 0, ini.c_str(), d3d, input), MOR_CONFIG_STARTED);
    EXPECT_EQ(vs.flags, MOR_VIDEO_VALID);
    EXPECT_EQ(vs.mode.width, 800u);
    EXPECT_EQ(get(u"default"), u"1");
    EXPECT_EQ(get(u"videoWidth"), u"800");
    EXPECT_EQ(get(u"videoNo"), u"0");
    EXPECT_EQ(get(u"inputKey1"), u"44");
    ASSERT_EQ(g_info.size(), 1u);
    EXPECT_EQ(g_info[0].rfind(u"Configuration Lists.\r\nGame 1.0\r\n-----\r\nPlatform\r\n", 0), 0u);
    EXPECT_NE(g_info[0].find(u"  Res: 800 x 600\r\n"), std::u16string::npos);

    // The second adapter is saved by its own identifier and found again.
    vs.adapter = 1;
    WritePrivateProfileStringW(u"Config", u"videoGuid", u"", ini.c_str());
    morConfigVideoSave(ini.c_str(), morConfigProbeVideo(d3d), vs);
    EXPECT_EQ(get(u"videoNo"), u"0");
    EXPECT_NE(get(u"videoGuid"), morConfigGuidText(morConfigProbeVideo(d3d).adapters[0].deviceId));
    vs = morMswVideoSetting{};
    EXPECT_EQ(morMswConfigRunWith(&request, 0, ini.c_str(), d3d, input), MOR_CONFIG_STARTED);
    EXPECT_EQ(vs.adapter, 1u);
    EXPECT_EQ(morMswConfigRunWith(nullptr, 0, ini.c_str(), d3d, input), MOR_CONFIG_NO_WINDOW);
}

}  // namespace
