// Object instances: one placed, animated copy of a loaded model. The instance
// owns the run-time side of the model: part instances, part-group and
// collision-group instances, animation instances, the event sets, and the
// references to the sound-effect groups its events use. Many instances share
// one object data, which they never change. Main thread only.
#pragma once

#include "base/DList.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "compat/d3dx9/LMath.h"
#include "l3d/model/L3DAnimInstance.h"
#include "l3d/model/L3DObjectData.h"
#include "l3d/model/L3DPartInstance.h"
#include "l3d/render/L3DRenderer.h"
#include "sound/L3DMotionState.h"
#include "sound/LSeManager.h"

#include <cstdint>

class L3DObjectInstance;
// A running texture animation; defined by the event layer.
struct L3D_OBJINST_TSR;
// One loaded effect data; defined by the effect layer.
struct L3D_EFFECT_DATA;

// What an object instance asks of the renderer's sound-effect manager. Owner
// keys are the object instance's address.
class L3DObjectSoundSink {
public:
    virtual ~L3DObjectSoundSink() = default;
    virtual void Play(LSeManager::_GROUPINFO* group, const L3D_MOTIONSTATE* owner, uint32_t sound,
                      const void* key) = 0;
    virtual void ReleaseKey(const void* key) = 0;
    virtual void UnloadGroup(LSeManager::_GROUPINFO* group) = 0;
};

// The sink over the sound-effect manager itself.
class L3DSeManagerSink : public L3DObjectSoundSink {
public:
    explicit L3DSeManagerSink(LSeManager* manager) : manager_(manager) {}
    void Play(LSeManager::_GROUPINFO* group, const L3D_MOTIONSTATE* owner, uint32_t sound,
              const void* key) override {
        manager_->Play(group, owner, sound, key);
    }
    void ReleaseKey(const void* key) override { manager_->ReleaseKey(key); }
    void UnloadGroup(LSeManager::_GROUPINFO* group) override { manager_->UnloadGroup(group); }
    LSeManager* GetManager() const { return manager_; }

private:
    LSeManager* manager_;
};

// What an object instance asks of the renderer's effect manager.
class L3DObjectEffectSink {
public:
    virtual ~L3DObjectEffectSink() = default;
    virtual void ReleaseKey(const void* key) = 0;
    // The first effect data of the manager's list, or null.
    virtual L3D_EFFECT_DATA* GetCommonData() = 0;
    // The effect data registered under the resource name, or null.
    virtual L3D_EFFECT_DATA* GetData(const L3D_RENDERER_NNID* name) = 0;
};

// The run-time events: resolving data events into an event set, advancing a
// set by one frame (carrying out the events that are due) and applying the
// resident texture animations. Installed by the event layer with
// l3dSetObjectEventHandler; without a handler instances have no events.
class L3DObjectEventHandler {
public:
    virtual ~L3DObjectEventHandler() = default;
    // `areas` null: the object data's own texture areas.
    virtual void CreateEvents(L3DObjectInstance& object, L3D_OBJINST_EVENTSET& set,
                              const vosk::DList<L3D_OBJDATA_EVENT>& events,
                              const vosk::DList<L3D_OBJDATA_TEXAREA>* areas) = 0;
    virtual void ForwardEventSet(L3DObjectInstance& object, L3D_OBJINST_EVENTSET& set) = 0;
    virtual void ForwardResident(L3DObjectInstance& object) = 0;
};

void l3dSetObjectEventHandler(L3DObjectEventHandler* handler);
L3DObjectEventHandler* l3dGetObjectEventHandler();

// Index into the 4096-step sine table of a texture wave at `counter` of
// `period` frames: trunc(counter / (period - 1) * 6.2831855 * 651.8986...)
// AND 4095. The quotient and the first product are single precision, the
// second product double, so one turn (counter = period - 1) gives 4096.0001
// and wraps to 0. A period of 0 or 1 gives 0 (the quotient would be 0/0).
uint32_t l3dTexWavePhase(uint32_t counter, uint32_t period);

// Creation parameters of an object instance.
struct L3D_OBJINST_PARAM {
    // Turns a texture name of the model into a texture (flag 1: the
    // material's own texture, 0: an option's texture); null: none resolved.
    using Resolver = void (*)(vosk::rcptr<L3DTexture>& out, L3DObjectInstance* object,
                              const char* name, uint32_t flag);

    uint32_t user = 0;
    Resolver resolver = nullptr;
    // The registered name of the model's resources, or null.
    const L3D_RENDERER_NNID* resourceName = nullptr;
};

// The sound-effect groups of an instance.
struct L3D_SEGROUPLIST {
    uint32_t count = 0;
    vosk::rcptr<LSeManager::_GROUPINFO*> groups;
};

// A bounding sphere of one collision-group type slot.
struct L3D_OBJINST_BOUND {
    D3DXVECTOR3 centre{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
};

// One record of an attachment level of a part group.
struct L3D_PARTGROUPINST_DATA {
    vosk::rcptr<L3DPartInstance> part;
    vosk::rcptr<L3DPartInstance> attachPart;    // empty: attached to the object
    vosk::rcptr<L3D_PARTINST_BONE> attachBone;  // empty: the attachment part's root
};

// One attachment level.
struct L3D_PARTGROUPINST_DATASET {
    uint32_t count = 0;
    vosk::rcptr<L3D_PARTGROUPINST_DATA> records;
};

class L3DPartGroupInstance : public vosk::DObject {
public:
    void Create(L3DObjectInstance* object, const vosk::rcptr<L3DPartGroupData>& data);
    // Builds the level after `previous` (null: the first level) and the ones
    // after it.
    void _CreateDataSets(const L3D_PARTGROUPINST_DATASET* previous);

    L3DObjectInstance* object = nullptr;  // not counted
    vosk::rcptr<L3DPartGroupData> data;
    vosk::DList<L3D_PARTGROUPINST_DATASET> dataSets;
};

class L3DObjectInstance : public vosk::DObject {
public:
    static constexpr uint32_t kMuted = 0x1;  // flags: events play no sound effects
    static constexpr uint32_t kBoundSlots = 7;

    L3DObjectInstance() = default;
    ~L3DObjectInstance() override;
    L3DObjectInstance(const L3DObjectInstance&) = delete;
    L3DObjectInstance& operator=(const L3DObjectInstance&) = delete;

    // Builds or rebuilds the instance.
    void Create(L3DRenderer* renderer, const vosk::rcptr<L3DObjectData>& data,
                const L3D_OBJINST_PARAM& parameters);
    void Destroy();

    // The instance of a part of this model; fatal when there is none.
    vosk::rcptr<L3DPartInstance> GetPartInstance(const L3DPartData* part) const;
    void SetSeGroups(const L3D_SEGROUPLIST& list);
    void _ResetCollGroups();

    // Animation instances, made on first use and kept.
    vosk::rcptr<L3DAnimInstance> CreateAnim(const char* name);
    vosk::rcptr<L3DAnimInstance> CreateAnimByData(const vosk::rcptr<L3DAnimData>& data);

    // Playback.
    void SetAnim(const vosk::rcptr<L3DAnimInstance>& anim, bool restart);
    void ForwardAnimFrame();
    void Reset();
    void _GetMatrix(LMat& out) const;

    // The texture of a name through the creation parameters' resolver.
    vosk::rcptr<L3DTexture> ResolveTexture(const char* name, uint32_t flag);
    L3DTextureResolver* GetTextureResolver() { return &resolverAdapter_; }

    // The renderer's sinks (null when the renderer has none).
    L3DObjectSoundSink* GetSoundSink() const;
    L3DObjectEffectSink* GetEffectSink() const;

    L3DRenderer* GetRenderer() const { return renderer; }
    const vosk::rcptr<L3DObjectData>& GetData() const { return data; }
    const vosk::DList<L3DPartInstance>& GetPartInstances() const { return partInstances; }
    // The renderer goes away before the instance: the link is cleared.
    void _DetachRenderer() { renderer = nullptr; }

    // Members. The renderer holds the instance in its list without a count,
    // and the instance its renderer the same way; each unlinks the other when
    // it goes away.
    L3DRenderer* renderer = nullptr;
    vosk::rcptr<L3DObjectData> data;
    L3D_OBJINST_PARAM parameters;
    L3D_MOTIONSTATE motion{};
    L3D_EFFECT_DATA* commonEffectData = nullptr;
    L3D_EFFECT_DATA* ownEffectData = nullptr;
    L3D_SEGROUPLIST seGroups;
    L3D_OBJINST_EVENTSET ownEvents;
    vosk::DList<L3DPartInstance> partInstances;
    vosk::DList<L3DPartGroupInstance> partGroupInstances;
    vosk::DList<L3DCollGroupInstance> collGroupInstances;
    vosk::DList<L3DAnimInstance> animInstances;
    uint32_t flags = 0;
    vosk::rcptr<L3DPartGroupInstance> currentPartGroup;
    uint32_t objectSphereCount = 0;
    vosk::rcptr<L3D_COLLINST_SPHERE*> objectSpheres;
    L3D_OBJINST_BOUND bounds[kBoundSlots];
    // Unowned handles: the own set first, then the current animation's.
    vosk::DList<L3D_OBJINST_EVENTSET> activeEventSets;
    vosk::DList<L3D_OBJINST_TSR> resident;

private:
    class ResolverAdapter : public L3DTextureResolver {
    public:
        explicit ResolverAdapter(L3DObjectInstance* o) : object_(o) {}
        vosk::rcptr<L3DTexture> Resolve(const char* name, uint32_t mip) override {
            return object_->ResolveTexture(name, mip);
        }

    private:
        L3DObjectInstance* object_;
    };
    ResolverAdapter resolverAdapter_{this};
};
