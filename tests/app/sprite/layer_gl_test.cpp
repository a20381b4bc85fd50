// The sprite layer on the device: batching, the blend table, the half-pixel
// rule, geometry and map rebuilds, the level chain and object lifetimes.
#include "app/sprite/SpriteHandles.h"
#include "sprite_test.h"

#include <cmath>

using namespace spritetest;

namespace {

// Returns a signed int so that the difference of two channels can be negative inside EXPECT_NEAR.
int channel(uint32_t argb, int shift) {
    return int((argb >> shift) & 0xFF);
}

// Every channel of a pixel within `tolerance` of the expected colour.
void expectRgb(const d3d9test::Image& image, uint32_t x, uint32_t y, uint32_t expected,
               int tolerance = 2) {
    // Only red, green and blue are compared; alpha is ignored, so callers may leave it out of the
    // expected value. The default tolerance absorbs rounding in blending, while tests of opaque
    // colours pass 0.
    const uint32_t got = image.at(x, y);
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(channel(got, shift), channel(expected, shift), tolerance)
            << "pixel (" << x << ", " << y << ") = " << std::hex << got << " expected " << expected;
}

// ---- batching --------------------------------------------------------------------

TEST(SpriteBatching, ThirtyTwoRectsOfOneTextureDrawInTwoBatches) {
    SpriteRig s;
    SpriteImage* red = s.solid(0xFFFF0000u);
    SpriteRenderer* r = s.manager.createRenderer(64, 48, 1);
    // A grid of eight columns and four rows, with 4-pixel rects set 8 apart. No rect hides
    // another, and the last one starts at (56, 24).
    for (int i = 0; i < 32; ++i) SpriteRig::place(r, red, (i % 8) * 8, (i / 8) * 8, 4, 4);
    const d3d9test::Image image = s.frame();
    EXPECT_EQ(s.manager.drawCalls, 2u);
    EXPECT_EQ(s.manager.rectsDrawn, 32u);
    // Every rect reached the screen, the 32nd (the second batch) too.
    for (int i = 0; i < 32; ++i) expectRgb(image, (i % 8) * 8 + 1, (i / 8) * 8 + 1, 0xFF0000u, 0);

    // 31 rects fit one batch.
    r->destroyRect(r->drawOrder().back());
    // The counters cover one frame only: after this second frame drawCalls is 1, not 3.
    s.frame();
    EXPECT_EQ(s.manager.drawCalls, 1u);
}

TEST(SpriteBatching, ATextureOrBlendChangeFlushesAndDisabledRectsAreSkipped) {
    // One case of the table: the three lists run in parallel, one entry per rect in drawing order,
    // and calls is the number of batches expected.
    struct Row {
        const char* what;
        std::vector<int32_t> blends;    // per rect
        std::vector<int32_t> textures;  // per rect: 0 or 1
        std::vector<bool> enabled;
        uint32_t calls;
    };
    // A batch ends where the blend or texture differs from that of the previous drawn rect, so
    // calls equals the number of runs: 0,0 then 1,1,1 then 0 makes 3. A disabled rect is passed
    // over before this comparison, which is why its different blend does not split its neighbours.
    const Row rows[] = {
        {"alternating blends flush after every rect",
         {0, 1, 0, 1, 2, 3},
         {0, 0, 0, 0, 0, 0},
         {true, true, true, true, true, true},
         6},
        {"runs of one blend share a call",
         {0, 0, 1, 1, 1, 0},
         {0, 0, 0, 0, 0, 0},
         {true, true, true, true, true, true},
         3},
        {"alternating textures flush after every rect",
         {0, 0, 0, 0},
         {0, 1, 0, 1},
         {true, true, true, true},
         4},
        {"a disabled rect between two of a kind joins them",
         {0, 1, 0},
         {0, 0, 0},
         {true, false, true},
         1},
        {"nothing enabled draws nothing", {0, 0}, {0, 0}, {false, false}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new rig for each row, so that rects of earlier rows do not add to the count.
        SpriteRig s;
        SpriteImage* images[2] = {s.solid(0xFFFF0000u), s.solid(0xFF00FF00u)};
        SpriteRenderer* r = s.manager.createRenderer(64, 48, 1);
        for (size_t i = 0; i < row.blends.size(); ++i) {
            SpriteRect* rect =
                SpriteRig::place(r, images[row.textures[i]], int32_t(i) * 5, 0, 4, 4);
            rect->blend = row.blends[i];
            if (!row.enabled[i]) rect->flags &= ~SPRITE_RECT_ENABLE;
        }
        s.frame();
        EXPECT_EQ(s.manager.drawCalls, row.calls);
    }
}

// ---- blend modes -----------------------------------------------------------------

TEST(SpriteBlend, EachModeCombinesSourceAndDestinationAsItsFactorsSay) {
    // Source (200, 100, 50) at alpha 128 over the background (64, 64, 64).
    const double a = 128.0 / 255.0;
    // Computes the expected channel independently of the device. For red, 200 over 64, mode 0
    // gives 100.4 + 31.9 and so 132, mode 1 gives 164, mode 2 gives 232 and mode 3 gives 200 * 64
    // / 255 and so 50. Sums are capped at 255 as the render target does.
    const auto mix = [&](double src, double dst, int mode) {
        double v = 0;
        switch (mode) {
            case 0: v = src * a + dst * (1 - a); break;
            case 1: v = src * a + dst; break;
            case 2: v = src + dst * (1 - a); break;
            case 3: v = src * dst / 255.0; break;
        }
        return uint32_t(std::lround(std::min(v, 255.0)));
    };
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        SpriteRig s;
        SpriteImage* image = s.solid(0x80C86432u);
        SpriteRenderer* r = s.manager.createRenderer(64, 48, 1);
        SpriteRig::place(r, image, 8, 8, 8, 8)->blend = mode;
        // The background must not be black here: with a destination of 0 the first two modes would
        // give the same result.
        const d3d9test::Image out = s.frame(0xFF404040u);
        const uint32_t expected =
            mix(200, 64, mode) << 16 | mix(100, 64, mode) << 8 | mix(50, 64, mode);
        expectRgb(out, 12, 12, expected);
        expectRgb(out, 2, 2, 0x404040u, 0);
    }
}

TEST(SpriteBlend, AlphaTestIsOnForAlphaAndAdditiveOnly) {
    struct Row {
        int32_t mode;
        uint32_t src, dst, test;
    };
    const Row rows[] = {
        {0, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 1},
        {1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, 1},
        {2, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, 0},
        {3, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, 0},
    };
    // One rig serves all rows, so each setBlend has to replace the states left by the row before.
    SpriteRig s;
    L3DDevice& d = *s.rig.device;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        s.manager.setBlend(row.mode, true);
        EXPECT_EQ(d.RenderSlot(D3DRS_SRCBLEND).requested, row.src);
        EXPECT_EQ(d.RenderSlot(D3DRS_DESTBLEND).requested, row.dst);
        EXPECT_EQ(d.RenderSlot(D3DRS_ALPHATESTENABLE).requested, row.test);
        // GREATER with a reference of 0 drops pixels whose alpha is 0. In modes 0 and 1 such a
        // pixel would leave the destination unchanged anyway. In modes 2 and 3 its colour still
        // counts, so there the test must be off.
        if (row.test) {
            EXPECT_EQ(d.RenderSlot(D3DRS_ALPHAFUNC).requested, uint32_t(D3DCMP_GREATER));
            EXPECT_EQ(d.RenderSlot(D3DRS_ALPHAREF).requested, 0u);
        }
    }
    // An unknown mode is stored and changes no state.
    s.manager.setBlend(7, false);
    EXPECT_EQ(s.manager.blend, 7);
    // DESTCOLOR is left over from the last row of the table, so this check relies on mode 3 being
    // set last.
    EXPECT_EQ(d.RenderSlot(D3DRS_SRCBLEND).requested, uint32_t(D3DBLEND_DESTCOLOR));
}

TEST(SpriteBlend, AnUnknownModeDrawsWithThePreviousStates) {
    SpriteRig s;
    SpriteImage* image = s.solid(0x80C86432u);
    SpriteRenderer* r = s.manager.createRenderer(64, 48, 1);
    // This rect must come first, because the unknown mode after it has no states of its own and
    // inherits the additive ones. Red is 200 * 128 / 255 + 64, about 164 or 0xA4.
    SpriteRig::place(r, image, 0, 0, 8, 8)->blend = SPRITE_BLEND_ADD;
    SpriteRig::place(r, image, 16, 0, 8, 8)->blend = 7;
    const d3d9test::Image out = s.frame(0xFF404040u);
    // Both additive: source x alpha + destination.
    expectRgb(out, 4, 4, 0xA47259u);
    expectRgb(out, 20, 4, 0xA47259u);
}

// ---- the half-pixel rule -----------------------------------------------------------

TEST(SpriteHalfPixel, AOnePixelRectCoversExactlyOnePixel) {
    SpriteRig s;
    SpriteImage* image = s.solid(0xFFFFFFFFu);
    SpriteRenderer* r = s.manager.createRenderer(64, 48, 1);
    // Direct3D 9 puts pixel centres at whole coordinates. The rect from 10 to 11 is moved by half
    // a pixel to span 9.5 to 10.5, which holds centre 10 alone.
    SpriteRig::place(r, image, 10, 7, 1, 1);
    const Box box = changed(s.frame(), 0xFF000000u);
    EXPECT_EQ(box.count, 1);
    EXPECT_EQ(box.x0, 10);
    EXPECT_EQ(box.y0, 7);
}

TEST(SpriteHalfPixel, AHalfSizeCanvasCoversWholeScreenPixels) {
    // A 32 x 24 canvas over a 64 x 48 screen: one canvas pixel is 2 x 2.
    SpriteRig s;
    SpriteImage* image = s.solid(0xFFFFFFFFu);
    SpriteRenderer* r = s.manager.createRenderer(32, 24, 1);
    // Half a screen pixel measured in canvas units: 0.5 * 32 / 64. The rect at x = 5 then spans
    // 4.75 to 5.75 on the canvas, or 9.5 to 11.5 on the screen, which covers pixels 10 and 11.
    EXPECT_FLOAT_EQ(r->halfPixelX, 0.25f);
    SpriteRig::place(r, image, 5, 3, 1, 1);
    const Box box = changed(s.frame(), 0xFF000000u);
    EXPECT_EQ(box.count, 4);
    EXPECT_EQ(box.x0, 10);
    EXPECT_EQ(box.y0, 6);
    EXPECT_EQ(box.x1, 11);
    EXPECT_EQ(box.y1, 7);
}

// ---- geometry and map ----------------------------------------------------------------

struct Vertices {
    // The corners are in the order top left, bottom left, top right, bottom right, so indices 0
    // and 2 differ in x or u, and 0 and 1 in y or v.
    float x[4], y[4], u[4], v[4];
};

// Calls rebuild directly, so geometry can be checked without a device or a frame. A rect without
// change flags comes back with the vertices it already had.
Vertices rebuilt(SpriteRect* rect) {
    rect->rebuild();
    Vertices out{};
    for (int i = 0; i < 4; ++i) {
        out.x[i] = rect->vertices[i].position[0];
        out.y[i] = rect->vertices[i].position[1];
        out.u[i] = rect->vertices[i].u;
        out.v[i] = rect->vertices[i].v;
    }
    return out;
}

class SpriteGeometry : public testing::Test {
protected:
    // A 640 x 480 canvas on a 1280 x 960 screen: half pixels of 0.25.
    SpriteGeometry() {
        // The system is given a screen size but no device, which is enough for tests that only
        // compute vertices and levels.
        SpriteSystem sys;
        sys.screenWidth = 1280;
        sys.screenHeight = 960;
        manager.init(sys);
        // Four levels, so the valid range in the level tests is 0 to 3.
        renderer = manager.createRenderer(640, 480, 4);
        image = manager.createImageOf(vosk::rcptr<L3DTexture>(), true);
        // The image has no texture to take a size from, so the size is set by hand; map
        // coordinates are divided by it.
        image->width = 64;
        image->height = 32;
    }
    SpriteManager manager;
    SpriteRenderer* renderer;
    SpriteImage* image;
};

TEST_F(SpriteGeometry, VerticesAreShiftedByHalfACanvasPixelOfTheScreen) {
    SpriteRect* rect = SpriteRig::place(renderer, image, 10, 20, 30, 40);
    const Vertices v = rebuilt(rect);
    const float x[4] = {9.75f, 9.75f, 39.75f, 39.75f}, y[4] = {19.75f, 59.75f, 19.75f, 59.75f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v.x[i], x[i]) << i;
        EXPECT_FLOAT_EQ(v.y[i], y[i]) << i;
    }
    // A rebuild clears both change flags, or every frame would compute the vertices again.
    EXPECT_EQ(rect->flags & (SPRITE_RECT_DRAW_CHANGED | SPRITE_RECT_MAP_CHANGED), 0u);
}

TEST_F(SpriteGeometry, ReverseMirrorsAcrossTheCanvas) {
    SpriteRect* rect = SpriteRig::place(renderer, image, 100, 30, 50, 10);
    rect->flags |= SPRITE_RECT_DRAW_REVERSE_X | SPRITE_RECT_DRAW_REVERSE_Y;
    const Vertices v = rebuilt(rect);
    // The mirrored left edge is canvas minus position minus size: 640 - 100 - 50 = 490, and 480 -
    // 30 - 10 = 440 for y. Vertex 0 stays the left corner, and the half-pixel shift is applied
    // after mirroring, still towards the top left.
    EXPECT_FLOAT_EQ(v.x[0], 490.0f - 0.25f);
    EXPECT_FLOAT_EQ(v.x[2], 540.0f - 0.25f);
    EXPECT_FLOAT_EQ(v.y[0], 440.0f - 0.25f);
    EXPECT_FLOAT_EQ(v.y[1], 450.0f - 0.25f);
}

TEST_F(SpriteGeometry, PivotAndRotationTurnAboutTheDrawPosition) {
    SpriteRect* rect = SpriteRig::place(renderer, image, 100, 100, 20, 10);
    rect->pivotX = 10;
    rect->pivotY = 5;
    // Degrees to radians. The cosine of this float is not exactly 0, hence the tolerance instead
    // of an exact comparison.
    rect->rotation = 90.0f * 0.017453292f;
    const Vertices v = rebuilt(rect);
    // Unrotated: x 90-110, y 95-105 (minus the offsets), about (100, 100).
    // x' = px + dy, y' = py - dx: corner 0 (90, 95) goes to (95, 110).
    EXPECT_NEAR(v.x[0], 95.0f - 0.25f, 1e-3f);
    EXPECT_NEAR(v.y[0], 110.0f - 0.25f, 1e-3f);
    // Corner 3 lies at (+10, +5) from the draw position and goes to (100 + 5, 100 - 10). The
    // quarter pixel is subtracted after the rotation; if it were turned with the corner, the y
    // values would be off by half a unit.
    EXPECT_NEAR(v.x[3], 105.0f - 0.25f, 1e-3f);
    EXPECT_NEAR(v.y[3], 90.0f - 0.25f, 1e-3f);
}

TEST_F(SpriteGeometry, MapCoordinatesComeFromTheImageSizeAndSwapOnReverse) {
    SpriteRect* rect = SpriteRig::place(renderer, image, 0, 0, 10, 10);
    rect->mapX = 16;
    rect->mapY = 8;
    rect->mapWidth = 32;
    rect->mapHeight = 16;
    Vertices v = rebuilt(rect);
    // The edges are 16 / 64 and (16 + 32) / 64 for u, and 8 / 32 and (8 + 16) / 32 for v.
    EXPECT_FLOAT_EQ(v.u[0], 0.25f);
    EXPECT_FLOAT_EQ(v.u[2], 0.75f);
    EXPECT_FLOAT_EQ(v.v[0], 0.25f);
    EXPECT_FLOAT_EQ(v.v[1], 0.75f);
    // The reverse flag alone would not show, because the first rebuild cleared the change flag and
    // it has to be raised again. Only u is swapped; v keeps its order.
    rect->flags |= SPRITE_RECT_MAP_REVERSE_X | SPRITE_RECT_MAP_CHANGED;
    v = rebuilt(rect);
    EXPECT_FLOAT_EQ(v.u[0], 0.75f);
    EXPECT_FLOAT_EQ(v.u[2], 0.25f);
    EXPECT_FLOAT_EQ(v.v[0], 0.25f);
}

TEST_F(SpriteGeometry, UnchangedRectsKeepTheirVertices) {
    SpriteRect* rect = SpriteRig::place(renderer, image, 5, 5, 5, 5);
    rebuilt(rect);
    rect->drawX = 300;  // without the change flag the cache stays
    EXPECT_FLOAT_EQ(rebuilt(rect).x[0], 4.75f);
    rect->markGeometry();
    EXPECT_FLOAT_EQ(rebuilt(rect).x[0], 299.75f);
}

TEST_F(SpriteGeometry, ColourChannelsAreClampedAndRounded) {
    SpriteRect* rect = renderer->createRect(image);
    EXPECT_EQ(rect->vertices[0].diffuse, 0xFFFFFFFFu);
    // The values are clamped to 1, 0 and 0.5; half of 255 is 127.5 and rounds up to 0x80. An alpha
    // of 0.25 gives 63.75 and so 0x40.
    rect->setColor(2.0f, -1.0f, 0.5f);
    rect->setAlpha(0.25f);
    for (const L3D_RENDERER_VERTEX& v : rect->vertices) EXPECT_EQ(v.diffuse, 0x40FF0080u);
    // NaN has to end up as 0, since a comparison with it is false and a conversion to an integer
    // is undefined. The alpha set earlier survives a change of colour.
    rect->setColor(std::nanf(""), 1.0f, 0.0f);
    EXPECT_EQ(rect->vertices[3].diffuse, 0x4000FF00u);
}

// ---- the level chain ---------------------------------------------------------------

TEST_F(SpriteGeometry, LevelsDrawFromLowToHighAndRectsInArrivalOrder) {
    SpriteRect* a = renderer->createRect(image);
    SpriteRect* b = renderer->createRect(image);
    SpriteRect* c = renderer->createRect(image);
    SpriteRect* d = renderer->createRect(image);
    // All four rects start on level 0. Taking out c and a leaves b and d there in their old order.
    c->setLevel(3);
    a->setLevel(2);
    EXPECT_EQ(renderer->drawOrder(), (std::vector<SpriteRect*>{b, d, a, c}));
    // Moving to a higher level draws after every rect of the lower ones.
    b->setLevel(2);
    EXPECT_EQ(renderer->drawOrder(), (std::vector<SpriteRect*>{d, a, b, c}));
    // The emptied chain ends: level 0 is unlinked, level 1 never was.
    d->setLevel(3);
    // Levels without rects are not part of the chain, so firstLevel moves from 0 straight to 2,
    // and -1 marks the end of the chain.
    EXPECT_EQ(renderer->firstLevel, 2);
    EXPECT_EQ(renderer->levels[2].prev, -1);
    EXPECT_EQ(renderer->levels[2].next, 3);
    EXPECT_EQ(renderer->drawOrder(), (std::vector<SpriteRect*>{a, b, c, d}));
    // A level entered below the first becomes the first.
    c->setLevel(1);
    EXPECT_EQ(renderer->firstLevel, 1);
    EXPECT_EQ(renderer->drawOrder(), (std::vector<SpriteRect*>{c, a, b, d}));
    // Out of range: negative as 0, beyond the last as the last.
    a->setLevel(-5);
    EXPECT_EQ(a->level, 0);
    a->setLevel(99);
    EXPECT_EQ(a->level, 3);
    // Emptying levels 1 and 2 by destroying their rects must unlink them just as setLevel does. On
    // level 3, a comes after d because it arrived later.
    renderer->destroyRect(c);
    renderer->destroyRect(b);
    EXPECT_EQ(renderer->firstLevel, 3);
    EXPECT_EQ(renderer->drawOrder(), (std::vector<SpriteRect*>{d, a}));
}

TEST_F(SpriteGeometry, ARendererOfNoLevelsStillHasLevelZero) {
    SpriteRenderer* r = manager.createRenderer(10, 10, 0);
    // A count of 0 is raised to 1, so there is always a level for new rects, and any other level
    // number is clamped to 0.
    EXPECT_EQ(r->levelCount, 1);
    SpriteRect* rect = r->createRect(image);
    EXPECT_EQ(rect->level, 0);
    rect->setLevel(4);
    EXPECT_EQ(rect->level, 0);
}

TEST(SpriteLevels, LaterRectsAndHigherLevelsDrawOnTop) {
    SpriteRig s;
    SpriteImage* red = s.solid(0xFFFF0000u);
    SpriteImage* blue = s.solid(0xFF0000FFu);
    SpriteRenderer* r = s.manager.createRenderer(64, 48, 2);
    // Both rects cover the same pixels on level 0, so the one created later wins until red moves
    // up a level.
    SpriteRect* top = SpriteRig::place(r, red, 0, 0, 8, 8);
    SpriteRig::place(r, blue, 0, 0, 8, 8);
    expectRgb(s.frame(), 4, 4, 0x0000FFu, 0);
    top->setLevel(1);
    expectRgb(s.frame(), 4, 4, 0xFF0000u, 0);
}

TEST(SpriteMap, TheMapRectangleSelectsThePartOfTheImage) {
    SpriteRig s;
    // Left half red, right half green.
    SpriteImage* image = s.solid(0xFFFF0000u, 4, 4);
    L3DTexture* t = image->texture.get();
    int32_t pitch = 0;
    auto* bits = static_cast<uint8_t*>(t->Lock(4, 4, &pitch));
    const uint32_t green = 0xFF00FF00u;
    // Overwrites columns 2 and 3 of each row with green. Rows are stepped by the pitch, and the
    // texture is unlocked before it is drawn.
    for (int y = 0; y < 4; ++y)
        for (int x = 2; x < 4; ++x) std::memcpy(bits + y * pitch + x * 4, &green, 4);
    t->texture->UnlockRect(0);
    SpriteRenderer* r = s.manager.createRenderer(64, 48, 1);
    SpriteRect* rect = SpriteRig::place(r, image, 0, 0, 8, 8);
    rect->mapX = 2;
    rect->mapWidth = 2;
    // Sampled away from the filtered seam between the halves.
    d3d9test::Image out = s.frame();
    // Pixel 4 samples u at 0.5 + 4.5 / 8 * 0.5, about 0.78. That lies between the centres of the
    // green texels 2 and 3, so no red is mixed in and a tolerance of 0 holds.
    expectRgb(out, 4, 4, 0x00FF00u, 0);
    expectRgb(out, 6, 6, 0x00FF00u, 0);
    // Mirrored, the whole image: green on the left.
    rect->mapX = 0;
    rect->mapWidth = 4;
    // After the first frame the coordinates are cached, so the new map values take effect only
    // with the change flag.
    rect->flags |= SPRITE_RECT_MAP_REVERSE_X | SPRITE_RECT_MAP_CHANGED;
    out = s.frame();
    expectRgb(out, 1, 4, 0x00FF00u, 0);
    expectRgb(out, 6, 4, 0xFF0000u, 0);
}

TEST(SpriteColour, TheVertexColourTintsTheTexture) {
    SpriteRig s;
    SpriteImage* white = s.solid(0xFFFFFFFFu);
    SpriteRenderer* r = s.manager.createRenderer(64, 48, 1);
    SpriteRect* rect = SpriteRig::place(r, white, 0, 0, 8, 8);
    rect->setColor(1.0f, 0.5f, 0.0f);
    expectRgb(s.frame(), 4, 4, 0xFF8000u, 1);
    // With alpha 0 the rect adds nothing and the black background shows.
    rect->setAlpha(0.0f);
    expectRgb(s.frame(), 4, 4, 0x000000u, 0);
}

// ---- lifetimes ----------------------------------------------------------------

TEST(SpriteLifetime, ARectOutlivingItsImageKeepsShowingIt) {
    SpriteRig s;
    SpriteImage* red = s.solid(0xFFFF0000u);
    SpriteRenderer* r = s.manager.createRenderer(64, 48, 1);
    SpriteRect* rect = SpriteRig::place(r, red, 0, 0, 8, 8);
    // The rect loses its pointer to the image yet still draws red, so it has to keep the texture
    // alive itself.
    s.manager.destroyImage(red);
    EXPECT_EQ(rect->image, nullptr);
    expectRgb(s.frame(), 4, 4, 0xFF0000u, 0);
}

TEST(SpriteLifetime, DestroyingEndsTheHandlesOfEverythingOwned) {
    // The handle count is not tied to one manager, so the test compares against the starting value
    // instead of assuming zero.
    const uint32_t before = sprite_detail::handleCount();
    {
        SpriteManager m;
        m.init(SpriteSystem{});
        SpriteImage* image = m.createImageOf(vosk::rcptr<L3DTexture>(), true);
        EXPECT_EQ(image->width, 1u);
        SpriteRenderer* r = m.createRenderer(10, 10, 2);
        // Kept as a plain number because the rect is destroyed with its renderer; resolving it
        // later must give null and not a stale pointer.
        const uint64_t rect = r->createRect(image)->handle;
        r->createRect(image);
        // One image, one renderer and two rects. Destroying the renderer takes its rects along and
        // leaves only the image.
        EXPECT_EQ(sprite_detail::handleCount(), before + 4);
        m.destroyRenderer(r);
        EXPECT_EQ(sprite_detail::handleResolve(rect, &m, SpriteHandleKind::kRect), nullptr);
        EXPECT_EQ(sprite_detail::handleCount(), before + 1);
        // Left alive on purpose, so that the end of the block shows the manager's destructor
        // ending the handles of a renderer and its rect.
        m.createRenderer(10, 10, 1)->createRect(image);
    }
    EXPECT_EQ(sprite_detail::handleCount(), before);
}

TEST(SpriteImages, PackImagesAreScaledAndDynamicImagesAreNot) {
    SpriteRig s;
    // Set before any image is created, since the images are expected to have their scaled size
    // from the start.
    s.manager.system.resScale = 2;
    SpriteImage* dynamic = s.manager.createDynamicImage(8, 4);
    EXPECT_EQ(dynamic->width, 8u);
    EXPECT_EQ(dynamic->height, 4u);
    // Uses the same 8 x 4 texture, so the doubled size can come only from the false argument,
    // which marks an image that resScale applies to.
    SpriteImage* scaled = s.manager.createImageOf(dynamic->texture, false);
    EXPECT_EQ(scaled->width, 16u);
    EXPECT_EQ(scaled->height, 8u);
}

}  // namespace
