// Object instances: creation and destruction, part groups, animation
// instances, and playback (SetAnim, ForwardAnimFrame, Reset, the bounds).
// Also the renderer's instance creation.
#include "l3d/model/L3DObjectInstance.h"

#include "base/DString.h"
#include "base/lfmMessage.h"
#include "compat/d3dx9/d3dx9_math.h"

#include <cstring>
#include <vector>

using vosk::rcptr;

namespace {

L3DObjectEventHandler* g_eventHandler = nullptr;

void DetachInstance(L3DObjectInstance* instance) {
    instance->_DetachRenderer();
}

}  // namespace

void l3dSetObjectEventHandler(L3DObjectEventHandler* handler) {
    g_eventHandler = handler;
}

L3DObjectEventHandler* l3dGetObjectEventHandler() {
    return g_eventHandler;
}

uint32_t l3dTexWavePhase(uint32_t counter, uint32_t period) {
    if (period <= 1) return 0;
    const float turn = float(counter) / float(period - 1) * 6.2831855f;
    const double index = double(turn) * 651.8986469044033;
    // Counters beyond the period are not produced by the animation; keep the
    // conversion defined for them anyway.
    if (!(index < 4294967296.0)) return 0;
    return uint32_t(int64_t(index)) & 4095u;
}

// ---- the renderer's instances -------------------------------------------------------

void L3DRenderer::CreateObjectInstance(rcptr<L3DObjectInstance>& out,
                                       const rcptr<L3DObjectData>& data,
                                       const L3D_OBJINST_PARAM& parameters) {
    detachInstance = &DetachInstance;
    out.New();
    out->Create(this, data, parameters);
    instances_.Add(rcptr<L3DObjectInstance>::Unowned(out.get()));
}

// ---- part groups ----------------------------------------------------------------------

void L3DPartGroupInstance::Create(L3DObjectInstance* o, const rcptr<L3DPartGroupData>& g) {
    object = o;
    data = g;
    dataSets.RemoveAll();
    _CreateDataSets(nullptr);
}

void L3DPartGroupInstance::_CreateDataSets(const L3D_PARTGROUPINST_DATASET* previous) {
    // Each entry is placed at most once, so a group whose attachments come
    // back to an earlier part still ends (the loader refuses such groups).
    std::vector<const L3DPartInfoData*> used;
    std::vector<L3D_PARTGROUPINST_DATA> level;
    auto isUsed = [&](const L3DPartInfoData* e) {
        for (const L3DPartInfoData* u : used)
            if (u == e) return true;
        return false;
    };
    for (;;) {
        level.clear();
        if (!previous) {
            for (const rcptr<L3DPartInfoData>& e : data->entries) {
                if (e->attachPart) continue;
                used.push_back(e.get());
                level.push_back({object->GetPartInstance(e->part.get()), {}, {}});
            }
        } else {
            for (uint32_t i = 0; i < previous->count; ++i) {
                const L3D_PARTGROUPINST_DATA& r = previous->records[i];
                for (const rcptr<L3DPartInfoData>& e : data->entries) {
                    if (!e->attachPart || e->attachPart.get() != r.part->data.get()) continue;
                    if (isUsed(e.get())) continue;
                    used.push_back(e.get());
                    L3D_PARTGROUPINST_DATA d;
                    d.part = object->GetPartInstance(e->part.get());
                    d.attachPart = r.part;
                    if (e->attachBone) d.attachBone = r.part->GetBone(e->attachBone.get());
                    level.push_back(d);
                }
            }
        }
        if (level.empty()) return;
        rcptr<L3D_PARTGROUPINST_DATASET> set;
        set.New();
        set->count = uint32_t(level.size());
        set->records.NewArray(set->count);
        for (uint32_t i = 0; i < set->count; ++i) set->records[i] = level[i];
        dataSets.Add(set);
        previous = set.get();
    }
}

// ---- creation and destruction -----------------------------------------------------------

L3DObjectInstance::~L3DObjectInstance() {
    Destroy();
}

L3DObjectSoundSink* L3DObjectInstance::GetSoundSink() const {
    return renderer ? renderer->objectSound : nullptr;
}

L3DObjectEffectSink* L3DObjectInstance::GetEffectSink() const {
    return renderer ? renderer->objectEffects : nullptr;
}

rcptr<L3DTexture> L3DObjectInstance::ResolveTexture(const char* name, uint32_t flag) {
    rcptr<L3DTexture> out;
    if (parameters.resolver) parameters.resolver(out, this, name, flag);
    return out;
}

void L3DObjectInstance::Create(L3DRenderer* r, const rcptr<L3DObjectData>& d,
                               const L3D_OBJINST_PARAM& p) {
    renderer = r;
    data = d;
    parameters = p;
    const D3DXVECTOR3 zero(0.0f, 0.0f, 0.0f), one(1.0f, 1.0f, 1.0f);
    const D3DXQUATERNION identity(0.0f, 0.0f, 0.0f, 1.0f);
    motion.position = motion.previousPosition = motion.velocity = zero;
    motion.rotation = motion.previousRotation = identity;
    motion.scale = motion.previousScale = one;

    L3DObjectEffectSink* effects = GetEffectSink();
    commonEffectData = effects ? effects->GetCommonData() : nullptr;
    ownEffectData = effects ? effects->GetData(p.resourceName) : nullptr;
    flags = 0;

    SetAnim({}, true);

    collGroupInstances.RemoveAll();
    for (const rcptr<L3DCollGroupData>& g : d->collGroups) {
        rcptr<L3DCollGroupInstance> gi;
        gi.New();
        gi->Setup(this, g);
        collGroupInstances.Add(gi);
    }

    // Part instances: keep those whose part is still in the data.
    auto inData = [&](const L3DPartData* part) {
        for (const rcptr<L3DPartData>& q : d->parts)
            if (q.get() == part) return true;
        return false;
    };
    bool removing = false;
    for (auto it = partInstances.Begin(); it != partInstances.End(); ++it)
        removing |= !inData(it->data.get());
    if (removing) {
        // Sounds and effects may follow the nodes of the parts that go.
        if (L3DObjectSoundSink* s = GetSoundSink()) s->ReleaseKey(this);
        if (effects) effects->ReleaseKey(this);
    }
    for (auto it = partInstances.Begin(); it != partInstances.End();) {
        if (!inData(it->data.get()))
            it = partInstances.Remove(it);
        else
            ++it;
    }
    for (const rcptr<L3DPartInstance>& pi : partInstances) pi->_CreateMaterials();
    for (const rcptr<L3DPartData>& q : d->parts) {
        bool have = false;
        for (const rcptr<L3DPartInstance>& pi : partInstances) have |= pi->data.get() == q.get();
        if (have) continue;
        rcptr<L3DPartInstance> pi;
        pi.New();
        pi->Create(this, q);
        partInstances.Add(pi);
    }

    partGroupInstances.RemoveAll();
    for (const rcptr<L3DPartGroupData>& g : d->partGroups) {
        rcptr<L3DPartGroupInstance> gi;
        gi.New();
        gi->Create(this, g);
        partGroupInstances.Add(gi);
    }

    objectSphereCount = 0;
    objectSpheres.Release();
    uint32_t n = 0;
    for (const rcptr<L3DCollGroupInstance>& g : collGroupInstances)
        if (!(g->GetData()->flags & 0x10000u)) n += g->GetSphereCount();
    if (n) {
        objectSpheres.Alloc(n);
        for (const rcptr<L3DCollGroupInstance>& g : collGroupInstances) {
            if (g->GetData()->flags & 0x10000u) continue;
            for (uint32_t i = 0; i < g->GetSphereCount(); ++i)
                objectSpheres[objectSphereCount++] = &g->GetSpheres()[i];
        }
    }

    if (L3DObjectEventHandler* h = l3dGetObjectEventHandler())
        h->CreateEvents(*this, ownEvents, d->events, nullptr);

    SetAnim({}, true);
    flags |= kMuted;
    Reset();
    ForwardAnimFrame();
    flags &= ~kMuted;
}

void L3DObjectInstance::Destroy() {
    // Sounds and effects started by the events may follow the motion states
    // of this instance: they lose their owner before it goes.
    if (renderer) {
        if (L3DObjectSoundSink* s = GetSoundSink()) s->ReleaseKey(this);
        if (L3DObjectEffectSink* e = GetEffectSink()) e->ReleaseKey(this);
    }
    animInstances.RemoveAll();
    partInstances.RemoveAll();
    partGroupInstances.RemoveAll();
    collGroupInstances.RemoveAll();
    resident.RemoveAll();
    activeEventSets.RemoveAll();
    objectSpheres.Release();
    objectSphereCount = 0;
    currentPartGroup.Release();
    ownEvents.events.Release();
    ownEvents.count = 0;
    if (renderer) {
        if (L3DObjectSoundSink* s = GetSoundSink())
            for (uint32_t i = 0; i < seGroups.count; ++i)
                if (seGroups.groups[i]) s->UnloadGroup(seGroups.groups[i]);
    }
    seGroups.groups.Release();
    seGroups.count = 0;
    data.Release();
    if (renderer) {
        L3DRenderer* r = renderer;
        renderer = nullptr;
        r->_RemoveObjectInstance(this);
    }
}

rcptr<L3DPartInstance> L3DObjectInstance::GetPartInstance(const L3DPartData* part) const {
    for (const rcptr<L3DPartInstance>& pi : partInstances)
        if (pi->data.get() == part) return pi;
    lfmError("[L3DObjectInstance::GetPartInstance] 指定されたパーツのインスタンスは存在しません");
}

void L3DObjectInstance::SetSeGroups(const L3D_SEGROUPLIST& list) {
    L3DObjectSoundSink* s = GetSoundSink();
    for (uint32_t i = 0; i < seGroups.count; ++i)
        if (s && seGroups.groups[i]) s->UnloadGroup(seGroups.groups[i]);
    // Copied before the old array goes: the list may be this instance's own.
    rcptr<LSeManager::_GROUPINFO*> fresh;
    if (list.count) {
        fresh.Alloc(list.count);
        for (uint32_t i = 0; i < list.count; ++i) {
            fresh[i] = list.groups[i];
            if (fresh[i]) fresh[i]->refs += 1;
        }
    }
    seGroups.count = list.count;
    seGroups.groups = std::move(fresh);
}

void L3DObjectInstance::_ResetCollGroups() {
    for (const rcptr<L3DCollGroupInstance>& g : collGroupInstances)
        g->flags = (g->flags & ~1u) | (g->GetData()->flags & 1u);
}

// ---- animation instances ----------------------------------------------------------------

rcptr<L3DAnimInstance> L3DObjectInstance::CreateAnim(const char* name) {
    const size_t length = std::strlen(name);
    for (const rcptr<L3DAnimData>& a : data->anims) {
        if (a->name.GetLength() == length &&
            vosk::DString::_CompareNoCaseN(length, a->name.GetText(), name) == 0)
            return CreateAnimByData(a);
    }
    lfmError("[L3DObjectInstance::CreateAnim] 指定されたアニメーション\"%s\"が見つかりません",
             name);
}

rcptr<L3DAnimInstance> L3DObjectInstance::CreateAnimByData(const rcptr<L3DAnimData>& anim) {
    for (const rcptr<L3DAnimInstance>& a : animInstances)
        if (anim && a->data.get() == anim.get()) return a;
    rcptr<L3DAnimInstance> a;
    a.New();
    a->_Create(this, anim);
    animInstances.Add(a);
    return a;
}

// ---- playback ---------------------------------------------------------------------------

namespace {

rcptr<L3D_OBJINST_EVENTSET> Unowned(L3D_OBJINST_EVENTSET& set) {
    return rcptr<L3D_OBJINST_EVENTSET>::Unowned(&set);
}

void Unbind(L3DPartInstance& p) {
    p.root.flags |= L3D_PARTINST_NODE::kRestPending;
    p.root.binding = nullptr;
    p._UnbindBones(p.rootBones.get(), p.rootBoneCount);
}

}  // namespace

void L3DObjectInstance::SetAnim(const rcptr<L3DAnimInstance>& anim, bool restart) {
    // 1. Event sets and resident effects.
    if (!restart && anim) {
        activeEventSets.RemoveAll();
        activeEventSets.Add(Unowned(ownEvents));
    } else {
        resident.RemoveAll();
        _ResetCollGroups();
        activeEventSets.RemoveAll();
        ownEvents.Rewind();
        activeEventSets.Add(Unowned(ownEvents));
        if (L3DObjectSoundSink* s = GetSoundSink()) s->ReleaseKey(this);
        if (L3DObjectEffectSink* e = GetEffectSink()) e->ReleaseKey(this);
    }

    if (anim) {
        // 2. Bind the animation.
        if (restart)
            for (const rcptr<L3DPartInstance>& p : partInstances) Unbind(*p);
        currentPartGroup.Release();
        if (const L3DPartGroupData* g = anim->data->partGroup.get()) {
            for (const rcptr<L3DPartGroupInstance>& gi : partGroupInstances) {
                if (gi->data.get() == g) {
                    currentPartGroup = gi;
                    break;
                }
            }
        }
        for (uint32_t i = 0; i < anim->recordCount; ++i) {
            L3D_ANIMINST_PART& r = anim->records[i];
            for (uint32_t k = 0; k < r.matBindCount; ++k) {
                L3D_ANIMINST_MATBIND& b = r.matBinds[k];
                L3D_PARTINST_MAT& m = *b.target;
                if (m.texture.get() == m.state->texture[0].get()) m.texture = b.state.texture[0];
                m.state = b.statePointer;
            }
            if (r.segmentCount || r.morphGroupCount) {
                L3D_PARTINST_NODE& node = r.bone ? r.bone->node : r.part->root;
                if (node.binding != &r) {
                    node.binding = &r;
                    node.flags |= L3D_PARTINST_NODE::kRestPending;
                }
            }
        }
        if (anim->eventSet.count) {
            anim->eventSet.Rewind();
            for (auto it = activeEventSets.Begin(); it != activeEventSets.End(); ++it) {
                if (it.Value().get() == &anim->eventSet) {
                    activeEventSets.Remove(it);
                    break;
                }
            }
            activeEventSets.Add(Unowned(anim->eventSet));
        }
    } else {
        // 3. No animation.
        currentPartGroup.Release();
        for (const rcptr<L3DPartInstance>& p : partInstances) {
            Unbind(*p);
            for (uint32_t i = 0; i < p->materialCount; ++i) {
                L3D_PARTINST_MAT& m = p->materials[i];
                m.state = &m.ownState;
                m.texture = m.ownState.texture[0];
            }
            p->RestoreUV();
        }
    }

    // 4. Rest poses of every pending node.
    for (const rcptr<L3DPartInstance>& p : partInstances) {
        L3D_PARTINST_NODE& root = p->root;
        if (root.flags & L3D_PARTINST_NODE::kRestPending) {
            p->RestoreVertices();
            _ResetCollGroups();
            if (root.binding && (root.binding->owner->data->flags & 1u)) p->RestoreUV();
            root.pivot = root.binding ? root.binding->Pivot() : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
        }
        p->_ApplyRestPose(root, p->rootBones.get(), p->rootBoneCount);
    }
}

void L3DObjectInstance::_GetMatrix(LMat& out) const {
    LMat s, r, t, sr;
    D3DXMatrixScaling(&s, motion.scale.x, motion.scale.y, motion.scale.z);
    D3DXMatrixRotationQuaternion(&r, &motion.rotation);
    D3DXMatrixTranslation(&t, motion.position.x, motion.position.y, motion.position.z);
    D3DXMatrixMultiply(&sr, &s, &r);
    D3DXMatrixMultiply(&out, &sr, &t);
}

void L3DObjectInstance::ForwardAnimFrame() {
    // 1. Object matrix.
    LMat M;
    _GetMatrix(M);

    // 2. Posing.
    if (!currentPartGroup) {
        for (const rcptr<L3DPartInstance>& p : partInstances) p->Update(M, motion);
    } else {
        for (const rcptr<L3D_PARTGROUPINST_DATASET>& set : currentPartGroup->dataSets) {
            for (uint32_t i = 0; i < set->count; ++i) {
                const L3D_PARTGROUPINST_DATA& r = set->records[i];
                if (!r.attachPart)
                    r.part->Update(M, motion);
                else if (!r.attachBone)
                    r.part->Update(r.attachPart->root.world, r.attachPart->root.motion);
                else
                    r.part->Update(r.attachBone->node.world, r.attachBone->node.motion);
            }
        }
    }

    // 3. Object-level spheres.
    for (uint32_t i = 0; i < objectSphereCount; ++i) {
        L3D_COLLINST_SPHERE& s = *objectSpheres[i];
        const D3DXVECTOR3 c(s.data->centre.x, s.data->centre.y, s.data->centre.z);
        D3DXVECTOR3 w;
        D3DXVec3TransformCoord(&w, &c, &M);
        s.x = w.x;
        s.y = w.y;
        s.z = w.z;
    }

    // 4, 5. Events and resident texture animations.
    if (L3DObjectEventHandler* h = l3dGetObjectEventHandler()) {
        for (auto it = activeEventSets.Begin(); it != activeEventSets.End(); ++it)
            h->ForwardEventSet(*this, *it.Value());
        h->ForwardResident(*this);
    }

    // 6. Bounding spheres per type slot. Spheres of version 5 and 6 files
    // carry radius 0 (those files store none), so they count as points.
    bool has[kBoundSlots] = {};
    D3DXVECTOR3 lo[kBoundSlots], hi[kBoundSlots];
    for (const rcptr<L3DCollGroupInstance>& g : collGroupInstances) {
        if (!(g->flags & 1u)) continue;
        const uint32_t slot = g->GetData()->type;
        if (slot >= kBoundSlots) continue;
        for (uint32_t i = 0; i < g->GetSphereCount(); ++i) {
            const L3D_COLLINST_SPHERE& s = g->GetSpheres()[i];
            const D3DXVECTOR3 a(s.x - s.radius, s.y - s.radius, s.z - s.radius);
            const D3DXVECTOR3 b(s.x + s.radius, s.y + s.radius, s.z + s.radius);
            if (!has[slot]) {
                has[slot] = true;
                lo[slot] = a;
                hi[slot] = b;
            } else {
                D3DXVec3Minimize(&lo[slot], &lo[slot], &a);
                D3DXVec3Maximize(&hi[slot], &hi[slot], &b);
            }
        }
    }
    for (uint32_t k = 0; k < kBoundSlots; ++k) {
        bounds[k].radius = 0.0f;
        bounds[k].centre = has[k]
                               ? D3DXVECTOR3((lo[k].x + hi[k].x) * 0.5f, (lo[k].y + hi[k].y) * 0.5f,
                                             (lo[k].z + hi[k].z) * 0.5f)
                               : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    }
    for (const rcptr<L3DCollGroupInstance>& g : collGroupInstances) {
        if (!(g->flags & 1u)) continue;
        const uint32_t slot = g->GetData()->type;
        if (slot >= kBoundSlots) continue;
        L3D_OBJINST_BOUND& b = bounds[slot];
        for (uint32_t i = 0; i < g->GetSphereCount(); ++i) {
            const L3D_COLLINST_SPHERE& s = g->GetSpheres()[i];
            const D3DXVECTOR3 d(s.x - b.centre.x, s.y - b.centre.y, s.z - b.centre.z);
            const float r = D3DXVec3Length(&d) + s.radius;
            if (r > b.radius) b.radius = r;
        }
    }

    // 7. Uploads.
    for (const rcptr<L3DPartInstance>& p : partInstances) p->UploadVertices();
}

void L3DObjectInstance::Reset() {
    for (const rcptr<L3DPartInstance>& p : partInstances) {
        p->Reset();
        p->_RewindNode(p->root);
        p->_RewindBones(p->rootBones.get(), p->rootBoneCount);
    }
    for (auto it = activeEventSets.Begin(); it != activeEventSets.End(); ++it) it.Value()->Rewind();
    resident.RemoveAll();
}
