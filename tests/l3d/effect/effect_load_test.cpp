// The definition and data readers: tables, conversions, validation, and
// every truncation and bad count of both files.
#include "tests/l3d/effect/effect_test.h"

#include <cmath>
#include <cstring>

namespace {

using efxtest::Fixture;
using l3dtest::expectFatal;

class EffectLoad : public Fixture {};

// Overwrites four bytes in place, lowest byte first, and never grows the string, so at + 4 must
// not exceed its size. 0x00020003 is stored as 03 00 02 00.
void PutU32At(std::string& plain, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) plain[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

TEST_F(EffectLoad, EmptyDefinitionLeavesEmptyTables) {
    Define("");
    EXPECT_EQ(manager_->GetTextureCount(), 0u);
    EXPECT_EQ(manager_->GetImageCount(), 0u);
    EXPECT_EQ(manager_->GetModelCount(), 0u);
    EXPECT_STREQ(manager_->GetName(), "def");
}

TEST_F(EffectLoad, DefinitionTablesAndTextureNames) {
    Define(
        "texture 1\ntexture 0\n"
        "image 1 0.25 0.5 0.75 1 0.1 0.9 0.5 0.25 1 0.75 5\n"
        "model\nvertex 1 2 3 0.5 0.5 0.5 1 0.25 0.75\nvertex 0 0 0 1 1 1 1 0 0\n"
        "vertex 0 1 0 1 1 1 1 0 1\nindex 0 1 65538\nend\n",
        "fx/def");
    // The names are the definition's name followed by the texture's number. The last character
    // shows the texture line's value: + for 1 and - for 0.
    ASSERT_EQ(loaded_, (std::vector<std::string>{"fx/def0@" + std::to_string(pack_) + "+",
                                                 "fx/def1@" + std::to_string(pack_) + "-"}));
    ASSERT_EQ(manager_->GetTextureCount(), 2u);
    // Every texture has one slot per blend kind and the slot's number is the kind, which lets
    // drawing pick a slot by the image's blend.
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(manager_->GetTexture(1).slots[k].blend, k);
    const L3D_EFFECT_IMAGE& img = manager_->GetImage(0);
    EXPECT_EQ(img.texture, 1u);
    EXPECT_FLOAT_EQ(img.u0, 0.25f);
    EXPECT_FLOAT_EQ(img.v1, 1.0f);
    EXPECT_FLOAT_EQ(img.pivotY, 0.9f);
    EXPECT_FLOAT_EQ(img.colour[1], 0.25f);
    EXPECT_EQ(img.blend, 5u);
    const L3D_EFFECT_MODEL& m = manager_->GetModel(0);
    ASSERT_EQ(m.vertexCount, 3u);
    EXPECT_FLOAT_EQ(m.vertices[0].position[2], 3.0f);
    EXPECT_FLOAT_EQ(m.vertices[0].t, 0.75f);
    ASSERT_EQ(m.indexCount, 3u);
    // Only the low 16 bits of a stored index are kept.
    EXPECT_EQ(m.indices[2], 2u);
}

// A missing file is not fatal. The tables of the definition loaded just before are still emptied,
// so old images cannot be used under the new name.
TEST_F(EffectLoad, MissingDefinitionOnlyLogs) {
    Define();
    manager_->SetProp(pack_, "absent");
    EXPECT_EQ(manager_->GetImageCount(), 0u);
    const std::string log = l3dtest::takeLog();
    // Folder packs show the member's path on the disk, without the extension.
    EXPECT_NE(log.find("[L3DEffectManager::_LoadProp] load define prop \"" + dir_ + "absent\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[L3DEffectManager::_LoadProp] \"" + dir_ + "absent\" isn't exist."),
              std::string::npos)
        << log;
}

TEST_F(EffectLoad, LongDefinitionNameIsStoredCut) {
    // The 270 characters are cut to 263, which with the closing null take 264 bytes. The name is
    // kept even though no such file exists.
    const std::string name(270, 'n');
    manager_->SetProp(pack_, name.c_str());
    EXPECT_EQ(std::strlen(manager_->GetName()), 263u);
}

// Both effects point into the loaded data, so they have to stop when it is dropped. After the
// second Define the data pointer is no longer valid and must not be played.
TEST_F(EffectLoad, SetPropStopsPlayingEffectsAndDropsData) {
    Define();
    L3D_EFFECT_DATA* data = Load("root 0\nevent 0 image 0 -1 0\nevent 100 end\n");
    Play(data);
    Play(data);
    ASSERT_EQ(manager_->GetActiveCount(), 2u);
    Define();
    EXPECT_EQ(manager_->GetActiveCount(), 0u);
    EXPECT_EQ(manager_->GetData(1), nullptr);
    // A further Task shows that no stopped effect is left in the lists to be run.
    manager_->Task();
    EXPECT_EQ(manager_->GetActiveCount(), 0u);
}

TEST_F(EffectLoad, DefinitionHeaderErrorsNameTheMember) {
    // Scrambling is its own inverse: applied to the stored bytes it gives the plain ones, and
    // applied again it gives the stored form. Tests use this to patch single fields.
    std::string plain = efxtest::Scrambled(DefinitionBytes(""));
    std::string bad = plain;
    bad[0] = 'X';
    WriteRaw("def.dat", efxtest::Scrambled(bad));
    expectFatal([&] { manager_->SetProp(pack_, "def"); }, "def.dat\" のヘッダが異常");
    // Starts again from the intact bytes, so the version is the only thing wrong and the header
    // check passes.
    bad = plain;
    PutU32At(bad, 4, 1);
    WriteRaw("def.dat", efxtest::Scrambled(bad));
    expectFatal([&] { manager_->SetProp(pack_, "def"); }, "def.dat\" のバージョンが異常");
}

// Every cut of a definition with all three tables ends with an error, never
// a read outside the file.
TEST_F(EffectLoad, EveryDefinitionTruncationIsFatal) {
    const std::string full = DefinitionBytes(efxtest::DefaultDefinition(2));
    // Every length from nothing to one byte short is tried.
    for (size_t n = 0; n < full.size(); ++n) {
        WriteRaw("cut.dat", full.substr(0, n));
        bool thrown = false;
        try {
            manager_->SetProp(pack_, "cut");
        } catch (const LExceptGame&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown) << "cut at " << n;
        // A load that fails part way leaves no images behind, even when the cut comes after the
        // image table.
        EXPECT_EQ(manager_->GetImageCount(), 0u);
    }
    // The whole file still loads on the same manager, so the failures before it left nothing that
    // blocks a later load.
    WriteRaw("cut.dat", full);
    manager_->SetProp(pack_, "cut");
    EXPECT_EQ(manager_->GetImageCount(), 2u);
}

TEST_F(EffectLoad, BadDefinitionCountsAndRecordsAreRefused) {
    // Plain layout of DefaultDefinition(1): magic 0, version 4, T 8, option
    // 12, I 13, image 17 (texture 17, blend 69), M 73, V 77, vertices 81,
    // N 189, indices 193.
    const std::string plain = efxtest::Scrambled(DefinitionBytes(efxtest::DefaultDefinition(1)));
    struct Case {
        size_t at;
        uint32_t value;
        const char* fragment;
    };
    // The large counts would overflow if multiplied by the record size in 32 bits: 0x40000000
    // indices of 4 bytes come to exactly 0. The small values sit at the limits: texture 1 of 1, 2
    // indices where whole triangles are needed, and index 3 of 3 vertices. 0x00020003 is refused
    // because the index that remains after the cut to 16 bits is 3.
    const Case cases[] = {
        {8, 0xFFFFFFF0u, "のテクスチャ数が異常"},
        {13, 0x10000000u, "のイメージ数が異常"},
        {17, 1, "のイメージのテクスチャ番号が異常"},
        {73, 0x20000000u, "のモデル数が異常"},
        {77, 0x08000000u, "のモデル頂点数が異常"},
        {189, 0x40000000u, "のモデルインデックス数が異常"},
        {189, 2, "のモデルインデックス数が異常"},
        {193, 3, "のモデルインデックスが異常"},
        {193, 0x00020003u, "のモデルインデックスが異常"},
    };
    // Three indices of 4 bytes after offset 193 end at 205. If the default definition changes,
    // this stops the test before the offsets patch the wrong fields.
    ASSERT_EQ(plain.size(), 205u);
    for (const Case& c : cases) {
        std::string bad = plain;
        PutU32At(bad, c.at, c.value);
        WriteRaw("bad.dat", efxtest::Scrambled(bad));
        expectFatal([&] { manager_->SetProp(pack_, "bad"); }, c.fragment);
    }
}

// A missing data file is not fatal, but its number is taken all the same. Playing it fails because
// it has no roots, and loading the number again fails as already loaded.
TEST_F(EffectLoad, DataMissingFileStaysRegisteredWithoutRoots) {
    Define();
    L3D_EFFECT_DATA* data = manager_->LoadData(4, pack_, "nothing");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->rootCount, 0u);
    EXPECT_EQ(manager_->GetData(4), data);
    EXPECT_NE(l3dtest::takeLog().find("[L3DEffectManager::_LoadData] \"" + dir_ +
                                      "nothing\" isn't exist"),
              std::string::npos);
    expectFatal([&] { Play(data); }, "[L3DEffectManager::Play] 無効なエフェクト番号(0/0)");
    expectFatal([&] { manager_->LoadData(4, pack_, "other"); },
                "[L3DEffectManager::LoadData] すでに \"other\" は読み込まれている");
    // Number 0 is refused before any file is looked at as valid data, so usable numbers start at
    // 1.
    expectFatal([&] { manager_->LoadData(0, pack_, "x"); },
                "[L3DEffectManager::LoadData] 無効なNNID(0)");
    expectFatal([&] { Play(nullptr); }, "[L3DEffectManager::Play] 無効なエフェクトデータ");
}

TEST_F(EffectLoad, DataHeaderErrors) {
    Define();
    const std::string plain = efxtest::Scrambled(DataBytes(""));
    struct Case {
        size_t at;
        uint32_t value;
        const char* fragment;
    };
    const Case cases[] = {
        {0, 0x54444646u, "d.dat\" のヘッダが異常"},
        {4, 6, "d.dat\" のバージョンが異常"},
        {4, 4, "d.dat\" のバージョンが古すぎる"},
    };
    uint32_t nnid = 10;
    for (const Case& c : cases) {
        std::string bad = plain;
        PutU32At(bad, c.at, c.value);
        WriteRaw("d.dat", efxtest::Scrambled(bad));
        // Each attempt takes a fresh number, so a refusal can come only from the file and not from
        // a number already in use.
        expectFatal([&] { manager_->LoadData(nnid++, pack_, "d"); }, c.fragment);
    }
}

TEST_F(EffectLoad, EveryDataTruncationIsFatal) {
    Define();
    // The recipe has a root with two events and a part with two more, so the cuts fall inside
    // headers, event words and the part table alike.
    const std::string full = DataBytes(
        "root 1\nevent 0 randomcolour 0 0 0 0 1 1 1 1 3\nevent 2 image 0 -1 0\n"
        "part 2\nevent 0 rotate 0 0 1 90\nevent 5 end\n");
    uint32_t nnid = 1;
    for (size_t n = 0; n < full.size(); ++n) {
        WriteRaw("cut.dat", full.substr(0, n));
        bool thrown = false;
        try {
            manager_->LoadData(nnid++, pack_, "cut");
        } catch (const LExceptGame&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown) << "cut at " << n;
    }
    WriteRaw("cut.dat", full);
    // The loop left nnid at a number not yet used, and the complete file must load under it.
    L3D_EFFECT_DATA* data = manager_->LoadData(nnid, pack_, "cut");
    ASSERT_EQ(data->rootCount, 1u);
    EXPECT_EQ(data->roots[0].partCount, 1u);
}

TEST_F(EffectLoad, BadDataCountsAreRefusedBeforeAllocating) {
    Define();
    // "root 0" with no events and no parts: R at 8, root flags 12, root part
    // flags 16, E 20, P 24.
    const std::string plain = efxtest::Scrambled(DataBytes("root 0\n"));
    ASSERT_EQ(plain.size(), 28u);
    struct Case {
        size_t at;
        uint32_t value;
        const char* fragment;
    };
    // The file has only 28 bytes, so none of these counts can be backed by records. Refusing them
    // first gives the game's error, where an allocation of that size could fail in its own way.
    const Case cases[] = {
        {8, 0xFFFFFFFFu, "のルート数が異常"},
        {20, 0x7FFFFFFFu, "のイベント数が異常"},
        {24, 0x10000000u, "のパーツ数が異常"},
    };
    uint32_t nnid = 1;
    for (const Case& c : cases) {
        std::string bad = plain;
        PutU32At(bad, c.at, c.value);
        WriteRaw("b.dat", efxtest::Scrambled(bad));
        expectFatal([&] { manager_->LoadData(nnid++, pack_, "b"); }, c.fragment);
    }
}

TEST_F(EffectLoad, UnknownKindsAreRefusedUnsigned) {
    Define();
    std::string plain = efxtest::Scrambled(DataBytes("root 0\nevent 0 end\n"));
    // The event's kind word follows its frame at 24.
    uint32_t nnid = 1;
    // 40 is the first number past the last kind. 0xFFFFFFFF is -1 as a signed number and would
    // pass a signed test for less than 40, so the comparison has to be unsigned, while the message
    // shows it signed.
    for (uint32_t kind : {40u, 0xFFFFFFFFu}) {
        // The same bytes are patched twice; the second kind simply replaces the first.
        PutU32At(plain, 28, kind);
        WriteRaw("k.dat", efxtest::Scrambled(plain));
        const std::string shown = "不明な種類" + std::to_string(int32_t(kind));
        expectFatal([&] { manager_->LoadData(nnid++, pack_, "k"); }, shown);
    }
}

TEST_F(EffectLoad, ImageAndModelChecks) {
    Define(efxtest::DefaultDefinition(3));
    struct Case {
        const char* recipe;
        const char* fragment;  // null: loads
    };
    // With three images and one model, images 0 to 2 and models -5 to 0 are valid, and the cases
    // stand on both sides of those limits. In the messages roots and parts count from 0 but events
    // count from 1. The checks also cover the sequence and random kinds, which name their image
    // and model in other words.
    const Case cases[] = {
        {"root 0\nevent 0 image 2 -5 0\n", nullptr},
        {"root 0\nevent 0 image 2 0 0\n", nullptr},
        {"root 0\nevent 0 image 0 -6 0\n",
         "[L3DEffectManager::_CheckModel] root0の1個目のeventにおいて使用モデルが異常(-6)"},
        {"root 0\nevent 0 image 0 1 0\n",
         "[L3DEffectManager::_CheckModel] root0の1個目のeventにおいて使用モデルが異常(1)"},
        {"root 0\nevent 0 end\nevent 0 image 3 -1 0\n",
         "[L3DEffectManager::_CheckImage] root0の2個目のeventにおいて使用イメージが異常(3/3)"},
        {"root 0\nroot 0\npart 0\nevent 0 sequence 0 -1 1 -1 0\n",
         "[L3DEffectManager::_CheckImage] root1/part0の1個目のeventにおいて使用イメージが異常(-1/3)"},
        {"root 0\npart 0\npart 0\nevent 0 randomimage 0 1 -7 0\n",
         "[L3DEffectManager::_CheckModel] root0/part1の1個目のeventにおいて使用モデルが異常(-7)"},
        {"root 0\nevent 0 randomsequence 0 5 1 -1 0\n", "使用イメージが異常(5/3)"},
    };
    uint32_t nnid = 1;
    for (const Case& c : cases) {
        if (!c.fragment) {
            EXPECT_NE(Load(c.recipe, nnid++), nullptr) << c.recipe;
            continue;
        }
        expectFatal([&] { Load(c.recipe, nnid++); }, c.fragment);
    }
}

// The bit is worked out while loading from the flags of the root and its parts. Root flags 1 and 2
// ask for a key, and so does a part with 2; root flag 4 alone does not.
TEST_F(EffectLoad, DerivedKeyBit) {
    Define();
    // options bit 0 leaves optional parts out of the derived bit.
    struct Case {
        const char* recipe;
        uint32_t options;
        bool needKey;
    };
    // Part flags 6 are 2 and 4 together: the part counts with options 0 and is left out with
    // options 1. A stored root value of 65536 does not set the bit either.
    const Case cases[] = {
        {"root 0\n", 0, false},
        {"root 1\n", 0, true},
        {"root 2\n", 0, true},
        {"root 4\n", 0, false},
        {"root 0\npart 0\npart 0\npart 2\n", 0, true},
        {"root 0\npart 6\n", 0, true},
        {"root 0\npart 6\n", 1, false},
        {"root 65536\n", 0, false},
    };
    uint32_t nnid = 1;
    for (const Case& c : cases) {
        // The options are read during the load, so they must be set before it.
        manager_->options = c.options;
        L3D_EFFECT_DATA* d = Load(c.recipe, nnid++);
        EXPECT_EQ((d->roots[0].flags & L3D_EFFECT_ROOT_NEEDKEY) != 0, c.needKey) << c.recipe;
        // The root's number goes into the root's own flags; the root part has a separate word,
        // which stays 0.
        EXPECT_EQ(d->roots[0].rootPart.flags, 0u);
    }
    manager_->options = 0;
}

// The writer stores each kind's words in its stored order; the reader must
// put every one back in its place.
TEST_F(EffectLoad, EveryKindReadsItsWordsInPlace) {
    // Two more models make three, as many as the images, so 0, 1 and 2 are valid wherever a kind
    // names either.
    Define(efxtest::DefaultDefinition(3) + "model\nend\nmodel\nend\n");
    std::string recipe = "root 0\n";
    for (uint32_t kind = 0; kind < 40; ++kind) {
        if (kind == 23 || kind == 24) continue;
        // The frame equals the kind, so sorting by frame leaves the events in kind order and each
        // one can be recognised afterwards.
        recipe += "event " + std::to_string(kind) + " " + std::to_string(kind);
        for (uint32_t n = 0; n < toolfmt::EfdtWordCount(kind); ++n) {
            // Each word gets a value of its own, so floats in swapped places are noticed. Word 3
            // of kind 12 would be 1203: written as 1203.5 for a float and as 0 for an integer.
            const uint32_t v = 100 * kind + n;
            if (toolfmt::EfdtWordIsInteger(kind, n))
                recipe += " " + std::to_string(v % 3);  // images and models stay valid
            else
                recipe += " " + std::to_string(v) + ".5";
        }
        recipe += "\n";
    }
    L3D_EFFECT_DATA* d = Load(recipe);
    const L3D_EFFECT_DATAPART& part = d->roots[0].rootPart;
    // 40 kinds without the two skipped ones.
    ASSERT_EQ(part.eventCount, 38u);
    for (uint32_t i = 0; i < part.eventCount; ++i) {
        const L3D_EFFECT_EVENT& e = part.events[i];
        ASSERT_EQ(e.kind, uint32_t(e.frame));
        for (uint32_t n = 0; n < toolfmt::EfdtWordCount(e.kind); ++n) {
            const uint32_t v = 100 * e.kind + n;
            if (toolfmt::EfdtWordIsInteger(e.kind, n)) {
                EXPECT_EQ(e.I(n), int32_t(v % 3)) << "kind " << e.kind << " word " << n;
            } else if ((e.kind == 25 || e.kind == 26 || e.kind == 32) && (n == 6 || n == 7)) {
                // In these kinds words 6 and 7 are angles: the file has degrees and the loaded
                // event has radians.
                EXPECT_FLOAT_EQ(e.F(n), (float(v) + 0.5f) * 0.017453292f) << "kind " << e.kind;
            } else {
                EXPECT_FLOAT_EQ(e.F(n), float(v) + 0.5f) << "kind " << e.kind << " word " << n;
            }
        }
    }
}

TEST_F(EffectLoad, AnglesAndAxisAngleAreConverted) {
    Define();
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 0 rotate 1 0 0 90\nevent 1 spin 0 0 1 90\n"
        "event 2 randomrotateonce 0 0 0 0 0 0 90 90\n");
    const L3D_EFFECT_DATAPART& p = d->roots[0].rootPart;
    // An axis and angle become a quaternion, which uses half the angle: 90 degrees gives the sine
    // and cosine of 45, both 0.7071. The turn about x therefore has it in words 0 and 3, and the
    // spin about z in word 2.
    const float s = std::sin(0.7853981f);
    EXPECT_NEAR(p.events[0].F(0), s, 1e-6);
    EXPECT_NEAR(p.events[0].F(3), s, 1e-6);
    EXPECT_NEAR(p.events[1].F(2), s, 1e-6);
    EXPECT_FLOAT_EQ(p.events[2].F(6), 1.5707963f);
    EXPECT_FLOAT_EQ(p.events[2].F(7), 1.5707963f);
}

// The three events at frame 5 differ only in their first colour value, which shows that equal
// frames keep their order in the file. Frames compare as signed numbers, so -3 comes before 0.
TEST_F(EffectLoad, EventsAreSortedByFrameKeepingFileOrder) {
    Define();
    L3D_EFFECT_DATA* d = Load(
        "root 0\nevent 5 colour 1 0 0 0\nevent -3 stopmove\n"
        "event 5 colour 2 0 0 0\nevent 0 stopscale\nevent 5 colour 3 0 0 0\n");
    const L3D_EFFECT_DATAPART& p = d->roots[0].rootPart;
    ASSERT_EQ(p.eventCount, 5u);
    const int32_t frames[] = {-3, 0, 5, 5, 5};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(p.events[i].frame, frames[i]);
    EXPECT_FLOAT_EQ(p.events[2].F(0), 1.0f);
    EXPECT_FLOAT_EQ(p.events[3].F(0), 2.0f);
    EXPECT_FLOAT_EQ(p.events[4].F(0), 3.0f);
}

// The tool's dump reads what its writer wrote: recipe, bytes, recipe.
TEST(EffectRecipes, DumpRoundTrips) {
    // The recipe has to be written exactly as the formatter prints it, because the result is
    // compared as text.
    const std::string def =
        "texture 3\nimage 0 0 0 0.5 0.5 0.5 1 1 0.25 1 1 1\n"
        "model\nvertex 1 2 3 1 1 1 1 0 1\nindex 0 0 0\nend\n";
    toolfmt::EfsdFile a, b;
    std::string error;
    ASSERT_TRUE(toolfmt::EfsdParse(def, a, error)) << error;
    // b is filled only from the written bytes, so a field that the writer or the reader loses
    // shows up in the text.
    ASSERT_TRUE(toolfmt::EfsdRead(toolfmt::EfsdWrite(a), b, error)) << error;
    EXPECT_EQ(toolfmt::EfsdFormat(b), def);
    const std::string data =
        "root 3\nevent 0 image 0 -1 2\nevent 4 randomcolour 0 0 0 0 1 1 1 "
        "1 3\npart 2\nevent 1 jump 0 -1\n";
    toolfmt::EfdtFile c, e;
    ASSERT_TRUE(toolfmt::EfdtParse(data, c, error)) << error;
    ASSERT_TRUE(toolfmt::EfdtRead(toolfmt::EfdtWrite(c), e, error)) << error;
    EXPECT_EQ(toolfmt::EfdtFormat(e), data);
    // An image event takes three words, so one is refused, and the error names the line of the
    // recipe, counted from 1.
    EXPECT_FALSE(toolfmt::EfdtParse("root 0\nevent 0 image 1\n", c, error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

}  // namespace
