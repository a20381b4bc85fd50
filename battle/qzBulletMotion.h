// Bullet motions: the compiled commands a bullet runs as its frame counter reaches them, the
// readers of the event texts ("move", "lockon", "rot", "genRand", ...) and the launch patterns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "battle/qzBattleMath.h"
#include "compat/d3dx9/d3dx9_math.h"

namespace qz {

// One bullet a generation command launches: the motion handle (resolved when it is launched),
// the offset from the launching bullet (fixed point, turned by its orientation), the rotation and
// the target offset (fixed point).
struct BulletBind {
    int32_t motion = 0;
    Fixed3 offset{0, 0, 0};
    D3DXQUATERNION rotation{0, 0, 0, 1};
    Fixed3 targetOffset{0, 0, 0};
};

enum BulletCommandKind : int32_t {
    kBulletMove = 0,
    kBulletLockon = 1,
    kBulletRot = 2,
    kBulletDrot = 3,
    kBulletRotYTop = 4,
    kBulletGenRand = 5,
    kBulletGenSet = 6,
    kBulletGenPat = 7,
    kBulletGenColl = 8,
};

// Generation mode of a bullet without generation.
inline constexpr int32_t kBulletGenNone = 9;

// Lock-on options of a compiled command.
inline constexpr int32_t kLockonContinue = 1;
inline constexpr int32_t kLockonXz = 2;
inline constexpr int32_t kLockonRotX = 4;

// genColl options and axis selectors.
inline constexpr int32_t kGenCollExit = 1;
enum : int32_t { kGenCollX = 0, kGenCollY = 1, kGenCollZ = 2, kGenCollXz = 3 };

struct BulletCommand {
    int32_t frame = 0;
    int32_t kind = kBulletMove;
    // move
    int32_t speed = 0, speedTarget = 0, speedAccel = 0;
    // lockon (radians)
    int32_t lockonOptions = 0;
    float lockonAngle = 0, lockonLimit = 0, lockonStep = 0;
    // rot, drot (radians)
    D3DXVECTOR3 axis{0, 0, 0}, axisRange{0, 0, 0};
    float angle = 0, angleRange = 0;
    // genRand, genSet, genPat, genColl
    int32_t interval = 0;  // genColl: the axis selector
    int32_t count = 0;     // genColl: the options
    int32_t pattern = 0;
    std::vector<BulletBind> binds;
};

// A fault in an event text: the offset (in UTF-16 units) of the item it concerns and what is
// wrong. The text is still compiled with the defaults the language gives.
struct MotionTextError {
    int32_t position = -1;
    const char* what = nullptr;
};

// The values of one event of a motion description, as read from the script table.
struct BulletEventDesc {
    int32_t frame = 0;
    std::u16string move, lockon;
    bool hasRot = false, rotIsArray = false;
    std::u16string rot;
    std::vector<std::u16string> rots;
    bool hasDrot = false, drotIsArray = false;
    std::u16string drot;
    std::vector<std::u16string> drots;
    bool rotYTop = false;
    std::u16string genRand, genSet, genPat, genColl;
    std::vector<BulletBind> binds;
};

// The five launch patterns: one rotation per direction, turning +z onto it.
struct LaunchPatterns {
    std::vector<D3DXQUATERNION> tables[5];
    LaunchPatterns();
};
const LaunchPatterns& launchPatterns();

// The directions of the five patterns (for tests).
struct PatternDirections {
    const float (*directions)[3];
    int32_t count;
};
PatternDirections patternDirections(int32_t pattern);

// The rotation that turns (0, 0, 1) onto d.
D3DXQUATERNION rotationOntoDirection(const D3DXVECTOR3& d);

}  // namespace qz

namespace qz_detail {

// Readers of the event texts. Each fills the command fields of its kind (frame and kind are the
// caller's) and returns the first fault found, if any.
qz::MotionTextError parseMoveText(std::u16string_view text, qz::BulletCommand& out);
qz::MotionTextError parseLockonText(std::u16string_view text, qz::BulletCommand& out);
qz::MotionTextError parseRotText(std::u16string_view text, qz::BulletCommand& out);
qz::MotionTextError parseRotArray(const std::vector<std::u16string>& texts, qz::BulletCommand& out,
                                  int32_t* faultIndex);
qz::MotionTextError parseGenText(std::u16string_view text, bool withPattern,
                                 qz::BulletCommand& out);
qz::MotionTextError parseGenCollText(std::u16string_view text, qz::BulletCommand& out);

// One reported fault of a compiled motion: the event index, the key and the text fault.
struct MotionFault {
    int32_t event = 0;
    const char* key = nullptr;
    qz::MotionTextError error;
};

// Compiles the events in order into commands: one command per present part, in the order move,
// lockon, rot, drot, rotYTop, then (only with binds) genRand, genSet, genPat, genColl.
std::vector<qz::BulletCommand> compileMotion(const std::vector<qz::BulletEventDesc>& events,
                                             std::vector<MotionFault>* faults);

}  // namespace qz_detail
