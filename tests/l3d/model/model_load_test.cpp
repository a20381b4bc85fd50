#include "model_test_util.h"

#include <cstring>
#include <string_view>

namespace kzo = toolfmt::kzo;
using modeltest::ModelTest;
using vosk::rcptr;

namespace {

std::string_view Text(const L3D_STRREF& r) {
    return r.text ? std::string_view(r.text, r.length) : "";
}

template <class T>
std::vector<rcptr<T>> All(const vosk::DList<T>& list) {
    std::vector<rcptr<T>> out;
    for (const rcptr<T>& x : list) out.push_back(x);
    return out;
}

// The fighter with one record of every shader type and event type at object
// level.
kzo::Model Rich(uint32_t version) {
    kzo::Model m = kzo::GenerateFighter();
    m.version = version;
    m.shaders.clear();
    for (uint32_t t = 0; t <= 5; ++t) {
        kzo::ShaderOpt s;
        s.type = t;
        s.light = {1, 2, 3, 4};
        s.ambient = {5, 6, 7, 8};
        s.tex1 = "tex1_" + std::to_string(t);
        s.tex2 = "tex2_" + std::to_string(t);
        s.value1 = 0.5f + t;
        s.value2 = 1.5f + t;
        s.vector = {9, 10, 11};
        s.part = t % 2 ? "body" : "";
        s.material = "skin";
        s.blend = t;
        s.outlineWidth = 0.25f;
        s.outlineColour = {0.1f, 0.2f, 0.3f, 0.4f};
        m.shaders.push_back(s);
    }
    m.events.clear();
    for (uint32_t t = 0; t <= 6; ++t) {
        kzo::Event e;
        e.type = t;
        e.frame = 100 + t;
        e.name1 = "first";
        e.name2 = "second";
        e.seGroup = 2;
        e.seNumber = 7;
        e.seAlternatives = {4, 5, 6};
        e.part = "body";
        e.bone = "head";
        e.effect = 9;
        e.position = {1, 2, 3};
        e.rotation = {0, 0, 0.5f, 0.75f};
        e.scale = {2, 2, 2};
        e.user = "user";
        e.part2 = "p2";
        e.bone2 = "b2";
        e.part3 = "p3";
        e.bone3 = "b3";
        e.life = 33;
        e.mode = 2;
        e.target = 17;
        e.waveOn = 1;
        e.ampU = 0.1f;
        e.periodU = 5;
        e.scrollOn = 1;
        e.speedV = 0.25f;
        e.boundV = 1;
        m.events.push_back(e);
    }
    return m;
}

TEST_F(ModelTest, StoredBytesAreScrambledByPosition) {
    const std::string bytes = kzo::Write(kzo::GenerateStage());
    const unsigned char expect[8] = {0x4C, 0x32, 0x46, 0x4C, 0x09, 0x05, 0x06, 0x07};
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), expect, 8));
}

// Every version the format has, through one model with every record kind.
TEST_F(ModelTest, EveryVersionRoundTrips) {
    for (uint32_t version = 0; version <= 13; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        kzo::Model m = Rich(version);
        L3DObjectData d;
        LoadBytes(kzo::Write(m), d);
        EXPECT_EQ(d.name, "fighter");
        ASSERT_EQ(d.parts.GetCount(), 3u);
        ASSERT_EQ(d.partGroups.GetCount(), 1u);
        ASSERT_EQ(d.anims.GetCount(), 3u);

        // shader options: blend byte read as 0/1 before version 3
        auto shaders = All(d.shaders);
        ASSERT_EQ(shaders.size(), 6u);
        for (uint32_t t = 0; t <= 5; ++t) {
            EXPECT_EQ(shaders[t]->type, t);
            EXPECT_EQ(shaders[t]->blend, version >= 3 ? t : (t ? 1u : 0u));
            EXPECT_EQ(Text(shaders[t]->name1), t % 2 ? "body" : "");
            EXPECT_EQ(Text(shaders[t]->name2), "skin");
            EXPECT_FLOAT_EQ(shaders[t]->outlineColor[3], 0.4f);
        }
        auto* fur = dynamic_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(shaders[2].get());
        ASSERT_TRUE(fur);
        EXPECT_FLOAT_EQ(fur->ambientColor[3], 8);
        EXPECT_EQ(Text(fur->texture1), "tex1_2");
        EXPECT_FLOAT_EQ(fur->vector[2], 11);
        auto* texfur = dynamic_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(shaders[5].get());
        ASSERT_TRUE(texfur);
        EXPECT_EQ(Text(texfur->texture2), "tex2_5");
        EXPECT_FLOAT_EQ(texfur->value2, 6.5f);

        // events and their version rules
        auto events = All(d.events);
        ASSERT_EQ(events.size(), 7u);
        for (uint32_t t = 0; t <= 6; ++t) {
            EXPECT_EQ(events[t]->type, t);
            EXPECT_EQ(events[t]->frame, 100 + t);
        }
        auto* se = dynamic_cast<L3D_OBJDATA_EVENT_SE*>(events[1].get());
        ASSERT_TRUE(se);
        EXPECT_EQ(se->group, version >= 9 ? 2u : 0u);
        EXPECT_EQ(se->number, 7u);
        ASSERT_EQ(se->alternativeCount, version >= 13 ? 3u : 0u);
        if (version >= 13) EXPECT_EQ(se->alternatives.get()[2], 6u);
        EXPECT_EQ(Text(se->bone), "head");
        for (int t : {2, 3}) {
            auto* fx = dynamic_cast<L3D_OBJDATA_EVENT_EFFECT*>(events[t].get());
            ASSERT_TRUE(fx);
            EXPECT_EQ(fx->type, uint32_t(t));
            EXPECT_EQ(fx->life, version >= 12 ? 33u : 0xFFFFFFFFu);
            EXPECT_EQ(Text(fx->bone2), version >= 10 ? "b2" : "");
            EXPECT_EQ(Text(fx->part3), version >= 11 ? "p3" : "");
            EXPECT_EQ(Text(fx->user), "user");
            EXPECT_FLOAT_EQ(fx->rotation[3], 0.75f);
        }
        auto* coll = dynamic_cast<L3D_OBJDATA_EVENT_SETCOLL*>(events[4].get());
        ASSERT_TRUE(coll);
        EXPECT_EQ(Text(coll->group), "first");
        EXPECT_EQ(coll->mode, 2u);
        auto* go = dynamic_cast<L3D_OBJDATA_EVENT_GOFRAME*>(events[5].get());
        ASSERT_TRUE(go);
        EXPECT_EQ(go->target, 17u);
        auto* texanim = dynamic_cast<L3D_OBJDATA_EVENT_TEXANIM*>(events[6].get());
        ASSERT_TRUE(texanim);
        EXPECT_EQ(Text(texanim->material), "second");
        EXPECT_EQ(texanim->periodU, 5u);
        EXPECT_FLOAT_EQ(texanim->speedV, 0.25f);
        EXPECT_EQ(texanim->scrollOn, 1);

        auto areas = All(d.texAreas);
        ASSERT_EQ(areas.size(), 2u);
        EXPECT_EQ(Text(areas[1]->texture), "face_hurt.png");
        EXPECT_FLOAT_EQ(areas[1]->u, 0.5f);

        // parts: pivot stored from version 8, computed (flag 2) before
        auto parts = All(d.parts);
        const L3D_PARTDATA_MAT& skin = parts[0]->materials.get()[0];
        EXPECT_EQ(skin.flags & 2, version >= 8 ? 0u : 2u);
        EXPECT_FLOAT_EQ(skin.pivot.y, m.parts[0].materials[0].pivot[1]);
        EXPECT_EQ(parts[0]->flatBoneCount, 12u);
        EXPECT_EQ(parts[0]->runtimeCount, version >= 2 ? 1u : 0u);
        EXPECT_EQ(parts[0]->NeedsCompile(), version < 2);
        EXPECT_EQ(parts[1]->morphMapCount, 2u);
        EXPECT_EQ(parts[1]->shaders.GetCount(), 1u);

        // collision groups from version 4; no radius in 5 and 6
        auto groups = All(d.collGroups);
        ASSERT_EQ(groups.size(), version >= 4 ? 3u : 0u);
        if (version >= 4) {
            EXPECT_EQ(groups[1]->name, "damage");
            EXPECT_EQ(groups[1]->flags, 0x10001u);
            auto spheres = All(groups[1]->spheres);
            ASSERT_EQ(spheres.size(), 4u);
            EXPECT_EQ(spheres[1]->bone.get(), parts[0]->GetBoneDataFromName("head").get());
            EXPECT_FLOAT_EQ(spheres[1]->radius, (version == 5 || version == 6) ? 0.f : 0.18f);
        }

        // part group entries resolve their parts and bones
        auto entries = All(d.partGroups.GetHead()->entries);
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[2]->part.get(), parts[2].get());
        EXPECT_EQ(entries[2]->attachPart.get(), parts[0].get());
        EXPECT_STREQ(entries[2]->attachBone->name, "handR");
        EXPECT_FALSE(entries[0]->attachBone);

        // animations
        auto anims = All(d.anims);
        EXPECT_EQ(anims[1]->name, "punch");
        EXPECT_EQ(anims[1]->GetPartGroup().get(), d.partGroups.GetHead().get());
        EXPECT_EQ(anims[1]->events.GetCount(), 5u);
        EXPECT_EQ(anims[2]->shaders.GetCount(), 1u);
        EXPECT_EQ(Text(anims[2]->texAreas.GetHead()->texture), "body_red.png");
        auto mot = anims[0]->GetMotion(parts[1], {});
        ASSERT_EQ(mot->morphGroups.GetCount(), 1u);
        auto morphs = All(mot->morphGroups.GetHead()->morphs);
        ASSERT_EQ(morphs.size(), 3u);
        EXPECT_EQ(morphs[1]->frame, 50u);
        EXPECT_STREQ(morphs[1]->map->name, "blink");
        auto spine = anims[0]->GetMotion(parts[0], parts[0]->GetBoneDataFromName("spine"));
        auto keys = All(spine->keys);
        ASSERT_EQ(keys.size(), 3u);
        EXPECT_EQ(keys[1]->frame, 30u);
        EXPECT_EQ(keys[1]->flags, 2u);
        EXPECT_FLOAT_EQ(keys[1]->position[1], 0.02f);
    }
}

TEST_F(ModelTest, RecordFieldRules) {
    kzo::Model m = kzo::GenerateBullet();
    m.anims[0].flags = 3;  // bit 1 is cleared
    m.collGroups = {{"six", "second", 6, 0x10001, {}}, {"four", "", 4, 0, {{0, 0, {1, 2, 3}, 4}}}};
    L3DObjectData d;
    LoadBytes(kzo::Write(m), d);
    EXPECT_EQ(d.anims.GetHead()->flags, 1u);
    auto groups = All(d.collGroups);
    EXPECT_EQ(groups[0]->type, 0u);
    EXPECT_EQ(groups[0]->flags, 1u);
    EXPECT_EQ(groups[0]->second, "second");
    EXPECT_EQ(groups[1]->flags, 0x10000u);
    auto sphere = groups[1]->spheres.GetHead();
    EXPECT_FALSE(sphere->part);
    EXPECT_FALSE(sphere->bone);

    L3DCollGroupInstance inst;
    inst.Setup(nullptr, groups[1]);
    EXPECT_EQ(inst.flags, 0u);
    ASSERT_EQ(inst.GetSphereCount(), 1u);
    EXPECT_FLOAT_EQ(inst.GetSpheres()->z, 3);
    EXPECT_FLOAT_EQ(inst.GetSpheres()->radius, 4);
}

TEST_F(ModelTest, FatalRecordValues) {
    struct Case {
        const char* name;
        void (*damage)(kzo::Model&);
        const char* message;
    };
    const Case cases[] = {
        {"collision type 7", [](kzo::Model& m) { m.collGroups[0].type = 7; },
         "認識できない種類(7)"},
        {"shader type 6",
         [](kzo::Model& m) {
             m.shaders.push_back({});
             m.shaders.back().type = 6;
         },
         "未対応のシェーダタイプ(6)"},
        {"event type 7",
         [](kzo::Model& m) {
             m.events.push_back({});
             m.events.back().type = 7;
         },
         "未対応のイベントタイプ(7)"},
        {"part number past the end", [](kzo::Model& m) { m.groups[0].entries[0].part = 3; },
         "指定された番号のパーツは存在しない"},
        {"bone number past the end",
         [](kzo::Model& m) {
             m.groups[0].entries[0].attachPart = 1;
             m.groups[0].entries[0].attachBone = 1;
         },
         "指定された番号のボーンは存在しない"},
        {"part group number past the end", [](kzo::Model& m) { m.anims[0].group = 2; },
         "指定された番号のパーツグループは存在しない"},
        {"morph map number past the end",
         [](kzo::Model& m) {
             m.anims[0].motions[0].morphGroups = {{"g", {{0, 1}}}};
         },
         "指定された番号のモーフマップが見つからない"},
        {"version 7 strip",
         [](kzo::Model& m) {
             m.version = 7;
             m.parts[0].materials[0].primitiveType = 5;
         },
         "この形式に対応していない"},
        {"version 14", [](kzo::Model& m) { m.version = 14; }, "サポートしていないバージョン(14)"},
    };
    // In both narrow modes: the game reads models in code page 932 mode.
    for (const bool cp932 : {false, true}) {
        vosk::DmbSetCodePage932(cp932);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (cp932 ? " (code page 932)" : ""));
            kzo::Model m = kzo::GenerateBullet();
            c.damage(m);
            EXPECT_NE(LoadFails(kzo::Write(m)).find(c.message), std::string::npos) << Log();
        }
    }
    std::string bytes = kzo::WritePlain(kzo::GenerateBullet());
    bytes[0] = 'X';
    kzo::Scramble(bytes);
    EXPECT_NE(LoadFails(bytes).find("ファイルの形式がおかしい"), std::string::npos);
}

TEST_F(ModelTest, NameLimitAndTrailingBytes) {
    kzo::Model m = kzo::GenerateBullet();
    m.parts[0].materials[0].name = std::string(263, 'n');
    L3DObjectData d;
    std::string bytes = kzo::Write(m) + std::string(100, '\x5A');
    LoadBytes(bytes, d);
    EXPECT_EQ(std::strlen(d.parts.GetHead()->materials.get()[0].name), 263u);
    m.parts[0].materials[0].name += "n";
    EXPECT_NE(LoadFails(kzo::Write(m)).find("model.kzo\" を読み込めませんでした"),
              std::string::npos);
}

TEST_F(ModelTest, SecondLoadReplacesEverything) {
    L3DObjectData d;
    LoadBytes(kzo::Write(kzo::GenerateFighter()), d);
    LoadBytes(kzo::Write(kzo::GenerateStage()), d);
    EXPECT_EQ(d.name, "stage");
    EXPECT_EQ(d.parts.GetCount(), 1u);
    EXPECT_EQ(d.collGroups.GetCount(), 0u);
    EXPECT_EQ(d.texAreas.GetCount(), 0u);
    EXPECT_EQ(d.anims.GetCount(), 1u);
}

TEST_F(ModelTest, EmptyModelLoads) {
    kzo::Model m;
    m.name = "";
    for (uint32_t v : {0u, 6u, 13u}) {
        m.version = v;
        L3DObjectData d;
        LoadBytes(kzo::Write(m), d);
        EXPECT_EQ(d.parts.GetCount() + d.anims.GetCount() + d.events.GetCount(), 0u);
    }
}

// A model inside a container: positions count from the member's start, and
// the reader leaves the file after the model's last byte.
TEST_F(ModelTest, LoadsFromAViewInsideAnotherFile) {
    const std::string model = kzo::Write(kzo::GenerateFighter());
    const std::string bytes = std::string(1000, 'x') + model + std::string(50, 'y');
    FILE* f = std::fopen(Path().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    vosk::DFile whole, member;
    ASSERT_TRUE(whole.Open(Path().c_str(), vosk::DFile::kOpenRead));
    ASSERT_TRUE(member.OpenPart(whole, 1000, uint32_t(model.size())));
    L3DObjectData d;
    d.Load(member);
    EXPECT_EQ(d.anims.GetCount(), 3u);
    EXPECT_EQ(member.Tell(), int32_t(model.size()));
}

TEST_F(ModelTest, BoneNumbersFollowPreOrder) {
    kzo::Model m;
    kzo::Part p;
    p.name = "p";
    p.bones = {{"A", "", {}, {}, {{"A1", "", {}, {}, {}}, {"A2", "", {}, {}, {}}}},
               {"B", "", {}, {}, {}}};
    m.parts = {p};
    L3DObjectData d;
    LoadBytes(kzo::Write(m), d);
    auto part = d.GetPartDataFromNumber(1);
    const char* names[] = {"A", "A1", "A2", "B"};
    for (uint32_t n = 1; n <= 4; ++n)
        EXPECT_STREQ(d.GetPartBoneDataFromNumber(part, n)->name, names[n - 1]);
    EXPECT_FALSE(d.GetPartBoneDataFromNumber(part, 0));
    EXPECT_FALSE(d.GetPartBoneDataFromNumber({}, 3));
    EXPECT_THROW(d.GetPartBoneDataFromNumber(part, 5), LExceptGame);
    EXPECT_EQ(d.GetPartData("p").get(), part.get());
    EXPECT_FALSE(d.GetPartData("q"));
    EXPECT_EQ(d.GetValidPartData(part.get()).get(), part.get());
    L3DPartData stranger;
    EXPECT_THROW(d.GetValidPartData(&stranger), LExceptGame);
}

TEST_F(ModelTest, MissingMotionIsFatal) {
    L3DObjectData d;
    LoadBytes(kzo::Write(kzo::GenerateBullet()), d);
    auto anim = d.anims.GetHead();
    EXPECT_TRUE(anim->GetMotion(d.GetPartDataFromNumber(2), {}));
    L3DPartData other;
    EXPECT_THROW(anim->GetMotion(rcptr<L3DPartData>::Unowned(&other), {}), LExceptGame);
    EXPECT_NE(Log().find("指定されたモーションは無い"), std::string::npos);
}

TEST_F(ModelTest, RecipeBuildsWhatTheReaderSees) {
    const char* recipe = R"(
version 13
name robot
part torso
bone root - 0 1 0
bone arm root 0.5 1 0
box skin s.png 0 1 0 1 1 1 root
box skin s.png 0.5 1 0 0.5 0.2 0.2 arm root 0.5
part gun
box metal g.png 1 1 0 0.2 0.2 0.2
group main
entry torso - - 0 1 0
entry gun torso arm 0.5 1 0
coll hurt 3 1
sphere torso arm 0.5 1 0 0.3
event se 0 4
anim default 10 0 1
motion torso arm
key 0 0 0 0 0 0 0 1 0
key 10 2 0 0 0 1.5 0 1 0
rest
event goframe 10 0
)";
    kzo::Model m;
    std::string error;
    ASSERT_TRUE(kzo::ParseRecipe(recipe, m, error)) << error;
    L3DObjectData d;
    LoadBytes(kzo::Write(m), d);
    EXPECT_EQ(d.name, "robot");
    ASSERT_EQ(d.parts.GetCount(), 2u);
    auto torso = d.GetPartData("torso");
    EXPECT_EQ(torso->flatBoneCount, 2u);
    EXPECT_EQ(torso->runtime.get()[0].maxBlend, 2u);
    EXPECT_STREQ(d.collGroups.GetHead()->spheres.GetHead()->bone->name, "arm");
    EXPECT_EQ(d.events.GetCount(), 1u);
    auto anim = d.anims.GetHead();
    EXPECT_EQ(anim->events.GetCount(), 1u);
    EXPECT_EQ(anim->motions.GetCount(), 4u);  // torso root, root, arm; gun root
    EXPECT_EQ(anim->GetMotion(torso, torso->GetBoneDataFromName("arm"))->keys.GetCount(), 2u);

    EXPECT_FALSE(kzo::ParseRecipe("part a\nbone x nothere 0 0 0\n", m, error));
    EXPECT_NE(error.find("line 2"), std::string::npos);
    EXPECT_FALSE(kzo::ParseRecipe("wobble\n", m, error));
}

}  // namespace
