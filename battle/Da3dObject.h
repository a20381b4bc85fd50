// The battle's model handle and its small resource functions: the sound-effect group names of a
// battle, a stage or a battle object, and the loading of one group.
#pragma once

#include <cstdint>

#include "base/rcptr.h"
#include "l3d/model/L3DObjectInstance.h"
#include "sound/LSeManager.h"

class System;
class L3DObjectData;
class L3DTexture;

namespace qz {
class Engine;
}

// One animated 3D model of the battle: the shared object data and an instance of its own.
class Da3dObject {
public:
    vosk::rcptr<L3DObjectData> data;
    vosk::rcptr<L3DObjectInstance> instance;

    // Loads path + ".kzo" from the packs (or the disk), loads its directory's effect data once
    // (one NNID per model directory), makes the instance with the texture resolver and attaches
    // the sound-effect groups of the double-NUL list seGroupNames (null: none). A missing model
    // is fatal.
    void load(const char16_t* path, System* system, const char16_t* seGroupNames);
    // target.data = source.data; target.instance = a new instance of it with source's creation
    // parameters and sound-effect groups.
    static void share(const Da3dObject& source, Da3dObject& target);
    // Releases the data and makes it a new, empty object data.
    void resetData();
};

// The texture resolver of battle models: the texture name against the model's directory (the
// instance's resource name), searched with the extensions "kzt:kzi:png:jpg:jpeg:bmp". A name
// that is not found is logged and gives no texture.
void resolveModelTexture(vosk::rcptr<L3DTexture>& out, L3DObjectInstance* object, const char* name,
                         uint32_t flag);
// name (converted to code page 932) as a texture of the resource pack.
void loadTextureByName(System* system, vosk::rcptr<L3DTexture>& out, const char16_t* name,
                       uint32_t flag);
// name resolved against dir, then loadTextureByName.
void loadTexture(const char16_t* name, vosk::rcptr<L3DTexture>& out, System* system,
                 const char16_t* dir, uint32_t flag);

// The resource pack models, textures and sound-effect groups are read from (the one registered
// at start-up).
int32_t battleResourcePack();

// The renderer of the system, or null.
L3DRenderer* battleRenderer(System* system);
// The renderer's sound-effect manager, or null when the system has none.
LSeManager* battleSeManager(System* system);

// Writes the double-NUL list of sound-effect group names (each seDir + a name) into out, of
// `capacity` places: "systemCommon", "system" + A, then with `second` "player" + B + "Common",
// "player" + B + A and "player" + B + "Voice", then with `withStage` "stage" + A. A and B are the
// last path components of first and second (one trailing '/' removed, at most 127 characters).
// A name's characters and NUL go in only while more than one place is left; the final NUL while
// one is left. The result is the number of places written.
uint32_t makeSeGroupNames(const char16_t* first, const qz::Engine* engine, char16_t* out,
                          uint32_t capacity, const char16_t* second, bool withStage);

// Empties the list and loads every name of the double-NUL list (a group that cannot be loaded
// leaves a null entry); nothing without a sound-effect manager.
void loadSeGroupList(System* system, L3D_SEGROUPLIST& list, const char16_t* names);
// Drops the list's references and empties it.
void releaseSeGroupList(System* system, L3D_SEGROUPLIST& list);

// The group `name` resolved against dir, when "<path>.prp" is in the resource pack; otherwise,
// or without a sound-effect manager, null.
LSeManager::_GROUPINFO* loadSeGroup(System* system, const char16_t* name, const char16_t* dir);

namespace qz_detail {

// Test hook: the resource pack number (a negative number: the one registered at start-up).
void setResourcePack(int32_t pack);

}  // namespace qz_detail
