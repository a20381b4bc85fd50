#include "base/lfmMessage.h"
#include "l3d/model/L3DModelRead.h"
#include "l3d/model/L3DObjectData.h"

#include <cstring>
#include <vector>

using vosk::DFile;
using vosk::rcptr;
using namespace l3dmodel;

namespace {

// Indexes a primitive list of `count` primitives of `type` needs.
uint64_t IndexesNeeded(uint32_t type, uint32_t count) {
    if (count == 0) return 0;
    switch (type) {
        case 1: return count;                 // point list
        case 2: return uint64_t(count) * 2;   // line list
        case 3: return uint64_t(count) + 1;   // line strip
        case 4: return uint64_t(count) * 3;   // triangle list
        default: return uint64_t(count) + 2;  // strips and fans
    }
}

void CountBoneTree(const L3D_PARTDATA_BONE* level, uint32_t count, uint32_t& total) {
    for (uint32_t i = 0; i < count; ++i) {
        ++total;
        CountBoneTree(level[i].children.get(), level[i].childCount, total);
    }
}

void AppendBones(L3D_PARTDATA_BONE* level, uint32_t count, L3D_PARTDATA_BONE** out, uint32_t& at) {
    for (uint32_t i = 0; i < count; ++i) {
        out[at++] = &level[i];
        AppendBones(level[i].children.get(), level[i].childCount, out, at);
    }
}

bool SameName(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

}  // namespace

void L3DPartData::_LoadBone(rcptr<L3D_PARTDATA_BONE>& bones, uint32_t& count, DFile& file,
                            uint32_t version, uint32_t depth) {
    if (version > L3DObjectData::kMaxVersion)
        lfmError("[L3DPartData::_LoadBone] サポートしていないバージョン(%d)", int32_t(version));
    if (depth >= L3DObjectData::kMaxDepth)
        Damaged(file, "bones nested deeper than %u levels", L3DObjectData::kMaxDepth);
    count = ReadCount(file, 36, "bone");
    bones.Reset();
    if (!count) return;
    bones.NewArray(count);
    for (uint32_t i = 0; i < count; ++i) {
        L3D_PARTDATA_BONE& b = bones.get()[i];
        ReadName(file, b.name);
        ReadName(file, b.weightMap);
        lfmReadData(&b.rest, 12, file);
        lfmReadData(&b.second, 12, file);
        _LoadBone(b.children, b.childCount, file, version, depth + 1);
    }
}

void L3DPartData::CalcMatPivot(L3D_PARTDATA_MAT& m) {
    if (m.primitiveType != 4) lfmError("[L3DPartData::CalcMatPivot] この形式に対応していない");
    if (!m.positionCount) {
        m.pivot = {};
        return;
    }
    L3DVec3 lo = m.positions.get()[0], hi = lo;
    for (uint32_t i = 1; i < m.positionCount; ++i) {
        const L3DVec3& p = m.positions.get()[i];
        lo.x = p.x < lo.x ? p.x : lo.x;
        lo.y = p.y < lo.y ? p.y : lo.y;
        lo.z = p.z < lo.z ? p.z : lo.z;
        hi.x = p.x > hi.x ? p.x : hi.x;
        hi.y = p.y > hi.y ? p.y : hi.y;
        hi.z = p.z > hi.z ? p.z : hi.z;
    }
    m.pivot = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
}

void L3DPartData::_Load(DFile& file, uint32_t version) {
    if (version > L3DObjectData::kMaxVersion)
        lfmError("[L3DPartData::_Load] サポートしていないバージョン(%d)", int32_t(version));
    lfmReadString(file, name);
    lfmReadString(file, pool);
    colourCount = ReadCount(file, 4, "colour");
    colours = ReadArray<uint32_t>(file, colourCount);
    uvCount = ReadCount(file, 8, "texture coordinate");
    uvs = ReadArray<L3D_PARTDATA_UV>(file, uvCount);

    materialCount = ReadCount(file, 32, "material");
    materials.Reset();
    if (materialCount) materials.NewArray(materialCount);
    {
        ContextScope scope("material");
        for (uint32_t i = 0; i < materialCount; ++i) {
            scope.Set(i + 1);
            L3D_PARTDATA_MAT& m = materials.get()[i];
            ReadName(file, m.name);
            m.flags = lfmReadU32(file);
            ReadName(file, m.texture);
            lfmReadData(&m.primitiveType, 4, file);
            m.primitiveCount = lfmReadU32(file);
            m.indexCount = ReadCount(file, 4, "index");
            m.indices = ReadArray<uint32_t>(file, m.indexCount);
            m.vertexCount = ReadCount(file, 16, "vertex record");
            m.vertices = ReadArray<L3D_PARTDATA_MATVERTEX>(file, m.vertexCount);
            m.positionCount = ReadCount(file, 12, "position");
            m.positions = ReadArray<L3DVec3>(file, m.positionCount);
            m.normalCount = ReadCount(file, 12, "normal");
            m.normals = ReadArray<L3DVec3>(file, m.normalCount);
            if (version >= 8) {
                lfmReadData(&m.pivot, 12, file);
            } else {
                m.flags |= 2;
                CalcMatPivot(m);
            }
        }
    }
    auto readMaps = [&](rcptr<L3D_PARTDATA_MMAP>& maps, uint32_t& count, const char* kind) {
        count = ReadCount(file, 8, kind);
        maps.Reset();
        if (!count) return;
        maps.NewArray(count);
        ContextScope scope(kind);
        for (uint32_t i = 0; i < count; ++i) {
            scope.Set(i + 1);
            L3D_PARTDATA_MMAP& m = maps.get()[i];
            ReadName(file, m.name);
            m.entryCount = ReadCount(file, 32, "map entry");
            m.entries = ReadArray<L3D_PARTDATA_MMAPENTRY>(file, m.entryCount);
        }
    };
    readMaps(weightMaps, weightMapCount, "weight map");
    readMaps(morphMaps, morphMapCount, "morph map");
    _LoadBone(rootBones, rootBoneCount, file, version);
    L3DObjectData::_LoadShader(shaders, file, pool, version);
    // The flat list serves bone numbers of every version; versions 0 and 1
    // carry no runtime records.
    _BuildFlatBones();
    runtimeCount = 0;
    runtime.Reset();
    if (version < 2) return;
    runtimeCount = ReadCount(file, 28, "runtime record");
    if (!runtimeCount) return;
    runtime.NewArray(runtimeCount);
    ContextScope scope("runtime record");
    for (uint32_t i = 0; i < runtimeCount; ++i) {
        scope.Set(i + 1);
        L3D_PARTDATA_RUNTIME& r = runtime.get()[i];
        const uint32_t material = lfmReadU32(file);
        if (material >= materialCount)
            Damaged(file, "material index %u, the part has %u materials", material, materialCount);
        r.material = &materials.get()[material];
        r.vertexCount = ReadCount(file, 56, "renderer vertex");
        r.vertices = ReadArray<L3D_RENDERER_VERTEX>(file, r.vertexCount);
        r.maxBlend = lfmReadU32(file);
        r.indexBytes = ReadCount(file, 1, "index byte");
        r.indices = ReadArray<uint8_t>(file, r.indexBytes);
        lfmReadData(&r.primitiveType, 4, file);
        r.primitiveCount = lfmReadU32(file);
        r.paletteCount = ReadCount(file, 4, "palette entry");
        r.palette = ReadArray<uint32_t>(file, r.paletteCount);
    }
}

void L3DPartData::_BuildFlatBones() {
    uint32_t total = 0;
    CountBoneTree(rootBones.get(), rootBoneCount, total);
    flatBoneCount = total;
    flatBones.Reset();
    if (!total) return;
    flatBones.Alloc(total);
    uint32_t at = 0;
    AppendBones(rootBones.get(), rootBoneCount, flatBones.get(), at);
}

uint32_t L3DPartData::CountBones() const {
    return flatBoneCount;
}

rcptr<L3D_PARTDATA_BONE> L3DPartData::GetFlatBone(uint32_t n) const {
    if (n == 0 || n > flatBoneCount) return {};
    // The bone lives in an array owned through the tree; its handle shares the
    // count of the root array, which owns every level below it.
    return rcptr<L3D_PARTDATA_BONE>(rootBones, flatBones.get()[n - 1]);
}

rcptr<L3D_PARTDATA_MMAP> L3DPartData::GetMmapDataFromNumber(uint32_t n) const {
    if (n == 0) return {};
    if (n > morphMapCount)
        lfmError("[L3DPartData::GetMmapDataFromNumber] 指定された番号のモーフマップが見つからない");
    return morphMaps.Element(n - 1);
}

rcptr<L3D_PARTDATA_MMAP> L3DPartData::GetWmapDataFromName(const char* text) const {
    if (!text || !*text) return {};
    for (uint32_t i = 0; i < weightMapCount; ++i)
        if (SameName(weightMaps.get()[i].name, text)) return weightMaps.Element(i);
    return {};
}

rcptr<L3D_PARTDATA_BONE> L3DPartData::GetBoneDataFromName(const char* text) const {
    if (!text || !*text) return {};
    for (uint32_t i = 0; i < flatBoneCount; ++i)
        if (SameName(flatBones.get()[i]->name, text)) return GetFlatBone(i + 1);
    return {};
}

// ---- compilation ----------------------------------------------------------

void L3DPartData::CompileRuntime(bool indexed) {
    _BuildFlatBones();
    runtimeCount = materialCount;
    runtime.Reset();
    if (!materialCount) return;
    runtime.NewArray(materialCount);
    // Weight map of each flat bone.
    std::vector<const L3D_PARTDATA_MMAP*> boneMap(flatBoneCount, nullptr);
    for (uint32_t l = 0; l < flatBoneCount; ++l) {
        rcptr<L3D_PARTDATA_MMAP> m = GetWmapDataFromName(flatBones.get()[l]->weightMap);
        boneMap[l] = m.get();
    }
    bool blendNote = false, boneNote = false;
    uint32_t largestBlend = 0, largestPalette = 0;
    struct Influence {
        uint32_t bone;
        float value;
    };
    for (uint32_t i = 0; i < materialCount; ++i) {
        const L3D_PARTDATA_MAT& m = materials.get()[i];
        L3D_PARTDATA_RUNTIME& r = runtime.get()[i];
        r.material = &m;
        std::vector<uint32_t> palette;
        palette.reserve(flatBoneCount);
        r.vertexCount = m.vertexCount;
        r.vertices.Reset();
        if (m.vertexCount) r.vertices.Alloc(m.vertexCount);
        r.maxBlend = 0;
        // Influences per vertex record, bones in flat order and each map's
        // entries in file order: the order a scan of every map meets them.
        std::vector<std::vector<Influence>> gathered;
        if (indexed) {
            gathered.resize(m.vertexCount);
            for (uint32_t l = 0; l < flatBoneCount; ++l) {
                const L3D_PARTDATA_MMAP* map = boneMap[l];
                if (!map) continue;
                for (uint32_t e = 0; e < map->entryCount; ++e) {
                    const L3D_PARTDATA_MMAPENTRY& en = map->entries.get()[e];
                    if (en.material == i && en.vertex < m.vertexCount && en.value[0] > 0.001f)
                        gathered[en.vertex].push_back({l, en.value[0]});
                }
            }
        }
        for (uint32_t j = 0; j < m.vertexCount; ++j) {
            const L3D_PARTDATA_MATVERTEX& rec = m.vertices.get()[j];
            L3D_RENDERER_VERTEX& v = r.vertices.get()[j];
            std::memset(&v, 0, sizeof v);
            std::memcpy(v.position, &m.positions.get()[rec.position], 12);
            std::memcpy(v.normal, &m.normals.get()[rec.normal], 12);
            v.diffuse = colours.get()[rec.colour];
            v.u = uvs.get()[rec.uv].u;
            v.v = uvs.get()[rec.uv].v;
            uint32_t k = 0;
            int64_t lastBone = -1;
            uint32_t slot = 0;
            bool slotUsable = false;
            auto influence = [&](uint32_t l, float value) {
                if (++k > 4) {
                    k = 4;
                    blendNote = true;
                }
                if (int64_t(l) != lastBone) {
                    lastBone = l;
                    uint32_t s = 0;
                    while (s < palette.size() && palette[s] != l + 1) ++s;
                    if (s == palette.size()) palette.push_back(l + 1);
                    slot = s;
                    // A bone byte holds slot + 1 up to 255.
                    slotUsable = s < 255;
                    if (!slotUsable) boneNote = true;
                }
                v.weights[k - 1] = value;
                v.bones[k - 1] = slotUsable ? uint8_t(slot + 1) : 0;
            };
            if (indexed) {
                for (const Influence& in : gathered[j]) influence(in.bone, in.value);
            } else {
                for (uint32_t l = 0; l < flatBoneCount; ++l) {
                    const L3D_PARTDATA_MMAP* map = boneMap[l];
                    if (!map) continue;
                    for (uint32_t e = 0; e < map->entryCount; ++e) {
                        const L3D_PARTDATA_MMAPENTRY& en = map->entries.get()[e];
                        if (en.material == i && en.vertex == j && en.value[0] > 0.001f)
                            influence(l, en.value[0]);
                    }
                }
            }
            if (k > r.maxBlend) r.maxBlend = k;
            if (v.bones[0] != 0) {
                float sum = 0;
                uint32_t n = 0;
                while (n < 4 && v.bones[n] != 0) sum += v.weights[n++];
                for (uint32_t x = 0; x < n; ++x) v.weights[x] /= sum;
            } else {
                v.weights[0] = 1.0f;
            }
        }
        if (palette.size() >= 256) boneNote = true;
        r.paletteCount = uint32_t(palette.size());
        r.palette.Reset();
        if (r.paletteCount) {
            r.palette.Alloc(r.paletteCount);
            std::memcpy(r.palette.get(), palette.data(), palette.size() * 4);
        }
        r.primitiveType = m.primitiveType;
        r.primitiveCount = m.primitiveCount;
        r.indexBytes = m.indexCount * 2;
        r.indices.Reset();
        if (r.indexBytes) {
            r.indices.Alloc(r.indexBytes);
            for (uint32_t x = 0; x < m.indexCount; ++x) {
                const uint32_t index = m.indices.get()[x];
                r.indices.get()[2 * x] = uint8_t(index);
                r.indices.get()[2 * x + 1] = uint8_t(index >> 8);
            }
        }
        if (r.maxBlend > largestBlend) largestBlend = r.maxBlend;
        if (r.paletteCount > largestPalette) largestPalette = r.paletteCount;
    }
    if (blendNote) lfmWarning("[L3DPartData::CompileRuntime] 最大頂点ブレンド数が多すぎます");
    if (boneNote) lfmWarning("[L3DPartData::CompileRuntime] 最大ボーン数が多すぎます");
    lfmLog(2, "[L3DPartData::CompileRuntime] Part \"%s\": MaxBlend(%d), MaxBone(%d)",
           name.GetText(), int32_t(largestBlend), int32_t(largestPalette));
}

// ---- validation -----------------------------------------------------------

namespace l3dmodel {

void ValidatePart(const L3DPartData& p, const DFile& file) {
    {
        ContextScope scope("material");
        for (uint32_t i = 0; i < p.materialCount; ++i) {
            scope.Set(i + 1);
            const L3D_PARTDATA_MAT& m = p.materials.get()[i];
            // Drawing uses 16-bit indexes.
            if (m.vertexCount > 65536)
                Damaged(file, "%u vertex records, more than 16-bit indexes reach", m.vertexCount);
            for (uint32_t j = 0; j < m.vertexCount; ++j) {
                const L3D_PARTDATA_MATVERTEX& v = m.vertices.get()[j];
                if (v.position >= m.positionCount || v.normal >= m.normalCount ||
                    v.colour >= p.colourCount || v.uv >= p.uvCount)
                    Damaged(
                        file,
                        "vertex record %u (position %u of %u, normal %u of %u, colour %u of %u, "
                        "uv %u of %u) outside its arrays",
                        j, v.position, m.positionCount, v.normal, m.normalCount, v.colour,
                        p.colourCount, v.uv, p.uvCount);
            }
            for (uint32_t x = 0; x < m.indexCount; ++x)
                if (m.indices.get()[x] >= m.vertexCount)
                    Damaged(file, "index %u is %u, the material has %u vertex records", x,
                            m.indices.get()[x], m.vertexCount);
            if (IndexesNeeded(m.primitiveType, m.primitiveCount) > m.indexCount)
                Damaged(file, "%u primitives of type %u need more than its %u indexes",
                        m.primitiveCount, m.primitiveType, m.indexCount);
        }
    }
    auto checkMaps = [&](const rcptr<L3D_PARTDATA_MMAP>& maps, uint32_t count, const char* kind) {
        ContextScope s(kind);
        for (uint32_t i = 0; i < count; ++i) {
            s.Set(i + 1);
            const L3D_PARTDATA_MMAP& m = maps.get()[i];
            for (uint32_t e = 0; e < m.entryCount; ++e) {
                const L3D_PARTDATA_MMAPENTRY& en = m.entries.get()[e];
                if (en.material >= p.materialCount ||
                    en.vertex >= p.materials.get()[en.material].vertexCount)
                    Damaged(file, "entry %u names material %u vertex %u, which does not exist", e,
                            en.material, en.vertex);
            }
        }
    };
    checkMaps(p.weightMaps, p.weightMapCount, "weight map");
    checkMaps(p.morphMaps, p.morphMapCount, "morph map");
    ContextScope rs("runtime record");
    for (uint32_t i = 0; i < p.runtimeCount; ++i) {
        rs.Set(i + 1);
        const L3D_PARTDATA_RUNTIME& r = p.runtime.get()[i];
        if (r.maxBlend > 4) Damaged(file, "max blend %u above 4", r.maxBlend);
        if (r.paletteCount > 255)
            Damaged(file, "%u palette entries, a bone byte reaches 255", r.paletteCount);
        for (uint32_t x = 0; x < r.paletteCount; ++x)
            if (r.palette.get()[x] == 0 || r.palette.get()[x] > p.flatBoneCount)
                Damaged(file, "palette entry %u is %u, the part has %u bones", x,
                        r.palette.get()[x], p.flatBoneCount);
        for (uint32_t j = 0; j < r.vertexCount; ++j)
            for (uint8_t b : r.vertices.get()[j].bones)
                if (b > r.paletteCount)
                    Damaged(file, "vertex %u bone byte %u past the %u palette entries", j, b,
                            r.paletteCount);
        if (r.indexBytes % 2) Damaged(file, "odd index byte count %u", r.indexBytes);
        for (uint32_t x = 0; x < r.indexBytes / 2; ++x) {
            const uint32_t index = r.indices.get()[2 * x] | uint32_t(r.indices.get()[2 * x + 1])
                                                                << 8;
            if (index >= r.vertexCount)
                Damaged(file, "index %u is %u, the record has %u vertices", x, index,
                        r.vertexCount);
        }
        if (IndexesNeeded(r.primitiveType, r.primitiveCount) > r.indexBytes / 2)
            Damaged(file, "%u primitives of type %u need more than its %u indexes",
                    r.primitiveCount, r.primitiveType, r.indexBytes / 2);
    }
}

}  // namespace l3dmodel
