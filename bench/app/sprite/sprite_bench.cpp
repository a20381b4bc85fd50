// The sprite layer and the glyph fonts against their peers, side by side:
// - 2,000 rects a frame through SpriteManager::draw (cached geometry; moved
//   every frame; alternating blends) against the same quads drawn straight
//   through the device (states, transform, texture, DrawIndexedPrimitiveUP in
//   the same 31-quad batches, and in one draw), each frame finished with
//   glFinish; the frame limit is 16.7 ms;
// - text layout of 1,000 glyphs: SpriteImage::drawText into a dynamic image
//   and the layout alone, against FreeType's own FT_Load_Char(FT_LOAD_RENDER)
//   loop over the same characters of the same face and size.
// Run with SDL_VIDEODRIVER=offscreen (set when absent) and a fixed
// LP_NUM_THREADS; compare medians of repetitions.
#include "app/sprite/SpriteFont.h"
#include "app/sprite/SpriteManager.h"
#include "base/lfmMessage.h"
#include "compat/d3d9/d3d9_window.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/render/L3DRenderer.h"
#include "tests/support/pack_fixtures.h"
#include "tools/formats/csa.h"
#include "tools/formats/file_io.h"
#include "tools/formats/vs_asm.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kRects = 2000;
constexpr int kGlyphs = 1000;
constexpr int kFontSize = 16;

std::string shaderSource(const std::string& name) {
    const char* root = std::getenv("ORV_SOURCE_DIR");
    std::string text, error;
    toolfmt::ReadFile(
        std::string(root ? root : ORV_SOURCE_DIR_DEFAULT) + "/content/shaders/" + name, text,
        error);
    return text;
}

std::string shaderArchive() {
    std::vector<toolfmt::KpfMember> members;
    const std::string skin = shaderSource("skin.vsi");
    for (const L3DShaderInfo& s : kL3dShaderTable) {
        const std::string source = shaderSource(std::string(s.name) + ".vsh");
        for (uint32_t b = 0; b < kL3dBoneVariants; ++b) {
            std::string text, error;
            std::vector<uint32_t> tokens;
            toolfmt::CsaExpandTemplate(source, skin, b, text, error);
            toolfmt::VsAssemble(text, tokens, error);
            members.push_back(
                {std::string(s.name) + "_b" + std::to_string(b), toolfmt::VsTokensToBytes(tokens)});
        }
    }
    return toolfmt::CsaWrite(members);
}

// A device and renderer on a hidden 640 x 480 window, and a manager with one
// 640 x 480 canvas of 2,000 8 x 8 rects of one texture.
struct Scene {
    HWND window = nullptr;
    vosk::rcptr<L3DDevice> device;
    vosk::rcptr<L3DRenderer> renderer;
    std::unique_ptr<SpriteManager> manager;
    SpriteImage* image = nullptr;
    SpriteRenderer* canvas = nullptr;
    std::vector<SpriteRect*> rects;

    Scene() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        lfmMessageMode = 0;
        try {
            l3dInit(nullptr);
            window = d3d9CreateWindow(u"bench", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
            device.New();
            device->Create(window, 0, 0, 0, 0, L3D_CREATE_WINDOW);
            vosk::DFile archive;
            packfix::OpenMemory(archive, shaderArchive(), "renderer.csa");
            renderer.New();
            renderer->Create(device, vosk::rcptr<vosk::DsndManager>(), archive);
            SpriteSystem s;
            s.device = device.get();
            s.renderer = renderer.get();
            s.screenWidth = kWidth;
            s.screenHeight = kHeight;
            manager = std::make_unique<SpriteManager>();
            manager->init(s);
            image = manager->createDynamicImage(16, 16);
            canvas = manager->createRenderer(kWidth, kHeight, 4);
            for (int i = 0; i < kRects; ++i) {
                SpriteRect* r = canvas->createRect(image);
                r->mapWidth = r->mapHeight = 16;
                r->drawX = (i % 80) * 8;
                r->drawY = (i / 80) * 8;
                r->drawWidth = r->drawHeight = 8;
                rects.push_back(r);
            }
        } catch (const LExceptGame&) {
            manager.reset();
        }
    }
    ~Scene() {
        manager.reset();
        renderer.Release();
        device.Release();
        l3dTerm();
        if (window) d3d9DestroyWindow(window);
    }
    IDirect3DDevice9* d3d() const { return device->GetDevice(); }
};

Scene& scene() {
    static Scene s;
    return s;
}

void frame(Scene& s, const std::function<void()>& draw) {
    IDirect3DDevice9* d3d = s.d3d();
    d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    d3d->BeginScene();
    draw();
    d3d->EndScene();
    glFinish();
}

void setMs(benchmark::State& state) {
    state.counters["frameLimitMs"] = 16.7;
}

void Sprites_2000_Cached(benchmark::State& state) {
    Scene& s = scene();
    if (!s.manager) return state.SkipWithError("no device");
    for (SpriteRect* r : s.rects) r->blend = 0;
    for (auto _ : state) frame(s, [&] { s.manager->draw(); });
    state.counters["batches"] = s.manager->drawCalls;
    setMs(state);
}
BENCHMARK(Sprites_2000_Cached)->Unit(benchmark::kMillisecond);

void Sprites_2000_MovedEveryFrame(benchmark::State& state) {
    Scene& s = scene();
    if (!s.manager) return state.SkipWithError("no device");
    for (SpriteRect* r : s.rects) r->blend = 0;
    int32_t shift = 0;
    for (auto _ : state) {
        shift ^= 1;
        for (SpriteRect* r : s.rects) {
            r->drawX += shift ? 1 : -1;
            r->markGeometry();
        }
        frame(s, [&] { s.manager->draw(); });
    }
    state.counters["batches"] = s.manager->drawCalls;
    setMs(state);
}
BENCHMARK(Sprites_2000_MovedEveryFrame)->Unit(benchmark::kMillisecond);

void Sprites_2000_AlternatingBlends(benchmark::State& state) {
    Scene& s = scene();
    if (!s.manager) return state.SkipWithError("no device");
    for (size_t i = 0; i < s.rects.size(); ++i) s.rects[i]->blend = int32_t(i & 1);
    for (auto _ : state) frame(s, [&] { s.manager->draw(); });
    state.counters["batches"] = s.manager->drawCalls;
    for (SpriteRect* r : s.rects) r->blend = 0;
    setMs(state);
}
BENCHMARK(Sprites_2000_AlternatingBlends)->Unit(benchmark::kMillisecond);

// The peer: the same quads, already built, straight through the device.
void devicePeer(benchmark::State& state, uint32_t quadsPerDraw) {
    Scene& s = scene();
    if (!s.manager) return state.SkipWithError("no device");
    std::vector<L3D_RENDERER_VERTEX> vertices;
    std::vector<uint16_t> indices;
    for (SpriteRect* r : s.rects) {
        r->markGeometry();
        r->markMap();
        r->rebuild();
        vertices.insert(vertices.end(), r->vertices, r->vertices + 4);
    }
    for (uint32_t q = 0; q < quadsPerDraw; ++q) {
        const uint16_t n = uint16_t(q * 4);
        for (uint16_t k : {0, 1, 2, 2, 1, 3}) indices.push_back(uint16_t(n + k));
    }
    L3DDevice& d = *s.device;
    float ortho[16];
    sprite_detail::orthoOffCenterRH(ortho, 0, kWidth, kHeight, 0, -1, 1);
    LMat projection, identity;
    std::memcpy(&projection, ortho, sizeof ortho);
    D3DXMatrixIdentity(&identity);
    uint32_t draws = 0;
    for (auto _ : state) {
        frame(s, [&] {
            draws = 0;
            d.SetStateDefault();
            d.SetStateRender(D3DRS_ZENABLE, 0);
            d.SetStateTexStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            d.SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
            d.SetStateRender(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            d.SetStateRender(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            s.renderer->SetShaderTransform(identity, identity, projection);
            for (uint32_t first = 0; first < uint32_t(kRects); first += quadsPerDraw) {
                const uint32_t n = std::min<uint32_t>(quadsPerDraw, uint32_t(kRects) - first);
                d.SetStateTexture(0, s.image->texture->texture);
                d.FlushState();
                d.GetDevice()->DrawIndexedPrimitiveUP(
                    D3DPT_TRIANGLELIST, 0, n * 4, n * 2, indices.data(), D3DFMT_INDEX16,
                    vertices.data() + size_t(first) * 4, sizeof(L3D_RENDERER_VERTEX));
                d.ForgetStreams();
                ++draws;
            }
        });
    }
    state.counters["batches"] = draws;
    setMs(state);
}

void DevicePeer_2000_In31QuadDraws(benchmark::State& state) {
    devicePeer(state, 31);
}
BENCHMARK(DevicePeer_2000_In31QuadDraws)->Unit(benchmark::kMillisecond);

void DevicePeer_2000_InOneDraw(benchmark::State& state) {
    devicePeer(state, kRects);
}
BENCHMARK(DevicePeer_2000_InOneDraw)->Unit(benchmark::kMillisecond);

// ---- glyphs ----------------------------------------------------------------------

// 1,000 characters, Latin and Japanese, in lines of 25.
std::u16string glyphText() {
    const std::u16string pool = u"The quick brown fox 日本語のテキストを描く ABC123";
    std::u16string out;
    int count = 0;
    for (size_t i = 0; count < kGlyphs; ++i) {
        const char16_t c = pool[i % pool.size()];
        if (c == u' ') continue;
        out.push_back(c);
        if (++count % 25 == 0) out.push_back(u'\n');
    }
    return out;
}

void Text_1000Glyphs_DrawText(benchmark::State& state) {
    Scene& s = scene();
    if (!s.manager) return state.SkipWithError("no device");
    SpriteFont* font = s.manager->createFont(kFontSize);
    SpriteImage* image = s.manager->createDynamicImage(512, 1024);
    const std::u16string text = glyphText();
    for (auto _ : state) benchmark::DoNotOptimize(image->drawText(*font, text.c_str()));
    state.SetItemsProcessed(state.iterations() * kGlyphs);
    s.manager->destroyImage(image);
    s.manager->destroyFont(font);
}
BENCHMARK(Text_1000Glyphs_DrawText)->Unit(benchmark::kMicrosecond);

void Text_1000Glyphs_Layout(benchmark::State& state) {
    SpriteFontContext* c = fontCreate(true, kFontSize);
    if (!c) return state.SkipWithError("no font");
    const std::u16string text = glyphText();
    for (auto _ : state) benchmark::DoNotOptimize(sprite_detail::fontMeasureLine(c, text.c_str()));
    state.SetItemsProcessed(state.iterations() * kGlyphs);
    fontDestroy(c);
}
BENCHMARK(Text_1000Glyphs_Layout)->Unit(benchmark::kMicrosecond);

void FreeTypePeer_1000Glyphs_LoadCharRender(benchmark::State& state) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    const std::string file = sprite_detail::fontFileOf(u"ＭＳ ゴシック");
    if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, file.c_str(), 0, &face) != 0)
        return state.SkipWithError("no font");
    FT_Set_Pixel_Sizes(face, 0, kFontSize);
    const std::u16string text = glyphText();
    for (auto _ : state) {
        long advance = 0;
        for (char16_t ch : text) {
            if (ch == u'\n') continue;
            FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP);
            advance += face->glyph->advance.x;
        }
        benchmark::DoNotOptimize(advance);
    }
    state.SetItemsProcessed(state.iterations() * kGlyphs);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}
BENCHMARK(FreeTypePeer_1000Glyphs_LoadCharRender)->Unit(benchmark::kMicrosecond);

}  // namespace
