// The battle's integer geometry: the movement cylinder against the stage box, the swept contact
// of two bodies in the XZ plane and the push-apart that follows it, and the range draws of the
// battle generator. Positions are int32 in 1/1024 units; no step overflows a signed type.
#pragma once

#include <cstdint>

#include "math/dfixed.h"

struct morRandom;

namespace qz {

using dmath::Fixed2;
using dmath::Fixed3;
using dmath::toFixed;
using dmath::toFixedPair;
using dmath::toFixedVec3;

// A player's movement cylinder: the centre, the radius and the top and bottom offsets along y
// from the centre.
struct Cylinder {
    Fixed3 centre{0, 0, 0};
    int32_t radius = 0;
    int32_t radiusSquared = 0;
    int32_t top = 0;
    int32_t bottom = 0;
};

// An axis-aligned box: minimum and maximum corners.
struct Box {
    Fixed3 min{0, 0, 0};
    Fixed3 max{0, 0, 0};
};

// The delta limited per axis, on the side it moves toward only: a component that would carry the
// cylinder past that side is set so that the cylinder ends touching it (which reverses the motion
// of a cylinder already beyond that side); a zero component, or one moving inward, is kept.
Fixed3 clampMoveToBox(const Cylinder& cylinder, const Fixed3& delta, const Box& box);

// The swept contact of circle A (a0 to a1, radius ra) and circle B (b0 to b1, radius rb) in the
// XZ plane, in single precision. True when they touch this frame; the contact points, moved
// apart by the separation nudge, are then in outB and outA. Each nudge component is at most
// toFixed(0.015) = 15 units: the nudge runs along the unit vector from B's contact point to A's.
bool sweepCirclesXZ(const Fixed2& a0, const Fixed2& b0, const Fixed2& b1, int32_t rb,
                    const Fixed2& a1, int32_t ra, Fixed2& outB, Fixed2& outA);

// One body of the push-apart: its position, this frame's movement delta (rewritten) and its
// cylinder (radius, top and bottom offsets).
struct PushBody {
    Fixed3 position;
    Fixed3* delta;
    const Cylinder* cylinder;
};

// Separates two bodies whose cylinders overlap vertically (strictly) and whose circles touch
// during the frame: each stops at its nudged contact point and is carried by half of the other's
// movement left after contact (from the contact point before the nudge). Two bodies on one point
// therefore move apart by exactly 15 units each along z per frame of contact. Returns true when
// the deltas were changed.
bool pushApart(PushBody& body0, PushBody& body1);

// The battle generator's draws: a value u x 2^-32 taken from the top 24 bits, so always in
// [0, 1); and min(a, b) + floor(u (|b - a| + 1) / 2^32), exact in 64 bits.
float randomValue(morRandom* generator);
int32_t randomRange(morRandom* generator, int32_t a, int32_t b);

}  // namespace qz

namespace qz_detail {

// sweepCirclesXZ that also gives the contact points before the nudge.
bool sweepContact(const qz::Fixed2& a0, const qz::Fixed2& b0, const qz::Fixed2& b1, int32_t rb,
                  const qz::Fixed2& a1, int32_t ra, qz::Fixed2& outB, qz::Fixed2& outA,
                  qz::Fixed2& rawB, qz::Fixed2& rawA);

}  // namespace qz_detail
