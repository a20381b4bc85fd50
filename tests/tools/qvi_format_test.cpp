// The QVI wrapper of the kzi command: exact bytes of both forms and the way
// back.
#include "tools/formats/qvi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string FakePng() {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 600; ++i) png.push_back(char(i * 7));
    return png;
}

TEST(QviFormat, WrapsBothFormsByteForByte) {
    const std::string png = FakePng();
    struct Case {
        toolfmt::QviForm form;
        std::string header;
        bool scrambled;
    } cases[] = {
        {toolfmt::QviForm::kStored, std::string("QVI\x88\x99\xAA\xBB\xCC", 8), false},
        {toolfmt::QviForm::kScrambled, std::string("QVI\xCC\xBB\xAA\x99\x88", 8), true},
    };
    for (const Case& c : cases) {
        std::string out, error, back;
        ASSERT_TRUE(toolfmt::QviWrap(png, c.form, out, error)) << error;
        ASSERT_EQ(out.size(), png.size());
        EXPECT_EQ(out.substr(0, 8), c.header);
        for (size_t i = 8; i < out.size(); ++i)
            ASSERT_EQ(uint8_t(out[i]), uint8_t(png[i]) ^ (c.scrambled ? uint8_t(i) : 0)) << i;
        ASSERT_TRUE(toolfmt::QviUnwrap(out, back, error)) << error;
        EXPECT_EQ(back, png);
    }
}

TEST(QviFormat, RefusesOtherFiles) {
    std::string out, error;
    EXPECT_FALSE(toolfmt::QviWrap("GIF89a..", toolfmt::QviForm::kStored, out, error));
    EXPECT_FALSE(toolfmt::QviWrap("\x89PNG", toolfmt::QviForm::kStored, out, error));
    EXPECT_FALSE(toolfmt::QviUnwrap(std::string("QVI\x88\x99\xAA\xBB\xCD", 8), out, error));
    EXPECT_FALSE(toolfmt::QviUnwrap("QVI", out, error));
}

}  // namespace
