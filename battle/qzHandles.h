// Script handles of a player: integer ids of the records its natives gave out (geometries,
// animation entries, attack definitions, bullet types and motions), kept in a registry of live
// handles. An id names its owner and its kind, so a handle of the other player, of another kind
// or of a record that is gone is told apart from a live one and never reaches a record.
#pragma once

#include <cstdint>
#include <map>

namespace qz {

enum class HandleKind : int32_t {
    Geometry = 1,
    Animation = 2,
    Attack = 3,
    BulletType = 4,
    BulletMotion = 5,
};

// Why a handle was refused.
enum class HandleFault : int32_t {
    None = 0,
    Zero,        // the "none" handle
    OtherOwner,  // made by the other player
    WrongKind,   // a live or stale handle of another kind
    Stale,       // its record no longer exists (released, or the script was set up again)
};

class HandleRegistry {
public:
    // The owner's index (0 or 1) goes into every id.
    void setOwner(int32_t owner) { owner_ = owner & 1; }

    // A new id for record; ids are never reused for as long as the registry lives.
    int32_t add(HandleKind kind, void* record) {
        serial_ = serial_ >= kMaxSerial ? 1 : serial_ + 1;
        const int32_t id = (serial_ << 4) | (static_cast<int32_t>(kind) << 1) | owner_;
        byId_[id] = record;
        byRecord_[record] = id;
        return id;
    }
    void remove(const void* record) {
        auto it = byRecord_.find(record);
        if (it == byRecord_.end()) return;
        byId_.erase(it->second);
        byRecord_.erase(it);
    }
    // Drops every handle (the ids stay used).
    void clear() {
        byId_.clear();
        byRecord_.clear();
    }

    // The id of a live record, 0 for none.
    int32_t idOf(const void* record) const {
        auto it = byRecord_.find(record);
        return it == byRecord_.end() ? 0 : it->second;
    }
    HandleFault check(int32_t id, HandleKind kind) const {
        if (id == 0) return HandleFault::Zero;
        if ((id & 1) != owner_) return HandleFault::OtherOwner;
        if (((id >> 1) & 7) != static_cast<int32_t>(kind)) return HandleFault::WrongKind;
        return byId_.count(id) ? HandleFault::None : HandleFault::Stale;
    }
    // The record of a live handle of this kind, else null.
    template <typename T>
    T* find(int32_t id, HandleKind kind) const {
        if (check(id, kind) != HandleFault::None) return nullptr;
        return static_cast<T*>(byId_.at(id));
    }
    size_t size() const { return byId_.size(); }

private:
    static constexpr int32_t kMaxSerial = (1 << 27) - 1;
    int32_t owner_ = 0;
    int32_t serial_ = 0;
    std::map<int32_t, void*> byId_;
    std::map<const void*, int32_t> byRecord_;
};

}  // namespace qz
