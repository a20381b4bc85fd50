// Shader options read from model files and the material states built on them.
#include "base/Dmb.h"
#include "base/lfmMessage.h"
#include "l3d/render/L3DRenderer.h"

#include <cstring>
#include <type_traits>

namespace {

void ReadColor(float* c, vosk::DFile& f) {
    for (int i = 0; i < 4; ++i) c[i] = lfmReadF32(f);
}
void ReadVector(float* v, vosk::DFile& f) {
    for (int i = 0; i < 3; ++i) v[i] = lfmReadF32(f);
}

template <class T>
T* Make(vosk::rcptr<L3D_RENDERER_SHADEROPT>& out) {
    vosk::rcptr<T> r;
    r.New();
    T* p = r.get();
    out = std::move(r);
    return p;
}

}  // namespace

vosk::rcptr<L3D_RENDERER_SHADEROPT> l3dReadShaderOption(vosk::DFile& f, uint32_t version,
                                                        const char* pool, uint32_t poolSize) {
    vosk::rcptr<L3D_RENDERER_SHADEROPT> out;
    const uint32_t type = lfmReadU32(f);
    auto ref = [&](L3D_STRREF& r) { lfmReadStringRef(r, f, pool, poolSize); };
    switch (type) {
        case 0: {
            auto* o = Make<L3D_RENDERER_SHADEROPT_NORMAL>(out);
            ReadColor(o->lightColor, f);
            ReadColor(o->ambientColor, f);
            break;
        }
        case 1: {
            auto* o = Make<L3D_RENDERER_SHADEROPT_HIGHLIGHT>(out);
            ReadColor(o->lightColor, f);
            ReadColor(o->ambientColor, f);
            ref(o->texture1);
            o->value1 = lfmReadF32(f);
            break;
        }
        case 2: {
            auto* o = Make<L3D_RENDERER_SHADEROPT_FURLIGHT>(out);
            ReadColor(o->lightColor, f);
            ReadColor(o->ambientColor, f);
            ref(o->texture1);
            o->value1 = lfmReadF32(f);
            ReadVector(o->vector, f);
            break;
        }
        case 3: {
            auto* o = Make<L3D_RENDERER_SHADEROPT_TEXLIGHT>(out);
            ref(o->texture1);
            o->value1 = lfmReadF32(f);
            break;
        }
        case 4: {
            auto* o = Make<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>(out);
            ref(o->texture1);
            o->value1 = lfmReadF32(f);
            ref(o->texture2);
            o->value2 = lfmReadF32(f);
            break;
        }
        case 5: {
            auto* o = Make<L3D_RENDERER_SHADEROPT_TEXFURLIGHT>(out);
            ref(o->texture1);
            o->value1 = lfmReadF32(f);
            ref(o->texture2);
            o->value2 = lfmReadF32(f);
            ReadVector(o->vector, f);
            break;
        }
        default:
            lfmError("[L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(%d)", int32_t(type));
    }
    out->type = type;
    ref(out->name1);
    ref(out->name2);
    if (version <= 2)
        out->blend = lfmReadU8(f) ? 1u : 0u;
    else
        out->blend = lfmReadU32(f);
    out->outlineWidth = lfmReadF32(f);
    ReadColor(out->outlineColor, f);
    return out;
}

void l3dCopyName(char* buffer, const L3D_STRREF& ref) {
    constexpr uint32_t kMax = 263;
    uint32_t n = ref.text ? (ref.length < kMax ? ref.length : kMax) : 0;
    char raw[kMax + 1];
    if (n) std::memcpy(raw, ref.text, n);
    raw[n] = 0;
    // Quotes and backslash escapes are removed up to the line end.
    uint32_t o = 0;
    for (uint32_t i = 0; i < n && raw[i] && raw[i] != '\r' && raw[i] != '\n';) {
        const char c = raw[i];
        if (c == '\\') {
            if (i + 1 < n && raw[i + 1]) buffer[o++] = raw[i + 1];
            i += 2;
        } else if (c == '"') {
            ++i;
            while (i < n && raw[i] && raw[i] != '"' && raw[i] != '\r' && raw[i] != '\n') {
                if (raw[i] == '\\' && i + 1 < n && raw[i + 1]) ++i;
                buffer[o++] = raw[i++];
            }
            if (i < n && raw[i] == '"')
                ++i;
            else
                break;
        } else {
            buffer[o++] = c;
            ++i;
        }
    }
    buffer[o] = 0;
}

namespace {

// Equal length, then equal without regard to ASCII case (double-byte
// characters compared exactly).
bool SameName(const char* a, const char* b) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (la != lb) return false;
    for (size_t i = 0; i < la; ++i) {
        const uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (vosk::DmbIsLead932(x) && i + 1 < la) {
            if (x != y || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        auto low = [](uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; };
        if (low(x) != low(y)) return false;
    }
    return true;
}

bool Matches(const L3D_STRREF& pattern, const char* name) {
    if (!pattern.text || pattern.length == 0) return true;
    char p[264];
    l3dCopyName(p, pattern);
    return SameName(p, name);
}

}  // namespace

bool L3D_ANIMINST_MAT::Create(const std::vector<vosk::rcptr<L3D_RENDERER_SHADEROPT>>& options,
                              L3DTextureResolver* resolver, const L3D_STRREF& materialTexture,
                              const L3D_STRREF& partName, const L3D_STRREF& materialName) {
    char part[264], material[264];
    l3dCopyName(part, partName);
    l3dCopyName(material, materialName);
    const vosk::rcptr<L3D_RENDERER_SHADEROPT>* found = nullptr;
    for (const auto& o : options) {
        if (o && Matches(o->name1, part) && Matches(o->name2, material)) {
            found = &o;
            break;
        }
    }
    if (!found) return false;
    L3D_RENDERER_SHADEROPT* o = found->get();
    auto resolve = [&](const L3D_STRREF& name, uint32_t mip) -> vosk::rcptr<L3DTexture> {
        if (!resolver) return {};
        char text[264];
        l3dCopyName(text, name);
        return resolver->Resolve(text, mip);
    };
    // The record's class must be the one of its type.
    auto as = [&](auto* typed) {
        using T = std::remove_pointer_t<decltype(typed)>;
        T* p = dynamic_cast<T*>(o);
        if (!p)
            lfmError("[L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(%d)", int32_t(o->type));
        return p;
    };
    vosk::rcptr<L3DTexture> t0 = resolve(materialTexture, 1), t1, t2;
    switch (o->type) {
        case 0: break;
        case 1: t1 = resolve(as((L3D_RENDERER_SHADEROPT_HIGHLIGHT*)nullptr)->texture1, 0); break;
        case 2: t1 = resolve(as((L3D_RENDERER_SHADEROPT_FURLIGHT*)nullptr)->texture1, 0); break;
        case 3: t1 = resolve(as((L3D_RENDERER_SHADEROPT_TEXLIGHT*)nullptr)->texture1, 0); break;
        case 4: {
            auto* x = as((L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*)nullptr);
            t1 = resolve(x->texture1, 0);
            t2 = resolve(x->texture2, 0);
            break;
        }
        case 5: {
            auto* x = as((L3D_RENDERER_SHADEROPT_TEXFURLIGHT*)nullptr);
            t1 = resolve(x->texture1, 0);
            t2 = resolve(x->texture2, 0);
            break;
        }
        default:
            lfmError("[L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(%d)", int32_t(o->type));
    }
    option = *found;
    defaultOption = nullptr;
    texture[0] = std::move(t0);
    texture[1] = std::move(t1);
    texture[2] = std::move(t2);
    return true;
}
