#include "base/lfmMessage.h"
#include "l3d/model/L3DModelRead.h"
#include "l3d/model/L3DObjectData.h"

#include <vector>

using vosk::DFile;
using vosk::rcptr;
using namespace l3dmodel;

// ---- part groups ------------------------------------------------------------

void L3DPartGroupData::_Load(L3DObjectData* owner_, DFile& file, uint32_t version) {
    if (version > L3DObjectData::kMaxVersion)
        lfmError("[L3DPartGroupData::_Load] サポートしていないバージョン(%d)", int32_t(version));
    owner = owner_;
    lfmReadString(file, name);
    const uint32_t count = ReadCount(file, 32, "part-group entry");
    entries.RemoveAll();
    if (!count) return;
    rcptr<L3DPartInfoData> array;
    array.NewArray(count);
    ContextScope scope("entry");
    for (uint32_t i = 0; i < count; ++i) {
        scope.Set(i + 1);
        L3DPartInfoData& e = array.get()[i];
        e.part = owner->GetPartDataFromNumber(lfmReadU32(file));
        lfmReadString(file, e.pool);
        e.attachPart = owner->GetPartDataFromNumber(lfmReadU32(file));
        e.attachBone = owner->GetPartBoneDataFromNumber(e.attachPart, lfmReadU32(file));
        lfmReadData(&e.offset, 12, file);
        L3DObjectData::_LoadShader(e.shaders, file, e.pool, version);
        entries.Add(array.Element(i));
    }
    // An entry chain that comes back to a part would nest levels forever.
    std::vector<const L3DPartInfoData*> list;
    for (const rcptr<L3DPartInfoData>& e : entries) list.push_back(e.get());
    for (uint32_t i = 0; i < count; ++i) {
        const L3DPartData* at = list[i]->attachPart.get();
        for (uint32_t steps = 0; at; ++steps) {
            if (steps > count || at == list[i]->part.get()) {
                scope.Set(i + 1);
                Damaged(file, "the attachment chain comes back to the entry's own part");
            }
            const L3DPartInfoData* next = nullptr;
            for (const L3DPartInfoData* c : list)
                if (c->part.get() == at) {
                    next = c;
                    break;
                }
            at = next ? next->attachPart.get() : nullptr;
        }
    }
}

rcptr<L3DPartInfoData> L3DPartGroupData::GetInfo(const rcptr<L3DPartData>& part) const {
    for (const rcptr<L3DPartInfoData>& e : entries)
        if (e->part.get() == part.get()) return e;
    lfmError("[L3DPartGroupData::GetInfo] 指定されたパーツは存在しない");
}

// ---- collision groups -------------------------------------------------------

void L3DCollGroupData::_SetFlagsFromType() {
    if (type <= 2)
        flags &= ~0x10000u;
    else if (type <= 5)
        flags |= 0x10000u;
    else
        lfmError("[L3DCollGroupData::_SetFlagsFromType] 認識できない種類(%d)", int32_t(type));
}

void L3DCollGroupData::_Load(L3DObjectData* owner_, DFile& file, uint32_t version) {
    if (version > L3DObjectData::kMaxVersion || version < 4)
        lfmError("[L3DCollGroupData::_Load] サポートしていないバージョン(%d)", int32_t(version));
    owner = owner_;
    lfmReadString(file, name);
    lfmReadString(file, second);
    type = lfmReadU32(file);
    if (type == 6) type = 0;
    flags = lfmReadU32(file) & ~0x10000u;
    _SetFlagsFromType();
    const uint32_t count = ReadCount(file, 24, "sphere");
    spheres.RemoveAll();
    if (!count) return;
    rcptr<L3D_COLLDATA_SPHERE> array;
    array.NewArray(count);
    ContextScope scope("sphere");
    for (uint32_t i = 0; i < count; ++i) {
        scope.Set(i + 1);
        L3D_COLLDATA_SPHERE& s = array.get()[i];
        s.part = owner->GetPartDataFromNumber(lfmReadU32(file));
        s.bone = owner->GetPartBoneDataFromNumber(s.part, lfmReadU32(file));
        lfmReadData(&s.centre, 12, file);
        if (version == 5 || version == 6) {
            // These versions store no radius: the spheres get 0.
            char dropped[12];
            lfmReadData(dropped, 12, file);
            s.radius = 0;
        } else {
            s.radius = lfmReadF32(file);
        }
        spheres.Add(array.Element(i));
    }
}

void L3DCollGroupInstance::Setup(void* owner, const rcptr<L3DCollGroupData>& data) {
    owner_ = owner;
    data_ = data;
    flags = data->flags & 1;
    sphereCount_ = 0;
    spheres_.Reset();
    const uint32_t n = data->spheres.GetCount();
    if (!n) return;
    spheres_.NewArray(n);
    for (const rcptr<L3D_COLLDATA_SPHERE>& s : data->spheres) {
        L3D_COLLINST_SPHERE& out = spheres_.get()[sphereCount_++];
        out.data = s;
        out.x = s->centre.x;
        out.y = s->centre.y;
        out.z = s->centre.z;
        out.radius = s->radius;
    }
}

// ---- animations -------------------------------------------------------------

void L3DAnimData::_Load(L3DObjectData* owner_, DFile& file, uint32_t version) {
    if (version > L3DObjectData::kMaxVersion)
        lfmError("[L3DAnimData::_Load] サポートしていないバージョン(%d)", int32_t(version));
    owner = owner_;
    lfmReadString(file, name);
    lfmReadString(file, pool);
    flags = lfmReadU32(file) & ~2u;
    endFrame = lfmReadU32(file);
    loopFrame = lfmReadU32(file);
    partGroup = owner->GetPartGroupDataFromNumber(lfmReadU32(file));
    L3DObjectData::_LoadShader(shaders, file, pool, version);
    L3DObjectData::_LoadTexArea(texAreas, file, pool, version);
    L3DObjectData::_LoadEvent(events, file, pool, version);
    motions.RemoveAll();
    const uint32_t count = ReadCount(file, 16, "motion");
    if (!count) return;
    rcptr<L3D_ANIMDATA_MOT> array;
    array.NewArray(count);
    ContextScope scope("motion");
    for (uint32_t i = 0; i < count; ++i) {
        scope.Set(i + 1);
        L3D_ANIMDATA_MOT& m = array.get()[i];
        motions.Add(array.Element(i));
        m.part = owner->GetPartDataFromNumber(lfmReadU32(file));
        m.bone = owner->GetPartBoneDataFromNumber(m.part, lfmReadU32(file));
        const uint32_t keyCount = ReadCount(file, 48, "key");
        if (keyCount) {
            rcptr<L3D_ANIMDATA_KEY> keys = ReadArray<L3D_ANIMDATA_KEY>(file, keyCount);
            for (uint32_t k = 0; k < keyCount; ++k) m.keys.Add(keys.Element(k));
        }
        const uint32_t groupCount = ReadCount(file, 8, "morph group");
        if (!groupCount) continue;
        rcptr<L3D_ANIMDATA_MORPHGROUP> groups;
        groups.NewArray(groupCount);
        ContextScope gs("morph group");
        for (uint32_t g = 0; g < groupCount; ++g) {
            gs.Set(g + 1);
            L3D_ANIMDATA_MORPHGROUP& mg = groups.get()[g];
            m.morphGroups.Add(groups.Element(g));
            lfmReadString(file, mg.name);
            const uint32_t morphCount = ReadCount(file, 8, "morph");
            if (!morphCount) continue;
            rcptr<L3D_ANIMDATA_MORPH> morphs;
            morphs.NewArray(morphCount);
            for (uint32_t x = 0; x < morphCount; ++x) {
                L3D_ANIMDATA_MORPH& mo = morphs.get()[x];
                mg.morphs.Add(morphs.Element(x));
                mo.frame = lfmReadU32(file);
                const uint32_t map = lfmReadU32(file);
                if (map && !m.part)
                    Damaged(file, "morph %u names morph map %u in a motion without a part", x + 1,
                            map);
                if (map) mo.map = m.part->GetMmapDataFromNumber(map);
            }
        }
    }
}

rcptr<L3D_ANIMDATA_MOT> L3DAnimData::GetMotion(const rcptr<L3DPartData>& part,
                                               const rcptr<L3D_PARTDATA_BONE>& bone) const {
    for (const rcptr<L3D_ANIMDATA_MOT>& m : motions)
        if (m->part.get() == part.get() && m->bone.get() == bone.get()) return m;
    lfmError("[L3DAnimData::GetMotion] 指定されたモーションは無い");
}
