/*
 * Keeps images, fonts and renderers in intrusive lists of one manager and draws the renderers'
 * rects as batched textured quads. The manager needs init before it draws; its draw sets the
 * common device states and then runs the renderers in list order. Each renderer walks its
 * non-empty levels from low to high and passes enabled rects to _addRect, which rebuilds stale
 * vertices and appends them to the manager's shared arrays. A change of texture or blend mode, a
 * full array or the end of a renderer sends the batch to the device through _flush.
 */
#include "app/sprite/SpriteManager.h"

#include "app/sprite/SpriteFont.h"
#include "app/sprite/SpriteHandles.h"
#include "base/FrameProfile.h"
#include "compat/d3dx9/LMath.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/render/L3DRenderer.h"
#include "math/dmath.h"
#include "platform/morPath.h"
#include "platform/morString.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr D3DCOLOR kWhite = 0xFFFFFFFFu;

// A channel in 0-1 as a byte: c x 255 + 0.5, truncated (NaN as 0).
uint32_t channelByte(float c) {
    // Written as a negated comparison because NaN fails every comparison and so lands here too.
    // For an ordinary value, 0.5 gives 127.5 + 0.5 = 128.
    if (!(c > 0.0f)) return 0;
    if (c > 1.0f) c = 1.0f;
    return uint32_t(c * 255.0f + 0.5f);
}

// Replaces only the bits under the mask in all four corners, so setColor keeps the alpha and
// setAlpha keeps the colour. The new bits must lie inside the mask.
void setVertexColour(SpriteRect& rect, uint32_t mask, uint32_t bits) {
    for (L3D_RENDERER_VERTEX& v : rect.vertices) v.diffuse = (v.diffuse & ~mask) | bits;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------

namespace sprite_detail {

// Row-vector layout, with the translation in m[12] to m[14]. SpriteRenderer::draw passes the
// height as bottom and 0 as top, so y grows downward: at 640 x 480, x = 640 gives 640 * 2/640 - 1
// = 1 and y = 480 gives -2 + 1 = -1.
void orthoOffCenterRH(float m[16], float l, float r, float b, float t, float zn, float zf) {
    std::memset(m, 0, sizeof(float) * 16);
    m[0] = 2.0f / (r - l);
    m[5] = 2.0f / (t - b);
    m[10] = 1.0f / (zn - zf);
    m[12] = (l + r) / (l - r);
    m[13] = (t + b) / (b - t);
    m[14] = zn / (zn - zf);
    m[15] = 1.0f;
}

vosk::rcptr<L3DTexture> loadPackTexture(L3DDevice& device, int32_t pack, const char* name,
                                        bool mip) {
    // The pack number is part of the registered name, so equal file names in two packs stay apart.
    // The device is asked for that name first, and a texture is created only when none is
    // registered.
    const std::string registered = std::to_string(uint32_t(pack)) + "/" + name;
    vosk::rcptr<L3DTexture> out = device.GetTexture(registered.c_str());
    if (!out) device.CreateTexturePack(out, registered.c_str(), pack, name, mip);
    return out;
}

}  // namespace sprite_detail

// ---- SpriteImage ----------------------------------------------------------------

SpriteImage::SpriteImage(SpriteManager* m, vosk::rcptr<L3DTexture> t, bool u)
    : manager(m), texture(std::move(t)), unscaled(u) {
    if (texture) {
        // Sizes of scaled images are in script units, not texels: a 64-texel texture with resScale
        // 2 reports 128. Rects divide their map coordinates by this size.
        const uint32_t scale = unscaled ? 1 : manager->system.resScale;
        width = texture->width * scale;
        height = texture->height * scale;
    }
    morListPushBack(&manager->images, this);
    handle = sprite_detail::handleAdd(manager, SpriteHandleKind::kImage, this);
}

SpriteImage::~SpriteImage() {
    sprite_detail::handleRemove(handle);
    // Rects that show the image keep its texture and size; they forget the image.
    for (morListLink* l = morListBegin(&manager->renderers); l != morListEnd(&manager->renderers);
         l = l->next) {
        auto* r = static_cast<SpriteRenderer*>(morListElement(&manager->renderers, l));
        for (SpriteRect* rect : r->rects())
            if (rect->image == this) rect->image = nullptr;
    }
    morListRemove(&manager->images, &link);
}

// ---- SpriteFont -----------------------------------------------------------------

SpriteFont::SpriteFont(SpriteManager* m, SpriteFontContext* c) : manager(m), context(c) {
    morListPushBack(&manager->fonts, this);
    handle = sprite_detail::handleAdd(manager, SpriteHandleKind::kFont, this);
}

SpriteFont::~SpriteFont() {
    // The handle ends first, so no script value resolves to the font while its context is being
    // destroyed.
    sprite_detail::handleRemove(handle);
    fontDestroy(context);
    morListRemove(&manager->fonts, &link);
}

// ---- SpriteRect -----------------------------------------------------------------

void SpriteRect::init(SpriteRenderer* r, SpriteImage* i) {
    renderer = r;
    image = i;
    // -1 marks a rect that is in no level, the state _enterLevel expects; the memory comes from a
    // pool and holds nothing useful before this.
    level = -1;
    link = {};
    flags = SPRITE_RECT_NEW;
    for (L3D_RENDERER_VERTEX& v : vertices) {
        v = L3D_RENDERER_VERTEX{};
        v.diffuse = kWhite;
    }
    pivotX = pivotY = drawX = drawY = drawWidth = drawHeight = 0;
    rotation = 0.0f;
    mapX = mapY = mapWidth = mapHeight = 0;
    blend = 0;
    texture = i ? i->texture : vosk::rcptr<L3DTexture>();
    // Size 1 stands in for a missing image and keeps the divisions in rebuild away from zero.
    imageWidth = i ? i->width : 1;
    imageHeight = i ? i->height : 1;
    renderer->_enterLevel(this, 0);
}

// Clamps to the existing levels: with 4 levels, 9 becomes 3. The rect is always taken out and
// appended again, so even a call with its current level moves it behind the others there and it
// draws last among them.
void SpriteRect::setLevel(int32_t to) {
    if (to < 0) to = 0;
    if (to > renderer->levelCount - 1) to = renderer->levelCount - 1;
    renderer->_leaveLevel(this);
    renderer->_enterLevel(this, to);
}

void SpriteRect::setColor(float r, float g, float b) {
    setVertexColour(*this, 0x00FFFFFFu,
                    (channelByte(r) << 16) | (channelByte(g) << 8) | channelByte(b));
}

void SpriteRect::setAlpha(float a) {
    setVertexColour(*this, 0xFF000000u, channelByte(a) << 24);
}

// Recomputes only the halves whose changed flags are set, then clears those flags. Code that
// alters draw or map values must set the matching flag, or the old vertices stay in use.
void SpriteRect::rebuild() {
    if (flags & SPRITE_RECT_DRAW_CHANGED) {
        const SpriteRenderer& r = *renderer;
        // 64-bit integers: script values are any s32, and their sums must not overflow.
        int64_t x0, x1, y0, y1;
        // A reversed axis measures from the far edge: with width 640, drawX 10, drawWidth 100 and
        // pivot 0, x1 is 630 and x0 is 530.
        if (flags & SPRITE_RECT_DRAW_REVERSE_X) {
            x1 = int64_t(r.width) + pivotX - drawX;
            x0 = x1 - drawWidth;
        } else {
            x0 = int64_t(drawX) - pivotX;
            x1 = x0 + drawWidth;
        }
        if (flags & SPRITE_RECT_DRAW_REVERSE_Y) {
            y1 = int64_t(r.height) + pivotY - drawY;
            y0 = y1 - drawHeight;
        } else {
            y0 = int64_t(drawY) - pivotY;
            y1 = y0 + drawHeight;
        }
        // Direct3D 9 puts pixel centres on whole coordinates, so the quad moves by half a screen
        // pixel to line texels up with pixels.
        const float fx0 = float(x0) - r.halfPixelX, fx1 = float(x1) - r.halfPixelX;
        const float fy0 = float(y0) - r.halfPixelY, fy1 = float(y1) - r.halfPixelY;
        // Corner order is top left, bottom left, top right, bottom right. The texture coordinates
        // below and the quad indices in _addRect depend on it.
        float xy[4][2] = {{fx0, fy0}, {fx0, fy1}, {fx1, fy0}, {fx1, fy1}};
        if (rotation != 0.0f) {
            // The rotation centre is the pivot in renderer coordinates. Unreversed, x0 + pivotX is
            // just drawX; reversed, x1 - pivotX comes to width - drawX. It gets the same
            // half-pixel shift as the corners, so the distances stay exact.
            const float px =
                (flags & SPRITE_RECT_DRAW_REVERSE_X ? float(x1 - pivotX) : float(drawX)) -
                r.halfPixelX;
            const float py =
                (flags & SPRITE_RECT_DRAW_REVERSE_Y ? float(y1 - pivotY) : float(drawY)) -
                r.halfPixelY;
            const float c = dmath::cosf(rotation), s = dmath::sinf(rotation);
            // With y growing downward, a positive angle turns counter-clockwise on screen: after a
            // quarter turn, a corner 10 to the right of the pivot lies 10 above it.
            for (auto& p : xy) {
                const float dx = p[0] - px, dy = p[1] - py;
                p[0] = px + dx * c + dy * s;
                p[1] = py - dx * s + dy * c;
            }
        }
        for (int i = 0; i < 4; ++i) {
            vertices[i].position[0] = xy[i][0];
            vertices[i].position[1] = xy[i][1];
            vertices[i].position[2] = 0.0f;
        }
    }
    if (flags & SPRITE_RECT_MAP_CHANGED) {
        const float w = float(imageWidth), h = float(imageHeight);
        // Map values are in image units: mapX 32 and mapWidth 32 in an image 128 wide give 0.25 to
        // 0.5. The sum is 64-bit for the same reason as the draw edges.
        float uL = float(mapX) / w, uR = float(int64_t(mapX) + mapWidth) / w;
        float vT = float(mapY) / h, vB = float(int64_t(mapY) + mapHeight) / h;
        // Swapping the edges mirrors the picture inside an unchanged quad.
        if (flags & SPRITE_RECT_MAP_REVERSE_X) std::swap(uL, uR);
        if (flags & SPRITE_RECT_MAP_REVERSE_Y) std::swap(vT, vB);
        const float uv[4][2] = {{uL, vT}, {uL, vB}, {uR, vT}, {uR, vB}};
        for (int i = 0; i < 4; ++i) {
            vertices[i].u = uv[i][0];
            vertices[i].v = uv[i][1];
        }
    }
    flags &= ~(SPRITE_RECT_DRAW_CHANGED | SPRITE_RECT_MAP_CHANGED);
}

// ---- SpriteRenderer -------------------------------------------------------------

void SpriteRenderer::init(int32_t n, SpriteManager* m, uint32_t w, uint32_t h) {
    manager = m;
    width = w;
    height = h;
    // Every rect starts in level 0, so there is always one.
    levelCount = n < 1 ? 1 : n;
    levels.resize(size_t(levelCount));
    for (SpriteLevel& l : levels) {
        morListInit(&l.rects, uint32_t(offsetof(SpriteRect, link)));
        // An empty level stays outside the prev/next chain and holds -1 on both sides.
        l.prev = l.next = -1;
    }
    firstLevel = -1;
    const SpriteSystem& s = manager->system;
    // Half a screen pixel in renderer units: a renderer 1280 wide on a 640-pixel screen gets 1.0.
    // An unset screen size counts as the renderer's own size, which gives 0.5, and the last
    // fallback to 1 avoids dividing by zero.
    halfPixelX = float(w) / float(s.screenWidth ? s.screenWidth : (w ? w : 1)) * 0.5f;
    halfPixelY = float(h) / float(s.screenHeight ? s.screenHeight : (h ? h : 1)) * 0.5f;
    morPoolInit(&pool, uint32_t(sizeof(SpriteRect)), uint32_t(alignof(SpriteRect)), 64);
    morListPushBack(&manager->renderers, this);
    handle = sprite_detail::handleAdd(manager, SpriteHandleKind::kRenderer, this);
}

SpriteRenderer::~SpriteRenderer() {
    // A renderer that never went through init has no pool, handle or list entry to give back.
    if (!manager) return;
    sprite_detail::handleRemove(handle);
    // rects() returns a separate vector, so destroyRect can unlink nodes during the loop. This
    // must come before morPoolTerm, since each rect's destructor still has to run in pool memory.
    for (SpriteRect* rect : rects()) destroyRect(rect);
    morPoolTerm(&pool);
    for (SpriteLevel& l : levels) morListClear(&l.rects);
    morListRemove(&manager->renderers, &link);
}

SpriteRect* SpriteRenderer::createRect(SpriteImage* image) {
    auto* rect = new (morPoolTake(&pool)) SpriteRect();
    rect->init(this, image);
    rect->handle = sprite_detail::handleAdd(manager, SpriteHandleKind::kRect, rect);
    return rect;
}

// Undoes createRect: the destructor is called by hand because the rect was built with placement
// new, and it must leave its level before the pool takes the memory that holds its link.
void SpriteRenderer::destroyRect(SpriteRect* rect) {
    sprite_detail::handleRemove(rect->handle);
    _leaveLevel(rect);
    rect->~SpriteRect();
    morPoolFree(&pool, rect);
}

// Keeps the non-empty levels chained in ascending order, so drawing skips the empty ones. With 0
// and 5 in the chain, the first rect of level 3 finds 0 as the nearest lower one and links 0, 3,
// 5. A level that already has rects is in the chain and needs no linking.
void SpriteRenderer::_enterLevel(SpriteRect* rect, int32_t to) {
    SpriteLevel& l = levels[size_t(to)];
    if (morListEmpty(&l.rects)) {
        int32_t lower = to - 1;
        while (lower >= 0 && morListEmpty(&levels[size_t(lower)].rects)) --lower;
        if (lower >= 0) {
            SpriteLevel& p = levels[size_t(lower)];
            l.prev = lower;
            l.next = p.next;
            if (p.next >= 0) levels[size_t(p.next)].prev = to;
            p.next = to;
        } else {
            // No lower level has rects, so this one becomes the head.
            l.prev = -1;
            l.next = firstLevel;
            if (firstLevel >= 0) levels[size_t(firstLevel)].prev = to;
            firstLevel = to;
        }
    }
    morListPushBack(&l.rects, rect);
    rect->level = to;
}

void SpriteRenderer::_leaveLevel(SpriteRect* rect) {
    if (rect->level < 0) return;
    SpriteLevel& l = levels[size_t(rect->level)];
    morListRemove(&l.rects, &rect->link);
    rect->link = {};
    // The last rect has gone, so the level's neighbours are joined around it, or the head moves
    // on.
    if (morListEmpty(&l.rects)) {
        if (l.prev >= 0)
            levels[size_t(l.prev)].next = l.next;
        else
            firstLevel = l.next;
        if (l.next >= 0) levels[size_t(l.next)].prev = l.prev;
        l.prev = l.next = -1;
    }
    rect->level = -1;
}

// Follows the chain as draw does, but also returns rects that are not enabled.
std::vector<SpriteRect*> SpriteRenderer::drawOrder() {
    std::vector<SpriteRect*> out;
    for (int32_t i = firstLevel; i >= 0; i = levels[size_t(i)].next) {
        morList& list = levels[size_t(i)].rects;
        for (morListLink* k = morListBegin(&list); k != morListEnd(&list); k = k->next)
            out.push_back(static_cast<SpriteRect*>(morListElement(&list, k)));
    }
    return out;
}

std::vector<SpriteRect*> SpriteRenderer::rects() {
    std::vector<SpriteRect*> out;
    for (SpriteLevel& l : levels)
        for (morListLink* k = morListBegin(&l.rects); k != morListEnd(&l.rects); k = k->next)
            out.push_back(static_cast<SpriteRect*>(morListElement(&l.rects, k)));
    return out;
}

void SpriteRenderer::draw() {
    SpriteManager& m = *manager;
    float ortho[16];
    sprite_detail::orthoOffCenterRH(ortho, 0.0f, float(width), float(height), 0.0f, -1.0f, 1.0f);
    LMat projection, identity;
    std::memcpy(&projection, ortho, sizeof(ortho));
    D3DXMatrixIdentity(&identity);
    m.system.renderer->SetShaderTransform(identity, identity, projection);
    for (int32_t i = firstLevel; i >= 0; i = levels[size_t(i)].next) {
        morList& list = levels[size_t(i)].rects;
        for (morListLink* k = morListBegin(&list); k != morListEnd(&list); k = k->next) {
            auto* rect = static_cast<SpriteRect*>(morListElement(&list, k));
            if (rect->flags & SPRITE_RECT_ENABLE) m._addRect(*rect);
        }
    }
    // Must happen before the next renderer runs, because the pending rects need this renderer's
    // projection.
    m._flush();
}

// ---- SpriteManager --------------------------------------------------------------

SpriteManager::SpriteManager() {
    morListInit(&images, uint32_t(offsetof(SpriteImage, link)));
    morListInit(&fonts, uint32_t(offsetof(SpriteFont, link)));
    morListInit(&renderers, uint32_t(offsetof(SpriteRenderer, link)));
}

SpriteManager::~SpriteManager() {
    // VM bindings go first, so no VM keeps a pointer to the dying manager. Each loop ends because
    // the deleted object's destructor takes itself off the list. Renderers go before images, which
    // leaves the image destructors no rects to search.
    sprite_detail::unbindManager(this);
    delete[] vertexBatch;
    delete[] indexBatch;
    vertexBatch = nullptr;
    indexBatch = nullptr;
    while (!morListEmpty(&renderers))
        delete static_cast<SpriteRenderer*>(morListElement(&renderers, morListBegin(&renderers)));
    while (!morListEmpty(&fonts))
        delete static_cast<SpriteFont*>(morListElement(&fonts, morListBegin(&fonts)));
    while (!morListEmpty(&images))
        delete static_cast<SpriteImage*>(morListElement(&images, morListBegin(&images)));
}

void SpriteManager::init(const SpriteSystem& s) {
    system = s;
    // A repeated init keeps the arrays already allocated and only resets the batch.
    if (!vertexBatch) vertexBatch = new L3D_RENDERER_VERTEX[SPRITE_BATCH_VERTICES]();
    if (!indexBatch) indexBatch = new uint16_t[SPRITE_BATCH_INDICES]();
    blend = 0;
    vertexCount_ = indexCount_ = 0;
    batchTexture_ = nullptr;
}

SpriteImage* SpriteManager::createImage(const char16_t* path, const char16_t* dir) {
    char16_t absolute[129];
    morPathGetAbsolute(dir, absolute, 129, path ? path : u"");
    std::string name = morCp932Encode(absolute);
    vosk::rcptr<L3DTexture> texture;
    // Without a device the image is still created and registered, just with no texture.
    if (system.device)
        texture = sprite_detail::loadPackTexture(*system.device, system.pack, name.c_str(), false);
    return new SpriteImage(this, texture, false);
}

SpriteImage* SpriteManager::createDynamicImage(uint32_t width, uint32_t height) {
    vosk::rcptr<L3DTexture> texture;
    if (system.device) texture = system.device->CreateBlankTexture(width, height);
    // Dynamic images are unscaled: one unit of their size is one texel.
    return new SpriteImage(this, texture, true);
}

SpriteImage* SpriteManager::createImageOf(vosk::rcptr<L3DTexture> texture, bool unscaled) {
    return new SpriteImage(this, std::move(texture), unscaled);
}

SpriteFont* SpriteManager::createFont(int32_t size) {
    // Four-bit alpha is chosen only when a device reports A4R4G4B4; with no device the glyphs use
    // 8 bits.
    const bool alpha8 = !system.device || system.device->GetAlphaFormat() != D3DFMT_A4R4G4B4;
    SpriteFontContext* context = fontCreate(alpha8, size);
    if (!context) return nullptr;
    return new SpriteFont(this, context);
}

SpriteRenderer* SpriteManager::createRenderer(uint32_t width, uint32_t height, int32_t levels) {
    auto* r = new SpriteRenderer();
    r->init(levels, this, width, height);
    return r;
}

void SpriteManager::destroyImage(SpriteImage* image) {
    delete image;
}

void SpriteManager::destroyFont(SpriteFont* font) {
    delete font;
}

void SpriteManager::destroyRenderer(SpriteRenderer* renderer) {
    delete renderer;
}

void SpriteManager::draw() {
    const frame_detail::FrameShareScope share(frame_detail::FrameShare::Sprites);
    // The counters are reset before the early return, so a frame that cannot draw reports 0 for
    // both.
    drawCalls = 0;
    rectsDrawn = 0;
    L3DDevice* d = system.device;
    if (!d || !system.renderer || !vertexBatch) return;
    // The defaults must come first, since the calls after it override some of them. The blend is
    // then forced because the remembered mode may no longer match the device.
    d->SetStateDefault();
    d->SetStateRender(D3DRS_ZENABLE, 0);
    d->SetStateTexStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
    blend = 0;
    setBlend(0, true);
    for (morListLink* l = morListBegin(&renderers); l != morListEnd(&renderers); l = l->next)
        static_cast<SpriteRenderer*>(morListElement(&renderers, l))->draw();
}

void SpriteManager::setBlend(int32_t mode, bool force) {
    if (!force && mode == blend) return;
    blend = mode;
    L3DDevice* d = system.device;
    if (!d) return;
    uint32_t src, dst;
    // The alpha test drops pixels of alpha 0, which add nothing in the two source-alpha modes.
    // Premultiplied and multiply leave it off because there such a pixel's colour still changes
    // the target.
    bool test;
    switch (mode) {
        case SPRITE_BLEND_ALPHA:
            src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA, test = true;
            break;
        case SPRITE_BLEND_ADD: src = D3DBLEND_SRCALPHA, dst = D3DBLEND_ONE, test = true; break;
        case SPRITE_BLEND_PREMULTIPLIED:
            src = D3DBLEND_ONE, dst = D3DBLEND_INVSRCALPHA, test = false;
            break;
        case SPRITE_BLEND_MULTIPLY:
            src = D3DBLEND_DESTCOLOR, dst = D3DBLEND_ZERO, test = false;
            break;
        default: return;
    }
    d->SetStateRender(D3DRS_SRCBLEND, src);
    d->SetStateRender(D3DRS_DESTBLEND, dst);
    d->SetStateRender(D3DRS_ALPHATESTENABLE, test ? 1 : 0);
    if (test) {
        d->SetStateRender(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d->SetStateRender(D3DRS_ALPHAREF, 0);
    }
}

void SpriteManager::_addRect(SpriteRect& rect) {
    L3DTexture* texture = rect.texture.get();
    // The waiting quads must be drawn before setBlend below changes the device state, or they
    // would take on the new rect's mode. Flushing at each change rather than sorting by texture
    // also keeps the level order.
    if (vertexCount_ > 0 && (texture != batchTexture_ || rect.blend != blend)) _flush();
    if (vertexCount_ + 4 > SPRITE_BATCH_VERTICES - 1 || indexCount_ + 6 > SPRITE_BATCH_INDICES - 1)
        _flush();
    // Vertices are brought up to date only here, so a disabled rect costs no rebuild and keeps its
    // changed flags until it is drawn.
    rect.rebuild();
    std::memcpy(vertexBatch + vertexCount_, rect.vertices, sizeof(rect.vertices));
    const uint16_t n = uint16_t(vertexCount_);
    // Two triangles share the edge between corners 1 and 2: with 8 vertices already in the batch,
    // the indices are 8, 9, 10 and 10, 9, 11.
    const uint16_t quad[6] = {
        n, uint16_t(n + 1), uint16_t(n + 2), uint16_t(n + 2), uint16_t(n + 1), uint16_t(n + 3)};
    std::memcpy(indexBatch + indexCount_, quad, sizeof(quad));
    vertexCount_ += 4;
    indexCount_ += 6;
    batchTexture_ = texture;
    setBlend(rect.blend, false);
    ++rectsDrawn;
}

// Relies on SpriteManager::draw having checked the device and the arrays. An empty batch returns
// at once and is not counted as a draw call.
void SpriteManager::_flush() {
    if (vertexCount_ == 0) return;
    L3DDevice* d = system.device;
    d->SetStateTexture(0, batchTexture_ ? batchTexture_->texture : nullptr);
    // States and texture go through the device wrapper, so they have to be flushed before the
    // direct draw call that follows.
    d->FlushState();
    d->GetDevice()->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount_, indexCount_ / 3,
                                           indexBatch, D3DFMT_INDEX16, vertexBatch,
                                           sizeof(L3D_RENDERER_VERTEX));
    // DrawIndexedPrimitiveUP clears the device's stream 0 and index buffer, so bindings remembered
    // from before the call no longer hold.
    d->ForgetStreams();
    batchTexture_ = nullptr;
    vertexCount_ = 0;
    indexCount_ = 0;
    ++drawCalls;
}
