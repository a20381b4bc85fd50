#include "base/DDebug.h"
#include "base/lfmMessage.h"
#include "l3d/render/L3DRenderer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_log;
void Capture(const char* t) {
    g_log += t;
}

struct Quiet {
    Quiet() {
        g_log.clear();
        lfmMessageMode = 0;
        vosk::DDebug::SetOutput(&Capture);
    }
    ~Quiet() {
        vosk::DDebug::SetOutput(nullptr);
        lfmMessageMode = LFM_MODE_SHOW;
    }
};

template <class F>
void ExpectFatal(F f, const char* fragment) {
    g_log.clear();
    EXPECT_THROW(f(), LExceptGame);
    EXPECT_NE(g_log.find(fragment), std::string::npos) << g_log;
}

TEST(Nnid, RegistrationOrderAndCaseFolding) {
    Quiet q;
    LResManager m;
    EXPECT_EQ(m.AddNnid("system"), 0u);
    EXPECT_EQ(m.AddNnid("Chara/Player1/"), 1u);
    EXPECT_EQ(m.AddNnid("effect\\SET"), 2u);
    EXPECT_EQ(m.FindNnid("CHARA/player1/"), 1);
    EXPECT_EQ(m.GetNnid("EFFECT\\set"), 2u);
    EXPECT_STREQ(m.GetNnidName(1), "chara/player1/");
    EXPECT_EQ(m.FindNnid("chara/player2/"), kL3dNoNnid);
    // Same hash (byte sum), different text: both found through one chain.
    EXPECT_EQ(m.AddNnid("ab"), 3u);
    EXPECT_EQ(m.AddNnid("ba"), 4u);
    EXPECT_EQ(m.Record(3).hash, m.Record(4).hash);
    EXPECT_EQ(m.FindNnid("AB"), 3);
    EXPECT_EQ(m.FindNnid("Ba"), 4);
}

TEST(Nnid, DoubleByteCharactersAreNotFolded) {
    Quiet q;
    LResManager m;
    // 0x82 0x60 is a double-byte character whose trail byte is 'A'.
    const char dbcs[] =
        "\x82"
        "A"
        "X";
    const uint32_t id = m.AddNnid(dbcs);
    EXPECT_STREQ(m.GetNnidName(int32_t(id)),
                 "\x82"
                 "A"
                 "x");
    EXPECT_EQ(m.FindNnid("\x82"
                         "a"
                         "x"),
              kL3dNoNnid);
}

TEST(Nnid, GrowthKeepsChainsValid) {
    Quiet q;
    LResManager m;
    for (uint32_t i = 0; i < 300; ++i) EXPECT_EQ(m.AddNnid(("n" + std::to_string(i)).c_str()), i);
    for (uint32_t i = 0; i < 300; ++i)
        EXPECT_EQ(m.FindNnid(("N" + std::to_string(i)).c_str()), int32_t(i));
}

TEST(Nnid, LongNamesAreCut) {
    Quiet q;
    LResManager m;
    const std::string a(300, 'a');
    const std::string b = std::string(263, 'a') + "zzz";
    m.AddNnid(a.c_str());
    EXPECT_EQ(m.Record(0).length, 263u);
    EXPECT_EQ(m.FindNnid(b.c_str()), 0);  // equal after the cut
    // A lead byte at the cut keeps no trail byte.
    const std::string lead = std::string(262, 'b') + "\x82\x60";
    m.AddNnid(lead.c_str());
    EXPECT_EQ(m.Record(1).length, 263u);
    EXPECT_EQ(uint8_t(m.Record(1).name[262]), 0x82u);
    EXPECT_EQ(m.Record(1).name[263], 0);
}

TEST(Nnid, Failures) {
    Quiet q;
    LResManager m;
    m.AddNnid("system");
    ExpectFatal([&] { m.AddNnid(""); }, "[LResManager::AddNnid] 無名は無効");
    ExpectFatal([&] { m.AddNnid("SYSTEM"); }, "すでに名前 \"SYSTEM\" は登録されている");
    ExpectFatal([&] { m.GetNnid("nothing"); }, "名前 \"nothing\" は登録されていません");
    ExpectFatal([&] { m.FindNnid(""); }, "[L3DRenderer::_CalcHash]");
    ExpectFatal([&] { m.GetNnidName(1); }, "番号 1 は異常");
    ExpectFatal([&] { m.GetNnidName(-1); }, "番号 -1 は異常");
}

}  // namespace
