// Part instances: creation, lookups, the per-frame node update, key
// evaluation, rest pose and rewind, morph stepping and the vertex copies.
#include "l3d/model/L3DPartInstance.h"

#include "base/DString.h"
#include "base/lfmMessage.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/model/L3DAnimInstance.h"
#include "l3d/model/L3DObjectInstance.h"

#include <cstring>
#include <vector>

using vosk::rcptr;

namespace inst_detail {

// Copies the list's references into a vector so that _CreateMaterials can pass one part list and
// one object list to every material without walking the lists again. The order is kept.
std::vector<rcptr<L3D_RENDERER_SHADEROPT>> OptionList(
    const vosk::DList<L3D_RENDERER_SHADEROPT>& list) {
    std::vector<rcptr<L3D_RENDERER_SHADEROPT>> out;
    out.reserve(list.GetCount());
    for (const rcptr<L3D_RENDERER_SHADEROPT>& o : list) out.push_back(o);
    return out;
}

// The text must not be null, because strlen reads it to find the length. The length leaves out the
// terminating zero.
L3D_STRREF Ref(const char* text) {
    L3D_STRREF r;
    r.text = text;
    r.length = uint32_t(std::strlen(text));
    return r;
}

}  // namespace inst_detail

using namespace inst_detail;

L3DPartInstance::~L3DPartInstance() {
    Destroy();
}

// The steps depend on each other. The palette and materials come first, then the bones that look
// up palette numbers, then the morph maps that point into the vertex copies. _CreateMaterials
// comes last because it walks the finished bone tree.
void L3DPartInstance::Create(L3DObjectInstance* owner, const rcptr<L3DPartData>& part) {
    object = owner;
    data = owner->data->GetValidPartData(part.get());
    L3DPartData& d = *data;
    if (d.NeedsCompile()) d.CompileRuntime();

    // Entry 0 belongs to the part root and the flat bones follow it. A part with 3 flat bones gets
    // 4 matrices, and its last bone uses entry 3.
    paletteCount = d.flatBoneCount + 1;
    palette.NewArray(paletteCount);
    for (uint32_t i = 0; i < paletteCount; ++i) D3DXMatrixIdentity(&palette[i]);
    materialCount = d.runtimeCount;
    materials.NewArray(materialCount);

    L3DDevice* device = owner->renderer ? owner->renderer->GetDevice() : nullptr;
    // Without a renderer or device, or without the vertex shader capability, both buffers stay
    // empty and the material has just its CPU copy.
    const bool hardware = device && (device->GetFlags() & L3D_CAPS_VSHADER);
    for (uint32_t i = 0; i < materialCount; ++i) {
        L3D_PARTINST_MAT& m = materials[i];
        m.flags = 0;
        m.source = d.runtime.Element(i);
        const L3D_PARTDATA_RUNTIME& r = *m.source;
        m.vertices.Clear();
        // Morphs write into this copy and leave the runtime record alone, so RestoreVertices and
        // RestoreUV can copy the original values back from the record.
        if (r.vertexCount) {
            m.vertices.items.Alloc(r.vertexCount);
            std::memcpy(m.vertices.items.get(), r.vertices.get(),
                        size_t(r.vertexCount) * sizeof(L3D_RENDERER_VERTEX));
        }
        m.vertices.count = r.vertexCount;
        m.vertices.extra = r.maxBlend;
        // The two buffers are made together or not at all: a material without vertices or without
        // index data gets neither.
        if (hardware && r.vertexCount && r.indexBytes) {
            device->CreateVBuffer(m.vertexBuffer, m.vertices.items.get(),
                                  r.vertexCount * uint32_t(sizeof(L3D_RENDERER_VERTEX)));
            device->CreateIBuffer(m.indexBuffer, r.indices.get(), r.indexBytes);
        }
    }

    _CreateBone(rootBones, rootBoneCount, d.rootBones, d.rootBoneCount);

    mmapCount = d.morphMapCount;
    mmaps.NewArray(mmapCount);
    for (uint32_t k = 0; k < mmapCount; ++k) {
        L3D_PARTINST_MMAP& mm = mmaps[k];
        mm.data = d.morphMaps.Element(k);
        mm.entryCount = mm.data->entryCount;
        mm.entries.NewArray(mm.entryCount);
        for (uint32_t j = 0; j < mm.entryCount; ++j) {
            const L3D_PARTDATA_MMAPENTRY& e = mm.data->entries[j];
            // The loader checks entries against the material records; the
            // vertex copies come from the runtime records, so check again
            // before anything writes through the pointer.
            if (e.material >= materialCount || e.vertex >= materials[e.material].vertices.count)
                lfmError("[L3DPartInstance::Create] モーフマップの頂点が範囲外(%u/%u)", e.material,
                         e.vertex);
            // Both are raw pointers, one into the part data's entry array and one into the
            // material's vertex copy. Reallocating vertices.items after this point would leave the
            // second one dangling.
            mm.entries[j].source = &e;
            mm.entries[j].vertex = &materials[e.material].vertices.items[e.vertex];
        }
    }

    _CreateMaterials();
}

// Mirrors one level of the data's bone tree and recurses for the children. Each bone's palette
// number is found by searching the flat bone list for the same record address, so the tree order
// and the flat order may differ.
void L3DPartInstance::_CreateBone(rcptr<L3D_PARTINST_BONE>& out, uint32_t& outCount,
                                  const rcptr<L3D_PARTDATA_BONE>& list, uint32_t count) {
    out.NewArray(count);
    outCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        L3D_PARTINST_BONE& b = out[i];
        b.data = list.Element(i);
        b.rest = D3DXVECTOR3(b.data->rest.x, b.data->rest.y, b.data->rest.z);
        // 0 can stand for "not found" because entry 0 is the part root's. The bone at flatBones[4]
        // gets entry 5.
        uint32_t index = 0;
        for (uint32_t f = 0; f < data->flatBoneCount; ++f) {
            if (data->flatBones[f] == b.data.get()) {
                index = f + 1;
                break;
            }
        }
        if (!index)
            lfmError("[L3DPartInstance::_CreateBone] ボーンに対応する行列番号が見つからない");
        b.paletteIndex = index;
        _CreateBone(b.children, b.childCount, b.data->children, b.data->childCount);
    }
}

// Gives each material its shader state, then resets the node tree. The part's own options are
// tried first, and the object's options are tried when that Create call returns false.
void L3DPartInstance::_CreateMaterials() {
    L3DObjectInstance& o = *object;
    const auto partOptions = OptionList(data->shaders);
    const auto objectOptions = OptionList(o.data->shaders);
    const L3D_STRREF partName = Ref(data->name.GetText());
    for (uint32_t i = 0; i < materialCount; ++i) {
        L3D_PARTINST_MAT& m = materials[i];
        const L3D_PARTDATA_MAT* record = m.source->material;
        // A runtime record may have no material record. Empty names then stand in, because Ref
        // cannot take a null pointer.
        const L3D_STRREF matName = Ref(record ? record->name : "");
        const L3D_STRREF texName = Ref(record ? record->texture : "");
        L3DTextureResolver* resolver = o.parameters.resolver ? o.GetTextureResolver() : nullptr;
        if (!m.ownState.Create(partOptions, resolver, texName, partName, matName) &&
            !m.ownState.Create(objectOptions, resolver, texName, partName, matName)) {
            // Neither list gave a state, so whatever the attempts left behind is dropped. The
            // material falls back to the renderer's default option, if there is a renderer, and to
            // its named texture in slot 0, if a resolver is set.
            m.ownState.option.Release();
            m.ownState.defaultOption = o.renderer ? &o.renderer->DefaultOption() : nullptr;
            for (auto& t : m.ownState.texture) t.Release();
            if (o.parameters.resolver) m.ownState.texture[0] = o.ResolveTexture(texName.text, 1);
        }
        // This points into the same array element, so a material record must stay where it is once
        // its state is set.
        m.state = &m.ownState;
        m.texture = m.ownState.texture[0];
    }
    // The root has no bone, so null is passed and it gets a zero pivot and palette entry 0.
    _InitNode(root, &palette[0], nullptr, rootBones.get(), rootBoneCount);
}

// The root node keeps its raw output and binding pointers while the palette they relate to is
// released. Create has to run again before the next Update.
void L3DPartInstance::Destroy() {
    root.spheres.Release();
    palette.Release();
    mmaps.Release();
    rootBones.Release();
    materials.Release();
    data.Release();
    object = nullptr;
    materialCount = 0;
    rootBoneCount = 0;
    mmapCount = 0;
    paletteCount = 0;
}

// ---- lookups ------------------------------------------------------------------

rcptr<L3D_PARTINST_MAT> L3DPartInstance::GetMat(const char* name) const {
    // Comparing the lengths first makes the counted comparison cover the whole name, so "arm" (3)
    // does not match "armor" (5). Case is ignored, and with duplicate names the lowest index wins.
    const size_t length = std::strlen(name);
    for (uint32_t i = 0; i < materialCount; ++i) {
        const L3D_PARTDATA_MAT* record = materials[i].source->material;
        const char* own = record ? record->name : "";
        if (std::strlen(own) == length && vosk::DString::_CompareNoCaseN(length, own, name) == 0)
            return materials.Element(i);
    }
    lfmError("[L3DPartInstance::GetMat] 指定されたマテリアルは見つかりません(%s)", name);
}

namespace {

rcptr<L3D_PARTINST_BONE> FindIn(const rcptr<L3D_PARTINST_BONE>& list, uint32_t count,
                                const L3D_PARTDATA_BONE* bone) {
    for (uint32_t i = 0; i < count; ++i) {
        if (list[i].data.get() == bone) return list.Element(i);
        // A bone's whole subtree is searched before its next sibling. An empty result means the
        // search goes on.
        rcptr<L3D_PARTINST_BONE> r = FindIn(list[i].children, list[i].childCount, bone);
        if (r) return r;
    }
    return {};
}

}  // namespace

rcptr<L3D_PARTINST_BONE> L3DPartInstance::_FindBone(const L3D_PARTDATA_BONE* bone) const {
    return FindIn(rootBones, rootBoneCount, bone);
}

// A null bone skips the search and ends in the same error as a bone that is not in the tree.
rcptr<L3D_PARTINST_BONE> L3DPartInstance::GetBone(const L3D_PARTDATA_BONE* bone) const {
    rcptr<L3D_PARTINST_BONE> r = bone ? _FindBone(bone) : rcptr<L3D_PARTINST_BONE>();
    if (!r) lfmError("[L3DPartInstance::GetBone] 指定されたボーンは見つかりません");
    return r;
}

rcptr<L3D_PARTINST_MMAP> L3DPartInstance::GetMMap(const L3D_PARTDATA_MMAP* map) const {
    // The test of map sits in the loop condition so that a null argument falls through to the
    // error below. Maps are matched by the address of their data record, not by content.
    for (uint32_t i = 0; i < mmapCount && map; ++i)
        if (mmaps[i].data.get() == map) return mmaps.Element(i);
    lfmError("[L3DPartInstance::GetMMap] 指定されたモーフマップがない");
}

// ---- nodes ----------------------------------------------------------------------

void L3DPartInstance::_InitNode(L3D_PARTINST_NODE& node, LMat* output,
                                const L3D_PARTINST_BONE* bone, L3D_PARTINST_BONE* children,
                                uint32_t count) {
    // Both flags start set: _ApplyRestPose still has to evaluate the rest pose, and the first
    // update must not report a jump from the old position as motion.
    node.flags = L3D_PARTINST_NODE::kRestart | L3D_PARTINST_NODE::kRestPending;
    node.output = output;
    node.binding = nullptr;
    node.pivot = bone ? bone->rest : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXMatrixIdentity(&node.local);
    D3DXMatrixIdentity(&node.world);
    node.sphereCount = 0;
    node.spheres.Release();

    const L3D_PARTDATA_BONE* boneData = bone ? bone->data.get() : nullptr;
    // For the root boneData is null, so it collects the spheres of this part that have no bone.
    auto matches = [&](const L3D_COLLINST_SPHERE& s) {
        return s.data->part.get() == data.get() && s.data->bone.get() == boneData;
    };
    // The first pass counts and the second fills an array of exactly that size. Both must use the
    // same group flag and the same match test, or the fill would run past the allocation.
    uint32_t n = 0;
    for (const rcptr<L3DCollGroupInstance>& g : object->collGroupInstances) {
        if (!(g->GetData()->flags & 0x10000u)) continue;
        for (uint32_t i = 0; i < g->GetSphereCount(); ++i) n += matches(g->GetSpheres()[i]);
    }
    if (n) {
        node.spheres.Alloc(n);
        for (const rcptr<L3DCollGroupInstance>& g : object->collGroupInstances) {
            if (!(g->GetData()->flags & 0x10000u)) continue;
            // The node keeps the address of the group's own sphere, and _UpdateNode writes the
            // moved centre through it. The group's sphere array must therefore stay in place while
            // the node uses it.
            for (uint32_t i = 0; i < g->GetSphereCount(); ++i)
                if (matches(g->GetSpheres()[i]))
                    node.spheres[node.sphereCount++] = &g->GetSpheres()[i];
        }
    }

    // The output comes from the palette number and not from the position in the tree, so each
    // matrix lands where the flat bone list expects it.
    for (uint32_t i = 0; i < count; ++i) {
        L3D_PARTINST_BONE& c = children[i];
        _InitNode(c.node, &palette[c.paletteIndex], &c, c.children.get(), c.childCount);
    }
}

// The bits are cleared before the walk because _StepMorphs sets kDrawCopy again during it. kDirty,
// kMorphed and kUvChanged carry over to later frames.
void L3DPartInstance::Update(const LMat& parent, const L3D_MOTIONSTATE& parentMotion) {
    for (uint32_t i = 0; i < materialCount; ++i)
        materials[i].flags &= ~(L3D_PARTINST_MAT::kDrawCopy | L3D_PARTINST_MAT::kUvAnimated);
    _UpdateNode(root, 1, parent, parentMotion, rootBones.get(), rootBoneCount);
}

// Advances one node by the given number of frames and then its children. The parent goes first
// because each child is placed with this node's new world matrix and motion state.
void L3DPartInstance::_UpdateNode(L3D_PARTINST_NODE& node, uint32_t frames, const LMat& parent,
                                  const L3D_MOTIONSTATE& parentMotion, L3D_PARTINST_BONE* children,
                                  uint32_t count) {
    L3D_ANIMINST_PART* b = node.binding;
    // 1. Segment cursor. The cursor consumes a copy of the frame count: the
    // morphs and the child bones advance by the whole step.
    if (b && b->segmentCount >= 2) {
        // remaining counts the frames left in the segment. With 2 left, a step of 5 and a next
        // segment of length 4, the loop leaves n = 3 and remaining = 4, so the cursor ends with 1
        // frame left. A segment of length 0 is passed over.
        uint32_t n = frames;
        if (node.remaining < n) {
            do {
                n -= node.remaining;
                node.segment += 1;
                if (node.segment >= b->segmentCount) node.segment = b->loopSegment;
                node.remaining = b->segments[node.segment].length;
            } while (node.remaining < n);
        }
        node.remaining -= n;
        const float length = float(b->segments[node.segment].length);
        // After a rewind, a segment of length 4 updated frame by frame has 3, 2, 1 and 0 frames
        // left, which gives t = 0, 0.25, 0.5 and 0.75. t = 1 is not reached, since that pose falls
        // to the start of the next segment.
        const float t = 1.0f - (float(node.remaining) + 1.0f) / length;
        _calcInterpolatedKey(node.segment, node, t);
    }
    // 2. World matrix.
    D3DXMatrixMultiply(&node.world, &node.local, &parent);
    // 3, 4. Motion state.
    D3DXVECTOR3 position;
    // The reported position is the pivot carried by the world matrix, not the matrix's translation
    // row.
    D3DXVec3TransformCoord(&position, &node.pivot, &node.world);
    D3DXQUATERNION rotation;
    // D3DX multiplies quaternions so that the first operand's rotation is applied first. The
    // node's own rotation is followed by the parent's, as in the matrix product above.
    D3DXQuaternionMultiply(&rotation, &node.rotation, &parentMotion.rotation);
    L3D_MOTIONSTATE& m = node.motion;
    // After a restart the previous pose equals the current one and the velocity is zero, so moving
    // to a new start pose does not look like movement.
    if (node.flags & L3D_PARTINST_NODE::kRestart) {
        node.flags &= ~L3D_PARTINST_NODE::kRestart;
        m.position = m.previousPosition = position;
        m.velocity = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
        m.rotation = m.previousRotation = rotation;
        m.scale = m.previousScale = D3DXVECTOR3(1.0f, 1.0f, 1.0f);
    } else {
        // The old values must be saved before they are overwritten. The velocity is the distance
        // moved since the last update, not a rate per second.
        m.previousPosition = m.position;
        m.position = position;
        m.velocity =
            D3DXVECTOR3(position.x - m.previousPosition.x, position.y - m.previousPosition.y,
                        position.z - m.previousPosition.z);
        m.previousRotation = m.rotation;
        m.rotation = rotation;
        m.previousScale = m.scale;
        m.scale = D3DXVECTOR3(1.0f, 1.0f, 1.0f);
    }
    // 5. Segment flags; the hidden bit only on the part root.
    if (b && b->segmentCount) {
        node.segmentFlags = b->segments[node.segment].flags;
        if (&node != &root) node.segmentFlags &= ~L3D_ANIMINST_SEGMENT::kHidden;
    } else {
        // IsHidden reads these flags on the root, so a part hidden by an animation shows again at
        // the first update after the binding is gone.
        node.segmentFlags = 0;
    }
    // 6. Morphs.
    if (b && b->morphGroupCount) _StepMorphs(*b, frames);
    // 7. Attached spheres.
    for (uint32_t i = 0; i < node.sphereCount; ++i) {
        // The centre is transformed afresh from the data on each update, so rounding errors do not
        // build up in the instance.
        L3D_COLLINST_SPHERE& s = *node.spheres[i];
        const D3DXVECTOR3 c(s.data->centre.x, s.data->centre.y, s.data->centre.z);
        D3DXVECTOR3 w;
        D3DXVec3TransformCoord(&w, &c, &node.world);
        s.x = w.x;
        s.y = w.y;
        s.z = w.z;
    }
    // 8. Palette.
    *node.output = node.world;
    // 9. Children.
    for (uint32_t i = 0; i < count; ++i) {
        L3D_PARTINST_BONE& c = children[i];
        _UpdateNode(c.node, frames, node.world, node.motion, c.children.get(), c.childCount);
    }
}

// Evaluates one segment at t and stores rotation, scale, local matrix and translation in the node.
// The node must have a binding and the index must lie inside it. The world matrix is left to
// _UpdateNode.
void L3DPartInstance::_calcInterpolatedKey(uint32_t i, L3D_PARTINST_NODE& node, float t) {
    const L3D_ANIMINST_PART* b = node.binding;
    if (!b) lfmError("[L3DPartInstance::_calcInterpolatedKey] モーションがない");
    if (i >= b->segmentCount)
        lfmError("[L3DPartInstance::_calcInterpolatedKey] モーションキーが異常(%u/%u)", i,
                 b->segmentCount);
    const L3D_ANIMINST_SEGMENT& s = b->segments[i];
    D3DXVECTOR3 position, scale;
    D3DXQUATERNION rotation;
    if (s.flags & L3D_ANIMINST_SEGMENT::kCubic) {
        const float t2 = t * t, t3 = t2 * t;
        // The coefficients are stored with the highest power first. With 2, 0, 1, 5 and t = 0.5
        // the result is 0.25 + 0 + 0.5 + 5 = 5.75. k picks x, y or z.
        auto cubic = [&](const D3DXVECTOR3* c, int k) {
            const float a3 = (&c[0].x)[k], a2 = (&c[1].x)[k], a1 = (&c[2].x)[k], a0 = (&c[3].x)[k];
            return a3 * t3 + a2 * t2 + a1 * t + a0;
        };
        position = D3DXVECTOR3(cubic(s.position, 0), cubic(s.position, 1), cubic(s.position, 2));
        // The start rotation is stored last: at t = 0 the result is rotation[3] and at t = 1 it is
        // rotation[2]. The first two are the control rotations between them.
        D3DXQuaternionSquad(&rotation, &s.rotation[3], &s.rotation[0], &s.rotation[1],
                            &s.rotation[2], t);
        scale = D3DXVECTOR3(cubic(s.scale, 0), cubic(s.scale, 1), cubic(s.scale, 2));
    } else {
        // Element 1 is the change over the segment, not the end value: a start of 10 and a change
        // of 4 give 11 at t = 0.25. The rotation below differs, as it holds both end poses.
        position = D3DXVECTOR3(s.position[0].x + s.position[1].x * t,
                               s.position[0].y + s.position[1].y * t,
                               s.position[0].z + s.position[1].z * t);
        D3DXQuaternionSlerp(&rotation, &s.rotation[0], &s.rotation[1], t);
        scale = D3DXVECTOR3(s.scale[0].x + s.scale[1].x * t, s.scale[0].y + s.scale[1].y * t,
                            s.scale[0].z + s.scale[1].z * t);
    }
    node.rotation = rotation;
    node.scale = scale;
    LMat ms, mr, mt, a, c;
    D3DXMatrixScaling(&ms, scale.x, scale.y, scale.z);
    D3DXMatrixRotationQuaternion(&mr, &rotation);
    D3DXMatrixTranslation(&mt, position.x, position.y, position.z);
    // D3DX uses row vectors, so the factors act from left to right: base, scale, rotation,
    // translation. Another order would scale along rotated axes or rotate the offset.
    D3DXMatrixMultiply(&a, &b->base, &ms);
    D3DXMatrixMultiply(&c, &a, &mr);
    D3DXMatrixMultiply(&node.local, &c, &mt);
    node.translation = D3DXVECTOR3(position.x - node.pivot.x, position.y - node.pivot.y,
                                   position.z - node.pivot.z);
}

// Nodes without kRestPending keep their pose, but their children are still visited, because a
// single bone may be waiting for its rest pose.
void L3DPartInstance::_ApplyRestPose(L3D_PARTINST_NODE& node, L3D_PARTINST_BONE* children,
                                     uint32_t count) {
    if (node.flags & L3D_PARTINST_NODE::kRestPending) {
        node.flags &= ~L3D_PARTINST_NODE::kRestPending;
        const L3D_ANIMINST_PART* b = node.binding;
        // A node with no keys gets the identity. One with a single key is evaluated here because
        // _UpdateNode skips the cursor for fewer than two segments. With two or more, the next
        // update computes the pose.
        if (!b || b->segmentCount == 0) {
            node.translation = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
            node.rotation = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
            node.scale = D3DXVECTOR3(1.0f, 1.0f, 1.0f);
            D3DXMatrixIdentity(&node.local);
        } else if (b->segmentCount == 1) {
            _calcInterpolatedKey(0, node, 0.0f);
        }
        _RewindNode(node);
    }
    for (uint32_t i = 0; i < count; ++i) {
        L3D_PARTINST_BONE& c = children[i];
        _ApplyRestPose(c.node, c.children.get(), c.childCount);
    }
}

// Puts the segment and morph cursors back to the start without touching the vertices. The full
// first length is loaded, so the first one-frame update of a longer animation evaluates it at t =
// 0.
void L3DPartInstance::_RewindNode(L3D_PARTINST_NODE& node) {
    node.flags |= L3D_PARTINST_NODE::kRestart;
    node.segment = 0;
    const L3D_ANIMINST_PART* b = node.binding;
    node.remaining = (b && b->segmentCount) ? b->segments[0].length : 0;
    node.segmentFlags = 0;
    if (b) {
        for (uint32_t g = 0; g < b->morphGroupCount; ++g) {
            L3D_ANIMINST_MORPHGROUP& mg = b->morphGroups[g];
            mg.currentKey = 0;
            mg.remaining = mg.keyCount ? mg.keys[0].duration : 0;
        }
    }
}

// Covers the bones below the given list; the part root is not among them and needs its own
// _RewindNode call.
void L3DPartInstance::_RewindBones(L3D_PARTINST_BONE* children, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        _RewindNode(children[i].node);
        _RewindBones(children[i].children.get(), children[i].childCount);
    }
}

void L3DPartInstance::_UnbindBones(L3D_PARTINST_BONE* children, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // The local matrix still holds the last animated pose after unbinding. The flag makes the
        // next _ApplyRestPose replace it.
        children[i].node.flags |= L3D_PARTINST_NODE::kRestPending;
        children[i].node.binding = nullptr;
        _UnbindBones(children[i].children.get(), children[i].childCount);
    }
}

// ---- morphs ---------------------------------------------------------------------

namespace {

// Moves the vertices by k steps of the size that StartKey stored in the entries.
void MoveEntries(const L3D_PARTINST_MMAP& map, float k) {
    for (uint32_t j = 0; j < map.entryCount; ++j) {
        L3D_PARTINST_MMAPVERTEX& e = map.entries[j];
        for (int c = 0; c < 3; ++c) {
            e.vertex->position[c] += e.positionStep[c] * k;
            e.vertex->normal[c] += e.normalStep[c] * k;
        }
    }
}

// Writes the target values themselves, so a finished key ends exactly on them and the rounding of
// the added steps is lost. Values 0 to 2 are the position, 3 to 5 the normal.
void SetEntries(const L3D_PARTINST_MMAP& map) {
    for (uint32_t j = 0; j < map.entryCount; ++j) {
        L3D_PARTINST_MMAPVERTEX& e = map.entries[j];
        for (int c = 0; c < 3; ++c) {
            e.vertex->position[c] = e.source->value[c];
            e.vertex->normal[c] = e.source->value[3 + c];
        }
    }
}

void StartKey(const L3D_ANIMINST_MORPH& key) {
    if (!key.target) return;
    // The divisor is formed in float, so it is never 0.
    const float steps = float(key.duration) + 1.0f;
    const L3D_PARTINST_MMAP& map = *key.target;
    for (uint32_t j = 0; j < map.entryCount; ++j) {
        L3D_PARTINST_MMAPVERTEX& e = map.entries[j];
        for (int c = 0; c < 3; ++c) {
            e.positionStep[c] = (e.source->value[c] - e.vertex->position[c]) / steps;
            e.normalStep[c] = (e.source->value[3 + c] - e.vertex->normal[c]) / steps;
        }
    }
}

}  // namespace

// Runs each morph group through the given frames. A group can finish several keys in one call, and
// it marks the touched materials even in the frame in which it ends.
void L3DPartInstance::_StepMorphs(L3D_ANIMINST_PART& record, uint32_t frames) {
    bool active = false;
    for (uint32_t g = 0; g < record.morphGroupCount; ++g) {
        L3D_ANIMINST_MORPHGROUP& mg = record.morphGroups[g];
        if (mg.currentKey >= mg.keyCount) continue;
        active = true;
        uint32_t n = frames;
        while (n > 0) {
            const L3D_ANIMINST_MORPH& key = mg.keys[mg.currentKey];
            if (mg.remaining > 0 && mg.remaining >= n) {
                if (key.target) MoveEntries(*key.target, float(n));
                mg.remaining -= n;
                n = 0;
            } else if (mg.remaining > 0) {
                // The step goes past the end of the key, so the partial move is left out; the next
                // pass sets the target directly. With 2 left and n = 5, 3 frames remain for that.
                n -= mg.remaining;
                mg.remaining = 0;
            } else {
                if (key.target) SetEntries(*key.target);
                mg.currentKey += 1;
                if (mg.currentKey >= mg.keyCount) {
                    // A loop key outside the list means no loop. currentKey then stays past the
                    // end, and the test at the top of the group loop skips the group from then on.
                    mg.currentKey = mg.loopKey;
                    if (mg.loopKey >= mg.keyCount) break;
                }
                const L3D_ANIMINST_MORPH& next = mg.keys[mg.currentKey];
                // The new key starts after SetEntries has placed the old target, because StartKey
                // measures its steps from where the vertices are now. Starting a key uses up one
                // frame, which also ends the loop when durations are 0.
                mg.remaining = next.duration;
                StartKey(next);
                n -= 1;
            }
        }
    }
    // kDrawCopy lasts for this frame, kDirty until the upload and kMorphed until RestoreVertices
    // puts the original shape back.
    if (active)
        for (uint32_t i = 0; i < record.touchedCount; ++i)
            record.touched[i]->flags |=
                L3D_PARTINST_MAT::kDrawCopy | L3D_PARTINST_MAT::kDirty | L3D_PARTINST_MAT::kMorphed;
}

// ---- vertex copies ----------------------------------------------------------------

void L3DPartInstance::RestoreVertices() {
    for (uint32_t i = 0; i < materialCount; ++i) {
        L3D_PARTINST_MAT& m = materials[i];
        if (!(m.flags & L3D_PARTINST_MAT::kMorphed)) continue;
        const L3D_RENDERER_VERTEX* src = m.source->vertices.get();
        for (uint32_t v = 0; v < m.vertices.count; ++v) {
            // Position and normal are copied separately so that texture coordinates changed by an
            // animation stay as they are.
            std::memcpy(m.vertices.items[v].position, src[v].position, sizeof src[v].position);
            std::memcpy(m.vertices.items[v].normal, src[v].normal, sizeof src[v].normal);
        }
        m.flags = (m.flags & ~L3D_PARTINST_MAT::kMorphed) | L3D_PARTINST_MAT::kDirty;
    }
}

void L3DPartInstance::RestoreUV() {
    for (uint32_t i = 0; i < materialCount; ++i) {
        L3D_PARTINST_MAT& m = materials[i];
        if (!(m.flags & L3D_PARTINST_MAT::kUvChanged)) continue;
        const L3D_RENDERER_VERTEX* src = m.source->vertices.get();
        // The counterpart of RestoreVertices: the texture coordinates go back to the data and a
        // morphed shape is kept.
        for (uint32_t v = 0; v < m.vertices.count; ++v) {
            m.vertices.items[v].u = src[v].u;
            m.vertices.items[v].v = src[v].v;
        }
        m.flags = (m.flags & ~L3D_PARTINST_MAT::kUvChanged) | L3D_PARTINST_MAT::kDirty;
    }
}

void L3DPartInstance::UploadVertices() {
    for (uint32_t i = 0; i < materialCount; ++i) {
        L3D_PARTINST_MAT& m = materials[i];
        // While kDrawCopy is set the copy itself is drawn, so the upload waits. kDirty stays set,
        // and the final shape is uploaded once a frame passes without morphing.
        if (!(m.flags & L3D_PARTINST_MAT::kDirty) || (m.flags & L3D_PARTINST_MAT::kDrawCopy))
            continue;
        if (m.vertexBuffer)
            m.vertexBuffer->Update(m.vertices.items.get(),
                                   m.vertices.count * uint32_t(sizeof(L3D_RENDERER_VERTEX)));
        m.flags &= ~L3D_PARTINST_MAT::kDirty;
    }
}

// Needs a created instance, since it goes through object. Texture coordinates are restored when
// the root is bound to an animation whose data has flag bit 0 set; otherwise they stay changed.
void L3DPartInstance::Reset() {
    RestoreVertices();
    object->_ResetCollGroups();
    if (root.binding && root.binding->owner && (root.binding->owner->data->flags & 1u)) RestoreUV();
}
