// The camera of one player: CameraPlayer runs the system directory's script "camera" each frame,
// CameraNone keeps fixed defaults.
#pragma once

#include <cstdint>

class Script;

namespace qz {

class Engine;

class Camera {
public:
    Engine* engine = nullptr;
    int32_t player = 0;

    Camera(Engine* engine, int32_t player) : engine(engine), player(player) {}
    virtual ~Camera() = default;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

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

    // Runs systemDir + "camera" with "init" (user: the engine; actor: the camera).
    void setup() override;
    // The script's "work".
    void update() override;
};

}  // namespace qz
