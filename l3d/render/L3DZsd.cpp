// Z-sorted alpha drawing: groups registered during a view, drawn farthest
// first at its end, with consecutive elements of one callback merged.
#include "l3d/render/L3DRenderer.h"

#include <cstring>

namespace {

constexpr uint32_t kGroupBlock = 256;
constexpr uint32_t kElementBlock = 512;
// Vertices that 16-bit indices can address in one merged batch.
constexpr uint32_t kBatchVertexLimit = 65536;

}  // namespace

_L3D_RENDERER_ZSD_REGISTGROUP* L3DRenderer::PopGroup() {
    if (freeGroups_.empty()) {
        groupBlocks_.emplace_back(new _L3D_RENDERER_ZSD_REGISTGROUP[kGroupBlock]);
        _L3D_RENDERER_ZSD_REGISTGROUP* block = groupBlocks_.back().get();
        freeGroups_.reserve(groupBlocks_.size() * kGroupBlock);
        for (uint32_t i = 0; i < kGroupBlock; ++i) freeGroups_.push_back(&block[i]);
    }
    _L3D_RENDERER_ZSD_REGISTGROUP* g = freeGroups_.back();
    freeGroups_.pop_back();
    return g;
}

_L3D_RENDERER_ZSD_REGISTELEMENT* L3DRenderer::PopElement() {
    if (freeElements_.empty()) {
        elementBlocks_.emplace_back(new _L3D_RENDERER_ZSD_REGISTELEMENT[kElementBlock]);
        _L3D_RENDERER_ZSD_REGISTELEMENT* block = elementBlocks_.back().get();
        freeElements_.reserve(elementBlocks_.size() * kElementBlock);
        for (uint32_t i = 0; i < kElementBlock; ++i) freeElements_.push_back(&block[i]);
    }
    _L3D_RENDERER_ZSD_REGISTELEMENT* e = freeElements_.back();
    freeElements_.pop_back();
    return e;
}

uint32_t L3DRenderer::_SortAlphaTriangles(const L3D_RENDERER_VERTEX* p, const uint16_t* indices,
                                          uint32_t indexCount, uint32_t flags) {
    if ((flags & L3D_ZSD_KEEPORDER) || indexCount < 3) {
        sortedIndices_.Reserve(indexCount);
        if (indexCount) std::memcpy(sortedIndices_.GetData(), indices, indexCount * 2u);
        sortedCount_ = indexCount;
        return indexCount;
    }
    const uint32_t n = indexCount / 3;
    triangleKeys_.Reserve(n);
    float* keys = triangleKeys_.GetData();
    for (uint32_t t = 0; t < n; ++t) {
        const float* a = p[indices[3 * t]].position;
        const float* b = p[indices[3 * t + 1]].position;
        const float* c = p[indices[3 * t + 2]].position;
        const float x = a[0] + b[0] + c[0];
        const float y = a[1] + b[1] + c[1];
        const float z = a[2] + b[2] + c[2];
        keys[t] = x * x + y * y + z * z;
    }
    const uint32_t* order = l3dRadixSortFloat(n, keys);
    sortedIndices_.Reserve(3 * n);
    uint16_t* out = sortedIndices_.GetData();
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t t = order[n - 1 - k];
        out[3 * k] = indices[3 * t];
        out[3 * k + 1] = indices[3 * t + 1];
        out[3 * k + 2] = indices[3 * t + 2];
    }
    sortedCount_ = 3 * n;
    return sortedCount_;
}

void L3DRenderer::RegistZSDGroup(const L3D_RENDERER_ZSDREGIST& d) {
    _L3D_RENDERER_ZSD_REGISTGROUP* g = PopGroup();
    g->key = d.x * d.x + d.y * d.y + d.z * d.z;
    g->fog = fog;
    g->first = nullptr;
    g->next = groups_;
    groups_ = g;
    ++groupCount_;
    _L3D_RENDERER_ZSD_REGISTELEMENT** tail = &g->first;
    for (const L3D_RENDERER_ZSDREGIST_ELEMENT* src = d.elements; src; src = src->next) {
        _L3D_RENDERER_ZSD_REGISTELEMENT* e = PopElement();
        e->next = nullptr;
        e->callback = src->callback;
        e->user = src->user;
        e->vertexCount = src->vertexCount;
        e->vertices.Reserve(src->vertexCount);
        if (src->vertexCount)
            std::memcpy(e->vertices.GetData(), src->vertices,
                        size_t(src->vertexCount) * sizeof(L3D_RENDERER_VERTEX));
        const uint32_t count =
            _SortAlphaTriangles(src->viewPositions ? src->viewPositions : src->vertices,
                                src->indices, src->indexCount, src->flags);
        e->indexCount = count;
        e->indices.Reserve(count);
        if (count) std::memcpy(e->indices.GetData(), sortedIndices_.GetData(), count * 2u);
        *tail = e;
        tail = &e->next;
    }
}

void L3DRenderer::RegistZSD(const float point[3], uint32_t vertexCount,
                            const L3D_RENDERER_VERTEX* vertices,
                            const L3D_RENDERER_VERTEX* viewPositions, const uint16_t* indices,
                            uint32_t indexCount, L3D_RENDERER_ZSDFUNC callback, void* user,
                            uint32_t flags) {
    L3D_RENDERER_ZSDREGIST_ELEMENT e;
    e.vertexCount = vertexCount;
    e.vertices = vertices;
    e.viewPositions = viewPositions;
    e.indexCount = indexCount;
    e.indices = indices;
    e.callback = callback;
    e.user = user;
    e.flags = flags;
    L3D_RENDERER_ZSDREGIST d;
    d.x = point[0];
    d.y = point[1];
    d.z = point[2];
    d.elements = &e;
    RegistZSDGroup(d);
}

namespace {

struct Batch {
    L3D_RENDERER_ZSDFUNC callback = nullptr;
    void* user = nullptr;
    const L3D_RENDERER_VERTEX* vertices = nullptr;
    uint32_t vertexCount = 0;
    const uint16_t* indices = nullptr;
    uint32_t indexCount = 0;
    L3DRendererFog fog;
    bool merged = false;  // points at the merge buffers
};

}  // namespace

void L3DRenderer::DrawZSD() {
    const uint32_t n = groupCount_;
    if (n) {
        groupTable_.Reserve(n);
        keyTable_.Reserve(n);
        uint32_t i = 0;
        for (_L3D_RENDERER_ZSD_REGISTGROUP* g = groups_; g; g = g->next, ++i) {
            groupTable_[i] = g;
            keyTable_[i] = g->key;
        }
        const uint32_t* order = l3dRadixSortFloat(n, keyTable_.GetData());
        // The sort's array is shared; keep the order while callbacks run.
        orderTable_.Reserve(n);
        uint32_t* visit = orderTable_.GetData();
        std::memcpy(visit, order, n * 4u);
        const L3DRendererFog saved = fog;

        Batch b;
        auto flush = [&] {
            if (b.vertexCount) {
                fog = b.fog;
                b.callback(this, b.vertices, b.vertexCount, b.indices, b.indexCount, b.user);
            }
        };
        auto open = [&](_L3D_RENDERER_ZSD_REGISTELEMENT* e, const L3DRendererFog& f) {
            b.callback = e->callback;
            b.user = e->user;
            b.vertices = e->vertices.GetData();
            b.vertexCount = e->vertexCount;
            b.indices = e->indices.GetData();
            b.indexCount = e->indexCount;
            b.fog = f;
            b.merged = false;
        };
        bool first = true;
        // Oldest groups sit at the end of the list: walking the stable
        // ascending order backwards visits equal keys oldest first.
        for (uint32_t k = n; k-- > 0;) {
            _L3D_RENDERER_ZSD_REGISTGROUP* g = groupTable_[visit[k]];
            for (_L3D_RENDERER_ZSD_REGISTELEMENT* e = g->first; e; e = e->next) {
                const bool same = !first && e->callback == b.callback && e->user == b.user;
                // A batch never grows past what 16-bit indices address.
                if (!same || b.vertexCount + e->vertexCount > kBatchVertexLimit) {
                    if (!first) flush();
                    open(e, g->fog);
                    first = false;
                    continue;
                }
                if (!b.merged) {
                    mergeVertices_.Reserve(b.vertexCount);
                    mergeIndices_.Reserve(b.indexCount);
                    if (b.vertexCount)
                        std::memcpy(mergeVertices_.GetData(), b.vertices,
                                    size_t(b.vertexCount) * sizeof(L3D_RENDERER_VERTEX));
                    if (b.indexCount)
                        std::memcpy(mergeIndices_.GetData(), b.indices, b.indexCount * 2u);
                    b.merged = true;
                }
                mergeVertices_.Reserve(b.vertexCount + e->vertexCount);
                mergeIndices_.Reserve(b.indexCount + e->indexCount);
                if (e->vertexCount)
                    std::memcpy(mergeVertices_.GetData() + b.vertexCount, e->vertices.GetData(),
                                size_t(e->vertexCount) * sizeof(L3D_RENDERER_VERTEX));
                uint16_t* to = mergeIndices_.GetData() + b.indexCount;
                const uint16_t* from = e->indices.GetData();
                for (uint32_t j = 0; j < e->indexCount; ++j)
                    to[j] = uint16_t(from[j] + b.vertexCount);
                b.vertexCount += e->vertexCount;
                b.indexCount += e->indexCount;
                b.vertices = mergeVertices_.GetData();
                b.indices = mergeIndices_.GetData();
            }
        }
        if (!first) flush();
        fog = saved;

        for (_L3D_RENDERER_ZSD_REGISTGROUP* g = groups_; g; g = g->next)
            for (_L3D_RENDERER_ZSD_REGISTELEMENT* e = g->first; e; e = e->next)
                freeElements_.push_back(e);
        for (_L3D_RENDERER_ZSD_REGISTGROUP* g = groups_; g; g = g->next) freeGroups_.push_back(g);
    }
    groups_ = nullptr;
    groupCount_ = 0;
    // The alpha materials of the frame are drawn: their records are free again.
    alphaUsed_ = 0;
}
