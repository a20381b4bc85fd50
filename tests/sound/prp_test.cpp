// Group files: the two passes over the text, the defaults, per-sound items,
// the limits on what a file may ask for, and sound file paths.
#include "sound/LSePrp.h"

#include "base/Dmb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Report {
    uint32_t line;
    std::string text;
};

void Collect(void* context, uint32_t line, const char* text) {
    static_cast<std::vector<Report>*>(context)->push_back({line, text});
}

struct Sound {
    const char* name;
    uint32_t count;
    uint32_t flags;
    int32_t priority;
};

struct Case {
    const char* what;
    std::string text;
    uint32_t defaults[3];  // count, flags, priority (as u32)
    std::vector<Sound> sounds;
};

TEST(Prp, GroupsAsTheEngineReadsThem) {
    const Case cases[] = {
        {"quoted flags in @prop", "@prop count=3 flags=\"3d slave\" priority=2\n", {3, 5, 2}, {}},
        {"unquoted flags stop at the blank",
         "@prop flags=3d slave\n@se0 name=a\n",
         {1, 1, uint32_t(-1)},
         {{"a", 1, 1, -1}}},
        {"voice and slave need 3d",
         "@se0 name=a flags=\"voice slave\"\n@se1 name=b flags=\"stop\"\n"
         "@se2 name=c flags=\"3D Voice SLAVE stop junk\"\n",
         {1, 0, uint32_t(-1)},
         {{"a", 1, 0, -1}, {"b", 1, 8, -1}, {"c", 1, 15, -1}}},
        {"a sound number sets the count",
         "@se2 name=hit",
         {1, 0, uint32_t(-1)},
         {{"", 1, 0, -1}, {"", 1, 0, -1}, {"hit", 1, 0, -1}}},
        {"leading zeros count but are not found",
         "@se05 name=a\r\n",
         {1, 0, uint32_t(-1)},
         {{"", 1, 0, -1},
          {"", 1, 0, -1},
          {"", 1, 0, -1},
          {"", 1, 0, -1},
          {"", 1, 0, -1},
          {"", 1, 0, -1}}},
        {"section words and keys without case; values as written",
         "@SE1 NAME=aB Count=2 PRIORITY=-7\n",
         {1, 0, uint32_t(-1)},
         {{"", 1, 0, -1}, {"aB", 2, 0, -7}}},
        {"escaped quote in a name",
         "@se0 name=x\\\"y\n",
         {1, 0, uint32_t(-1)},
         {{"x\"y", 1, 0, -1}}},
        {"negative count keeps the previous one",
         "@prop count=4\n@se0 name=a count=-4\n",
         {4, 0, uint32_t(-1)},
         {{"a", 4, 0, -1}}},
        {"first line of a sound wins; later @prop overrides key by key",
         "@prop count=2 priority=5\n@se0 name=first\n@se0 name=second\n@prop priority=9\n",
         {2, 0, 9},
         {{"first", 2, 0, 9}}},
        {"@se anywhere on a line counts, @select too",
         "junk @se3 more\n@select\n",
         {1, 0, uint32_t(-1)},
         {{"", 1, 0, -1}, {"", 1, 0, -1}, {"", 1, 0, -1}, {"", 1, 0, -1}}},
        {"blank lines, full-width blanks and tabs",
         "\r\n\r\n\t\x81\x40@se0\x81\x40name=\"a b\"\tcount=2\r\n",
         {1, 0, uint32_t(-1)},
         {{"a b", 2, 0, -1}}},
        {"Shift_JIS name whose trail bytes look like a backslash and a quote",
         "@se0 name=\x83\x5c\x83\x41\x95\x5c\n",
         {1, 0, uint32_t(-1)},
         {{"\x83\x5c\x83\x41\x95\x5c", 1, 0, -1}}},
        {"Shift_JIS words between quotes",
         "@se0 name=\"\x8c\x88\x92\x85 \x82\xa0\"\n",
         {1, 0, uint32_t(-1)},
         {{"\x8c\x88\x92\x85 \x82\xa0", 1, 0, -1}}},
        {"no line end after the last line",
         "@se0 name=a count=3",
         {1, 0, uint32_t(-1)},
         {{"a", 3, 0, -1}}},
        {"empty file", "", {1, 0, uint32_t(-1)}, {}},
        {"no comment syntax: note lines are passed over, but an @se in them counts",
         "; sounds of the menu\n# count=9\n@se0 name=a\n; see @se1\n",
         {1, 0, uint32_t(-1)},
         {{"a", 1, 0, -1}, {"", 1, 0, -1}}},
        {"a key without a value reads as empty",
         "@se0 name=a count\n",
         {1, 0, uint32_t(-1)},
         {{"a", 0, 0, -1}}},
        {"unknown keys and a negative number are passed over",
         "@se-1 name=z\n@se0 volume=3 name=a\n",
         {1, 0, uint32_t(-1)},
         {{"a", 1, 0, -1}}},
        {"unterminated quote ends at the line end",
         "@se0 name=\"abc\n@se1 name=d\n",
         {1, 0, uint32_t(-1)},
         {{"abc", 1, 0, -1}, {"d", 1, 0, -1}}},
        {"backslash at the line end",
         "@se0 name=ab\\\n@se1 name=c\\",
         {1, 0, uint32_t(-1)},
         {{"ab", 1, 0, -1}, {"c", 1, 0, -1}}},
        {"big priorities saturate",
         "@se0 name=a priority=99999999999\n",
         {1, 0, uint32_t(-1)},
         {{"a", 1, 0, 0x7FFFFFFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LSePrpGroup g;
        LSeParseGroup(c.text.c_str(), g);
        EXPECT_EQ(g.defaultCount, c.defaults[0]);
        EXPECT_EQ(g.defaultFlags, c.defaults[1]);
        EXPECT_EQ(uint32_t(g.defaultPriority), c.defaults[2]);
        ASSERT_EQ(g.soundCount, c.sounds.size());
        for (uint32_t i = 0; i < g.soundCount; ++i) {
            SCOPED_TRACE(i);
            EXPECT_STREQ(g.sounds[i].name, c.sounds[i].name);
            EXPECT_EQ(g.sounds[i].count, c.sounds[i].count);
            EXPECT_EQ(g.sounds[i].flags, c.sounds[i].flags);
            EXPECT_EQ(g.sounds[i].priority, c.sounds[i].priority);
        }
    }
}

TEST(Prp, LimitsAreReportedWithTheirLines) {
    const std::string text = std::string("@se0 name=a\n") +  // 1
                             "@se4096 name=b\n" +            // 2: beyond the limit
                             "@se2147483647\n" +             // 3: would overflow N + 1
                             "@se99999999999999999999\n" +   // 4
                             "@se1 name=c count=65\r\n" +    // 5: voices cut
                             "@se2 name=" + std::string(400, 'n') + "\n" +  // 6: name cut
                             "@prop count=1000\n";                          // 7
    std::vector<Report> reports;
    LSePrpGroup g;
    LSeParseGroup(text.c_str(), g, &Collect, &reports);
    ASSERT_EQ(g.soundCount, 3u);
    EXPECT_EQ(g.defaultCount, kLsePrpMaxVoices);
    EXPECT_EQ(g.sounds[1].count, kLsePrpMaxVoices);
    EXPECT_EQ(std::string(g.sounds[2].name), std::string(263, 'n'));
    EXPECT_EQ(g.sounds[1].line, 5u);
    EXPECT_EQ(g.sounds[2].line, 6u);
    std::vector<uint32_t> lines;
    for (const Report& r : reports) lines.push_back(r.line);
    EXPECT_EQ(lines, (std::vector<uint32_t>{2, 3, 4, 7, 5, 6}));
    EXPECT_NE(reports[0].text.find("4096"), std::string::npos);
}

TEST(Prp, LongTokensAreCutAndReported) {
    const std::string text = "@se0 name=a\n" + std::string(3000, 'x') + " @se1\n";
    std::vector<Report> reports;
    LSePrpGroup g;
    LSeParseGroup(text.c_str(), g, &Collect, &reports);
    EXPECT_EQ(g.soundCount, 2u);  // the token after the long one is still read
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].line, 2u);
}

TEST(Prp, ManySoundsOnManyLinesAreFoundInOneWalk) {
    std::string text;
    for (uint32_t i = 0; i < kLsePrpMaxSounds; ++i)
        text +=
            "@se" + std::to_string(kLsePrpMaxSounds - 1 - i) + " name=s" + std::to_string(i) + "\n";
    LSePrpGroup g;
    LSeParseGroup(text.c_str(), g);
    ASSERT_EQ(g.soundCount, kLsePrpMaxSounds);
    EXPECT_STREQ(g.sounds[0].name, ("s" + std::to_string(kLsePrpMaxSounds - 1)).c_str());
    EXPECT_EQ(g.sounds[0].line, kLsePrpMaxSounds);
    EXPECT_STREQ(g.sounds[kLsePrpMaxSounds - 1].name, "s0");
}

TEST(Prp, NumbersAndFlagWords) {
    struct IntCase {
        const char* text;
        int32_t value;
    };
    for (const IntCase c :
         {IntCase{"12", 12}, IntCase{"  -3x", -3}, IntCase{"+7", 7}, IntCase{"", 0},
          IntCase{"x1", 0}, IntCase{"-", 0}, IntCase{"2147483648", 2147483647},
          IntCase{"-2147483648", -2147483647 - 1}, IntCase{"-99999999999", -2147483647 - 1}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LSeParseInt(c.text), c.value);
    }
    struct FlagCase {
        const char* text;
        uint32_t flags;
    };
    for (const FlagCase c : {FlagCase{"3d", 1}, FlagCase{"3d voice", 3}, FlagCase{"slave 3d", 5},
                             FlagCase{"STOP", 8}, FlagCase{"3dx stop", 8}, FlagCase{"", 0},
                             FlagCase{"\x81\x40"
                                      "3d\x81\x40slave",
                                      5}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LSeParseFlags(c.text), c.flags);
    }
}

TEST(Prp, SoundPaths) {
    struct PathCase {
        const char* group;
        const char* name;
        const char* path;
    };
    const PathCase cases[] = {
        {"se/player/p1", "../common/hit", "se/common/hit.wav"},
        {"se/player/p1", "hit", "se/player/hit.wav"},
        {"se/player/p1", "./a/b", "se/player/a/b.wav"},
        {"sys", "click", "click.wav"},
        {"se\\menu", "ok", "se/ok.wav"},
        {"/abs/grp", "x", "/abs/x.wav"},
        {"se/p1", "/root/y", "/root/y.wav"},
        {"se/p1", "../../../up", "../../../up.wav"},  // above the root: left for the pack to refuse
        {"se/\x83\x5c/g", "\x83\x41", "se/\x83\x5c/\x83\x41.wav"},
    };
    vosk::DmbSetCodePage932(true);  // as the platform sets it at start-up
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " + " + c.name);
        char out[kLsePrpNameSize];
        EXPECT_STREQ(LSeSoundPath(c.group, c.name, out), c.path);
    }
    vosk::DmbSetCodePage932(false);
    char out[kLsePrpNameSize];
    const std::string longName(300, 'q');
    EXPECT_LE(std::string(LSeSoundPath("a/b", longName.c_str(), out)).size(), 263u);
}

}  // namespace
