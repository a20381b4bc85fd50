// Loading a sound-effect group by name from a script directory: the one path
// rule the menu engine and the battle share.
#pragma once

#include <cstdint>

#include "sound/LSeManager.h"

namespace app_detail {

// The group `name` resolved against dir (both UTF-16, the result at most 127
// characters), loaded on `se` when "<path>.prp" is in pack `pack`; null when
// the file is not there, the path is too long, or there is no manager.
LSeManager::_GROUPINFO* loadSeGroup(LSeManager* se, int32_t pack, const char16_t* name,
                                    const char16_t* dir);

}  // namespace app_detail
