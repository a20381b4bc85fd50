#include "app/Config.h"
#include "app/System.h"
#include "tests/app/app_test_util.h"

#include "platform/morPack.h"
#include "script/Script.h"
#include "tools/formats/mafc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new apptest::PlatformEnvironment);

TEST(ConfigNatives, FillTheDialogDescription) {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string cnut =
        apptest::ReadAll(std::string(bin) + "/tests/app/scripts/conf/config.cnut");
    ASSERT_FALSE(cnut.empty());
    const std::string pack = apptest::Scratch() + "/conf.dat";
    apptest::WriteAll(pack, toolfmt::MafcWrite({{u"sys/config.cnut", cnut}}));
    ASSERT_EQ(morFileRegisterPack(apptest::U16(pack).c_str()), MOR_OK);

    char16_t title[16] = {};
    ConfigDescription d;
    d.version = 42;
    d.title = title;
    {
        ScriptList list;
        Script* script = new Script(&list);
        ConfigBindNatives(script);
        script->run(u"sys/config", &d, nullptr, false);
        delete script;
    }
    mor_detail::morPackUnregisterAll();
    EXPECT_EQ(std::u16string(title), u"ABCDEFGHIJKLMNO");  // 15 characters
    EXPECT_EQ(d.logHeader, u"version 42");
    EXPECT_EQ(d.types[0].name, u"first");
    EXPECT_EQ(d.types[1].name, u"");
    EXPECT_EQ(d.types[2].name, u"third");
    EXPECT_EQ(d.typeCount(), 3u);
    ASSERT_EQ(d.types[2].buttons.size(), 16u);  // the seventeenth is ignored
    EXPECT_EQ(d.types[2].buttons[15].name, u"button15");
    EXPECT_EQ(d.types[2].buttons[15].a, 15u);
    EXPECT_EQ(d.types[2].buttons[15].key, 0x1Fu);
    ASSERT_EQ(d.types[0].buttons.size(), 1u);
    EXPECT_EQ(d.types[0].buttons[0].name, u"a name longer t");
    EXPECT_EQ(d.padCount, 3u);
}

TEST(ConfigCommandLine, Tokens) {
    struct Case {
        const char16_t* line;
        bool lounge;
        uint32_t pipe, pipe2;
    } cases[] = {
        {u"", false, 0, 0},
        {u"--lounge 0x4d8 0x4dc", true, 1240, 1244},
        {u"  --lounge 12", true, 12, 0},
        {u"--lounge 010 9", true, 8, 9},  // a leading 0 is octal
        {u"--lounge=x 5 6", true, 5, 6},  // a value after '=' is skipped
        {u"--lounge\uFF1Dy 5 6", true, 5, 6},
        {u"--LOUNGE 5 6", false, 5, 6},  // only the exact word
        {u"--loungex 5 6", false, 5, 6},
        {u"other 0x1F junk", false, 31, 0},
    };
    for (const Case& c : cases) {
        const ConfigCommandLine r = ConfigParseCommandLine(c.line);
        const std::u16string line(c.line);
        EXPECT_EQ(r.lounge, c.lounge) << std::string(line.begin(), line.end());
        EXPECT_EQ(r.pipe, c.pipe) << std::string(line.begin(), line.end());
        EXPECT_EQ(r.pipe2, c.pipe2) << std::string(line.begin(), line.end());
    }
}

TEST(ConfigModes, TheFourteenModesOfTheDialog) {
    const uint32_t sizes[][2] = {{1280, 960}, {1280, 1024}, {1024, 768}, {800, 600}, {640, 480}};
    std::vector<morMswConfigMode> expected;
    for (int32_t colour = 0; colour < 2; ++colour)
        for (auto& s : sizes) expected.push_back({colour, s[0], s[1], s[0] < 1024 ? 1u : 0u});
    for (auto& s : sizes)
        if (s[1] != 1024) expected.push_back({2, s[0], s[1], s[0] < 1024 ? 1u : 0u});
    ASSERT_EQ(expected.size(), CONFIG_MODE_COUNT);
    for (uint32_t i = 0; i < CONFIG_MODE_COUNT; ++i) {
        EXPECT_EQ(kConfigModes[i].color, expected[i].color) << i;
        EXPECT_EQ(kConfigModes[i].width, expected[i].width) << i;
        EXPECT_EQ(kConfigModes[i].height, expected[i].height) << i;
        EXPECT_EQ(kConfigModes[i].extra, expected[i].extra) << i;
    }
}

TEST(ConfigDescription, TypeCountIsTheLastNamedTypePlusOne) {
    ConfigDescription d;
    EXPECT_EQ(d.typeCount(), 0u);
    d.types[0].name = u"a";
    d.types[2].name = u"c";
    EXPECT_EQ(d.typeCount(), 3u);
    d.types[3].name = u"d";
    EXPECT_EQ(d.typeCount(), 4u);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

TEST(SystemParameters, RoundTrip) {
    SystemParameters p;
    p.ints = {0, -1, 0x12345678, INT32_MIN};
    p.strings = {u"", u"name", u"\u65e5\u672c", std::u16string(300, u'x')};
    const std::vector<uint8_t> bytes = SystemEncodeParameters(p);
    SystemParameters q;
    ASSERT_TRUE(SystemDecodeParameters(bytes.data(), bytes.size(), q, nullptr));
    EXPECT_EQ(q.ints, p.ints);
    EXPECT_EQ(q.strings, p.strings);
    // Big-endian counts and values.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              Bytes({0, 0, 0, 4, 0, 0, 0, 0}));
    // Empty parameters are eight zero bytes.
    EXPECT_EQ(SystemEncodeParameters({}), std::vector<uint8_t>(8, 0));
}

TEST(SystemParameters, DamagedFilesAreRefusedWithTheFieldThatFailed) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* field;
    } cases[] = {
        {Bytes({}), "File::readU32"},
        {Bytes({0, 0, 0}), "File::readU32"},
        {Bytes({0, 0, 0, 2, 0, 0, 0, 1}), "File::readI32"},  // two integers announced, one there
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "File::readI32"},  // a huge count allocates nothing
        {Bytes({0, 0, 0, 0}), "File::readU32"},              // no string count
        {Bytes({0, 0, 0, 0, 0, 0, 0, 1}), "File::readString"},
        {Bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0x41}), "File::readString"},
        {Bytes({0, 0, 0, 0, 0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}), "File::readString"},
    };
    for (const Case& c : cases) {
        SystemParameters out;
        out.ints = {7};
        const char* field = nullptr;
        EXPECT_FALSE(SystemDecodeParameters(c.bytes.data(), c.bytes.size(), out, &field))
            << c.bytes.size();
        EXPECT_STREQ(field, c.field) << c.bytes.size();
        EXPECT_EQ(out.ints, std::vector<int32_t>{7});  // untouched
    }
}

TEST(SystemParameters, CountsOnlyGrow) {
    System system;
    system.setIntegerParameterCount(3);
    system.params.ints[2] = 5;
    system.setIntegerParameterCount(1);
    EXPECT_EQ(system.params.ints, (std::vector<int32_t>{0, 0, 5}));
    system.setStringParameterCount(2);
    system.params.strings[1] = u"kept";
    system.setStringParameterCount(0);
    ASSERT_EQ(system.params.strings.size(), 2u);
    EXPECT_EQ(system.params.strings[1], u"kept");
}

}  // namespace
