// What the model and effect loaders rely on: files found and opened through
// the packs, every field read with the position-keyed readers, names re-pointed
// into their pools, failed checks of their own thrown as DExceptFile, short
// files ending the game with the file's name, and the tables and random
// numbers they draw from.
#include "base/DBuffer.h"
#include "base/DMathTable.h"
#include "base/DPath.h"
#include "base/DRandom.h"
#include "base/DpathDisk.h"
#include "base/lfmPack.h"
#include "base/lfmRead.h"
#include "tests/support/pack_fixtures.h"
#include "tools/formats/kpf.h"
#include "tools/formats/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using packfix::MessageCapture;
using packfix::WriteFile;
using vosk::DExceptFile;
using vosk::DFile;
using vosk::DString;

namespace {

// A model file's opening, as a loader reads it: magic, version, the object's
// string pool, a shader option naming a part and a material by reference, a
// colour, a blend byte, and a raw block of two floats parsed field by field.
std::string ModelBytes(const char* magic = "L3DO") {
    toolfmt::RecordWriter w;
    w.Raw(magic);
    w.U32(13);
    w.String(std::string("body\0metal\0", 11));
    const uint32_t base = 0x00A31000;
    w.U32(2);                        // shader type
    w.StringRef(base + 0, base, 4);  // part "body"
    w.StringRef(base + 5, base, 5);  // material "metal"
    w.StringRef(0, 0x12345678, 99);  // no name
    for (float c : {1.0f, 0.5f, 0.25f, 0.0f}) w.F32(c);
    w.U8(3);
    std::string block;
    for (float f : {2.5f, -8.0f}) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i) block.push_back(char(bits >> (8 * i)));
    }
    w.Raw(block);
    return w.Bytes();
}

struct Model {
    uint32_t version = 0;
    DString pool;
    uint32_t shaderType = 0;
    L3D_STRREF part, material, none;
    float colour[4] = {};
    uint8_t blend = 0;
    float offset[2] = {};
};

float FloatAt(const uint8_t* b) {
    const uint32_t bits =
        uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A loader's own check fails with DExceptFile; the readers' failures end the
// game themselves.
Model LoadModel(int32_t pack, const char* name) {
    if (!lfmIsPackDataExist(pack, name)) throw DExceptFile();
    DFile f;
    lfmOpenPackData(pack, f, name);
    char magic[4];
    lfmReadData(magic, 4, f);
    if (std::memcmp(magic, "L3DO", 4) != 0) throw DExceptFile();
    Model m;
    m.version = lfmReadU32(f);
    if (m.version > 13) throw DExceptFile();
    lfmReadString(f, m.pool);
    m.shaderType = lfmReadU32(f);
    lfmReadStringRef(m.part, f, m.pool);
    lfmReadStringRef(m.material, f, m.pool);
    lfmReadStringRef(m.none, f, m.pool);
    for (float& c : m.colour) c = lfmReadF32(f);
    m.blend = lfmReadU8(f);
    uint8_t raw[8];
    lfmReadData(raw, 8, f);
    m.offset[0] = FloatAt(raw);
    m.offset[1] = FloatAt(raw + 4);
    return m;
}

class ReaderContract : public ::testing::Test {
protected:
    void SetUp() override {
        lfmReleasePacks();
        vosk::DpathForgetListings();
        app_ = packfix::MakeTempDir("contract") + "/";
        lfmSetApplicationDirectory(app_.c_str());
    }
    void TearDown() override {
        lfmReleasePacks();
        lfmSetApplicationDirectory(nullptr);
    }
    std::string app_;
};

TEST_F(ReaderContract, ModelLoader) {
    // The same files in a container (member positions start at the member)
    // and in a folder (positions start at the file).
    const std::vector<toolfmt::KpfMember> members = {
        {"readme.txt", "padding before the models"},
        {"chara/player/main.kzo", ModelBytes()},
        {"chara/player/bad.kzo", ModelBytes("L3DX")},
        {"chara/player/short.kzo", ModelBytes().substr(0, 40)},
    };
    WriteFile(app_ + "res.kpf", toolfmt::KpfWrite(members));
    for (const auto& m : members) WriteFile(app_ + "loose/" + m.name, m.data);
    ASSERT_EQ(lfmRegistPack(""), 0);
    const int32_t res = lfmRegistPack("res");
    const int32_t loose = lfmRegistPack("loose");

    MessageCapture messages;
    for (int32_t pack : {res, loose}) {
        SCOPED_TRACE(pack);
        const Model m = LoadModel(pack, "Chara/Player/Main.kzo");
        EXPECT_EQ(m.version, 13u);
        EXPECT_EQ(m.shaderType, 2u);
        EXPECT_EQ(std::string(m.part.text, m.part.length), "body");
        EXPECT_EQ(std::string(m.material.text, m.material.length), "metal");
        EXPECT_EQ(m.part.text, m.pool.GetText());
        EXPECT_EQ(m.none.text, nullptr);
        EXPECT_EQ(m.none.length, 0u);
        EXPECT_EQ(m.colour[1], 0.5f);
        EXPECT_EQ(m.blend, 3);
        EXPECT_EQ(m.offset[0], 2.5f);
        EXPECT_EQ(m.offset[1], -8.0f);

        EXPECT_THROW(LoadModel(pack, "chara/player/bad.kzo"), DExceptFile);
        EXPECT_THROW(LoadModel(pack, "chara/player/missing.kzo"), DExceptFile);
        EXPECT_EQ(messages.Take(), "");
        EXPECT_THROW(LoadModel(pack, "chara/player/short.kzo"), LExceptGame);
        const std::string name = pack == res ? app_ + "res.kpf | chara/player/short.kzo"
                                             : app_ + "loose/chara/player/short.kzo";
        EXPECT_EQ(messages.Take(), "ファイル \"" + name + "\" を読み込めませんでした。\n");
    }

    // Records that embed a counted array clear it from their constructors.
    L3DSizedArray<float> a;
    a.items.NewArray(3);
    a.count = 3;
    a.extra = 7;
    a.Clear();
    EXPECT_FALSE(a.items);
    EXPECT_EQ(a.count + a.extra, 0u);

    // Animation reads the sine table at counter / period * 4096, the cosine
    // 1024 entries on.
    vosk::DmathInit();
    const uint32_t period = 60;
    for (uint32_t counter : {0u, 15u, 30u, 45u}) {
        const uint32_t index = counter * 4096 / period;
        EXPECT_NEAR(vosk::DmathSinTable[index], std::sin(counter * 2 * M_PI / period), 1e-6)
            << counter;
        EXPECT_NEAR(vosk::DmathSinTable[index + 1024], std::cos(counter * 2 * M_PI / period), 1e-6)
            << counter;
    }

    // A random sound-effect pick among n stays in range.
    vosk::DRandom r;
    r.SetSeed(12345);
    for (int i = 0; i < 2000; ++i) {
        const int32_t pick = r.GetRange(0, 4);
        ASSERT_GE(pick, 0);
        ASSERT_LE(pick, 4);
    }
}

TEST_F(ReaderContract, EffectLoader) {
    // An effect definition: "EFSD", version 0, a count and named entries,
    // scrambled by file offset from the first byte.
    toolfmt::RecordWriter w;
    w.Raw("EFSD");
    w.U32(0);
    w.U32(2);
    w.String("hit_spark");
    w.U32(7);
    w.String("smoke");
    w.U32(9);
    char name[264];
    vosk::DpathMake("", "effect/effdef", "dat", name);
    ASSERT_STREQ(name, "effect/effdef.dat");
    WriteFile(app_ + "res.kpf", toolfmt::KpfWrite({{name, w.Bytes()}}));
    WriteFile(app_ + "sys/" + name, w.Bytes());
    ASSERT_EQ(lfmRegistPack(""), 0);
    const int32_t res = lfmRegistPack("res");
    const int32_t sys = lfmRegistPack("sys");

    MessageCapture messages;
    for (int32_t pack : {res, sys}) {
        SCOPED_TRACE(pack);
        ASSERT_TRUE(lfmIsPackDataExist(pack, name));
        DFile f;
        lfmOpenPackData(pack, f, name);
        char magic[5] = {};
        lfmReadData(magic, 4, f);
        EXPECT_STREQ(magic, "EFSD");
        EXPECT_EQ(lfmReadU32(f), 0u);
        const uint32_t count = lfmReadU32(f);
        ASSERT_EQ(count, 2u);
        std::vector<std::string> names;
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < count; ++i) {
            DString s;
            lfmReadString(f, s);
            names.push_back(s.GetText());
            ids.push_back(lfmReadU32(f));
        }
        EXPECT_EQ(names, (std::vector<std::string>{"hit_spark", "smoke"}));
        EXPECT_EQ(ids, (std::vector<uint32_t>{7, 9}));

        // A failed check is reported with the member's display name.
        EXPECT_THROW(lfmErrorPackFile(
                         name, "[L3DEffectManager::SetProp] エフェクト定義\"%s\"が異常です", pack),
                     LExceptGame);
        const std::string shown =
            pack == res ? "res/effect/effdef.dat" : app_ + "sys/effect/effdef.dat";
        EXPECT_EQ(messages.Take(),
                  "[L3DEffectManager::SetProp] エフェクト定義\"" + shown + "\"が異常です\n");
    }

    // The interpreter's random numbers: floats in [0, 1), ranges in either
    // order.
    vosk::DRandom r;
    r.SetSeed(99);
    for (int i = 0; i < 5000; ++i) {
        const float u = r.GetFloat();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        const int32_t v = r.GetRange(10, -10);
        ASSERT_GE(v, -10);
        ASSERT_LE(v, 10);
    }
}

}  // namespace
