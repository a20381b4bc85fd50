// Hand-built parts for the object-drawing tests: poses, one material's
// vertices, indices, bone list and shader option, seen through the views the
// renderer draws from.
#pragma once

#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/render/L3DRenderer.h"

#include <cmath>
#include <vector>

namespace drawtest {

struct HandMaterial {
    std::vector<L3D_RENDERER_VERTEX> vertices;
    std::vector<uint16_t> indices;
    std::vector<uint32_t> boneList;
    uint32_t blend = 0;
    uint32_t primitiveType = D3DPT_TRIANGLELIST;
    uint32_t flags = 0;
    L3D_ANIMINST_MAT own, current;
    bool useCurrent = false;  // an animation made `current` the current state
    vosk::rcptr<L3DTexture> texture;
    vosk::rcptr<L3DVBuffer> vertexBuffer;
    vosk::rcptr<L3DIBuffer> indexBuffer;
    float centre[3] = {};

    template <class T>
    T& SetOption() {
        vosk::rcptr<T> o;
        o.New();
        T& ref = *o;
        ref.type = TypeOf<T>();
        own.option = o;
        return ref;
    }
    template <class T>
    static uint32_t TypeOf() {
        if constexpr (std::is_same_v<T, L3D_RENDERER_SHADEROPT_NORMAL>) return 0;
        if constexpr (std::is_same_v<T, L3D_RENDERER_SHADEROPT_HIGHLIGHT>) return 1;
        if constexpr (std::is_same_v<T, L3D_RENDERER_SHADEROPT_FURLIGHT>) return 2;
        if constexpr (std::is_same_v<T, L3D_RENDERER_SHADEROPT_TEXLIGHT>) return 3;
        if constexpr (std::is_same_v<T, L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>) return 4;
        return 5;
    }

    uint32_t primitiveCount() const {
        const uint32_t n = uint32_t(indices.size());
        return primitiveType == D3DPT_TRIANGLESTRIP ? (n >= 2 ? n - 2 : 0) : n / 3;
    }

    // Device copies of the vertices and indices (the path of hardware vertex
    // shaders when the material is not drawn from its CPU copy).
    void MakeBuffers(L3DDevice& device) {
        device.CreateVBuffer(vertexBuffer, vertices.data(),
                             uint32_t(vertices.size() * sizeof(L3D_RENDERER_VERTEX)));
        device.CreateIBuffer(indexBuffer, indices.data(), uint32_t(indices.size() * 2));
    }

    l3d_detail::MaterialView View() const {
        l3d_detail::MaterialView v;
        const L3D_ANIMINST_MAT& state = useCurrent ? current : own;
        v.flags = flags;
        v.option = state.Option();
        v.own = &own;
        v.current = &state;
        v.texture = texture.get();
        v.vertices = vertices.data();
        v.vertexCount = uint32_t(vertices.size());
        v.blend = blend;
        v.indices = indices.data();
        v.primitiveType = primitiveType;
        v.primitiveCount = primitiveCount();
        v.boneList = boneList.data();
        v.boneCount = uint32_t(boneList.size());
        v.vertexBuffer = vertexBuffer.get();
        v.indexBuffer = indexBuffer.get();
        for (int i = 0; i < 3; ++i) v.centre[i] = centre[i];
        return v;
    }
};

struct HandPart {
    std::vector<LMat> poses = std::vector<LMat>(1);
    bool hidden = false;
    HandPart() { D3DXMatrixIdentity(&poses[0]); }
    l3d_detail::PartView View() const {
        l3d_detail::PartView v;
        v.poses = poses.data();
        v.poseCount = uint32_t(poses.size());
        v.hidden = hidden;
        return v;
    }
};

inline L3D_RENDERER_VERTEX Vertex(float x, float y, float z, float nx, float ny, float nz,
                                  D3DCOLOR colour) {
    L3D_RENDERER_VERTEX v{};
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    v.normal[0] = nx;
    v.normal[1] = ny;
    v.normal[2] = nz;
    v.diffuse = colour;
    return v;
}

// A box of 8 corners with corner normals and 12 triangles, as the model
// generator builds its limbs.
inline void AddBox(HandMaterial& m, float cx, float cy, float cz, float sx, float sy, float sz,
                   D3DCOLOR colour) {
    const uint16_t first = uint16_t(m.vertices.size());
    const float n = 1.0f / std::sqrt(3.0f);
    for (uint32_t k = 0; k < 8; ++k) {
        const float dx = (k & 1) ? 1.f : -1.f, dy = (k & 2) ? 1.f : -1.f, dz = (k & 4) ? 1.f : -1.f;
        m.vertices.push_back(Vertex(cx + dx * sx / 2, cy + dy * sy / 2, cz + dz * sz / 2, dx * n,
                                    dy * n, dz * n, colour));
    }
    static const uint16_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6},
                                          {0, 1, 4}, {1, 5, 4}, {2, 6, 3}, {3, 6, 7},
                                          {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces)
        for (uint16_t x : f) m.indices.push_back(uint16_t(first + x));
}

// The default camera of the tests: from (0, 0, 5) at the origin.
inline void SetCamera(L3DRenderer& r, float aspect) {
    LMat view, proj;
    const D3DXVECTOR3 eye(0, 0, 5), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&proj, 0.8f, aspect, 0.5f, 50.0f);
    r.SetViewProjection(view, proj);
}

}  // namespace drawtest
