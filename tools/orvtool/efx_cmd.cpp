// orvtool efsd|efdt: effect definition and data files from text recipes, their
// dumps, and a headless picture of an effect at a frame.
#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "compat/d3d9/d3d9_window.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/effect/L3DEffectManager.h"
#include "tools/formats/csa.h"
#include "tools/formats/efx.h"
#include "tools/formats/file_io.h"
#include "tools/formats/vs_asm.h"
#include "tools/orvtool/commands.h"

namespace {

// A read-only stream over bytes in memory.
struct MemoryStream : vosk::DDataOverride {
    std::string bytes;
    int64_t pos = 0;
    explicit MemoryStream(std::string b) : bytes(std::move(b)) {}
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void* b, int32_t n) override {
        if (n < 0) return -1;
        if (pos >= int64_t(bytes.size())) return 0;
        const int64_t k = std::min<int64_t>(n, int64_t(bytes.size()) - pos);
        std::memcpy(b, bytes.data() + pos, size_t(k));
        pos += k;
        return int32_t(k);
    }
    bool Seek(int32_t p, int32_t whence) override {
        const int64_t to = whence == vosk::DFile::kSeekBegin     ? p
                           : whence == vosk::DFile::kSeekCurrent ? pos + p
                                                                 : int64_t(bytes.size()) + p;
        if (to < 0) return false;
        pos = to;
        return true;
    }
    int32_t Tell() override { return int32_t(pos); }
    int32_t Size() override { return int32_t(bytes.size()); }
    bool Truncate() override { return false; }
    bool Flush() override { return true; }
};

int Usage() {
    std::fprintf(stderr,
                 "usage: orvtool efsd build <recipe> <out.dat> | dump <file.dat>\n"
                 "       orvtool efsd sprite <out-stem> dot|streak <size>  texture and mask PNGs\n"
                 "       orvtool efdt build <recipe> <out.dat> | dump <file.dat>\n"
                 "       orvtool efdt view <data.dat> <out.png> [frame] [--def NAME]\n"
                 "                         [--effect N] [--csa renderer.csa] [--size W H]\n"
                 "  view: the definition NAME.dat (default effdef) and its textures lie in\n"
                 "  the data file's folder; the effect plays at the origin, seen from +z,\n"
                 "  with its trail points sweeping an arc of radius 1 to 1.5.\n");
    return 2;
}

template <class File>
int Build(const std::vector<std::string>& args,
          bool (*parse)(const std::string&, File&, std::string&),
          std::string (*write)(const File&)) {
    if (args.size() != 3) return Usage();
    std::string text, error;
    if (!ReadWholeFile(args[1], text)) return 1;
    File file;
    if (!parse(text, file, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", args[1].c_str(), error.c_str());
        return 1;
    }
    return WriteWholeFile(args[2], write(file)) ? 0 : 1;
}

template <class File>
int Dump(const std::vector<std::string>& args,
         bool (*read)(const std::string&, File&, std::string&),
         std::string (*format)(const File&)) {
    if (args.size() != 2) return Usage();
    std::string bytes, error;
    if (!ReadWholeFile(args[1], bytes)) return 1;
    File file;
    if (!read(bytes, file, error)) {
        std::fprintf(stderr, "orvtool: %s: %s\n", args[1].c_str(), error.c_str());
        return 1;
    }
    std::fputs(format(file).c_str(), stdout);
    return 0;
}

// The renderer's shader archive from the templates of the source tree.
bool TemplateArchive(std::string& out, std::string& error) {
    const char* root = std::getenv("ORV_SOURCE_DIR");
    const std::string dir = std::string(root ? root : ORV_DEFAULT_SOURCE_DIR) + "/content/shaders/";
    std::string skin;
    if (!toolfmt::ReadFile(dir + "skin.vsi", skin, error)) return false;
    std::vector<toolfmt::KpfMember> members;
    for (const L3DShaderInfo& s : kL3dShaderTable) {
        std::string source;
        if (!toolfmt::ReadFile(dir + s.name + ".vsh", source, error)) return false;
        for (uint32_t b = 0; b < kL3dBoneVariants; ++b) {
            std::string text;
            std::vector<uint32_t> tokens;
            if (!toolfmt::CsaExpandTemplate(source, skin, b, text, error) ||
                !toolfmt::VsAssemble(text, tokens, error))
                return false;
            members.push_back(
                {std::string(s.name) + "_b" + std::to_string(b), toolfmt::VsTokensToBytes(tokens)});
        }
    }
    out = toolfmt::CsaWrite(members);
    return true;
}

bool WritePng(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return false;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return false;
    out.resize(size);
    return WriteWholeFile(path, out);
}

std::string StripDat(std::string name) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0)
        name.resize(name.size() - 4);
    return name;
}

int View(const std::vector<std::string>& args) {
    if (args.size() < 3) return Usage();
    const std::string dataPath = args[1], outPath = args[2];
    uint32_t frame = 0, effect = 0;
    int32_t width = 256, height = 256;
    std::string defName = "effdef", csaPath;
    for (size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--def" && i + 1 < args.size())
            defName = StripDat(args[++i]);
        else if (args[i] == "--effect" && i + 1 < args.size())
            effect = uint32_t(std::strtoul(args[++i].c_str(), nullptr, 10));
        else if (args[i] == "--csa" && i + 1 < args.size())
            csaPath = args[++i];
        else if (args[i] == "--size" && i + 2 < args.size()) {
            width = std::atoi(args[++i].c_str());
            height = std::atoi(args[++i].c_str());
            if (width < 1 || height < 1 || width > 4096 || height > 4096) return Usage();
        } else if (i == 3 && args[i][0] != '-')
            frame = uint32_t(std::strtoul(args[i].c_str(), nullptr, 10));
        else
            return Usage();
    }
    const size_t slash = dataPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : dataPath.substr(0, slash);
    const std::string dataName =
        StripDat(slash == std::string::npos ? dataPath : dataPath.substr(slash + 1));

    std::string archive, error;
    if (csaPath.empty() ? !TemplateArchive(archive, error) : !ReadWholeFile(csaPath, archive)) {
        if (!error.empty()) std::fprintf(stderr, "orvtool: %s\n", error.c_str());
        return 1;
    }
    lfmMessageMode = 0;
    lfmSetApplicationDirectory(folder.c_str());
    const int32_t pack = lfmRegistPack("");
    int code = 1;
    HWND window = d3d9CreateWindow(u"orvtool efdt view", 0, 0, width, height, SDL_WINDOW_HIDDEN);
    if (!window) {
        std::fprintf(stderr, "orvtool: no window for the picture\n");
        return 1;
    }
    try {
        l3dInit(nullptr);
        vosk::rcptr<L3DDevice> device;
        device.New();
        device->Create(window, 0, 0, 0, 0, L3D_CREATE_WINDOW | L3D_CREATE_COMPRESS);
        {
            vosk::rcptr<L3DRenderer> renderer;
            renderer.New();
            vosk::DFile file;
            file.OpenOverride("renderer.csa",
                              vosk::rcptr<vosk::DDataOverride>(new MemoryStream(archive)));
            renderer->Create(device, vosk::rcptr<vosk::DsndManager>(), file);
            L3DEffectManager effects(renderer.get(), uint32_t(pack));
            effects.SetSeed(1);
            effects.SetProp(uint32_t(pack), defName.c_str());
            L3D_EFFECT_DATA* data = effects.LoadData(1, uint32_t(pack), dataName.c_str());
            const D3DXVECTOR3 position(0, 0, 0), scale(1, 1, 1);
            const D3DXQUATERNION rotation(0, 0, 0, 1);
            const uint32_t pair[2] = {0, 0};
            // The trail points sweep an arc about the origin, a quarter turn in
            // 16 frames.
            D3DXVECTOR3 trailA(1, 0, 0), trailB(1.5f, 0, 0);
            effects.Play(data, effect, 0, -1, &position, &rotation, &scale, pair, nullptr, nullptr,
                         &trailA, &trailB);
            for (uint32_t f = 0; f <= frame; ++f) {
                const float t = float(f) * 0.09817477f;
                trailA = D3DXVECTOR3(std::cos(t), std::sin(t), 0);
                trailB = trailA * 1.5f;
                effects.Task();
            }
            LMat view, projection;
            const D3DXVECTOR3 eye(0, 0, 5), at(0, 0, 0), up(0, 1, 0);
            D3DXMatrixLookAtRH(&view, &eye, &at, &up);
            D3DXMatrixPerspectiveFovRH(&projection, 0.7853982f, float(width) / float(height), 0.1f,
                                       100.0f);
            renderer->SetViewProjection(view, projection);
            IDirect3DDevice9* d3d = device->GetDevice();
            d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
            d3d->BeginScene();
            effects.Draw();
            renderer->DrawZSD();
            d3d->EndScene();

            IDirect3DSurface9* back = nullptr;
            IDirect3DSurface9* copy = nullptr;
            std::vector<uint8_t> rgba;
            D3DSURFACE_DESC desc{};
            if (d3d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK) {
                back->GetDesc(&desc);
                D3DLOCKED_RECT locked{};
                if (desc.Format != D3DFMT_R5G6B5 &&
                    d3d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                     D3DPOOL_SYSTEMMEM, &copy, nullptr) == D3D_OK &&
                    d3d->GetRenderTargetData(back, copy) == D3D_OK &&
                    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
                    rgba.resize(size_t(desc.Width) * desc.Height * 4);
                    for (UINT y = 0; y < desc.Height; ++y) {
                        const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) +
                                             size_t(y) * size_t(locked.Pitch);
                        for (UINT x = 0; x < desc.Width; ++x) {
                            uint32_t v;
                            std::memcpy(&v, row + x * 4, 4);
                            uint8_t* o = &rgba[(size_t(y) * desc.Width + x) * 4];
                            o[0] = uint8_t(v >> 16);
                            o[1] = uint8_t(v >> 8);
                            o[2] = uint8_t(v);
                            o[3] = 255;
                        }
                    }
                    copy->UnlockRect();
                }
            }
            if (copy) copy->Release();
            if (back) back->Release();
            if (rgba.empty())
                std::fprintf(stderr, "orvtool: cannot read the picture back\n");
            else if (WritePng(outPath, desc.Width, desc.Height, rgba))
                code = 0;
            effects.Destroy();
        }
        device.Release();
    } catch (const LExceptGame&) {
        std::fprintf(stderr, "orvtool: the effect could not be shown (see the messages above)\n");
    }
    l3dTerm();
    d3d9DestroyWindow(window);
    lfmReleasePacks();
    return code;
}

}  // namespace

// A white texture and its alpha mask ("<stem>_a.png", grey) for effects: a
// soft round dot or a streak that fades along u.
int Sprite(const std::vector<std::string>& args) {
    if (args.size() != 4) return Usage();
    const int size = std::atoi(args[3].c_str());
    const bool dot = args[2] == "dot";
    if ((!dot && args[2] != "streak") || size < 4 || size > 1024) return Usage();
    std::vector<uint8_t> colour(size_t(size) * size_t(size) * 4, 255), mask(colour.size(), 255);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (float(x) + 0.5f) / float(size), v = (float(y) + 0.5f) / float(size);
            float a;
            if (dot) {
                const float dx = u - 0.5f, dy = v - 0.5f;
                const float r = std::sqrt(dx * dx + dy * dy) * 2.0f;
                a = r >= 1.0f ? 0.0f : (1.0f - r) * (1.0f - r);
            } else {
                const float across = 1.0f - std::fabs(v - 0.5f) * 2.0f;
                a = u * across;
            }
            const uint8_t g = uint8_t(std::lround(a * 255.0f));
            uint8_t* m = &mask[(size_t(y) * size_t(size) + size_t(x)) * 4];
            m[0] = m[1] = m[2] = g;
        }
    return WritePng(args[1] + ".png", uint32_t(size), uint32_t(size), colour) &&
                   WritePng(args[1] + "_a.png", uint32_t(size), uint32_t(size), mask)
               ? 0
               : 1;
}

int EfsdCommand(const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    if (args[0] == "sprite") return Sprite(args);
    if (args[0] == "build")
        return Build<toolfmt::EfsdFile>(args, &toolfmt::EfsdParse, &toolfmt::EfsdWrite);
    if (args[0] == "dump")
        return Dump<toolfmt::EfsdFile>(args, &toolfmt::EfsdRead, &toolfmt::EfsdFormat);
    return Usage();
}

int EfdtCommand(const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    if (args[0] == "build")
        return Build<toolfmt::EfdtFile>(args, &toolfmt::EfdtParse, &toolfmt::EfdtWrite);
    if (args[0] == "dump")
        return Dump<toolfmt::EfdtFile>(args, &toolfmt::EfdtRead, &toolfmt::EfdtFormat);
    if (args[0] == "view") return View(args);
    return Usage();
}
