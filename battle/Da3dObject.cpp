#include "battle/Da3dObject.h"

#include "l3d/effect/L3DEffectManager.h"

#include <string>

#include "app/AppMain.h"
#include "app/SeGroup.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/DPath.h"
#include "base/lfmMessage.h"
#include "base/lfmPack.h"
#include "l3d/model/L3DObjectData.h"
#include "platform/morFile.h"
#include "platform/morMessage.h"
#include "battle/qzEngine.h"
#include "platform/morPath.h"
#include "platform/morString.h"

namespace {

constexpr uint32_t kPathCapacity = 128;

int32_t g_resourcePack = -1;

// The last component of a path after one trailing '/' is dropped, at most 127 characters.
std::u16string lastComponent(const char16_t* path) {
    std::u16string s = path ? path : u"";
    if (!s.empty() && s.back() == u'/') s.pop_back();
    const size_t slash = s.rfind(u'/');
    if (slash != std::u16string::npos) s = s.substr(slash + 1);
    if (s.size() > 127) s.resize(127);
    return s;
}

std::string toCp932(const char16_t* text, size_t limit) {
    std::string narrow;
    morUtf16ToCp932(text, std::char_traits<char16_t>::length(text), narrow);
    if (narrow.size() > limit) narrow.resize(limit);
    return narrow;
}

}  // namespace

void qz_detail::setResourcePack(int32_t pack) {
    g_resourcePack = pack;
}

int32_t battleResourcePack() {
    return g_resourcePack >= 0 ? g_resourcePack : AppGetPackNumber();
}

L3DRenderer* battleRenderer(System* system) {
    return system ? static_cast<L3DRenderer*>(system->renderer) : nullptr;
}

LSeManager* battleSeManager(System* system) {
    L3DRenderer* r = battleRenderer(system);
    if (!r) return nullptr;
    auto* sink = dynamic_cast<L3DSeManagerSink*>(r->objectSound);
    return sink ? sink->GetManager() : nullptr;
}

void Da3dObject::load(const char16_t* path, System* system, const char16_t* seGroupNames) {
    char16_t file[kPathCapacity];
    morPathMake(nullptr, kPathCapacity, file, path, u"kzo");
    if (morFileExists(file) != MOR_OK) {
        morMessagePrint(MOR_LEVEL_ERROR, u"Error: [%s]  Object Data \"%ls\" isn't exist.",
                        "Da3dObject::load", file);
        return;
    }
    const std::string narrow = toCp932(file, 263);
    const int32_t pack = battleResourcePack();
    {
        vosk::DFile stream;
        lfmOpenPackData(pack, stream, narrow.c_str());
        data.Release();
        data.New();
        data->Load(stream);
        stream.Close();
    }
    L3DRenderer* renderer = battleRenderer(system);
    if (!renderer) return;
    // One NNID, and one effect data, per model directory.
    char dir[264] = {}, name[264] = {}, ext[264] = {};
    vosk::DpathSplit(narrow.c_str(), dir, name, ext);
    L3D_OBJINST_PARAM parameters;
    parameters.resolver = &resolveModelTexture;
    if (dir[0] != 0) {
        LResManager& names = renderer->GetResManager();
        int32_t nnid = names.FindNnid(dir);
        if (nnid == kL3dNoNnid) {
            nnid = static_cast<int32_t>(names.AddNnid(dir));
            if (L3DEffectManager* effects = l3dEffectManagerOf(renderer)) {
                const std::string path = std::string(dir) + "effdata";
                effects->LoadData(static_cast<uint32_t>(nnid), static_cast<uint32_t>(pack),
                                  path.c_str());
            }
        }
        parameters.resourceName = &names.Record(static_cast<uint32_t>(nnid));
    }
    instance.Release();
    renderer->CreateObjectInstance(instance, data, parameters);
    if (seGroupNames && instance) {
        L3D_SEGROUPLIST list;
        loadSeGroupList(system, list, seGroupNames);
        instance->SetSeGroups(list);
        releaseSeGroupList(system, list);
    }
}

void Da3dObject::share(const Da3dObject& source, Da3dObject& target) {
    target.data = source.data;
    target.instance.Release();
    if (!source.instance) return;
    L3DRenderer* renderer = source.instance->GetRenderer();
    if (!renderer) return;
    renderer->CreateObjectInstance(target.instance, target.data, source.instance->parameters);
    if (target.instance) target.instance->SetSeGroups(source.instance->seGroups);
}

void Da3dObject::resetData() {
    data.Release();
    data.New();
}

void resolveModelTexture(vosk::rcptr<L3DTexture>& out, L3DObjectInstance* object, const char* name,
                         uint32_t flag) {
    out.Release();
    if (!name || !name[0] || !object) return;
    const L3D_RENDERER_NNID* dir = object->parameters.resourceName;
    if (!dir) lfmError("[LResManager::GetNnidName] 番号 %d は異常", int32_t(0));
    char candidate[264] = {};
    vosk::DpathMake(dir->name, name, "", candidate);
    const int32_t pack = battleResourcePack();
    char found[264] = {};
    if (!lfmSearchPackData(found, pack, candidate, "kzt:kzi:png:jpg:jpeg:bmp")) {
        lfmLog(0, "テクスチャファイルが見つからない(%s)", candidate);
        return;
    }
    L3DRenderer* renderer = object->GetRenderer();
    if (!renderer || !renderer->GetDevice()) return;
    renderer->GetDevice()->CreateTexturePack(out, found, pack, found, flag != 0);
}

void loadTextureByName(System* system, vosk::rcptr<L3DTexture>& out, const char16_t* name,
                       uint32_t flag) {
    out.Release();
    L3DRenderer* renderer = battleRenderer(system);
    if (!renderer || !renderer->GetDevice() || !name) return;
    const std::string narrow = toCp932(name, 128);
    renderer->GetDevice()->CreateTexturePack(out, narrow.c_str(), battleResourcePack(),
                                             narrow.c_str(), flag != 0);
}

void loadTexture(const char16_t* name, vosk::rcptr<L3DTexture>& out, System* system,
                 const char16_t* dir, uint32_t flag) {
    char16_t path[kPathCapacity];
    morPathGetAbsolute(dir, path, kPathCapacity, name);
    loadTextureByName(system, out, path, flag);
}

void loadSeGroupList(System* system, L3D_SEGROUPLIST& list, const char16_t* names) {
    releaseSeGroupList(system, list);
    LSeManager* se = battleSeManager(system);
    if (!se || !names) return;
    uint32_t count = 0;
    for (const char16_t* n = names; *n; n += std::char_traits<char16_t>::length(n) + 1) ++count;
    if (count == 0) return;
    list.groups.NewArray(count);
    list.count = count;
    const char16_t* n = names;
    for (uint32_t i = 0; i < count; ++i, n += std::char_traits<char16_t>::length(n) + 1) {
        const std::string narrow = toCp932(n, 263);
        list.groups.get()[i] = lfmIsPackDataExist(battleResourcePack(), (narrow + ".prp").c_str())
                                   ? se->LoadGroup(narrow.c_str())
                                   : nullptr;
    }
}

void releaseSeGroupList(System* system, L3D_SEGROUPLIST& list) {
    if (list.count != 0 && list.groups)
        if (LSeManager* se = battleSeManager(system))
            se->UnloadGroupList(list.groups.get(), list.count);
    list.groups.Release();
    list.count = 0;
}

uint32_t makeSeGroupNames(const char16_t* first, const qz::Engine* engine, char16_t* out,
                          uint32_t capacity, const char16_t* second, bool withStage) {
    const std::u16string se = engine && engine->seDir ? engine->seDir : u"";
    const std::u16string a = lastComponent(first);
    const std::u16string b = lastComponent(second);
    std::u16string names[6];
    uint32_t n = 0;
    names[n++] = se + u"systemCommon";
    names[n++] = se + u"system" + a;
    if (second) {
        names[n++] = se + u"player" + b + u"Common";
        names[n++] = se + u"player" + b + a;
        names[n++] = se + u"player" + b + u"Voice";
    }
    if (withStage) names[n++] = se + u"stage" + a;
    uint32_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        for (char16_t c : names[i]) {
            if (capacity - at <= 1) break;
            out[at++] = c;
        }
        if (capacity - at > 1) out[at++] = 0;
    }
    if (capacity - at >= 1) out[at++] = 0;
    return at;
}

LSeManager::_GROUPINFO* loadSeGroup(System* system, const char16_t* name, const char16_t* dir) {
    return app_detail::loadSeGroup(battleSeManager(system), battleResourcePack(), name, dir);
}
