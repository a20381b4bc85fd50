#include "main/DApplication.h"

#include "base/Dmb.h"
#include "base/lfmPack.h"
#include "compat/win32/win32_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vosk::DApplication;

namespace {

std::vector<std::string> Texts(const vosk::DList<char>& list) {
    std::vector<std::string> out;
    for (auto it = list.Begin(); !(it == list.End()); ++it) out.emplace_back(it.Value().get());
    return out;
}

std::vector<std::string> Parse(const char* text, int32_t* count = nullptr) {
    vosk::DList<char> list;
    const int32_t n = DApplication::_ParseCommandLine(list, text);
    if (count) *count = n;
    EXPECT_EQ(static_cast<uint32_t>(n), list.GetCount());
    return Texts(list);
}

struct ParseCase {
    const char* text;
    std::vector<std::string> args;
};

TEST(ParseCommandLine, SplitsQuotesAndDoubledQuotes) {
    const ParseCase cases[] = {
        {"", {}},
        {" \t  ", {}},
        {"a", {"a"}},
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"  a\t\tb  ", {"a", "b"}},
        {"a\"\"b", {"a\"b"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"x\"y z\"w v", {"xy zw", "v"}},  // a quoted part inside an argument
        {"\"unclosed part \t runs", {"unclosed part \t runs"}},
        {"\"\"", {"\""}},  // a doubled quote, not an empty argument
        {"--lounge 3 4", {"--lounge", "3", "4"}},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(Parse(c.text), c.args) << "command line: " << c.text;
}

TEST(ParseCommandLine, AppendsAndCounts) {
    vosk::DList<char> list;
    EXPECT_EQ(DApplication::_ParseCommandLine(list, "one two"), 2);
    EXPECT_EQ(DApplication::_ParseCommandLine(list, "three"), 1);
    EXPECT_EQ(DApplication::_ParseCommandLine(list, nullptr), 0);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"one", "two", "three"}));
}

// In code page 932 a trail byte may equal a blank's neighbours in ASCII but
// never a separator; a lead byte takes the next byte with it even when that
// byte is a double quote, and a lead byte at the end stands alone.
TEST(ParseCommandLine, DoubleByteCharactersStayWhole) {
    vosk::DmbSetCodePage932(true);
    EXPECT_EQ(Parse("\x95\x5C a"), (std::vector<std::string>{"\x95\x5C", "a"}));
    EXPECT_EQ(Parse("\x81\"b c"), (std::vector<std::string>{"\x81\"b", "c"}));
    EXPECT_EQ(Parse("a\x81"), (std::vector<std::string>{"a\x81"}));
    vosk::DmbSetCodePage932(false);
    // Single-byte mode: the same quote opens a quoted part.
    EXPECT_EQ(Parse("\x81\"b c"), (std::vector<std::string>{"\x81"
                                                            "b c"}));
}

struct SplitCase {
    const char* path;
    const char* name;
    const char* directory;
};

TEST(ModulePath, SplitsNameAndDirectory) {
    const SplitCase cases[] = {
        {"C:\\Games\\Title\\run.exe", "run", "C:/Games/Title/"},
        {"/opt/orvandel/bin/orvandel", "orvandel", "/opt/orvandel/bin/"},
        {"/srv/game.v2/run.bin", "run", "/srv/game.v2/"},
        {"/orvandel", "orvandel", "/"},
    };
    for (const SplitCase& c : cases) {
        vosk::DString name, directory;
        DApplication::_SplitModulePath(c.path, name, directory);
        EXPECT_STREQ(name.GetText(), c.name) << c.path;
        EXPECT_STREQ(directory.GetText(), c.directory) << c.path;
    }
}

TEST(Application, InitFillsTheFrameFromTheRunningExecutable) {
    DApplication app;
    ASSERT_TRUE(app.Init(nullptr, 10, "first \"second arg\""));
    EXPECT_STREQ(app.GetModuleName().GetText(), "main_application_test");
    const std::string dir = app.GetModuleDirectory().GetText();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_NE(dir.find("tests/main/"), std::string::npos) << dir;
    EXPECT_STREQ(app.GetCompany().GetText(), "Quellmoor");
    EXPECT_EQ(app.GetMode(), 2);
    EXPECT_EQ(app.GetShowCommand(), 10);
    EXPECT_GE(app.GetWheelMessage(), 0xC000u);
    EXPECT_EQ(Texts(app.GetArguments()), (std::vector<std::string>{"first", "second arg"}));
}

TEST(Application, ASecondInitFindsItsClassesRegisteredAndSucceeds) {
    DApplication first;
    ASSERT_TRUE(first.Init(nullptr, 1, nullptr));
    DApplication second;
    ASSERT_TRUE(second.Init(nullptr, 1, nullptr));
    EXPECT_EQ(second.GetWheelMessage(), first.GetWheelMessage());
    EXPECT_STREQ(second.GetModuleDirectory().GetText(), first.GetModuleDirectory().GetText());
    // The frame's classes exist now: registering one again is refused as such.
    SetLastError(0);
    EXPECT_EQ(DappRegisterClass("QNF Basic Window Class"), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(DappRegisterClass("qnf splitter window class"), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
}

TEST(Application, ATooLongModulePathFailsInit) {
    DApplication app;
    const std::string path = "/" + std::string(300, 'd') + "/run";
    EXPECT_FALSE(app.InitWithModulePath(nullptr, 1, nullptr, path.c_str()));
    EXPECT_FALSE(app.InitWithModulePath(nullptr, 1, nullptr, nullptr));
}

TEST(Application, ArgumentsFromArgvAreKeptAsGiven) {
    DApplication app;
    ASSERT_TRUE(app.InitWithModulePath(nullptr, 1, nullptr, "/g/run"));
    app.AddArgument("with \"quotes\" and blanks");
    app.AddArgument("");
    EXPECT_EQ(Texts(app.GetArguments()),
              (std::vector<std::string>{"with \"quotes\" and blanks", ""}));
}

TEST(Registry, MessageNamesMapToStableNumbers) {
    const uint32_t a = DappRegisterWindowMessage("ORV_TEST_MESSAGE_A");
    const uint32_t b = DappRegisterWindowMessage("ORV_TEST_MESSAGE_B");
    EXPECT_GE(a, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(DappRegisterWindowMessage("orv_test_message_a"), a);
    EXPECT_EQ(DappRegisterWindowMessage(""), 0u);
    EXPECT_EQ(DappRegisterWindowMessage(nullptr), 0u);
}

TEST(Registry, AClassNameRegistersOnce) {
    const uint16_t atom = DappRegisterClass("ORV Test Class");
    EXPECT_NE(atom, 0);
    SetLastError(0);
    EXPECT_EQ(DappRegisterClass("ORV Test Class"), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(DappRegisterClass(""), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Application, PublishingSetsAndClearsTheLfmApplicationDirectory) {
    {
        DApplication app;
        ASSERT_TRUE(app.InitWithModulePath(nullptr, 1, nullptr, "/games/orvandel/run"));
        DApplication::Publish(&app);
        EXPECT_EQ(DApplication::GetPublished(), &app);
        EXPECT_STREQ(lfmGetApplicationDirectory(), "/games/orvandel/");
        DApplication::Publish(nullptr);
        EXPECT_EQ(DApplication::GetPublished(), nullptr);
        EXPECT_STREQ(lfmGetApplicationDirectory(), "");
        DApplication::Publish(&app);
    }
    // A published frame that goes away takes its pointer with it.
    EXPECT_EQ(DApplication::GetPublished(), nullptr);
    EXPECT_STREQ(lfmGetApplicationDirectory(), "");
}

}  // namespace
