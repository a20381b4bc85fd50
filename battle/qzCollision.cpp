/*
 * Turns the collision groups of models into fixed-point shapes, tests those shapes against each
 * other, and reads and applies the number lists that go with a hit. A CollSphereSet is rebuilt by
 * build from a model instance and then compared by intersects, where spheresTouch serves both the
 * bounding spheres and the single pairs. calcCollMove works from the model data instead, so its
 * cylinder does not depend on the pose. readNotifyDefine fills the lists through readPairs, and
 * applyNotifyPlayers adds one of them to parameter slots.
 */
#include "battle/qzCollision.h"

#include "battle/qzGeometry.h"
#include "battle/qzSystemApi.h"
#include "l3d/model/L3DObjectData.h"
#include "l3d/model/L3DObjectInstance.h"
#include "math/dfixed.h"
#include "script/ScriptObject.h"

namespace qz {

namespace {

// 1024 units are 1.0, so 1536 becomes 1.5. Callers pass 64-bit differences and sums, which cannot
// overflow as 32-bit ones could.
float scaled(int64_t v) {
    return static_cast<float>(v) * (1.0f / 1024.0f);
}

// out is emptied first, so the early returns leave an empty list. present turns false only for a
// missing key with absentAsNull; a key that holds something other than an array still counts as
// present.
void readPairs(const ScriptObject& table, const char16_t* key, bool clampSecond, bool absentAsNull,
               std::vector<NotifyPair>& out, bool& present) {
    out.clear();
    present = true;
    if (!table.hasSlot(key)) {
        present = !absentAsNull;
        return;
    }
    const ScriptObject list = table.getSlot(key);
    if (list.type() != OT_ARRAY) {
        scriptReportError(u"[%ls] Script Error: not an array(%ls)", key);
        return;
    }
    // Five elements give two pairs, and index 4 is not read.
    const int32_t n = list.getSize() / 2;
    out.reserve(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        NotifyPair p{list.getIntAt(2 * k), list.getIntAt(2 * k + 1)};
        if (clampSecond && p.second < 0) p.second = 0;
        out.push_back(p);
    }
}

}  // namespace

void CollSphereSet::append(const CollSphere& s) {
    // Only the storage grows here. centre and radius stay as they were, so whoever builds a set by
    // hand must set them too, or empty() still holds and intersects skips the set.
    if (count >= storage_.size()) storage_.resize(storage_.size() + 16);
    storage_[count++] = s;
}

void CollSphereSet::build(const Geometry* geometry, uint32_t type, const Fixed3& position) {
    // Set before the early returns so that they leave an empty set at position. The storage keeps
    // its size; count alone tells how many entries are in use.
    centre = position;
    radius = 0;
    count = 0;
    if (!geometry || !geometry->model.instance) return;
    const L3DObjectInstance& inst = *geometry->model.instance;
    for (const vosk::rcptr<L3DCollGroupInstance>& g : inst.collGroupInstances) {
        if (!(g->flags & 1u) || !g->GetData() || g->GetData()->type != type) continue;
        const uint32_t n = g->GetSphereCount();
        // Rounds up to a multiple of 16: with 10 spheres held and 7 to come, 17 are needed and the
        // storage becomes 32.
        if (count + n > storage_.size()) storage_.resize((count + n + 15) / 16 * 16);
        for (uint32_t i = 0; i < n; ++i) {
            const L3D_COLLINST_SPHERE& s = g->GetSpheres()[i];
            storage_[count++] = {toFixed(s.x), toFixed(s.y), toFixed(s.z), toFixed(s.radius)};
        }
    }
    // A type without a bound slot keeps radius 0, so the set counts as empty even when spheres
    // were stored.
    if (count == 0 || type >= L3DObjectInstance::kBoundSlots) return;
    const L3D_OBJINST_BOUND& b = inst.bounds[type];
    toFixedVec3(centre, b.centre.x, b.centre.y, b.centre.z);
    radius = toFixed(b.radius);
}

bool spheresTouch(const Fixed3& a, const Fixed3& b, int64_t radiusSum) {
    const float dx = scaled(int64_t(a.x) - b.x);
    const float dy = scaled(int64_t(a.y) - b.y);
    const float dz = scaled(int64_t(a.z) - b.z);
    const float s = scaled(radiusSum);
    // Exact contact counts: a radius sum of 2048 and a distance of 2048 along x compare 4 with 4.
    // Float rounding depends on the order of the sum, so reordering the terms can change a
    // borderline result.
    return !(s * s < dz * dz + dy * dy + dx * dx);
}

bool CollSphereSet::intersects(const CollSphereSet& o) const {
    if (empty() || o.empty()) return false;
    // Saves up to count * o.count pair tests when the sets are far apart.
    if (!spheresTouch(centre, o.centre, int64_t(radius) + o.radius)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const CollSphere& a = storage_[i];
        for (uint32_t k = 0; k < o.count; ++k) {
            const CollSphere& b = o.storage_[k];
            if (spheresTouch({a.x, a.y, a.z}, {b.x, b.y, b.z}, int64_t(a.radius) + b.radius))
                return true;
        }
    }
    return false;
}

bool calcCollMove(const Geometry* geometry, Cylinder& cylinder) {
    if (!geometry || !geometry->model.data) return false;
    bool found = false;
    float radius = 0.0f, top = 0.0f, bottom = 0.0f;
    for (const vosk::rcptr<L3DCollGroupData>& g : geometry->model.data->collGroups) {
        if (g->type != kCollTypeMove) continue;
        for (const vosk::rcptr<L3D_COLLDATA_SPHERE>& s : g->spheres) {
            const float up = s->centre.y + s->radius;
            const float down = s->centre.y - s->radius;
            // The first sphere seeds all three values. Starting from 0 would give a wrong bottom
            // for a model whose spheres all lie above the origin.
            if (!found) {
                radius = s->radius;
                top = up;
                bottom = down;
                found = true;
                continue;
            }
            if (s->radius > radius) radius = s->radius;
            if (up > top) top = up;
            if (down < bottom) bottom = down;
        }
    }
    if (!found) return false;
    cylinder.radius = toFixed(radius);
    cylinder.radiusSquared = dmath::wrapMul(cylinder.radius, cylinder.radius);
    cylinder.top = toFixed(top);
    cylinder.bottom = toFixed(bottom);
    return true;
}

NotifyDefine readNotifyDefine(const ScriptObject& table, bool absentAsNull) {
    NotifyDefine d;
    readPairs(table, u"notifyPlayers", false, absentAsNull, d.notifyPlayers, d.hasNotifyPlayers);
    readPairs(table, u"eraseScoretips", true, absentAsNull, d.eraseScoretips, d.hasEraseScoretips);
    return d;
}

void applyNotifyPlayers(std::vector<ParameterSlot>& slots, const std::vector<NotifyPair>& list) {
    for (const NotifyPair& p : list) {
        if (p.first < 0 || static_cast<size_t>(p.first) >= slots.size()) continue;
        ParameterSlot& s = slots[static_cast<size_t>(p.first)];
        // The sum saturates before the clamp, so a huge amount ends at a limit instead of wrapping
        // to the other side. An index listed twice is applied twice, in list order.
        s.value = dmath::satAdd(s.value, p.second);
        if (s.range != 0.0f) s.value = clampToSlot(s, s.value);
    }
}

int32_t damageRotation(const Fixed3& d, int32_t rot) {
    if (d.x == 0 && d.z == 0) return rot;
    // Negated because d points from the source to the victim. With the source on the +x side, d.x
    // is negative, x is positive and z is 0, which gives a quarter turn, about 1608 in fixed
    // point.
    const float x = -(static_cast<float>(d.x) / 1024.0f);
    const float z = -(static_cast<float>(d.z) / 1024.0f);
    const float angle = dmath::radianWrap(dmath::atan2f(x, z));
    return toFixed(angle);
}

}  // namespace qz
