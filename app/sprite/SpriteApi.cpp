#include "app/sprite/SpriteApi.h"

#include "app/sprite/SpriteHandles.h"
#include "app/sprite/SpriteManager.h"
#include "script/Script.h"
#include "script/ScriptBind.h"
#include "script/ScriptLibrary.h"

#include <cstdint>

using sprite_detail::boundManager;

namespace {

uint64_t handleBits(void* value) {
    return uint64_t(reinterpret_cast<uintptr_t>(value));
}

// The object of a handle argument at `index`, or null after the refusal. A
// value that was no user pointer at all has been refused by the argument
// reader already (it reads as null); anything else that does not resolve is
// refused here.
template <typename T>
T* argObject(HSQUIRRELVM vm, void* value, int32_t index, SpriteHandleKind kind,
             const char16_t* format) {
    if (value) {
        if (void* o = sprite_detail::handleResolve(handleBits(value), boundManager(vm), kind))
            return static_cast<T*>(o);
    } else if (sq_gettop(vm) <= index || sq_gettype(vm, index) != OT_USERPOINTER) {
        return nullptr;
    }
    scriptReportError(format, index);
    return nullptr;
}

SpriteImage* argImage(HSQUIRRELVM vm, void* v, int32_t index) {
    return argObject<SpriteImage>(vm, v, index, SpriteHandleKind::kImage,
                                  u"[%ls] Script Error: get sprite image from stack(%d)");
}
SpriteFont* argFont(HSQUIRRELVM vm, void* v, int32_t index) {
    return argObject<SpriteFont>(vm, v, index, SpriteHandleKind::kFont,
                                 u"[%ls] Script Error: get sprite font from stack(%d)");
}
SpriteRenderer* argRenderer(HSQUIRRELVM vm, void* v, int32_t index) {
    return argObject<SpriteRenderer>(vm, v, index, SpriteHandleKind::kRenderer,
                                     u"[%ls] Script Error: get sprite renderer from stack(%d)");
}
SpriteRect* argRect(HSQUIRRELVM vm, void* v, int32_t index = 2) {
    return argObject<SpriteRect>(vm, v, index, SpriteHandleKind::kRect,
                                 u"[%ls] Script Error: get sprite rect from stack(%d)");
}

SpriteManager* manager(HSQUIRRELVM vm) {
    SpriteManager* m = boundManager(vm);
    if (!m) scriptReportError(u"[%ls] Script Error: no sprite manager");
    return m;
}

// A handle as the script's user pointer; null when there is no object.
ScriptObject handleResult(HSQUIRRELVM vm, uint64_t handle) {
    ScriptObject o(vm);
    if (handle) o.setUserPointer(spriteHandleValue(handle));
    return o;
}

ScriptObject sizeTable(HSQUIRRELVM vm, int32_t width, int32_t height) {
    ScriptObject t = ScriptObject::newTable(vm);
    t.setSlotInt(u"width", width);
    t.setSlotInt(u"height", height);
    return t;
}

ScriptObject posTable(HSQUIRRELVM vm, int32_t x, int32_t y) {
    ScriptObject t = ScriptObject::newTable(vm);
    t.setSlotInt(u"x", x);
    t.setSlotInt(u"y", y);
    return t;
}

ScriptObject rectTable(HSQUIRRELVM vm, int32_t x, int32_t y, int32_t width, int32_t height) {
    ScriptObject t = ScriptObject::newTable(vm);
    t.setSlotInt(u"x", x);
    t.setSlotInt(u"y", y);
    t.setSlotInt(u"width", width);
    t.setSlotInt(u"height", height);
    return t;
}

// ---- creation (the owners' natives) ----

ScriptObject spriteCreateImage(HSQUIRRELVM vm, const char16_t* path) {
    SpriteManager* m = manager(vm);
    if (!m) return ScriptObject(vm);
    return handleResult(vm, m->createImage(path, sprite_detail::boundDir(vm))->handle);
}

ScriptObject spriteCreateDynamicImage(HSQUIRRELVM vm, int32_t width, int32_t height) {
    SpriteManager* m = manager(vm);
    if (!m) return ScriptObject(vm);
    return handleResult(vm, m->createDynamicImage(uint32_t(width < 0 ? 0 : width),
                                                  uint32_t(height < 0 ? 0 : height))
                                ->handle);
}

ScriptObject spriteCreateFont(HSQUIRRELVM vm, int32_t size) {
    SpriteManager* m = manager(vm);
    if (!m) return ScriptObject(vm);
    SpriteFont* f = m->createFont(size);
    return handleResult(vm, f ? f->handle : 0);
}

ScriptObject spriteCreateRenderer(HSQUIRRELVM vm, int32_t width, int32_t height, int32_t levels) {
    SpriteManager* m = manager(vm);
    if (!m) return ScriptObject(vm);
    return handleResult(vm, m->createRenderer(uint32_t(width < 0 ? 0 : width),
                                              uint32_t(height < 0 ? 0 : height), levels)
                                ->handle);
}

// ---- images, fonts, renderers ----

void spriteDestroyImage(HSQUIRRELVM vm, void* image) {
    if (SpriteImage* i = argImage(vm, image, 2)) i->manager->destroyImage(i);
}

ScriptObject spriteGetImageSize(HSQUIRRELVM vm, void* image) {
    SpriteImage* i = argImage(vm, image, 2);
    return i ? sizeTable(vm, int32_t(i->width), int32_t(i->height)) : ScriptObject(vm);
}

ScriptObject spriteDrawImageText(HSQUIRRELVM vm, void* image, void* font, const char16_t* text) {
    // Arguments are refused from the last to the first, as the reader reads them.
    SpriteFont* f = argFont(vm, font, 3);
    SpriteImage* i = argImage(vm, image, 2);
    if (!i || !f) return ScriptObject(vm);
    const SpriteTextSize size = i->drawText(*f, text);
    return sizeTable(vm, size.width, size.height);
}

void spriteDestroyFont(HSQUIRRELVM vm, void* font) {
    if (SpriteFont* f = argFont(vm, font, 2)) f->manager->destroyFont(f);
}

void spriteDestroyRenderer(HSQUIRRELVM vm, void* renderer) {
    if (SpriteRenderer* r = argRenderer(vm, renderer, 2)) r->manager->destroyRenderer(r);
}

ScriptObject spriteGetRendererSize(HSQUIRRELVM vm, void* renderer) {
    SpriteRenderer* r = argRenderer(vm, renderer, 2);
    return r ? sizeTable(vm, int32_t(r->width), int32_t(r->height)) : ScriptObject(vm);
}

// ---- rect creation ----

// The rect of a "base" key, or null after the refusal.
SpriteRect* baseRect(HSQUIRRELVM vm, const ScriptObject& params, const char16_t* key) {
    ScriptObject v = params.getSlot(key);
    SQUserPointer p = nullptr;
    if (v.type() == OT_USERPOINTER) {
        v.push();
        sq_getuserpointer(vm, -1, &p);
        sq_pop(vm, 1);
    }
    if (void* o =
            sprite_detail::handleResolve(handleBits(p), boundManager(vm), SpriteHandleKind::kRect))
        return static_cast<SpriteRect*>(o);
    scriptReportError(u"[%ls] Script Error: get sprite rect from slot(%ls)", key);
    return nullptr;
}

ScriptObject spriteCreateRect(HSQUIRRELVM vm, void* renderer, void* image, ScriptObject params) {
    if (params.type() != OT_TABLE) {
        scriptReportError(u"[%ls] Script Error: get table from stack(%d)", 4);
        return ScriptObject(vm);
    }
    SpriteImage* img = argImage(vm, image, 3);
    SpriteRenderer* r = argRenderer(vm, renderer, 2);
    if (!r || !img) return ScriptObject(vm);

    int32_t level = 0;
    int32_t mapX = 0, mapY = 0, mapW = int32_t(img->width), mapH = int32_t(img->height);
    int32_t pivotX = 0, pivotY = 0, drawX = 0, drawY = 0, drawW = 0, drawH = 0;
    float rotation = 0.0f;
    int32_t blend = 0;
    bool widthSet = false, heightSet = false;

    const auto base = [&](const char16_t* key) -> SpriteRect* {
        return params.hasSlot(key) ? baseRect(vm, params, key) : nullptr;
    };
    if (SpriteRect* b = base(u"base")) {
        level = b->level;
        mapX = b->mapX, mapY = b->mapY, mapW = b->mapWidth, mapH = b->mapHeight;
        pivotX = b->pivotX, pivotY = b->pivotY;
        drawX = b->drawX, drawY = b->drawY, drawW = b->drawWidth, drawH = b->drawHeight;
        rotation = b->rotation;
        blend = b->blend;
        widthSet = heightSet = true;
    }
    if (SpriteRect* b = base(u"baseLevel")) level = b->level;
    if (SpriteRect* b = base(u"baseMap"))
        mapX = b->mapX, mapY = b->mapY, mapW = b->mapWidth, mapH = b->mapHeight;
    if (SpriteRect* b = base(u"basePivot")) pivotX = b->pivotX, pivotY = b->pivotY;
    if (SpriteRect* b = base(u"baseDraw")) {
        drawX = b->drawX, drawY = b->drawY, drawW = b->drawWidth, drawH = b->drawHeight;
        rotation = b->rotation;
        widthSet = heightSet = true;
    }
    if (SpriteRect* b = base(u"baseBlend")) blend = b->blend;

    const auto integer = [&](const char16_t* key, int32_t& out) {
        if (!params.hasSlot(key)) return false;
        out = params.getSlotInt(key);
        return true;
    };
    integer(u"level", level);
    integer(u"mapX", mapX);
    integer(u"mapY", mapY);
    integer(u"mapWidth", mapW);
    integer(u"mapHeight", mapH);
    integer(u"pivotX", pivotX);
    integer(u"pivotY", pivotY);
    integer(u"drawX", drawX);
    integer(u"drawY", drawY);
    if (integer(u"drawWidth", drawW)) widthSet = true;
    if (integer(u"drawHeight", drawH)) heightSet = true;
    if (params.hasSlot(u"drawRotation"))
        rotation = params.getSlotFloat(u"drawRotation") * SCRIPT_DEG_TO_RAD;
    integer(u"blend", blend);
    if (!widthSet) drawW = mapW;
    if (!heightSet) drawH = mapH;

    SpriteRect* rect = r->createRect(img);
    rect->setLevel(level);
    rect->mapX = mapX, rect->mapY = mapY, rect->mapWidth = mapW, rect->mapHeight = mapH;
    rect->pivotX = pivotX, rect->pivotY = pivotY;
    rect->drawX = drawX, rect->drawY = drawY, rect->drawWidth = drawW, rect->drawHeight = drawH;
    rect->rotation = rotation;
    rect->blend = blend;
    rect->markGeometry();
    rect->markMap();
    return handleResult(vm, rect->handle);
}

// ---- rects ----

void spriteDestroyRect(HSQUIRRELVM vm, void* rect) {
    if (SpriteRect* r = argRect(vm, rect)) r->renderer->destroyRect(r);
}

int32_t spriteGetRectLevel(HSQUIRRELVM vm, void* rect) {
    SpriteRect* r = argRect(vm, rect);
    return r ? r->level : 0;
}

void spriteSetRectLevel(HSQUIRRELVM vm, void* rect, int32_t level) {
    if (SpriteRect* r = argRect(vm, rect)) r->setLevel(level);
}

// A flag bit and the change it marks.
template <uint32_t Bit, uint32_t Mark>
void setRectFlag(HSQUIRRELVM vm, void* rect, bool on) {
    if (SpriteRect* r = argRect(vm, rect)) {
        r->flags = on ? (r->flags | Bit) : (r->flags & ~Bit);
        r->flags |= Mark;
    }
}

float spriteGetRectDrawRotation(HSQUIRRELVM vm, void* rect) {
    SpriteRect* r = argRect(vm, rect);
    return r ? r->rotation * SCRIPT_RAD_TO_DEG : 0.0f;
}

void spriteSetRectDrawRotation(HSQUIRRELVM vm, void* rect, float degrees) {
    if (SpriteRect* r = argRect(vm, rect)) {
        r->rotation = degrees * SCRIPT_DEG_TO_RAD;
        r->markGeometry();
    }
}

void spriteSetRectColor(HSQUIRRELVM vm, void* rect, float red, float green, float blue) {
    if (SpriteRect* r = argRect(vm, rect)) r->setColor(red, green, blue);
}

void spriteSetRectAlpha(HSQUIRRELVM vm, void* rect, float alpha) {
    if (SpriteRect* r = argRect(vm, rect)) r->setAlpha(alpha);
}

int32_t spriteGetRectBlend(HSQUIRRELVM vm, void* rect) {
    SpriteRect* r = argRect(vm, rect);
    return r ? r->blend : 0;
}

void spriteSetRectBlend(HSQUIRRELVM vm, void* rect, int32_t mode) {
    if (SpriteRect* r = argRect(vm, rect)) r->blend = mode;
}

// One integer field; setters mark the geometry or, for map fields, the map.
template <int32_t SpriteRect::*F>
int32_t getField(HSQUIRRELVM vm, void* rect) {
    SpriteRect* r = argRect(vm, rect);
    return r ? r->*F : 0;
}

template <int32_t SpriteRect::*F, uint32_t Mark>
void setField(HSQUIRRELVM vm, void* rect, int32_t value) {
    if (SpriteRect* r = argRect(vm, rect)) {
        r->*F = value;
        r->flags |= Mark;
    }
}

// Two fields as a table {x, y} or {width, height}.
template <int32_t SpriteRect::*A, int32_t SpriteRect::*B, bool Size>
ScriptObject getPair(HSQUIRRELVM vm, void* rect) {
    SpriteRect* r = argRect(vm, rect);
    if (!r) return ScriptObject(vm);
    return Size ? sizeTable(vm, r->*A, r->*B) : posTable(vm, r->*A, r->*B);
}

template <int32_t SpriteRect::*A, int32_t SpriteRect::*B, uint32_t Mark>
void setPair(HSQUIRRELVM vm, void* rect, int32_t a, int32_t b) {
    if (SpriteRect* r = argRect(vm, rect)) {
        r->*A = a;
        r->*B = b;
        r->flags |= Mark;
    }
}

// Four fields as {x, y, width, height}.
template <int32_t SpriteRect::*X, int32_t SpriteRect::*Y, int32_t SpriteRect::*W,
          int32_t SpriteRect::*H>
ScriptObject getQuad(HSQUIRRELVM vm, void* rect) {
    SpriteRect* r = argRect(vm, rect);
    return r ? rectTable(vm, r->*X, r->*Y, r->*W, r->*H) : ScriptObject(vm);
}

template <int32_t SpriteRect::*X, int32_t SpriteRect::*Y, int32_t SpriteRect::*W,
          int32_t SpriteRect::*H, uint32_t Mark>
void setQuad(HSQUIRRELVM vm, void* rect, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (SpriteRect* r = argRect(vm, rect)) {
        r->*X = x;
        r->*Y = y;
        r->*W = w;
        r->*H = h;
        r->flags |= Mark;
    }
}

constexpr uint32_t kGeo = SPRITE_RECT_DRAW_CHANGED;
constexpr uint32_t kMap = SPRITE_RECT_MAP_CHANGED;
using R = SpriteRect;

}  // namespace

void* spriteHandleValue(uint64_t handle) {
    return reinterpret_cast<void*>(uintptr_t(handle));
}

SpriteImage* spriteFindImage(SQVM* vm, void* value) {
    return static_cast<SpriteImage*>(sprite_detail::handleResolve(
        handleBits(value), boundManager(vm), SpriteHandleKind::kImage));
}
SpriteFont* spriteFindFont(SQVM* vm, void* value) {
    return static_cast<SpriteFont*>(
        sprite_detail::handleResolve(handleBits(value), boundManager(vm), SpriteHandleKind::kFont));
}
SpriteRenderer* spriteFindRenderer(SQVM* vm, void* value) {
    return static_cast<SpriteRenderer*>(sprite_detail::handleResolve(
        handleBits(value), boundManager(vm), SpriteHandleKind::kRenderer));
}
SpriteRect* spriteFindRect(SQVM* vm, void* value) {
    return static_cast<SpriteRect*>(
        sprite_detail::handleResolve(handleBits(value), boundManager(vm), SpriteHandleKind::kRect));
}

void spriteRegistCreateApi(Script& script, SpriteManager& m, const char16_t* dir) {
    sprite_detail::bindVm(script.vm, &m, dir);
    script.rootTable()
        .bind(u"spriteCreateImage", &spriteCreateImage)
        .bind(u"spriteCreateDynamicImage", &spriteCreateDynamicImage)
        .bind(u"spriteCreateFont", &spriteCreateFont)
        .bind(u"spriteCreateRenderer", &spriteCreateRenderer);
}

void spriteRegistApi(Script& script, SpriteManager& m) {
    sprite_detail::bindVm(script.vm, &m, nullptr);
    script.rootTable()
        .bind(u"spriteDestroyImage", &spriteDestroyImage)
        .bind(u"spriteGetImageSize", &spriteGetImageSize)
        .bind(u"spriteDrawImageText", &spriteDrawImageText)
        .bind(u"spriteDestroyFont", &spriteDestroyFont)
        .bind(u"spriteDestroyRenderer", &spriteDestroyRenderer)
        .bind(u"spriteGetRendererSize", &spriteGetRendererSize)
        .bind(u"spriteCreateRect", &spriteCreateRect)
        .bind(u"spriteDestroyRect", &spriteDestroyRect)
        .bind(u"spriteGetRectLevel", &spriteGetRectLevel)
        .bind(u"spriteSetRectLevel", &spriteSetRectLevel)
        .bind(u"spriteSetRectEnable", &setRectFlag<SPRITE_RECT_ENABLE, 0>)
        .bind(u"spriteSetRectDrawReverseX", &setRectFlag<SPRITE_RECT_DRAW_REVERSE_X, kGeo>)
        .bind(u"spriteSetRectDrawReverseY", &setRectFlag<SPRITE_RECT_DRAW_REVERSE_Y, kGeo>)
        .bind(u"spriteGetRectDrawRotation", &spriteGetRectDrawRotation)
        .bind(u"spriteSetRectDrawRotation", &spriteSetRectDrawRotation)
        .bind(u"spriteSetRectMapReverseX", &setRectFlag<SPRITE_RECT_MAP_REVERSE_X, kMap>)
        .bind(u"spriteSetRectMapReverseY", &setRectFlag<SPRITE_RECT_MAP_REVERSE_Y, kMap>)
        .bind(u"spriteSetRectColor", &spriteSetRectColor)
        .bind(u"spriteSetRectAlpha", &spriteSetRectAlpha)
        .bind(u"spriteGetRectBlend", &spriteGetRectBlend)
        .bind(u"spriteSetRectBlend", &spriteSetRectBlend)
        // Single fields.
        .bind(u"spriteGetRectPivotX", &getField<&R::pivotX>)
        .bind(u"spriteSetRectPivotX", &setField<&R::pivotX, kGeo>)
        .bind(u"spriteGetRectPivotY", &getField<&R::pivotY>)
        .bind(u"spriteSetRectPivotY", &setField<&R::pivotY, kGeo>)
        .bind(u"spriteGetRectDrawX", &getField<&R::drawX>)
        .bind(u"spriteSetRectDrawX", &setField<&R::drawX, kGeo>)
        .bind(u"spriteGetRectDrawY", &getField<&R::drawY>)
        .bind(u"spriteSetRectDrawY", &setField<&R::drawY, kGeo>)
        .bind(u"spriteGetRectDrawWidth", &getField<&R::drawWidth>)
        .bind(u"spriteSetRectDrawWidth", &setField<&R::drawWidth, kGeo>)
        .bind(u"spriteGetRectDrawHeight", &getField<&R::drawHeight>)
        .bind(u"spriteSetRectDrawHeight", &setField<&R::drawHeight, kGeo>)
        .bind(u"spriteGetRectMapX", &getField<&R::mapX>)
        .bind(u"spriteSetRectMapX", &setField<&R::mapX, kMap>)
        .bind(u"spriteGetRectMapY", &getField<&R::mapY>)
        .bind(u"spriteSetRectMapY", &setField<&R::mapY, kMap>)
        .bind(u"spriteGetRectMapWidth", &getField<&R::mapWidth>)
        .bind(u"spriteSetRectMapWidth", &setField<&R::mapWidth, kMap>)
        .bind(u"spriteGetRectMapHeight", &getField<&R::mapHeight>)
        .bind(u"spriteSetRectMapHeight", &setField<&R::mapHeight, kMap>)
        // Compound fields.
        .bind(u"spriteGetRectPivotPos", &getPair<&R::pivotX, &R::pivotY, false>)
        .bind(u"spriteSetRectPivotPos", &setPair<&R::pivotX, &R::pivotY, kGeo>)
        .bind(u"spriteGetRectDrawPos", &getPair<&R::drawX, &R::drawY, false>)
        .bind(u"spriteSetRectDrawPos", &setPair<&R::drawX, &R::drawY, kGeo>)
        .bind(u"spriteGetRectDrawSize", &getPair<&R::drawWidth, &R::drawHeight, true>)
        .bind(u"spriteSetRectDrawSize", &setPair<&R::drawWidth, &R::drawHeight, kGeo>)
        .bind(u"spriteGetRectDrawPosSize",
              &getQuad<&R::drawX, &R::drawY, &R::drawWidth, &R::drawHeight>)
        .bind(u"spriteSetRectDrawPosSize",
              &setQuad<&R::drawX, &R::drawY, &R::drawWidth, &R::drawHeight, kGeo>)
        .bind(u"spriteGetRectMapPos", &getPair<&R::mapX, &R::mapY, false>)
        .bind(u"spriteSetRectMapPos", &setPair<&R::mapX, &R::mapY, kMap>)
        .bind(u"spriteGetRectMapSize", &getPair<&R::mapWidth, &R::mapHeight, true>)
        .bind(u"spriteSetRectMapSize", &setPair<&R::mapWidth, &R::mapHeight, kMap>)
        .bind(u"spriteGetRectMapPosSize", &getQuad<&R::mapX, &R::mapY, &R::mapWidth, &R::mapHeight>)
        .bind(u"spriteSetRectMapPosSize",
              &setQuad<&R::mapX, &R::mapY, &R::mapWidth, &R::mapHeight, kMap>);
}
