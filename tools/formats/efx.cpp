#include "tools/formats/efx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace toolfmt {

namespace {

// Per kind: the signature of its words in logical order ('i' integer, 'f'
// float) and the stored order as a string of logical word digits.
struct Kind {
    const char* name;
    const char* words;
    const char* stored;
};

const Kind kKinds[40] = {
    {"end", "", ""},
    {"jump", "ii", "01"},
    {"start", "i", "0"},
    {"image", "iii", "012"},
    {"sequence", "iiiii", "01234"},
    {"randomsequence", "iiiii", "01234"},
    {"randomimage", "iiii", "0123"},
    {"stopimage", "", ""},
    {"colour", "ffff", "0123"},
    {"colourvelocity", "ffff", "0123"},
    {"randomcolour", "ffffffffi", "041526378"},
    {"randomcolouronce", "ffffffff", "04152637"},
    {"stopcolour", "", ""},
    {"move", "fff", "012"},
    {"movevelocity", "fff", "012"},
    {"randommove", "ffffffi", "0314256"},
    {"randommoveonce", "ffffff", "031425"},
    {"stopmove", "", ""},
    {"scale", "fff", "012"},
    {"scalevelocity", "fff", "012"},
    {"randomscale", "ffffffi", "0314256"},
    {"randomscaleonce", "ffffff", "031425"},
    {"stopscale", "", ""},
    {"rotate", "ffff", "0123"},
    {"spin", "ffff", "0123"},
    {"randomrotate", "ffffffffi", "031425678"},
    {"randomrotateonce", "ffffffff", "03142567"},
    {"stoprotate", "", ""},
    {"sound", "ii", "01"},
    {"randomcolourvelocity", "ffffffff", "04152637"},
    {"randommovevelocity", "ffffff", "031425"},
    {"randomscalevelocity", "ffffff", "031425"},
    {"randomspin", "ffffffff", "03142567"},
    {"randomflatscale", "ffffi", "02134"},
    {"randomflatscaleonce", "ffff", "0213"},
    {"randomflatscalevelocity", "ffff", "0213"},
    {"randomuniformscale", "ffi", "012"},
    {"randomuniformscaleonce", "ff", "01"},
    {"randomuniformscalevelocity", "ff", "01"},
    {"trail", "ii", "01"},
};

class Writer {
public:
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(char(uint8_t(v >> (8 * i))));
    }
    void F32(float f) { U32(EfxFloatBits(f)); }
    void U8(uint8_t v) { out_.push_back(char(v)); }
    std::string Scrambled() const {
        std::string s = out_;
        for (size_t i = 0; i < s.size(); ++i) s[i] = char(uint8_t(s[i]) ^ uint8_t(i & 0xFF));
        return s;
    }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : b_(bytes) {
        for (size_t i = 0; i < b_.size(); ++i) b_[i] = char(uint8_t(b_[i]) ^ uint8_t(i & 0xFF));
    }
    bool U32(uint32_t& v) {
        if (b_.size() - at_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b_[at_ + size_t(i)])) << (8 * i);
        at_ += 4;
        return true;
    }
    bool F32(float& f) {
        uint32_t v;
        if (!U32(v)) return false;
        f = EfxBitsFloat(v);
        return true;
    }
    bool U8(uint8_t& v) {
        if (at_ >= b_.size()) return false;
        v = uint8_t(b_[at_++]);
        return true;
    }
    size_t Left() const { return b_.size() - at_; }

private:
    std::string b_;
    size_t at_ = 0;
};

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line.substr(0, line.find('#')));
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

bool ToInt(const std::string& s, int64_t& v) {
    char* end = nullptr;
    v = std::strtoll(s.c_str(), &end, 0);
    return end && *end == 0 && !s.empty();
}

bool ToFloat(const std::string& s, float& f) {
    char* end = nullptr;
    f = std::strtof(s.c_str(), &end);
    return end && *end == 0 && !s.empty();
}

std::string Num(float f) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", double(f));
    return b;
}

bool Fail(std::string& error, size_t line, const std::string& why) {
    error = "line " + std::to_string(line) + ": " + why;
    return false;
}

bool WriteEvent(Writer& w, const EfdtEvent& e, std::string* error) {
    if (e.kind >= 40 || e.words.size() != std::strlen(kKinds[e.kind].words)) {
        if (error) *error = "bad event";
        return false;
    }
    w.U32(uint32_t(e.frame));
    w.U32(e.kind);
    for (const char* p = kKinds[e.kind].stored; *p; ++p) w.U32(e.words[size_t(*p - '0')]);
    return true;
}

void WritePart(Writer& w, const EfdtPart& p) {
    w.U32(p.flags);
    w.U32(uint32_t(p.events.size()));
    for (const EfdtEvent& e : p.events) WriteEvent(w, e, nullptr);
}

bool ReadPart(Reader& r, EfdtPart& p, std::string& error) {
    uint32_t n;
    if (!r.U32(p.flags) || !r.U32(n)) return error = "truncated part", false;
    if (uint64_t(n) * 8 > r.Left()) return error = "event count past the end", false;
    p.events.resize(n);
    for (EfdtEvent& e : p.events) {
        uint32_t frame;
        if (!r.U32(frame) || !r.U32(e.kind)) return error = "truncated event", false;
        e.frame = int32_t(frame);
        if (e.kind >= 40) return error = "unknown event kind " + std::to_string(e.kind), false;
        const char* stored = kKinds[e.kind].stored;
        e.words.assign(std::strlen(stored), 0);
        for (const char* q = stored; *q; ++q)
            if (!r.U32(e.words[size_t(*q - '0')])) return error = "truncated event", false;
    }
    return true;
}

void FormatPart(std::string& out, const char* head, const EfdtPart& p) {
    out += head;
    out += " " + std::to_string(p.flags) + "\n";
    for (const EfdtEvent& e : p.events) {
        out += "event " + std::to_string(e.frame) + " " + kKinds[e.kind].name;
        for (size_t i = 0; i < e.words.size(); ++i) {
            out += " ";
            if (kKinds[e.kind].words[i] == 'i')
                out += std::to_string(int32_t(e.words[i]));
            else
                out += Num(EfxBitsFloat(e.words[i]));
        }
        out += "\n";
    }
}

}  // namespace

uint32_t EfxFloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

float EfxBitsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

uint32_t EfdtWordCount(uint32_t kind) {
    return kind < 40 ? uint32_t(std::strlen(kKinds[kind].words)) : 0;
}

bool EfdtWordIsInteger(uint32_t kind, uint32_t n) {
    return kind < 40 && n < EfdtWordCount(kind) && kKinds[kind].words[n] == 'i';
}

const char* EfdtKindName(uint32_t kind) {
    return kind < 40 ? kKinds[kind].name : "";
}

std::string EfsdWrite(const EfsdFile& f) {
    Writer w;
    w.U32(0x44534645u);
    w.U32(0);
    w.U32(uint32_t(f.textureOptions.size()));
    for (uint8_t o : f.textureOptions) w.U8(o);
    w.U32(uint32_t(f.images.size()));
    for (const EfsdImage& i : f.images) {
        w.U32(i.texture);
        for (float v : i.uv) w.F32(v);
        for (float v : i.pivot) w.F32(v);
        w.U32(0);
        w.U32(0);
        for (float v : i.colour) w.F32(v);
        w.U32(i.blend);
    }
    w.U32(uint32_t(f.models.size()));
    for (const EfsdModel& m : f.models) {
        w.U32(uint32_t(m.vertices.size()));
        for (const EfsdVertex& v : m.vertices) {
            for (float x : v.position) w.F32(x);
            for (float x : v.colour) w.F32(x);
            for (float x : v.st) w.F32(x);
        }
        w.U32(uint32_t(m.indices.size()));
        for (uint32_t i : m.indices) w.U32(i);
    }
    return w.Scrambled();
}

bool EfsdRead(const std::string& bytes, EfsdFile& f, std::string& error) {
    f = {};
    Reader r(bytes);
    uint32_t magic, version, n;
    if (!r.U32(magic) || magic != 0x44534645u) return error = "not an EFSD file", false;
    if (!r.U32(version) || version != 0) return error = "unknown EFSD version", false;
    if (!r.U32(n) || n > r.Left()) return error = "bad texture count", false;
    f.textureOptions.resize(n);
    for (uint8_t& o : f.textureOptions) r.U8(o);
    if (!r.U32(n) || uint64_t(n) * 56 > r.Left()) return error = "bad image count", false;
    f.images.resize(n);
    for (EfsdImage& i : f.images) {
        uint32_t pad;
        r.U32(i.texture);
        for (float& v : i.uv) r.F32(v);
        for (float& v : i.pivot) r.F32(v);
        r.U32(pad);
        r.U32(pad);
        for (float& v : i.colour) r.F32(v);
        r.U32(i.blend);
    }
    if (!r.U32(n) || uint64_t(n) * 8 > r.Left()) return error = "bad model count", false;
    f.models.resize(n);
    for (EfsdModel& m : f.models) {
        uint32_t v;
        if (!r.U32(v) || uint64_t(v) * 36 > r.Left()) return error = "bad vertex count", false;
        m.vertices.resize(v);
        for (EfsdVertex& x : m.vertices) {
            for (float& c : x.position) r.F32(c);
            for (float& c : x.colour) r.F32(c);
            for (float& c : x.st) r.F32(c);
        }
        if (!r.U32(v) || uint64_t(v) * 4 > r.Left()) return error = "bad index count", false;
        m.indices.resize(v);
        for (uint32_t& i : m.indices) r.U32(i);
    }
    if (r.Left()) return error = std::to_string(r.Left()) + " bytes after the models", false;
    return true;
}

std::string EfdtWrite(const EfdtFile& f) {
    Writer w;
    w.U32(0x54444645u);
    w.U32(5);
    w.U32(uint32_t(f.roots.size()));
    for (const EfdtRoot& r : f.roots) {
        w.U32(r.flags);
        WritePart(w, r.rootPart);
        w.U32(uint32_t(r.parts.size()));
        for (const EfdtPart& p : r.parts) WritePart(w, p);
    }
    return w.Scrambled();
}

bool EfdtRead(const std::string& bytes, EfdtFile& f, std::string& error) {
    f = {};
    Reader r(bytes);
    uint32_t magic, version, n;
    if (!r.U32(magic) || magic != 0x54444645u) return error = "not an EFDT file", false;
    if (!r.U32(version) || version != 5) return error = "unknown EFDT version", false;
    if (!r.U32(n) || uint64_t(n) * 16 > r.Left()) return error = "bad root count", false;
    f.roots.resize(n);
    for (EfdtRoot& root : f.roots) {
        uint32_t p;
        if (!r.U32(root.flags)) return error = "truncated root", false;
        if (!ReadPart(r, root.rootPart, error)) return false;
        if (!r.U32(p) || uint64_t(p) * 8 > r.Left()) return error = "bad part count", false;
        root.parts.resize(p);
        for (EfdtPart& part : root.parts)
            if (!ReadPart(r, part, error)) return false;
    }
    if (r.Left()) return error = std::to_string(r.Left()) + " bytes after the roots", false;
    return true;
}

bool EfsdParse(const std::string& text, EfsdFile& f, std::string& error) {
    f = {};
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    EfsdModel* model = nullptr;
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string> w = Words(line);
        if (w.empty()) continue;
        auto floats = [&](size_t first, size_t count, float* out) {
            for (size_t i = 0; i < count; ++i)
                if (!ToFloat(w[first + i], out[i])) return false;
            return true;
        };
        int64_t v;
        if (w[0] == "texture") {
            if (model) return Fail(error, number, "texture inside a model");
            if (w.size() != 2 || !ToInt(w[1], v) || v < 0 || v > 255)
                return Fail(error, number, "texture OPTION (0-255)");
            f.textureOptions.push_back(uint8_t(v));
        } else if (w[0] == "image") {
            if (model) return Fail(error, number, "image inside a model");
            EfsdImage i;
            int64_t blend;
            if (w.size() != 13 || !ToInt(w[1], v) || v < 0 || !floats(2, 4, i.uv) ||
                !floats(6, 2, i.pivot) || !floats(8, 4, i.colour) || !ToInt(w[12], blend) ||
                blend < 0)
                return Fail(error, number, "image TEX U0 V0 U1 V1 PX PY R G B A BLEND");
            i.texture = uint32_t(v);
            i.blend = uint32_t(blend);
            f.images.push_back(i);
        } else if (w[0] == "model") {
            if (model) return Fail(error, number, "model inside a model");
            f.models.emplace_back();
            model = &f.models.back();
        } else if (w[0] == "vertex") {
            EfsdVertex x;
            if (!model) return Fail(error, number, "vertex outside a model");
            if (w.size() != 10 || !floats(1, 3, x.position) || !floats(4, 4, x.colour) ||
                !floats(8, 2, x.st))
                return Fail(error, number, "vertex X Y Z R G B A S T");
            model->vertices.push_back(x);
        } else if (w[0] == "index") {
            if (!model) return Fail(error, number, "index outside a model");
            for (size_t i = 1; i < w.size(); ++i) {
                if (!ToInt(w[i], v) || v < 0 || v > 0xFFFFFFFFll)
                    return Fail(error, number, "bad index " + w[i]);
                model->indices.push_back(uint32_t(v));
            }
        } else if (w[0] == "end") {
            if (!model) return Fail(error, number, "end outside a model");
            model = nullptr;
        } else {
            return Fail(error, number, "unknown item " + w[0]);
        }
    }
    if (model) return Fail(error, number, "model without end");
    return true;
}

bool EfdtParse(const std::string& text, EfdtFile& f, std::string& error) {
    f = {};
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    EfdtPart* part = nullptr;
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string> w = Words(line);
        if (w.empty()) continue;
        int64_t v;
        if (w[0] == "root" || w[0] == "part") {
            if (w.size() != 2 || !ToInt(w[1], v) || v < 0 || v > 0xFFFFFFFFll)
                return Fail(error, number, w[0] + " FLAGS");
            if (w[0] == "root") {
                f.roots.emplace_back();
                f.roots.back().flags = uint32_t(v);
                part = &f.roots.back().rootPart;
            } else {
                if (f.roots.empty()) return Fail(error, number, "part before any root");
                f.roots.back().parts.emplace_back();
                part = &f.roots.back().parts.back();
            }
            part->flags = w[0] == "part" ? uint32_t(v) : 0;
        } else if (w[0] == "event") {
            if (!part) return Fail(error, number, "event before any root");
            if (w.size() < 3 || !ToInt(w[1], v)) return Fail(error, number, "event FRAME KIND ...");
            EfdtEvent e;
            e.frame = int32_t(v);
            int64_t k;
            if (ToInt(w[2], k)) {
                if (k < 0 || k >= 40) return Fail(error, number, "unknown kind " + w[2]);
                e.kind = uint32_t(k);
            } else {
                e.kind = 40;
                for (uint32_t i = 0; i < 40; ++i)
                    if (w[2] == kKinds[i].name) e.kind = i;
                if (e.kind == 40) return Fail(error, number, "unknown kind " + w[2]);
            }
            const char* sig = kKinds[e.kind].words;
            if (w.size() - 3 != std::strlen(sig))
                return Fail(error, number,
                            std::string(kKinds[e.kind].name) + " takes " +
                                std::to_string(std::strlen(sig)) + " words");
            for (size_t i = 0; sig[i]; ++i) {
                float x;
                if (sig[i] == 'i') {
                    if (!ToInt(w[3 + i], v))
                        return Fail(error, number, "integer expected: " + w[3 + i]);
                    e.words.push_back(uint32_t(int32_t(v)));
                } else {
                    if (!ToFloat(w[3 + i], x))
                        return Fail(error, number, "number expected: " + w[3 + i]);
                    e.words.push_back(EfxFloatBits(x));
                }
            }
            part->events.push_back(std::move(e));
        } else {
            return Fail(error, number, "unknown item " + w[0]);
        }
    }
    return true;
}

std::string EfsdFormat(const EfsdFile& f) {
    std::string out;
    for (uint8_t o : f.textureOptions) out += "texture " + std::to_string(o) + "\n";
    for (const EfsdImage& i : f.images) {
        out += "image " + std::to_string(i.texture);
        for (float v : i.uv) out += " " + Num(v);
        for (float v : i.pivot) out += " " + Num(v);
        for (float v : i.colour) out += " " + Num(v);
        out += " " + std::to_string(i.blend) + "\n";
    }
    for (const EfsdModel& m : f.models) {
        out += "model\n";
        for (const EfsdVertex& v : m.vertices) {
            out += "vertex";
            for (float x : v.position) out += " " + Num(x);
            for (float x : v.colour) out += " " + Num(x);
            for (float x : v.st) out += " " + Num(x);
            out += "\n";
        }
        if (!m.indices.empty()) {
            out += "index";
            for (uint32_t i : m.indices) out += " " + std::to_string(i);
            out += "\n";
        }
        out += "end\n";
    }
    return out;
}

std::string EfdtFormat(const EfdtFile& f) {
    std::string out;
    for (const EfdtRoot& r : f.roots) {
        out += "root " + std::to_string(r.flags) + "\n";
        for (const EfdtEvent& e : r.rootPart.events) {
            EfdtPart one;
            one.events.push_back(e);
            std::string line;
            FormatPart(line, "", one);
            out += line.substr(line.find('\n') + 1);
        }
        for (const EfdtPart& p : r.parts) FormatPart(out, "part", p);
    }
    return out;
}

}  // namespace toolfmt
