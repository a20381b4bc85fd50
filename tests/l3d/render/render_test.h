// A renderer on a hidden-window device, and shader archives built from the
// templates in content/shaders by the tools' own expander, assembler and writer.
#pragma once

#include "l3d/render/L3DRenderer.h"
#include "tests/support/l3d_test.h"
#include "tools/formats/csa.h"
#include "tools/formats/file_io.h"
#include "tools/formats/vs_asm.h"

#include <cstdlib>
#include <map>
#include <string>

namespace rendertest {

inline std::string shaderDir() {
    const char* root = std::getenv("ORV_SOURCE_DIR");
    return std::string(root ? root : ".") + "/content/shaders/";
}

inline std::string readSource(const std::string& name) {
    std::string text, error;
    EXPECT_TRUE(toolfmt::ReadFile(shaderDir() + name, text, error)) << error;
    return text;
}

// The expanded assembly text of one variant.
inline std::string variantText(const std::string& shader, uint32_t bones) {
    std::string out, error;
    EXPECT_TRUE(toolfmt::CsaExpandTemplate(readSource(shader + ".vsh"), readSource("skin.vsi"),
                                           bones, out, error))
        << error;
    return out;
}

inline std::vector<uint32_t> variantTokens(const std::string& shader, uint32_t bones) {
    std::vector<uint32_t> tokens;
    std::string error;
    EXPECT_TRUE(toolfmt::VsAssemble(variantText(shader, bones), tokens, error))
        << shader << "_b" << bones << ": " << error;
    return tokens;
}

// Every member "<name>_b<n>" as plain token bytes.
inline std::vector<toolfmt::KpfMember> archiveMembers() {
    std::vector<toolfmt::KpfMember> members;
    for (const L3DShaderInfo& s : kL3dShaderTable)
        for (uint32_t b = 0; b < kL3dBoneVariants; ++b)
            members.push_back({std::string(s.name) + "_b" + std::to_string(b),
                               toolfmt::VsTokensToBytes(variantTokens(s.name, b))});
    return members;
}

inline const std::string& fullArchive() {
    static const std::string bytes = toolfmt::CsaWrite(archiveMembers());
    return bytes;
}

// The Direct3D object with a profile, a hidden window and a counted device.
class RenderRig {
public:
    explicit RenderRig(const D3D9CapsProfile& profile = {}, int32_t width = 64,
                       int32_t height = 48) {
        d3d9SetCapsProfile(&profile);
        l3dInit(nullptr);
        d3d9SetCapsProfile(nullptr);
        window = d3d9CreateWindow(u"render test", 0, 0, width, height, SDL_WINDOW_HIDDEN);
        device.New();
        device->Create(window, 0, 0, 0, 0, L3D_CREATE_WINDOW | L3D_CREATE_COMPRESS);
    }
    ~RenderRig() {
        renderer.Release();
        device.Release();
        l3dTerm();
        d3d9DestroyWindow(window);
    }
    RenderRig(const RenderRig&) = delete;
    RenderRig& operator=(const RenderRig&) = delete;

    // Creates the renderer from archive bytes.
    void create(const std::string& archive = fullArchive()) {
        vosk::DFile file;
        ASSERT_TRUE(l3dtest::openMemory(file, archive, "renderer.csa"));
        renderer.New();
        renderer->Create(device, vosk::rcptr<vosk::DsndManager>(), file);
    }

    IDirect3DDevice9* d3d() const { return device->GetDevice(); }

    l3dtest::LogScope log;
    HWND window = nullptr;
    vosk::rcptr<L3DDevice> device;
    vosk::rcptr<L3DRenderer> renderer;
};

}  // namespace rendertest
