/*
 * Turns an animation's event data into sorted run-time records, plays them one frame per call and
 * keeps texture animations running. CreateEvents resolves names once into materials, nodes and
 * collision groups; ForwardEventSet walks the records with set.next and passes each due one to
 * _workEvent. A texture animation event only adds an entry to the object's resident list, which
 * ForwardResident then works through. Records keep raw pointers into the event data and resident
 * entries point into the records, so the data must outlive the records and the records the
 * entries. l3dInstallObjectEvents ties a renderer to the sinks and registers the shared handler.
 */
#include "l3d/effect/L3DObjectEvents.h"

#include "base/DMathTable.h"
#include "base/DString.h"
#include "base/lfmMessage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using vosk::rcptr;

namespace l3devents_detail {

// Both names pass through l3dCopyName into equal buffers, so an overlong name is cut the same way
// on both sides before comparing. Lengths are compared first because the text comparison covers
// only n characters and would otherwise accept a longer name that merely begins with the wanted
// one.
const L3D_OBJDATA_TEXAREA* FindTexArea(const vosk::DList<L3D_OBJDATA_TEXAREA>& list,
                                       const L3D_STRREF& name) {
    char wanted[264];
    l3dCopyName(wanted, name);
    const size_t n = std::strlen(wanted);
    for (const rcptr<L3D_OBJDATA_TEXAREA>& a : list) {
        char own[264];
        l3dCopyName(own, a->name);
        if (std::strlen(own) == n && vosk::DString::_CompareNoCaseN(n, own, wanted) == 0)
            return a.get();
    }
    return nullptr;
}

uint32_t ScrollPeriod(float speed, float bound, float lo, float hi) {
    const float q = speed > 0.0f ? (bound - hi) / speed : (lo - bound) / speed;
    int64_t t = INT64_MIN;
    // Converting a float outside the int64_t range is undefined, hence the test. A speed of 0
    // divides by zero and fails it; t keeps INT64_MIN, whose low 32 bits are 0, so the period
    // becomes 1 and the counter never leaves 0.
    if (std::isfinite(q) && q > -9.2233720e18f && q < 9.2233720e18f) t = int64_t(q);
    return uint32_t(uint64_t(t)) + 1u;
}

}  // namespace l3devents_detail

using namespace l3devents_detail;

namespace {

std::string Name(const L3D_STRREF& r) {
    char b[264];
    l3dCopyName(b, r);
    return b;
}

// The motion state of a part's root node or of one of its bones; null when
// the part or the bone is missing. `keep` holds the part instance.
const L3D_MOTIONSTATE* FindNode(L3DObjectInstance& o, const L3D_STRREF& part,
                                const L3D_STRREF& bone, rcptr<L3DPartInstance>& keep) {
    // A failed lookup leaves keep untouched. On success the returned pointer leads into the part
    // instance, so keep has to live as long as the pointer is used.
    const rcptr<L3DPartData> data = o.data->GetPartData(Name(part).c_str());
    if (!data) return nullptr;
    rcptr<L3DPartInstance> instance = o.GetPartInstance(data.get());
    // A reference without a bone name selects the part's root node.
    if (!bone.text || !bone.length) {
        keep = instance;
        return &instance->root.motion;
    }
    const rcptr<L3D_PARTDATA_BONE> b = data->GetBoneDataFromName(Name(bone).c_str());
    if (!b) return nullptr;
    keep = instance;
    return &instance->GetBone(b.get())->node.motion;
}

// Returns null when the part is unknown; CreateEvents then drops the event instead of reporting an
// error.
rcptr<L3D_PARTINST_MAT> FindMat(L3DObjectInstance& o, const L3D_STRREF& part,
                                const L3D_STRREF& material) {
    const rcptr<L3DPartData> data = o.data->GetPartData(Name(part).c_str());
    if (!data) return {};
    return o.GetPartInstance(data.get())->GetMat(Name(material).c_str());
}

}  // namespace

L3DObjectEvents& l3dObjectEvents() {
    static L3DObjectEvents events;
    return events;
}

void L3DObjectEvents::CreateEvents(L3DObjectInstance& o, L3D_OBJINST_EVENTSET& set,
                                   const vosk::DList<L3D_OBJDATA_EVENT>& events,
                                   const vosk::DList<L3D_OBJDATA_TEXAREA>* areas) {
    // The set is emptied before the early return, so an event list without entries leaves a valid
    // empty set and not the previous records.
    set.events.Release();
    set.Rewind();
    set.count = 0;
    const uint32_t total = events.GetCount();
    if (!total) return;
    rcptr<L3D_OBJINST_EVENT> records;
    // Sized for the whole data list. Dropped events leave unused slots at the end, which is why
    // set.count and not the array size bounds the walk.
    records.NewArray(total);
    uint32_t count = 0;
    const vosk::DList<L3D_OBJDATA_TEXAREA>& own = o.data->texAreas;
    for (const rcptr<L3D_OBJDATA_EVENT>& d : events) {
        L3D_OBJINST_EVENT& e = records[count];
        // A dropped event does not advance count, so this slot may still hold its leftovers and
        // has to be reset.
        e = L3D_OBJINST_EVENT();
        e.frame = int32_t(d->frame);
        e.dataEvent = d.get();
        e.kind = d->type;
        switch (d->type) {
            case 0: {
                const auto& t = static_cast<const L3D_OBJDATA_EVENT_TEXSET&>(*d);
                // The areas passed in by the caller take precedence over the object's own areas of
                // the same name; source and target are looked up separately and may come from
                // different lists.
                const L3D_OBJDATA_TEXAREA* a = areas ? FindTexArea(*areas, t.source) : nullptr;
                if (!a) a = FindTexArea(own, t.source);
                const L3D_OBJDATA_TEXAREA* b = areas ? FindTexArea(*areas, t.target) : nullptr;
                if (!b) b = FindTexArea(own, t.target);
                // This break leaves the switch without counting the record, so an event with an
                // unknown area is dropped silently.
                if (!a || !b) break;
                e.material = FindMat(o, a->part, a->material);
                if (!e.material) break;
                e.texture = o.ResolveTexture(Name(b->texture).c_str(), 1);
                e.uOrigin = a->u;
                // The factors rescale the source area to the size of the target area. With a->u 0,
                // a->du 0.5, b->u 0.5 and b->du 0.25 the factor is 0.5, and a vertex at u 0.25
                // moves to 0.25 * 0.5 + 0.5 = 0.625.
                e.uFactor = b->du / a->du;
                e.uTarget = b->u;
                e.vOrigin = a->v;
                e.vFactor = b->dv / a->dv;
                e.vTarget = b->v;
                ++count;
                break;
            }
            case 1: {
                const auto& s = static_cast<const L3D_OBJDATA_EVENT_SE&>(*d);
                e.position = FindNode(o, s.part, s.bone, e.keep[0]);
                // A sound whose node cannot be found is played at the object's own motion state,
                // so position is never null for this kind.
                if (!e.position) e.position = &o.motion;
                e.group = int32_t(s.group);
                e.number = s.number;
                e.alternativeCount = s.alternativeCount;
                // A raw pointer into the event data; the record does not own the list.
                e.alternatives = s.alternatives.get();
                ++count;
                break;
            }
            case 2:
            case 3: {
                const auto& f = static_cast<const L3D_OBJDATA_EVENT_EFFECT&>(*d);
                e.sources[0] = FindNode(o, f.part, f.bone, e.keep[0]);
                if (!e.sources[0]) e.sources[0] = &o.motion;
                // Unlike the first source, the two trail points have no fallback. They stay null
                // when not found, and _workEvent passes the null on.
                e.sources[1] = FindNode(o, f.part2, f.bone2, e.keep[1]);
                e.sources[2] = FindNode(o, f.part3, f.bone3, e.keep[2]);
                // Kind 2 takes its effect from the object's common data, kind 3 from the object's
                // own data.
                e.effectData = d->type == 2 ? o.commonEffectData : o.ownEffectData;
                if (!e.effectData) {
                    const L3D_RENDERER_NNID* name = o.parameters.resourceName;
                    if (!name)
                        lfmError("[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない");
                    lfmError("[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない(%s)",
                             static_cast<const char*>(name->name));
                }
                e.effect = f.effect;
                ++count;
                break;
            }
            case 4: {
                const auto& c = static_cast<const L3D_OBJDATA_EVENT_SETCOLL&>(*d);
                const std::string wanted = Name(c.group);
                // The first group with an equal name wins. The break inside leaves only this loop,
                // and a null collGroup afterwards means that no group matched.
                for (const rcptr<L3DCollGroupInstance>& g : o.collGroupInstances) {
                    const vosk::DString& n = g->GetData()->name;
                    if (n.GetLength() == wanted.size() &&
                        vosk::DString::_CompareNoCaseN(wanted.size(), n.GetText(),
                                                       wanted.c_str()) == 0) {
                        e.collGroup = g.get();
                        break;
                    }
                }
                if (!e.collGroup) lfmError("[L3DAnimInstance::__CreateEvents] setcollのnameが異常");
                e.mode = c.mode;
                ++count;
                break;
            }
            case 5:
                e.target = int32_t(static_cast<const L3D_OBJDATA_EVENT_GOFRAME&>(*d).target);
                ++count;
                break;
            case 6: {
                const auto& t = static_cast<const L3D_OBJDATA_EVENT_TEXANIM&>(*d);
                e.material = FindMat(o, t.part, t.material);
                if (!e.material) break;
                e.waveOn = t.waveOn;
                e.ampU = t.ampU;
                e.ampV = t.ampV;
                e.waveCentre = t.waveCentre;
                e.centreU = t.centreU;
                e.centreV = t.centreV;
                e.periodU = t.periodU;
                e.periodV = t.periodV;
                e.scrollOn = t.scrollOn;
                e.speedU = t.speedU;
                e.speedV = t.speedV;
                e.boundU = t.boundU;
                e.boundV = t.boundV;
                ++count;
                break;
            }
            default:
                lfmError("[L3DAnimInstance::__CreateEvents] 未対応のイベント種類(%d)",
                         int32_t(d->type));
        }
    }
    // Events of one frame keep their data order.
    std::stable_sort(
        records.get(), records.get() + count,
        [](const L3D_OBJINST_EVENT& a, const L3D_OBJINST_EVENT& b) { return a.frame < b.frame; });
    // ForwardEventSet stops at the first record with a later frame, so the records must be in
    // ascending frame order before the set receives them.
    set.events = std::move(records);
    set.count = count;
}

// Advances the set by one frame and carries out what is due. After a jump the loop runs a second
// time, so the events of the target frame are played within the same call.
void L3DObjectEvents::ForwardEventSet(L3DObjectInstance& o, L3D_OBJINST_EVENTSET& set) {
    // At most one jump per set and call: a jump to its own frame would
    // otherwise repeat without end.
    bool jumped = false;
    for (;;) {
        set.frame += 1;
        bool jump = false;
        int32_t target = 0;
        // Records at or before the current frame are due, so an event whose frame has already been
        // passed is still played once.
        while (set.next < set.count && set.events[set.next].frame <= set.frame) {
            const L3D_OBJINST_EVENT& e = set.events[set.next];
            set.next += 1;
            int32_t t = 0;
            // _workEvent stands first in the condition because it must run even after a jump; only
            // its result is ignored then. The remaining records of the frame are still played, and
            // if several of them jump, the last one decides the target.
            if (_workEvent(e, o, t, 0) && !jumped) {
                jump = true;
                target = t;
            }
        }
        if (!jump) return;
        jumped = true;
        // One less than the target, because the loop adds 1 again. With events at 0, 5 and 10,
        // where the one at 10 jumps to 5, frame becomes 4 and next 1; the second pass then plays
        // the event at 5.
        set.frame = target - 1;
        uint32_t n = 0;
        while (n < set.count && set.events[n].frame < target) ++n;
        set.next = n;
    }
}

bool L3DObjectEvents::_workEvent(const L3D_OBJINST_EVENT& e, L3DObjectInstance& o, int32_t& target,
                                 uint32_t delay) {
    switch (e.kind) {
        case 0: {
            L3D_PARTINST_MAT& m = *e.material;
            // Without a resolved texture the material goes back to the first texture of its
            // current state, or to none if it has no state.
            m.texture =
                e.texture ? e.texture : (m.state ? m.state->texture[0] : rcptr<L3DTexture>());
            const L3D_RENDERER_VERTEX* src = m.source->vertices.get();
            // The coordinates are computed from the source vertices and not from the current ones,
            // so repeating the event gives the same result instead of scaling again.
            for (uint32_t i = 0; i < m.vertices.count; ++i) {
                m.vertices.items[i].u = (src[i].u - e.uOrigin) * e.uFactor + e.uTarget;
                m.vertices.items[i].v = (src[i].v - e.vOrigin) * e.vFactor + e.vTarget;
            }
            m.flags |= 0x0A;
            return false;
        }
        case 1: {
            if (o.flags & L3DObjectInstance::kMuted) return false;
            L3DObjectSoundSink* sound = o.GetSoundSink();
            if (!sound) return false;
            uint32_t number = e.number;
            if (e.alternativeCount != 0) {
                // The pick indexes alternatives directly, so the bounds are count - 1 and 0; for
                // three alternatives they are 2 and 0.
                const int32_t pick =
                    o.renderer->GetRandom().GetRange(int32_t(e.alternativeCount - 1), 0);
                number = e.alternatives[pick];
            }
            // A negative or too large group index reaches the sink as a null group instead of
            // reading outside the table.
            LSeManager::_GROUPINFO* group = nullptr;
            if (e.group >= 0 && uint32_t(e.group) < o.seGroups.count)
                group = o.seGroups.groups[uint32_t(e.group)];
            sound->Play(group, e.position, number, &o);
            return false;
        }
        case 2:
        case 3: {
            if (!e.effectData || !o.renderer) return false;
            L3DEffectManager* effects = l3dEffectManagerOf(o.renderer);
            if (!effects) return false;
            // The cast relies on kinds 2 and 3 both being effect events, as CreateEvents assumes
            // too.
            const auto& f = static_cast<const L3D_OBJDATA_EVENT_EFFECT&>(*e.dataEvent);
            const D3DXVECTOR3 position(f.position[0], f.position[1], f.position[2]);
            const D3DXQUATERNION rotation(f.rotation[0], f.rotation[1], f.rotation[2],
                                          f.rotation[3]);
            const D3DXVECTOR3 scale(f.scale[0], f.scale[1], f.scale[2]);
            // The user reference's address does not fit a 32-bit word; its
            // length is handed on, which nothing in the effects reads.
            const uint32_t pair[2] = {0, f.user.length};
            const D3DXVECTOR3* a = e.sources[1] ? &e.sources[1]->position : nullptr;
            const D3DXVECTOR3* b = e.sources[2] ? &e.sources[2]->position : nullptr;
            effects->Play(e.effectData, e.effect, delay, int32_t(f.life), &position, &rotation,
                          &scale, pair, &o, e.sources[0], a, b);
            return false;
        }
        case 4:
            // Bit 0 of the mode wins over bit 1: mode 3 sets the flag, mode 2 clears it, and a
            // mode with neither bit leaves it alone.
            if (e.mode & 1)
                e.collGroup->flags |= 1u;
            else if (e.mode & 2)
                e.collGroup->flags &= ~1u;
            return false;
        // The only kind that returns true. The caller moves the frame; nothing is changed here.
        case 5: target = e.target; return true;
        case 6: {
            rcptr<L3D_OBJINST_TSR> r;
            r.New();
            // Points into the set's record array, so the entry must be gone before that array is
            // released or rebuilt.
            r->event = &e;
            const L3D_PARTINST_MAT& m = *e.material;
            // The range is taken from the unscrolled source coordinates, since ForwardResident
            // adds its offsets to those.
            if (e.scrollOn && m.vertices.count) {
                const L3D_RENDERER_VERTEX* src = m.source->vertices.get();
                float loU = src[0].u, hiU = src[0].u, loV = src[0].v, hiV = src[0].v;
                for (uint32_t i = 1; i < m.vertices.count; ++i) {
                    loU = std::min(loU, src[i].u);
                    hiU = std::max(hiU, src[i].u);
                    loV = std::min(loV, src[i].v);
                    hiV = std::max(hiV, src[i].v);
                }
                r->scrollPeriodU = ScrollPeriod(e.speedU, e.boundU, loU, hiU);
                r->scrollPeriodV = ScrollPeriod(e.speedV, e.boundV, loV, hiV);
            }
            o.resident.Add(r);
            return false;
        }
        default:
            lfmError("[L3DObjectInstance::_workEvent] 未対応のイベント種類(%d)", int32_t(e.kind));
    }
}

// Runs one frame of each resident entry: coordinates go back to the source, then scroll and wave
// offsets are added, then the counters advance. The first run therefore uses counter values of 0.
void L3DObjectEvents::ForwardResident(L3DObjectInstance& o) {
    for (const rcptr<L3D_OBJINST_TSR>& r : o.resident) {
        const L3D_OBJINST_EVENT& e = *r->event;
        if (e.kind != 6)
            lfmError("[L3DObjectInstance::ForwardAnimFrame] 未対応の常駐イベント種類(%d)",
                     int32_t(e.kind));
        L3D_PARTINST_MAT& m = *e.material;
        const L3D_RENDERER_VERTEX* src = m.source->vertices.get();
        L3D_RENDERER_VERTEX* v = m.vertices.items.get();
        const uint32_t n = m.vertices.count;
        // Starting from the source each time keeps offsets from piling up. It also replaces what a
        // texture set event wrote, and of two entries on one material the later one decides.
        for (uint32_t i = 0; i < n; ++i) {
            v[i].u = src[i].u;
            v[i].v = src[i].v;
        }
        m.flags |= 0x1B;
        if (e.scrollOn) {
            if (r->scrollU != 0) {
                // The offset is counter times speed and not a running sum, so rounding errors do
                // not grow over time.
                const float du = float(r->scrollU) * e.speedU;
                for (uint32_t i = 0; i < n; ++i) v[i].u += du;
            }
            // The counter takes the values 0 to period - 1. With period 5 and speed 0.25 the
            // offsets are 0, 0.25, 0.5, 0.75 and 1.0, then 0 again.
            if (++r->scrollU >= r->scrollPeriodU) r->scrollU = 0;
            if (r->scrollV != 0) {
                const float dv = float(r->scrollV) * e.speedV;
                for (uint32_t i = 0; i < n; ++i) v[i].v += dv;
            }
            if (++r->scrollV >= r->scrollPeriodV) r->scrollV = 0;
        }
        if (e.waveOn) {
            const float du = vosk::DmathSinTable[l3dTexWavePhase(r->waveU, e.periodU)] * e.ampU;
            // V reads the table 1024 entries after its phase, so the table must extend that far
            // beyond the largest phase.
            const float dv =
                vosk::DmathSinTable[l3dTexWavePhase(r->waveV, e.periodV) + 1024] * e.ampV;
            // With waveCentre the shift grows with the vertex's distance from the centre along
            // position[1], for both U and V. At position 3 with centre 1 and du 0.01, u moves by
            // 0.02; a vertex on the centre stays put.
            if (e.waveCentre) {
                for (uint32_t i = 0; i < n; ++i) {
                    v[i].u += (src[i].position[1] - e.centreU) * du;
                    v[i].v += (src[i].position[1] - e.centreV) * dv;
                }
            } else {
                for (uint32_t i = 0; i < n; ++i) {
                    v[i].u += du;
                    v[i].v += dv;
                }
            }
            if (++r->waveU >= e.periodU) r->waveU = 0;
            if (++r->waveV >= e.periodV) r->waveV = 0;
        }
    }
}

namespace {

// The effect manager as the object instances' effect sink.
class EffectSink : public L3DObjectEffectSink {
public:
    EffectSink(L3DRenderer* renderer, L3DEffectManager* effects)
        : renderer_(renderer), effects_(effects) {}
    void ReleaseKey(const void* key) override { effects_->ReleaseKey(key); }
    L3D_EFFECT_DATA* GetCommonData() override { return effects_->GetFirstData(); }
    // Returns null for a missing name and also for a name the resource manager does not know,
    // which it reports as a negative number.
    L3D_EFFECT_DATA* GetData(const L3D_RENDERER_NNID* name) override {
        if (!name) return nullptr;
        const int32_t nnid = renderer_->GetResManager().FindNnid(name->name);
        return nnid >= 0 ? effects_->GetData(uint32_t(nnid)) : nullptr;
    }

private:
    L3DRenderer* renderer_;
    L3DEffectManager* effects_;
};

// Owns both sinks while the renderer holds only plain pointers to them. The destructor reads the
// renderer, so the renderer must outlive this object.
struct Binding : vosk::DObject {
    Binding(L3DRenderer* r, L3DEffectManager* e, LSeManager* s)
        : renderer(r), effects(r, e), sound(s) {}
    ~Binding() override {
        // Clears the pointer only if it still leads to this object's sink, so destroying an old
        // attachment does not disconnect a newer one.
        if (renderer->objectEffects == &effects) renderer->objectEffects = nullptr;
        if (renderer->objectSound == &sound) renderer->objectSound = nullptr;
    }
    L3DRenderer* renderer;
    EffectSink effects;
    L3DSeManagerSink sound;
};

}  // namespace

rcptr<vosk::DObject> l3dInstallObjectEvents(L3DRenderer* renderer, L3DEffectManager* effects,
                                            LSeManager* se) {
    rcptr<Binding> b;
    b.New(renderer, effects, se);
    // A null manager gives a null sink pointer, although the Binding contains both sinks
    // regardless.
    renderer->objectEffects = effects ? &b->effects : nullptr;
    renderer->objectSound = se ? &b->sound : nullptr;
    if (effects) effects->SetSeManager(se);
    // The handler is shared by the process and stays registered when the returned attachment is
    // destroyed.
    l3dSetObjectEventHandler(&l3dObjectEvents());
    return b;
}
