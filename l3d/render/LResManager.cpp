// The renderer's registry of resource names (NNIDs).
#include "base/Dmb.h"
#include "base/lfmMessage.h"
#include "l3d/render/L3DRenderer.h"

#include <cstring>

LResManager::LResManager() {
    Clear();
}

void LResManager::Clear() {
    count_ = 0;
    for (int32_t& h : heads_) h = kL3dNoNnid;
}

uint32_t LResManager::Normalise(const char* name, char* out) {
    constexpr uint32_t kMax = L3D_RENDERER_NNID::kNameSize - 1;
    uint32_t n = 0;
    // Stops at the terminator: a lead byte at the cut or before the end keeps
    // no trail byte it does not have.
    while (n < kMax && name[n]) {
        const uint8_t c = uint8_t(name[n]);
        if (vosk::DmbIsLead932(c) && n + 1 < kMax && name[n + 1]) {
            out[n] = name[n];
            out[n + 1] = name[n + 1];
            n += 2;
            continue;
        }
        out[n] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
        ++n;
    }
    out[n] = 0;
    return n;
}

namespace {

uint32_t HashOf(const char* text, uint32_t length) {
    if (length == 0)
        lfmError("[L3DRenderer::_CalcHash] 無名リソースに対してハッシュの計算が指示された");
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += uint8_t(text[i]);
    return sum & 0xFF;
}

}  // namespace

int32_t LResManager::FindNnid(const char* name) const {
    char norm[L3D_RENDERER_NNID::kNameSize];
    const uint32_t length = Normalise(name ? name : "", norm);
    const uint32_t hash = HashOf(norm, length);
    for (int32_t at = heads_[hash]; at != kL3dNoNnid; at = table_[uint32_t(at)].next) {
        const L3D_RENDERER_NNID& r = table_[uint32_t(at)];
        if (r.length == length && std::memcmp(r.name, norm, length) == 0) return at;
    }
    return kL3dNoNnid;
}

uint32_t LResManager::AddNnid(const char* name) {
    if (!name || !name[0]) lfmError("[LResManager::AddNnid] 無名は無効");
    char norm[L3D_RENDERER_NNID::kNameSize];
    const uint32_t length = Normalise(name, norm);
    const uint32_t hash = HashOf(norm, length);
    if (FindNnid(name) != kL3dNoNnid)
        lfmError("[LResManager::AddNnid] すでに名前 \"%s\" は登録されている", name);
    table_.Reserve(count_ + 1);
    const uint32_t id = count_++;
    L3D_RENDERER_NNID& r = table_[id];
    std::memcpy(r.name, norm, length + 1);
    r.length = length;
    r.hash = hash;
    r.prev = kL3dNoNnid;
    r.next = heads_[hash];
    if (r.next != kL3dNoNnid) table_[uint32_t(r.next)].prev = int32_t(id);
    heads_[hash] = int32_t(id);
    return id;
}

uint32_t LResManager::GetNnid(const char* name) const {
    const int32_t id = FindNnid(name);
    if (id == kL3dNoNnid) lfmError("[LResManager::GetNnid] 名前 \"%s\" は登録されていません", name);
    return uint32_t(id);
}

const char* LResManager::GetNnidName(int32_t nnid) const {
    if (nnid < 0 || uint32_t(nnid) >= count_)
        lfmError("[LResManager::GetNnidName] 番号 %d は異常", nnid);
    return table_[uint32_t(nnid)].name;
}
