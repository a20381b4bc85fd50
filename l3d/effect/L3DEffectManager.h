// The effect manager: the effect definition (textures, images, models), the
// loaded effect data files, the playing effects with their pools and owner
// keys, the per-frame task with its event interpreter, part animation and
// trails, and the drawing through the renderer's Z-sorted list.
//
// Main thread only. Failures the engine cannot continue from go through
// lfmError (LExceptGame).
#pragma once

#include "base/DRandom.h"
#include "base/rcptr.h"
#include "compat/d3dx9/LMath.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/device/L3DDevice.h"
#include "l3d/model/L3DObjectInstance.h"  // L3D_SEGROUPLIST
#include "l3d/render/L3DRenderer.h"
#include "sound/L3DMotionState.h"
#include "sound/LSeManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ---- the definition ---------------------------------------------------------

struct L3D_EFFECT_TEXTURESLOT {
    uint32_t blend = 0;
    IDirect3DBaseTexture9* texture = nullptr;
};

struct L3D_EFFECT_TEXTURE {
    vosk::rcptr<L3DTexture> texture;
    L3D_EFFECT_TEXTURESLOT slots[6];
};

struct L3D_EFFECT_IMAGE {
    uint32_t texture;
    float u0, v0, u1, v1;
    float pivotX, pivotY;
    uint8_t unused[8];
    float colour[4];
    uint32_t blend;
};
static_assert(sizeof(L3D_EFFECT_IMAGE) == 56, "56-byte image record");

struct L3D_EFFECT_MODELVERTEX {
    float position[3];
    float colour[4];
    float s, t;
};
static_assert(sizeof(L3D_EFFECT_MODELVERTEX) == 36, "36-byte model vertex");

struct L3D_EFFECT_MODEL {
    uint32_t vertexCount = 0;
    vosk::rcptr<L3D_EFFECT_MODELVERTEX[]> vertices;
    uint32_t indexCount = 0;
    vosk::rcptr<uint16_t[]> indices;
};

// ---- effect data ------------------------------------------------------------

constexpr uint32_t kL3dEffectKinds = 40;

struct L3D_EFFECT_EVENT {
    int32_t frame = 0;
    uint32_t kind = 0;
    uint32_t w[9] = {};

    int32_t I(uint32_t n) const { return int32_t(w[n]); }
    float F(uint32_t n) const {
        float f;
        __builtin_memcpy(&f, &w[n], 4);
        return f;
    }
};

struct L3D_EFFECT_DATAPART {
    uint32_t flags = 0;
    uint32_t eventCount = 0;
    vosk::rcptr<L3D_EFFECT_EVENT[]> events;
};

struct L3D_EFFECT_DATAROOT {
    uint32_t flags = 0;
    L3D_EFFECT_DATAPART rootPart;
    uint32_t partCount = 0;
    vosk::rcptr<L3D_EFFECT_DATAPART[]> parts;
};

constexpr uint32_t L3D_EFFECT_ROOT_FOLLOW = 0x1;
constexpr uint32_t L3D_EFFECT_ROOT_KEYSTOP = 0x2;
constexpr uint32_t L3D_EFFECT_OPTIONAL = 0x4;
constexpr uint32_t L3D_EFFECT_ROOT_NEEDKEY = 0x10000;
constexpr uint32_t L3D_EFFECT_PART_FOLLOW = 0x1;
constexpr uint32_t L3D_EFFECT_PART_KEYSTOP = 0x2;

struct L3D_EFFECT_DATA : vosk::DObject {
    uint32_t nnid = 0;
    uint32_t pack = 0;
    char name[264] = {};
    L3D_SEGROUPLIST seGroups;
    uint32_t rootCount = 0;
    vosk::rcptr<L3D_EFFECT_DATAROOT[]> roots;
};

// ---- playing effects --------------------------------------------------------

struct L3D_EFFECT_TRAILSAMPLE {
    int32_t life;
    D3DXVECTOR3 a;
    D3DXVECTOR3 b;
};

constexpr uint32_t kL3dTrailSamples = 64;

struct L3D_EFFECT_TRACKER {
    int32_t countdown;
    int32_t length;
    float inverseLength;
    int32_t interval;
    uint32_t sampleCount;
    L3D_EFFECT_TRAILSAMPLE samples[kL3dTrailSamples];
};

struct L3D_EFFECT_WORKROOT;

struct L3D_EFFECT_WORKPART {
    L3D_EFFECT_WORKROOT* root;
    L3D_EFFECT_WORKPART* prev;
    L3D_EFFECT_WORKPART* next;
    L3D_EFFECT_WORKPART* drawPrev;
    L3D_EFFECT_WORKPART* drawNext;
    const L3D_EFFECT_DATAPART* dataPart;
    int32_t jumpFrame;
    int32_t frame;
    uint32_t cursor;
    LMat localMatrix, parentMatrix, worldMatrix;
    D3DXQUATERNION localRotation, parentRotation, worldRotation;
    L3D_MOTIONSTATE motion;
    L3D_EFFECT_TRACKER* tracker;

    int32_t image, model, drawKey;
    uint32_t displayMode;
    int32_t firstImage, lastImage, framesPerImage, imageCountdown;
    int32_t drawBase;

    float colour[4];
    float finalColour[4];
    uint32_t colourMode;
    float colourVelocity[4];  // or base
    float colourRange[4];
    int32_t colourInterval, colourCountdown;

    D3DXVECTOR3 translation;
    LMat translationMatrix;
    uint32_t translationMode;
    D3DXVECTOR3 translationVelocity, translationRange;  // velocity or base
    int32_t translationInterval, translationCountdown;

    D3DXVECTOR3 scale;
    LMat scalingMatrix;
    uint32_t scaleMode;
    D3DXVECTOR3 scaleVelocity, scaleRange;  // velocity or base
    int32_t scaleInterval, scaleCountdown;

    D3DXQUATERNION rotation;
    LMat rotationMatrix;
    uint32_t rotationMode;
    D3DXQUATERNION angularVelocity;
    D3DXVECTOR3 axisBase, axisRange;
    float angleBase, angleRange;
    int32_t rotationInterval, rotationCountdown;
};

struct L3D_EFFECT_WORKROOT {
    L3D_EFFECT_DATA* data;
    const L3D_MOTIONSTATE* followOwner;
    D3DXVECTOR3 ownerPosition;
    D3DXQUATERNION ownerRotation;
    const D3DXVECTOR3* trailA;
    const D3DXVECTOR3* trailB;
    LMat playMatrix;
    LMat playScaleMatrix;
    D3DXQUATERNION playRotation;
    uint32_t user[2];
    uint32_t delay;
    uint32_t pauseMode;
    uint32_t pauseCount;
    int32_t life;
    const L3D_EFFECT_DATAROOT* dataRoot;
    L3D_EFFECT_WORKPART rootPart;
    L3D_EFFECT_WORKPART* parts;
    L3D_EFFECT_WORKPART* drawn;
    L3D_EFFECT_WORKROOT* prev;
    L3D_EFFECT_WORKROOT* next;
    int32_t keyIndex;
    L3D_EFFECT_WORKROOT* keyPrev;
    L3D_EFFECT_WORKROOT* keyNext;
    // Set when the effect's events loop or nest without end; the task stops it.
    uint32_t runaway;
};

struct L3D_EFFECT_KEY {
    const void* key = nullptr;
    L3D_EFFECT_WORKROOT* first = nullptr;
};

struct _L3D_EFFECT_ZSDPART {
    L3D_RENDERER_ZSDREGIST_ELEMENT element;
    vosk::DBuffer<L3D_RENDERER_VERTEX, 256> vertices;
};

// Pause mode bits (written by the battle's hit-stop).
constexpr uint32_t L3D_EFFECT_PAUSE_HOLD = 0x1;
constexpr uint32_t L3D_EFFECT_PAUSE_HIDE = 0x2;

// Bounds on what one step may do: nested part starts (a part that starts
// parts at once) and events of one part step.
constexpr uint32_t kL3dEffectNestLimit = 64;
constexpr uint32_t kL3dEffectStartLimit = 4096;

class L3DEffectManager : public L3DRendererAttachment {
public:
    // Loads one effect texture: out, registered name, pack, mip switch.
    using TextureLoader = std::function<void(vosk::rcptr<L3DTexture>& out, const char* name,
                                             uint32_t pack, bool mip)>;

    // `gamePack` is the game's pack number (the default definition pack).
    L3DEffectManager(L3DRenderer* renderer, uint32_t gamePack);
    ~L3DEffectManager() override;
    L3DEffectManager(const L3DEffectManager&) = delete;
    L3DEffectManager& operator=(const L3DEffectManager&) = delete;

    // The sound-effect manager sound events play through (null: none).
    void SetSeManager(LSeManager* se) { se_ = se; }
    LSeManager* GetSeManager() const { return se_; }
    // Replaces how textures are loaded (the renderer's texture fetch by default).
    void SetTextureLoader(TextureLoader loader) { textureLoader_ = std::move(loader); }
    // Restarts the effect generator (the renderer's) so that a replay draws
    // the same effects.
    void SetSeed(uint32_t seed);

    // Definition and data.
    void SetProp(uint32_t pack, const char* name);
    L3D_EFFECT_DATA* LoadData(uint32_t nnid, uint32_t pack, const char* name);
    L3D_EFFECT_DATA* GetData(uint32_t nnid) const;
    void SetDataSeGroups(L3D_EFFECT_DATA* data, const L3D_SEGROUPLIST& groups);
    void UnloadAll();
    void Destroy();

    // Playing.
    void Play(L3D_EFFECT_DATA* data, uint32_t number, uint32_t delay, int32_t life,
              const D3DXVECTOR3* position, const D3DXQUATERNION* rotation, const D3DXVECTOR3* scale,
              const uint32_t* pair, const void* key, const L3D_MOTIONSTATE* owner,
              const D3DXVECTOR3* trailA, const D3DXVECTOR3* trailB);
    void PlayDefault(const L3D_MOTIONSTATE* owner, const void* key, L3D_EFFECT_DATA* data,
                     uint32_t number, int32_t life, const D3DXVECTOR3* position,
                     const D3DXQUATERNION* rotation, const D3DXVECTOR3* scale);
    void ReleaseKey(const void* key);
    void StopAllWork() override;

    // Per frame.
    void Task() override;
    void Draw() override;

    // Pieces (used by the task and the drawing, open for inspection).
    L3D_EFFECT_WORKPART* _AllocPart(L3D_EFFECT_WORKROOT* root, const L3D_EFFECT_DATAPART* dataPart,
                                    int32_t drawBase);
    bool _InitPart(L3D_EFFECT_WORKPART* part, L3D_EFFECT_WORKROOT* root,
                   const L3D_EFFECT_DATAPART* dataPart, int32_t drawBase);
    void _FreePart(L3D_EFFECT_WORKPART* part);
    void _FreeRoot(L3D_EFFECT_WORKROOT* root);
    void _InsertDrawPart(L3D_EFFECT_WORKPART* part, int32_t key);
    bool _TaskPart(L3D_EFFECT_WORKPART* part);
    // The per-frame animation of a part after its due events.
    void _UpdatePart(L3D_EFFECT_WORKPART* part, bool colourDirty);
    // Fills entry `entry` for a part; false when the part draws nothing.
    bool _FillPart(_L3D_EFFECT_ZSDPART& entry, const L3D_EFFECT_WORKPART* part, const LMat& view);
    static void _DrawZSDPart(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                             uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                             void* user);

    // Kept alive with the manager: the object instances' sinks over it
    // (l3dInstallObjectEvents).
    vosk::rcptr<vosk::DObject> objectEvents;

    // Inspection.
    uint32_t options = 0;  // bit 0: reduced effects
    uint32_t soundOff = 0;
    uint32_t GetPack() const { return pack_; }
    const char* GetName() const { return name_; }
    uint32_t GetTextureCount() const { return textureCount_; }
    const L3D_EFFECT_TEXTURE& GetTexture(uint32_t i) const { return textures_[i]; }
    uint32_t GetImageCount() const { return imageCount_; }
    const L3D_EFFECT_IMAGE& GetImage(uint32_t i) const { return images_[i]; }
    uint32_t GetModelCount() const { return modelCount_; }
    const L3D_EFFECT_MODEL& GetModel(uint32_t i) const { return models_[i]; }
    uint32_t GetDataCount() const { return uint32_t(data_.size()); }
    // The first loaded data, or null.
    L3D_EFFECT_DATA* GetFirstData() const { return data_.empty() ? nullptr : data_.front().get(); }
    L3D_EFFECT_WORKROOT* GetActive() const { return active_; }
    uint32_t GetActiveCount() const;
    uint32_t GetKeyCount() const { return keyCount_; }
    const L3D_EFFECT_KEY& GetKey(uint32_t i) const { return keys_[i]; }
    uint32_t GetRootBlockCount() const { return uint32_t(rootBlocks_.size()); }
    uint32_t GetPartBlockCount() const { return uint32_t(partBlocks_.size()); }
    uint32_t GetTrackerBlockCount() const { return uint32_t(trackerBlocks_.size()); }
    uint32_t GetZsdEntryCount() const { return uint32_t(zsd_.size()); }
    const _L3D_EFFECT_ZSDPART& GetZsdEntry(uint32_t i) const { return *zsd_[i]; }
    L3DRenderer* GetRenderer() const { return renderer_; }

private:
    void _LoadProp(uint32_t pack, const char* name);
    void _LoadData(L3D_EFFECT_DATA& data, const char* name);
    void _LoadDataPart(L3D_EFFECT_DATAPART& part, vosk::DFile& file, const L3D_EFFECT_DATA& data,
                       uint32_t root, int32_t partNumber);
    L3D_EFFECT_TRACKER* _AllocTracker();
    void _Runaway(L3D_EFFECT_WORKROOT* root, const char* what);
    _L3D_EFFECT_ZSDPART& _ZsdEntry(uint32_t n);
    float _F();

    L3DRenderer* renderer_;
    LSeManager* se_ = nullptr;
    TextureLoader textureLoader_;
    uint32_t gamePack_;

    uint32_t pack_;
    char name_[264] = {};
    uint32_t textureCount_ = 0;
    vosk::rcptr<L3D_EFFECT_TEXTURE[]> textures_;
    uint32_t imageCount_ = 0;
    vosk::rcptr<L3D_EFFECT_IMAGE[]> images_;
    uint32_t modelCount_ = 0;
    vosk::rcptr<L3D_EFFECT_MODEL[]> models_;

    std::vector<vosk::rcptr<L3D_EFFECT_DATA>> data_;

    L3D_EFFECT_WORKROOT* active_ = nullptr;
    std::vector<std::unique_ptr<L3D_EFFECT_WORKPART[]>> partBlocks_;
    std::vector<L3D_EFFECT_WORKPART*> freeParts_;
    std::vector<std::unique_ptr<L3D_EFFECT_WORKROOT[]>> rootBlocks_;
    std::vector<L3D_EFFECT_WORKROOT*> freeRoots_;
    uint32_t keyCount_ = 0;
    vosk::DBuffer<L3D_EFFECT_KEY, 64> keys_;
    std::vector<std::unique_ptr<L3D_EFFECT_TRACKER[]>> trackerBlocks_;
    std::vector<L3D_EFFECT_TRACKER*> freeTrackers_;
    std::vector<std::unique_ptr<_L3D_EFFECT_ZSDPART>> zsd_;

    // Per task: nesting depth of immediate part steps and their count for
    // the root being stepped.
    uint32_t nestDepth_ = 0;
    uint32_t nestedStarts_ = 0;
};

// The renderer's effect manager, or null (no renderer, or none attached).
inline L3DEffectManager* l3dEffectManagerOf(const L3DRenderer* renderer) {
    return renderer ? dynamic_cast<L3DEffectManager*>(renderer->GetEffectManager()) : nullptr;
}

namespace l3deffect_detail {

// The renderer's texture fetch: the texture registered as "%u/%s" (pack,
// name) on the device, else one created from the pack.
void LoadRendererTexture(L3DRenderer* renderer, vosk::rcptr<L3DTexture>& out, const char* name,
                         uint32_t pack, bool mip);

// A colour channel as a byte: 255 at 1 and above, 0 at 0 and below, else
// rounded.
uint32_t ColourByte(float c);

// The payload words of a kind in file order (logical word numbers) and which
// of them are integers.
struct KindLayout {
    uint8_t count;
    uint8_t order[9];
    uint16_t integers;  // bit n: word n is an integer
};
extern const KindLayout kKindLayouts[kL3dEffectKinds];

}  // namespace l3deffect_detail
