// The bullet natives of a player's script: bullet types, bullet motions and firing.
#pragma once

#include <cstdint>
#include <vector>

#include "script/ScriptObject.h"

namespace qz {

struct BulletEventDesc;

int32_t bulletNativeDefineType(HSQUIRRELVM vm, ScriptObject description);
int32_t bulletNativeDefineMotion(HSQUIRRELVM vm, ScriptObject description);
bool bulletNativeCanAdd(HSQUIRRELVM vm, int32_t motion);
bool bulletNativeAdd(HSQUIRRELVM vm, int32_t motion, ScriptObject description);

// The events of a motion description ("events": an array of event tables).
void readBulletEvents(const ScriptObject& description, std::vector<BulletEventDesc>& out);

}  // namespace qz
