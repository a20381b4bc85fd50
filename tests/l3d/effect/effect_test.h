// An effect manager on a renderer without a device (textures are not
// loaded), reading its files from a temporary folder pack, with the files
// written from recipes by the tools' own writers.
#pragma once

#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "l3d/effect/L3DEffectManager.h"
#include "tests/support/l3d_test.h"
#include "tests/support/pack_fixtures.h"
#include "tools/formats/efx.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace efxtest {

// One image per texture-less slot: image i uses texture 0 and blend i % 6.
inline std::string DefaultDefinition(uint32_t images = 4) {
    std::string text = "texture 0\n";
    for (uint32_t i = 0; i < images; ++i)
        text += "image 0 0 0 1 1 0.5 0.5 1 1 1 1 " + std::to_string(i % 6) + "\n";
    // One triangle closed by "end" completes the recipe whatever the image count. The blend
    // numbers wrap, so with 7 images the last one gets blend 0 again.
    text +=
        "model\nvertex 0 0 0 1 1 1 1 0 0\nvertex 1 0 0 1 1 1 1 1 0\nvertex 0 1 0 1 1 1 1 0 "
        "1\nindex 0 1 2\nend\n";
    return text;
}

// XORs each byte with the low eight bits of its index, so a second call restores the text. Byte 0
// stays as it is, and so does byte 256, where the index has wrapped to 0.
inline std::string Scrambled(std::string plain) {
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = char(uint8_t(plain[i]) ^ uint8_t(i));
    return plain;
}

// Gives a test an empty folder pack and a manager that reads from it. Define and Load turn recipes
// into files in that folder and hand them to the manager, and Play starts an effect from the
// loaded data.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = packfix::MakeTempDir("effect") + "/";
        // Packs are process-wide, so any left registered go before this folder becomes the
        // application directory and is registered as pack_.
        lfmReleasePacks();
        lfmSetApplicationDirectory(dir_.c_str());
        pack_ = uint32_t(lfmRegistPack(""));
        lfmLogThreshold = 3;
        manager_ = std::make_unique<L3DEffectManager>(&renderer_, pack_);
        // Hands back a null texture and notes the request: name "a" in pack 2 with mip maps
        // becomes "a@2+", without them "a@2-". The lambda holds this, so the manager must not
        // outlive the fixture.
        manager_->SetTextureLoader([this](vosk::rcptr<L3DTexture>& out, const char* name,
                                          uint32_t pack, bool mip) {
            out = nullptr;
            loaded_.push_back(std::string(name) + "@" + std::to_string(pack) + (mip ? "+" : "-"));
        });
        // A fixed seed makes random values repeat from run to run.
        manager_->SetSeed(7);
        l3dtest::takeLog();
    }
    void TearDown() override {
        // The manager goes first, while its packs are still registered and loaded_, which is
        // declared later and so destroyed earlier, still exists for the loader.
        manager_.reset();
        lfmLogThreshold = 2;
        lfmReleasePacks();
        lfmSetApplicationDirectory(nullptr);
    }

    void WriteRaw(const std::string& member, const std::string& bytes) {
        packfix::WriteFile(dir_ + member, bytes);
    }
    std::string DefinitionBytes(const std::string& recipe) {
        toolfmt::EfsdFile f;
        std::string error;
        // EXPECT is used because ASSERT cannot return from a function with a result. After a
        // failed parse the test is marked failed but still writes whatever f holds.
        EXPECT_TRUE(toolfmt::EfsdParse(recipe, f, error)) << error;
        return toolfmt::EfsdWrite(f);
    }
    std::string DataBytes(const std::string& recipe) {
        toolfmt::EfdtFile f;
        std::string error;
        EXPECT_TRUE(toolfmt::EfdtParse(recipe, f, error)) << error;
        return toolfmt::EfdtWrite(f);
    }
    void Define(const std::string& recipe = DefaultDefinition(), const std::string& name = "def") {
        WriteRaw(name + ".dat", DefinitionBytes(recipe));
        manager_->SetProp(pack_, name.c_str());
    }
    // Without a name the file is named after nnid, so nnid 3 writes data3.dat and data sets with
    // different numbers do not overwrite each other.
    L3D_EFFECT_DATA* Load(const std::string& recipe, uint32_t nnid = 1,
                          const std::string& name = "") {
        const std::string n = name.empty() ? "data" + std::to_string(nnid) : name;
        WriteRaw(n + ".dat", DataBytes(recipe));
        return manager_->LoadData(nnid, pack_, n.c_str());
    }

    struct PlayArgs {
        uint32_t delay = 0;
        int32_t life = -1;
        D3DXVECTOR3 position{0, 0, 0};
        D3DXQUATERNION rotation{0, 0, 0, 1};
        D3DXVECTOR3 scale{1, 1, 1};
        const void* key = nullptr;
        const L3D_MOTIONSTATE* owner = nullptr;
        const D3DXVECTOR3* trailA = nullptr;
        const D3DXVECTOR3* trailB = nullptr;
    };
    L3D_EFFECT_WORKROOT* Play(L3D_EFFECT_DATA* data, uint32_t number = 0) {
        return Play(data, number, PlayArgs{});
    }
    // The result is the head of the active list, where the newest effect stands, and not an answer
    // from the manager's Play. It identifies the new effect only if one was really started.
    L3D_EFFECT_WORKROOT* Play(L3D_EFFECT_DATA* data, uint32_t number, const PlayArgs& a) {
        const uint32_t pair[2] = {0, 0};
        manager_->Play(data, number, a.delay, a.life, &a.position, &a.rotation, &a.scale, pair,
                       a.key, a.owner, a.trailA, a.trailB);
        return manager_->GetActive();
    }

    // The running parts of a root other than its root part, newest first.
    static std::vector<L3D_EFFECT_WORKPART*> Parts(L3D_EFFECT_WORKROOT* root) {
        std::vector<L3D_EFFECT_WORKPART*> v;
        for (L3D_EFFECT_WORKPART* p = root->parts; p; p = p->next) v.push_back(p);
        return v;
    }
    // Follows the separate drawn list through drawNext, so the keys come in drawing order and not
    // in the order that Parts gives.
    static std::vector<int32_t> DrawKeys(L3D_EFFECT_WORKROOT* root) {
        std::vector<int32_t> v;
        for (L3D_EFFECT_WORKPART* p = root->drawn; p; p = p->drawNext) v.push_back(p->drawKey);
        return v;
    }

    l3dtest::LogScope log_;
    std::string dir_;
    uint32_t pack_ = 0;
    L3DRenderer renderer_;
    std::unique_ptr<L3DEffectManager> manager_;
    std::vector<std::string> loaded_;
};

}  // namespace efxtest
