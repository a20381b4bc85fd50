// Object data: the in-memory form of one "L3DO" object file (a "kzo"
// model): parts, part groups, collision groups, animations, shader options,
// texture areas and events. Filled once by Load, read-only afterwards.
#pragma once

#include "l3d/render/L3DRenderer.h"

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DString.h"
#include "base/lfmRead.h"
#include "base/rcptr.h"
#include "l3d/device/L3DDevice.h"

#include <cstdint>

class L3DObjectData;
class L3DPartData;

// Three floats as stored in the file.
struct L3DVec3 {
    float x = 0, y = 0, z = 0;
};
static_assert(sizeof(L3DVec3) == 12);

// The shader options are the renderer's records (l3d/render/L3DRenderer.h).

// ---- texture areas and events ---------------------------------------------

struct L3D_OBJDATA_TEXAREA {
    L3D_STRREF name, part, material, texture;
    float u = 0, v = 0, du = 0, dv = 0;
};

struct L3D_OBJDATA_EVENT : public vosk::DObject {
    uint32_t frame = 0;
    uint32_t type = 0;
};
struct L3D_OBJDATA_EVENT_TEXSET : L3D_OBJDATA_EVENT {
    L3D_STRREF source, target;
};
struct L3D_OBJDATA_EVENT_SE : L3D_OBJDATA_EVENT {
    uint32_t group = 0;
    uint32_t number = 0;
    uint32_t alternativeCount = 0;
    vosk::rcptr<uint32_t> alternatives;
    L3D_STRREF part, bone;
};
struct L3D_OBJDATA_EVENT_EFFECT : L3D_OBJDATA_EVENT {
    uint32_t effect = 0;
    uint32_t life = 0xFFFFFFFFu;
    L3D_STRREF part, bone;
    float position[3] = {};
    float rotation[4] = {};
    float scale[3] = {};
    L3D_STRREF user, part2, bone2, part3, bone3;
};
struct L3D_OBJDATA_EVENT_SETCOLL : L3D_OBJDATA_EVENT {
    L3D_STRREF group;
    uint32_t mode = 0;
};
struct L3D_OBJDATA_EVENT_GOFRAME : L3D_OBJDATA_EVENT {
    uint32_t target = 0;
};
struct L3D_OBJDATA_EVENT_TEXANIM : L3D_OBJDATA_EVENT {
    L3D_STRREF part, material;
    uint8_t waveOn = 0;
    float ampU = 0, ampV = 0;
    uint8_t waveCentre = 0;
    float centreU = 0, centreV = 0;
    uint32_t periodU = 0, periodV = 0;
    uint8_t scrollOn = 0;
    float speedU = 0, speedV = 0, boundU = 0, boundV = 0;
};

// ---- part data ------------------------------------------------------------

struct L3D_PARTDATA_MATVERTEX {
    uint32_t position, normal, colour, uv;
};
static_assert(sizeof(L3D_PARTDATA_MATVERTEX) == 16);

struct L3D_PARTDATA_UV {
    float u, v;
};

struct L3D_PARTDATA_MAT {
    char name[264] = {};
    uint32_t flags = 0;
    char texture[264] = {};
    uint32_t primitiveType = 0;
    uint32_t primitiveCount = 0;
    uint32_t indexCount = 0;
    vosk::rcptr<uint32_t> indices;
    uint32_t vertexCount = 0;
    vosk::rcptr<L3D_PARTDATA_MATVERTEX> vertices;
    uint32_t positionCount = 0;
    vosk::rcptr<L3DVec3> positions;
    uint32_t normalCount = 0;
    vosk::rcptr<L3DVec3> normals;
    L3DVec3 pivot{};
};

struct L3D_PARTDATA_MMAPENTRY {
    uint32_t material;
    uint32_t vertex;
    float value[6];
};
static_assert(sizeof(L3D_PARTDATA_MMAPENTRY) == 32);

struct L3D_PARTDATA_MMAP {
    char name[264] = {};
    uint32_t entryCount = 0;
    vosk::rcptr<L3D_PARTDATA_MMAPENTRY> entries;
};

struct L3D_PARTDATA_BONE {
    char name[264] = {};
    char weightMap[264] = {};
    L3DVec3 rest{};
    L3DVec3 second{};
    uint32_t childCount = 0;
    vosk::rcptr<L3D_PARTDATA_BONE> children;
};

struct L3D_PARTDATA_RUNTIME {
    const L3D_PARTDATA_MAT* material = nullptr;
    uint32_t vertexCount = 0;
    vosk::rcptr<L3D_RENDERER_VERTEX> vertices;
    uint32_t maxBlend = 0;
    uint32_t indexBytes = 0;
    vosk::rcptr<uint8_t> indices;  // 16-bit little-endian indices
    uint32_t primitiveType = 0;
    uint32_t primitiveCount = 0;
    uint32_t paletteCount = 0;
    vosk::rcptr<uint32_t> palette;  // flat bone position + 1
};

class L3DPartData {
public:
    // Fills the part from its file record.
    void _Load(vosk::DFile& file, uint32_t version);
    static void _LoadBone(vosk::rcptr<L3D_PARTDATA_BONE>& bones, uint32_t& count, vosk::DFile& file,
                          uint32_t version, uint32_t depth = 0);

    // Box centre of the material's positions; triangle lists only.
    static void CalcMatPivot(L3D_PARTDATA_MAT& material);

    // Builds the flat bone list and one runtime record per material. With
    // `indexed` true the weight maps are first gathered per (material,
    // vertex) in entry order, which gives the same records faster than the
    // scan of every bone's map for every vertex.
    void CompileRuntime(bool indexed = true);
    bool NeedsCompile() const { return materialCount && !runtimeCount; }

    vosk::rcptr<L3D_PARTDATA_MMAP> GetMmapDataFromNumber(uint32_t n) const;
    vosk::rcptr<L3D_PARTDATA_MMAP> GetWmapDataFromName(const char* name) const;
    vosk::rcptr<L3D_PARTDATA_BONE> GetBoneDataFromName(const char* name) const;
    // Bone n of the pre-order list counting from 1; empty for 0 or past the end.
    vosk::rcptr<L3D_PARTDATA_BONE> GetFlatBone(uint32_t n) const;
    uint32_t CountBones() const;

    vosk::DString name;
    vosk::DString pool;
    uint32_t colourCount = 0;
    vosk::rcptr<uint32_t> colours;
    uint32_t uvCount = 0;
    vosk::rcptr<L3D_PARTDATA_UV> uvs;
    uint32_t materialCount = 0;
    vosk::rcptr<L3D_PARTDATA_MAT> materials;
    uint32_t weightMapCount = 0;
    vosk::rcptr<L3D_PARTDATA_MMAP> weightMaps;
    uint32_t morphMapCount = 0;
    vosk::rcptr<L3D_PARTDATA_MMAP> morphMaps;
    uint32_t rootBoneCount = 0;
    vosk::rcptr<L3D_PARTDATA_BONE> rootBones;
    vosk::DList<L3D_RENDERER_SHADEROPT> shaders;
    uint32_t flatBoneCount = 0;
    vosk::rcptr<L3D_PARTDATA_BONE*> flatBones;
    uint32_t runtimeCount = 0;
    vosk::rcptr<L3D_PARTDATA_RUNTIME> runtime;

    void _BuildFlatBones();
};

// ---- part groups and collision groups -------------------------------------

struct L3DPartInfoData {
    vosk::rcptr<L3DPartData> part;
    vosk::DString pool;
    vosk::rcptr<L3DPartData> attachPart;
    vosk::rcptr<L3D_PARTDATA_BONE> attachBone;
    L3DVec3 offset{};
    vosk::DList<L3D_RENDERER_SHADEROPT> shaders;
};

class L3DPartGroupData {
public:
    void _Load(L3DObjectData* owner, vosk::DFile& file, uint32_t version);
    vosk::rcptr<L3DPartInfoData> GetInfo(const vosk::rcptr<L3DPartData>& part) const;

    L3DObjectData* owner = nullptr;
    vosk::DString name;
    vosk::DList<L3DPartInfoData> entries;
};

struct L3D_COLLDATA_SPHERE {
    vosk::rcptr<L3DPartData> part;
    vosk::rcptr<L3D_PARTDATA_BONE> bone;
    L3DVec3 centre{};
    float radius = 0;
};

class L3DCollGroupData {
public:
    void _Load(L3DObjectData* owner, vosk::DFile& file, uint32_t version);
    void _SetFlagsFromType();

    L3DObjectData* owner = nullptr;
    vosk::DString name;
    vosk::DString second;
    uint32_t type = 0;
    uint32_t flags = 0;
    vosk::DList<L3D_COLLDATA_SPHERE> spheres;
};

struct L3D_COLLINST_SPHERE {
    vosk::rcptr<L3D_COLLDATA_SPHERE> data;
    float x = 0, y = 0, z = 0, radius = 0;
};

class L3DCollGroupInstance {
public:
    // Fills the instance from the data: active when the data's bit 0 is set,
    // one sphere per data sphere at its centre and radius.
    void Setup(void* owner, const vosk::rcptr<L3DCollGroupData>& data);
    vosk::rcptr<L3DCollGroupData> GetData() const { return data_; }
    vosk::rcptr<L3D_COLLINST_SPHERE> GetSpheres() const { return spheres_; }
    uint32_t GetSphereCount() const { return sphereCount_; }
    uint32_t flags = 0;

private:
    void* owner_ = nullptr;
    vosk::rcptr<L3DCollGroupData> data_;
    uint32_t sphereCount_ = 0;
    vosk::rcptr<L3D_COLLINST_SPHERE> spheres_;
};

// ---- animations -----------------------------------------------------------

struct L3D_ANIMDATA_KEY {
    uint32_t frame;
    uint32_t flags;
    float position[3];
    float rotation[4];
    float scale[3];
};
static_assert(sizeof(L3D_ANIMDATA_KEY) == 48);

struct L3D_ANIMDATA_MORPH {
    uint32_t frame = 0;
    vosk::rcptr<L3D_PARTDATA_MMAP> map;
};

struct L3D_ANIMDATA_MORPHGROUP {
    vosk::DString name;
    vosk::DList<L3D_ANIMDATA_MORPH> morphs;
};

struct L3D_ANIMDATA_MOT {
    vosk::rcptr<L3DPartData> part;
    vosk::rcptr<L3D_PARTDATA_BONE> bone;
    vosk::DList<L3D_ANIMDATA_KEY> keys;
    vosk::DList<L3D_ANIMDATA_MORPHGROUP> morphGroups;
};

class L3DAnimData {
public:
    void _Load(L3DObjectData* owner, vosk::DFile& file, uint32_t version);
    vosk::rcptr<L3D_ANIMDATA_MOT> GetMotion(const vosk::rcptr<L3DPartData>& part,
                                            const vosk::rcptr<L3D_PARTDATA_BONE>& bone) const;
    vosk::rcptr<L3DPartGroupData> GetPartGroup() const { return partGroup; }

    L3DObjectData* owner = nullptr;
    vosk::DString name;
    vosk::DString pool;
    uint32_t flags = 0;
    uint32_t endFrame = 0;
    uint32_t loopFrame = 0;
    vosk::rcptr<L3DPartGroupData> partGroup;
    vosk::DList<L3D_ANIMDATA_MOT> motions;
    vosk::DList<L3D_RENDERER_SHADEROPT> shaders;
    vosk::DList<L3D_OBJDATA_TEXAREA> texAreas;
    vosk::DList<L3D_OBJDATA_EVENT> events;
};

// ---- the object -----------------------------------------------------------

class L3DObjectData : public vosk::DObject {
public:
    static constexpr uint32_t kMagic = 0x4F44334Cu;
    static constexpr uint32_t kMaxVersion = 13;
    // Deepest bone or legacy node nesting a file may use.
    static constexpr uint32_t kMaxDepth = 256;

    L3DObjectData() = default;
    ~L3DObjectData() override;

    // Reads the whole object file from the file's position. The file's bytes
    // are read into memory in one read and parsed from there. Every failure,
    // a damaged record included, is fatal through lfmError.
    void Load(vosk::DFile& file);
    // The same, every field read straight from the file: for files whose
    // back-end is already in memory.
    void LoadDirect(vosk::DFile& file);

    static void _LoadShader(vosk::DList<L3D_RENDERER_SHADEROPT>& list, vosk::DFile& file,
                            const vosk::DString& pool, uint32_t version);
    static void _LoadTexArea(vosk::DList<L3D_OBJDATA_TEXAREA>& list, vosk::DFile& file,
                             const vosk::DString& pool, uint32_t version);
    static void _LoadEvent(vosk::DList<L3D_OBJDATA_EVENT>& list, vosk::DFile& file,
                           const vosk::DString& pool, uint32_t version);

    vosk::rcptr<L3DPartData> GetPartData(const char* name) const;
    vosk::rcptr<L3DPartData> GetValidPartData(const L3DPartData* part) const;
    vosk::rcptr<L3DPartData> GetPartDataFromNumber(uint32_t n) const;
    vosk::rcptr<L3D_PARTDATA_BONE> GetPartBoneDataFromNumber(const vosk::rcptr<L3DPartData>& part,
                                                             uint32_t n) const;
    vosk::rcptr<L3DPartGroupData> GetPartGroupDataFromNumber(uint32_t n) const;
    vosk::rcptr<L3DAnimData> GetValidAnimData(const L3DAnimData* anim) const;

    vosk::DString name;
    vosk::DString pool;
    vosk::DList<L3DPartData> parts;
    vosk::DList<L3DPartGroupData> partGroups;
    vosk::DList<L3DCollGroupData> collGroups;
    vosk::DList<L3DAnimData> anims;
    vosk::DList<L3D_RENDERER_SHADEROPT> shaders;
    vosk::DList<L3D_OBJDATA_TEXAREA> texAreas;
    vosk::DList<L3D_OBJDATA_EVENT> events;

private:
    void _LoadFrom(vosk::DFile& file);
    void _Clear();
};

// Refuses the file being read: "the model file NAME is damaged: DETAIL".
[[noreturn]] void l3dModelDamaged(const vosk::DFile& file, const char* detail);
