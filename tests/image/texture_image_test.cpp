// The texture image loader over folder packs and a container.
#include "image/l3dTextureImage.h"

#include "base/DpathDisk.h"
#include "base/lfmPack.h"
#include "tests/support/imgread_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using imgfix::BmpSpec;
using imgfix::PngSpec;
using vosk::DImage;

namespace {

// A 2 x 2 RGBA PNG (alpha values that must not reach the texture).
std::string ColourPng() {
    PngSpec s;
    s.width = 2;
    s.height = 2;
    s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.samples = {10, 20, 30, 0, 40, 50, 60, 77, 70, 80, 90, 255, 100, 110, 120, 1};
    return imgfix::WritePng(s);
}

// B, G, R, A bytes of the colour PNG's pixels with alpha a.
std::vector<uint8_t> ColourBgra(const std::vector<uint8_t>& a) {
    return {30, 20, 10, a[0], 60, 50, 40, a[1], 90, 80, 70, a[2], 120, 110, 100, a[3]};
}

// A 2 x 2 24-bit BMP whose green channel holds the given values.
std::string GreenBmp(std::vector<uint8_t> g, int32_t size = 2) {
    BmpSpec s;
    s.width = size;
    s.height = -size;
    for (int32_t y = 0; y < size; ++y) {
        std::string row;
        for (int32_t x = 0; x < size; ++x) {
            row += char(0x11);
            row += char(g[size_t(y * size + x) % g.size()]);
            row += char(0x22);
        }
        s.rows.push_back(row);
    }
    return imgfix::BuildBmp(s);
}

class TextureImage : public ::testing::Test {
protected:
    void SetUp() override {
        lfmReleasePacks();
        vosk::DpathForgetListings();
        app_ = packfix::MakeTempDir("texapp") + "/";
        lfmSetApplicationDirectory(app_.c_str());
    }
    void TearDown() override {
        lfmReleasePacks();
        lfmSetApplicationDirectory(nullptr);
    }

    int32_t Folder(const std::vector<std::pair<std::string, std::string>>& members) {
        for (const auto& [name, bytes] : members) packfix::WriteFile(app_ + "tex/" + name, bytes);
        return lfmRegistPack("tex");
    }

    std::string app_;
    imgfix::MessageCapture log_;
};

TEST_F(TextureImage, ColourWithAlphaImageTakesAlphaFromGreen) {
    const int32_t pack =
        Folder({{"wall.png", ColourPng()}, {"wall_a.bmp", GreenBmp({0, 128, 255, 3})}});
    DImage image;
    bool hasAlpha = false;
    l3dLoadTextureImage(pack, "wall", image, hasAlpha);
    EXPECT_TRUE(hasAlpha);
    EXPECT_EQ(image.GetFormat(), BGRA32);
    EXPECT_EQ(imgfix::Pixels(image), ColourBgra({0, 128, 255, 3}));
}

TEST_F(TextureImage, WithoutAlphaImageAlphaIsOpaque) {
    const int32_t pack = Folder({{"wall.png", ColourPng()}});
    DImage image;
    ASSERT_TRUE(image.Create(7, 7, RGB24));  // released first
    bool hasAlpha = true;
    l3dLoadTextureImage(pack, "wall", image, hasAlpha);
    EXPECT_FALSE(hasAlpha);
    EXPECT_EQ(image.GetFormat(), BGRA32);
    EXPECT_EQ(imgfix::Pixels(image), ColourBgra({255, 255, 255, 255}));
}

TEST_F(TextureImage, NameItselfComesBeforeTheExtensions) {
    // "wall" is a BMP of other colours; "wall.png" must not be used.
    const int32_t pack = Folder({{"wall", GreenBmp({9})}, {"wall.png", ColourPng()}});
    DImage image;
    bool hasAlpha = true;
    l3dLoadTextureImage(pack, "wall", image, hasAlpha);
    std::vector<uint8_t> want;
    for (int i = 0; i < 4; ++i) want.insert(want.end(), {0x11, 9, 0x22, 255});
    EXPECT_EQ(imgfix::Pixels(image), want);
}

// A container member is a view from its own offset, so a scrambled wrapped
// PNG there is keyed by offsets within the member.
TEST_F(TextureImage, ScrambledWrappedPngInsideAContainer) {
    const std::string kzi = imgfix::WrapScrambled(ColourPng());
    const std::string alpha = GreenBmp({5, 6, 7, 8});
    std::string dir;
    const std::string names[2] = {"wall.kzi", "wall_a.bmp"};
    const std::string* data[2] = {&kzi, &alpha};
    uint32_t offset = 8;
    for (const auto& n : names) offset += 12 + uint32_t(n.size());
    std::string kpf = "KPF ";
    packfix::PutU32(kpf, 2);
    for (int i = 0; i < 2; ++i) {
        kpf += packfix::Record(names[i], offset, uint32_t(data[i]->size()));
        offset += uint32_t(data[i]->size());
    }
    kpf += kzi + alpha;
    packfix::WriteFile(app_ + "res.kpf", kpf);
    const int32_t pack = lfmRegistPack("res");
    DImage image;
    bool hasAlpha = false;
    l3dLoadTextureImage(pack, "wall", image, hasAlpha);
    EXPECT_TRUE(hasAlpha);
    EXPECT_EQ(imgfix::Pixels(image), ColourBgra({5, 6, 7, 8}));
}

TEST_F(TextureImage, FailuresEndTheGameWithTheirMessage) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
        const char* message;
    } cases[] = {
        {"sizes differ",
         {{"wall.png", ColourPng()}, {"wall_a.bmp", GreenBmp({1}, 4)}},
         "[l3dLoadTextureImage] カラー画像とアルファ画像のサイズが違う(@tex/wall)"},
        {"alpha unreadable",
         {{"wall.png", ColourPng()}, {"wall_a.jpg", "not an image"}},
         "[l3dLoadTextureImage] アルファ画像(@tex/wall_a)を読み込めません"},
        {"colour unreadable",
         {{"wall.bmp", "BMnot really"}},
         "[l3dLoadTextureImage] カラー画像(@tex/wall)を読み込めません"},
        {"colour missing", {{"other.png", ColourPng()}}, "wall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lfmReleasePacks();
        const std::string dir = app_ + "tex";
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        vosk::DpathForgetListings();
        const int32_t pack = Folder(c.members);
        DImage image;
        bool hasAlpha = false;
        log_.Take();
        EXPECT_THROW(l3dLoadTextureImage(pack, "wall", image, hasAlpha), LExceptGame);
        const std::string text = log_.Take();
        // '@' stands for the pack folder's path on the disk.
        std::string want = c.message;
        if (const size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, app_);
        EXPECT_NE(text.find(want), std::string::npos) << text;
    }
}

}  // namespace
