// The renderer: its vertex-shader set from the shader archive, frame-level
// view, fog and light settings, shader options and material states, the
// resource-name registry and the Z-sorted alpha lists with their radix sort.
//
// Main thread only. Failures the engine cannot continue from go through
// lfmError (LExceptGame).
#pragma once

#include "base/DBuffer.h"
#include "base/DFile.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DRandom.h"
#include "base/lfmRead.h"
#include "base/rcptr.h"
#include "compat/d3dx9/LMath.h"
#include "l3d/device/L3DDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vosk {
class DsndManager;
}
class L3DRenderer;
class L3DTexture;
class L3DObjectInstance;
class L3DPartInstance;
struct L3D_PARTINST_MAT;
class L3DObjectData;
class L3DObjectSoundSink;
class L3DObjectEffectSink;
struct L3D_OBJINST_PARAM;

// Managers that later layers attach to the renderer (effects, sound effects).
// The renderer only keeps them alive and forwards StopAllWork to them.
class L3DRendererAttachment : public vosk::DObject {
public:
    virtual void StopAllWork() {}
    // Once per frame (the main loop's task step) and once per view.
    virtual void Task() {}
    virtual void Draw() {}
};

// ---- radix sort -------------------------------------------------------------

// The permutation that orders the keys ascending (as floats), or null for no
// keys. Equal non-negative keys keep their input order; equal negative keys
// come out reversed. The array belongs to the sort and stays valid until its
// next call; main thread only.
const uint32_t* l3dRadixSortFloat(uint32_t count, const float* keys);
// Releases the sort's index arrays (run from the lfm term hook).
void l3dRadixSortFree();
// Capacity of the sort's index arrays (0 after l3dRadixSortFree).
uint32_t l3dRadixSortCapacity();

// ---- NNID registry ----------------------------------------------------------

struct L3D_RENDERER_NNID {
    static constexpr uint32_t kNameSize = 264;
    char name[kNameSize];
    uint32_t length;
    uint32_t hash;  // 0-255
    int32_t prev;   // NNIDs of the hash chain, -1 for none
    int32_t next;
};

constexpr int32_t kL3dNoNnid = -1;

class LResManager {
public:
    LResManager();

    // Registers the name; its NNID. Fatal for an empty or duplicate name.
    uint32_t AddNnid(const char* name);
    // The NNID of the name, or kL3dNoNnid.
    int32_t FindNnid(const char* name) const;
    // The NNID of the name; fatal when it is not registered.
    uint32_t GetNnid(const char* name) const;
    // The registered (normalised) name; fatal for an NNID without a record.
    const char* GetNnidName(int32_t nnid) const;

    uint32_t GetCount() const { return count_; }
    const L3D_RENDERER_NNID& Record(uint32_t nnid) const { return table_[nnid]; }
    void Clear();

    // The name cut at 263 bytes, A-Z lower-cased, double-byte characters kept;
    // out holds kNameSize bytes. Its length.
    static uint32_t Normalise(const char* name, char* out);

private:
    vosk::DBuffer<L3D_RENDERER_NNID, 32> table_;
    uint32_t count_ = 0;
    int32_t heads_[256];
};

// ---- shader options ---------------------------------------------------------

struct L3D_RENDERER_SHADEROPT : public vosk::DObject {
    L3D_STRREF name1;  // empty: any part
    L3D_STRREF name2;  // empty: any material
    uint32_t type = 0;
    uint32_t blend = 0;
    float outlineWidth = 0.0f;
    float outlineColor[4] = {};
};

struct L3D_RENDERER_SHADEROPT_NORMAL : L3D_RENDERER_SHADEROPT {
    float lightColor[4] = {};
    float ambientColor[4] = {};
};
struct L3D_RENDERER_SHADEROPT_HIGHLIGHT : L3D_RENDERER_SHADEROPT {
    float lightColor[4] = {};
    float ambientColor[4] = {};
    L3D_STRREF texture1;
    float value1 = 0.0f;
};
struct L3D_RENDERER_SHADEROPT_FURLIGHT : L3D_RENDERER_SHADEROPT {
    float lightColor[4] = {};
    float ambientColor[4] = {};
    L3D_STRREF texture1;
    float value1 = 0.0f;
    float vector[3] = {};
};
struct L3D_RENDERER_SHADEROPT_TEXLIGHT : L3D_RENDERER_SHADEROPT {
    L3D_STRREF texture1;
    float value1 = 0.0f;
};
struct L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT : L3D_RENDERER_SHADEROPT {
    L3D_STRREF texture1;
    float value1 = 0.0f;
    L3D_STRREF texture2;
    float value2 = 0.0f;
};
struct L3D_RENDERER_SHADEROPT_TEXFURLIGHT : L3D_RENDERER_SHADEROPT {
    L3D_STRREF texture1;
    float value1 = 0.0f;
    L3D_STRREF texture2;
    float value2 = 0.0f;
    float vector[3] = {};
};

// Reads one option record of a model's shader section (scrambled,
// little-endian): type, the type's extras, name 1, name 2, blend (a byte in
// versions 2 and below, 1 when non-zero), outline width and colour. String
// references are re-pointed into `pool` (stored pointer - stored base,
// checked against the pool; a stored pointer of 0 is empty). Fatal for an
// unknown type or a reference outside the pool.
vosk::rcptr<L3D_RENDERER_SHADEROPT> l3dReadShaderOption(vosk::DFile& file, uint32_t version,
                                                        const char* pool, uint32_t poolSize);

// Resolves a texture name of a material (mip: 1 for the material's own
// texture, 0 for the option's textures).
class L3DTextureResolver {
public:
    virtual ~L3DTextureResolver() = default;
    virtual vosk::rcptr<L3DTexture> Resolve(const char* name, uint32_t mip) = 0;
};

// The material state of a part-instance material.
struct L3D_ANIMINST_MAT {
    // Counted, or the renderer's default option without a count (defaultOption).
    vosk::rcptr<L3D_RENDERER_SHADEROPT> option;
    L3D_RENDERER_SHADEROPT* defaultOption = nullptr;
    vosk::rcptr<L3DTexture> texture[3];

    L3D_RENDERER_SHADEROPT* Option() const { return option ? option.get() : defaultOption; }

    // Binds the state to the first matching option of the list; false (state
    // unchanged) when none matches. materialTexture is the material's own
    // texture name.
    bool Create(const std::vector<vosk::rcptr<L3D_RENDERER_SHADEROPT>>& options,
                L3DTextureResolver* resolver, const L3D_STRREF& materialTexture,
                const L3D_STRREF& partName, const L3D_STRREF& materialName);
};

// Copies a reference cut at 263 bytes with quoting removed ('"' pairs).
void l3dCopyName(char* buffer, const L3D_STRREF& ref);

// ---- Z-sorted drawing -------------------------------------------------------

using L3D_RENDERER_ZSDFUNC = void (*)(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                                      uint32_t vertexCount, const uint16_t* indices,
                                      uint32_t indexCount, void* user);

constexpr uint32_t L3D_ZSD_KEEPORDER = 0x2;

struct L3D_RENDERER_ZSDREGIST_ELEMENT {
    const L3D_RENDERER_ZSDREGIST_ELEMENT* next = nullptr;
    uint32_t vertexCount = 0;
    const L3D_RENDERER_VERTEX* vertices = nullptr;
    const L3D_RENDERER_VERTEX* viewPositions = nullptr;  // positions only, for the triangle sort
    uint32_t indexCount = 0;
    const uint16_t* indices = nullptr;
    L3D_RENDERER_ZSDFUNC callback = nullptr;
    void* user = nullptr;
    uint32_t flags = 0;
};

struct L3D_RENDERER_ZSDREGIST {
    float x = 0.0f, y = 0.0f, z = 0.0f;  // sort point, view space
    const L3D_RENDERER_ZSDREGIST_ELEMENT* elements = nullptr;
};

struct L3DRendererFog {
    bool enable = false;
    D3DCOLOR color = 0;
    float scale = 0.0f;
    float bias = 0.0f;
};

struct _L3D_RENDERER_ZSD_REGISTELEMENT {
    _L3D_RENDERER_ZSD_REGISTELEMENT* next = nullptr;
    L3D_RENDERER_ZSDFUNC callback = nullptr;
    void* user = nullptr;
    uint32_t vertexCount = 0;
    vosk::DBuffer<L3D_RENDERER_VERTEX, 256> vertices;
    uint32_t indexCount = 0;
    vosk::DBuffer<uint16_t, 768> indices;
};

struct _L3D_RENDERER_ZSD_REGISTGROUP {
    _L3D_RENDERER_ZSD_REGISTGROUP* next = nullptr;
    float key = 0.0f;
    L3DRendererFog fog;
    _L3D_RENDERER_ZSD_REGISTELEMENT* first = nullptr;
};

// ---- object drawing ---------------------------------------------------------

// Source and destination blend of the blend modes 1-6 of a shader option; mode
// 0 (and every value above 6) is opaque.
struct L3DBlendMode {
    uint32_t src;
    uint32_t dest;
};
constexpr uint32_t kL3dBlendModeCount = 7;
extern const L3DBlendMode kL3dBlendModes[kL3dBlendModeCount];
inline bool l3dIsAlphaBlend(uint32_t mode) {
    return mode >= 1 && mode < kL3dBlendModeCount;
}

// What one constant register of a pass holds. Components a layout leaves
// without a value are sent as 0.
enum L3DConstSlot : uint8_t {
    L3D_CONST_FOG0,         // (1, fog scale, fog bias, 765.01)
    L3D_CONST_LIGHT,        // (light, 0)
    L3D_CONST_LIGHT_V1,     // (light, value 1)
    L3D_CONST_LIGHTCOLOR,   // light colour
    L3D_CONST_AMBIENT,      // ambient colour
    L3D_CONST_EYE_HALF,     // (eye, 0.5)
    L3D_CONST_VECTOR_HALF,  // (0.5 x vector, 0.5)
    L3D_CONST_LIGHT_HALF,   // (0.5 x light, 0.5)
    L3D_CONST_V1,           // (value 1, 0, 0, 0)
    L3D_CONST_V1_FOG,       // (value 1, fog scale, fog bias, 0)
    L3D_CONST_EYE_V2,       // (eye, value 2)
    L3D_CONST_V1_V2,        // (value 1, value 2, 0, 0)
    L3D_CONST_V1_V2_FOG,    // (value 1, value 2, fog scale, fog bias)
    L3D_CONST_FOG,          // (fog scale, fog bias, 0, 0)
    L3D_CONST_WIDTH,        // (outline width, outline width x outline scale, 0, 0)
    L3D_CONST_OUTLINE,      // outline colour
    L3D_CONST_MATRIX,       // 4 registers: transposed view x projection (skinned) or
                            // part matrix x view x projection (rigid)
    L3D_CONST_PALETTE,      // skinned: the palette from this register on, 3 per entry
};

// The registers of one pass from c0 on, in order.
struct L3DConstLayout {
    uint32_t count;
    L3DConstSlot slot[8];
};
// Layouts of the shaders 0-6 ("normal" to "edge"): [shader][0 rigid, 1 skinned].
constexpr uint32_t kL3dPassShaderCount = 7;
extern const L3DConstLayout kL3dPassLayouts[kL3dPassShaderCount][2];
// Registers a layout fills before its palette (a matrix counts 4).
uint32_t l3dConstLayoutRegisters(const L3DConstLayout& layout);

namespace l3d_detail {

// What drawing reads of one part instance.
struct PartView {
    const LMat* poses = nullptr;  // entry 0 the part's own world matrix, then its bones
    uint32_t poseCount = 0;
    bool hidden = false;
};

// What drawing reads of one part-instance material.
struct MaterialView {
    uint32_t flags = 0;                        // 0x1 draw from the copy, 0x10 uv animated
    L3D_RENDERER_SHADEROPT* option = nullptr;  // the current state's option
    const L3D_ANIMINST_MAT* own = nullptr;     // the material's own state
    const L3D_ANIMINST_MAT* current = nullptr;
    L3DTexture* texture = nullptr;  // the current texture
    const L3D_RENDERER_VERTEX* vertices = nullptr;
    uint32_t vertexCount = 0;
    uint32_t blend = 0;  // blend weights per vertex, 0-4
    const uint16_t* indices = nullptr;
    uint32_t primitiveType = 0;
    uint32_t primitiveCount = 0;
    const uint32_t* boneList = nullptr;  // palette index of each bone of the material
    uint32_t boneCount = 0;
    L3DVBuffer* vertexBuffer = nullptr;
    L3DIBuffer* indexBuffer = nullptr;
    float centre[3] = {};
};

}  // namespace l3d_detail

// One alpha material handed to the Z-sorted lists this frame. The views are
// taken when it is registered and drawn from in DrawZSD.
struct _L3D_RENDERER_ALPHASHADER {
    L3DPartInstance* part = nullptr;
    L3D_PARTINST_MAT* material = nullptr;
    uint32_t flags = 0;
    l3d_detail::PartView partView;
    l3d_detail::MaterialView view;
};

// ---- the renderer -----------------------------------------------------------

constexpr uint32_t kL3dShaderCount = 10;
constexpr uint32_t kL3dBoneVariants = 5;

enum L3DShaderNumber : uint32_t {
    L3D_SHADER_NORMAL = 0,
    L3D_SHADER_HIGHLIGHT,
    L3D_SHADER_FURLIGHT,
    L3D_SHADER_TEXLIGHT,
    L3D_SHADER_TEXHIGHLIGHT,
    L3D_SHADER_TEXFURLIGHT,
    L3D_SHADER_EDGE,
    L3D_SHADER_LINE,
    L3D_SHADER_LINECOLOR,
    L3D_SHADER_NOLIGHT,
};

struct L3DShaderInfo {
    const char* name;
    uint32_t firstPalette;
    uint32_t perBone;
};
extern const L3DShaderInfo kL3dShaderTable[kL3dShaderCount];

// Opens the shader archive and hands every member "<name>_b<bones>", in
// table order, to `use` (fatal when the archive is no container or a member
// is missing).
void l3dReadShaderArchive(
    vosk::DFile& archive,
    const std::function<void(uint32_t shader, uint32_t bones, vosk::DFile& member)>& use);

class L3DRenderer : public vosk::DObject {
public:
    L3DRenderer();
    ~L3DRenderer() override;
    L3DRenderer(const L3DRenderer&) = delete;
    L3DRenderer& operator=(const L3DRenderer&) = delete;

    // Builds the renderer from the shader archive (fatal on failure).
    void Create(const vosk::rcptr<L3DDevice>& device, const vosk::rcptr<vosk::DsndManager>& sound,
                vosk::DFile& archive);
    void Destroy();

    // Stops every playing sound effect and running effect.
    void StopAllWork();

    void SetViewProjection(const LMat& view, const LMat& projection);
    void SetFogColor(float r, float g, float b);
    void SetShaderTransform(const LMat& a, const LMat& b, const LMat& c);
    // Selects the variant and software or hardware vertex processing by the
    // constant registers it needs. paletteEntries (0: not given) is the number
    // of palette entries the material's bone bytes can select (its bone list
    // + 1); given, the budget counts all of them.
    void _SetShader(uint32_t shader, uint32_t bones, uint32_t paletteEntries = 0);

    // Object drawing. DrawObjectInstance draws every part instance of the
    // object with the two colours as the default option's; the caller sets the
    // light direction and the fog fields first. The three operations that read
    // instances are defined by the model layer (l3d/model/L3DRendererDraw.cpp)
    // over the views below.
    void DrawObjectInstance(const float lightColor[4], const float ambientColor[4],
                            L3DObjectInstance* object);
    void _DrawAnimMotionInstance(L3DPartInstance* part);
    // Prepares pass `pass` of the material (states, textures, shader,
    // constants); false when the material has no such pass. Flags bit 0: stage
    // 0 is left alone.
    bool _SetShaderPass(uint32_t pass, L3DPartInstance* part, L3D_PARTINST_MAT* material,
                        uint32_t flags);
    // CPU skinning of the positions of `vertices` into view space, into the
    // pose-vertex buffer (GetPoseVertices); the number of vertices written.
    // boneList holds the palette index of each bone of the material; poses the
    // part's matrices (entry 0 its own).
    uint32_t ProcessVertexPoses(const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                uint32_t blend, const uint32_t* boneList, uint32_t boneCount,
                                const LMat* poses, uint32_t matrixCount, const LMat& view);
    const L3D_RENDERER_VERTEX* GetPoseVertices() const { return poseVertices_.GetData(); }
    // The draw callback of alpha materials (user: the alpha record).
    static void _DrawAlphaShader(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                                 uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                                 void* user);
    // The same operations on views of a part and its materials.
    void _DrawPartView(const l3d_detail::PartView& part, const l3d_detail::MaterialView* materials,
                       uint32_t materialCount, L3DPartInstance* instance = nullptr,
                       L3D_PARTINST_MAT* const* instanceMaterials = nullptr);
    bool _SetShaderPassView(uint32_t pass, const l3d_detail::PartView& part,
                            const l3d_detail::MaterialView& material, uint32_t flags);
    uint32_t AlphaRecordsInUse() const { return alphaUsed_; }

    // Z-sorted alpha drawing.
    void RegistZSDGroup(const L3D_RENDERER_ZSDREGIST& descriptor);
    void RegistZSD(const float point[3], uint32_t vertexCount, const L3D_RENDERER_VERTEX* vertices,
                   const L3D_RENDERER_VERTEX* viewPositions, const uint16_t* indices,
                   uint32_t indexCount, L3D_RENDERER_ZSDFUNC callback, void* user, uint32_t flags);
    void DrawZSD();
    // Fills the sorted-index buffer; its length.
    uint32_t _SortAlphaTriangles(const L3D_RENDERER_VERTEX* viewPositions, const uint16_t* indices,
                                 uint32_t indexCount, uint32_t flags);
    const uint16_t* SortedIndices() const { return sortedIndices_.GetData(); }
    uint32_t RegisteredGroupCount() const { return groupCount_; }

    // Later layers' managers (effects, sound effects); kept alive by the renderer.
    void SetEffectManager(const vosk::rcptr<L3DRendererAttachment>& m) { effectManager_ = m; }
    void SetSeManager(const vosk::rcptr<L3DRendererAttachment>& m) { seManager_ = m; }
    L3DRendererAttachment* GetEffectManager() const { return effectManager_.get(); }

    L3DDevice* GetDevice() const { return device_.get(); }
    const vosk::rcptr<vosk::DsndManager>& GetSoundManager() const { return sound_; }
    LResManager& GetResManager() { return nnid_; }
    uint32_t GetSystemNnid() const { return systemNnid_; }
    vosk::DRandom& GetRandom() { return random_; }
    L3DVShader* GetShader(uint32_t shader, uint32_t bones) const {
        return shaders_[shader][bones].get();
    }
    L3D_RENDERER_SHADEROPT_NORMAL& DefaultOption() { return defaultOption_; }

    // Object instances. CreateObjectInstance is defined by the model layer
    // (l3d/model/L3DObjectInstance.cpp). The list holds the live instances
    // without counting them; an instance removes itself when it goes away,
    // and Destroy unlinks the instances still alive.
    void CreateObjectInstance(vosk::rcptr<L3DObjectInstance>& out,
                              const vosk::rcptr<L3DObjectData>& data,
                              const L3D_OBJINST_PARAM& parameters);
    void _RemoveObjectInstance(L3DObjectInstance* instance);
    const vosk::DList<L3DObjectInstance>& GetObjectInstances() const { return instances_; }
    // Clears an instance's link to this renderer (set by the model layer).
    void (*detachInstance)(L3DObjectInstance* instance) = nullptr;
    // Sinks that object instances use for their sound effects and effects
    // (not owned; set by the layers that attach the managers).
    L3DObjectSoundSink* objectSound = nullptr;
    L3DObjectEffectSink* objectEffects = nullptr;

    uint32_t frameRate = 60;
    uint32_t derivedFlags = 0;
    LMat world{}, view{}, projection{}, viewProjection{}, viewProjectionT{};
    LMat invViewProjection{}, invProjection{};
    float outlineScale[2] = {};
    float lightDir[3] = {0.0f, 0.0f, 1.0f};
    L3DRendererFog fog;

private:
    _L3D_RENDERER_ZSD_REGISTGROUP* PopGroup();
    _L3D_RENDERER_ALPHASHADER* PopAlphaRecord();
    void SetFogStates();
    void DrawMaterial(const l3d_detail::MaterialView& m);
    void DrawOutline(const l3d_detail::PartView& part, const l3d_detail::MaterialView& m);
    void SetPassConstants(uint32_t shader, const l3d_detail::PartView& part,
                          const l3d_detail::MaterialView& m, const float* lightColor,
                          const float* ambientColor, float value1, float value2,
                          const float* vector);
    void UploadPalette(uint32_t first, const l3d_detail::PartView& part,
                       const l3d_detail::MaterialView& m);
    const LMat& InverseViewProjection();
    float OutlineScale();
    _L3D_RENDERER_ZSD_REGISTELEMENT* PopElement();

    vosk::rcptr<L3DDevice> device_;
    vosk::rcptr<vosk::DsndManager> sound_;
    vosk::rcptr<L3DRendererAttachment> effectManager_;
    vosk::rcptr<L3DRendererAttachment> seManager_;
    vosk::DRandom random_;
    vosk::rcptr<L3DVShader> shaders_[kL3dShaderCount][kL3dBoneVariants];
    uint32_t firstPalette_[kL3dShaderCount] = {};
    uint32_t perBone_[kL3dShaderCount] = {};
    bool softwareVp_ = false;
    L3D_RENDERER_SHADEROPT_NORMAL defaultOption_;
    LResManager nnid_;
    uint32_t systemNnid_ = 0;
    vosk::DList<L3DObjectInstance> instances_;

    // Z-sorted lists: pools (blocks never freed before the renderer), free
    // stacks, the registered groups (newest first) and work buffers.
    std::vector<std::unique_ptr<_L3D_RENDERER_ZSD_REGISTGROUP[]>> groupBlocks_;
    std::vector<std::unique_ptr<_L3D_RENDERER_ZSD_REGISTELEMENT[]>> elementBlocks_;
    std::vector<_L3D_RENDERER_ZSD_REGISTGROUP*> freeGroups_;
    std::vector<_L3D_RENDERER_ZSD_REGISTELEMENT*> freeElements_;
    _L3D_RENDERER_ZSD_REGISTGROUP* groups_ = nullptr;
    uint32_t groupCount_ = 0;
    vosk::DBuffer<float, 256> triangleKeys_;
    vosk::DBuffer<uint16_t, 768> sortedIndices_;
    uint32_t sortedCount_ = 0;
    vosk::DBuffer<_L3D_RENDERER_ZSD_REGISTGROUP*, 256> groupTable_;
    vosk::DBuffer<float, 256> keyTable_;
    vosk::DBuffer<uint32_t, 256> orderTable_;
    vosk::DBuffer<L3D_RENDERER_VERTEX, 768> mergeVertices_;
    vosk::DBuffer<uint16_t, 2304> mergeIndices_;

    // Object drawing: the alpha records of the frame (blocks of 128, reused
    // every frame), the CPU pose buffers and the staging buffer of constants
    // and palette rows.
    std::vector<std::unique_ptr<_L3D_RENDERER_ALPHASHADER[]>> alphaBlocks_;
    uint32_t alphaUsed_ = 0;
    vosk::DBuffer<LMat, 32> poseMatrices_;
    vosk::DBuffer<L3D_RENDERER_VERTEX, 256> poseVertices_;
    vosk::DBuffer<float, 256> constants_;
    // The views of one part's materials (filled by _DrawAnimMotionInstance).
    vosk::DBuffer<l3d_detail::MaterialView, 16> materialViews_;
    vosk::DBuffer<L3D_PARTINST_MAT*, 16> materialLinks_;
};
