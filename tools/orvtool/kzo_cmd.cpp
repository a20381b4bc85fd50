#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/DCodePage.h"
#include "base/DDebug.h"
#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "compat/d3d9/d3d9_window.h"
#include "compat/d3dx9/d3dx9_math.h"
#include "l3d/model/L3DAnimInstance.h"
#include "l3d/model/L3DObjectData.h"
#include "l3d/model/L3DObjectInstance.h"
#include "l3d/model/L3DPartInstance.h"
#include "l3d/render/L3DRenderer.h"
#include "tools/formats/csa.h"
#include "tools/formats/kzo.h"
#include "tools/formats/vs_asm.h"
#include "tools/orvtool/commands.h"

#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace kzo = toolfmt::kzo;
using vosk::rcptr;

namespace {

// The engine's narrow messages on standard error, as UTF-8 whatever the mode.
void ShowDebugText(const char* text) {
    if (!text) return;
    const std::string shown = vosk::DcpNarrowToUtf8(text, std::strlen(text));
    std::fwrite(shown.data(), 1, shown.size(), stderr);
}

std::string Ref(const L3D_STRREF& r) {
    return r.text ? "\"" + std::string(r.text, r.length) + "\"" : std::string("-");
}

void DumpShaders(const vosk::DList<L3D_RENDERER_SHADEROPT>& list, const char* indent) {
    for (const auto& s : list)
        std::printf("%sshader type %u part %s material %s blend %u outline %g\n", indent, s->type,
                    Ref(s->name1).c_str(), Ref(s->name2).c_str(), s->blend,
                    double(s->outlineWidth));
}

void DumpAreas(const vosk::DList<L3D_OBJDATA_TEXAREA>& list, const char* indent) {
    for (const auto& t : list)
        std::printf("%stexture area %s part %s material %s texture %s uv (%g %g) size (%g %g)\n",
                    indent, Ref(t->name).c_str(), Ref(t->part).c_str(), Ref(t->material).c_str(),
                    Ref(t->texture).c_str(), double(t->u), double(t->v), double(t->du),
                    double(t->dv));
}

void DumpEvents(const vosk::DList<L3D_OBJDATA_EVENT>& list, const char* indent) {
    for (const auto& e : list) {
        std::printf("%sevent frame %u type %u", indent, e->frame, e->type);
        if (auto* t = dynamic_cast<const L3D_OBJDATA_EVENT_TEXSET*>(e.get()))
            std::printf(" texset %s -> %s", Ref(t->source).c_str(), Ref(t->target).c_str());
        if (auto* s = dynamic_cast<const L3D_OBJDATA_EVENT_SE*>(e.get())) {
            std::printf(" se group %u number %u at %s/%s alternatives", s->group, s->number,
                        Ref(s->part).c_str(), Ref(s->bone).c_str());
            for (uint32_t i = 0; i < s->alternativeCount; ++i)
                std::printf(" %u", s->alternatives.get()[i]);
        }
        if (auto* f = dynamic_cast<const L3D_OBJDATA_EVENT_EFFECT*>(e.get()))
            std::printf(" effect %u life %d at %s/%s trail %s/%s %s/%s", f->effect,
                        int32_t(f->life), Ref(f->part).c_str(), Ref(f->bone).c_str(),
                        Ref(f->part2).c_str(), Ref(f->bone2).c_str(), Ref(f->part3).c_str(),
                        Ref(f->bone3).c_str());
        if (auto* c = dynamic_cast<const L3D_OBJDATA_EVENT_SETCOLL*>(e.get()))
            std::printf(" collision %s mode %u", Ref(c->group).c_str(), c->mode);
        if (auto* g = dynamic_cast<const L3D_OBJDATA_EVENT_GOFRAME*>(e.get()))
            std::printf(" go to %u", g->target);
        if (auto* t = dynamic_cast<const L3D_OBJDATA_EVENT_TEXANIM*>(e.get()))
            std::printf(" texanim %s/%s wave %u scroll %u", Ref(t->part).c_str(),
                        Ref(t->material).c_str(), t->waveOn, t->scrollOn);
        std::printf("\n");
    }
}

int Dump(const std::string& path) {
    vosk::DFile file;
    if (!file.Open(path.c_str(), vosk::DFile::kOpenRead)) {
        std::fprintf(stderr, "orvtool: cannot open %s\n", path.c_str());
        return 1;
    }
    file.SetName(path.c_str());
    lfmMessageMode = 0;
    vosk::DDebug::SetOutput(&ShowDebugText);
    rcptr<L3DObjectData> data;
    data.New();
    try {
        data->Load(file);
    } catch (const LExceptGame&) {
        return 1;
    }
    const L3DObjectData& d = *data;
    std::printf("object \"%s\" pool %u bytes\n", d.name.GetText(), d.pool.GetLength());
    DumpShaders(d.shaders, "  ");
    DumpAreas(d.texAreas, "  ");
    DumpEvents(d.events, "  ");
    uint32_t n = 0;
    for (const auto& p : d.parts) {
        std::printf(
            "part %u \"%s\": %u colours, %u uvs, %u weight maps, %u morph maps, %u runtime records\n",
            ++n, p->name.GetText(), p->colourCount, p->uvCount, p->weightMapCount, p->morphMapCount,
            p->runtimeCount);
        for (uint32_t i = 0; i < p->materialCount; ++i) {
            const L3D_PARTDATA_MAT& m = p->materials.get()[i];
            std::printf(
                "  material \"%s\" texture \"%s\" flags 0x%x type %u: %u primitives, %u indexes, "
                "%u vertex records, %u positions, %u normals, pivot (%g %g %g)\n",
                m.name, m.texture, m.flags, m.primitiveType, m.primitiveCount, m.indexCount,
                m.vertexCount, m.positionCount, m.normalCount, double(m.pivot.x), double(m.pivot.y),
                double(m.pivot.z));
        }
        for (uint32_t b = 1; b <= p->flatBoneCount; ++b) {
            const L3D_PARTDATA_BONE& bone = *p->GetFlatBone(b);
            std::printf("  bone %u \"%s\" map \"%s\" rest (%g %g %g) children %u\n", b, bone.name,
                        bone.weightMap, double(bone.rest.x), double(bone.rest.y),
                        double(bone.rest.z), bone.childCount);
        }
        for (uint32_t r = 0; r < p->runtimeCount; ++r) {
            const L3D_PARTDATA_RUNTIME& rt = p->runtime.get()[r];
            std::printf("  runtime %u: %u vertices, max blend %u, %u indexes, %u palette entries\n",
                        r, rt.vertexCount, rt.maxBlend, rt.indexBytes / 2, rt.paletteCount);
        }
        DumpShaders(p->shaders, "  ");
    }
    n = 0;
    for (const auto& g : d.partGroups) {
        std::printf("part group %u \"%s\"\n", ++n, g->name.GetText());
        for (const auto& e : g->entries)
            std::printf("  entry part %s on %s bone %s offset (%g %g %g)\n",
                        e->part ? e->part->name.GetText() : "-",
                        e->attachPart ? e->attachPart->name.GetText() : "-",
                        e->attachBone ? e->attachBone->name : "-", double(e->offset.x),
                        double(e->offset.y), double(e->offset.z));
    }
    for (const auto& g : d.collGroups) {
        std::printf("collision group \"%s\" type %u flags 0x%x\n", g->name.GetText(), g->type,
                    g->flags);
        for (const auto& s : g->spheres)
            std::printf("  sphere %s/%s centre (%g %g %g) radius %g\n",
                        s->part ? s->part->name.GetText() : "-", s->bone ? s->bone->name : "-",
                        double(s->centre.x), double(s->centre.y), double(s->centre.z),
                        double(s->radius));
    }
    for (const auto& a : d.anims) {
        std::printf("animation \"%s\" flags 0x%x end %u loop %u group %s\n", a->name.GetText(),
                    a->flags, a->endFrame, a->loopFrame,
                    a->partGroup ? a->partGroup->name.GetText() : "-");
        DumpShaders(a->shaders, "  ");
        DumpAreas(a->texAreas, "  ");
        DumpEvents(a->events, "  ");
        for (const auto& m : a->motions) {
            std::printf("  motion %s/%s: %u keys, %u morph groups\n",
                        m->part ? m->part->name.GetText() : "-", m->bone ? m->bone->name : "-",
                        m->keys.GetCount(), m->morphGroups.GetCount());
        }
    }
    return 0;
}

// ---- view -------------------------------------------------------------------

// The shader archive: the file named by ORV_RENDERER_CSA, else built from the
// shader templates of the source tree as the content build does.
bool ShaderArchive(std::string& out) {
    if (const char* path = std::getenv("ORV_RENDERER_CSA")) return ReadWholeFile(path, out);
    const std::string dir = ORV_SHADER_SOURCE_DIR "/";
    std::string skin, error;
    if (!ReadWholeFile(dir + "skin.vsi", skin)) return false;
    std::vector<toolfmt::KpfMember> members;
    for (const L3DShaderInfo& s : kL3dShaderTable) {
        std::string tpl;
        if (!ReadWholeFile(dir + s.name + ".vsh", tpl)) return false;
        for (uint32_t b = 0; b < kL3dBoneVariants; ++b) {
            std::string text;
            std::vector<uint32_t> tokens;
            if (!toolfmt::CsaExpandTemplate(tpl, skin, b, text, error) ||
                !toolfmt::VsAssemble(text, tokens, error)) {
                std::fprintf(stderr, "orvtool: shader %s_b%u: %s\n", s.name, b, error.c_str());
                return false;
            }
            members.push_back(
                {std::string(s.name) + "_b" + std::to_string(b), toolfmt::VsTokensToBytes(tokens)});
        }
    }
    out = toolfmt::CsaWrite(members);
    return true;
}

// The back buffer as RGBA bytes, top row first.
bool CaptureRgba(IDirect3DDevice9* device, uint32_t& width, uint32_t& height,
                 std::vector<uint8_t>& rgba) {
    IDirect3DSurface9* back = nullptr;
    if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return false;
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    bool ok = false;
    if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                            &copy, nullptr) == D3D_OK &&
        device->GetRenderTargetData(back, copy) == D3D_OK && desc.Format != D3DFMT_R5G6B5) {
        D3DLOCKED_RECT locked{};
        if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            width = desc.Width;
            height = desc.Height;
            rgba.resize(size_t(width) * height * 4);
            for (uint32_t y = 0; y < height; ++y) {
                const uint8_t* row =
                    static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
                for (uint32_t x = 0; x < width; ++x) {
                    uint8_t* o = &rgba[(size_t(y) * width + x) * 4];
                    o[0] = row[4 * x + 2];
                    o[1] = row[4 * x + 1];
                    o[2] = row[4 * x];
                    o[3] = 255;
                }
            }
            copy->UnlockRect();
            ok = true;
        }
    }
    if (copy) copy->Release();
    back->Release();
    return ok;
}

// Renders the model headless at an animation frame ("default" or the first
// animation; frame 0 is the pose right after the animation is set) and writes
// the picture as a PNG.
int View(const std::string& path, const std::string& out, const std::string& frameText) {
    char* end = nullptr;
    const long frame = frameText.empty() ? 0 : std::strtol(frameText.c_str(), &end, 10);
    if ((!frameText.empty() && *end != 0) || frame < 0 || frame > 100000) {
        std::fprintf(stderr, "orvtool: bad frame %s\n", frameText.c_str());
        return 2;
    }
    std::string archive;
    if (!ShaderArchive(archive)) return 1;
    vosk::DFile file;
    if (!file.Open(path.c_str(), vosk::DFile::kOpenRead)) {
        std::fprintf(stderr, "orvtool: cannot open %s\n", path.c_str());
        return 1;
    }
    file.SetName(path.c_str());
    lfmMessageMode = 0;
    vosk::DDebug::SetOutput(&ShowDebugText);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    constexpr uint32_t kWidth = 640, kHeight = 480;
    HWND window = nullptr;
    int rc = 1;
    try {
        rcptr<L3DObjectData> data;
        data.New();
        data->Load(file);
        l3dInit(nullptr);
        window = d3d9CreateWindow(u"kzo view", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
        if (!window) throw LExceptGame();
        rcptr<L3DDevice> device;
        device.New();
        device->Create(window, 0, 0, 0, 0, L3D_CREATE_WINDOW | L3D_CREATE_COMPRESS);
        // The renderer reads its archive from a file: a temporary one.
        const char* tmp = std::getenv("TMPDIR");
        std::string archivePath = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvtool-csa-XXXXXX";
        const int fd = mkstemp(archivePath.data());
        if (fd < 0 || !WriteWholeFile(archivePath, archive)) {
            if (fd >= 0) close(fd);
            std::fprintf(stderr, "orvtool: cannot write a temporary shader archive\n");
            throw LExceptGame();
        }
        close(fd);
        vosk::DFile archiveFile;
        const bool opened = archiveFile.Open(archivePath.c_str(), vosk::DFile::kOpenRead);
        archiveFile.SetName("renderer.csa");
        rcptr<L3DRenderer> renderer;
        renderer.New();
        if (opened) renderer->Create(device, rcptr<vosk::DsndManager>(), archiveFile);
        archiveFile.Close();
        unlink(archivePath.c_str());
        if (!opened) throw LExceptGame();
        {
            rcptr<L3DObjectInstance> object;
            renderer->CreateObjectInstance(object, data, L3D_OBJINST_PARAM());
            rcptr<L3DAnimData> anim;
            for (const auto& a : data->anims)
                if (!anim || std::strcmp(a->name.GetText(), "default") == 0) anim = a;
            if (anim) {
                object->SetAnim(object->CreateAnimByData(anim), true);
                for (long i = 0; i <= frame; ++i) object->ForwardAnimFrame();
            }
            // Frame the posed parts: the box of every vertex moved by its
            // part's own matrix, seen from the front and a little above.
            D3DXVECTOR3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
            for (const auto& part : object->GetPartInstances()) {
                if (!part->GetBoneMatrices()) continue;
                const LMat& own = part->GetBoneMatrices().get()[0];
                for (uint32_t m = 0; m < part->GetMaterialCount(); ++m) {
                    const L3D_PARTINST_MAT& mat = part->GetMaterials().get()[m];
                    for (uint32_t v = 0; v < mat.vertices.count; ++v) {
                        const float* p = mat.vertices.items.get()[v].position;
                        D3DXVECTOR3 q(p[0], p[1], p[2]), w;
                        D3DXVec3TransformCoord(&w, &q, &own);
                        D3DXVec3Minimize(&lo, &lo, &w);
                        D3DXVec3Maximize(&hi, &hi, &w);
                    }
                }
            }
            if (lo.x > hi.x) lo = hi = D3DXVECTOR3(0, 0, 0);
            const D3DXVECTOR3 centre = (lo + hi) * 0.5f, size = hi - lo;
            const float radius = std::max(0.5f * D3DXVec3Length(&size), 0.01f);
            const float fov = 0.8f, distance = radius / std::sin(fov / 2) * 1.1f;
            const D3DXVECTOR3 eye = centre + D3DXVECTOR3(0.0f, 0.25f, 1.0f) * distance;
            const D3DXVECTOR3 up(0, 1, 0);
            LMat view, projection;
            D3DXMatrixLookAtRH(&view, &eye, &centre, &up);
            D3DXMatrixPerspectiveFovRH(&projection, fov, float(kWidth) / float(kHeight),
                                       distance * 0.05f, distance * 4.0f);
            renderer->SetViewProjection(view, projection);
            D3DXVECTOR3 light(-0.4f, -0.6f, -0.7f);
            D3DXVec3Normalize(&light, &light);
            renderer->lightDir[0] = light.x;
            renderer->lightDir[1] = light.y;
            renderer->lightDir[2] = light.z;
            IDirect3DDevice9* d3d = device->GetDevice();
            d3d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF5A6E8Cu, 1.0f, 0);
            d3d->BeginScene();
            const float lightColour[4] = {1, 1, 1, 1}, ambient[4] = {0.35f, 0.35f, 0.4f, 1};
            renderer->DrawObjectInstance(lightColour, ambient, object.get());
            renderer->DrawZSD();
            d3d->EndScene();
            uint32_t w = 0, h = 0;
            std::vector<uint8_t> rgba;
            if (CaptureRgba(d3d, w, h, rgba)) {
                png_image image;
                std::memset(&image, 0, sizeof image);
                image.version = PNG_IMAGE_VERSION;
                image.width = w;
                image.height = h;
                image.format = PNG_FORMAT_RGBA;
                if (png_image_write_to_file(&image, out.c_str(), 0, rgba.data(), 0, nullptr))
                    rc = 0;
                else
                    std::fprintf(stderr, "orvtool: cannot write %s: %s\n", out.c_str(),
                                 image.message);
            } else {
                std::fputs("orvtool: cannot read the picture back\n", stderr);
            }
        }
        renderer.Release();
        device.Release();
    } catch (const LExceptGame&) {
        rc = 1;
    }
    l3dTerm();
    if (window) d3d9DestroyWindow(window);
    return rc;
}

// The demo's blob shadow: a 64 x 64 black disc whose alpha falls off toward its rim. The
// engine takes a texture's alpha from the green of its "_a" image, so `mask` writes that image:
// the alpha as grey.
int WriteShadowPng(const std::string& out, bool mask = false) {
    constexpr uint32_t kSize = 64;
    std::vector<uint8_t> rgba(kSize * kSize * 4, 0);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            const float dx = (float(x) + 0.5f) / kSize * 2 - 1,
                        dy = (float(y) + 0.5f) / kSize * 2 - 1;
            const float r = std::sqrt(dx * dx + dy * dy);
            const float a = r >= 1.f ? 0.f : (r <= 0.5f ? 1.f : (1.f - r) * 2.f);
            const uint8_t alpha = uint8_t(a * 200.f + 0.5f);
            uint8_t* o = &rgba[(y * kSize + x) * 4];
            if (mask) o[0] = o[1] = o[2] = alpha;
            o[3] = mask ? 255 : alpha;
        }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kSize;
    image.height = kSize;
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, out.c_str(), 0, rgba.data(), 0, nullptr)) return 0;
    std::fprintf(stderr, "orvtool: cannot write %s: %s\n", out.c_str(), image.message);
    return 1;
}

// The demo stage's floor: 8 x 8 stone slabs over one 256 x 256 texture (the floor is 16 units
// square, so a slab is 2 units), each lighter at its middle with a fixed grain, dark joints
// between them.
int WriteFloorPng(const std::string& out) {
    constexpr uint32_t kSize = 256, kTile = 32;
    std::vector<uint8_t> rgba(kSize * kSize * 4, 255);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            uint32_t grain = (x * 73856093u) ^ (y * 19349663u);
            grain = (grain ^ (grain >> 13)) * 0x5bd1e995u;
            const float noise = float((grain >> 24) & 0x1F) / 31.f;  // 0..1
            const uint32_t tx = x % kTile, ty = y % kTile;
            const float dx = (float(tx) + 0.5f) / kTile - 0.5f,
                        dy = (float(ty) + 0.5f) / kTile - 0.5f;
            // Slabs of two stones side by side in a checker.
            const bool odd = ((x / kTile) + (y / kTile)) % 2 != 0;
            float shade = (odd ? 0.80f : 0.90f) - 0.3f * (dx * dx + dy * dy) + 0.06f * noise;
            if (tx < 2 || ty < 2) shade = 0.4f;
            uint8_t* o = &rgba[(y * kSize + x) * 4];
            o[0] = uint8_t(std::min(255.f, shade * 212.f));
            o[1] = uint8_t(std::min(255.f, shade * 200.f));
            o[2] = uint8_t(std::min(255.f, shade * 178.f));
        }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kSize;
    image.height = kSize;
    image.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&image, out.c_str(), 0, rgba.data(), 0, nullptr)) return 0;
    std::fprintf(stderr, "orvtool: cannot write %s: %s\n", out.c_str(), image.message);
    return 1;
}

}  // namespace

int KzoCommand(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "gen") {
        kzo::Model m;
        if (args[1] == "fighter")
            m = kzo::GenerateFighter();
        else if (args[1] == "stage")
            m = kzo::GenerateStage();
        else if (args[1] == "bullet")
            m = kzo::GenerateBullet();
        else if (args[1] == "scoretip")
            m = kzo::GenerateScoretip();
        else if (args[1] == "battle-stage")
            m = kzo::GenerateStage(true);
        else if (args[1] == "battle-fighter")
            m = kzo::GenerateDemoFighter(1);
        else if (args[1] == "battle-fighter2")
            m = kzo::GenerateDemoFighter(2);
        else if (args[1] == "battle-bullet")
            m = kzo::GenerateDemoBullet(1);
        else if (args[1] == "battle-bullet2")
            m = kzo::GenerateDemoBullet(2);
        else if (args[1] == "shadow")
            return WriteShadowPng(args[2]);
        else if (args[1] == "shadow-mask")
            return WriteShadowPng(args[2], true);
        else if (args[1] == "floor")
            return WriteFloorPng(args[2]);
        else {
            std::fprintf(
                stderr,
                "orvtool: no demo model %s (fighter, stage, bullet, scoretip, "
                "battle-stage, battle-fighter, battle-fighter2, battle-bullet, battle-bullet2, shadow, "
                "shadow-mask, floor)\n",
                args[1].c_str());
            return 1;
        }
        return WriteWholeFile(args[2], kzo::Write(m)) ? 0 : 1;
    }
    if (args.size() == 3 && args[0] == "build") {
        std::string text, error;
        if (!ReadWholeFile(args[1], text)) return 1;
        kzo::Model m;
        if (!kzo::ParseRecipe(text, m, error)) {
            std::fprintf(stderr, "orvtool: %s: %s\n", args[1].c_str(), error.c_str());
            return 1;
        }
        return WriteWholeFile(args[2], kzo::Write(m)) ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "view")
        return View(args[1], args[2], args.size() == 4 ? args[3] : std::string());
    std::fputs(
        "usage: orvtool kzo build <recipe> <out> | dump <file> | gen fighter|stage|bullet|scoretip|battle-stage|battle-fighter|battle-fighter2|"
        "battle-bullet|battle-bullet2|shadow|shadow-mask|floor <out> |"
        " view <file> <out.png> [frame]\n",
        stderr);
    return 2;
}
