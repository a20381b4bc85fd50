// The table of live sprite objects behind the handles that scripts hold, and
// the manager each script VM's sprite natives work on.
//
// A handle is a slot of the table and the slot's generation, never an
// address: a handle of a destroyed object (the slot's generation moved on),
// of another manager or of another kind resolves to null, so no script value
// is ever dereferenced as a pointer. Main thread only.
#pragma once

#include <cstdint>

class SpriteManager;
struct SQVM;

enum class SpriteHandleKind : uint8_t { kNone = 0, kImage, kFont, kRenderer, kRect };

namespace sprite_detail {

// A new handle for a live object of `owner`.
uint64_t handleAdd(SpriteManager* owner, SpriteHandleKind kind, void* object);
// Ends a handle (0 and unknown handles change nothing).
void handleRemove(uint64_t handle);
// The object of a live handle of that owner and kind, else null.
void* handleResolve(uint64_t handle, const SpriteManager* owner, SpriteHandleKind kind);
// Live handles in the table (tests).
uint32_t handleCount();

// The manager (and the owner's directory, kept when null is given) of a VM.
void bindVm(SQVM* vm, SpriteManager* manager, const char16_t* dir);
SpriteManager* boundManager(SQVM* vm);
const char16_t* boundDir(SQVM* vm);
// Forgets every VM bound to the manager (its destructor does).
void unbindManager(const SpriteManager* manager);

}  // namespace sprite_detail
