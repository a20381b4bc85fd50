// What a sprite manager of an engine takes from System: its device, its
// renderer, the resource scale, the configured screen size and the game's
// pack.
#pragma once

#include "app/sprite/SpriteManager.h"

class System;

namespace app_detail {

// The sprite system of `system` (SpriteManager::init takes it); the renderer
// is the one System made through the installed renderer hooks (an
// L3DRenderer), or null when it has none.
SpriteSystem spriteSystemOf(System& system);

}  // namespace app_detail
