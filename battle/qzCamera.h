// The camera of one player: CameraPlayer runs the system directory's script "camera" each frame,
// CameraNone keeps fixed defaults. Matrices are right-handed; the projection for two views side by
// side uses half the aspect ratio.
#pragma once

#include <cstdint>

#include "compat/d3dx9/LMath.h"

class Script;

namespace qz {

class Engine;

class Camera {
public:
    Engine* engine = nullptr;
    int32_t player = 0;
    LMat projection;
    float fov = 0.0f;
    float aspect = 0.0f;
    float nearZ = 0.0f;
    float farZ = 0.0f;
    int32_t cachedViewCount = 0;
    LMat projectionInUse;
    LMat view;

    Camera(Engine* engine, int32_t player) { setDefaults(engine, player); }
    virtual ~Camera() = default;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Perspective pi/4, 4/3, 1 to 100; the identity view; no cached projection.
    void setDefaults(Engine* engine, int32_t player);
    // A new projection from the field of view (radians), aspect ratio and clip distances.
    void setPerspective(float fovRadians, float aspect, float nearZ, float farZ);
    // The view matrix and the projection for one view (viewCount 1) or one of two side by side
    // (viewCount 2, half the aspect ratio), recomputed when the view count changes.
    void getViewProjection(LMat& viewOut, LMat& projectionOut, int32_t viewCount);

    virtual void release() { engine = nullptr; }
    virtual void setup() {}
    virtual void update() {}
};

class CameraNone : public Camera {
public:
    using Camera::Camera;
};

class CameraPlayer : public Camera {
public:
    Script* script = nullptr;

    using Camera::Camera;
    ~CameraPlayer() override;

    void release() override;
    // Perspective pi/4, 4/3, 0.1 to 100, a view from (1, 2, 5) at the origin, then systemDir +
    // "camera" with "init" (user: the engine; actor: the camera).
    void setup() override;
    // The script's "work".
    void update() override;
};

// The camera script API: the common API and the camera natives.
void cameraRegistApi(Script* script);

}  // namespace qz
