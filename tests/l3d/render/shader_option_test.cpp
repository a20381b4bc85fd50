// Shader-option records as model files store them, and material states bound
// to the first matching option.
#include "base/DDebug.h"
#include "base/lfmMessage.h"
#include "l3d/render/L3DRenderer.h"
#include "tests/support/pack_fixtures.h"
#include "tools/formats/records.h"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>
#include <string>

namespace {

std::string g_log;
void Capture(const char* t) {
    g_log += t;
}

struct Quiet {
    Quiet() {
        lfmMessageMode = 0;
        vosk::DDebug::SetOutput(&Capture);
    }
    ~Quiet() {
        vosk::DDebug::SetOutput(nullptr);
        lfmMessageMode = LFM_MODE_SHOW;
    }
};

// The pool "tex1\0tex2\0part\0mat\0" stored at base 0x1000.
const char kPool[] = "tex1\0tex2\0part\0mat\0";
constexpr uint32_t kBase = 0x1000;

void Ref(toolfmt::RecordWriter& w, uint32_t offset, uint32_t length) {
    w.StringRef(length ? kBase + offset : 0, kBase, length);
}
void Colour(toolfmt::RecordWriter& w, float base) {
    for (int i = 0; i < 4; ++i) w.F32(base + float(i));
}

// One record of `type` with its extras, names "part"/"" and the common tail.
std::string Record(uint32_t type, uint32_t version, uint32_t blend) {
    toolfmt::RecordWriter w;
    w.U32(type);
    if (type <= 2) {
        Colour(w, 10);
        Colour(w, 20);
    }
    if (type >= 1) {
        Ref(w, 0, 4);
        w.F32(0.25f);
    }
    if (type == 2) {
        w.F32(1);
        w.F32(2);
        w.F32(3);
    }
    if (type >= 4) {
        Ref(w, 5, 4);
        w.F32(0.75f);
        if (type == 5) {
            w.F32(4);
            w.F32(5);
            w.F32(6);
        }
    }
    Ref(w, 10, 4);  // name 1 "part"
    Ref(w, 0, 0);   // name 2 empty
    if (version <= 2)
        w.U8(uint8_t(blend));
    else
        w.U32(blend);
    w.F32(0.5f);
    Colour(w, 30);
    return w.Bytes();
}

vosk::rcptr<L3D_RENDERER_SHADEROPT> Read(const std::string& bytes, uint32_t version) {
    vosk::DFile f;
    EXPECT_TRUE(packfix::OpenMemory(f, bytes, "opt"));
    return l3dReadShaderOption(f, version, kPool, sizeof kPool);
}

std::string Text(const L3D_STRREF& r) {
    return r.text ? std::string(r.text, r.length) : "";
}

TEST(ShaderOption, EveryTypeReadsItsFields) {
    Quiet q;
    for (uint32_t type = 0; type <= 5; ++type) {
        SCOPED_TRACE(type);
        auto o = Read(Record(type, 3, 4), 3);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->type, type);
        EXPECT_EQ(Text(o->name1), "part");
        EXPECT_EQ(o->name2.text, nullptr);
        EXPECT_EQ(o->blend, 4u);
        EXPECT_EQ(o->outlineWidth, 0.5f);
        EXPECT_EQ(o->outlineColor[3], 33.0f);
        switch (type) {
            case 0: {
                auto* n = static_cast<L3D_RENDERER_SHADEROPT_NORMAL*>(o.get());
                EXPECT_EQ(n->lightColor[0], 10.0f);
                EXPECT_EQ(n->ambientColor[3], 23.0f);
                break;
            }
            case 2: {
                auto* n = static_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(o.get());
                EXPECT_EQ(Text(n->texture1), "tex1");
                EXPECT_EQ(n->value1, 0.25f);
                EXPECT_EQ(n->vector[2], 3.0f);
                break;
            }
            case 5: {
                auto* n = static_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(o.get());
                EXPECT_EQ(Text(n->texture1), "tex1");
                EXPECT_EQ(Text(n->texture2), "tex2");
                EXPECT_EQ(n->value2, 0.75f);
                EXPECT_EQ(n->vector[0], 4.0f);
                break;
            }
            default: break;
        }
    }
}

TEST(ShaderOption, OldVersionsStoreBlendAsAByte) {
    Quiet q;
    EXPECT_EQ(Read(Record(3, 2, 7), 2)->blend, 1u);
    EXPECT_EQ(Read(Record(3, 1, 0), 1)->blend, 0u);
    EXPECT_EQ(Read(Record(3, 3, 6), 3)->blend, 6u);
}

TEST(ShaderOption, BadRecordsAreFatal) {
    Quiet q;
    g_log.clear();
    EXPECT_THROW(Read(Record(6, 3, 0), 3), LExceptGame);
    EXPECT_NE(g_log.find("認識できないシェーダタイプ(6)"), std::string::npos) << g_log;
    // A name reference past the pool, and a record cut short.
    toolfmt::RecordWriter w;
    w.U32(3);
    w.StringRef(kBase + 15, kBase, 50);
    EXPECT_THROW(Read(w.Bytes(), 3), LExceptGame);
    const std::string full = Record(4, 3, 0);
    EXPECT_THROW(Read(full.substr(0, full.size() - 3), 3), LExceptGame);
}

class Resolver : public L3DTextureResolver {
public:
    vosk::rcptr<L3DTexture> Resolve(const char* name, uint32_t mip) override {
        asked.push_back(std::string(name) + ":" + std::to_string(mip));
        return {};
    }
    std::vector<std::string> asked;
};

L3D_STRREF S(const char* t) {
    return {t, uint32_t(std::strlen(t))};
}

template <class T>
vosk::rcptr<L3D_RENDERER_SHADEROPT> Make(uint32_t type, const char* part, const char* material) {
    vosk::rcptr<T> o;
    o.New();
    o->type = type;
    o->name1 = S(part);
    o->name2 = S(material);
    if constexpr (!std::is_same_v<T, L3D_RENDERER_SHADEROPT_NORMAL>) o->texture1 = S("ramp");
    if constexpr (std::is_same_v<T, L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>)
        o->texture2 = S("\"hi light\"");
    return o;
}

vosk::rcptr<L3D_RENDERER_SHADEROPT> Option(uint32_t type, const char* part, const char* material) {
    switch (type) {
        case 0: return Make<L3D_RENDERER_SHADEROPT_NORMAL>(type, part, material);
        case 3: return Make<L3D_RENDERER_SHADEROPT_TEXLIGHT>(type, part, material);
        case 4: return Make<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>(type, part, material);
        default: return Make<L3D_RENDERER_SHADEROPT_NORMAL>(type, part, material);
    }
}

TEST(MaterialState, FirstMatchingOptionWins) {
    Quiet q;
    const std::vector<vosk::rcptr<L3D_RENDERER_SHADEROPT>> options = {
        Option(0, "arm", ""), Option(4, "", "SKIN"), Option(3, "", ""), Option(0, "", "")};
    struct Case {
        const char* part;
        const char* material;
        size_t option;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"ARM", "cloth", 0, {"own:1"}},
        {"leg", "skin", 1, {"own:1", "ramp:0", "hi light:0"}},
        {"leg", "cloth", 2, {"own:1", "ramp:0"}},
        {"arm2", "\"sk\"in", 1, {"own:1", "ramp:0", "hi light:0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + "/" + c.material);
        Resolver r;
        L3D_ANIMINST_MAT m;
        ASSERT_TRUE(m.Create(options, &r, S("own"), S(c.part), S(c.material)));
        EXPECT_EQ(m.option.get(), options[c.option].get());
        EXPECT_EQ(r.asked, c.asked);
    }
}

TEST(MaterialState, NoMatchLeavesTheStateAlone) {
    Quiet q;
    L3D_RENDERER_SHADEROPT_NORMAL fallback;
    L3D_ANIMINST_MAT m;
    m.defaultOption = &fallback;
    const std::vector<vosk::rcptr<L3D_RENDERER_SHADEROPT>> options = {Option(0, "arm", "x")};
    EXPECT_FALSE(m.Create(options, nullptr, S("own"), S("arm"), S("y")));
    EXPECT_FALSE(m.Create(options, nullptr, S("own"), S("ar"), S("x")));
    EXPECT_EQ(m.Option(), &fallback);
    // Without a resolver every texture stays empty.
    EXPECT_TRUE(m.Create(options, nullptr, S("own"), S("Arm"), S("X")));
    EXPECT_EQ(m.Option(), options[0].get());
    EXPECT_FALSE(m.texture[0]);
}

TEST(MaterialState, UnknownTypeIsFatal) {
    Quiet q;
    g_log.clear();
    L3D_ANIMINST_MAT m;
    EXPECT_THROW(m.Create({Option(9, "", "")}, nullptr, S("own"), S("a"), S("b")), LExceptGame);
    EXPECT_NE(g_log.find("[L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(9)"),
              std::string::npos);
    // A record whose class is not that of its type.
    g_log.clear();
    auto wrong = Make<L3D_RENDERER_SHADEROPT_NORMAL>(4, "", "");
    EXPECT_THROW(m.Create({wrong}, nullptr, S("own"), S("a"), S("b")), LExceptGame);
    EXPECT_NE(g_log.find("認識できないシェーダタイプ(4)"), std::string::npos);
}

TEST(CopyName, CutsAndUnquotes) {
    char out[264];
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"plain", "plain"}, {"\"a b\"c", "a bc"},   {"1\"2 3\"4", "12 34"},
                 {"a\\\"b", "a\"b"}, {"\"x\\\"y\"", "x\"y"}, {"line\nnext", "line"},
                 {"\"open", "open"}};
    for (const auto& c : cases) {
        l3dCopyName(out, S(c.in));
        EXPECT_STREQ(out, c.out) << c.in;
    }
    const std::string longName(300, 'q');
    l3dCopyName(out, {longName.data(), 300});
    EXPECT_EQ(std::strlen(out), 263u);
}

}  // namespace
