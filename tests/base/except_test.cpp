#include "base/DExcept.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vosk::DExcept;
using vosk::DExceptFile;
using vosk::rcptr;

namespace {

TEST(Except, MessageIsCutAt255Bytes) {
    struct Case {
        size_t length;
        size_t kept;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {255, 255}, {256, 255}, {300, 255}};
    for (const Case& c : cases) {
        std::string text(c.length, 'x');
        if (c.length) text[c.length - 1] = 'e';
        DExcept e(text.c_str());
        EXPECT_EQ(std::strlen(e.GetMessage()), c.kept) << c.length;
        EXPECT_EQ(std::string(e.GetMessage()), text.substr(0, c.kept));
    }
}

TEST(Except, TakesAHandleAndANullText) {
    rcptr<char> text;
    text.Alloc(6);
    std::strcpy(text.get(), "oops!");
    EXPECT_STREQ(DExcept(text).GetMessage(), "oops!");
    EXPECT_STREQ(DExcept(rcptr<char>()).GetMessage(), "");
    EXPECT_STREQ(DExcept(static_cast<const char*>(nullptr)).GetMessage(), "");
}

TEST(Except, FileFailureIsCaughtWithItsMessage) {
    try {
        throw DExceptFile();
    } catch (const DExcept& e) {
        EXPECT_STREQ(e.GetMessage(), "DExceptFile");
        EXPECT_NE(dynamic_cast<const DExceptFile*>(&e), nullptr);
    }
    DExceptFile a;
    DExceptFile b(a);
    EXPECT_STREQ(b.GetMessage(), "DExceptFile");
}

TEST(Except, GameEndingExceptionPassesThroughOtherHandlers) {
    auto thrower = [] { throw LExceptGame(); };
    bool caughtAsGame = false;
    try {
        try {
            thrower();
        } catch (const DExcept&) {
            FAIL() << "LExceptGame is not a DExcept";
        }
    } catch (const LExceptGame&) {
        caughtAsGame = true;
    }
    EXPECT_TRUE(caughtAsGame);
}

}  // namespace
