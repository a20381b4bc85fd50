#include "battle/qzBattleMath.h"

#include "math/dmath.h"
#include "platform/morRandom.h"

namespace {

// An int64 result brought back into int32 modulo 2^32 (the values of a battle stay far inside).
int32_t wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// One axis of clampMoveToBox: `low` and `high` are the cylinder's offsets toward each side.
int32_t clampAxis(int32_t pos, int32_t low, int32_t high, int32_t d, int32_t boxMin,
                  int32_t boxMax) {
    if (d > 0) {
        if (int64_t(pos) + high + d > boxMax) return wrap32(int64_t(boxMax) - high - pos);
    } else if (d < 0) {
        if (int64_t(pos) + d + low < boxMin) return wrap32(int64_t(boxMin) - low - pos);
    }
    return d;
}

}  // namespace

namespace qz {

Fixed3 clampMoveToBox(const Cylinder& c, const Fixed3& delta, const Box& box) {
    Fixed3 out;
    out.x =
        clampAxis(c.centre.x, wrap32(-int64_t(c.radius)), c.radius, delta.x, box.min.x, box.max.x);
    out.y = clampAxis(c.centre.y, c.bottom, c.top, delta.y, box.min.y, box.max.y);
    out.z =
        clampAxis(c.centre.z, wrap32(-int64_t(c.radius)), c.radius, delta.z, box.min.z, box.max.z);
    return out;
}

bool sweepCirclesXZ(const Fixed2& a0, const Fixed2& b0, const Fixed2& b1, int32_t rb,
                    const Fixed2& a1, int32_t ra, Fixed2& outB, Fixed2& outA) {
    Fixed2 rawB, rawA;
    return qz_detail::sweepContact(a0, b0, b1, rb, a1, ra, outB, outA, rawB, rawA);
}

}  // namespace qz

namespace qz_detail {

using qz::Fixed2;
using qz::Fixed3;
using qz::toFixedPair;

bool sweepContact(const Fixed2& a0, const Fixed2& b0, const Fixed2& b1, int32_t rb,
                  const Fixed2& a1, int32_t ra, Fixed2& outB, Fixed2& outA, Fixed2& rawB,
                  Fixed2& rawA) {
    const float a0x = dmath::fromFixed(a0.x), a0z = dmath::fromFixed(a0.z);
    const float b0x = dmath::fromFixed(b0.x), b0z = dmath::fromFixed(b0.z);
    const float a1x = dmath::fromFixed(a1.x), a1z = dmath::fromFixed(a1.z);
    const float b1x = dmath::fromFixed(b1.x), b1z = dmath::fromFixed(b1.z);
    const float sx = a0x - b0x;
    const float sz = a0z - b0z;
    const float r = static_cast<float>(int64_t(ra) + int64_t(rb)) * (1.0f / 1024.0f);
    const float r2 = r * r;
    const float s2 = sx * sx + sz * sz;
    Fixed2 bc, ac;
    if (r2 >= s2) {
        bc = b0;
        ac = a0;
    } else {
        const float dx = (a1x - b1x) - sx;
        const float dz = (a1z - b1z) - sz;
        const float d2 = dx * dx + dz * dz;
        if (d2 == 0.0f) return false;
        const float k = dx * sx + dz * sz;
        const float disc = k * k - (s2 - r2) * d2;
        if (disc < 0.0f) return false;
        const float v = (-k - dmath::sqrtf(disc)) / d2;
        if (v < -0.01f || v > 1.0f) return false;
        auto along = [v](int32_t from, int32_t to) {
            const float step = static_cast<float>(int64_t(to) - int64_t(from)) * v;
            return wrap32(int64_t(from) + dmath::iround(step));
        };
        bc = {along(b0.x, b1.x), along(b0.z, b1.z)};
        ac = {along(a0.x, a1.x), along(a0.z, a1.z)};
    }
    rawB = bc;
    rawA = ac;
    if (ac.x == bc.x && ac.z == bc.z) {
        Fixed2 nudge;
        toFixedPair(nudge, 0.0f, 0.015f);
        bc.z = dmath::wrapSub(bc.z, nudge.z);
        ac.z = dmath::wrapAdd(ac.z, nudge.z);
    } else {
        const float nx = static_cast<float>(int64_t(ac.x) - bc.x) * (1.0f / 1024.0f);
        const float nz = static_cast<float>(int64_t(ac.z) - bc.z) * (1.0f / 1024.0f);
        const float len = dmath::sqrtf(nx * nx + nz * nz);
        Fixed2 nudge{0, 0};
        if (len > 0.0f) toFixedPair(nudge, nx / len * 0.015f, nz / len * 0.015f);
        bc.x = dmath::wrapSub(bc.x, nudge.x);
        bc.z = dmath::wrapSub(bc.z, nudge.z);
        ac.x = dmath::wrapAdd(ac.x, nudge.x);
        ac.z = dmath::wrapAdd(ac.z, nudge.z);
    }
    outB = bc;
    outA = ac;
    return true;
}

}  // namespace qz_detail

namespace qz {

bool pushApart(PushBody& p0, PushBody& p1) {
    auto moved = [](const PushBody& p) {
        return Fixed3{dmath::wrapAdd(p.position.x, p.delta->x),
                      dmath::wrapAdd(p.position.y, p.delta->y),
                      dmath::wrapAdd(p.position.z, p.delta->z)};
    };
    const Fixed3 new0 = moved(p0);
    const Fixed3 new1 = moved(p1);
    const int64_t top0 = int64_t(new0.y) + p0.cylinder->top;
    const int64_t bottom0 = int64_t(new0.y) + p0.cylinder->bottom;
    const int64_t top1 = int64_t(new1.y) + p1.cylinder->top;
    const int64_t bottom1 = int64_t(new1.y) + p1.cylinder->bottom;
    if (!(top0 > bottom1 && top1 > bottom0)) return false;
    Fixed2 bc, ac, rawB, rawA;
    if (!qz_detail::sweepContact({p1.position.x, p1.position.z}, {p0.position.x, p0.position.z},
                                 {new0.x, new0.z}, p0.cylinder->radius, {new1.x, new1.z},
                                 p1.cylinder->radius, bc, ac, rawB, rawA))
        return false;
    // Each body stops at its nudged contact point and is carried by half of the other's movement
    // left after contact, measured from the contact point before the nudge (so the nudge is not
    // carried over). Halving is an arithmetic shift: it rounds toward negative infinity.
    auto half = [](int64_t v) { return v >> 1; };
    const int64_t f0x = int64_t(bc.x) + half(int64_t(new1.x) - rawA.x);
    const int64_t f0z = int64_t(bc.z) + half(int64_t(new1.z) - rawA.z);
    const int64_t f1x = int64_t(ac.x) + half(int64_t(new0.x) - rawB.x);
    const int64_t f1z = int64_t(ac.z) + half(int64_t(new0.z) - rawB.z);
    *p0.delta = {wrap32(f0x - p0.position.x), wrap32(int64_t(new0.y) - p0.position.y),
                 wrap32(f0z - p0.position.z)};
    *p1.delta = {wrap32(f1x - p1.position.x), wrap32(int64_t(new1.y) - p1.position.y),
                 wrap32(f1z - p1.position.z)};
    return true;
}

float randomValue(morRandom* generator) {
    const uint32_t u = morRandomNext(generator);
    return static_cast<float>(u >> 8) * (1.0f / 16777216.0f);
}

int32_t randomRange(morRandom* generator, int32_t a, int32_t b) {
    return dmath::rangeFromBits(morRandomNext(generator), a, b);
}

}  // namespace qz
