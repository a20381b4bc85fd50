// The geometries of a battle object: each a loaded model (Da3dObject) with the entries of its
// animations, one of them the default used when a name is not found.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/rcptr.h"
#include "battle/Da3dObject.h"

class L3DAnimInstance;

namespace qz {

class Geometry;

class AnimationEntry {
public:
    Geometry* geometry = nullptr;
    vosk::rcptr<L3DAnimInstance> animation;  // empty for the placeholder default

    // The end frame of the animation data; 0 without animation.
    int32_t lastFrame() const;
    // loop frame + 1, at most the end frame; 0 without animation.
    int32_t loopFrame() const;
};

class Geometry {
public:
    Da3dObject model;
    std::vector<std::unique_ptr<AnimationEntry>> animations;
    AnimationEntry* defaultEntry = nullptr;

    Geometry() = default;
    ~Geometry();
    Geometry(const Geometry&) = delete;
    Geometry& operator=(const Geometry&) = delete;

    // The first entry whose animation is named `name` (code page 932, case folded), else the
    // default entry.
    AnimationEntry* findAnimation(const char16_t* name) const;
    AnimationEntry* defaultAnimation() const { return defaultEntry; }
    bool holds(const AnimationEntry* entry) const;

    // One entry per animation of the model's data, in list order, except the editor's
    // "__VZOR_FOR_EDIT_VIEW_ANIM__"; the last "default" becomes the default entry, else a
    // placeholder entry without animation is added for it.
    void attach();
};

}  // namespace qz
