// The renderer's drawing of object instances: views of each part instance
// and its materials handed to the view-level drawing of l3d/render.
#include "l3d/model/L3DObjectInstance.h"
#include "l3d/model/L3DPartInstance.h"
#include "l3d/render/L3DRenderer.h"

#include <cstring>

namespace {

// The view borrows the palette pointer, so the part must outlive it. A missing palette gives a
// count of 0.
l3d_detail::PartView PartViewOf(const L3DPartInstance& p) {
    l3d_detail::PartView v;
    v.poses = p.GetBoneMatrices().get();
    v.poseCount = p.GetBoneMatrices() ? p.GetBoneMatrixCount() : 0;
    v.hidden = p.IsHidden();
    return v;
}

// Gathers borrowed pointers for one material; the view owns nothing and is good for as long as the
// material is unchanged. If no state has been chosen yet, the material's own state is used.
l3d_detail::MaterialView MaterialViewOf(L3D_PARTINST_MAT& m) {
    l3d_detail::MaterialView v;
    const L3D_ANIMINST_MAT* state = m.state ? m.state : &m.ownState;
    v.flags = m.flags;
    v.option = state->Option();
    v.own = &m.ownState;
    v.current = state;
    v.texture = m.texture.get();
    v.vertices = m.vertices.items.get();
    // Each count is forced to 0 when its array is missing, so a count above 0 implies a pointer
    // that can be read. The indices and the bone list below follow the same rule.
    v.vertexCount = m.vertices.items ? m.vertices.count : 0;
    v.blend = m.vertices.extra;
    v.vertexBuffer = m.vertexBuffer.get();
    v.indexBuffer = m.indexBuffer.get();
    if (const L3D_PARTDATA_RUNTIME* r = m.source.get()) {
        // The record's indices are 16-bit little-endian words.
        v.indices = reinterpret_cast<const uint16_t*>(r->indices.get());
        v.primitiveType = r->primitiveType;
        v.primitiveCount = r->indices ? r->primitiveCount : 0;
        v.boneList = r->palette.get();
        v.boneCount = r->palette ? r->paletteCount : 0;
        if (r->material) {
            v.centre[0] = r->material->pivot.x;
            v.centre[1] = r->material->pivot.y;
            v.centre[2] = r->material->pivot.z;
        }
    }
    return v;
}

}  // namespace

void L3DRenderer::DrawObjectInstance(const float lightColor[4], const float ambientColor[4],
                                     L3DObjectInstance* object) {
    // The light values are stored before the loop so that all parts of the object are drawn with
    // the same ones.
    std::memcpy(defaultOption_.lightColor, lightColor, sizeof defaultOption_.lightColor);
    std::memcpy(defaultOption_.ambientColor, ambientColor, sizeof defaultOption_.ambientColor);
    for (const vosk::rcptr<L3DPartInstance>& part : object->GetPartInstances())
        _DrawAnimMotionInstance(part.get());
}

void L3DRenderer::_DrawAnimMotionInstance(L3DPartInstance* part) {
    if (part->IsHidden()) return;
    const uint32_t count = part->GetMaterials() ? part->GetMaterialCount() : 0;
    // Views and links are filled side by side: index i in both refers to the same material, which
    // lets the drawing code get back from a view to its record.
    materialViews_.Reserve(count);
    materialLinks_.Reserve(count);
    L3D_PARTINST_MAT* materials = part->GetMaterials().get();
    for (uint32_t i = 0; i < count; ++i) {
        materialViews_[i] = MaterialViewOf(materials[i]);
        materialLinks_[i] = &materials[i];
    }
    _DrawPartView(PartViewOf(*part), materialViews_.GetData(), count, part,
                  materialLinks_.GetData());
}

// Builds fresh views for this one pass, so changes made to the material since the draw began are
// seen.
bool L3DRenderer::_SetShaderPass(uint32_t pass, L3DPartInstance* part, L3D_PARTINST_MAT* material,
                                 uint32_t flags) {
    return _SetShaderPassView(pass, PartViewOf(*part), MaterialViewOf(*material), flags);
}
