#include "compat/d3dx9/d3dx9_math.h"

#include "math/dmath.h"

namespace {

// The Hamilton product a b.
D3DXQUATERNION hamilton(const D3DXQUATERNION& a, const D3DXQUATERNION& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,  //
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,  //
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,  //
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

float clampUnit(float v) {
    return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
}

float lengthSq(const D3DXQUATERNION& q) {
    return D3DXQuaternionDot(&q, &q);
}

}  // namespace

D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
    D3DXQUATERNION out;
    D3DXQuaternionMultiply(&out, this, &q);
    return out;
}

D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* out) {
    *out = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
    return out;
}

float D3DXQuaternionLength(const D3DXQUATERNION* q) {
    return dmath::sqrtf(lengthSq(*q));
}

D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    *out = D3DXQUATERNION(-q->x, -q->y, -q->z, q->w);
    return out;
}

D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const float n = lengthSq(*q);
    if (n >= 0x1p-100f && n <= 0x1p100f) {
        *out = D3DXQUATERNION(-q->x / n, -q->y / n, -q->z / n, q->w / n);
        return out;
    }
    // Very short or long: the conjugate of the unit quaternion over the length,
    // so that the squared length never under- or overflows.
    const float scale = n < 0x1p-100f ? 0x1p100f : 0x1p-100f;
    const D3DXQUATERNION u = *q * scale;
    const float scaledLength = D3DXQuaternionLength(&u);
    if (scaledLength == 0.0f) {
        *out = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 0.0f);
        return out;
    }
    const float length = scaledLength / scale;
    *out = D3DXQUATERNION(-u.x / scaledLength / length, -u.y / scaledLength / length,
                          -u.z / scaledLength / length, u.w / scaledLength / length);
    return out;
}

D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    D3DXQUATERNION u = *q;
    // Where the squared length would underflow or overflow, scale by a power of
    // two first (exact); other quaternions are not touched.
    const float n = lengthSq(u);
    if (n < 0x1p-100f) {
        u = u * 0x1p100f;
    } else if (n > 0x1p100f) {
        u = u * 0x1p-100f;
    }
    const float length = D3DXQuaternionLength(&u);
    if (length == 0.0f) {
        *out = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 0.0f);
    } else {
        *out = D3DXQUATERNION(u.x / length, u.y / length, u.z / length, u.w / length);
    }
    return out;
}

D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                       const D3DXQUATERNION* q2) {
    *out = hamilton(*q2, *q1);
    return out;
}

D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis,
                                           float angle) {
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, axis);
    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) return D3DXQuaternionIdentity(out);
    const float half = angle * 0.5f;
    const float s = dmath::sinf(half);
    *out = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, dmath::cosf(half));
    return out;
}

void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle) {
    if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
    if (angle) *angle = 2.0f * dmath::acosf(clampUnit(q->w));
}

D3DXQUATERNION* D3DXQuaternionLn(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const float theta = dmath::acosf(clampUnit(q->w));
    const float s = dmath::sinf(theta);
    // theta / sin(theta) tends to 1 where the vector part vanishes.
    const float k = s != 0.0f ? theta / s : 1.0f;
    *out = D3DXQUATERNION(q->x * k, q->y * k, q->z * k, 0.0f);
    return out;
}

D3DXQUATERNION* D3DXQuaternionExp(D3DXQUATERNION* out, const D3DXQUATERNION* q) {
    const float theta = dmath::sqrtf(q->x * q->x + q->y * q->y + q->z * q->z);
    const float k = theta != 0.0f ? dmath::sinf(theta) / theta : 1.0f;
    *out = D3DXQUATERNION(q->x * k, q->y * k, q->z * k, dmath::cosf(theta));
    return out;
}

namespace {

// Spherical interpolation along the arc from q1 to q2 as given; shortest
// negates q2 first when that arc is the longer one.
D3DXQUATERNION slerp(const D3DXQUATERNION& q1, const D3DXQUATERNION& q2, float t, bool shortest) {
    float cosTheta = D3DXQuaternionDot(&q1, &q2);
    float sign = 1.0f;
    if (shortest && cosTheta < 0.0f) {
        cosTheta = -cosTheta;
        sign = -1.0f;
    }
    float w1, w2;
    if (1.0f - cosTheta < 1e-6f) {
        w1 = 1.0f - t;
        w2 = t;
    } else {
        const float theta = dmath::acosf(clampUnit(cosTheta));
        const float s = dmath::sinf(theta);
        w1 = dmath::sinf((1.0f - t) * theta) / s;
        w2 = dmath::sinf(t * theta) / s;
    }
    w2 *= sign;
    return {w1 * q1.x + w2 * q2.x, w1 * q1.y + w2 * q2.y, w1 * q1.z + w2 * q2.z,
            w1 * q1.w + w2 * q2.w};
}

}  // namespace

D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                    const D3DXQUATERNION* q2, float t) {
    *out = slerp(*q1, *q2, t, true);
    return out;
}

D3DXQUATERNION* D3DXQuaternionSquad(D3DXQUATERNION* out, const D3DXQUATERNION* q1,
                                    const D3DXQUATERNION* a, const D3DXQUATERNION* b,
                                    const D3DXQUATERNION* c, float t) {
    // The arcs as given: SquadSetup has already chosen the signs, and taking the
    // shorter arc here would break the curve where two control points lie more
    // than 90 degrees apart.
    const D3DXQUATERNION outer = slerp(*q1, *c, t, false);
    const D3DXQUATERNION inner = slerp(*a, *b, t, false);
    *out = slerp(outer, inner, 2.0f * t * (1.0f - t), false);
    return out;
}

namespace {

// Negates q when that brings it nearer p: |p + q| < |p - q|.
D3DXQUATERNION nearer(const D3DXQUATERNION& p, const D3DXQUATERNION& q) {
    return lengthSq(p + q) < lengthSq(p - q) ? -q : q;
}

// q * exp(-(ln(q^-1 * next) + ln(q^-1 * previous)) / 4), * as D3DXQuaternionMultiply.
D3DXQUATERNION control(const D3DXQUATERNION& q, const D3DXQUATERNION& previous,
                       const D3DXQUATERNION& next) {
    D3DXQUATERNION inverse;
    D3DXQuaternionInverse(&inverse, &q);
    D3DXQUATERNION toNext, toPrevious;
    D3DXQuaternionMultiply(&toNext, &inverse, &next);
    D3DXQuaternionMultiply(&toPrevious, &inverse, &previous);
    D3DXQUATERNION lnNext, lnPrevious;
    D3DXQuaternionLn(&lnNext, &toNext);
    D3DXQuaternionLn(&lnPrevious, &toPrevious);
    const D3DXQUATERNION sum = (lnNext + lnPrevious) * -0.25f;
    D3DXQUATERNION e;
    D3DXQuaternionExp(&e, &sum);
    D3DXQUATERNION result;
    D3DXQuaternionMultiply(&result, &q, &e);
    return result;
}

}  // namespace

void D3DXQuaternionSquadSetup(D3DXQUATERNION* aOut, D3DXQUATERNION* bOut, D3DXQUATERNION* cOut,
                              const D3DXQUATERNION* q0, const D3DXQUATERNION* q1,
                              const D3DXQUATERNION* q2, const D3DXQUATERNION* q3) {
    const D3DXQUATERNION p1 = *q1;
    const D3DXQUATERNION p0 = nearer(p1, *q0);
    const D3DXQUATERNION p2 = nearer(p1, *q2);
    const D3DXQUATERNION p3 = nearer(p2, *q3);
    *aOut = control(p1, p0, p2);
    *bOut = control(p2, p1, p3);
    *cOut = p2;
}
