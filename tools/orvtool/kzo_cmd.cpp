#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/DDebug.h"
#include "base/DFile.h"
#include "base/lfmMessage.h"
#include "l3d/model/L3DObjectData.h"
#include "tools/formats/kzo.h"
#include "tools/orvtool/commands.h"

namespace kzo = toolfmt::kzo;
using vosk::rcptr;

namespace {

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
    vosk::DDebug::SetOutput([](const char* text) {
        if (text) std::fputs(text, stderr);
    });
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
        else {
            std::fprintf(stderr, "orvtool: no demo model %s (fighter, stage, bullet)\n",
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
    std::fputs(
        "usage: orvtool kzo build <recipe> <out> | dump <file> | gen fighter|stage|bullet <out>\n",
        stderr);
    return 2;
}
