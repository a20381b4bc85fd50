// The sprite layer: images, glyph fonts and renderers (virtual canvases of
// rects sorted into levels) owned by one manager, drawn through the 3D device
// in batches of rects that share a texture and a blend mode.
//
// Main thread only. Every object a manager makes carries a handle of the
// sprite handle table (SpriteHandles.h): scripts see only handles, and a
// handle is resolved against its kind and its manager before use.
#pragma once

#include "base/rcptr.h"
#include "l3d/device/L3DDevice.h"
#include "platform/morContainer.h"

#include <cstdint>
#include <vector>

class L3DRenderer;
class SpriteFont;
class SpriteManager;
class SpriteRenderer;
struct SpriteFontContext;

// What a manager takes from its system: the device and renderer it draws
// with, the resource scale of sprite images, the configured screen size (for
// the half-pixel offsets) and the pack that images are loaded from.
struct SpriteSystem {
    L3DDevice* device = nullptr;
    L3DRenderer* renderer = nullptr;  // null: nothing is drawn
    uint32_t resScale = 1;
    uint32_t screenWidth = 0;
    uint32_t screenHeight = 0;
    int32_t pack = 0;
};

// Blend modes of rects (SpriteManager::setBlend).
constexpr int32_t SPRITE_BLEND_ALPHA = 0;
constexpr int32_t SPRITE_BLEND_ADD = 1;
constexpr int32_t SPRITE_BLEND_PREMULTIPLIED = 2;
constexpr int32_t SPRITE_BLEND_MULTIPLY = 3;

// Rect flag bits.
constexpr uint32_t SPRITE_RECT_ENABLE = 0x01;
constexpr uint32_t SPRITE_RECT_DRAW_REVERSE_X = 0x02;
constexpr uint32_t SPRITE_RECT_DRAW_REVERSE_Y = 0x04;
constexpr uint32_t SPRITE_RECT_MAP_REVERSE_X = 0x08;
constexpr uint32_t SPRITE_RECT_MAP_REVERSE_Y = 0x10;
constexpr uint32_t SPRITE_RECT_DRAW_CHANGED = 0x20;
constexpr uint32_t SPRITE_RECT_MAP_CHANGED = 0x40;
constexpr uint32_t SPRITE_RECT_NEW = 0x61;

// Batch room: 128 vertices and 256 indices, so at most 31 rects a draw call.
constexpr uint32_t SPRITE_BATCH_VERTICES = 128;
constexpr uint32_t SPRITE_BATCH_INDICES = 256;

struct SpriteTextSize {
    int32_t width = 0;
    int32_t height = 0;
};

class SpriteImage {
public:
    SpriteManager* manager = nullptr;
    morListLink link{};
    vosk::rcptr<L3DTexture> texture;
    uint32_t width = 1;
    uint32_t height = 1;
    bool unscaled = false;
    uint64_t handle = 0;

    SpriteImage(SpriteManager* manager, vosk::rcptr<L3DTexture> texture, bool unscaled);
    ~SpriteImage();
    SpriteImage(const SpriteImage&) = delete;
    SpriteImage& operator=(const SpriteImage&) = delete;

    // Draws the text into the (dynamic) image's alpha; the size of the text
    // (Glyph fonts, SpriteFont.cpp).
    SpriteTextSize drawText(SpriteFont& font, const char16_t* text);
};

class SpriteFont {
public:
    SpriteManager* manager = nullptr;
    morListLink link{};
    SpriteFontContext* context = nullptr;
    uint64_t handle = 0;

    SpriteFont(SpriteManager* manager, SpriteFontContext* context);
    ~SpriteFont();
    SpriteFont(const SpriteFont&) = delete;
    SpriteFont& operator=(const SpriteFont&) = delete;
};

class SpriteRect {
public:
    SpriteRenderer* renderer = nullptr;
    SpriteImage* image = nullptr;  // null once the image is destroyed
    int32_t level = -1;
    morListLink link{};
    uint32_t flags = 0;
    L3D_RENDERER_VERTEX vertices[4]{};
    int32_t pivotX = 0, pivotY = 0;
    int32_t drawX = 0, drawY = 0, drawWidth = 0, drawHeight = 0;
    float rotation = 0.0f;
    int32_t mapX = 0, mapY = 0, mapWidth = 0, mapHeight = 0;
    int32_t blend = 0;
    // The rect keeps what it shows: its own reference to the image's texture
    // and the image size, so that destroying the image leaves no dangling
    // pointer behind.
    vosk::rcptr<L3DTexture> texture;
    uint32_t imageWidth = 1, imageHeight = 1;
    uint64_t handle = 0;

    // Flags 0x61, colour opaque white, all numbers 0, placed in level 0.
    void init(SpriteRenderer* renderer, SpriteImage* image);
    // Moves the rect to the end of `level` (clamped to the renderer's levels).
    void setLevel(int32_t level);
    // Channels clamped to 0-1 and stored as bytes of all four vertices.
    void setColor(float r, float g, float b);
    void setAlpha(float a);
    void markGeometry() { flags |= SPRITE_RECT_DRAW_CHANGED; }
    void markMap() { flags |= SPRITE_RECT_MAP_CHANGED; }
    // Rebuilds the cached vertices when bit 5 or 6 is set and clears both.
    void rebuild();
};

struct SpriteLevel {
    morList rects;
    int32_t prev = -1;  // previous and next non-empty level
    int32_t next = -1;
};

class SpriteRenderer {
public:
    SpriteManager* manager = nullptr;
    morListLink link{};
    uint32_t width = 0, height = 0;
    int32_t levelCount = 0;
    std::vector<SpriteLevel> levels;
    int32_t firstLevel = -1;
    float halfPixelX = 0.0f, halfPixelY = 0.0f;
    morPool pool{};
    uint64_t handle = 0;

    SpriteRenderer() = default;
    ~SpriteRenderer();
    SpriteRenderer(const SpriteRenderer&) = delete;
    SpriteRenderer& operator=(const SpriteRenderer&) = delete;

    // Links the renderer and creates `levels` empty levels (at least one).
    void init(int32_t levels, SpriteManager* manager, uint32_t width, uint32_t height);
    // A rect of the pool, initialised on `image` (may be null) in level 0.
    SpriteRect* createRect(SpriteImage* image);
    // Removes the rect from its level and returns it to the pool.
    void destroyRect(SpriteRect* rect);
    void draw();

    // The level chain (used by SpriteRect::setLevel).
    void _enterLevel(SpriteRect* rect, int32_t level);
    void _leaveLevel(SpriteRect* rect);
    // Rects in drawing order (tests and tools).
    std::vector<SpriteRect*> drawOrder();
    // Every rect of the renderer.
    std::vector<SpriteRect*> rects();
};

class SpriteManager {
public:
    SpriteSystem system;
    morList images{};
    morList fonts{};
    morList renderers{};
    L3D_RENDERER_VERTEX* vertexBatch = nullptr;
    uint16_t* indexBatch = nullptr;
    int32_t blend = 0;

    // Counters of the last draw (tests and benchmarks read them).
    uint32_t drawCalls = 0;
    uint32_t rectsDrawn = 0;

    SpriteManager();
    ~SpriteManager();
    SpriteManager(const SpriteManager&) = delete;
    SpriteManager& operator=(const SpriteManager&) = delete;

    void init(const SpriteSystem& system);

    // The texture "path" resolved against `dir` and loaded from the system's
    // pack; scaled by the resource scale.
    SpriteImage* createImage(const char16_t* path, const char16_t* dir);
    // A blank texture with alpha and no mip levels; unscaled.
    SpriteImage* createDynamicImage(uint32_t width, uint32_t height);
    // An image of an existing texture (null: a 1 x 1 image without one).
    SpriteImage* createImageOf(vosk::rcptr<L3DTexture> texture, bool unscaled);
    // A glyph font of `size` pixels; null after the font error was reported.
    SpriteFont* createFont(int32_t size);
    SpriteRenderer* createRenderer(uint32_t width, uint32_t height, int32_t levels);

    void destroyImage(SpriteImage* image);
    void destroyFont(SpriteFont* font);
    void destroyRenderer(SpriteRenderer* renderer);

    void draw();
    void setBlend(int32_t mode, bool force);

    // The batch (SpriteRenderer::draw).
    void _addRect(SpriteRect& rect);
    void _flush();

private:
    uint32_t vertexCount_ = 0;
    uint32_t indexCount_ = 0;
    L3DTexture* batchTexture_ = nullptr;
    int32_t batchBlend_ = 0;
};

namespace sprite_detail {

// D3DXMatrixOrthoOffCenterRH.
void orthoOffCenterRH(float out[16], float l, float r, float b, float t, float zn, float zf);

// The registered name "%u/%s" of a pack texture; the texture already on the
// device under it, or the one created from the pack.
vosk::rcptr<L3DTexture> loadPackTexture(L3DDevice& device, int32_t pack, const char* name,
                                        bool mip);

}  // namespace sprite_detail
