// The image-information text beside an image: options, comments, numbers,
// warnings and the cell arithmetic.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/morImage.h"
#include "platform/morMessage.h"
#include "tests/platform/file_test_util.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new filetest::PlatformEnvironment);

std::vector<std::pair<int32_t, std::string>> g_messages;

void record(int32_t level, const char16_t* text) {
    g_messages.emplace_back(level, morUtf8From(text));
}

class ImageInfo : public testing::Test {
protected:
    void SetUp() override {
        dir_ = filetest::scratch("image_info");
        g_messages.clear();
        morMessageSetOutput(&record);
    }
    void TearDown() override { morMessageSetOutput(nullptr); }

    // Writes "<dir>/img.mqt" (unless text is null) and reads it for an image of the
    // given size.
    morImageInfo load(const char* text, uint32_t width, uint32_t height,
                      const std::string& image = "img.png") {
        if (text) filetest::writeFile(dir_ + "/img.mqt", text);
        morImageInfo info{};
        info.width = width;
        info.height = height;
        info.flags = 0xDEAD;  // overwritten
        const std::u16string path = filetest::u16(dir_ + "/" + image);
        _morImageLoadCommonInfo(&info, path.c_str());
        return info;
    }

    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& m : g_messages)
            if (m.first == MOR_LEVEL_WARNING) out.push_back(m.second);
        return out;
    }

    std::string dir_;
};

constexpr uint32_t A = MOR_IMAGE_ALPHA, W = MOR_IMAGE_CELL_WIDTH_POW2,
                   H = MOR_IMAGE_CELL_HEIGHT_POW2, S = MOR_IMAGE_CELL_SQUARE;

struct Case {
    const char* label;
    const char* text;  // null: no text file
    uint32_t width, height;
    uint32_t across, down, cellWidth, cellHeight, flags, blend;
    const char* warning;  // expected single warning (substring), or null for none
};

const Case kCases[] = {
    {"no text", nullptr, 256, 128, 1, 1, 256, 128, A | W | H, MOR_IMAGE_BLEND_ALPHA, nullptr},
    {"no text, square", nullptr, 64, 64, 1, 1, 64, 64, A | W | H | S, 2, nullptr},
    {"options of one line", "@prop alpha noalpha cellCount=4 2 blend=add\n", 256, 128, 4, 2, 64, 64,
     W | H | S, MOR_IMAGE_BLEND_ADD, nullptr},
    {"three cells of 32", "@prop cellCount=3 1", 96, 32, 3, 1, 32, 32, A | W | H | S, 2, nullptr},
    {"three cells of 30", "@prop cellCount=3 1", 90, 32, 3, 1, 30, 32, A | H, 2, nullptr},
    {"noalpha alone", "@prop noalpha\n", 16, 16, 1, 1, 16, 16, W | H | S, 2, nullptr},
    {"later line wins", "@prop noalpha\n@PROP Alpha Blend=ADDALPHA\n", 16, 16, 1, 1, 16, 16,
     A | W | H | S, MOR_IMAGE_BLEND_ADDALPHA, nullptr},
    {"comments and empty lines", ";comment\n\n   \n  ; indented\n@prop blend=mul\n", 8, 8, 1, 1, 8,
     8, A | W | H | S, MOR_IMAGE_BLEND_MUL, nullptr},
    {"byte-order mark and CRLF", "\xEF\xBB\xBF@prop blend=rmul\r\n@prop cellCount=2 2\r\n", 8, 8, 2,
     2, 4, 4, A | W | H | S, MOR_IMAGE_BLEND_RMUL, nullptr},
    {"every blend word: none", "@prop blend=none", 8, 8, 1, 1, 8, 8, A | W | H | S,
     MOR_IMAGE_BLEND_NONE, nullptr},
    {"every blend word: test", "@prop blend=TEST", 8, 8, 1, 1, 8, 8, A | W | H | S,
     MOR_IMAGE_BLEND_TEST, nullptr},
    {"every blend word: alpha", "@prop blend=add\n@prop blend=Alpha", 8, 8, 1, 1, 8, 8,
     A | W | H | S, MOR_IMAGE_BLEND_ALPHA, nullptr},
    {"full-width equals",
     "@prop blend\xEF\xBC\x9D"
     "add",
     8, 8, 1, 1, 8, 8, A | W | H | S, MOR_IMAGE_BLEND_ADD, nullptr},
    {"blanks around equals", "@prop cellCount = 2 4  blend = add", 64, 64, 2, 4, 32, 16, A | W | H,
     MOR_IMAGE_BLEND_ADD, nullptr},
    {"quoted counts", "@prop cellCount=\"4 2\" blend=test", 256, 128, 4, 2, 64, 64, A | W | H | S,
     MOR_IMAGE_BLEND_TEST, nullptr},
    {"hexadecimal and octal", "@prop cellCount=0x10 010", 256, 256, 16, 8, 16, 32, A | W | H, 2,
     nullptr},
    {"a bad number counts as 0, then 1", "@prop cellCount=abc 2", 64, 64, 1, 2, 64, 32, A | W | H,
     2, nullptr},
    {"zero counts become 1", "@prop cellCount=0 0", 48, 64, 1, 1, 48, 64, A | H, 2, nullptr},
    {"missing second count", "@prop cellCount=4", 64, 64, 4, 1, 16, 64, A | W | H, 2, nullptr},
    {"huge count saturates", "@prop cellCount=99999999999 1", 64, 64, 0xFFFFFFFFu, 1, 0, 64, A | H,
     2, nullptr},
    {"negative count saturates", "@prop cellCount=-1 -1", 64, 64, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0,
     A | S, 2, nullptr},
    {"cellCount without a value", "@prop cellCount=2 2\n@prop cellCount blend=add", 64, 64, 2, 2,
     32, 32, A | W | H | S, MOR_IMAGE_BLEND_ADD, nullptr},
    {"a value on a plain option is skipped", "@prop noalpha\n@prop alpha=0 blend=add", 8, 8, 1, 1,
     8, 8, A | W | H | S, MOR_IMAGE_BLEND_ADD, nullptr},
    {"unknown command ends the reading", "size=3\n@prop blend=add", 8, 8, 1, 1, 8, 8, A | W | H | S,
     2, "Warning: [_morImageLoadCommonInfo] [line:1] 認識できないコマンド(size)"},
    {"command line numbers count comments", ";c\n\n@prop blend=mul\nframe 2\n@prop blend=add", 8, 8,
     1, 1, 8, 8, A | W | H | S, MOR_IMAGE_BLEND_MUL, "[line:4] 認識できないコマンド(frame)"},
    {"unknown option drops its line and ends the reading",
     "@prop blend=add\n@prop noalpha bogus blend=none\n@prop blend=mul", 8, 8, 1, 1, 8, 8,
     A | W | H | S, MOR_IMAGE_BLEND_ADD,
     "Warning: [_morImageLoadCommonInfo] [line:2] 認識できないオプション(bogus)"},
    {"unknown blend word keeps the blend", "@prop blend=add\n@prop blend=screen cellCount=2 1", 8,
     8, 2, 1, 4, 8, A | W | H, MOR_IMAGE_BLEND_ADD,
     "Warning: [_morImageLoadCommonInfo] blendに指定された\"screen\"は認識できない"},
    {"blend value is cut at 31 units", "@prop blend=addaddaddaddaddaddaddaddaddaddaddadd", 8, 8, 1,
     1, 8, 8, A | W | H | S, 2, "\"addaddaddaddaddaddaddaddaddadda\""},
};

TEST_F(ImageInfo, OptionTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        g_messages.clear();
        std::remove((dir_ + "/img.mqt").c_str());
        const morImageInfo info = load(c.text, c.width, c.height);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.cellsAcross, c.across);
        EXPECT_EQ(info.cellsDown, c.down);
        EXPECT_EQ(info.cellWidth, c.cellWidth);
        EXPECT_EQ(info.cellHeight, c.cellHeight);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.blend, c.blend);
        EXPECT_EQ(info.reserved, 1u);
        const std::vector<std::string> w = warnings();
        if (c.warning) {
            ASSERT_EQ(w.size(), 1u);
            EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
        } else {
            EXPECT_TRUE(w.empty()) << (w.empty() ? "" : w[0]);
        }
    }
}

TEST_F(ImageInfo, TextIsNamedAfterTheImage) {
    filetest::writeFile(dir_ + "/img.mqt", "@prop blend=add");
    // Only the last extension is replaced, and a name without one gets it added.
    filetest::writeFile(dir_ + "/a.b.mqt", "@prop blend=mul");
    filetest::writeFile(dir_ + "/a.b.c.mqt", "@prop blend=none");
    EXPECT_EQ(load(nullptr, 8, 8, "img.png").blend, MOR_IMAGE_BLEND_ADD);
    EXPECT_EQ(load(nullptr, 8, 8, "img").blend, MOR_IMAGE_BLEND_ADD);
    EXPECT_EQ(load(nullptr, 8, 8, "a.b.png").blend, MOR_IMAGE_BLEND_MUL);
    EXPECT_EQ(load(nullptr, 8, 8, "other.png").blend, MOR_IMAGE_BLEND_ALPHA);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ImageInfo, NullAndEmptyPathsUseTheDefaults) {
    morImageInfo info{};
    info.width = 32;
    info.height = 16;
    _morImageLoadCommonInfo(&info, nullptr);
    EXPECT_EQ(info.flags, A | W | H);
    EXPECT_EQ(info.cellWidth, 32u);
    _morImageLoadCommonInfo(&info, u"");
    EXPECT_EQ(info.cellHeight, 16u);
    _morImageLoadCommonInfo(nullptr, u"x.png");  // nothing to fill, no crash
}

TEST_F(ImageInfo, ZeroSizedImageHasNoPowerOfTwoCells) {
    // A cell size of 0 (an empty image, or more cells than pixels) is not a power of two.
    const morImageInfo empty = load(nullptr, 0, 0);
    EXPECT_EQ(empty.cellWidth, 0u);
    EXPECT_EQ(empty.flags, A | S);
    const morImageInfo many = load("@prop cellCount=5 1", 4, 4);
    EXPECT_EQ(many.cellWidth, 0u);
    EXPECT_EQ(many.flags, A | H);
}

TEST_F(ImageInfo, LongAndOddLinesEndCleanly) {
    // A line far beyond the line buffer is read as far as the buffer holds.
    std::string text = "@prop blend=add " + std::string(5000, 'x') + "\n@prop blend=mul\n";
    morImageInfo info = load(text.c_str(), 8, 8);
    EXPECT_EQ(info.blend, 2u);  // the long line's unknown option drops the line
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_NE(warnings()[0].find("[line:1] 認識できないオプション(" + std::string(63, 'x') + ")"),
              std::string::npos);

    // A sequence cut by the end of the data, and no final newline.
    g_messages.clear();
    info = load("@prop blend=add\n\xC3", 8, 8);
    EXPECT_EQ(info.blend, MOR_IMAGE_BLEND_ADD);
    EXPECT_TRUE(warnings().empty());

    // An unclosed quote takes the rest of the line as one name.
    g_messages.clear();
    info = load("@prop \"unterminated blend=add", 8, 8);
    EXPECT_EQ(info.blend, 2u);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_NE(warnings()[0].find("(unterminated blend=add)"), std::string::npos);
}

}  // namespace
