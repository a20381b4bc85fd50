// The effect definition file ("EFSD") and the effect data files ("EFDT").
#include "base/DPath.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "base/lfmRead.h"
#include "l3d/effect/L3DEffectManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace l3deffect_detail {

// Stored orders: random channels store base and range pairwise; angles of
// kinds 25, 26 and 32 and the axis-angle of 23 and 24 are converted on load.
#define NONE \
    { 0, {}, 0 }
// _LoadDataPart reads count words and puts the k-th one in w[order[k]], so a row fixes both the
// payload length in the file and where the values land. Row 10 begins 0, 4, 1, 5: the second word
// read goes to w[4], which leaves four bases in w[0] to w[3], their ranges in w[4] to w[7] and an
// integer in w[8]. A wrong count would shift the reading of the events that follow.
const KindLayout kKindLayouts[kL3dEffectKinds] = {
    NONE,                                     // 0 end of part
    {2, {0, 1}, 0x3},                         // 1 jump
    {1, {0}, 0x1},                            // 2 start part
    {3, {0, 1, 2}, 0x7},                      // 3 show image
    {5, {0, 1, 2, 3, 4}, 0x1F},               // 4 image sequence
    {5, {0, 1, 2, 3, 4}, 0x1F},               // 5 random image sequence
    {4, {0, 1, 2, 3}, 0xF},                   // 6 random image
    NONE,                                     // 7 stop image animation
    {4, {0, 1, 2, 3}, 0},                     // 8 set colour
    {4, {0, 1, 2, 3}, 0},                     // 9 colour velocity
    {9, {0, 4, 1, 5, 2, 6, 3, 7, 8}, 0x100},  // 10 random colour per interval
    {8, {0, 4, 1, 5, 2, 6, 3, 7}, 0},         // 11 random colour once
    NONE,                                     // 12
    {3, {0, 1, 2}, 0},                        // 13 set translation
    {3, {0, 1, 2}, 0},                        // 14 translation velocity
    {7, {0, 3, 1, 4, 2, 5, 6}, 0x40},         // 15
    {6, {0, 3, 1, 4, 2, 5}, 0},               // 16
    NONE,                                     // 17
    {3, {0, 1, 2}, 0},                        // 18 set scale
    {3, {0, 1, 2}, 0},                        // 19 scale velocity
    {7, {0, 3, 1, 4, 2, 5, 6}, 0x40},         // 20
    {6, {0, 3, 1, 4, 2, 5}, 0},               // 21
    NONE,                                     // 22
    {4, {0, 1, 2, 3}, 0},                     // 23 rotate (axis, degrees)
    {4, {0, 1, 2, 3}, 0},                     // 24 angular velocity (axis, degrees)
    {9, {0, 3, 1, 4, 2, 5, 6, 7, 8}, 0x100},  // 25 random rotation per interval
    {8, {0, 3, 1, 4, 2, 5, 6, 7}, 0},         // 26 random rotation once
    NONE,                                     // 27
    {2, {0, 1}, 0x3},                         // 28 play sound effect
    {8, {0, 4, 1, 5, 2, 6, 3, 7}, 0},         // 29 random colour velocity
    {6, {0, 3, 1, 4, 2, 5}, 0},               // 30 random translation velocity
    {6, {0, 3, 1, 4, 2, 5}, 0},               // 31 random scale velocity
    {8, {0, 3, 1, 4, 2, 5, 6, 7}, 0},         // 32 random angular velocity
    {5, {0, 2, 1, 3, 4}, 0x10},               // 33 random flat scale per interval
    {4, {0, 2, 1, 3}, 0},                     // 34 random flat scale once
    {4, {0, 2, 1, 3}, 0},                     // 35 random flat scale velocity
    {3, {0, 1, 2}, 0x4},                      // 36 random uniform scale per interval
    {2, {0, 1}, 0},                           // 37 random uniform scale once
    {2, {0, 1}, 0},                           // 38 random uniform scale velocity
    {2, {0, 1}, 0x3},                         // 39 trail
};
#undef NONE

// The pack number is part of the registered name, so textures of the same name from two packs stay
// apart. A texture found under that name is returned at once; mip counts only when one is created.
void LoadRendererTexture(L3DRenderer* renderer, vosk::rcptr<L3DTexture>& out, const char* name,
                         uint32_t pack, bool mip) {
    L3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    if (!device) lfmError("[L3DRenderer::LoadTexture] デバイスがない(%s)", name);
    char registered[600];
    std::snprintf(registered, sizeof registered, "%u/%s", pack, name);
    out = device->GetTexture(registered);
    if (out) return;
    device->CreateTexturePack(out, registered, int32_t(pack), name, mip);
}

}  // namespace l3deffect_detail

using namespace l3deffect_detail;

namespace {

constexpr uint32_t kNameMax = 263;
// Names that the path buffers (600 bytes) take with their extension.
constexpr size_t kPathNameMax = 512;

// The target must hold kNameMax + 1 bytes, as the 264-byte name fields do. A null source gives an
// empty string, and a longer one is cut after 263 characters.
void CopyName(char* to, const char* from) {
    size_t n = 0;
    if (from)
        while (n < kNameMax && from[n]) ++n;
    if (n) std::memcpy(to, from, n);
    to[n] = 0;
}

// Bytes left in the file from its position; counts are checked against them
// before anything is allocated.
uint64_t Left(vosk::DFile& file) {
    const int32_t size = file.GetSize();
    const int32_t at = file.Tell();
    if (size < 0 || at < 0 || at > size) return 0;
    return uint64_t(size - at);
}

float Degrees(float d) {
    return d * 0.017453292f;
}

}  // namespace

// UnloadAll has to come first: it stops the playing effects, drops the loaded effect data and
// resets pack_ and name_, so values set earlier would be lost. Effect data must be loaded again
// afterwards, because its image and model numbers are checked against the definition in place at
// that time.
void L3DEffectManager::SetProp(uint32_t pack, const char* name) {
    UnloadAll();
    pack_ = pack;
    CopyName(name_, name);
    _LoadProp(pack, name ? name : "");
}

// Reads textures, images and models into local arrays and moves them to the members after the
// whole file has passed its checks. An error on the way leaves the counts at the zero that
// UnloadAll set.
void L3DEffectManager::_LoadProp(uint32_t pack, const char* name) {
    char shown[264];
    lfmLog(3, "[L3DEffectManager::_LoadProp] load define prop \"%s\"",
           static_cast<const char*>(lfmGetPackFileName(int32_t(pack), shown, name)));
    char path[600];
    // Must precede DpathMake, which writes to path: 512 characters leave 88 bytes for the
    // extension and the terminator. The message uses name_ because path is not filled yet.
    if (std::strlen(name) > kPathNameMax)
        lfmErrorPackFile(name_,
                         "[L3DEffectManager::SetProp] システム定義ファイル名 \"%s\" が長すぎる",
                         int32_t(pack));
    vosk::DpathMake("", name, "dat", path);
    // A missing file is logged, not raised. The definition is then empty, and _LoadDataPart
    // refuses an event that names an image.
    if (!lfmIsPackDataExist(int32_t(pack), path)) {
        lfmLog(3, "[L3DEffectManager::_LoadProp] \"%s\" isn't exist.",
               static_cast<const char*>(lfmGetPackFileName(int32_t(pack), shown, name)));
        textureCount_ = imageCount_ = modelCount_ = 0;
        return;
    }
    vosk::DFile file;
    lfmOpenPackData(int32_t(pack), file, path);
    // The code after each check relies on this not returning; a count or index that failed its
    // test would otherwise be used.
    auto bad = [&](const char* what) { lfmErrorPackFile(path, what, int32_t(pack)); };
    if (lfmReadU32(file) != 0x44534645u)
        bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のヘッダが異常");
    if (lfmReadU32(file) != 0)
        bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のバージョンが異常");

    const uint32_t t = lfmReadU32(file);
    if (t > Left(file))
        bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のテクスチャ数が異常");
    vosk::rcptr<L3D_EFFECT_TEXTURE[]> textures;
    if (t) textures.NewArray(t);
    for (uint32_t i = 0; i < t; ++i) {
        const uint8_t option = lfmReadU8(file);
        char texName[600];
        // Texture names are not stored in the file. They are the definition's name with the index
        // appended, so "fx" with two textures loads fx0 and fx1.
        std::snprintf(texName, sizeof texName, "%s%u", name, i);
        if (std::strlen(texName) > kNameMax)
            bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のテクスチャ名が長すぎる");
        L3D_EFFECT_TEXTURE& rec = textures[i];
        if (textureLoader_)
            textureLoader_(rec.texture, texName, pack, option != 0);
        else
            LoadRendererTexture(renderer_, rec.texture, texName, pack, option != 0);
        IDirect3DBaseTexture9* device = rec.texture ? rec.texture->texture : nullptr;
        // Slot k stands for this texture with blend number k, 0 to 5. The slots hold plain
        // pointers, which stay valid because rec.texture keeps its reference; if no texture was
        // delivered, they are null.
        for (uint32_t k = 0; k < 6; ++k) rec.slots[k] = {k, device};
    }

    const uint32_t n = lfmReadU32(file);
    // Multiplied in 64 bits, since 76695845 records of 56 bytes would wrap to 24 in 32 bits and
    // pass the test.
    if (uint64_t(n) * sizeof(L3D_EFFECT_IMAGE) > Left(file))
        bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のイメージ数が異常");
    vosk::rcptr<L3D_EFFECT_IMAGE[]> images;
    if (n) images.NewArray(n);
    for (uint32_t i = 0; i < n; ++i) {
        lfmReadData(&images[i], sizeof(L3D_EFFECT_IMAGE), file);
        // Drawing indexes the texture table and the six blend slots with these.
        if (images[i].texture >= t)
            bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のイメージのテクスチャ番号が異常");
    }

    const uint32_t m = lfmReadU32(file);
    if (uint64_t(m) * 8 > Left(file))
        bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のモデル数が異常");
    vosk::rcptr<L3D_EFFECT_MODEL[]> models;
    if (m) models.NewArray(m);
    for (uint32_t i = 0; i < m; ++i) {
        L3D_EFFECT_MODEL& model = models[i];
        const uint32_t v = lfmReadU32(file);
        // The extra 4 bytes are the index count that follows the vertices. More than 65536
        // vertices could not be reached by 16-bit indices, whose highest value is 65535.
        if (uint64_t(v) * sizeof(L3D_EFFECT_MODELVERTEX) + 4 > Left(file) || v > 0x10000)
            bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のモデル頂点数が異常");
        model.vertexCount = v;
        if (v) {
            model.vertices.NewArray(v);
            lfmReadData(model.vertices.get(), v * uint32_t(sizeof(L3D_EFFECT_MODELVERTEX)), file);
        }
        const uint32_t k = lfmReadU32(file);
        if (uint64_t(k) * 4 > Left(file) || k % 3 != 0)
            bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のモデルインデックス数が異常");
        model.indexCount = k;
        if (k) model.indices.NewArray(k);
        for (uint32_t j = 0; j < k; ++j) {
            // The range test works on the 16 bits that are kept, so the stored value is the tested
            // one. A model without vertices accepts no index.
            const uint16_t index = uint16_t(lfmReadU32(file) & 0xFFFF);
            if (index >= v)
                bad("[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のモデルインデックスが異常");
            model.indices[j] = index;
        }
    }
    file.Close();
    textureCount_ = t;
    textures_ = std::move(textures);
    imageCount_ = n;
    images_ = std::move(images);
    modelCount_ = m;
    models_ = std::move(models);
}

// The nnid is what GetData searches for, so it must be non-zero and not in use. The returned
// pointer belongs to data_ and stays valid until UnloadAll, which SetProp and Destroy also call.
L3D_EFFECT_DATA* L3DEffectManager::LoadData(uint32_t nnid, uint32_t pack, const char* name) {
    if (nnid == 0) lfmError("[L3DEffectManager::LoadData] 無効なNNID(%u)", 0u);
    if (GetData(nnid))
        lfmError("[L3DEffectManager::LoadData] すでに \"%s\" は読み込まれている", name ? name : "");
    vosk::rcptr<L3D_EFFECT_DATA> data;
    data.New();
    data->nnid = nnid;
    data->pack = pack;
    CopyName(data->name, name);
    // Entered before the file is read, so a missing file still leaves a known nnid. Its root count
    // is 0, and Play refuses any effect number for it.
    data_.push_back(data);
    _LoadData(*data, name ? name : "");
    return data.get();
}

void L3DEffectManager::_LoadData(L3D_EFFECT_DATA& data, const char* name) {
    const int32_t pack = int32_t(data.pack);
    char shown[264];
    lfmLog(3, "[L3DEffectManager::_LoadData] load data prop \"%s\"",
           static_cast<const char*>(lfmGetPackFileName(pack, shown, name)));
    char path[600];
    if (std::strlen(name) > kPathNameMax)
        lfmErrorPackFile(data.name,
                         "[L3DEffectManager::_LoadData] エフェクトファイル名 \"%s\" が長すぎる",
                         pack);
    vosk::DpathMake("", name, "dat", path);
    if (!lfmIsPackDataExist(pack, path)) {
        lfmLog(3, "[L3DEffectManager::_LoadData] \"%s\" isn't exist",
               static_cast<const char*>(lfmGetPackFileName(pack, shown, name)));
        return;
    }
    vosk::DFile file;
    lfmOpenPackData(pack, file, path);
    auto bad = [&](const char* what) { lfmErrorPackFile(path, what, pack); };
    if (lfmReadU32(file) != 0x54444645u)
        bad("[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のヘッダが異常");
    const uint32_t version = lfmReadU32(file);
    if (version > 5)
        bad("[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のバージョンが異常");
    if (version < 5)
        bad("[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のバージョンが古すぎる");
    // A root is at least 16 bytes (flags, root part flags and event count,
    // part count), a part 8, an event 8.
    const uint32_t r = lfmReadU32(file);
    if (uint64_t(r) * 16 > Left(file))
        bad("[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のルート数が異常");
    vosk::rcptr<L3D_EFFECT_DATAROOT[]> roots;
    if (r) roots.NewArray(r);
    for (uint32_t i = 0; i < r; ++i) {
        L3D_EFFECT_DATAROOT& root = roots[i];
        root.flags = lfmReadU32(file);
        _LoadDataPart(root.rootPart, file, data, i, -1);
        // The stored flags had to be read to reach the next field and are now dropped, so the root
        // part has no optional, follow or stop bit of its own.
        root.rootPart.flags = 0;
        const uint32_t p = lfmReadU32(file);
        if (uint64_t(p) * 8 > Left(file))
            bad("[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のパーツ数が異常");
        root.partCount = p;
        if (p) root.parts.NewArray(p);
        for (uint32_t j = 0; j < p; ++j) _LoadDataPart(root.parts[j], file, data, i, int32_t(j));
        // This bit is worked out here, whatever the file holds. Play reads it to decide whether
        // ReleaseKey must be able to find the root. A root with flags 0 and one part with flags
        // 0x2 ends up with 0x10000; FOLLOW or KEYSTOP on the root settles it without looking at
        // the parts.
        root.flags &= ~L3D_EFFECT_ROOT_NEEDKEY;
        bool need = root.flags & (L3D_EFFECT_ROOT_FOLLOW | L3D_EFFECT_ROOT_KEYSTOP);
        for (uint32_t j = 0; j < p && !need; ++j) {
            const uint32_t f = root.parts[j].flags;
            // A part with flags 0x6 does not count under reduced effects, because _InitPart will
            // not start it. The answer uses options as it stands during loading.
            const bool leftOut = (f & L3D_EFFECT_OPTIONAL) && (options & 1);
            if ((f & L3D_EFFECT_PART_KEYSTOP) && !leftOut) need = true;
        }
        if (need) root.flags |= L3D_EFFECT_ROOT_NEEDKEY;
    }
    file.Close();
    data.rootCount = r;
    data.roots = std::move(roots);
}

// Reads flags, event count and then the events, whose length depends on their kind. Numbers are
// tested and angles converted here, once per load, and the events are put in frame order at the
// end. A negative partNumber means the root's own part and shortens the error messages.
void L3DEffectManager::_LoadDataPart(L3D_EFFECT_DATAPART& part, vosk::DFile& file,
                                     const L3D_EFFECT_DATA& data, uint32_t root,
                                     int32_t partNumber) {
    const int32_t pack = int32_t(data.pack);
    char path[600];
    vosk::DpathMake("", data.name, "dat", path);
    part.flags = lfmReadU32(file);
    const uint32_t e = lfmReadU32(file);
    if (uint64_t(e) * 8 > Left(file))
        lfmErrorPackFile(
            path, "[L3DEffectManager::_LoadDataPart] エフェクトファイル \"%s\" のイベント数が異常",
            pack);
    part.eventCount = e;
    if (e) part.events.NewArray(e);
    char shown[264];
    for (uint32_t n = 0; n < e; ++n) {
        L3D_EFFECT_EVENT& ev = part.events[n];
        ev.frame = int32_t(lfmReadU32(file));
        ev.kind = lfmReadU32(file);
        // Must be tested before the table is indexed. An unknown kind cannot be skipped, since the
        // length of its payload is not known.
        if (ev.kind >= kL3dEffectKinds) {
            lfmLog(0, "[L3DEffectManager::_LoadDataPart] エフェクトファイル \"%s\" 内でエラー発生",
                   static_cast<const char*>(lfmGetPackFileName(pack, shown, path)));
            lfmError("[L3DEffectManager::_LoadDataPart] 不明な種類%d", int32_t(ev.kind));
        }
        const KindLayout& layout = kKindLayouts[ev.kind];
        // Kind 33 reads its five words into w[0], w[2], w[1], w[3] and w[4], which puts bases in 0
        // and 1 and ranges in 2 and 3. Words that a kind does not fill stay 0.
        for (uint32_t k = 0; k < layout.count; ++k) ev.w[layout.order[k]] = lfmReadU32(file);
        auto setF = [&](uint32_t w, float f) { std::memcpy(&ev.w[w], &f, 4); };
        // The quaternion replaces axis and angle in the same four words, so w[3] changes from
        // degrees to q.w. Axis (0, 0, 1) with 90 degrees becomes (0, 0, 0.7071, 0.7071). The
        // inputs are read before the first setF overwrites them.
        if (ev.kind == 23 || ev.kind == 24) {
            const D3DXVECTOR3 axis(ev.F(0), ev.F(1), ev.F(2));
            D3DXQUATERNION q;
            D3DXQuaternionRotationAxis(&q, &axis, Degrees(ev.F(3)));
            setF(0, q.x);
            setF(1, q.y);
            setF(2, q.z);
            setF(3, q.w);
        } else if (ev.kind == 25 || ev.kind == 26 || ev.kind == 32) {
            // Axis and angle are ranges in these kinds, so there is no single rotation to build
            // yet and just the unit changes. A base of 90 and a range of 180 become 1.5708 and
            // 3.1416.
            setF(6, Degrees(ev.F(6)));
            setF(7, Degrees(ev.F(7)));
        }

        // Image and model numbers against the definition as it stands.
        int32_t images[2] = {0, 0};
        uint32_t imageCount = 0;
        int32_t model = 0;
        bool hasModel = false;
        switch (ev.kind) {
            case 3:
                images[imageCount++] = ev.I(0);
                model = ev.I(1), hasModel = true;
                break;
            case 4:
            case 5:
                // For a sequence the two ends are enough: a number between two valid ones is valid
                // too.
                images[imageCount++] = ev.I(0);
                images[imageCount++] = ev.I(1);
                model = ev.I(3), hasModel = true;
                break;
            case 6:
                images[imageCount++] = ev.I(0);
                images[imageCount++] = ev.I(1);
                model = ev.I(2), hasModel = true;
                break;
            default: break;
        }
        for (uint32_t k = 0; k < imageCount; ++k) {
            const int32_t img = images[k];
            // The sign is tested before the cast, so -1 is refused. With an empty definition
            // imageCount_ is 0 and no image number passes.
            if (img >= 0 && uint32_t(img) < imageCount_) continue;
            lfmLog(0, "[L3DEffectManager::_CheckImage] エフェクトファイル \"%s\" 内でエラー発生",
                   static_cast<const char*>(lfmGetPackFileName(pack, shown, path)));
            if (partNumber >= 0)
                lfmError(
                    "[L3DEffectManager::_CheckImage] root%d/part%dの%d個目のeventにおいて使用イメージが異常(%d/%u)",
                    int32_t(root), partNumber, int32_t(n + 1), img, imageCount_);
            lfmError(
                "[L3DEffectManager::_CheckImage] root%dの%d個目のeventにおいて使用イメージが異常(%d/%u)",
                int32_t(root), int32_t(n + 1), img, imageCount_);
        }
        // The values -5 to -1 are accepted without a model record; from 0 on the record must
        // exist. With three models -5 to 2 pass, while -6 and 3 fail.
        if (hasModel && !(model >= -5 && (model < 0 || uint32_t(model) < modelCount_))) {
            lfmLog(0, "[L3DEffectManager::_CheckModel] エフェクトファイル \"%s\" 内でエラー発生",
                   static_cast<const char*>(lfmGetPackFileName(pack, shown, path)));
            if (partNumber >= 0)
                lfmError(
                    "[L3DEffectManager::_CheckModel] root%d/part%dの%d個目のeventにおいて使用モデルが異常(%d)",
                    int32_t(root), partNumber, int32_t(n + 1), model);
            lfmError(
                "[L3DEffectManager::_CheckModel] root%dの%d個目のeventにおいて使用モデルが異常(%d)",
                int32_t(root), int32_t(n + 1), model);
        }
    }
    // Events of one frame keep their file order.
    if (e > 1)
        std::stable_sort(
            part.events.get(), part.events.get() + e,
            [](const L3D_EFFECT_EVENT& a, const L3D_EFFECT_EVENT& b) { return a.frame < b.frame; });
}

L3D_EFFECT_DATA* L3DEffectManager::GetData(uint32_t nnid) const {
    for (const auto& d : data_)
        if (d->nnid == nnid) return d.get();
    return nullptr;
}

// The old groups go back through UnloadGroupList, and the data takes its own reference on each new
// group that is not null. The next call or UnloadAll gives them up the same way. An empty list
// just clears the groups, and the caller's list stays its own.
void L3DEffectManager::SetDataSeGroups(L3D_EFFECT_DATA* data, const L3D_SEGROUPLIST& groups) {
    if (!data) lfmError("[L3DEffectManager::Play] 無効なエフェクトデータ");
    if (se_ && data->seGroups.count)
        se_->UnloadGroupList(data->seGroups.groups.get(), data->seGroups.count);
    data->seGroups = {};
    if (!groups.count) return;
    L3D_SEGROUPLIST copy;
    copy.count = groups.count;
    copy.groups.Alloc(groups.count);
    for (uint32_t i = 0; i < groups.count; ++i) {
        LSeManager::_GROUPINFO* g = groups.groups[i];
        copy.groups[i] = g;
        if (g) ++g->refs;
    }
    data->seGroups = std::move(copy);
}
