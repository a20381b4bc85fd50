// Animation instances: binding motions to part roots and bones, key baking,
// material overrides and morph groups.
#include "l3d/model/L3DAnimInstance.h"

#include "base/lfmMessage.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/model/L3DObjectInstance.h"

#include <cstring>
#include <vector>

using vosk::rcptr;

namespace inst_detail {
std::vector<rcptr<L3D_RENDERER_SHADEROPT>> OptionList(
    const vosk::DList<L3D_RENDERER_SHADEROPT>& list);
L3D_STRREF Ref(const char* text);

// The key-pointer scratch list of the baking, shared by every animation
// instance and only grown (main thread only).
vosk::DBuffer<const L3D_ANIMDATA_KEY*, 128>& KeyScratch() {
    static vosk::DBuffer<const L3D_ANIMDATA_KEY*, 128> keys;
    return keys;
}
}  // namespace inst_detail

using namespace inst_detail;

// The event records point into the animation data without owning it, so they are released before
// data. The object pointer is not owned and is only cleared.
L3DAnimInstance::~L3DAnimInstance() {
    eventSet.events.Release();
    eventSet.count = 0;
    records.Release();
    recordCount = 0;
    data.Release();
    object = nullptr;
}

void L3DAnimInstance::_Create(L3DObjectInstance* o, const rcptr<L3DAnimData>& d) {
    if (!o) lfmError("[L3DAnimInstance::_Create] オブジェクトがない");
    if (!d) lfmError("[L3DAnimInstance::_Create] データがない");
    object = o;
    // GetValidAnimData decides which data is used, so the code below reads the member data and not
    // the argument d.
    data = o->data->GetValidAnimData(d.get());

    recordCount = 0;
    uint64_t room = 0;
    // One slot for each part root plus one for each bone. Parts with 3 and 0 bones need 4 + 1 = 5.
    // A binding attempt writes its slot before it is known to count, so there must be room for
    // every attempt.
    for (const rcptr<L3DPartData>& p : o->data->parts) room += 1 + p->CountBones();
    records.NewArray(uint32_t(room));

    const rcptr<L3DPartGroupData>& group = data->partGroup;
    for (const rcptr<L3DPartData>& p : o->data->parts) {
        // An animation without a part group (group number 0) binds its part
        // roots without an entry: pivot (0, 0, 0) and no entry shader options.
        rcptr<L3DPartInfoData> info = group ? group->GetInfo(p) : rcptr<L3DPartInfoData>();
        L3D_ANIMINST_PART& r = records[recordCount];
        r = L3D_ANIMINST_PART();
        r.owner = this;
        r.part = o->GetPartInstance(p.get());
        r.pivotSource = info ? &info->offset.x : nullptr;
        // A record that binds nothing is not counted, and the next attempt overwrites its slot.
        if (_BindPart(r, info.get())) ++recordCount;
        // The handle is copied because r may refer to a slot that _BindBones reuses when the root
        // was not counted.
        const rcptr<L3DPartInstance> part = r.part;
        _BindBones(part, part->rootBones, part->rootBoneCount);
    }
    // The slot after the last valid record may hold an overwritten attempt.
    if (recordCount < records.GetCount()) records[recordCount] = L3D_ANIMINST_PART();

    // The event set is filled only if a handler is already registered at this moment; without one
    // it stays as it was.
    if (L3DObjectEventHandler* h = l3dGetObjectEventHandler())
        h->CreateEvents(*o, eventSet, data->events, &data->texAreas);
}

// Walks the bones depth first, so a parent's record comes before those of its children. Children
// are visited even when the parent binds nothing, since they can have keys of their own.
void L3DAnimInstance::_BindBones(const rcptr<L3DPartInstance>& part,
                                 const rcptr<L3D_PARTINST_BONE>& bones, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        L3D_ANIMINST_PART& r = records[recordCount];
        r = L3D_ANIMINST_PART();
        r.owner = this;
        r.part = part;
        r.bone = bones.Element(i);
        r.pivotSource = &bones[i].rest.x;
        if (_BindPart(r, nullptr)) ++recordCount;
        _BindBones(part, bones[i].children, bones[i].childCount);
    }
}

bool L3DAnimInstance::_BindPart(L3D_ANIMINST_PART& r, const L3DPartInfoData* info) {
    r.motion = data->GetMotion(r.part->data, r.bone ? r.bone->data : rcptr<L3D_PARTDATA_BONE>());
    // The three results are kept in variables so that all three steps run. Joined directly with ||
    // the later ones would be skipped after the first success, leaving their fields unset.
    const bool m = _CreateMatBinds(r, info);
    const bool s = _BakeKeys(r);
    const bool g = _CreateMorphs(r);
    return m || s || g;
}

// Gives the part's materials their override states. Only part roots have them; a record for a bone
// returns false with an empty list.
bool L3DAnimInstance::_CreateMatBinds(L3D_ANIMINST_PART& r, const L3DPartInfoData* info) {
    r.matBindCount = 0;
    r.matBinds.Release();
    if (r.bone) return false;
    L3DPartInstance& part = *r.part;
    if (!part.materialCount) return false;
    r.matBinds.NewArray(part.materialCount);
    const auto animOptions = OptionList(data->shaders);
    const auto entryOptions =
        info ? OptionList(info->shaders) : std::vector<rcptr<L3D_RENDERER_SHADEROPT>>();
    const L3D_STRREF partName = Ref(part.data->name.GetText());
    L3DTextureResolver* resolver =
        object->parameters.resolver ? object->GetTextureResolver() : nullptr;
    for (uint32_t i = 0; i < part.materialCount; ++i) {
        // The slot is reused when no state could be made, so an index into matBinds is not a
        // material index; target tells which material is meant.
        L3D_ANIMINST_MATBIND& b = r.matBinds[r.matBindCount];
        L3D_PARTINST_MAT& mat = part.materials[i];
        b.target = &mat;
        const L3D_PARTDATA_MAT* record = mat.source->material;
        const L3D_STRREF matName = Ref(record ? record->name : "");
        const L3D_STRREF texName = Ref(record ? record->texture : "");
        // The options of the animation are tried first, and those of the part entry only if they
        // produce no state.
        bool made = b.state.Create(animOptions, resolver, texName, partName, matName);
        if (!made && info)
            made = b.state.Create(entryOptions, resolver, texName, partName, matName);
        if (made) {
            // Points into the same array element, so the elements must not be moved or copied to
            // another array afterwards.
            b.statePointer = &b.state;
            r.matBindCount += 1;
        }
    }
    return r.matBindCount != 0;
}

// Computes a cubic c0*t^3 + c1*t^2 + c2*t + c3 that runs from p0 at t = 0 to p1 at t = 1. a, h and
// g are the lengths of the previous, this and the next segment. With all three 10 and values 0, 1,
// 3, 3 the slopes are 1.5 and 1, giving -1.5, 2, 1.5, 1, which add up to 3 at t = 1.
void l3dCalcCubicCoef(uint32_t a, uint32_t h, float pPrev, float p0, float p1, float pNext,
                      uint32_t g, float out[4]) {
    const float af = float(a), hf = float(h), gf = float(g);
    // Neighbouring slopes are weighted by the segment lengths. Without a previous segment the
    // start takes this segment's own slope; without a next one the curve ends flat.
    const float m0 = a == 0 ? p1 - p0 : (af * (p1 - p0) + hf * (p0 - pPrev)) / float(a + h);
    const float m1 = g == 0 ? 0.0f : (gf * (p1 - p0) + hf * (pNext - p1)) / float(h + g);
    out[0] = 2.0f * p0 - 2.0f * p1 + m1 + m0;
    out[1] = 3.0f * p1 - 3.0f * p0 - 2.0f * m0 - m1;
    out[2] = m0;
    out[3] = p0;
}

// Turns the motion's keys into segments with ready coefficients. The key list gets a rest key in
// front if the motion does not start at frame 0, and two keys behind the end that lead back into
// the loop.
bool L3DAnimInstance::_BakeKeys(L3D_ANIMINST_PART& r) {
    const D3DXVECTOR3 v = r.Pivot();
    const uint32_t E = data->endFrame, L = data->loopFrame;
    r.segmentCount = 0;
    r.segments.Release();
    r.loopSegment = 0;
    // Set before the early return, so a record without keys still has its base matrix. It moves
    // the pivot to the origin, and the positions below add the pivot again.
    D3DXMatrixTranslation(&r.base, -v.x, -v.y, -v.z);
    const vosk::DList<L3D_ANIMDATA_KEY>& motionKeys = r.motion->keys;
    const uint32_t keyCount = motionKeys.GetCount();
    if (!keyCount) return false;

    // Key list: the implicit rest key, the motion's keys, two wrap keys.
    static const L3D_ANIMDATA_KEY kRest = {0, 0, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    L3D_ANIMDATA_KEY wrap[2];
    auto& list = KeyScratch();
    // Room for the rest key and the two wrap keys besides the motion's own. The list is shared
    // scratch memory, so its contents are valid only during this call.
    list.Reserve(keyCount + 3);
    uint32_t n = 0;
    const L3D_ANIMDATA_KEY* first = motionKeys.Begin().Value().get();
    if (first->frame != 0) list[n++] = &kRest;
    const L3D_ANIMDATA_KEY* K = nullptr;
    const L3D_ANIMDATA_KEY* afterK = nullptr;
    const L3D_ANIMDATA_KEY* last = nullptr;
    for (const rcptr<L3D_ANIMDATA_KEY>& k : motionKeys) {
        list[n++] = k.get();
        // Tested before K is assigned, so that K itself is not taken as the key after K.
        if (K && !afterK) afterK = k.get();
        if (!K && k->frame > L) K = k.get();
        last = k.get();
    }
    const uint32_t span = E - L;
    if (!K) {
        // The loop frame is at or after the last key: the pose holds.
        wrap[0] = *last;
        wrap[0].frame = E + 60;
        wrap[1] = *last;
        wrap[1].frame = E + 120;
    } else {
        // The first keys after the loop frame are repeated one loop length later. With L 10, E 40
        // and keys at 0, 20 and 30 the span is 30, K is 20, and the wrap keys lie at 50 and 60.
        wrap[0] = *K;
        wrap[0].frame = K->frame + span;
        if (afterK) {
            wrap[1] = *afterK;
            wrap[1].frame = afterK->frame + span;
        } else {
            // K is the last key, so it follows itself another loop length later.
            wrap[1] = *K;
            wrap[1].frame = K->frame + 2 * span;
        }
    }
    // The wrap keys are not counted in n. There are n segments, and segment i reads keys i + 1 and
    // i + 2, so the last one needs both.
    list[n] = &wrap[0];
    list[n + 1] = &wrap[1];

    r.segments.NewArray(n);
    r.segmentCount = n;
    for (uint32_t i = 0; i < n; ++i) {
        L3D_ANIMINST_SEGMENT& s = r.segments[i];
        const L3D_ANIMDATA_KEY& A = *list[i];
        const L3D_ANIMDATA_KEY& B = *list[i + 1];
        // The first segment has no key before it and uses its own start, which makes a = 0 below.
        const L3D_ANIMDATA_KEY& P = i ? *list[i - 1] : A;
        const L3D_ANIMDATA_KEY& N = *list[i + 2];
        s.length = B.frame - A.frame;
        // Two keys on one frame would give length 0. The distance to the end frame is used
        // instead, or 1 if that is 0 as well, so a stored length is never 0.
        if (s.length == 0) {
            s.length = E - A.frame;
            if (s.length == 0) s.length = 1;
        }
        s.flags = A.flags;
        if (A.flags & L3D_ANIMINST_SEGMENT::kCubic) {
            const uint32_t a = A.frame - P.frame, h = B.frame - A.frame, g = N.frame - B.frame;
            float c[4];
            for (int k = 0; k < 3; ++k) {
                const float pv = (&v.x)[k];
                l3dCalcCubicCoef(a, h, P.position[k] + pv, A.position[k] + pv, B.position[k] + pv,
                                 N.position[k] + pv, g, c);
                for (int j = 0; j < 4; ++j) (&s.position[j].x)[k] = c[j];
                l3dCalcCubicCoef(a, h, P.scale[k], A.scale[k], B.scale[k], N.scale[k], g, c);
                for (int j = 0; j < 4; ++j) (&s.scale[j].x)[k] = c[j];
            }
            const D3DXQUATERNION qp(P.rotation), qa(A.rotation), qb(B.rotation), qn(N.rotation);
            // Fills the three control quaternions for a squad interpolation; the start rotation
            // goes into the fourth slot.
            D3DXQuaternionSquadSetup(&s.rotation[0], &s.rotation[1], &s.rotation[2], &qp, &qa, &qb,
                                     &qn);
            s.rotation[3] = qa;
        } else {
            // The linear layout differs from the cubic one: slot 0 holds the start and slot 1 the
            // difference to the end, while the rotation keeps both end values. Readers must check
            // the flags before using the slots.
            for (int k = 0; k < 3; ++k) {
                const float pv = (&v.x)[k];
                const float start = A.position[k] + pv;
                (&s.position[0].x)[k] = start;
                (&s.position[1].x)[k] = (B.position[k] + pv) - start;
                (&s.scale[0].x)[k] = A.scale[k];
                (&s.scale[1].x)[k] = B.scale[k] - A.scale[k];
            }
            s.rotation[0] = D3DXQUATERNION(A.rotation);
            s.rotation[1] = D3DXQUATERNION(B.rotation);
        }
    }
    // The segment that starts at the first key after the loop frame, or the last segment if there
    // is none. With keys at 0, 20 and 30 and L 10 it is segment 1, whose start is the pose that
    // the last segment reaches at frame 50.
    r.loopSegment = n - 1;
    for (uint32_t i = 0; i < n; ++i) {
        if (L < list[i]->frame) {
            r.loopSegment = i;
            break;
        }
    }
    return true;
}

namespace {

// Frames of stepping between two morph keys. Keys on one frame (or out of
// order) would wrap below 0 to about 2^32 frames; they get 0, so the later key
// is set on the next frame.
uint32_t MorphDuration(int64_t frames) {
    return frames < 0 ? 0u : frames > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(frames);
}

}  // namespace

// Builds a list of morph targets with waiting times for each group that has keys, then collects
// the materials those targets touch. Bones have no morphs and return false.
bool L3DAnimInstance::_CreateMorphs(L3D_ANIMINST_PART& r) {
    r.morphGroupCount = 0;
    r.morphGroups.Release();
    r.touchedCount = 0;
    if (r.bone || !r.part) return false;
    const uint32_t dataGroups = r.motion->morphGroups.GetCount();
    if (!dataGroups) return false;
    const uint32_t E = data->endFrame, L = data->loopFrame;
    L3DPartInstance& part = *r.part;
    r.morphGroups.NewArray(dataGroups);
    // A key without a morph map (map number 0) has no target: it is waited
    // for but sets nothing.
    auto target = [&](const L3D_ANIMDATA_MORPH* k) {
        return k->map ? part.GetMMap(k->map.get()) : rcptr<L3D_PARTINST_MMAP>();
    };
    std::vector<const L3D_ANIMDATA_MORPH*> keys;
    for (const rcptr<L3D_ANIMDATA_MORPHGROUP>& dg : r.motion->morphGroups) {
        keys.clear();
        for (const rcptr<L3D_ANIMDATA_MORPH>& k : dg->morphs) keys.push_back(k.get());
        if (keys.empty()) continue;
        L3D_ANIMINST_MORPHGROUP& g = r.morphGroups[r.morphGroupCount++];
        g.data = dg;
        g.keyCount = 0;
        // Two more than the keys: one for the opening slot and one for the wrap key.
        g.keys.NewArray(uint32_t(keys.size()) + 2);
        // s is the first key after the loop frame, or the last key if none lies after it.
        size_t s = keys.size() - 1;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i]->frame > L) {
                s = i;
                break;
            }
        }
        // The opening slot exists in each group. It has a target only when the first key lies on
        // frame 0; otherwise the real keys start at slot 1.
        L3D_ANIMINST_MORPH& k0 = g.keys[g.keyCount++];
        k0.duration = 0;
        if (keys[0]->frame == 0) k0.target = target(keys[0]);
        uint32_t previous = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i == 0 && keys[0]->frame == 0) continue;
            L3D_ANIMINST_MORPH& k = g.keys[g.keyCount++];
            k.target = target(keys[i]);
            // Counts the frames strictly between two keys: keys at 0, 10 and 25 give waits of 9
            // and 14.
            k.duration = MorphDuration(int64_t(keys[i]->frame) - int64_t(previous) - 1);
            previous = keys[i]->frame;
        }
        // Key s is repeated one loop length later to lead back into the loop. With keys 0, 10 and
        // 25, L 5 and E 40, s is 1, the repeat lies at frame 45 and its wait is 19. If s is the
        // last key, no repeat is added.
        if (s != keys.size() - 1) {
            L3D_ANIMINST_MORPH& k = g.keys[g.keyCount++];
            k.target = target(keys[s]);
            // u32 as the frames are: S.frame + E - L wraps like the key frames.
            const uint32_t at = keys[s]->frame + E - L;
            k.duration = MorphDuration(int64_t(at) - int64_t(keys.back()->frame) - 1);
        }
        // The repeated key already shows key s, so the loop continues with the slot after it. The
        // added 1 accounts for an opening slot without a target. For keys 0, 10 and 25 with s = 1
        // this gives slot 2, the key at 25.
        uint32_t loop = (k0.target ? 0u : 1u) + uint32_t(s) + 1u;
        g.loopKey = loop < g.keyCount ? loop : g.keyCount;
        g.currentKey = 0;
        g.remaining = 0;
    }
    if (!r.morphGroupCount) return false;
    // Lists each material once, however many targets or entries refer to it; keys without a target
    // add nothing.
    for (uint32_t gi = 0; gi < r.morphGroupCount; ++gi) {
        const L3D_ANIMINST_MORPHGROUP& g = r.morphGroups[gi];
        for (uint32_t ki = 0; ki < g.keyCount; ++ki) {
            const L3D_PARTINST_MMAP* map = g.keys[ki].target.get();
            if (!map) continue;
            for (uint32_t e = 0; e < map->entryCount; ++e) {
                L3D_PARTINST_MAT* m = &part.materials[map->entries[e].source->material];
                bool seen = false;
                for (uint32_t t = 0; t < r.touchedCount && !seen; ++t) seen = r.touched[t] == m;
                if (seen) continue;
                r.touched.Reserve(r.touchedCount + 1);
                r.touched[r.touchedCount++] = m;
            }
        }
    }
    return true;
}
