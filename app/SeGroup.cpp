/*
 * Builds a sound-effect group's path, looks for its file in the pack and then has the manager load
 * it.
 */
#include "app/SeGroup.h"

#include <string>

#include "base/lfmPack.h"
#include "platform/morPath.h"
#include "platform/morString.h"

namespace app_detail {

namespace {
constexpr uint32_t kPathCapacity = 128;
}

LSeManager::_GROUPINFO* loadSeGroup(LSeManager* se, int32_t pack, const char16_t* name,
                                    const char16_t* dir) {
    if (se == nullptr || name == nullptr) return nullptr;
    char16_t path[kPathCapacity];
    // A result of 128 or more means the path did not fit the buffer together with its terminator.
    if (morPathGetAbsolute(dir, path, kPathCapacity, name) >= kPathCapacity) return nullptr;
    std::string narrow;
    morUtf16ToCp932(path, std::char_traits<char16_t>::length(path), narrow);
    if (!lfmIsPackDataExist(pack, (narrow + ".prp").c_str())) return nullptr;
    return se->LoadGroup(narrow.c_str());
}

}  // namespace app_detail
