// The tools' archive writer against the documented byte layout.
#include <gtest/gtest.h>

#include "tools/formats/mafc.h"

namespace {

std::string Unscramble(std::string s) {
    toolfmt::Scramble(s, 0);
    return s;
}

TEST(MafcWriter, LayoutOfOneEntry) {
    std::string file = toolfmt::MafcWrite({{u"Ab", "xyz"}});
    std::string plain = Unscramble(file);
    const std::string expect = std::string("MAFC") + std::string("\0\0\0\0", 4) +
                               std::string(8, '\0') + std::string("\0\0\0\1", 4) +
                               std::string("\0\0\0\2", 4) + std::string("\0A\0b", 4) +
                               std::string("\0\0\0\0\0\0\0\3", 8) + "xyz";
    EXPECT_EQ(plain, expect);
    // The scramble key is the low byte of the absolute offset.
    EXPECT_EQ(static_cast<uint8_t>(file[0]), 'M' ^ 0);
    EXPECT_EQ(static_cast<uint8_t>(file[3]), 'C' ^ 3);
    EXPECT_EQ(static_cast<uint8_t>(file[file.size() - 1]), 'z' ^ ((file.size() - 1) & 0xFF));
}

TEST(MafcWriter, RoundTripsThroughItsReader) {
    std::vector<toolfmt::MafcEntry> in = {{u"sys/base.cnut", std::string(300, '\x5A')},
                                          {u"empty", ""},
                                          {u"\u30c6\u30b9\u30c8", "\x01\x02"}};
    std::vector<toolfmt::MafcEntry> out;
    std::string error;
    ASSERT_TRUE(toolfmt::MafcRead(toolfmt::MafcWrite(in), out, error)) << error;
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].name, in[i].name);
        EXPECT_EQ(out[i].data, in[i].data);
    }
}

TEST(MafcReader, RefusesDamagedArchives) {
    std::string good = Unscramble(toolfmt::MafcWrite({{u"a", "data"}}));
    struct Case {
        const char* what;
        std::string plain;
    };
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string bad_zero = good;
    bad_zero[7] = 1;
    std::string huge_count = good;
    huge_count[16] = '\xFF';
    std::string huge_name = good;
    huge_name[20] = '\x7F';
    const Case cases[] = {
        {"empty file", ""},
        {"bad magic", bad_magic},
        {"second word not zero", bad_zero},
        {"count beyond file", huge_count},
        {"name length beyond file", huge_name},
        {"data cut short", good.substr(0, good.size() - 1)},
        {"directory cut short", good.substr(0, 25)},
    };
    for (const Case& c : cases) {
        std::vector<toolfmt::MafcEntry> out;
        std::string error;
        EXPECT_FALSE(toolfmt::MafcRead(toolfmt::MafcScrambleRaw(c.plain), out, error)) << c.what;
    }
}

}  // namespace
