// Bit-for-bit stability of the D3DX math. The battle and the animation feed these results into
// replays and lockstep play, so their bits are pinned by a hash per function over a fixed table of
// inputs; the normal and the sanitizer builds must reproduce them. Functions built only from
// + - * / and sqrt are pinned apart from those that reach the module's sine, cosine, tangent or
// arc cosine, so a change in those kernels shows which results it moves. A deliberate change
// re-pins the hashes (recorded replays then no longer match). g++ at -O0 and -O2 and clang 14
// give these same bits.
#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <vector>

#include "compat/d3dx9/LMath.h"

namespace {

struct Sequence {
    uint32_t state = 20261219;
    float next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    // n values drawn in order (the arguments of one call are evaluated in an order the compiler
    // chooses, so draws are never made inside one argument list).
    template <size_t N>
    std::array<float, N> take(float scale) {
        std::array<float, N> v;
        for (float& f : v) f = scale * next();
        return v;
    }
};

struct Inputs {
    std::vector<D3DXVECTOR3> vectors;
    std::vector<D3DXQUATERNION> quats;  // unit and non-unit
    std::vector<D3DXMATRIX> matrices;
    std::vector<float> scalars;  // angles and parameters in [-4, 4)
};

const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs r;
        Sequence s;
        for (int i = 0; i < 64; ++i) {
            r.vectors.emplace_back(s.take<3>(4.0f).data());
            r.quats.emplace_back(s.take<4>(1.0f).data());
            float m[16];
            for (float& f : m) f = 2 * s.next();
            r.matrices.emplace_back(m);
            r.scalars.push_back(4 * s.next());
        }
        // Edge values: zero vector and quaternion, identity, a singular matrix.
        r.vectors.emplace_back(0.0f, 0.0f, 0.0f);
        r.quats.emplace_back(0.0f, 0.0f, 0.0f, 0.0f);
        r.quats.emplace_back(0.0f, 0.0f, 0.0f, 1.0f);
        D3DXMATRIX m;
        r.matrices.push_back(*D3DXMatrixIdentity(&m));
        r.matrices.push_back(*D3DXMatrixScaling(&m, 1.0f, 0.0f, 1.0f));
        r.scalars.push_back(0.0f);
        r.scalars.push_back(1.0f);
        return r;
    }();
    return in;
}

D3DXQUATERNION unit(const D3DXQUATERNION& q) {
    D3DXQUATERNION u;
    return *D3DXQuaternionNormalize(&u, &q);
}

// A pinned function group: its name, the hash of its results and how to feed them.
struct Pinned {
    const char* name;
    uint64_t expected;
    std::function<void(dmath::StateHash&, const Inputs&)> feed;
};

const Pinned kPinned[] = {
    // Arithmetic and sqrt only.
    {"Vec3Normalize/Length/Cross", 0x47044ec459388c51ull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (size_t i = 0; i < in.vectors.size(); ++i) {
             const D3DXVECTOR3& a = in.vectors[i];
             const D3DXVECTOR3& b = in.vectors[(i + 1) % in.vectors.size()];
             D3DXVECTOR3 o;
             hashState(h, *D3DXVec3Normalize(&o, &a));
             h.f32(D3DXVec3Length(&a));
             hashState(h, *D3DXVec3Cross(&o, &a, &b));
             hashState(h, *D3DXVec3Lerp(&o, &a, &b, 0.3f));
         }
     }},
    {"Vec3Transform/Coord/Normal", 0xa6cbfa093a61856dull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (const D3DXMATRIX& m : in.matrices)
             for (size_t i = 0; i < in.vectors.size(); i += 7) {
                 D3DXVECTOR3 o;
                 D3DXVECTOR4 o4;
                 hashState(h, *D3DXVec3Transform(&o4, &in.vectors[i], &m));
                 hashState(h, *D3DXVec3TransformCoord(&o, &in.vectors[i], &m));
                 hashState(h, *D3DXVec3TransformNormal(&o, &in.vectors[i], &m));
             }
     }},
    {"MatrixMultiply/Transpose", 0xdc0a1447e5e2514dull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (size_t i = 0; i < in.matrices.size(); ++i) {
             D3DXMATRIX o;
             hashState(h, *D3DXMatrixMultiply(&o, &in.matrices[i],
                                              &in.matrices[(i + 3) % in.matrices.size()]));
             hashState(h, *D3DXMatrixTranspose(&o, &in.matrices[i]));
         }
     }},
    {"MatrixInverse/Determinant", 0x898024f4e41f50acull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (const D3DXMATRIX& m : in.matrices) {
             D3DXMATRIX o;
             float det = 0.0f;
             h.boolean(D3DXMatrixInverse(&o, &det, &m) != nullptr);
             hashState(h, o).f32(det).f32(D3DXMatrixDeterminant(&m));
         }
     }},
    {"MatrixRotationQuaternion/Translation/Scaling", 0x637c00f6e57088ffull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (size_t i = 0; i < in.quats.size(); ++i) {
             D3DXMATRIX o;
             hashState(h, *D3DXMatrixRotationQuaternion(&o, &in.quats[i]));  // as given
             const D3DXVECTOR3& v = in.vectors[i % in.vectors.size()];
             hashState(h, *D3DXMatrixTranslation(&o, v.x, v.y, v.z));
             hashState(h, *D3DXMatrixScaling(&o, v.x, v.y, v.z));
         }
     }},
    {"MatrixLookAtRH", 0xd5ed4ed61babded8ull,
     [](dmath::StateHash& h, const Inputs& in) {
         const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
         for (size_t i = 0; i + 1 < in.vectors.size(); ++i) {
             D3DXMATRIX o;
             hashState(h, *D3DXMatrixLookAtRH(&o, &in.vectors[i], &in.vectors[i + 1], &up));
         }
     }},
    {"QuaternionMultiply/Normalize/Inverse/Conjugate", 0x5f9bff1eed39e0e1ull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (size_t i = 0; i < in.quats.size(); ++i) {
             const D3DXQUATERNION& a = in.quats[i];
             const D3DXQUATERNION& b = in.quats[(i + 5) % in.quats.size()];
             D3DXQUATERNION o;
             hashState(h, *D3DXQuaternionMultiply(&o, &a, &b));
             hashState(h, *D3DXQuaternionNormalize(&o, &a));
             hashState(h, *D3DXQuaternionInverse(&o, &a));
             hashState(h, *D3DXQuaternionConjugate(&o, &a));
             h.f32(D3DXQuaternionLength(&a));
         }
     }},
    // Through the module's transcendental kernels.
    {"MatrixRotationX/Y/Z", 0x754bfe6e6ca42795ull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (float a : in.scalars) {
             D3DXMATRIX o;
             hashState(h, *D3DXMatrixRotationX(&o, a));
             hashState(h, *D3DXMatrixRotationY(&o, a));
             hashState(h, *D3DXMatrixRotationZ(&o, a));
         }
     }},
    {"MatrixPerspectiveFovRH", 0x5ae651897cb1cd81ull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (float a : in.scalars) {
             D3DXMATRIX o;
             const float fov = 0.1f + 0.35f * (a + 4.0f);  // (0.1, 2.9)
             hashState(h, *D3DXMatrixPerspectiveFovRH(&o, fov, 4.0f / 3.0f, 0.5f, 300.0f));
         }
     }},
    {"QuaternionRotationAxis/ToAxisAngle", 0x71c72f1fa58cccddull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (size_t i = 0; i < in.vectors.size(); ++i) {
             D3DXQUATERNION q;
             hashState(h, *D3DXQuaternionRotationAxis(&q, &in.vectors[i],
                                                      in.scalars[i % in.scalars.size()]));
             D3DXVECTOR3 axis;
             float angle = 0.0f;
             D3DXQuaternionToAxisAngle(&in.quats[i % in.quats.size()], &axis, &angle);
             hashState(h, axis).f32(angle);
         }
     }},
    {"QuaternionLn/Exp", 0x1e185d93822fe446ull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (const D3DXQUATERNION& q : in.quats) {
             D3DXQUATERNION o;
             const D3DXQUATERNION u = unit(q);
             hashState(h, *D3DXQuaternionLn(&o, &u));
             hashState(h, *D3DXQuaternionExp(&o, &q));
         }
     }},
    {"QuaternionSlerp", 0xda355e97049e3e80ull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (size_t i = 0; i + 1 < in.quats.size(); ++i) {
             const D3DXQUATERNION a = unit(in.quats[i]), b = unit(in.quats[i + 1]);
             for (float t : {0.0f, 0.25f, 0.5f, 0.8f, 1.0f}) {
                 D3DXQUATERNION o;
                 hashState(h, *D3DXQuaternionSlerp(&o, &a, &b, t));
             }
         }
     }},
    {"QuaternionSquadSetup/Squad", 0x7c464fbba3ea05a1ull,
     [](dmath::StateHash& h, const Inputs& in) {
         for (size_t i = 0; i + 3 < in.quats.size(); ++i) {
             const D3DXQUATERNION q0 = unit(in.quats[i]), q1 = unit(in.quats[i + 1]),
                                  q2 = unit(in.quats[i + 2]), q3 = unit(in.quats[i + 3]);
             D3DXQUATERNION a, b, c, o;
             D3DXQuaternionSquadSetup(&a, &b, &c, &q0, &q1, &q2, &q3);
             hashState(h, a);
             hashState(h, b);
             hashState(h, c);
             for (float t : {0.0f, 0.3f, 0.6f, 1.0f})
                 hashState(h, *D3DXQuaternionSquad(&o, &q1, &a, &b, &c, t));
         }
     }},
};

TEST(D3dxDeterminism, ResultsMatchPinnedHashes) {
    for (const Pinned& p : kPinned) {
        dmath::StateHash h;
        p.feed(h, inputs());
        EXPECT_EQ(h.value(), p.expected) << p.name << ": 0x" << std::hex << h.value() << "ull";
    }
}

}  // namespace
