// The battle's model handle and its small resource functions: the sound-effect group names of a
// battle, a stage or a battle object, and the loading of one group.
#pragma once

#include <cstdint>

#include "sound/LSeManager.h"

class System;

namespace qz {
class Engine;
}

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

// The group `name` resolved against dir, when "<path>.prp" is in the resource pack; otherwise,
// or without a sound-effect manager, null.
LSeManager::_GROUPINFO* loadSeGroup(System* system, const char16_t* name, const char16_t* dir);
