#include "app/InputEngine.h"
#include "app/System.h"
#include "tests/app/app_test_util.h"

#include "platform/morPack.h"
#include "tools/formats/mafc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

// A physical device with fixed values and a count of updates.
struct FakeDevice {
    uint32_t count = 16;
    float values[16] = {};
    int updates = 0;

    morInputSource source() {
        morInputSource s{};
        s.user = this;
        s.update = [](void* u) { ++static_cast<FakeDevice*>(u)->updates; };
        s.getButtonCount = [](void* u) { return static_cast<FakeDevice*>(u)->count; };
        s.isAnalog = [](void*, uint32_t) { return true; };
        s.getValue = [](void* u, uint32_t b) {
            auto* d = static_cast<FakeDevice*>(u);
            return b < d->count ? d->values[b] : 0.0f;
        };
        return s;
    }
};

class InputEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        system_.scripts = new ScriptList();
        morMessageSetFatal(&apptest::ThrowingHook);
    }
    void TearDown() override {
        morMessageSetFatal(nullptr);
        mor_detail::morPackUnregisterAll();
    }
    void MappingPack() {
        const char* bin = std::getenv("ORV_BINARY_DIR");
        ASSERT_NE(bin, nullptr);
        const std::string dir = std::string(bin) + "/tests/app/scripts/mapping/";
        const std::string pack = apptest::Scratch() + "/mapping.dat";
        apptest::WriteAll(pack, toolfmt::MafcWrite({
                                    {u"mapping/probe.cnut", apptest::ReadAll(dir + "probe.cnut")},
                                    {u"mapping/silent.cnut", apptest::ReadAll(dir + "silent.cnut")},
                                }));
        ASSERT_EQ(morFileRegisterPack(apptest::U16(pack).c_str()), MOR_OK);
    }
    System system_;
};

TEST_F(InputEngineTest, DefaultMappingFeedsPadsToTheirDevicesAndMergesTheKeyboardIntoDeviceZero) {
    InputEngine bridge(&system_);
    FakeDevice keyboard, pad0, pad1;
    keyboard.values[3] = 1.0f;
    pad0.values[3] = 0.3f;
    pad0.values[4] = 0.6f;
    keyboard.values[4] = 0.2f;
    pad1.count = 4;
    pad1.values[2] = 0.5f;
    pad1.values[5] = 0.9f;  // beyond its count
    bridge.attachKeyboard(keyboard.source(), 1);
    bridge.attachPad(0, pad0.source(), 0);
    bridge.attachPad(1, pad1.source(), 0);
    bridge.values[2][0] = 1.0f;  // cleared every frame
    bridge.update();

    struct Case {
        uint32_t device, button;
        float value;
    } cases[] = {
        {0, 3, 1.0f},  // the larger of keyboard 1.0 and pad 0.3
        {0, 4, 0.6f},  // the larger of pad 0.6 and keyboard 0.2
        {1, 2, 0.5f}, {1, 5, 0.0f}, {2, 0, 0.0f}, {3, 3, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(bridge.values[c.device][c.button], c.value) << c.device << "/" << c.button;
    EXPECT_EQ(keyboard.updates, 1);
    EXPECT_EQ(pad0.updates, 1);
    EXPECT_EQ(pad1.updates, 1);

    // A device record over logical device 1 reads its row.
    morInputSource logical = bridge.logicalSource(1);
    EXPECT_EQ(logical.getButtonCount(logical.user), 16u);
    EXPECT_FALSE(logical.isAnalog(logical.user, 2));
    EXPECT_FLOAT_EQ(logical.getValue(logical.user, 2), 0.5f);
    EXPECT_FLOAT_EQ(logical.getValue(logical.user, 16), 0.0f);
}

TEST_F(InputEngineTest, MappingNativesAnswerForThePhysicalDevices) {
    MappingPack();
    InputEngine bridge(&system_);
    FakeDevice keyboard, pad1;
    keyboard.count = 8;
    keyboard.values[2] = 0.75f;
    bridge.attachKeyboard(keyboard.source(), 0);
    bridge.attachPad(1, pad1.source(), 3);  // pad 1 only: physical device 2
    bridge.customize(u"mapping/probe");
    ASSERT_NE(bridge.mapping, nullptr);
    bridge.update();
    const float expected[] = {1.0f, 1.0f, 1.0f, 1.0f, 0.375f, 1.0f};
    for (uint32_t b = 0; b < 6; ++b) EXPECT_FLOAT_EQ(bridge.values[3][b], expected[b]) << b;
    EXPECT_FLOAT_EQ(bridge.values[1][7], 0.75f);
    // Writes outside the ranges are ignored; the default mapping did not run.
    EXPECT_FLOAT_EQ(bridge.values[0][0], 0.0f);
    EXPECT_EQ(keyboard.updates, 1);
    EXPECT_EQ(pad1.updates, 1);
}

TEST_F(InputEngineTest, ASilentMappingGivesZerosAndAnEmptyPathRestoresTheDefault) {
    MappingPack();
    InputEngine bridge(&system_);
    FakeDevice keyboard;
    keyboard.values[0] = 1.0f;
    bridge.attachKeyboard(keyboard.source(), 0);
    bridge.customize(u"mapping/silent");
    ASSERT_NE(bridge.mapping, nullptr);
    for (int frame = 0; frame < 3; ++frame) {
        bridge.update();
        EXPECT_FLOAT_EQ(bridge.values[0][0], 0.0f) << frame;
    }
    EXPECT_EQ(system_.scripts->count(), 1u);
    bridge.customize(u"");
    EXPECT_EQ(bridge.mapping, nullptr);
    EXPECT_EQ(system_.scripts->count(), 0u);
    bridge.update();
    EXPECT_FLOAT_EQ(bridge.values[0][0], 1.0f);
}

TEST_F(InputEngineTest, PhysicalDeviceNumbers) {
    InputEngine bridge(&system_);
    FakeDevice keyboard, pad3;
    bridge.attachPad(3, pad3.source(), 0);
    EXPECT_EQ(bridge.physical(0), nullptr);  // no keyboard yet
    bridge.attachKeyboard(keyboard.source(), 0);
    EXPECT_EQ(bridge.physical(-5)->user, &keyboard);
    EXPECT_EQ(bridge.physical(0)->user, &keyboard);
    EXPECT_EQ(bridge.physical(1), nullptr);
    EXPECT_EQ(bridge.physical(4)->user, &pad3);
    EXPECT_EQ(bridge.physical(5), nullptr);
}

}  // namespace
