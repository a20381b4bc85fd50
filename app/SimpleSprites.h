// The menu engine's hold on the sprite layer: its manager, the layer's script
// API and the four creation natives that bind the manager and the engine's
// directory. Until the sprite layer is linked these create nothing and draw
// nothing (marked in SimpleSprites.cpp).
#pragma once

#include <cstdint>

class Script;
class System;

namespace simple_detail {

void* spritesCreate(System* system);
void spritesDestroy(void* manager);
void spritesDraw(void* manager);
// The layer's natives ("spriteDestroyImage", "spriteCreateRect", ...).
void spritesRegistApi(Script* script, void* manager);

// The creation natives' work; each returns the new handle, or null.
void* spritesCreateImage(void* manager, const char16_t* path, const char16_t* dir);
void* spritesCreateDynamicImage(void* manager, int32_t width, int32_t height);
void* spritesCreateFont(void* manager, int32_t size);
void* spritesCreateRenderer(void* manager, int32_t width, int32_t height, int32_t levels);

}  // namespace simple_detail
