// One battle frame drawn: the 3D scene once for a single view or twice side by side, each from the
// camera of the player it shows, then the 2D layers of the guides and the system script.
#include <cmath>

#include "app/System.h"
#include "app/sprite/SpriteManager.h"
#include "battle/qzEngine.h"
#include "battle/qzPlayer.h"
#include "l3d/render/L3DRenderer.h"

namespace qz {

namespace {

// Treats the light position as a vector from the origin and scales it to length 1: (0, 3, 4) has
// length 5 and gives (0, 0.6, 0.8). A zero vector is stored unchanged, which avoids a division by
// zero.
void setLightDirection(L3DRenderer& r, const float lightPos[3]) {
    const float l = std::sqrt(lightPos[0] * lightPos[0] + lightPos[1] * lightPos[1] +
                              lightPos[2] * lightPos[2]);
    for (int i = 0; i < 3; ++i) r.lightDir[i] = l > 0.0f ? lightPos[i] / l : lightPos[i];
}

// A player's current model, lit by the stage's light.
void drawPlayer(L3DRenderer& r, const Player& p, const Stage& stage) {
    // Flag bit 4 hides the model alone; drawView still draws the shadow of such a player.
    if (!p.currentGeometry || !p.currentGeometry->model.instance || (p.flags & 4)) return;
    setLightDirection(r, stage.lightPos);
    r.DrawObjectInstance(stage.lightColour, stage.ambient, p.currentGeometry->model.instance.get());
}

}  // namespace

void Engine::draw() {
    IDirect3DDevice9* d3d = system ? system->device.GetDevice() : nullptr;
    if (!d3d) return;
    d3d->BeginScene();
    if (battleRenderer(system) && stage) {
        // While normalDraw is set, type 2 also gets one full view. With a type other than 1 or 2
        // only the 2D layers appear.
        if (drawType == 1 || (drawType == 2 && normalDraw)) {
            drawView(1, 0);
        } else if (drawType == 2) {
            D3DVIEWPORT9 saved{};
            d3d->GetViewport(&saved);
            D3DVIEWPORT9 half = saved;
            half.Width = saved.Width >> 1;
            d3d->SetViewport(&half);
            drawView(2, 0);
            half.X = saved.X + half.Width;
            d3d->SetViewport(&half);
            drawView(2, 1);
            // The layers below span the whole screen, so the full viewport must be back first.
            d3d->SetViewport(&saved);
        }
    }
    if (systemGuide) systemGuide->draw();
    if (spriteManager) spriteManager->draw();
    d3d->EndScene();
}

void Engine::drawView(int32_t viewCount, int32_t view) {
    L3DRenderer* r = battleRenderer(system);
    if (!r || view < 0 || view > 1) return;
    const int32_t target = viewTargets[view];
    // Target 2 has no camera, so such a view is skipped together with its guide.
    Camera* camera = target >= 0 && target < 2 ? cameras[target] : nullptr;
    if (!camera) return;
    LMat v, projection;
    camera->getViewProjection(v, projection, viewCount);
    r->SetViewProjection(v, projection);
    const bool hitStop = quiescenceOwner != 2;
    // During a hit stop black replaces the stage and its fog. Clear is confined to the current
    // viewport, so in split screen the other half keeps its picture.
    if (hitStop)
        system->device.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 0.0f, 0);
    for (Player* p : players) {
        if (!p) break;
        drawPlayer(*r, *p, *stage);
        stage->drawShadow(p->position);
    }
    if (bulletManager) bulletManager->draw(stage->lightPos, stage->lightColour, stage->ambient);
    if (scoretips) scoretips->draw(stage->lightPos, stage->lightColour, stage->ambient);
    if (!hitStop) {
        stage->setupFog();
        stage->draw();
        // The fog is meant for the stage; left on, it would also tint the effects drawn next.
        r->fog.enable = false;
    }
    if (L3DRendererAttachment* effects = r->GetEffectManager()) effects->Draw();
    r->DrawZSD();
    if (Guide* g = playerGuides[view]) g->draw();
}

}  // namespace qz
