#include "app/SimpleSprites.h"

// HOOK: the sprite layer (app/sprite) is not linked yet; the engine runs with
// no sprites until it is.

namespace simple_detail {

void* spritesCreate(System*) {
    return nullptr;
}
void spritesDestroy(void*) {}
void spritesDraw(void*) {}
void spritesRegistApi(Script*, void*) {}

void* spritesCreateImage(void*, const char16_t*, const char16_t*) {
    return nullptr;
}
void* spritesCreateDynamicImage(void*, int32_t, int32_t) {
    return nullptr;
}
void* spritesCreateFont(void*, int32_t) {
    return nullptr;
}
void* spritesCreateRenderer(void*, int32_t, int32_t, int32_t) {
    return nullptr;
}

}  // namespace simple_detail
