#include "battle/Da3dObject.h"

#include <string>

#include "app/AppMain.h"
#include "app/System.h"
#include "base/lfmPack.h"
#include "battle/qzEngine.h"
#include "platform/morPath.h"
#include "platform/morString.h"

namespace {

constexpr uint32_t kPathCapacity = 128;

// The last component of a path after one trailing '/' is dropped, at most 127 characters.
std::u16string lastComponent(const char16_t* path) {
    std::u16string s = path ? path : u"";
    if (!s.empty() && s.back() == u'/') s.pop_back();
    const size_t slash = s.rfind(u'/');
    if (slash != std::u16string::npos) s = s.substr(slash + 1);
    if (s.size() > 127) s.resize(127);
    return s;
}

}  // namespace

LSeManager* battleSeManager(System* system) {
    // The renderer does not hand out its sound-effect manager yet.
    (void)system;
    return nullptr;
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
    LSeManager* se = battleSeManager(system);
    if (!se) return nullptr;
    char16_t path[kPathCapacity];
    morPathGetAbsolute(dir, path, kPathCapacity, name);
    std::string narrow;
    morUtf16ToCp932(path, std::char_traits<char16_t>::length(path), narrow);
    if (!lfmIsPackDataExist(AppGetPackNumber(), (narrow + ".prp").c_str())) return nullptr;
    return se->LoadGroup(narrow.c_str());
}
