// A battle whose players load models: the test Battle with a renderer (without device) and the
// resource pack over the disk, so geometries get instances, collision groups and animations.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/LFmMorva.h"
#include "base/DDebug.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "battle/Da3dObject.h"
#include "base/DString.h"
#include "base/lfmRead.h"
#include "l3d/effect/L3DEffectManager.h"
#include "l3d/effect/L3DObjectEvents.h"
#include "l3d/model/L3DAnimInstance.h"
#include "l3d/model/L3DObjectData.h"
#include "l3d/model/L3DObjectInstance.h"
#include "l3d/render/L3DRenderer.h"
#include "tests/battle/battle_test_util.h"

namespace battletest {

// The resource pack over the disk and a quiet debug output for the life of a test; the texture
// resolver's reports of textures that are not found go to `log`.
class ModelResources {
public:
    ModelResources() {
        lfmMessageMode = 0;
        vosk::DDebug::SetOutput([](const char* text) {
            if (text) Log() += text;
        });
        Log().clear();
        override_.New();
        lfmRegistOverride(vosk::rcptr<LFmOverride>(override_));
        qz_detail::setResourcePack(lfmRegistPack(""));
    }
    ~ModelResources() {
        qz_detail::setResourcePack(-1);
        lfmRegistOverride(vosk::rcptr<LFmOverride>());
        vosk::DDebug::SetOutput(nullptr);
        lfmMessageMode = LFM_MODE_SHOW;
    }
    ModelResources(const ModelResources&) = delete;
    ModelResources& operator=(const ModelResources&) = delete;
    static std::string& Log() {
        static std::string text;
        return text;
    }

private:
    vosk::rcptr<LFmMorva> override_;
};

// The animation events that move hit shapes, for battles without the effect layer: SETCOLL
// turns a collision group on (mode bit 0) or off (mode bit 1) and GOFRAME jumps (at most once a
// frame); the other kinds are left out. Installed for the life of the object.
class CollisionEvents : public L3DObjectEventHandler {
public:
    CollisionEvents() { l3dSetObjectEventHandler(this); }
    ~CollisionEvents() override { l3dSetObjectEventHandler(nullptr); }
    CollisionEvents(const CollisionEvents&) = delete;
    CollisionEvents& operator=(const CollisionEvents&) = delete;

    void CreateEvents(L3DObjectInstance& o, L3D_OBJINST_EVENTSET& set,
                      const vosk::DList<L3D_OBJDATA_EVENT>& events,
                      const vosk::DList<L3D_OBJDATA_TEXAREA>*) override {
        std::vector<Record>& out = sets_[&set];
        out.clear();
        for (const vosk::rcptr<L3D_OBJDATA_EVENT>& d : events) {
            Record r;
            r.frame = static_cast<int32_t>(d->frame);
            r.type = d->type;
            if (d->type == 4) {
                const auto& c = static_cast<const L3D_OBJDATA_EVENT_SETCOLL&>(*d);
                const std::string wanted(c.group.text ? c.group.text : "", c.group.length);
                for (const vosk::rcptr<L3DCollGroupInstance>& g : o.collGroupInstances) {
                    const vosk::DString& n = g->GetData()->name;
                    if (n.GetLength() == wanted.size() &&
                        vosk::DString::_CompareNoCaseN(wanted.size(), n.GetText(),
                                                       wanted.c_str()) == 0) {
                        r.group = g.get();
                        break;
                    }
                }
                r.value = c.mode;
            } else if (d->type == 5) {
                r.value = static_cast<const L3D_OBJDATA_EVENT_GOFRAME&>(*d).target;
            } else {
                continue;
            }
            out.push_back(r);
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const Record& a, const Record& b) { return a.frame < b.frame; });
        set.count = static_cast<uint32_t>(out.size());
        set.Rewind();
    }
    void ForwardEventSet(L3DObjectInstance&, L3D_OBJINST_EVENTSET& set) override {
        const std::vector<Record>& events = sets_[&set];
        const uint32_t count = static_cast<uint32_t>(events.size());
        bool jumped = false;
        for (;;) {
            set.frame += 1;
            bool jump = false;
            int32_t target = 0;
            while (set.next < count && events[set.next].frame <= set.frame) {
                const Record& e = events[set.next++];
                if (e.type == 4 && e.group) {
                    if (e.value & 1)
                        e.group->flags |= 1u;
                    else if (e.value & 2)
                        e.group->flags &= ~1u;
                } else if (e.type == 5 && !jumped) {
                    jump = true;
                    target = static_cast<int32_t>(e.value);
                }
            }
            if (!jump) return;
            jumped = true;
            set.frame = target - 1;
            uint32_t n = 0;
            while (n < count && events[n].frame < target) ++n;
            set.next = n;
        }
    }
    void ForwardResident(L3DObjectInstance&) override {}

private:
    struct Record {
        int32_t frame = 0;
        uint32_t type = 0;
        uint32_t value = 0;
        L3DCollGroupInstance* group = nullptr;
    };
    std::map<const L3D_OBJINST_EVENTSET*, std::vector<Record>> sets_;
};

// A Battle whose system has a renderer.
class ModelBattle : public Battle {
public:
    ModelResources resources;
    CollisionEvents events;
    L3DRenderer renderer;

    ModelBattle() { system.renderer = &renderer; }
    ~ModelBattle() {
        delete engine;
        engine = nullptr;
        system.renderer = nullptr;
    }
};

// A model battle whose renderer owns an effect manager, with the game's object events in place
// of the collision-only stand-in (as the game's renderer has them).
struct EffectBattle : ModelBattle {
    vosk::rcptr<L3DEffectManager> effects;
    vosk::rcptr<vosk::DObject> binding;
    EffectBattle() {
        // NNID 0 is "system", as the renderer's creation registers it.
        renderer.GetResManager().AddNnid("system");
        effects.New(&renderer, uint32_t(battleResourcePack()));
        effects->SetTextureLoader(
            [](vosk::rcptr<L3DTexture>& out, const char*, uint32_t, bool) { out = nullptr; });
        renderer.SetEffectManager(effects);
        binding = l3dInstallObjectEvents(&renderer, effects.get(), nullptr);
        effects->objectEvents = binding;
    }
    ~EffectBattle() {
        delete engine;
        engine = nullptr;
        renderer.SetEffectManager(vosk::rcptr<L3DRendererAttachment>());
    }
};

// The demo game's battle folder in the build tree.
inline std::u16string DemoBattleRoot() {
    const char* bin = std::getenv("ORV_BINARY_DIR");
    return U16(std::string(bin ? bin : ".") + "/content/system/battle/");
}

}  // namespace battletest
