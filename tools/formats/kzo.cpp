#include "tools/formats/kzo.h"

#include <cstring>

namespace toolfmt::kzo {

namespace {

// Synthetic address of a pool's first byte: a non-empty reference never gets
// a stored pointer of 0.
constexpr uint32_t kPoolBase = 0x1000;

class Out {
public:
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(char(v >> (8 * i)));
    }
    void F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void U8(uint8_t v) { bytes_.push_back(char(v)); }
    void Vec(const float* v, int n) {
        for (int i = 0; i < n; ++i) F32(v[i]);
    }
    void String(const std::string& s) {
        U32(uint32_t(s.size()));
        bytes_ += s;
    }
    void Raw(const std::string& s) { bytes_ += s; }
    std::string& Bytes() { return bytes_; }

private:
    std::string bytes_;
};

class Pool {
public:
    // Offset of the text in the pool, adding it when new.
    uint32_t Add(const std::string& text) {
        const size_t at = text_.find(text);
        if (at != std::string::npos) return uint32_t(at);
        text_ += text;
        return uint32_t(text_.size() - text.size());
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

void Ref(Out& o, Pool& pool, const std::string& text) {
    if (text.empty()) {
        o.U32(0);
        o.U32(0);
        o.U32(0);
        return;
    }
    o.U32(kPoolBase + pool.Add(text));
    o.U32(kPoolBase);
    o.U32(uint32_t(text.size()));
}

void Shaders(Out& o, Pool& pool, const std::vector<ShaderOpt>& list, uint32_t version) {
    o.U32(uint32_t(list.size()));
    for (const ShaderOpt& s : list) {
        o.U32(s.type);
        if (s.type <= 2) {
            o.Vec(s.light.data(), 4);
            o.Vec(s.ambient.data(), 4);
        }
        if (s.type >= 1) {
            Ref(o, pool, s.tex1);
            o.F32(s.value1);
        }
        if (s.type >= 4) {
            Ref(o, pool, s.tex2);
            o.F32(s.value2);
        }
        if (s.type == 2 || s.type == 5) o.Vec(s.vector.data(), 3);
        Ref(o, pool, s.part);
        Ref(o, pool, s.material);
        if (version >= 3)
            o.U32(s.blend);
        else
            o.U8(uint8_t(s.blend));
        o.F32(s.outlineWidth);
        o.Vec(s.outlineColour.data(), 4);
    }
}

void TexAreas(Out& o, Pool& pool, const std::vector<TexArea>& list) {
    o.U32(uint32_t(list.size()));
    for (const TexArea& t : list) {
        Ref(o, pool, t.name);
        Ref(o, pool, t.part);
        Ref(o, pool, t.material);
        Ref(o, pool, t.texture);
        o.F32(t.u);
        o.F32(t.v);
        o.F32(t.du);
        o.F32(t.dv);
    }
}

void Events(Out& o, Pool& pool, const std::vector<Event>& list, uint32_t version) {
    o.U32(uint32_t(list.size()));
    for (const Event& e : list) {
        o.U32(e.type);
        switch (e.type) {
            case 0:
                Ref(o, pool, e.name1);
                Ref(o, pool, e.name2);
                break;
            case 1:
                if (version >= 9) o.U32(e.seGroup);
                o.U32(e.seNumber);
                if (version >= 13) {
                    o.U32(uint32_t(e.seAlternatives.size()));
                    for (uint32_t a : e.seAlternatives) o.U32(a);
                }
                Ref(o, pool, e.part);
                Ref(o, pool, e.bone);
                break;
            case 2:
            case 3:
                o.U32(e.effect);
                Ref(o, pool, e.part);
                Ref(o, pool, e.bone);
                o.Vec(e.position.data(), 3);
                o.Vec(e.rotation.data(), 4);
                o.Vec(e.scale.data(), 3);
                Ref(o, pool, e.user);
                if (version >= 10) {
                    Ref(o, pool, e.part2);
                    Ref(o, pool, e.bone2);
                }
                if (version >= 11) {
                    Ref(o, pool, e.part3);
                    Ref(o, pool, e.bone3);
                }
                if (version >= 12) o.U32(e.life);
                break;
            case 4:
                Ref(o, pool, e.name1);
                o.U32(e.mode);
                break;
            case 5: o.U32(e.target); break;
            case 6:
                Ref(o, pool, e.name1);
                Ref(o, pool, e.name2);
                o.U8(e.waveOn);
                o.F32(e.ampU);
                o.F32(e.ampV);
                o.U8(e.waveCentre);
                o.F32(e.centreU);
                o.F32(e.centreV);
                o.U32(e.periodU);
                o.U32(e.periodV);
                o.U8(e.scrollOn);
                o.F32(e.speedU);
                o.F32(e.speedV);
                o.F32(e.boundU);
                o.F32(e.boundV);
                break;
            default:  // an unknown type is written bare, for damaged fixtures
                break;
        }
        o.U32(e.frame);
    }
}

void Maps(Out& o, const std::vector<VertexMap>& maps) {
    o.U32(uint32_t(maps.size()));
    for (const VertexMap& m : maps) {
        o.String(m.name);
        o.U32(uint32_t(m.entries.size()));
        for (const MapEntry& e : m.entries) {
            o.U32(e.material);
            o.U32(e.vertex);
            o.Vec(e.value.data(), 6);
        }
    }
}

void Bones(Out& o, const std::vector<Bone>& bones) {
    o.U32(uint32_t(bones.size()));
    for (const Bone& b : bones) {
        o.String(b.name);
        o.String(b.weightMap);
        o.Vec(b.rest.data(), 3);
        o.Vec(b.second.data(), 3);
        Bones(o, b.children);
    }
}

void WritePart(Out& o, const Part& p, uint32_t version) {
    Pool pool;
    Out shaders;
    Shaders(shaders, pool, p.shaders, version);
    o.String(p.name);
    o.String(pool.Text());
    o.U32(uint32_t(p.colours.size()));
    for (uint32_t c : p.colours) o.U32(c);
    o.U32(uint32_t(p.uvs.size()));
    for (const auto& uv : p.uvs) o.Vec(uv.data(), 2);
    o.U32(uint32_t(p.materials.size()));
    for (const Material& m : p.materials) {
        o.String(m.name);
        o.U32(m.flags);
        o.String(m.texture);
        o.U32(m.primitiveType);
        o.U32(m.primitiveCount);
        o.U32(uint32_t(m.indices.size()));
        for (uint32_t i : m.indices) o.U32(i);
        o.U32(uint32_t(m.vertices.size()));
        for (const auto& v : m.vertices)
            for (uint32_t x : v) o.U32(x);
        o.U32(uint32_t(m.positions.size()));
        for (const Vec3& v : m.positions) o.Vec(v.data(), 3);
        o.U32(uint32_t(m.normals.size()));
        for (const Vec3& v : m.normals) o.Vec(v.data(), 3);
        if (version >= 8) o.Vec(m.pivot.data(), 3);
    }
    Maps(o, p.weightMaps);
    Maps(o, p.morphMaps);
    Bones(o, p.bones);
    o.Raw(shaders.Bytes());
    if (version >= 2) {
        o.U32(uint32_t(p.runtime.size()));
        for (const Runtime& r : p.runtime) {
            o.U32(r.material);
            o.U32(uint32_t(r.vertices.size()));
            for (const RuntimeVertex& v : r.vertices) {
                o.Vec(v.position.data(), 3);
                o.Vec(v.weight.data(), 4);
                for (uint8_t b : v.bones) o.U8(b);
                o.Vec(v.normal.data(), 3);
                o.U32(v.colour);
                o.F32(v.u);
                o.F32(v.v);
            }
            o.U32(r.maxBlend);
            o.U32(uint32_t(r.indices.size() * 2));
            for (uint16_t i : r.indices) {
                o.U8(uint8_t(i));
                o.U8(uint8_t(i >> 8));
            }
            o.U32(r.primitiveType);
            o.U32(r.primitiveCount);
            o.U32(uint32_t(r.palette.size()));
            for (uint32_t x : r.palette) o.U32(x);
        }
    }
}

void LegacyCollision(Out& o) {
    o.U32(1);
    o.U32(7);
    o.F32(1.5f);
    o.String("legacy");
    o.String("");
    o.U32(1);
    o.U32(2);
    o.U32(3);
    const float v[3] = {1, 2, 3};
    o.Vec(v, 3);
}

void LegacyA(Out& o) {
    o.U32(1);
    o.String("blockA");
    o.String("x");
    o.U32(3);
    for (uint32_t kind = 0; kind < 3; ++kind) {
        o.U32(kind);
        o.Raw(std::string(12 + 16 + 4, '\x11'));
        for (int i = 0; i < 5; ++i) o.F32(float(i));
        if (kind == 1) o.Raw(std::string(12, '\x22'));
        if (kind == 2 || kind == 3) o.F32(0.5f);
    }
}

void LegacyNodes(Out& o, int depth) {
    o.U32(depth > 0 ? 1 : 0);
    if (depth > 0) {
        o.U32(1);
        o.U32(2);
        o.U32(3);
        LegacyNodes(o, depth - 1);
    }
}

void LegacyB(Out& o) {
    o.U32(1);
    o.String("blockB");
    o.String("");
    o.U32(1);
    o.Raw(std::string(316, '\x33'));
    LegacyNodes(o, 2);
    o.U32(1);
    o.Raw(std::string(304, '\x44'));
    o.U32(1);
    o.U32(4);
    o.U32(5);
    o.U32(6);
}

}  // namespace

std::string WritePlain(const Model& m) {
    const uint32_t version = m.version;
    Out o;
    o.U32(kMagic);
    o.U32(version);
    Pool pool;
    Out sections;
    Shaders(sections, pool, m.shaders, version);
    TexAreas(sections, pool, m.texAreas);
    Events(sections, pool, m.events, version);
    o.String(m.name);
    o.String(pool.Text());
    if (version == 0) o.U32(0);
    o.Raw(sections.Bytes());
    o.U32(uint32_t(m.parts.size()));
    for (const Part& p : m.parts) WritePart(o, p, version);
    o.U32(uint32_t(m.groups.size()));
    for (const PartGroup& g : m.groups) {
        o.String(g.name);
        o.U32(uint32_t(g.entries.size()));
        for (const GroupEntry& e : g.entries) {
            Pool entryPool;
            Out s;
            Shaders(s, entryPool, e.shaders, version);
            o.U32(e.part);
            o.String(entryPool.Text());
            o.U32(e.attachPart);
            o.U32(e.attachBone);
            o.Vec(e.offset.data(), 3);
            o.Raw(s.Bytes());
        }
    }
    if (version >= 4) {
        o.U32(uint32_t(m.collGroups.size()));
        for (const CollGroup& g : m.collGroups) {
            o.String(g.name);
            o.String(g.second);
            o.U32(g.type);
            o.U32(g.flags);
            o.U32(uint32_t(g.spheres.size()));
            for (const Sphere& s : g.spheres) {
                o.U32(s.part);
                o.U32(s.bone);
                o.Vec(s.centre.data(), 3);
                if (version == 5 || version == 6) {
                    const float dropped[3] = {s.radius, 0, 0};
                    o.Vec(dropped, 3);
                } else {
                    o.F32(s.radius);
                }
            }
        }
    } else {
        LegacyCollision(o);
    }
    if (version == 6) LegacyA(o);
    if (version <= 6) LegacyB(o);
    o.U32(uint32_t(m.anims.size()));
    for (const Anim& a : m.anims) {
        Pool animPool;
        Out s;
        Shaders(s, animPool, a.shaders, version);
        TexAreas(s, animPool, a.texAreas);
        Events(s, animPool, a.events, version);
        o.String(a.name);
        o.String(animPool.Text());
        o.U32(a.flags);
        o.U32(a.endFrame);
        o.U32(a.loopFrame);
        o.U32(a.group);
        o.Raw(s.Bytes());
        o.U32(uint32_t(a.motions.size()));
        for (const Motion& mo : a.motions) {
            o.U32(mo.part);
            o.U32(mo.bone);
            o.U32(uint32_t(mo.keys.size()));
            for (const Key& k : mo.keys) {
                o.U32(k.frame);
                o.U32(k.flags);
                o.Vec(k.position.data(), 3);
                o.Vec(k.rotation.data(), 4);
                o.Vec(k.scale.data(), 3);
            }
            o.U32(uint32_t(mo.morphGroups.size()));
            for (const MorphGroup& g : mo.morphGroups) {
                o.String(g.name);
                o.U32(uint32_t(g.morphs.size()));
                for (const Morph& x : g.morphs) {
                    o.U32(x.frame);
                    o.U32(x.map);
                }
            }
        }
    }
    return std::move(o.Bytes());
}

void Scramble(std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t(i));
}

std::string Write(const Model& model) {
    std::string bytes = WritePlain(model);
    Scramble(bytes);
    return bytes;
}

namespace {

void Flatten(const std::vector<Bone>& level, std::vector<const Bone*>& flat) {
    for (const Bone& b : level) {
        flat.push_back(&b);
        Flatten(b.children, flat);
    }
}

}  // namespace

void Precompile(Part& part) {
    part.runtime.clear();
    std::vector<const Bone*> flat;
    Flatten(part.bones, flat);
    for (uint32_t i = 0; i < part.materials.size(); ++i) {
        const Material& m = part.materials[i];
        Runtime r;
        r.material = i;
        for (uint32_t j = 0; j < m.vertices.size(); ++j) {
            const auto& rec = m.vertices[j];
            RuntimeVertex v;
            v.position = m.positions.at(rec[0]);
            v.normal = m.normals.at(rec[1]);
            v.colour = part.colours.at(rec[2]);
            v.u = part.uvs.at(rec[3])[0];
            v.v = part.uvs.at(rec[3])[1];
            uint32_t k = 0;
            for (uint32_t l = 0; l < flat.size(); ++l) {
                const VertexMap* map = nullptr;
                if (!flat[l]->weightMap.empty())
                    for (const VertexMap& w : part.weightMaps)
                        if (w.name == flat[l]->weightMap) {
                            map = &w;
                            break;
                        }
                if (!map) continue;
                int32_t slot = -1;
                for (const MapEntry& e : map->entries) {
                    if (e.material != i || e.vertex != j || !(e.value[0] > 0.001f)) continue;
                    k = k + 1 > 4 ? 4 : k + 1;
                    if (slot < 0) {
                        for (uint32_t s = 0; s < r.palette.size(); ++s)
                            if (r.palette[s] == l + 1) slot = int32_t(s);
                        if (slot < 0) {
                            r.palette.push_back(l + 1);
                            slot = int32_t(r.palette.size() - 1);
                        }
                    }
                    v.weight[k - 1] = e.value[0];
                    v.bones[k - 1] = uint8_t(slot + 1);
                }
            }
            if (k > r.maxBlend) r.maxBlend = k;
            if (v.bones[0] != 0) {
                float sum = 0;
                int n = 0;
                while (n < 4 && v.bones[n] != 0) sum += v.weight[n++];
                for (int x = 0; x < n; ++x) v.weight[x] /= sum;
            } else {
                v.weight[0] = 1.0f;
            }
            r.vertices.push_back(v);
        }
        r.primitiveType = m.primitiveType;
        r.primitiveCount = m.primitiveCount;
        for (uint32_t x : m.indices) r.indices.push_back(uint16_t(x));
        part.runtime.push_back(std::move(r));
    }
}

}  // namespace toolfmt::kzo
