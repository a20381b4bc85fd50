#include "platform/morConfigModel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compat/win32/win32_messagebox.h"
#include "compat/win32/win32_profile.h"
#include "platform/morMessage.h"

namespace {

struct Logged {
    int32_t level;
    std::u16string text;
};
std::vector<Logged> g_messages;
void captureOutput(int32_t level, const char16_t* text) {
    g_messages.push_back({level, text});
}

std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

GUID makeGuid(uint32_t a) {
    GUID g{};
    g.Data1 = a;
    g.Data2 = 0x1234;
    g.Data4[7] = 0x9a;
    return g;
}

morConfigAdapter makeAdapter(const char* name, uint32_t id) {
    morConfigAdapter a;
    a.description = name;
    a.deviceId = makeGuid(id);
    a.driverVersion[0] = 6;
    a.driverVersion[3] = 9;
    a.capsOk = true;
    a.maxTextureSize = 4096;
    for (int c = 0; c < 3; ++c) a.colorUsable[c] = true;
    a.compression[0] = true;
    a.sizes[0] = {{640, 480}, {800, 600}, {1024, 768}};
    a.sizes[1] = {{640, 480}, {1024, 768}};
    a.vertexShaders = true;
    return a;
}

const morMswConfigMode kModes[] = {
    {0, 640, 480, 0}, {1, 1024, 768, 1}, {2, 640, 480, 2}, {0, 1280, 1024, 3}, {7, 640, 480, 4}};

// Buttons: up, down (required, directions), A, B, C, D (required), E, F (optional).
const morMswInputButtonEntry kFight[] = {{u"上", MOR_BUTTON_DIRECTION, 200},
                                         {u"下", MOR_BUTTON_DIRECTION, 208},
                                         {u"A", 0, 44},
                                         {u"B", 0, 45},
                                         {u"C", 0, 46},
                                         {u"D", 0, 47},
                                         {u"E", MOR_BUTTON_OPTIONAL, 30},
                                         {u"F", MOR_BUTTON_OPTIONAL | MOR_BUTTON_ANALOG, 31}};
const morMswInputButtonEntry kMenu[] = {{u"決定", 0, 28}, {u"戻る", MOR_BUTTON_OPTIONAL, 1}};
const morMswInputTypeEntry kTypes[] = {{u"対戦", kFight, 8}, {u"メニュー", kMenu, 2}};

std::u16string keyName(uint32_t key) {
    return key == 44 ? u"Z" : u"";
}

class ConfigModel : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp ? tmp : "/tmp") + "/config_model_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
        std::remove(path.c_str());
        ini = u16(path);
        g_messages.clear();
        morMessageSetOutput(captureOutput);
        boxes.clear();
        win32SetMessageBoxSink([this](const std::u16string&, const std::u16string& text, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
        video.present = true;
        video.adapters = {makeAdapter("Card One", 0x10de), makeAdapter("Card Two", 0x1002)};
        input.present = true;
        input.keyName = keyName;
        pads.resize(3);
        for (uint32_t i = 0; i < 3; ++i) {
            pads[i].instance = makeGuid(0xA000 + i);
            pads[i].product = u"Pad " + u16(std::to_string(i));
            morConfigPadSetObjects(&pads[i], 0x3, 1, 10);
            morConfigPadSetRange(&pads[i], 0, 0, 1000);
            morConfigPadSetRange(&pads[i], 1, -100, 100);
        }
        input.pads = pads;
        request = morMswConfigInfo{105, u"設定", nullptr, &vs, kModes, 5, 256, &is, kTypes, 2, 2};
    }
    void TearDown() override {
        morMessageSetOutput(nullptr);
        win32SetMessageBoxSink({});
    }
    void put(const char16_t* key, const char16_t* value) {
        ASSERT_TRUE(WritePrivateProfileStringW(u"Config", key, value, ini.c_str()));
    }
    std::u16string get(const std::u16string& key) {
        char16_t buf[256];
        GetPrivateProfileStringW(u"Config", key.c_str(), u"<missing>", buf, 256, ini.c_str());
        return buf;
    }
    bool logged(int32_t level, const std::u16string& part) const {
        for (const Logged& m : g_messages)
            if (m.level == level && m.text.find(part) != std::u16string::npos) return true;
        return false;
    }

    std::u16string ini;
    std::vector<std::u16string> boxes;
    morConfigVideoSystem video;
    morConfigInputSystem input;
    std::vector<morConfigPad> pads;
    morMswVideoSetting vs{};
    morMswInputSetting is{};
    morMswConfigInfo request{};
};

TEST_F(ConfigModel, ValidModesFollowCapsFormatsAndSizes) {
    struct Case {
        const char* what;
        void (*change)(morConfigAdapter&);
        uint32_t textureSize;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"all usable: colour 7 and the missing 1280x1024 drop",
         [](morConfigAdapter&) {},
         256,
         {0, 1, 2}},
        {"caps lacking", [](morConfigAdapter& a) { a.capsOk = false; }, 0, {}},
        {"textures too small", [](morConfigAdapter& a) { a.maxTextureSize = 128; }, 256, {}},
        {"no requirement", [](morConfigAdapter& a) { a.maxTextureSize = 128; }, 0, {0, 1, 2}},
        {"no 16-bit formats", [](morConfigAdapter& a) { a.colorUsable[1] = false; }, 0, {0, 2}},
        {"window needs no size", [](morConfigAdapter& a) { a.sizes[0].clear(); }, 0, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        morConfigVideoSystem v = video;
        c.change(v.adapters[0]);
        morMswConfigInfo r = request;
        r.textureSize = c.textureSize;
        EXPECT_EQ(morConfigValidModes(v, 0, r), c.expected);
    }
    EXPECT_TRUE(morConfigValidModes(video, 2, request).empty());
}

TEST_F(ConfigModel, DefaultVideoIsFirstAdapterWithAValidMode) {
    video.adapters[0].capsOk = false;
    morMswVideoSetting s = morConfigDefaultVideo(video, request);
    EXPECT_EQ(s.flags, MOR_VIDEO_VALID);
    EXPECT_EQ(s.adapter, 1u);
    EXPECT_EQ(s.mode.width, 640u);
    EXPECT_EQ(s.mode.color, 0);
    video.adapters[1].capsOk = false;
    EXPECT_EQ(morConfigDefaultVideo(video, request).flags, 0u);
}

TEST_F(ConfigModel, WithoutDefaultKeySavedKeysAreIgnored) {
    for (const char16_t* def : {static_cast<const char16_t*>(nullptr), u"0"}) {
        std::remove(std::string(ini.begin(), ini.end()).c_str());
        morConfigInputSystem in = input;
        put(u"videoGuid", morConfigGuidText(video.adapters[1].deviceId).c_str());
        put(u"videoColor", u"1");
        put(u"videoWidth", u"1024");
        put(u"videoHeight", u"768");
        put(u"inputKeyType", u"0");
        put(u"inputKey0", u"99");
        put(u"inputPad0Instance", morConfigGuidText(pads[0].instance).c_str());
        put(u"inputPad0Type", u"0");
        if (def != nullptr) put(u"default", def);
        morConfigLoadAll(ini.c_str(), request, video, in);
        EXPECT_EQ(vs.adapter, 0u);
        EXPECT_EQ(vs.mode.width, 640u);
        EXPECT_EQ(is.keys[0], 200u);
        EXPECT_EQ(is.padPresent[0], 0u);
        EXPECT_TRUE(g_messages.empty());
        EXPECT_TRUE(boxes.empty());
    }
}

TEST_F(ConfigModel, VideoSaveAndLoadRoundTrip) {
    vs = {MOR_VIDEO_VALID | MOR_VIDEO_NOFLIP | MOR_VIDEO_COMPATIBLE, 1, kModes[1]};
    morConfigVideoSave(ini.c_str(), video, vs);
    EXPECT_EQ(get(u"videoGuid"), morConfigGuidText(video.adapters[1].deviceId));
    EXPECT_EQ(get(u"videoNo"), u"0");
    EXPECT_EQ(get(u"videoColor"), u"1");
    EXPECT_EQ(get(u"videoWidth"), u"1024");
    EXPECT_EQ(get(u"videoHeight"), u"768");
    EXPECT_EQ(get(u"videoCompress"), u"0");
    EXPECT_EQ(get(u"videoNoFlip"), u"1");
    EXPECT_EQ(get(u"videoCompatible"), u"1");
    morMswVideoSetting back{};
    morConfigVideoLoad(ini.c_str(), video, request, &back);
    EXPECT_EQ(back.flags, vs.flags);
    EXPECT_EQ(back.adapter, 1u);
    EXPECT_EQ(back.mode.extra, 1u);
    EXPECT_TRUE(g_messages.empty());

    morConfigVideoSave(ini.c_str(), video, morMswVideoSetting{});
    EXPECT_EQ(get(u"videoGuid"), u"");
}

TEST_F(ConfigModel, IdenticalAdaptersAreToldApartByVideoNo) {
    video.adapters = {makeAdapter("Other", 1), makeAdapter("Twin", 7), makeAdapter("Twin", 7)};
    vs = {MOR_VIDEO_VALID, 2, kModes[0]};
    morConfigVideoSave(ini.c_str(), video, vs);
    EXPECT_EQ(get(u"videoNo"), u"1");
    morMswVideoSetting back{};
    morConfigVideoLoad(ini.c_str(), video, request, &back);
    EXPECT_EQ(back.adapter, 2u);
    put(u"videoNo", u"2");  // only two twins
    morConfigVideoLoad(ini.c_str(), video, request, &back);
    EXPECT_EQ(back.adapter, 0u);
    EXPECT_TRUE(logged(MOR_LEVEL_WARNING,
                       u"有効なビデオの設定が見つかりません。\r\nデフォルトの設定を使用します。"));
}

TEST_F(ConfigModel, VanishedModeFallsBackWithWarning) {
    vs = {MOR_VIDEO_VALID | MOR_VIDEO_COMPRESS, 1, kModes[1]};
    morConfigVideoSave(ini.c_str(), video, vs);
    video.adapters[1].sizes[1] = {{640, 480}};
    morMswVideoSetting back{};
    morConfigVideoLoad(ini.c_str(), video, request, &back);
    EXPECT_EQ(back.flags, MOR_VIDEO_VALID);
    EXPECT_EQ(back.adapter, 0u);
    EXPECT_EQ(back.mode.width, 640u);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(
        g_messages[0].text,
        u"Warning: [_videoLoadSetting] 有効なビデオの設定が見つかりません。\r\nデフォルトの設定を使用します。");
}

TEST_F(ConfigModel, NoDirect3DWarnsAndLeavesSettingInvalid) {
    video.present = false;
    morMswVideoSetting back{MOR_VIDEO_VALID, 0, {}};
    morConfigVideoLoad(ini.c_str(), video, request, &back);
    EXPECT_EQ(back.flags, 0u);
    EXPECT_TRUE(logged(MOR_LEVEL_WARNING,
                       u"Warning: [_videoLoadSetting] 使用可能なDirect3D9が見つかりません。"));
    std::u16string r = morConfigReport(nullptr, request, morConfigSystemFacts{}, video, input);
    EXPECT_NE(r.find(u"-----\r\nVideo Setting\r\n  Direct3D9が見つかりません。\r\n\r\n"),
              std::u16string::npos);
}

TEST_F(ConfigModel, KeyCodesLoadWithinRange) {
    const struct {
        const char16_t* saved;
        uint32_t expected;
    } cases[] = {{u"300", 200}, {u"256", 200}, {u"255", 255}, {u"0", 0}, {u"57", 57}, {u"-1", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.saved, c.saved + std::char_traits<char16_t>::length(c.saved)));
        put(u"inputKeyType", u"0");
        put(u"inputKey0", c.saved);
        morConfigInputLoad(ini.c_str(), input, request, &is);
        EXPECT_EQ(is.keys[0], c.expected);
        EXPECT_EQ(is.keys[1], 208u);
    }
}

TEST_F(ConfigModel, InputSaveAndLoadRoundTrip) {
    morConfigInputDefault(request, &is);
    is.keyType = 1;
    is.keys[0] = 57;
    is.keys[1] = 14;
    morConfigChoosePad(&is, request, 1, input, 2);
    is.padAnalog[1][7] = 1;
    morConfigInputSave(ini.c_str(), request, is);
    EXPECT_EQ(get(u"inputKeyType"), u"1");
    EXPECT_EQ(get(u"inputKey15"), u"0");
    EXPECT_EQ(get(u"inputPad0Instance"), u"");
    EXPECT_EQ(get(u"inputPad1Instance"), morConfigGuidText(pads[2].instance));
    EXPECT_EQ(get(u"inputPad1Type"), u"0");
    EXPECT_EQ(get(u"inputPad1Button7Flag"), u"1");
    EXPECT_EQ(get(u"inputPad1Button15"), u"0");
    morMswInputSetting back{};
    morConfigInputLoad(ini.c_str(), input, request, &back);
    EXPECT_EQ(back.keyType, 1u);
    EXPECT_EQ(back.keys[0], 57u);
    EXPECT_EQ(back.keys[1], 14u);
    EXPECT_EQ(back.keys[2], 0u);
    EXPECT_EQ(back.padPresent[1], 1u);
    EXPECT_EQ(back.padInstance[1], pads[2].instance);
    for (uint32_t j = 0; j < MOR_INPUT_BUTTONS; ++j) {
        EXPECT_EQ(back.padButtons[1][j], is.padButtons[1][j]) << j;
        EXPECT_EQ(back.padAnalog[1][j], is.padAnalog[1][j]) << j;
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ConfigModel, PadCodesOutsideRangeAndMissingControllers) {
    put(u"inputPad0Instance", morConfigGuidText(pads[0].instance).c_str());
    put(u"inputPad0Type", u"0");
    put(u"inputPad0Button0", u"61");
    put(u"inputPad0Button0Flag", u"1");
    put(u"inputPad0Button1", u"60");
    put(u"inputPad0Button2", u"-5");
    put(u"inputPad1Instance", morConfigGuidText(makeGuid(0xDEAD)).c_str());
    put(u"inputPad1Type", u"0");
    morConfigInputLoad(ini.c_str(), input, request, &is);
    EXPECT_EQ(is.padPresent[0], 1u);
    EXPECT_EQ(is.padButtons[0][0], 0u);
    EXPECT_EQ(is.padAnalog[0][0], 0u);
    EXPECT_EQ(is.padButtons[0][1], 60u);
    EXPECT_EQ(is.padButtons[0][2], 0u);
    EXPECT_EQ(is.padPresent[1], 0u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"前回使用したコントローラが見つかりませんでした。");

    boxes.clear();
    input.present = false;
    morConfigInputLoad(ini.c_str(), input, request, &is);
    EXPECT_EQ(is.padPresent[0], 0u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0],
        u"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。");
}

TEST_F(ConfigModel, AssigningAUsedKeySwaps) {
    morConfigInputDefault(request, &is);
    morConfigAssignKey(&is, kTypes[0], 3, 44);  // button 2 had 44
    EXPECT_EQ(is.keys[3], 44u);
    EXPECT_EQ(is.keys[2], 45u);
    morConfigAssignKey(&is, kTypes[0], 0, 99);  // unused key: nothing else changes
    EXPECT_EQ(is.keys[0], 99u);
    EXPECT_EQ(is.keys[1], 208u);
}

TEST_F(ConfigModel, AutomaticAssignmentOnTwoAxesAndTenButtons) {
    morConfigInputDefault(request, &is);
    morConfigChoosePad(&is, request, 0, input, 0);
    ASSERT_EQ(is.padPresent[0], 1u);
    // Directions first: X-, X+; the other required buttons take buttons 0..3;
    // optional ones the next buttons.
    const uint32_t expected[8] = {1, 2, 29, 30, 31, 32, 33, 34};
    for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(is.padButtons[0][j], expected[j]) << j;
    for (uint32_t j = 8; j < 16; ++j) EXPECT_EQ(is.padButtons[0][j], 0u);

    // Without buttons the required ones fall back to axes, then POV.
    morConfigPad few = pads[0];
    morConfigPadSetObjects(&few, 0x1, 1, 0);
    morMswInputSetting s{};
    morConfigAutoAssign(&s, kTypes[0], 0, few);
    const uint32_t fallback[8] = {1, 2, 13, 14, 15, 16, 0, 0};
    for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(s.padButtons[0][j], fallback[j]) << j;
}

TEST_F(ConfigModel, ChoosingSlot1ControllerForSlot2UnassignsSlot1) {
    morConfigInputDefault(request, &is);
    morConfigChoosePad(&is, request, 0, input, 1);
    ASSERT_EQ(is.padPresent[0], 1u);
    morConfigChoosePad(&is, request, 1, input, 1);
    EXPECT_EQ(is.padPresent[0], 0u);
    EXPECT_EQ(is.padButtons[0][0], 0u);
    EXPECT_EQ(is.padPresent[1], 1u);
    EXPECT_EQ(is.padInstance[1], pads[1].instance);
    morConfigChoosePad(&is, request, 1, input, -1);
    EXPECT_EQ(is.padPresent[1], 0u);
}

TEST_F(ConfigModel, TooFewInputsCannotBeChosen) {
    morConfigPadSetObjects(&input.pads[0], 0, 0, 4);  // 4 buttons, 6 required
    EXPECT_FALSE(morConfigPadFits(input.pads[0], kTypes[0]));
    EXPECT_TRUE(morConfigPadFits(input.pads[0], kTypes[1]));
    morConfigInputDefault(request, &is);
    morConfigChoosePad(&is, request, 0, input, 0);
    EXPECT_EQ(is.padPresent[0], 0u);
}

TEST_F(ConfigModel, ClearingRequiredButtonTakesHighestOptionalCode) {
    morConfigInputDefault(request, &is);
    morConfigChoosePad(&is, request, 0, input, 0);
    ASSERT_EQ(is.padButtons[0][6], 33u);
    ASSERT_EQ(is.padButtons[0][7], 34u);
    morConfigAssignPadButton(&is, kTypes[0], 0, 2, 0, false);
    EXPECT_EQ(is.padButtons[0][2], 34u);
    EXPECT_EQ(is.padButtons[0][7], 0u);
    morConfigAssignPadButton(&is, kTypes[0], 0, 3, 0, false);
    EXPECT_EQ(is.padButtons[0][3], 33u);
    EXPECT_EQ(is.padButtons[0][6], 0u);
    morConfigAssignPadButton(&is, kTypes[0], 0, 4, 0, false);  // nothing left to move
    EXPECT_EQ(is.padButtons[0][4], 0u);
    // Clearing an optional button does not take from itself.
    is.padButtons[0][6] = 40;
    morConfigAssignPadButton(&is, kTypes[0], 0, 6, 0, false);
    EXPECT_EQ(is.padButtons[0][4], 0u);
}

TEST_F(ConfigModel, AssigningAUsedPadCodeSwapsAndKeepsAnalogueOnTheChoice) {
    morConfigInputDefault(request, &is);
    morConfigChoosePad(&is, request, 0, input, 0);
    morConfigAssignPadButton(&is, kTypes[0], 0, 7, 1, true);  // X- was button 0's
    EXPECT_EQ(is.padButtons[0][7], 1u);
    EXPECT_EQ(is.padAnalog[0][7], 1u);
    EXPECT_EQ(is.padButtons[0][0], 34u);
    EXPECT_EQ(is.padAnalog[0][0], 0u);
}

TEST_F(ConfigModel, SettingsWindowEditsACopy) {
    morConfigInputDefault(request, &is);
    morConfigSettings keyboard(request, -1);
    keyboard.chooseType(1);
    EXPECT_EQ(keyboard.copy.keys[0], 28u);
    EXPECT_EQ(keyboard.copy.keys[2], 0u);
    EXPECT_EQ(is.keyType, 0u);
    keyboard.copy.keys[5] = 77;  // beyond the type's two buttons
    keyboard.ok();
    EXPECT_EQ(is.keyType, 1u);
    EXPECT_EQ(is.keys[0], 28u);
    EXPECT_EQ(is.keys[5], 0u);

    morConfigInputDefault(request, &is);
    morConfigChoosePad(&is, request, 0, input, 0);
    morConfigSettings pad(request, 0);
    EXPECT_TRUE(pad.rowEnabled(input, 0));
    EXPECT_TRUE(pad.rowEnabled(input, 7));
    EXPECT_FALSE(pad.rowEnabled(input, 8));
    morConfigPadSetObjects(&input.pads[0], 0, 0, 6);  // exactly the required count
    EXPECT_TRUE(pad.rowEnabled(input, 5));
    EXPECT_FALSE(pad.rowEnabled(input, 6));
    pad.chooseType(1);
    EXPECT_EQ(pad.copy.padPresent[0], 0u);
    EXPECT_EQ(pad.copy.padType[0], 1u);
    EXPECT_FALSE(pad.rowEnabled(input, 0));
    EXPECT_EQ(is.padPresent[0], 1u);  // cancel leaves the request alone
}

TEST_F(ConfigModel, KeyCaptureTakesHighestNewKeyPerTick) {
    uint8_t state[256] = {};
    state[30] = 0x80;  // held from before: not a choice
    morConfigKeyCapture cap;
    cap.start(state);
    EXPECT_FALSE(cap.tick(state));
    state[44] = 0x80;
    state[200] = 0x80;
    EXPECT_TRUE(cap.tick(state));
    EXPECT_EQ(cap.choice, 200u);
    EXPECT_FALSE(cap.tick(state));  // still held
    state[200] = 0;
    EXPECT_FALSE(cap.tick(state));
    state[200] = 0x80;
    state[57] = 0x80;
    EXPECT_TRUE(cap.tick(state));
    EXPECT_EQ(cap.choice, 200u);
}

TEST_F(ConfigModel, PadCaptureTakesHighestCodeAmongChanges) {
    morConfigPad pad = pads[0];  // X 0..1000: thresholds 250/750; Y -100..100: -50/50
    morConfigPadReading rest;
    rest.axes[0] = 500;
    struct Case {
        const char* what;
        void (*press)(morConfigPadReading&);
        uint32_t code;
    };
    const Case cases[] = {
        {"X-", [](morConfigPadReading& r) { r.axes[0] = 250; }, 1},
        {"X+ not reached", [](morConfigPadReading& r) { r.axes[0] = 749; }, 0},
        {"X+", [](morConfigPadReading& r) { r.axes[0] = 750; }, 2},
        {"Y+ beats X-",
         [](morConfigPadReading& r) {
             r.axes[0] = 0;
             r.axes[1] = 100;
         },
         4},
        {"POV right", [](morConfigPadReading& r) { r.pov[0] = 9000; }, 16},
        {"POV 1 absent", [](morConfigPadReading& r) { r.pov[1] = 0; }, 0},
        {"button beats axis and POV",
         [](morConfigPadReading& r) {
             r.axes[0] = 0;
             r.pov[0] = 0;
             r.buttons[3] = 0x80;
         },
         32},
        {"highest button",
         [](morConfigPadReading& r) {
             r.buttons[1] = 0x80;
             r.buttons[9] = 0x80;
         },
         38},
        {"button 10 absent", [](morConfigPadReading& r) { r.buttons[10] = 0x80; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        morConfigPadCapture cap;
        cap.start(rest);
        morConfigPadReading now = rest;
        c.press(now);
        EXPECT_EQ(cap.tick(pad, now), c.code != 0);
        EXPECT_EQ(cap.choice, c.code);
        EXPECT_FALSE(cap.tick(pad, now));  // the reading became the reference
        EXPECT_EQ(cap.choice, c.code);
    }
}

TEST_F(ConfigModel, ControllerChoiceTakesLastChangedController) {
    morConfigPadReading rest;
    rest.axes[0] = 500;
    std::vector<morConfigPadReading> r(3, rest);
    morConfigChoiceCapture cap;
    cap.start(r);
    EXPECT_FALSE(cap.tick(input, r));
    EXPECT_EQ(cap.choice, -1);
    r[0].buttons[0] = 0x80;
    r[2].buttons[0] = 0x80;
    EXPECT_TRUE(cap.tick(input, r));
    EXPECT_EQ(cap.choice, 2);
    r[1].axes[0] = 0;
    EXPECT_TRUE(cap.tick(input, r));
    EXPECT_EQ(cap.choice, 1);
}

TEST_F(ConfigModel, GuidTextRoundTripsAndRejectsGarbage) {
    GUID g = makeGuid(0xDEADBEEF);
    GUID back{};
    ASSERT_TRUE(morConfigParseGuid(morConfigGuidText(g), &back));
    EXPECT_EQ(back, g);
    EXPECT_EQ(morConfigGuidText(GUID{}), u"0_0_0_0");
    for (const char16_t* bad :
         {u"", u"1_2_3", u"1_2_3_x", u"g_0_0_0", u"100000000_0_0_0", u"1__2_3"})
        EXPECT_FALSE(morConfigParseGuid(bad, &back))
            << std::string(bad, bad + std::char_traits<char16_t>::length(bad)).size();
}

TEST_F(ConfigModel, ReportHasEachBlock) {
    morConfigInputDefault(request, &is);
    morConfigChoosePad(&is, request, 0, input, 0);
    is.padAnalog[0][7] = 1;
    vs = {MOR_VIDEO_VALID | MOR_VIDEO_COMPRESS, 0, kModes[1]};
    request.reportText = u"Extra\r\n";
    morConfigSystemFacts f;
    f.os = u"Linux 6.1, 64bit";
    f.rawVer = u"raw";
    f.memFree = 5;
    f.memTotal = 10;
    f.vendor[0] = 0x756e6547;  // "Genu"
    f.vendor[1] = 0x49656e69;  // "ineI"
    f.vendor[2] = 0x6c65746e;  // "ntel"
    f.leaf1[0] = 0xabc;
    f.processors = 4;
    f.sse2 = true;
    std::u16string r = morConfigReport(u"Head\r\n", request, f, video, input);
    const char16_t* parts[] = {
        u"Head\r\nExtra\r\n-----\r\nPlatform\r\n  OS: Linux 6.1, 64bit\r\n  RawVer: raw\r\n"
        u"  Memory: Free 5, Total 10\r\n  Processor: Vendor(GenuineIntel) Features(abc/0/0/0)\r\n"
        u"  Processor Count: 4\r\n  Processor Features: SSE2\r\n\r\n",
        u"-----\r\nVideo Setting\r\n  Adaptor: Card One(6.0.0.9)\r\n  Color: 16(Fullscreen)\r\n  Res: 1024 x 768\r\n"
        u"  Compress: Yes(Not available)\r\n  NoFlip: No\r\n  Vshader: Available\r\n  Pshader: Not available\r\n"
        u"  Compatible: No\r\n\r\n",
        u"-----\r\nController Setting\r\n  Keyboard: \r\n    Type: 対戦\r\n    上: unknown\r\n",
        u"    A: Z\r\n",
        u"  Controller1: \r\n    Type: 対戦\r\n    Device: Pad 0\r\n    上: 方向1\r\n",
        u"    F: ボタン6(アナログ)\r\n  Controller2: \r\n    Invalid.\r\n\r\n",
    };
    size_t at = 0;
    for (const char16_t* p : parts) {
        size_t found = r.find(p, at);
        EXPECT_NE(found, std::u16string::npos) << "part " << (&p - parts);
        if (found != std::u16string::npos) at = found;
    }
    vs.flags = 0;
    r = morConfigReport(nullptr, request, f, video, input);
    EXPECT_NE(r.find(u"  有効なグラフィックチップが見つかりません。\r\n\r\n"),
              std::u16string::npos);
    std::u16string longText(5000, u'x');
    request.reportText = longText.c_str();
    EXPECT_EQ(morConfigReport(nullptr, request, f, video, input).size(), 4095u);
}

TEST_F(ConfigModel, SystemFactsComeFromLinux) {
    morConfigSystemFacts f = morConfigGetSystemFacts();
    EXPECT_EQ(f.os.rfind(u"Linux ", 0), 0u);
    EXPECT_GT(f.memTotal, 0u);
    EXPECT_GE(f.memTotal, f.memFree);
    EXPECT_GE(f.processors, 1u);
}

TEST_F(ConfigModel, HiddenRunWritesIniAndReportsWithoutWindow) {
    put(u"default", u"1");
    put(u"videoGuid", morConfigGuidText(video.adapters[1].deviceId).c_str());
    put(u"videoNo", u"0");
    put(u"videoColor", u"2");
    put(u"videoWidth", u"640");
    put(u"videoHeight", u"480");
    put(u"videoCompress", u"1");
    put(u"inputKeyType", u"0");
    put(u"inputKey2", u"57");
    EXPECT_EQ(morConfigRunHidden(ini.c_str(), request, video, input), MOR_CONFIG_STARTED);
    EXPECT_EQ(vs.adapter, 1u);
    EXPECT_EQ(vs.mode.color, 2);
    EXPECT_EQ(vs.flags, MOR_VIDEO_VALID | MOR_VIDEO_COMPRESS);
    EXPECT_EQ(is.keys[2], 57u);
    EXPECT_EQ(get(u"default"), u"1");
    EXPECT_EQ(get(u"videoColor"), u"2");
    EXPECT_EQ(get(u"videoCompress"), u"1");
    EXPECT_EQ(get(u"inputKey2"), u"57");
    EXPECT_EQ(get(u"inputKey0"), u"200");
    EXPECT_EQ(get(u"inputPad0Instance"), u"");
    EXPECT_EQ(get(u"inputPad1Instance"), u"");
    EXPECT_EQ(get(u"inputPad2Instance"), u"<missing>");  // two slots offered
    EXPECT_TRUE(logged(MOR_LEVEL_INFORMATION, u"Configuration Lists.\r\n-----\r\nPlatform\r\n"));
    EXPECT_TRUE(boxes.empty());

    // A fresh INI: defaults are written.
    std::remove(std::string(ini.begin(), ini.end()).c_str());
    g_messages.clear();
    EXPECT_EQ(morConfigRunHidden(ini.c_str(), request, video, input), MOR_CONFIG_STARTED);
    EXPECT_EQ(get(u"default"), u"1");
    EXPECT_EQ(get(u"videoGuid"), morConfigGuidText(video.adapters[0].deviceId));
    EXPECT_EQ(get(u"videoWidth"), u"640");
    EXPECT_EQ(get(u"inputKeyType"), u"0");
}

TEST_F(ConfigModel, VideoTabFollowsAdapterAndModeChoices) {
    video.adapters[1].compression[0] = false;
    video.adapters[1].sizes[1].clear();  // no 16-bit modes on the second card
    vs = {MOR_VIDEO_VALID | MOR_VIDEO_NOFLIP, 0, kModes[1]};
    morConfigVideoTab tab = morConfigVideoTabShow(video, request, vs);
    EXPECT_TRUE(tab.enabled);
    EXPECT_EQ(tab.adapters, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(tab.modeTexts,
              (std::vector<std::u16string>{u"Fullscreen 32bpp 640x480",
                                           u"Fullscreen 16bpp 1024x768", u"Window 640x480"}));
    EXPECT_EQ(tab.modeSelection, 1u);
    EXPECT_FALSE(tab.compressEnabled);  // 16 bits on card one: no DXT

    morConfigVideoSelectAdapter(&tab, video, request, &vs, 1);
    EXPECT_EQ(vs.adapter, 1u);
    EXPECT_EQ(tab.modes, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(tab.modeSelection, 0u);
    EXPECT_EQ(vs.mode.width, 640u);
    EXPECT_EQ(vs.mode.color, 0);
    EXPECT_FALSE(tab.compressEnabled);
    EXPECT_EQ(vs.flags, MOR_VIDEO_VALID | MOR_VIDEO_NOFLIP);

    morConfigVideoSelectAdapter(&tab, video, request, &vs, 0);
    EXPECT_TRUE(tab.compressEnabled);  // 32 bits on card one
    morConfigVideoSelectMode(&tab, video, request, &vs, 2);
    EXPECT_EQ(vs.mode.color, 2);
    EXPECT_EQ(vs.mode.extra, 2u);

    EXPECT_FALSE(morConfigVideoTabShow(video, request, morMswVideoSetting{}).enabled);
}

TEST_F(ConfigModel, CaptureWindowTextsAndOk) {
    morConfigInputDefault(request, &is);
    morConfigChoosePad(&is, request, 0, input, 0);
    struct Case {
        morConfigCaptureKind kind;
        uint32_t button;
        int32_t choice;
        const char16_t* message;
        const char16_t* label;
        const char16_t* current;
        const char16_t* clear;
        bool ok;
    };
    const Case cases[] = {
        {morConfigCaptureKind::key, 2, 44,
         u"「A」として使用するキーボードのキーを押してください。\r\n", u"現在設定されているキー",
         u"Z", u"", true},
        {morConfigCaptureKind::padButton, 2, 13,
         u"「A」として使用するコントローラのボタンを押してください。\r\n",
         u"現在設定されているボタン", u"視点ボタン1", u"", true},
        {morConfigCaptureKind::padButton, 6, 0,
         u"「E」として使用するコントローラのボタンを押してください。\r\n「E」を使用しない場合、「このボタンを使わない」を押してください。\r\n",
         u"現在設定されているボタン", u"なし", u"このボタンを使わない", true},
        {morConfigCaptureKind::controller, 0, 1,
         u"コントローラ1として使用するコントローラのボタンを押してください。\r\nコントローラ1を使用しない場合、「コントローラを使わない」を押してください。\r\n(ボタン数が足りないコントローラなどは使用できません)\r\n",
         u"現在設定されているコントローラ", u"Pad 1", u"コントローラを使わない", true},
        {morConfigCaptureKind::controller, 0, 2, nullptr,
         u"現在設定されているコントローラ(ボタンが足りません)", u"Pad 2", u"コントローラを使わない",
         false},
        {morConfigCaptureKind::controller, 0, -1, nullptr, u"現在設定されているコントローラ",
         u"なし", u"コントローラを使わない", true},
    };
    morConfigPadSetObjects(&input.pads[2], 0, 0, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind) * 100 + c.choice);
        morConfigCaptureView v =
            morConfigCaptureDescribe(request, is, input, c.kind, 0, c.button, c.choice);
        if (c.message != nullptr) {
            EXPECT_EQ(v.message, c.message);
        }
        EXPECT_EQ(v.label, c.label);
        EXPECT_EQ(v.current, c.current);
        EXPECT_EQ(v.clearText, c.clear);
        EXPECT_EQ(v.okEnabled, c.ok);
        EXPECT_EQ(v.caption, c.kind == morConfigCaptureKind::controller ? u"コントローラの設定"
                                                                        : u"ボタンの設定");
    }
}

TEST_F(ConfigModel, CaptureOkAsksAboutAnalogueAxes) {
    std::vector<UINT> types;
    int32_t answer = IDYES;
    win32SetMessageBoxSink([&](const std::u16string& caption, const std::u16string&, UINT type) {
        EXPECT_EQ(caption, u"ボタンの種類選択");
        types.push_back(type);
        return answer;
    });
    morConfigInputDefault(request, &is);
    morConfigChoosePad(&is, request, 0, input, 0);
    struct Case {
        uint32_t button;
        int32_t code;
        int32_t answer;
        bool asked;
        uint32_t flag;
    };
    const Case cases[] = {
        {7, 3, IDYES, true, 1},  // F may be analogue, axis Y-
        {7, 4, IDNO, true, 0},
        {7, 29, IDYES, false, 0},  // a button is never analogue
        {6, 3, IDYES, false, 0},   // E may not be analogue
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button * 100 + c.code);
        types.clear();
        answer = c.answer;
        morConfigCaptureOk(request, &is, input, morConfigCaptureKind::padButton, 0, c.button,
                           c.code);
        EXPECT_EQ(types.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(types[0] & 0xF, MB_YESNO);
        }
        EXPECT_EQ(is.padButtons[0][c.button], static_cast<uint32_t>(c.code));
        EXPECT_EQ(is.padAnalog[0][c.button], c.flag);
    }
    morConfigCaptureOk(request, &is, input, morConfigCaptureKind::controller, 1, 0, 0);
    EXPECT_EQ(is.padPresent[0], 0u);
    EXPECT_EQ(is.padPresent[1], 1u);
    morConfigCaptureOk(request, &is, input, morConfigCaptureKind::key, 0, 0, 45);
    EXPECT_EQ(is.keys[0], 45u);
    EXPECT_EQ(is.keys[3], 200u);
}

}  // namespace
