// Animation instances: one animation of the model prepared for one object
// instance. Creation binds the animation's motions to part roots and bones,
// bakes their keys into interpolation segments, builds the material overrides
// and morph groups, and resolves the events into an event set. Playback only
// points nodes at these records. Main thread only.
#pragma once

#include "base/DBuffer.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "compat/d3dx9/LMath.h"
#include "l3d/model/L3DObjectData.h"
#include "l3d/model/L3DPartInstance.h"
#include "l3d/render/L3DRenderer.h"

#include <cstdint>

class L3DObjectInstance;
class L3DAnimInstance;

// A resolved run-time event; defined by the event layer.
struct L3D_OBJINST_EVENT;

// The events of an object or an animation, sorted by frame.
struct L3D_OBJINST_EVENTSET {
    uint32_t count = 0;
    vosk::rcptr<L3D_OBJINST_EVENT> events;
    int32_t frame = -1;  // -1 before the first frame
    uint32_t next = 0;   // first event not yet carried out

    void Rewind() {
        frame = -1;
        next = 0;
    }
};

// One baked interpolation segment between two consecutive keys.
struct L3D_ANIMINST_SEGMENT {
    static constexpr uint32_t kHidden = 0x1;
    static constexpr uint32_t kCubic = 0x2;

    uint32_t length = 0;  // frames to the next key, at least 1
    uint32_t flags = 0;   // the first key's flags
    // Cubic: a3, a2, a1, a0 per component; linear: start and change.
    D3DXVECTOR3 position[4]{};
    // Cubic: A, B, C from SquadSetup, then the first key's rotation;
    // linear: start and end.
    D3DXQUATERNION rotation[4]{};
    D3DXVECTOR3 scale[4]{};
};

// A material override of an animation.
struct L3D_ANIMINST_MATBIND {
    L3D_PARTINST_MAT* target = nullptr;
    L3D_ANIMINST_MAT state;
    L3D_ANIMINST_MAT* statePointer = nullptr;  // set when the state was made
};

// One timed morph key.
struct L3D_ANIMINST_MORPH {
    vosk::rcptr<L3D_PARTINST_MMAP> target;  // may be empty (rest shape)
    uint32_t duration = 0;                  // frames of stepping before the exact set
};

// One morph group of a part-root record.
struct L3D_ANIMINST_MORPHGROUP {
    vosk::rcptr<L3D_ANIMDATA_MORPHGROUP> data;
    uint32_t keyCount = 0;
    vosk::rcptr<L3D_ANIMINST_MORPH> keys;  // room for the data key count + 2
    uint32_t loopKey = 0;                  // = keyCount: does not loop
    uint32_t currentKey = 0;               // = keyCount: finished
    uint32_t remaining = 0;
};

// One part root or bone driven by an animation.
struct L3D_ANIMINST_PART {
    L3DAnimInstance* owner = nullptr;
    vosk::rcptr<L3D_ANIMDATA_MOT> motion;
    vosk::rcptr<L3DPartInstance> part;
    vosk::rcptr<L3D_PARTINST_BONE> bone;  // empty for the part root
    // Part root: its entry's offset in the animation's part group; bone: the
    // bone's rest position. Null reads as (0, 0, 0).
    const float* pivotSource = nullptr;
    LMat base{};  // translation by minus the pivot
    uint32_t matBindCount = 0;
    vosk::rcptr<L3D_ANIMINST_MATBIND> matBinds;
    uint32_t segmentCount = 0;
    vosk::rcptr<L3D_ANIMINST_SEGMENT> segments;
    uint32_t loopSegment = 0;
    uint32_t morphGroupCount = 0;
    vosk::rcptr<L3D_ANIMINST_MORPHGROUP> morphGroups;
    uint32_t touchedCount = 0;
    vosk::DBuffer<L3D_PARTINST_MAT*, 4> touched;

    // The value behind the pivot source.
    D3DXVECTOR3 Pivot() const {
        return pivotSource ? D3DXVECTOR3(pivotSource[0], pivotSource[1], pivotSource[2])
                           : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    }
};

class L3DAnimInstance : public vosk::DObject {
public:
    L3DAnimInstance() = default;
    ~L3DAnimInstance() override;
    L3DAnimInstance(const L3DAnimInstance&) = delete;
    L3DAnimInstance& operator=(const L3DAnimInstance&) = delete;

    void _Create(L3DObjectInstance* object, const vosk::rcptr<L3DAnimData>& data);
    void _BindBones(const vosk::rcptr<L3DPartInstance>& part,
                    const vosk::rcptr<L3D_PARTINST_BONE>& bones, uint32_t count);
    bool _BindPart(L3D_ANIMINST_PART& record, const L3DPartInfoData* info);
    bool _CreateMatBinds(L3D_ANIMINST_PART& record, const L3DPartInfoData* info);
    bool _BakeKeys(L3D_ANIMINST_PART& record);
    bool _CreateMorphs(L3D_ANIMINST_PART& record);

    L3DObjectInstance* GetObject() const { return object; }
    const vosk::rcptr<L3DAnimData>& GetData() const { return data; }

    // Members.
    L3DObjectInstance* object = nullptr;  // owner, not counted
    vosk::rcptr<L3DAnimData> data;
    uint32_t recordCount = 0;
    vosk::rcptr<L3D_ANIMINST_PART> records;
    L3D_OBJINST_EVENTSET eventSet;
};

// Cubic coefficients a3, a2, a1, a0 of the segment p0 -> p1 of length h, with
// the neighbours p_prev (a frames before) and p_next (g frames after).
void l3dCalcCubicCoef(uint32_t a, uint32_t h, float pPrev, float p0, float p1, float pNext,
                      uint32_t g, float out[4]);
