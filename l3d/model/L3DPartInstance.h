// Part instances: the run-time form of one mesh part inside one object
// instance. A part instance owns the vertex copies and buffers of its
// materials, their material states, the bone tree with one pose node per bone
// and one for the part root, the morph-map instances and the bone-matrix
// palette that the renderer draws with. Main thread only.
#pragma once

#include "base/DBuffer.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "compat/d3dx9/LMath.h"
#include "l3d/device/L3DDevice.h"
#include "l3d/model/L3DObjectData.h"
#include "l3d/render/L3DRenderer.h"
#include "sound/L3DMotionState.h"

#include <cstdint>

class L3DObjectInstance;
class L3DAnimInstance;
struct L3D_ANIMINST_PART;

// One material of a part instance.
struct L3D_PARTINST_MAT {
    // Flags.
    static constexpr uint32_t kDrawCopy = 0x01;    // draw the vertex copy this frame
    static constexpr uint32_t kDirty = 0x02;       // the copy differs from the vertex buffer
    static constexpr uint32_t kMorphed = 0x04;     // positions and normals differ from the data
    static constexpr uint32_t kUvChanged = 0x08;   // texture coordinates differ from the data
    static constexpr uint32_t kUvAnimated = 0x10;  // texture coordinates animated this frame

    uint32_t flags = 0;
    // The part data's runtime record of this material.
    vosk::rcptr<L3D_PARTDATA_RUNTIME> source;
    // CPU copy of the source vertices; extra = the record's max blend.
    L3DSizedArray<L3D_RENDERER_VERTEX> vertices;
    // Device copies (empty without hardware vertex shaders).
    vosk::rcptr<L3DVBuffer> vertexBuffer;
    vosk::rcptr<L3DIBuffer> indexBuffer;
    // The state made from the part's or object's shader options.
    L3D_ANIMINST_MAT ownState;
    // The own state, or an animation's material binding while it is current.
    L3D_ANIMINST_MAT* state = nullptr;
    // The texture drawn with.
    vosk::rcptr<L3DTexture> texture;
};

// A pose node: one per part root and one per bone.
struct L3D_PARTINST_NODE {
    static constexpr uint32_t kRestart = 0x1;      // next update takes the pose as previous too
    static constexpr uint32_t kRestPending = 0x2;  // _ApplyRestPose evaluates the rest pose

    uint32_t flags = 0;
    // The palette entry that receives the world matrix.
    LMat* output = nullptr;
    L3D_MOTIONSTATE motion{};
    uint32_t sphereCount = 0;
    // Collision-sphere instances that move with this node.
    vosk::rcptr<L3D_COLLINST_SPHERE*> spheres;
    // Rest position: a bone's rest position, or the part root's bound pivot.
    D3DXVECTOR3 pivot{0.0f, 0.0f, 0.0f};
    // The record of the current animation that drives this node, or null.
    L3D_ANIMINST_PART* binding = nullptr;
    uint32_t segment = 0;
    uint32_t remaining = 0;
    // The current segment's flags; bit 0 (hidden) only on the part root.
    uint32_t segmentFlags = 0;
    D3DXVECTOR3 translation{0.0f, 0.0f, 0.0f};  // interpolated position - pivot
    D3DXQUATERNION rotation{0.0f, 0.0f, 0.0f, 1.0f};
    D3DXVECTOR3 scale{1.0f, 1.0f, 1.0f};
    LMat local{};
    LMat world{};
};

// One bone of a part instance.
struct L3D_PARTINST_BONE {
    vosk::rcptr<L3D_PARTDATA_BONE> data;
    D3DXVECTOR3 rest{0.0f, 0.0f, 0.0f};
    // 1 + the bone's position in the part's flat bone list (entry 0: the root).
    uint32_t paletteIndex = 0;
    L3D_PARTINST_NODE node;
    uint32_t childCount = 0;
    vosk::rcptr<L3D_PARTINST_BONE> children;
};

// One entry of a morph-map instance.
struct L3D_PARTINST_MMAPVERTEX {
    const L3D_PARTDATA_MMAPENTRY* source = nullptr;
    // The vertex of the part instance's vertex copy that the entry moves.
    L3D_RENDERER_VERTEX* vertex = nullptr;
    float positionStep[3] = {};
    float normalStep[3] = {};
};

// One morph map of a part instance.
struct L3D_PARTINST_MMAP {
    vosk::rcptr<L3D_PARTDATA_MMAP> data;
    uint32_t entryCount = 0;
    vosk::rcptr<L3D_PARTINST_MMAPVERTEX> entries;
};

class L3DPartInstance : public vosk::DObject {
public:
    L3DPartInstance() = default;
    ~L3DPartInstance() override;
    L3DPartInstance(const L3DPartInstance&) = delete;
    L3DPartInstance& operator=(const L3DPartInstance&) = delete;

    // Builds the instance of `part` (one of the object's parts) for `object`.
    void Create(L3DObjectInstance* object, const vosk::rcptr<L3DPartData>& part);
    // Material states from the shader options, then the node tree.
    void _CreateMaterials();
    void Destroy();

    // Fatal lookups.
    vosk::rcptr<L3D_PARTINST_MAT> GetMat(const char* name) const;
    vosk::rcptr<L3D_PARTINST_BONE> GetBone(const L3D_PARTDATA_BONE* bone) const;
    vosk::rcptr<L3D_PARTINST_MMAP> GetMMap(const L3D_PARTDATA_MMAP* map) const;
    // Depth-first, pre-order search; empty when not found.
    vosk::rcptr<L3D_PARTINST_BONE> _FindBone(const L3D_PARTDATA_BONE* bone) const;

    // What the renderer reads.
    const vosk::rcptr<L3D_PARTINST_MAT>& GetMaterials() const { return materials; }
    uint32_t GetMaterialCount() const { return materialCount; }
    const vosk::rcptr<LMat>& GetBoneMatrices() const { return palette; }
    uint32_t GetBoneMatrixCount() const { return paletteCount; }
    // True while the current segment of the root node is flagged hidden.
    bool IsHidden() const { return (root.segmentFlags & 1u) != 0; }

    // One frame: clears the per-frame material bits, then updates the tree.
    void Update(const LMat& parent, const L3D_MOTIONSTATE& parentMotion);
    void _UpdateNode(L3D_PARTINST_NODE& node, uint32_t frames, const LMat& parent,
                     const L3D_MOTIONSTATE& parentMotion, L3D_PARTINST_BONE* children,
                     uint32_t count);
    void _calcInterpolatedKey(uint32_t segment, L3D_PARTINST_NODE& node, float t);

    void _InitNode(L3D_PARTINST_NODE& node, LMat* output, const L3D_PARTINST_BONE* bone,
                   L3D_PARTINST_BONE* children, uint32_t count);
    void _ApplyRestPose(L3D_PARTINST_NODE& node, L3D_PARTINST_BONE* children, uint32_t count);
    void _RewindNode(L3D_PARTINST_NODE& node);
    void _RewindBones(L3D_PARTINST_BONE* children, uint32_t count);
    void _UnbindBones(L3D_PARTINST_BONE* children, uint32_t count);

    void RestoreVertices();
    void RestoreUV();
    void UploadVertices();
    void Reset();

    // Members.
    L3DObjectInstance* object = nullptr;  // owner, not counted
    vosk::rcptr<L3DPartData> data;
    uint32_t materialCount = 0;
    vosk::rcptr<L3D_PARTINST_MAT> materials;
    uint32_t rootBoneCount = 0;
    vosk::rcptr<L3D_PARTINST_BONE> rootBones;
    uint32_t mmapCount = 0;
    vosk::rcptr<L3D_PARTINST_MMAP> mmaps;
    uint32_t paletteCount = 0;
    vosk::rcptr<LMat> palette;
    L3D_PARTINST_NODE root;

private:
    void _CreateBone(vosk::rcptr<L3D_PARTINST_BONE>& out, uint32_t& outCount,
                     const vosk::rcptr<L3D_PARTDATA_BONE>& list, uint32_t count);
    void _StepMorphs(L3D_ANIMINST_PART& record, uint32_t frames);
};
