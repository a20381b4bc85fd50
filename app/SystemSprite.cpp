#include "app/SystemSprite.h"

#include "app/AppMain.h"
#include "app/Config.h"
#include "app/System.h"
#include "l3d/render/L3DRenderer.h"

namespace app_detail {

SpriteSystem spriteSystemOf(System& system) {
    SpriteSystem s;
    s.device = &system.device;
    s.renderer = static_cast<L3DRenderer*>(system.renderer);
    const Config* config = system.config ? system.config : g_config;
    if (config) {
        s.resScale = config->resScale;
        s.screenWidth = config->video.mode.width;
        s.screenHeight = config->video.mode.height;
    }
    s.pack = AppGetPackNumber();
    return s;
}

}  // namespace app_detail
