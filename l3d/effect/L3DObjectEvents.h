// The run-time animation events of object instances: data events resolved
// into event sets, carried out frame by frame (texture sets, sound effects,
// effects, collision switches, jumps) and the resident texture animations;
// wired to the renderer's effect manager and its sound-effect sink.
#pragma once

#include "l3d/effect/L3DEffectManager.h"
#include "l3d/model/L3DObjectInstance.h"

#include <cstdint>

struct L3D_OBJINST_EVENT {
    int32_t frame = 0;
    const L3D_OBJDATA_EVENT* dataEvent = nullptr;
    uint32_t kind = 0;

    // 0 texture set, 6 texture animation.
    vosk::rcptr<L3D_PARTINST_MAT> material;
    vosk::rcptr<L3DTexture> texture;
    float uOrigin = 0, uFactor = 0, uTarget = 0, vOrigin = 0, vFactor = 0, vTarget = 0;

    // 1 sound effect.
    int32_t group = 0;
    uint32_t number = 0;
    uint32_t alternativeCount = 0;
    const uint32_t* alternatives = nullptr;
    const L3D_MOTIONSTATE* position = nullptr;

    // 2, 3 effect: owner, trail point A, trail point B (the last two may be null).
    L3D_EFFECT_DATA* effectData = nullptr;
    uint32_t effect = 0;
    const L3D_MOTIONSTATE* sources[3] = {};

    // 4 collision switch.
    L3DCollGroupInstance* collGroup = nullptr;
    uint32_t mode = 0;

    // 5 go to frame.
    int32_t target = 0;

    // 6 texture animation.
    uint8_t waveOn = 0;
    float ampU = 0, ampV = 0;
    uint8_t waveCentre = 0;
    float centreU = 0, centreV = 0;
    uint32_t periodU = 0, periodV = 0;
    uint8_t scrollOn = 0;
    float speedU = 0, speedV = 0, boundU = 0, boundV = 0;

    // The part instances whose nodes the pointers above lead into.
    vosk::rcptr<L3DPartInstance> keep[3];
};

struct L3D_OBJINST_TSR {
    const L3D_OBJINST_EVENT* event = nullptr;
    uint32_t waveU = 0, waveV = 0;
    uint32_t scrollU = 0, scrollV = 0;
    uint32_t scrollPeriodU = 0, scrollPeriodV = 0;
};

// The events of every object instance (installed with
// l3dSetObjectEventHandler by l3dInstallObjectEvents).
class L3DObjectEvents : public L3DObjectEventHandler {
public:
    void CreateEvents(L3DObjectInstance& object, L3D_OBJINST_EVENTSET& set,
                      const vosk::DList<L3D_OBJDATA_EVENT>& events,
                      const vosk::DList<L3D_OBJDATA_TEXAREA>* areas) override;
    void ForwardEventSet(L3DObjectInstance& object, L3D_OBJINST_EVENTSET& set) override;
    void ForwardResident(L3DObjectInstance& object) override;

    // True when the event was a jump (its target in `target`).
    static bool _workEvent(const L3D_OBJINST_EVENT& event, L3DObjectInstance& object,
                           int32_t& target, uint32_t delay);
};

// The installed handler (one for the process).
L3DObjectEvents& l3dObjectEvents();

// Makes the renderer's object instances play their events through `effects`
// (their effect sink) and `se` (their sound-effect sink; null: silent), and
// installs the event handler. The sinks are owned by the returned attachment,
// which the caller keeps as long as the renderer uses them.
vosk::rcptr<vosk::DObject> l3dInstallObjectEvents(L3DRenderer* renderer, L3DEffectManager* effects,
                                                  LSeManager* se);

namespace l3devents_detail {

// The first texture area whose name equals `name` (ASCII case ignored, both
// cut as names are), or null.
const L3D_OBJDATA_TEXAREA* FindTexArea(const vosk::DList<L3D_OBJDATA_TEXAREA>& list,
                                       const L3D_STRREF& name);
// A scroll period: trunc((bound - max) / speed) + 1 for a positive speed,
// else trunc((min - bound) / speed) + 1, as a 64-bit integer kept in 32
// bits (a non-finite or out-of-range quotient gives the top bit alone).
uint32_t ScrollPeriod(float speed, float bound, float lo, float hi);

}  // namespace l3devents_detail
