// Replay files: recording and playing back each track kind, every cut of a
// file, refused counts and kinds, the version check and the battle
// conditions block. Fixtures come from the tools' own writer, so the engine's
// reader is checked against an independent one.
#include "control/ControllerReplay.h"
#include "control/ReplayFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/control/control_test_util.h"
#include "tools/formats/replay.h"

namespace {

using namespace ctrltest;
using namespace control_detail;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

// Four different bytes, so a header read in the wrong byte order cannot pass as this version.
constexpr uint32_t kVersion = 0x01020304;

// unique_ptr skips the deleter for a null pointer, so morFileClose gets only files that were
// opened. The result of the close is dropped; tests that care compare the bytes on disk
// afterwards.
struct FileCloser {
    void operator()(morFile* f) const { morFileClose(f); }
};
using FilePtr = std::unique_ptr<morFile, FileCloser>;

// A controller whose state follows a fixed pattern per player and frame.
class PatternController : public Controller {
public:
    PatternController(uint32_t historyKind, uint32_t player)
        : Controller(historyKind), player_(player) {}
    // The state depends on the frame and player alone, so a second controller stepped to the same
    // frame gives the expected values. The product wraps modulo 2^32, and frame + 1 keeps player 0
    // from starting with x = 0. For player 1 on frame 0, x is 0x9E3779B1 ^ 0x9E3779B9 = 8:
    // event[3] is set, no status or intr is, and analog[0] is 8/255.
    void step(uint32_t frame) {
        const uint32_t x = (frame + 1) * 2654435761u ^ (player_ * 0x9E3779B9u);
        for (uint32_t b = 0; b < CONTROLLER_BUTTONS; ++b) {
            event[b] = ((x >> b) & 1) != 0;
            status[b] = ((x >> (b + 7)) & 1) != 0;
            intr[b] = ((x >> (b + 13)) & 1) != 0;
            analog[b] = static_cast<float>((x >> b) & 0xFF) / 255.0f;
        }
        // Recording comes last because it stores the state as it stands; called earlier, it would
        // store the frame before.
        recordHistory();
    }

private:
    uint32_t player_;
};

std::string Path(const std::string& dir, const char* name) {
    return dir + "/" + name;
}

// ---- recording and playing back ----

TEST(ReplayRoundTrip, EachKindPlaysBackFrameForFrame) {
    const std::string dir = Scratch();
    struct Case {
        uint32_t kind;
        uint32_t frames[2];
    };
    // The two tracks differ in length, so a reader that took one track's count for both would be
    // caught. The second case also ends its file with a track of no frames, which must still be
    // written and read back with count 0.
    const Case cases[] = {{INPUT_HISTORY_BUTTONS, {601, 3}}, {INPUT_HISTORY_ANALOG, {600, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::u16string path = U16(Path(dir, "r.rep"));
        PatternController p0(c.kind, 0), p1(c.kind, 1);
        for (uint32_t f = 0; f < c.frames[0]; ++f) p0.step(f);
        for (uint32_t f = 0; f < c.frames[1]; ++f) p1.step(f);
        {
            // The braces close the file before it is read again below, once by the tools' reader
            // and once by the engine's; buffered output could otherwise be absent from what they
            // see.
            FilePtr out(replayCreate(path.c_str(), kVersion, 0xCAFEF00D));
            ASSERT_NE(out, nullptr);
            ASSERT_TRUE(p0.writeHistory(out.get()));
            ASSERT_TRUE(p1.writeHistory(out.get()));
        }

        // The independent reader sees the same file.
        toolfmt::Replay parsed;
        std::string error;
        ASSERT_TRUE(toolfmt::ReadReplay(ReadAll(Path(dir, "r.rep")), parsed, error)) << error;
        EXPECT_EQ(parsed.version, kVersion);
        EXPECT_EQ(parsed.seed, 0xCAFEF00Du);
        ASSERT_EQ(parsed.tracks.size(), 2u);
        EXPECT_EQ(parsed.tracks[0].words.size(), c.frames[0]);
        EXPECT_FALSE(parsed.hasConditions);

        uint32_t seed = 0;
        FilePtr in(replayOpen(path.c_str(), kVersion, &seed));
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(seed, 0xCAFEF00Du);
        // Each constructor reads one track from where the file stands, so the order of declaration
        // decides who gets which: r0 the first track, r1 the second.
        ControllerReplay r0(in.get()), r1(in.get());
        EXPECT_EQ(r0.getKind(), CONTROLLER_KIND_REPLAY);
        EXPECT_EQ(r0.history, nullptr);
        ASSERT_EQ(r0.buffer->count, c.frames[0]);
        ASSERT_EQ(r1.buffer->count, c.frames[1]);

        // p0 and p1 now hold just their last frame, so fresh controllers replay the pattern from
        // frame 0. They are not written to a file, and history kind 0 does not matter for the
        // comparison.
        PatternController expect0(0, 0), expect1(0, 1);
        for (uint32_t f = 0; f < c.frames[0]; ++f) {
            r0.refresh();
            expect0.step(f);
            // frameWord packs the event, status and intr flags, so one comparison covers the three
            // sets.
            ASSERT_EQ(r0.frameWord(), expect0.frameWord()) << f;
            for (uint32_t b = 0; b < CONTROLLER_BUTTONS; ++b) {
                // Kind 1 does not carry the values: they stay 0.
                const float want = c.kind == INPUT_HISTORY_ANALOG ? expect0.analog[b] : 0.0f;
                // Exact comparison is right here: both sides come from the same calculation, and a
                // float stored as its 32 bits returns unchanged.
                ASSERT_EQ(r0.analog[b], want) << f << " " << b;
            }
            // The tracks have different lengths, and a refresh past the shorter one's end would be
            // fatal. In the second case r1 is not refreshed at all.
            if (f < c.frames[1]) {
                r1.refresh();
                expect1.step(f);
                ASSERT_EQ(r1.frameWord(), expect1.frameWord()) << f;
            }
        }
    }
}

TEST(ReplayPlayback, PlayingPastTheEndIsRefused) {
    const std::string dir = Scratch();
    toolfmt::Replay replay;
    replay.version = kVersion;
    replay.tracks.resize(2);
    // Bits 0, 16 and 32: button 0 in each of the three 16-bit groups of a frame word. The second
    // track keeps no words.
    replay.tracks[0].words = {0x1'0001'0001ull};
    WriteAll(Path(dir, "r.rep"), toolfmt::WriteReplay(replay));

    MessageCapture capture;
    uint32_t seed = 0;
    FilePtr in(replayOpen(U16(Path(dir, "r.rep")).c_str(), kVersion, &seed));
    ASSERT_NE(in, nullptr);
    // The declaration order matters: the first object takes the track with one frame, the second
    // the track without frames. Neither constructor reports anything, so an empty track is valid
    // until it is played.
    ControllerReplay one(in.get()), empty(in.get());
    EXPECT_TRUE(capture.All().empty());
    // A track with no frames ends the game on its first refresh.
    EXPECT_TRUE(empty.buffer->words.empty());
    EXPECT_THROW(empty.refresh(), Fatal);
    EXPECT_EQ(capture.LastError(), u"Error: [ControllerReplay::refresh] リプレイ異常");

    one.refresh();
    EXPECT_TRUE(one.event[0] && one.status[0] && one.intr[0]);
    // Scripts may change the state; the next refresh past the end leaves it.
    one.event[5] = true;
    // The message expected next has the same text as the one already captured, so without
    // clearing, the check would pass even if nothing new were reported.
    capture.Clear();
    // This handler returns instead of throwing, so refresh carries on after its message and the
    // state it leaves behind can be checked.
    morMessageSetFatal([](int32_t) {});
    one.refresh();
    EXPECT_EQ(capture.LastError(), u"Error: [ControllerReplay::refresh] リプレイ異常");
    // event[5] was set by hand and status[0] came from the last recorded frame; both survive, so
    // the failed refresh neither clears nor reloads the state.
    EXPECT_TRUE(one.event[5] && one.status[0]);
}

// ---- damaged files ----

// The file a truncation table cuts: a kind-2 track of two frames, then a
// kind-1 track of two frames.
std::string CutFixture() {
    toolfmt::Replay replay;
    replay.version = kVersion;
    replay.seed = 5;
    replay.tracks.resize(2);
    replay.tracks[0].kind = 2;
    replay.tracks[0].words = {1, 2};
    // Sixteen values for each of the two frames. With the words this makes 2 * (8 + 64) = 144
    // bytes of frame data.
    replay.tracks[0].analog.assign(32, 0.5f);
    replay.tracks[1].words = {3, 4};
    return toolfmt::WriteReplay(replay);
}

// Which read fails first when the file ends after `size` bytes, in the
// order the reads happen: version, seed, then per track kind and count, then
// frames (a word, then for kind 2 sixteen values).
std::string ExpectedFailure(size_t size) {
    if (size < 8) return "File::readU32";
    const size_t track0 = 8, frames0 = track0 + 8, track1 = frames0 + 144, frames1 = track1 + 8;
    if (size < frames0) return "File::readU32";
    // A kind-2 frame takes 72 bytes, the word in the first 8. With 18 bytes, (18 - 16) % 72 = 2
    // falls in the word; with 30 bytes, 14 falls in the values. A cut exactly between two frames,
    // at 88, gives 0: the next read is again a word.
    if (size < track1) return (size - frames0) % 72 < 8 ? "File::readU64" : "File::readF32";
    if (size < frames1) return "File::readU32";
    if (size < frames1 + 16) return "File::readU64";
    return "";
}

TEST(ReplayDamage, EveryCutIsRefusedWithTheFailingRead) {
    const std::string dir = Scratch();
    const std::string whole = CutFixture();
    // Ties the fixture to the offsets in ExpectedFailure: 184 bytes in all. If the fixture
    // changes, this stops the test before the table gives misleading answers.
    ASSERT_EQ(whole.size(), 8 + 8 + 144 + 8 + 16u);
    const std::u16string path = U16(Path(dir, "cut.rep"));
    MessageCapture capture;
    // The last pass, with cut equal to the size, writes the whole file and must succeed, which
    // shows that the refusals come from the cuts and not from the fixture.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        WriteAll(Path(dir, "cut.rep"), whole.substr(0, cut));
        capture.Clear();
        const std::string expected = ExpectedFailure(cut);
        bool failed = false;
        // Opening, building either track reader or refreshing may sit inside this block because
        // the test does not care which call fails, just which read. Leaving it also closes the
        // file before the next pass rewrites it.
        try {
            uint32_t seed = 0;
            FilePtr in(replayOpen(path.c_str(), kVersion, &seed));
            ASSERT_NE(in, nullptr);
            // The conditions check walks the same tracks; it leaves the
            // reporting to the track reader.
            ReplayInfo none;
            EXPECT_TRUE(replayCheckInfo(in.get(), none));
            ControllerReplay r0(in.get());
            ControllerReplay r1(in.get());
            r0.refresh();
            r0.refresh();
            r1.refresh();
            r1.refresh();
            // Both values belong to the second and last frame of their track, so they show that
            // each reader advanced to its end and did not run into the other's data.
            EXPECT_EQ(r0.analog[15], 0.5f);
            EXPECT_EQ(r1.frameWord(), 4u);
        } catch (const Fatal&) {
            failed = true;
        }
        if (expected.empty()) {
            EXPECT_FALSE(failed);
            EXPECT_TRUE(capture.All().empty());
        } else {
            EXPECT_TRUE(failed);
            EXPECT_EQ(capture.LastError(), FileError(expected.c_str()));
        }
    }
}

TEST(ReplayDamage, UnknownTrackKindsAreRefused) {
    const std::string dir = Scratch();
    MessageCapture capture;
    // The neighbours of the valid kinds 1 and 2, and the largest value, which the message must
    // print unsigned as 4294967295.
    for (uint32_t kind : {0u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(kind);
        std::string bytes;
        // A bare track without the version and seed, so it is opened with morFileOpen rather than
        // replayOpen. Its count matches the one word that follows; the kind alone is wrong.
        PutU32(bytes, kind);
        PutU32(bytes, 1);
        PutU64(bytes, 0);
        WriteAll(Path(dir, "k.rep"), bytes);
        FilePtr in(morFileOpen(MOR_FILE_MODE_READ_DISK, U16(Path(dir, "k.rep")).c_str(), 0));
        ASSERT_NE(in, nullptr);
        EXPECT_THROW(ControllerReplay r(in.get()), Fatal);
        EXPECT_EQ(capture.LastError(),
                  u"Error: [ControllerReplay::ControllerReplay] 不明なリプレイ種別です(" +
                      U16(std::to_string(kind)) + u")");
    }
}

TEST(ReplayHeader, AnotherVersionIsRefusedBeforeAnyTrackIsRead) {
    const std::string dir = Scratch();
    std::string bytes;
    PutU32(bytes, kVersion + 1);
    PutU32(bytes, 9);
    PutU32(bytes, 77);  // no valid track follows
    WriteAll(Path(dir, "v.rep"), bytes);
    MessageCapture capture;
    uint32_t seed = 0xAAAA;
    EXPECT_THROW(replayOpen(U16(Path(dir, "v.rep")).c_str(), kVersion, &seed), Fatal);
    EXPECT_EQ(capture.LastError(),
              u"Error: [qz::Engine::setupResources] リプレイデータのバージョンが異なります");
    // A single message: reading on to the broken track would have added another.
    EXPECT_EQ(capture.All().size(), 1u);
    // The file's seed is 9, so the old value shows that the caller's variable is not written when
    // the version is refused.
    EXPECT_EQ(seed, 0xAAAAu);
    EXPECT_EQ(mor_detail::morFileOpenDescriptorCount(), 0u);  // closed before the message
}

TEST(ReplayHeader, FilesThatCannotBeOpenedNameTheirPath) {
    const std::string dir = Scratch();
    MessageCapture capture;
    const std::u16string missing = U16(Path(dir, "missing.rep"));
    uint32_t seed = 0;
    EXPECT_THROW(replayOpen(missing.c_str(), kVersion, &seed), Fatal);
    EXPECT_EQ(capture.LastError(), u"Error: [File::create] \"" + missing + u"\"を開けません。");
    // The parent folder does not exist, so even creating the file must fail, and with the same
    // message as a failed open for reading.
    const std::u16string noFolder = U16(Path(dir, "no/such/folder.rep"));
    EXPECT_THROW(replayCreate(noFolder.c_str(), kVersion, 1), Fatal);
    EXPECT_EQ(capture.LastError(), u"Error: [File::create] \"" + noFolder + u"\"を開けません。");
}

TEST(ReplayHeader, RecordingTruncatesAndWritesVersionThenSeed) {
    const std::string dir = Scratch();
    // Longer than the 8-byte header, so old content left behind would show in the comparison.
    WriteAll(Path(dir, "h.rep"), std::string(100, 'x'));
    FilePtr out(replayCreate(U16(Path(dir, "h.rep")).c_str(), kVersion, 0x0A0B0C0D));
    ASSERT_NE(out, nullptr);
    // Closes the file, so the header is on disk before it is read back.
    out.reset();
    std::string expected;
    PutU32(expected, kVersion);
    PutU32(expected, 0x0A0B0C0D);
    // A battle that never ends normally leaves only the header.
    EXPECT_EQ(ReadAll(Path(dir, "h.rep")), expected);
}

// ---- the conditions block ----

ReplayInfo SampleInfo() {
    // The players differ on purpose: one has no brain but the camera, the other a brain with a
    // level and no camera, so swapped entries or fields do not compare equal. engineVersion keeps
    // its default.
    ReplayInfo info;
    info.seed = 1234;
    info.system = u"system/";
    info.stage = u"stage/forest/";
    info.playerCount = 2;
    info.players[0] = {u"player/kaede/", u"", 0, true};
    info.players[1] = {u"player/rin/", u"brain/normal/", 3, false};
    return info;
}

// A recorded file with both tracks and, optionally, the block.
void Record(const std::string& path, const ReplayInfo* info, uint32_t players = 2) {
    PatternController p[2] = {{1, 0}, {1, 1}};
    for (uint32_t f = 0; f < 5; ++f)
        for (auto& c : p) c.step(f);
    FilePtr out(replayCreate(U16(path).c_str(), kVersion, 1234));
    ASSERT_NE(out, nullptr);
    for (uint32_t i = 0; i < players; ++i) ASSERT_TRUE(p[i].writeHistory(out.get()));
    if (info) {
        ASSERT_TRUE(replayWriteInfo(out.get(), *info));
    }
}

TEST(ReplayConditions, PresentBlockRoundTripsAndLeavesTheTracksInPlace) {
    const std::string dir = Scratch();
    const ReplayInfo info = SampleInfo();
    Record(Path(dir, "c.rep"), &info);
    uint32_t seed = 0;
    FilePtr in(replayOpen(U16(Path(dir, "c.rep")).c_str(), kVersion, &seed));
    ASSERT_NE(in, nullptr);
    ReplayInfo read;
    std::u16string reason;
    // The reason is a char16_t string, which an ordinary stream cannot print, so a failure shows
    // its length.
    ASSERT_EQ(replayReadInfo(in.get(), read, &reason), ReplayInfoState::Present) << reason.size();
    EXPECT_EQ(read, info);
    EXPECT_TRUE(replayCheckInfo(in.get(), info));
    // The tracks are read from where the header ended.
    ControllerReplay r0(in.get()), r1(in.get());
    EXPECT_EQ(r0.buffer->count, 5u);
    EXPECT_EQ(r1.buffer->count, 5u);

    // The tools' reader lists the block the engine wrote.
    toolfmt::Replay parsed;
    std::string error;
    ASSERT_TRUE(toolfmt::ReadReplay(ReadAll(Path(dir, "c.rep")), parsed, error)) << error;
    ASSERT_TRUE(parsed.hasConditions);
    EXPECT_EQ(parsed.conditions.stage, u"stage/forest/");
    ASSERT_EQ(parsed.conditions.players.size(), 2u);
    EXPECT_EQ(parsed.conditions.players[1].brain, u"brain/normal/");
    EXPECT_EQ(parsed.conditions.players[1].brainLevel, 3);
}

// Original files end after their last track, and other trailing bytes are
// none of ours: no check is made.
TEST(ReplayConditions, AbsentBlockPassesWithoutCheck) {
    const std::string dir = Scratch();
    Record(Path(dir, "a.rep"), nullptr);
    std::string withJunk = ReadAll(Path(dir, "a.rep"));
    // Four bytes that are not the block's magic: trailing data of this sort counts as no block,
    // not as a damaged one.
    PutU32(withJunk, 7);
    WriteAll(Path(dir, "junk.rep"), withJunk);
    for (const char* name : {"a.rep", "junk.rep"}) {
        SCOPED_TRACE(name);
        uint32_t seed = 0;
        FilePtr in(replayOpen(U16(Path(dir, name)).c_str(), kVersion, &seed));
        ASSERT_NE(in, nullptr);
        ReplayInfo read;
        EXPECT_EQ(replayReadInfo(in.get(), read, nullptr), ReplayInfoState::Absent);
        // The stage differs from anything recorded, so a pass shows that nothing was compared.
        ReplayInfo other = SampleInfo();
        other.stage = u"stage/elsewhere/";
        EXPECT_TRUE(replayCheckInfo(in.get(), other));
        ControllerReplay r0(in.get());
        EXPECT_EQ(r0.buffer->count, 5u);
    }
}

TEST(ReplayConditions, EachDifferingFactIsRefusedByName) {
    const std::string dir = Scratch();
    const ReplayInfo recorded = SampleInfo();
    Record(Path(dir, "m.rep"), &recorded);
    struct Row {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*change)(ReplayInfo&);
        std::u16string difference;
    };
    const Row rows[] = {
        {"engine", [](ReplayInfo& i) { i.engineVersion = u"other"; },
         u"engine: \"orvandel-engine 1\" in the replay, \"other\" now"},
        {"seed", [](ReplayInfo& i) { i.seed = 1; }, u"seed: 1234 in the replay, 1 now"},
        {"system", [](ReplayInfo& i) { i.system = u"sys2/"; },
         u"system: \"system/\" in the replay, \"sys2/\" now"},
        {"stage", [](ReplayInfo& i) { i.stage = u"stage/cave/"; },
         u"stage: \"stage/forest/\" in the replay, \"stage/cave/\" now"},
        {"players", [](ReplayInfo& i) { i.playerCount = 1; }, u"players: 2 in the replay, 1 now"},
        {"directory", [](ReplayInfo& i) { i.players[1].dir = u"player/kaede/"; },
         u"player 1 directory: \"player/rin/\" in the replay, \"player/kaede/\" now"},
        {"brain", [](ReplayInfo& i) { i.players[1].brain = u""; },
         u"player 1 brain: \"brain/normal/\" in the replay, \"\" now"},
        {"level", [](ReplayInfo& i) { i.players[1].brainLevel = -2; },
         u"player 1 brain level: 3 in the replay, -2 now"},
        {"camera", [](ReplayInfo& i) { i.players[0].camera = false; },
         u"player 0 camera: on in the replay, off now"},
    };
    MessageCapture capture;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts again from the recorded facts and changes one of them, so the reported
        // difference can only be that one. The recorded side is the first argument and appears as
        // "in the replay", the current side as "now".
        ReplayInfo current = recorded;
        r.change(current);
        EXPECT_EQ(replayInfoDifference(recorded, current), r.difference);
        uint32_t seed = 0;
        FilePtr in(replayOpen(U16(Path(dir, "m.rep")).c_str(), kVersion, &seed));
        ASSERT_NE(in, nullptr);
        EXPECT_THROW(replayCheckInfo(in.get(), current), Fatal);
        EXPECT_EQ(capture.LastError(),
                  u"Error: [qz::Engine::setupResources] リプレイデータの対戦条件が異なります(" +
                      r.difference + u")");
    }
    // The entries of players that do not exist are not compared.
    ReplayInfo a, b;
    a.playerCount = b.playerCount = 1;
    // Player 1 lies beyond the count of 1, so its directory must not make the two differ.
    b.players[1].dir = u"x/";
    EXPECT_EQ(replayInfoDifference(a, b), u"");
}

TEST(ReplayConditions, DamagedBlocksAreRefused) {
    const std::string dir = Scratch();
    const ReplayInfo info = SampleInfo();
    Record(Path(dir, "d.rep"), &info);
    const std::string good = ReadAll(Path(dir, "d.rep"));
    // Two kind-1 tracks of five frames follow the 8-byte header: 8 + 2 * 48 = 104. The length is
    // then at 108, the format at 112 and the first string's length at 116.
    const size_t block = 8 + 2 * (8 + 5 * 8);  // the magic's offset
    ASSERT_EQ(GetU32(good, block), REPLAY_INFO_MAGIC);
    const uint32_t length = GetU32(good, block + 4);

    // Gives a copy of the good file with four bytes overwritten in place. The size stays the same,
    // so each such row has one wrong number and nothing else.
    auto withU32 = [&](size_t at, uint32_t v) {
        std::string s = good;
        std::string b;
        PutU32(b, v);
        s.replace(at, 4, b);
        return s;
    };
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Header and first track, 56 bytes, then the untouched block, which still speaks of two
    // players.
    std::string oneTrack = good.substr(0, 8 + 48) + good.substr(block);
    // The lengths are wrong in both directions: too long runs past the file, too short cuts the
    // last field. The huge one guards against wrapping: added to offset 112 in 32 bits, 0xFFFFFFF0
    // gives 96, which would look like a place inside the file.
    const Row rows[] = {
        {"cut block", good.substr(0, good.size() - 1)},
        {"length past the end", withU32(block + 4, length + 1)},
        {"huge length", withU32(block + 4, 0xFFFFFFF0u)},
        {"short length", withU32(block + 4, length - 1)},
        {"unknown format", withU32(block + 8, 2)},
        {"string past the block", withU32(block + 12, 0x7FFFFFFFu)},
        {"tracks and players disagree", oneTrack},
    };
    MessageCapture capture;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WriteAll(Path(dir, "bad.rep"), r.bytes);
        uint32_t seed = 0;
        FilePtr in(replayOpen(U16(Path(dir, "bad.rep")).c_str(), kVersion, &seed));
        ASSERT_NE(in, nullptr);
        ReplayInfo read;
        std::u16string reason;
        // Reading reports damage through its result and the reason; the check below turns the same
        // finding into a fatal message.
        EXPECT_EQ(replayReadInfo(in.get(), read, &reason), ReplayInfoState::Damaged);
        EXPECT_FALSE(reason.empty());
        EXPECT_THROW(replayCheckInfo(in.get(), info), Fatal);
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the reason in brackets free to vary by row.
        EXPECT_EQ(
            capture.LastError().rfind(
                u"Error: [qz::Engine::setupResources] リプレイデータの対戦条件を読めません(", 0),
            0u);
        // The tools' reader refuses it too.
        toolfmt::Replay parsed;
        std::string error;
        EXPECT_FALSE(toolfmt::ReadReplay(r.bytes, parsed, error));
    }
}

// The block of a battle with fewer players follows fewer tracks; the
// tools' writer and the engine agree on its bytes.
TEST(ReplayConditions, BlockAfterOneOrNoTracksFromTheToolsWriter) {
    const std::string dir = Scratch();
    // With no players the block starts right after the header, at offset 8; with one it follows a
    // single track.
    for (uint32_t players : {0u, 1u}) {
        SCOPED_TRACE(players);
        toolfmt::Replay replay;
        replay.version = kVersion;
        replay.seed = 42;
        replay.hasConditions = true;
        replay.conditions.engineVersion = u"orvandel-engine 1";
        replay.conditions.seed = 42;
        replay.conditions.system = u"system/";
        replay.conditions.stage = u"stage/s/";
        for (uint32_t i = 0; i < players; ++i) {
            replay.tracks.push_back({1, {0x1'0001'0001ull, 8}, {}});
            // A negative level must come back as -1, so the sign has to survive writing and
            // reading.
            replay.conditions.players.push_back({u"player/p/", u"brain/b/", -1, true});
        }
        const std::string bytes = toolfmt::WriteReplay(replay);
        WriteAll(Path(dir, "t.rep"), bytes);
        uint32_t seed = 0;
        FilePtr in(replayOpen(U16(Path(dir, "t.rep")).c_str(), kVersion, &seed));
        ASSERT_NE(in, nullptr);
        ReplayInfo read;
        ASSERT_EQ(replayReadInfo(in.get(), read, nullptr), ReplayInfoState::Present);
        // engineVersion is left at its default, which must equal the string the tools' writer was
        // given above.
        ReplayInfo expected;
        expected.seed = 42;
        expected.system = u"system/";
        expected.stage = u"stage/s/";
        expected.playerCount = players;
        if (players) expected.players[0] = {u"player/p/", u"brain/b/", -1, true};
        EXPECT_EQ(read, expected);

        // The engine's writer gives the same bytes.
        const std::string mine = Path(dir, "mine.rep");
        {
            FilePtr out(replayCreate(U16(mine).c_str(), kVersion, 42));
            ASSERT_NE(out, nullptr);
            if (players) {
                ControllerNone c(1);
                // Builds the two words of the tools' track: button 0 in the three sets gives
                // 0x1'0001'0001, then event[3] alone gives 1 << 3 = 8. The flags stay set between
                // recordings, so they are cleared before the second.
                c.event[0] = c.status[0] = c.intr[0] = true;
                c.recordHistory();
                c.event[0] = c.status[0] = c.intr[0] = false;
                c.event[3] = true;
                c.recordHistory();
                ASSERT_TRUE(c.writeHistory(out.get()));
            }
            ASSERT_TRUE(replayWriteInfo(out.get(), expected));
        }
        // Compares header, track and block byte for byte; the braces above have closed the file by
        // now.
        EXPECT_EQ(ReadAll(mine), bytes);
    }
}

}  // namespace
