// Textures: upload per format, mip chains, rounding, the "kzt" container in
// both forms, and every way a container can be short or wrong.
#include "tests/support/l3d_test.h"
#include "base/DpathDisk.h"
#include "base/lfmPack.h"
#include "tools/formats/kpf.h"
#include "tools/formats/kzt.h"

#include <cstring>

namespace {

using l3dtest::Rig;

constexpr uint32_t kAll = L3D_CREATE_WINDOW | L3D_CREATE_COMPRESS | L3D_CREATE_MIPMAP;

bool hasS3tc() {
    IDirect3D9* d3d = l3dGetDirect3D();
    return d3d && d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                         D3DFMT_DXT1) == D3D_OK;
}

// A BGRA32 image (bytes B, G, R, A) filled by f(x, y) -> 0xAARRGGBB.
void fill(vosk::DImage& image, uint32_t w, uint32_t h,
          const std::function<uint32_t(uint32_t, uint32_t)>& f) {
    ASSERT_TRUE(image.Create(w, h, BGRA32));
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = f(x, y);
            std::memcpy(image.GetAddress(int32_t(x), int32_t(y)), &c, 4);
        }
    }
}

// Level `level` of a texture as bytes, row by row without padding.
std::string levelBytes(IDirect3DTexture9* t, uint32_t level, uint32_t bytesPerPixel,
                       D3DSURFACE_DESC* descOut = nullptr) {
    D3DSURFACE_DESC d{};
    t->GetLevelDesc(level, &d);
    if (descOut) *descOut = d;
    D3DLOCKED_RECT r{};
    if (t->LockRect(level, &r, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
    std::string out;
    for (uint32_t y = 0; y < d.Height; ++y)
        out.append(static_cast<const char*>(r.pBits) + size_t(y) * r.Pitch,
                   size_t(d.Width) * bytesPerPixel);
    t->UnlockRect(level);
    return out;
}

uint32_t word(const std::string& bytes, size_t index, uint32_t size) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + index * size, size);
    return v;
}

toolfmt::RgbaImage rgba(uint32_t side, const std::function<uint32_t(uint32_t, uint32_t)>& f) {
    toolfmt::RgbaImage img;
    img.width = img.height = side;
    img.pixels.resize(size_t(side) * side * 4);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const uint32_t c = f(x, y);  // 0xAARRGGBB
            uint8_t* p = img.at(x, y);
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
            p[3] = uint8_t(c >> 24);
        }
    }
    return img;
}

// Level 0 of one pixel per texture format.
TEST(DeviceTexture, UploadPerFormat) {
    struct Case {
        const char* what;
        D3D9CapsProfile profile;
        bool alpha;
        uint32_t bytes;
        uint32_t want;  // the stored word
    };
    // Source pixel: red with alpha 0x80.
    const Case cases[] = {
        {"X8R8G8B8 colour (made opaque)", {}, false, 4, 0xFFFF0000u},
        {"A8R8G8B8 alpha", {}, true, 4, 0x80FF0000u},
        {"R5G6B5 colour", {.desktop16 = true}, false, 2, 0xF800u},
        {"A4R4G4B4 alpha", {.desktop16 = true}, true, 2, 0x8F00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.profile);
        vosk::DImage image;
        fill(image, 2, 2, [](uint32_t, uint32_t) { return 0x80FF0000u; });
        vosk::rcptr<L3DTexture> t;
        rig.device->_CreateTextureImage(t, "red", image, c.alpha, false);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->levels, 1u);
        const std::string level = levelBytes(t->texture, 0, c.bytes);
        ASSERT_EQ(level.size(), 4u * c.bytes);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(word(level, i, c.bytes), c.want) << i;
    }
}

// A 300 x 200 image on a device that needs powers of two: 512 x 256, level 0
// the filtered image, every further level the 2:1 average of the one before.
TEST(DeviceTexture, PowerOfTwoAndMipChain) {
    Rig rig({.pow2Textures = true});
    vosk::DImage image;
    fill(image, 300, 200, [](uint32_t x, uint32_t y) {
        return 0xFF000000u | ((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF);
    });
    vosk::rcptr<L3DTexture> t;
    rig.device->_CreateTextureImage(t, "chain", image, true, true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 512u);
    EXPECT_EQ(t->height, 256u);
    ASSERT_EQ(t->levels, 10u);
    std::string previous = levelBytes(t->texture, 0, 4);
    for (uint32_t level = 1; level < t->levels; ++level) {
        SCOPED_TRACE(level);
        D3DSURFACE_DESC d{};
        const std::string bytes = levelBytes(t->texture, level, 4, &d);
        EXPECT_EQ(d.Width, std::max(1u, 512u >> level));
        EXPECT_EQ(d.Height, std::max(1u, 256u >> level));
        const uint32_t pw = std::max(1u, 512u >> (level - 1));
        // Pixel (0, 0): the mean of the 2 x 2 (or 2 x 1) block above, opaque source.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(previous.data());
        const bool twoRows = (256u >> (level - 1)) >= 2;
        for (int k = 0; k < 3; ++k) {
            uint32_t sum = p[k] + p[4 + k];
            uint32_t n = 2;
            if (twoRows) {
                sum += p[pw * 4 + k] + p[pw * 4 + 4 + k];
                n = 4;
            }
            EXPECT_EQ(uint8_t(bytes[size_t(k)]), sum / n) << "channel " << k;
        }
        EXPECT_EQ(uint8_t(bytes[3]), 255);
        previous = bytes;
    }
}

TEST(DeviceTexture, NamesSizesAndLocks) {
    Rig rig({.squareTextures = true, .maxTextureSize = 1024});
    L3DDevice& dev = *rig.device;
    vosk::rcptr<L3DTexture> a;
    dev.CreateTexture(a, "Stage/Floor.PNG", 100, 30, false, true);
    EXPECT_EQ(a->width, 100u);  // square only: the larger side
    EXPECT_EQ(a->height, 100u);
    vosk::rcptr<L3DTexture> big;
    dev.CreateTexture(big, "big", 4000, 10, false, false);
    EXPECT_EQ(big->width, 1024u);
    EXPECT_EQ(big->height, 1024u);

    vosk::rcptr<L3DTexture> same = dev.GetTexture("stage/floor.png");
    EXPECT_EQ(same.get(), a.get());
    EXPECT_EQ(a.UseCount(), 2);
    EXPECT_FALSE(dev.GetTexture(""));
    EXPECT_FALSE(dev.GetTexture(nullptr));
    l3dtest::expectFatal(
        [&] {
            vosk::rcptr<L3DTexture> t;
            dev.CreateTexture(t, "STAGE/floor.png", 4, 4, false, false);
        },
        "[L3DDevice::_CreateTexture] テクスチャ\"STAGE/floor.png\"はすでに存在しています。");

    l3dtest::expectFatal(
        [&] {
            vosk::rcptr<L3DTexture> t;
            dev.CreateTexture(t, "zero", 0, 0, true, false);
        },
        "[L3DDevice::CreateTexture] テクスチャが作成できません。(0x0)(alpha: true)(mip: false)(pri: 0)");

    // Blank textures have one level and lock; mip-mapped ones refuse.
    vosk::rcptr<L3DTexture> blank = dev.CreateBlankTexture(16, 8);
    EXPECT_EQ(blank->levels, 1u);
    EXPECT_TRUE(blank->alpha);
    int32_t pitch = 0;
    void* bits = blank->Lock(16, 8, &pitch);
    ASSERT_NE(bits, nullptr);
    EXPECT_GE(pitch, 64);
    blank->texture->UnlockRect(0);
    ASSERT_GT(a->levels, 1u);
    l3dtest::expectFatal([&] { a->Lock(4, 4, &pitch); },
                         "[L3DTexture::Lock] テクスチャをロックできません");

    // The last handle unregisters the name.
    same = nullptr;
    a = nullptr;
    EXPECT_FALSE(dev.GetTexture("stage/floor.png"));
}

TEST(DeviceTexture, NoMipmapCapabilityMeansOneLevel) {
    Rig rig({.noMipmaps = true});
    vosk::rcptr<L3DTexture> t;
    rig.device->CreateTexture(t, "m", 64, 64, false, true);
    EXPECT_EQ(t->levels, 1u);
}

// ---- kzt -----------------------------------------------------------------------

void makeFromKzt(L3DDevice& dev, vosk::rcptr<L3DTexture>& out, const std::string& bytes,
                 bool mip = true, const char* name = "tex.kzt") {
    vosk::DFile file;
    ASSERT_TRUE(l3dtest::openMemory(file, bytes, name));
    ASSERT_TRUE(dev._CreateTextureContainer(out, name, file, mip));
}

// Without DXT the "raw" member is read and its stored (inverted) alpha turned
// back; with alpha 0 stored the texture is opaque.
TEST(DeviceTexture, KztRawRoundTrip) {
    Rig rig({.noCompression = true});
    const toolfmt::RgbaImage source =
        rgba(8, [](uint32_t x, uint32_t y) { return uint32_t(x * 32) << 24 | 0x00204080u | y; });
    std::string kzt;
    std::string error;
    ASSERT_TRUE(toolfmt::KztBuild(source, true, kzt, error)) << error;
    vosk::rcptr<L3DTexture> t;
    makeFromKzt(*rig.device, t, kzt, false);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->alpha);
    EXPECT_EQ(t->kind, L3DTexture::kOrdinary);
    const std::string level = levelBytes(t->texture, 0, 4);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint32_t got = word(level, y * 8 + x, 4);
            EXPECT_EQ(got, (uint32_t(x * 32) << 24 | 0x00204080u | y)) << x << "," << y;
        }
    }

    // Alpha 0 stored in a 32-bit raw member: fully opaque.
    toolfmt::KztParts parts;
    parts.magic = "KXRA";
    parts.size = 4;
    parts.hasRaw = true;
    parts.raw = toolfmt::BmpWrite(rgba(4, [](uint32_t, uint32_t) { return 0x00102030u; }), true);
    vosk::rcptr<L3DTexture> opaque;
    makeFromKzt(*rig.device, opaque, toolfmt::KztWrite(parts), false, "opaque.kzt");
    const std::string o = levelBytes(opaque->texture, 0, 4);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(word(o, i, 4), 0xFF102030u) << i;
}

// A colour-only texture from a 24-bit raw member keeps its colours down the
// whole chain (its inverted alpha is 0, which must not weight the average).
TEST(DeviceTexture, KztColourChainIsNotBlack) {
    Rig rig({.noCompression = true});
    toolfmt::KztParts parts;
    parts.magic = "KXRC";
    parts.size = 16;
    parts.hasRaw = true;
    parts.raw = toolfmt::BmpWrite(rgba(16, [](uint32_t, uint32_t) { return 0xFF6080A0u; }), false);
    vosk::rcptr<L3DTexture> t;
    makeFromKzt(*rig.device, t, toolfmt::KztWrite(parts), true);
    ASSERT_EQ(t->levels, 5u);
    for (uint32_t level = 0; level < t->levels; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(word(levelBytes(t->texture, level, 4), 0, 4), 0xFF6080A0u);
    }
}

// With DXT the "compress" levels are copied as stored.
TEST(DeviceTexture, KztCompressedRoundTrip) {
    Rig rig;
    if (!(rig.device->GetFlags() & L3D_CAPS_COMPRESS)) GTEST_SKIP() << "no S3TC";
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        const toolfmt::RgbaImage source = rgba(16, [](uint32_t x, uint32_t y) {
            return (x < 8 ? 0xFF000000u : 0x40000000u) | (y < 8 ? 0xFF0000u : 0x0000FFu);
        });
        std::string kzt;
        std::string error;
        ASSERT_TRUE(toolfmt::KztBuild(source, alpha, kzt, error)) << error;
        toolfmt::KztParts parts;
        ASSERT_TRUE(toolfmt::KztRead(kzt, parts, error)) << error;
        vosk::rcptr<L3DTexture> t;
        makeFromKzt(*rig.device, t, kzt, true, alpha ? "a.kzt" : "c.kzt");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->kind, L3DTexture::kCompressed);
        EXPECT_EQ(t->alpha, alpha);
        EXPECT_EQ(t->format, alpha ? RGBA32 : RGB24);
        ASSERT_EQ(t->levels, 3u);  // 16, 8, 4
        size_t offset = 0;
        for (uint32_t level = 0; level < 3; ++level) {
            const uint32_t side = 16u >> level;
            const uint32_t n = alpha ? side * side : side * side / 2;
            D3DSURFACE_DESC d{};
            t->texture->GetLevelDesc(level, &d);
            EXPECT_EQ(d.Format, alpha ? D3DFMT_DXT3 : D3DFMT_DXT1);
            D3DLOCKED_RECT r{};
            ASSERT_EQ(t->texture->LockRect(level, &r, nullptr, D3DLOCK_READONLY), D3D_OK);
            EXPECT_EQ(std::string(static_cast<const char*>(r.pBits), n),
                      parts.compress.substr(offset, n));
            t->texture->UnlockRect(level);
            offset += n;
        }
        EXPECT_EQ(offset, parts.compress.size());
        vosk::rcptr<L3DTexture> single;
        makeFromKzt(*rig.device, single, kzt, false, alpha ? "a1.kzt" : "c1.kzt");
        EXPECT_EQ(single->levels, 1u);
    }
}

TEST(DeviceTexture, NotAContainer) {
    Rig rig;
    vosk::DFile file;
    ASSERT_TRUE(l3dtest::openMemory(file, "BM not a container", "plain.bmp"));
    vosk::rcptr<L3DTexture> t;
    EXPECT_FALSE(rig.device->_CreateTextureContainer(t, "plain", file, false));
    EXPECT_FALSE(t);
}

// Every damaged container fails through the lfm error path, never reads past
// what it holds.
TEST(DeviceTexture, DamagedContainers) {
    const auto kzt = [](const std::function<void(toolfmt::KztParts&)>& edit) {
        std::string bytes;
        std::string error;
        toolfmt::KztBuild(rgba(16, [](uint32_t, uint32_t) { return 0xFF808080u; }), true, bytes,
                          error);
        toolfmt::KztParts parts;
        toolfmt::KztRead(bytes, parts, error);
        edit(parts);
        return toolfmt::KztWrite(parts);
    };
    const auto rawSpec = [](const std::string& spec) {
        return toolfmt::KpfWrite(
            std::vector<toolfmt::KpfMember>{{"spec", spec}, {"raw", "x"}, {"compress", "x"}});
    };
    const std::string format = "[l3dGetTextureData] テクスチャファイル\"bad.kzt\"の形式が異常。";
    const std::string shortRead = "ファイル \"bad.kzt | spec\" を読み込めませんでした。";
    struct Case {
        const char* what;
        bool dxt;  // needs a device with compressed textures
        D3D9CapsProfile profile;
        std::string bytes;
        std::string message;
    };
    const std::string full = kzt([](toolfmt::KztParts&) {});
    std::vector<Case> cases = {
        {"no spec",
         false,
         {.noCompression = true},
         kzt([](toolfmt::KztParts& p) { p.hasSpec = false; }),
         format},
        {"bad magic",
         false,
         {.noCompression = true},
         kzt([](toolfmt::KztParts& p) { p.magic = "KXRB"; }),
         format},
        {"spec of 3 bytes", false, {.noCompression = true}, rawSpec("KXR"), shortRead},
        {"spec without size", false, {.noCompression = true}, rawSpec("KXRA\x10"), shortRead},
        {"no raw member",
         false,
         {.noCompression = true},
         kzt([](toolfmt::KztParts& p) { p.hasRaw = false; }),
         format},
        {"raw not an image",
         false,
         {.noCompression = true},
         kzt([](toolfmt::KztParts& p) { p.raw = "not an image"; }),
         "[L3DDevice::CreateTexturePack] テクスチャファイル\"bad.kzt\"の形式が異常。"},
        {"raw cut short",
         false,
         {.noCompression = true},
         kzt([](toolfmt::KztParts& p) { p.raw.resize(p.raw.size() / 2); }),
         "[L3DDevice::CreateTexturePack] テクスチャファイル\"bad.kzt\"の形式が異常。"},
        {"no compress member",
         true,
         {},
         kzt([](toolfmt::KztParts& p) { p.hasCompress = false; }),
         format},
        {"edge not a power of two",
         true,
         {.pow2Textures = true},
         kzt([](toolfmt::KztParts& p) { p.size = 12; }),
         "[L3DDevice::CreateTextureDXTn] テクスチャファイル\"bad.kzt | compress\"を読み込めませんでした。"},
        {"edge of 0",
         true,
         {},
         kzt([](toolfmt::KztParts& p) { p.size = 0; }),
         "[L3DDevice::CreateTextureDXTn] テクスチャファイル\"bad.kzt | compress\"を読み込めませんでした。"},
        {"edge beyond the device",
         true,
         {},
         kzt([](toolfmt::KztParts& p) { p.size = 1u << 30; }),
         "[L3DDevice::CreateTextureDXTn] テクスチャファイル\"bad.kzt | compress\"を読み込めませんでした。"},
        {"edge larger than the data",
         true,
         {},
         kzt([](toolfmt::KztParts& p) { p.size = 64; }),
         "ファイル \"bad.kzt | compress\" を読み込めませんでした。"},
    };
    // Every cut of the compressed levels, and of the container itself.
    for (size_t cut : {size_t(1), size_t(127), size_t(128), size_t(159), size_t(167)}) {
        Case c{"compress cut",
               true,
               {},
               kzt([cut](toolfmt::KztParts& p) { p.compress.resize(cut); }),
               "ファイル \"bad.kzt | compress\" を読み込めませんでした。"};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(c.profile, kAll);
        if (c.dxt && !(rig.device->GetFlags() & L3D_CAPS_COMPRESS)) continue;
        vosk::DFile file;
        ASSERT_TRUE(l3dtest::openMemory(file, c.bytes, "bad.kzt"));
        vosk::rcptr<L3DTexture> t;
        l3dtest::expectFatal([&] { rig.device->_CreateTextureContainer(t, "bad", file, true); },
                             c.message);
        EXPECT_FALSE(t);
        EXPECT_TRUE(rig.device->textures.empty());
    }
    // A container cut anywhere in its directory is no container at all.
    Rig rig({}, kAll);
    for (size_t cut = 0; cut < 40 && cut < full.size(); cut += 3) {
        vosk::DFile file;
        ASSERT_TRUE(l3dtest::openMemory(file, full.substr(0, cut), "bad.kzt"));
        vosk::rcptr<L3DTexture> t;
        EXPECT_FALSE(rig.device->_CreateTextureContainer(t, "bad", file, true)) << cut;
    }
}

}  // namespace

namespace {

// Textures from a folder pack: a container found by the extension list, and a
// plain image with its "_a" mask.
TEST(DeviceTexture, FromAPack) {
    lfmReleasePacks();
    vosk::DpathForgetListings();
    const std::string app = packfix::MakeTempDir("l3dpack") + "/";
    lfmSetApplicationDirectory(app.c_str());
    {
        toolfmt::KztParts parts;
        parts.magic = "KXRC";
        parts.size = 4;
        parts.hasRaw = true;
        parts.raw =
            toolfmt::BmpWrite(rgba(4, [](uint32_t, uint32_t) { return 0xFF405060u; }), false);
        packfix::WriteFile(app + "tex/floor.kzt", toolfmt::KztWrite(parts));
        packfix::WriteFile(
            app + "tex/wall.bmp",
            toolfmt::BmpWrite(rgba(2, [](uint32_t, uint32_t) { return 0xFF102030u; }), false));
        packfix::WriteFile(
            app + "tex/wall_a.bmp",
            toolfmt::BmpWrite(rgba(2, [](uint32_t, uint32_t) { return 0xFF008000u; }), false));
        const int32_t pack = lfmRegistPack("tex");
        Rig rig({.noCompression = true});
        vosk::rcptr<L3DTexture> floor;
        rig.device->CreateTexturePack(floor, "0/floor", pack, "floor", false);
        ASSERT_TRUE(floor);
        EXPECT_FALSE(floor->alpha);
        EXPECT_EQ(word(levelBytes(floor->texture, 0, 4), 0, 4), 0xFF405060u);
        vosk::rcptr<L3DTexture> wall;
        rig.device->CreateTexturePack(wall, "0/wall", pack, "wall", false);
        ASSERT_TRUE(wall);
        EXPECT_TRUE(wall->alpha);
        EXPECT_EQ(word(levelBytes(wall->texture, 0, 4), 0, 4), 0x80102030u);
        l3dtest::expectFatal(
            [&] {
                vosk::rcptr<L3DTexture> again;
                rig.device->CreateTexturePack(again, "0/WALL", pack, "wall", false);
            },
            "[L3DDevice::CreateTexturePack] テクスチャ\"0/WALL\"はすでに存在しています。");
    }
    lfmReleasePacks();
    lfmSetApplicationDirectory(nullptr);
}

}  // namespace
