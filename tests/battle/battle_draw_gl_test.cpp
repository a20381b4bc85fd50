// The battle drawn headless: the stage model, a player's blob shadow on it, the black background
// of a hit-stop, a player guide's bar and value at their place, a scoretip piece that shows while
// it flies and is gone once it arrives, and the two halves of a split screen.
#include <gtest/gtest.h>

#include <cmath>

#include "app/sprite/SpriteManager.h"
#include "battle/qzPlayer.h"
#include "tests/battle/battle_draw_rig.h"
#include "tests/battle/battle_test_util.h"
#include "tests/support/d3d9_test_device.h"

namespace {

testing::Environment* const g_env =
    testing::AddGlobalTestEnvironment(new battletest::PlatformEnvironment);

constexpr uint32_t W = 160, H = 120;
constexpr uint32_t kBackground = 0x205080u;

using battletest::U16;

qz::EngineParam DrawParam(int players) {
    const std::u16string root = U16(battletest::ScriptRoot("draw"));
    qz::EngineParam p;
    p.system = root + u"sys";
    p.se = root + u"se";
    p.stage = root + u"stage";
    for (int i = 0; i < players; ++i) {
        p.players[i] = root + u"fighter";
        p.playerPresent[i] = true;
    }
    p.drawTargets[0] = true;
    return p;
}

struct Pixel {
    int x, y;
};

// A world point (units) on screen through the camera of player `player` (one view).
Pixel Project(qz::Engine& e, int player, float x, float y, float z, uint32_t width = W,
              uint32_t left = 0, int viewCount = 1) {
    LMat view, projection, vp;
    e.cameras[player]->getViewProjection(view, projection, viewCount);
    D3DXMatrixMultiply(&vp, &view, &projection);
    D3DXVECTOR3 in(x, y, z), ndc;
    D3DXVec3TransformCoord(&ndc, &in, &vp);
    return {int(left) + int(std::lround((ndc.x + 1.0) * width / 2.0)),
            int(std::lround((1.0 - ndc.y) * H / 2.0))};
}

// The pixel, or a colour no test expects when the point is off the picture.
uint32_t At(const d3d9test::Image& image, Pixel p) {
    if (p.x < 0 || p.y < 0 || uint32_t(p.x) >= image.width || uint32_t(p.y) >= image.height) {
        ADD_FAILURE() << "off the picture: " << p.x << "," << p.y;
        return 0xFF00FFu;
    }
    return image.rgb(uint32_t(p.x), uint32_t(p.y));
}

int Brightness(uint32_t rgb) {
    return int((rgb >> 16) & 255) + int((rgb >> 8) & 255) + int(rgb & 255);
}

bool Near(uint32_t a, uint32_t b, int tolerance = 6) {
    return d3d9test::channelDistance(a, b) <= tolerance;
}

class BattleDraw : public ::testing::Test {
protected:
    void SetUp() override { morMessageSetFatal(&battletest::ThrowingHook); }
    void TearDown() override { morMessageSetFatal(nullptr); }
};

TEST_F(BattleDraw, StageShadowAndHitStop) {
    battletest::DrawRig rig(W, H);
    qz::Engine& e = rig.Start(DrawParam(1));
    ASSERT_EQ(e.drawType, 1);
    ASSERT_TRUE(e.stage->model.instance);
    ASSERT_TRUE(e.stage->shadowTexture);
    // Player 0 stands at (0, 0, 1): its shadow is 2 units wide on the floor.
    const Pixel under = Project(e, 0, 0.0f, 0.0f, 1.0f);
    const Pixel floor = Project(e, 0, -3.0f, 0.0f, 1.0f);
    const Pixel wall = Project(e, 0, 6.0f, 0.5f, -8.0f);  // clear of the guide
    rig.Draw(kBackground);
    const d3d9test::Image lit = d3d9test::capture(rig.d3d());
    ASSERT_EQ(lit.width, W);
    EXPECT_FALSE(Near(At(lit, floor), kBackground)) << d3d9test::hex(At(lit, floor));
    EXPECT_FALSE(Near(At(lit, wall), kBackground))
        << "the backdrop " << d3d9test::hex(At(lit, wall));
    EXPECT_LT(Brightness(At(lit, under)) + 60, Brightness(At(lit, floor)))
        << "shadow " << d3d9test::hex(At(lit, under)) << " floor " << d3d9test::hex(At(lit, floor));
    // Without a shadow texture the same pixel shows the floor.
    vosk::rcptr<L3DTexture> shadow = e.stage->shadowTexture;
    e.stage->shadowTexture.Release();
    rig.Draw(kBackground);
    const d3d9test::Image bare = d3d9test::capture(rig.d3d());
    EXPECT_GT(Brightness(At(bare, under)), Brightness(At(lit, under)) + 60);
    e.stage->shadowTexture = shadow;
    // A shadow high above the floor shrinks to its smallest size but keeps its place.
    e.stage->shadowScaleRate = 1.0f;
    e.stage->shadowScaleCut = 0.5f;
    EXPECT_FLOAT_EQ(e.stage->shadowHalfSize(0), 1.0f);
    EXPECT_FLOAT_EQ(e.stage->shadowHalfSize(1024), 0.5f);
    EXPECT_FLOAT_EQ(e.stage->shadowHalfSize(4096), 0.25f);
    // During a hit-stop the stage is not drawn: black behind everything.
    e.quiescenceOwner = 0;
    rig.Draw(kBackground);
    const d3d9test::Image stopped = d3d9test::capture(rig.d3d());
    EXPECT_TRUE(Near(At(stopped, floor), 0x000000u)) << d3d9test::hex(At(stopped, floor));
    EXPECT_TRUE(Near(At(stopped, wall), 0x000000u)) << d3d9test::hex(At(stopped, wall));
    EXPECT_LT(Brightness(At(stopped, under)), Brightness(At(lit, floor)));
    // The fog switch is off after the view, whatever the stage asked for.
    e.quiescenceOwner = 2;
    e.stage->fogEnabled = true;
    e.stage->fogStart = 1.0f;
    e.stage->fogEnd = 2.0f;
    rig.Draw(kBackground);
    EXPECT_FALSE(rig.renderer->fog.enable);
    const d3d9test::Image fogged = d3d9test::capture(rig.d3d());
    // Beyond the fog's end the backdrop takes the fog colour (0.4 grey).
    EXPECT_TRUE(Near(At(fogged, wall), 0x666666u, 8)) << d3d9test::hex(At(fogged, wall));
}

TEST_F(BattleDraw, PlayerGuideShowsTheLifeBarAndValue) {
    battletest::DrawRig rig(W, H);
    qz::Engine& e = rig.Start(DrawParam(1));
    ASSERT_NE(e.playerGuides[0], nullptr);
    ASSERT_EQ(e.players[0]->parameters.size(), 1u);
    ASSERT_EQ(e.players[0]->parameters[0].value, 50);
    rig.Draw(kBackground);
    const d3d9test::Image half = d3d9test::capture(rig.d3d());
    // The bar runs from x 10 to 10 + 100 x rate at y 10 to 20.
    EXPECT_TRUE(Near(half.rgb(30, 15), 0x00FF00u)) << d3d9test::hex(half.rgb(30, 15));
    EXPECT_TRUE(Near(half.rgb(55, 15), 0x00FF00u)) << d3d9test::hex(half.rgb(55, 15));
    EXPECT_FALSE(Near(half.rgb(70, 15), 0x00FF00u)) << d3d9test::hex(half.rgb(70, 15));
    auto textPixels = [](const d3d9test::Image& image) {
        int n = 0;
        for (uint32_t y = 30; y < 50; ++y)
            for (uint32_t x = 10; x < 60; ++x) n += Brightness(image.rgb(x, y)) > 600 ? 1 : 0;
        return n;
    };
    const int fifty = textPixels(half);
    EXPECT_GT(fifty, 5) << "the value is drawn";
    // A new value: the bar follows on the guide's next work, and so does the text.
    e.players[0]->parameters[0].value = 100;
    rig.Update();
    rig.Draw(kBackground);
    const d3d9test::Image full = d3d9test::capture(rig.d3d());
    EXPECT_TRUE(Near(full.rgb(100, 15), 0x00FF00u)) << d3d9test::hex(full.rgb(100, 15));
    EXPECT_FALSE(Near(full.rgb(115, 15), 0x00FF00u));
    EXPECT_NE(textPixels(full), fifty) << "100 and 50 cover other pixels";
}

TEST_F(BattleDraw, ScoretipShowsInFlightAndIsGoneOnArrival) {
    battletest::DrawRig rig(W, H);
    qz::Engine& e = rig.Start(DrawParam(1));
    ASSERT_EQ(e.scoretips->defineCount(), 1);
    ASSERT_TRUE(e.scoretips->defines[0].pieces[0][0].model.instance);
    // A piece 2 units left of the player, 1 up.
    const qz::Fixed3 at{-2048, 1024, 1024};
    e.scoretips->spawn(0, 0, at);
    ASSERT_EQ(e.scoretips->defines[0].live[0], 1);
    rig.Update();
    const Pixel gem = Project(e, 0, -2.0f, 1.0f, 1.0f);
    rig.Draw(kBackground);
    const d3d9test::Image flying = d3d9test::capture(rig.d3d());
    // The gem is yellow (0xFFD040 lit).
    const uint32_t c = At(flying, gem);
    EXPECT_GT((c >> 16) & 255, (c & 255) + 40) << d3d9test::hex(c);
    // Scatter 2 frames (speed 0), hover 2, then 0.5 units a frame toward the player's centre.
    int frames = 1;
    while (e.scoretips->defines[0].live[0] > 0 && frames < 40) {
        rig.Update();
        ++frames;
    }
    EXPECT_EQ(e.scoretips->defines[0].live[0], 0);
    EXPECT_EQ(e.players[0]->parameters[0].value, 55);
    rig.Draw(kBackground);
    const d3d9test::Image after = d3d9test::capture(rig.d3d());
    const uint32_t a = At(after, gem);
    EXPECT_FALSE(((a >> 16) & 255) > (a & 255) + 40) << "the gem is gone " << d3d9test::hex(a);
}

TEST_F(BattleDraw, SplitScreenDrawsEachViewInItsHalf) {
    battletest::DrawRig rig(W, H);
    qz::EngineParam p = DrawParam(2);
    p.drawTargets[1] = true;
    qz::Engine& e = rig.Start(p);
    ASSERT_EQ(e.drawType, 2);
    ASSERT_NE(e.playerGuides[1], nullptr);
    rig.Draw(kBackground);
    const d3d9test::Image split = d3d9test::capture(rig.d3d());
    // Each half has its own guide, its canvas drawn into the half's viewport: the bar (canvas x
    // 10 to 60) covers x 5 to 30 of each half, its black backing up to 55.
    for (uint32_t half : {0u, W / 2}) {
        EXPECT_TRUE(Near(split.rgb(half + 20, 15), 0x00FF00u))
            << d3d9test::hex(split.rgb(half + 20, 15));
        EXPECT_TRUE(Near(split.rgb(half + 45, 15), 0x000000u))
            << d3d9test::hex(split.rgb(half + 45, 15));
    }
    // The floor under the middle of each half (half the aspect ratio: nothing stretched).
    const Pixel left = Project(e, 0, 0.0f, 0.0f, -3.0f, W / 2, 0, 2);
    const Pixel right = Project(e, 1, 0.0f, 0.0f, -3.0f, W / 2, W / 2, 2);
    EXPECT_FALSE(Near(At(split, left), kBackground)) << d3d9test::hex(At(split, left));
    EXPECT_FALSE(Near(At(split, right), kBackground)) << d3d9test::hex(At(split, right));
    LMat v, one, two;
    e.cameras[0]->getViewProjection(v, two, 2);
    e.cameras[0]->getViewProjection(v, one, 1);
    EXPECT_FLOAT_EQ(two._11, one._11 * 2.0f);
    EXPECT_FLOAT_EQ(two._22, one._22);
    // A shared view: only view 0, full screen, and only the first guide.
    e.normalDraw = true;
    rig.Draw(kBackground);
    const d3d9test::Image shared = d3d9test::capture(rig.d3d());
    EXPECT_TRUE(Near(shared.rgb(55, 15), 0x00FF00u)) << d3d9test::hex(shared.rgb(55, 15));
    EXPECT_FALSE(Near(shared.rgb(110, 15), 0x00FF00u)) << d3d9test::hex(shared.rgb(110, 15));
    // No view: only the 2D layers.
    e.drawType = 0;
    rig.Draw(kBackground);
    const d3d9test::Image none = d3d9test::capture(rig.d3d());
    EXPECT_TRUE(Near(At(none, left), kBackground)) << d3d9test::hex(At(none, left));
}

}  // namespace
