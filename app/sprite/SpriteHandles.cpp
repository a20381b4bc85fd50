/*
 * Hands out 64-bit handles for registered objects from one process-wide slot table, and keeps a
 * second store that maps a script VM to its manager and directory. handleAdd takes a freed slot or
 * appends one, and handleRemove empties the slot, moves its generation on and puts it on the free
 * list, so the next user of the slot gets a different handle. Neither store owns the objects it
 * points to.
 */
#include "app/sprite/SpriteHandles.h"

#include <map>
#include <vector>

namespace {

struct Entry {
    void* object = nullptr;
    const SpriteManager* owner = nullptr;
    uint32_t generation = 1;
    SpriteHandleKind kind = SpriteHandleKind::kNone;
};

struct Table {
    std::vector<Entry> entries;
    std::vector<uint32_t> free;
    uint32_t live = 0;
};

Table& table() {
    static Table t;
    return t;
}

// Bits 0-31: slot + 1 (never 0); bits 32-63: the slot's generation.
uint64_t encode(uint32_t slot, uint32_t generation) {
    // Slot 2 in generation 1 gives 0x0000000100000003.
    return (uint64_t(generation) << 32) | (uint64_t(slot) + 1);
}

Entry* find(uint64_t handle) {
    Table& t = table();
    const uint32_t low = uint32_t(handle);
    // The low half is slot + 1, so it may equal the table size: with 3 entries, 1 to 3 are in
    // range.
    if (low == 0 || low > t.entries.size()) return nullptr;
    Entry& e = t.entries[low - 1];
    if (e.kind == SpriteHandleKind::kNone || e.generation != uint32_t(handle >> 32)) return nullptr;
    return &e;
}

}  // namespace

namespace sprite_detail {

uint64_t handleAdd(SpriteManager* owner, SpriteHandleKind kind, void* object) {
    Table& t = table();
    uint32_t slot;
    if (!t.free.empty()) {
        slot = t.free.back();
        t.free.pop_back();
    } else {
        slot = uint32_t(t.entries.size());
        t.entries.emplace_back();
    }
    // Taken only after emplace_back, which can move the entries and would leave an earlier
    // reference dangling.
    Entry& e = t.entries[slot];
    e.object = object;
    e.owner = owner;
    e.kind = kind;
    ++t.live;
    return encode(slot, e.generation);
}

void handleRemove(uint64_t handle) {
    Entry* e = find(handle);
    if (!e) return;
    Table& t = table();
    e->object = nullptr;
    e->owner = nullptr;
    e->kind = SpriteHandleKind::kNone;
    // Generation 0 is skipped so that a handle is never 0 in its high half
    // by accident of wrap-around alone.
    if (++e->generation == 0) e->generation = 1;
    t.free.push_back(uint32_t(handle) - 1);
    --t.live;
}

void* handleResolve(uint64_t handle, const SpriteManager* owner, SpriteHandleKind kind) {
    Entry* e = find(handle);
    if (!e || e->kind != kind || e->owner != owner) return nullptr;
    return e->object;
}

uint32_t handleCount() {
    return table().live;
}

}  // namespace sprite_detail

// ---- VM bindings ----------------------------------------------------------------

namespace {

struct Binding {
    SpriteManager* manager = nullptr;
    const char16_t* dir = nullptr;
};

std::map<SQVM*, Binding>& bindings() {
    static std::map<SQVM*, Binding> b;
    return b;
}

}  // namespace

namespace sprite_detail {

void bindVm(SQVM* vm, SpriteManager* manager, const char16_t* dir) {
    Binding& b = bindings()[vm];
    // A directory belongs to the manager it was bound with, so a change of manager drops it. Only
    // the pointer is stored: the string must outlive the binding.
    if (b.manager != manager) b.dir = nullptr;
    b.manager = manager;
    if (dir) b.dir = dir;
}

SpriteManager* boundManager(SQVM* vm) {
    auto it = bindings().find(vm);
    return it == bindings().end() ? nullptr : it->second.manager;
}

const char16_t* boundDir(SQVM* vm) {
    auto it = bindings().find(vm);
    return it == bindings().end() ? nullptr : it->second.dir;
}

void unbindManager(const SpriteManager* manager) {
    auto& b = bindings();
    for (auto it = b.begin(); it != b.end();)
        it = it->second.manager == manager ? b.erase(it) : std::next(it);
}

}  // namespace sprite_detail
