// Damaged models are refused with one message naming the file and the record.
#include "model_test_util.h"

#include <cstring>

namespace kzo = toolfmt::kzo;
using modeltest::ModelTest;

namespace {

void PutU32(std::string& plain, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) plain[at + i] = char(v >> (8 * i));
}

kzo::Runtime& FirstRuntime(kzo::Model& m) {
    return m.parts[0].runtime[0];
}

TEST_F(ModelTest, DamagedRecordsAreRefused) {
    struct Case {
        const char* name;
        void (*damage)(kzo::Model&);
        const char* where;  // the record the message names
        const char* what;
    };
    const Case cases[] = {
        {"position index", [](kzo::Model& m) { m.parts[0].materials[0].vertices[3][0] = 8; },
         "part 1, material 1", "vertex record 3"},
        {"normal index", [](kzo::Model& m) { m.parts[0].materials[0].vertices[0][1] = 99; },
         "part 1, material 1", "normal 99 of 8"},
        {"colour index", [](kzo::Model& m) { m.parts[1].materials[0].vertices[0][2] = 1; },
         "part 2, material 1", "colour 1 of 1"},
        {"uv index", [](kzo::Model& m) { m.parts[1].materials[0].vertices[7][3] = 4; },
         "part 2, material 1", "uv 4 of 4"},
        {"index list", [](kzo::Model& m) { m.parts[0].materials[0].indices[5] = 8; },
         "part 1, material 1", "index 5 is 8"},
        {"primitive count", [](kzo::Model& m) { m.parts[0].materials[0].primitiveCount = 13; },
         "part 1, material 1", "13 primitives"},
        {"weight map material",
         [](kzo::Model& m) {
             m.parts[0].weightMaps.push_back({"w", {{1, 0, {1, 0, 0, 0, 0, 0}}}});
         },
         "part 1, weight map 1", "material 1 vertex 0"},
        {"morph map vertex",
         [](kzo::Model& m) {
             m.parts[1].morphMaps.push_back({"m", {{0, 8, {}}}});
         },
         "part 2, morph map 1", "material 0 vertex 8"},
        {"runtime material", [](kzo::Model& m) { FirstRuntime(m).material = 1; },
         "part 1, runtime record 1", "material index 1"},
        {"runtime max blend", [](kzo::Model& m) { FirstRuntime(m).maxBlend = 5; },
         "part 1, runtime record 1", "max blend 5"},
        {"runtime index", [](kzo::Model& m) { FirstRuntime(m).indices[2] = 8; },
         "part 1, runtime record 1", "index 2 is 8"},
        {"runtime primitive count", [](kzo::Model& m) { FirstRuntime(m).primitiveCount = 20; },
         "part 1, runtime record 1", "20 primitives"},
        {"palette entry past the bones",
         [](kzo::Model& m) {
             m.parts[0].bones = {{"b", "", {}, {}, {}}};
             FirstRuntime(m).palette = {2};
         },
         "part 1, runtime record 1", "palette entry 0 is 2"},
        {"palette entry 0",
         [](kzo::Model& m) {
             m.parts[0].bones = {{"b", "", {}, {}, {}}};
             FirstRuntime(m).palette = {0};
         },
         "part 1, runtime record 1", "palette entry 0 is 0"},
        {"bone byte past the palette",
         [](kzo::Model& m) {
             FirstRuntime(m).vertices[4].bones = {1, 0, 0, 0};
         },
         "part 1, runtime record 1", "vertex 4 bone byte 1"},
        {"256 palette entries",
         [](kzo::Model& m) {
             m.parts[0].bones.assign(256, {"b", "", {}, {}, {}});
             FirstRuntime(m).palette.clear();
             for (uint32_t i = 1; i <= 256; ++i) FirstRuntime(m).palette.push_back(i);
         },
         "part 1, runtime record 1", "256 palette entries"},
        {"deep bones",
         [](kzo::Model& m) {
             kzo::Bone leaf{"leaf", "", {}, {}, {}};
             for (int i = 0; i < 300; ++i) leaf = kzo::Bone{"b", "", {}, {}, {leaf}};
             m.parts[0].bones = {leaf};
         },
         "part 1", "bones nested deeper than 256"},
        {"attachment cycle",
         [](kzo::Model& m) {
             m.groups[0].entries = {{1, 2, 0, {}, {}}, {2, 1, 0, {}, {}}};
         },
         "part group 1", "comes back to the entry's own part"},
        {"morph map without a part",
         [](kzo::Model& m) {
             m.anims[0].motions.push_back({0, 0, {}, {{"g", {{0, 1}}}}});
         },
         "animation 1, motion 3, morph group 1", "morph 1 names morph map 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kzo::Model m = kzo::GenerateBullet();
        c.damage(m);
        const std::string message = LoadFails(kzo::Write(m));
        EXPECT_NE(message.find("\"model.kzo\""), std::string::npos) << message;
        EXPECT_NE(message.find(c.where), std::string::npos) << message;
        EXPECT_NE(message.find(c.what), std::string::npos) << message;
    }
}

TEST_F(ModelTest, MaterialsBeyondSixteenBitIndexesAreRefused) {
    kzo::Model m = kzo::GenerateBullet();
    kzo::Material& mat = m.parts[0].materials[0];
    mat.vertices.assign(65537, {0, 0, 0, 0});
    m.parts[0].runtime.clear();
    const std::string message = LoadFails(kzo::Write(m));
    EXPECT_NE(message.find("part 1, material 1: 65537 vertex records"), std::string::npos)
        << message;
    mat.vertices.resize(65536);
    EXPECT_EQ(LoadFails(kzo::Write(m)), "");
}

// Counts are checked against the bytes left before anything is allocated.
TEST_F(ModelTest, CountsBeyondTheFileAreRefused) {
    kzo::Model m = kzo::GenerateBullet();
    m.anims[0].motions.push_back({1, 0, {kzo::Key{}}, {}});
    std::string plain = kzo::WritePlain(m);
    // The file ends with that motion: key count, one key, morph-group count.
    PutU32(plain, plain.size() - 4 - 48 - 4, 0x40000000u);
    kzo::Scramble(plain);
    const std::string message = LoadFails(plain);
    EXPECT_NE(message.find("animation 1, motion 3: key count 1073741824"), std::string::npos)
        << message;

    plain = kzo::WritePlain(kzo::GenerateBullet());
    PutU32(plain, 8, 0xFFFFFFF0u);  // the object name's length
    kzo::Scramble(plain);
    EXPECT_NE(LoadFails(plain).find("を読み込めませんでした"), std::string::npos);
}

// The bound on a count is the smallest record: the smallest records of each
// kind, last in their file, load.
TEST_F(ModelTest, SmallestRecordsAtTheEndLoad) {
    for (uint32_t version : {0u, 13u}) {
        kzo::Model m;
        m.version = version;
        m.anims.resize(1);
        EXPECT_EQ(LoadFails(kzo::Write(m)), "") << version;
        kzo::Model parts;
        parts.version = version;
        parts.parts.resize(3);
        parts.groups = {{"", {{0, 0, 0, {}, {}}}}};
        EXPECT_EQ(LoadFails(kzo::Write(parts)), "") << version;
    }
    kzo::Model m;
    kzo::Part p;
    p.materials.resize(1);
    p.materials[0].primitiveCount = 0;
    p.runtime.resize(1);
    m.parts = {p};
    std::string plain = kzo::WritePlain(m);
    // The part's runtime record ends 12 bytes (three counts) before the file.
    plain.resize(plain.size() - 12);
    kzo::Scramble(plain);
    const std::string message = LoadFails(plain);
    EXPECT_EQ(message.find("runtime record count"), std::string::npos) << message;
}

TEST_F(ModelTest, ReferencesOutsideTheirPoolAreRefused) {
    kzo::Model m = kzo::GenerateBullet();
    m.texAreas.push_back({"area", "", "", "", 0, 0, 1, 1});
    std::string plain = kzo::WritePlain(m);
    // The area's name reference {P, B, L}: B = 0x1000, L = 4.
    const char needle[] = {0, 0x10, 0, 0, 4, 0, 0, 0};
    const size_t at = plain.find(std::string(needle, 8));
    ASSERT_NE(at, std::string::npos);
    PutU32(plain, at + 4, 1000);  // far past the pool's buffer
    kzo::Scramble(plain);
    EXPECT_NE(LoadFails(plain).find("文字列プールの外"), std::string::npos) << Log();
}

TEST_F(ModelTest, NullStoredPointerIsAnEmptyReference) {
    kzo::Model m = kzo::GenerateBullet();
    m.texAreas.push_back({"area", "", "", "", 0, 0, 1, 1});
    std::string plain = kzo::WritePlain(m);
    const char needle[] = {0, 0x10, 0, 0, 4, 0, 0, 0};
    const size_t at = plain.find(std::string(needle, 8));
    ASSERT_NE(at, std::string::npos);
    PutU32(plain, at - 4, 0);
    PutU32(plain, at + 4, 1000);
    kzo::Scramble(plain);
    L3DObjectData d;
    LoadBytes(plain, d);
    EXPECT_EQ(d.texAreas.GetHead()->name.text, nullptr);
    EXPECT_EQ(d.texAreas.GetHead()->name.length, 0u);
}

// Cut anywhere, every version's file fails cleanly with the read message.
TEST_F(ModelTest, TruncatedFilesFailCleanly) {
    for (uint32_t version : {0u, 3u, 6u, 13u}) {
        kzo::Model m = kzo::GenerateFighter();
        m.version = version;
        const std::string bytes = kzo::Write(m);
        const size_t stride = bytes.size() / 400 + 1;
        for (size_t cut = 0; cut < bytes.size(); cut += (cut + 64 >= bytes.size() ? 1 : stride)) {
            const std::string message = LoadFails(bytes.substr(0, cut));
            ASSERT_NE(message, "") << "version " << version << " cut at " << cut;
            ASSERT_NE(message.find("model.kzo"), std::string::npos)
                << "version " << version << " cut at " << cut << ": " << message;
        }
    }
}

}  // namespace
