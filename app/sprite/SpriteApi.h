// The sprite script API: the natives through which scripts build and change
// 2D scenes, registered into a script's root table.
//
// Images, fonts, renderers and rects reach scripts as user pointers that are
// handles of the sprite handle table (SpriteHandles.h), never addresses. Every
// native resolves its handles against the manager the script was registered
// with and the kind it expects; a stale, foreign or wrong-kind handle is
// refused with a script error ("get sprite rect from stack(2)" and the like)
// and the native does nothing.
#pragma once

#include <cstdint>

class Script;
class SpriteImage;
class SpriteFont;
class SpriteManager;
class SpriteRect;
class SpriteRenderer;
struct SQVM;

// The natives of the sprite API (destroy, size, text, rect creation and every
// rect field) working on `manager`. Owners (the menu engine, the battle system
// script, the guides) call it when they set up their script, before their own
// API.
void spriteRegistApi(Script& script, SpriteManager& manager);

// The four creation natives "spriteCreateImage" (path taken under `dir`),
// "spriteCreateDynamicImage", "spriteCreateFont" and "spriteCreateRenderer"
// on `manager`; `dir` must live as long as the script (an interned directory).
// Owners whose creation natives follow this shape register them with it.
void spriteRegistCreateApi(Script& script, SpriteManager& manager, const char16_t* dir);

// The script value of an object's handle, and the object of a script value
// of this VM's manager (null, with no report, when it is none).
void* spriteHandleValue(uint64_t handle);
SpriteImage* spriteFindImage(SQVM* vm, void* value);
SpriteFont* spriteFindFont(SQVM* vm, void* value);
SpriteRenderer* spriteFindRenderer(SQVM* vm, void* value);
SpriteRect* spriteFindRect(SQVM* vm, void* value);
