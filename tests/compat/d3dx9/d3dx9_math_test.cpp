// The D3DX math against glm, over tables of matrices, vectors and quaternions.
//
// Conventions linking the two:
// - A D3DX matrix (row vectors, m[row][column]) has the same sixteen floats in
//   memory as the glm matrix (column vectors, column-major) of the same
//   transformation, so matrices are compared float for float.
// - D3DXMatrixMultiply(A, B) is glm's B * A.
// - D3DXQuaternionMultiply(q1, q2) is glm's q2 * q1; glm::quat(w, x, y, z).
// - Transforming p by M is glm's M * vec4(p, 1).
#include "compat/d3dx9/d3dx9_math.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

glm::mat4 toGlm(const D3DXMATRIX& m) {
    return glm::make_mat4(&m._11);
}
glm::quat toGlm(const D3DXQUATERNION& q) {
    return glm::quat(q.w, q.x, q.y, q.z);
}
glm::vec3 toGlm(const D3DXVECTOR3& v) {
    return glm::vec3(v.x, v.y, v.z);
}

::testing::AssertionResult near(float expected, float actual, float tolerance) {
    const float scale = std::max(1.0f, std::fabs(expected));
    if (std::fabs(expected - actual) <= tolerance * scale) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

void expectMatrix(const glm::mat4& expected, const D3DXMATRIX& actual, float tolerance = 2e-6f) {
    const float* e = glm::value_ptr(expected);
    const float* a = &actual._11;
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(near(e[i], a[i], tolerance)) << "element " << i;
}

void expectMatrix(const D3DXMATRIX& expected, const D3DXMATRIX& actual, float tolerance = 2e-6f) {
    expectMatrix(toGlm(expected), actual, tolerance);
}

void expectQuat(const glm::quat& expected, const D3DXQUATERNION& actual, float tolerance = 2e-6f) {
    EXPECT_TRUE(near(expected.x, actual.x, tolerance)) << "x";
    EXPECT_TRUE(near(expected.y, actual.y, tolerance)) << "y";
    EXPECT_TRUE(near(expected.z, actual.z, tolerance)) << "z";
    EXPECT_TRUE(near(expected.w, actual.w, tolerance)) << "w";
}

void expectVec(const glm::vec3& expected, const D3DXVECTOR3& actual, float tolerance = 2e-6f) {
    EXPECT_TRUE(near(expected.x, actual.x, tolerance)) << "x";
    EXPECT_TRUE(near(expected.y, actual.y, tolerance)) << "y";
    EXPECT_TRUE(near(expected.z, actual.z, tolerance)) << "z";
}

// A fixed pseudo-random sequence in [-1, 1).
struct Sequence {
    uint32_t state = 12345;
    float next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

D3DXQUATERNION axisAngle(float x, float y, float z, float angle) {
    const D3DXVECTOR3 axis(x, y, z);
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &axis, angle);
    return q;
}

// Unit quaternions: hand-picked ones and a pseudo-random set.
std::vector<D3DXQUATERNION> rotations() {
    std::vector<D3DXQUATERNION> qs = {
        {0, 0, 0, 1},
        axisAngle(1, 0, 0, 0.5f),
        axisAngle(0, 1, 0, -1.25f),
        axisAngle(0, 0, 1, 3.0f),
        axisAngle(1, 1, 1, 2.0f),
        axisAngle(-0.3f, 0.8f, 0.2f, 6.0f),
        axisAngle(0.1f, -0.2f, 0.9f, 3.14159f),
    };
    Sequence s;
    for (int i = 0; i < 24; ++i) {
        D3DXQUATERNION q(s.next(), s.next(), s.next(), s.next());
        D3DXQuaternionNormalize(&q, &q);
        qs.push_back(q);
    }
    return qs;
}

// General matrices with entries in [-2, 2) and a few structured ones.
std::vector<D3DXMATRIX> matrices() {
    std::vector<D3DXMATRIX> ms;
    D3DXMATRIX m;
    ms.push_back(*D3DXMatrixTranslation(&m, 3, -4, 5));
    ms.push_back(*D3DXMatrixScaling(&m, 2, 0.5f, -3));
    ms.push_back(*D3DXMatrixRotationX(&m, 0.7f));
    ms.push_back(*D3DXMatrixPerspectiveFovRH(&m, 0.785398f, 4.0f / 3.0f, 1.0f, 100.0f));
    Sequence s;
    for (int i = 0; i < 16; ++i) {
        float v[16];
        for (float& f : v) f = 2.0f * s.next();
        ms.emplace_back(v);
    }
    return ms;
}

TEST(D3dxMatrix, BuildersMatchGlm) {
    const float angles[] = {0.0f, 0.3f, -1.2f, 1.5707964f, 3.1415927f, 5.5f};
    D3DXMATRIX m;
    for (float a : angles) {
        SCOPED_TRACE(a);
        expectMatrix(glm::rotate(glm::mat4(1.0f), a, glm::vec3(1, 0, 0)),
                     *D3DXMatrixRotationX(&m, a));
        expectMatrix(glm::rotate(glm::mat4(1.0f), a, glm::vec3(0, 1, 0)),
                     *D3DXMatrixRotationY(&m, a));
        expectMatrix(glm::rotate(glm::mat4(1.0f), a, glm::vec3(0, 0, 1)),
                     *D3DXMatrixRotationZ(&m, a));
    }
    struct Triple {
        float x, y, z;
    };
    for (const Triple& t : {Triple{0, 0, 0}, Triple{1, 2, 3}, Triple{-5.5f, 0.25f, 1e4f}}) {
        expectMatrix(glm::translate(glm::mat4(1.0f), glm::vec3(t.x, t.y, t.z)),
                     *D3DXMatrixTranslation(&m, t.x, t.y, t.z), 0.0f);
        expectMatrix(glm::scale(glm::mat4(1.0f), glm::vec3(t.x, t.y, t.z)),
                     *D3DXMatrixScaling(&m, t.x, t.y, t.z), 0.0f);
    }
    // The translation sits in the fourth row.
    D3DXMatrixTranslation(&m, 7, 8, 9);
    EXPECT_EQ(m._41, 7.0f);
    EXPECT_EQ(m._42, 8.0f);
    EXPECT_EQ(m._43, 9.0f);
    EXPECT_TRUE(D3DXMatrixIsIdentity(D3DXMatrixIdentity(&m)));
    EXPECT_FALSE(D3DXMatrixIsIdentity(D3DXMatrixScaling(&m, 1, 1, 2)));

    for (const D3DXQUATERNION& q : rotations()) {
        expectMatrix(glm::mat4_cast(toGlm(q)), *D3DXMatrixRotationQuaternion(&m, &q), 4e-6f);
    }
}

TEST(D3dxMatrix, ViewAndProjectionMatchGlm) {
    struct View {
        D3DXVECTOR3 eye, at, up;
    };
    const View views[] = {
        {{0, 0, 10}, {0, 0, 0}, {0, 1, 0}},
        {{3, 4, -5}, {1, 1, 1}, {0, 1, 0}},
        {{-20, 7.5f, 2}, {0, 1.5f, 0}, {0, 0, 1}},
        {{0.5f, 100, 0.25f}, {0, 0, 0}, {1, 0, 0}},
    };
    D3DXMATRIX m;
    for (const View& v : views) {
        expectMatrix(glm::lookAtRH(toGlm(v.eye), toGlm(v.at), toGlm(v.up)),
                     *D3DXMatrixLookAtRH(&m, &v.eye, &v.at, &v.up), 4e-6f);
        // The eye lands on the origin, the target on the negative z axis.
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &v.eye, &m);
        expectVec(glm::vec3(0, 0, 0), p, 2e-5f);
        D3DXVec3TransformCoord(&p, &v.at, &m);
        EXPECT_LT(p.z, 0.0f);
        EXPECT_NEAR(p.x, 0.0f, 2e-5f);
        EXPECT_NEAR(p.y, 0.0f, 2e-5f);
    }
    struct Projection {
        float fov, aspect, zn, zf;
    };
    for (const Projection& p :
         {Projection{0.785398f, 4.0f / 3.0f, 1, 100}, Projection{1.2f, 16.0f / 9.0f, 0.1f, 5000},
          Projection{0.3f, 1.0f, 10, 20}}) {
        expectMatrix(glm::perspectiveRH_ZO(p.fov, p.aspect, p.zn, p.zf),
                     *D3DXMatrixPerspectiveFovRH(&m, p.fov, p.aspect, p.zn, p.zf), 4e-6f);
        // Depth runs from 0 at the near plane to 1 at the far plane.
        D3DXVECTOR3 nearPoint(0, 0, -p.zn), farPoint(0, 0, -p.zf), out;
        EXPECT_NEAR(D3DXVec3TransformCoord(&out, &nearPoint, &m)->z, 0.0f, 1e-6f);
        EXPECT_NEAR(D3DXVec3TransformCoord(&out, &farPoint, &m)->z, 1.0f, 1e-5f);
    }
}

// D3DXMatrixMultiply(A, B) transforms by A first, then by B.
TEST(D3dxMatrix, MultiplyAppliesTheFirstMatrixFirst) {
    const std::vector<D3DXMATRIX> ms = matrices();
    const D3DXVECTOR3 p(0.3f, -1.7f, 2.5f);
    for (size_t i = 0; i + 1 < ms.size(); ++i) {
        SCOPED_TRACE(i);
        const D3DXMATRIX& a = ms[i];
        const D3DXMATRIX& b = ms[i + 1];
        D3DXMATRIX ab;
        D3DXMatrixMultiply(&ab, &a, &b);
        expectMatrix(toGlm(b) * toGlm(a), ab, 4e-6f);
        EXPECT_EQ(a * b, ab);

        // p * (A B) = (p * A) * B.
        D3DXVECTOR4 once, first;
        D3DXVec3Transform(&once, &p, &ab);
        D3DXVec3Transform(&first, &p, &a);
        const glm::vec4 expected = toGlm(b) * glm::vec4(first.x, first.y, first.z, first.w);
        for (int k = 0; k < 4; ++k) EXPECT_TRUE(near(expected[k], (&once.x)[k], 1e-4f)) << k;

        // The output may be an input.
        D3DXMATRIX alias = a;
        D3DXMatrixMultiply(&alias, &alias, &b);
        EXPECT_EQ(alias, ab);
        alias = b;
        D3DXMatrixMultiply(&alias, &a, &alias);
        EXPECT_EQ(alias, ab);
    }
    // Translation then scaling moves, then scales the moved point.
    D3DXMATRIX t, s, ts;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    D3DXMatrixScaling(&s, 2, 2, 2);
    D3DXMatrixMultiply(&ts, &t, &s);
    D3DXVECTOR3 origin(0, 0, 0), out;
    expectVec(glm::vec3(2, 4, 6), *D3DXVec3TransformCoord(&out, &origin, &ts), 0.0f);
}

TEST(D3dxMatrix, TransposeDeterminantInverse) {
    for (const D3DXMATRIX& m : matrices()) {
        D3DXMATRIX t;
        expectMatrix(glm::transpose(toGlm(m)), *D3DXMatrixTranspose(&t, &m), 0.0f);
        D3DXMATRIX alias = m;
        EXPECT_EQ(*D3DXMatrixTranspose(&alias, &alias), t);

        const float det = D3DXMatrixDeterminant(&m);
        EXPECT_TRUE(near(glm::determinant(toGlm(m)), det, 1e-4f));

        D3DXMATRIX inv;
        float reported = 0.0f;
        ASSERT_EQ(D3DXMatrixInverse(&inv, &reported, &m), &inv);
        EXPECT_EQ(reported, det);
        expectMatrix(glm::inverse(toGlm(m)), inv, 2e-3f);
        D3DXMATRIX product, identity;
        D3DXMatrixIdentity(&identity);
        expectMatrix(identity, *D3DXMatrixMultiply(&product, &m, &inv), 1e-4f);
        alias = m;
        EXPECT_EQ(D3DXMatrixInverse(&alias, nullptr, &alias), &alias);
        EXPECT_EQ(alias, inv);
    }
}

// A singular matrix has no inverse: null, with the identity in out.
TEST(D3dxMatrix, InverseOfSingularIsIdentity) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    D3DXMATRIX zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    D3DXMATRIX flat;
    D3DXMatrixScaling(&flat, 1, 0, 1);
    D3DXMATRIX repeatedRow(1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 0, 0, 0, 1);
    D3DXMATRIX dependentColumns(1, 2, 2, 0, 3, 4, 6, 0, 5, 6, 10, 0, 7, 8, 14, 1);
    D3DXMATRIX withNan(1, 0, 0, 0, 0, nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    D3DXMATRIX withInf(1, 0, 0, 0, 0, inf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    D3DXMATRIX tiny;
    D3DXMatrixScaling(&tiny, 1e-15f, 1e-15f, 1e-15f);  // determinant underflows to zero
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (const D3DXMATRIX* m :
         {&zero, &flat, &repeatedRow, &dependentColumns, &withNan, &withInf, &tiny}) {
        D3DXMATRIX out(2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2);
        EXPECT_EQ(D3DXMatrixInverse(&out, nullptr, m), nullptr);
        EXPECT_EQ(out, identity);
    }
    float det = 5.0f;
    D3DXMATRIX out;
    EXPECT_EQ(D3DXMatrixInverse(&out, &det, &flat), nullptr);
    EXPECT_EQ(det, 0.0f);
}

TEST(D3dxVector, TransformsAndNormalize) {
    const D3DXVECTOR3 points[] = {{0, 0, 0}, {1, 2, 3}, {-4.5f, 0.25f, 9}, {1e3f, -1e3f, 0.5f}};
    for (const D3DXMATRIX& m : matrices()) {
        const glm::mat4 g = toGlm(m);
        for (const D3DXVECTOR3& p : points) {
            const glm::vec4 h = g * glm::vec4(toGlm(p), 1.0f);
            D3DXVECTOR3 out;
            if (std::fabs(h.w) > 1e-2f)
                expectVec(glm::vec3(h) / h.w, *D3DXVec3TransformCoord(&out, &p, &m), 1e-4f);
            expectVec(glm::vec3(g * glm::vec4(toGlm(p), 0.0f)),
                      *D3DXVec3TransformNormal(&out, &p, &m), 1e-5f);
            D3DXVECTOR4 out4;
            D3DXVec3Transform(&out4, &p, &m);
            EXPECT_TRUE(near(h.w, out4.w, 1e-5f));
            // In place.
            D3DXVECTOR3 alias = p;
            D3DXVECTOR3 expected;
            D3DXVec3TransformNormal(&expected, &p, &m);
            EXPECT_EQ(*D3DXVec3TransformNormal(&alias, &alias, &m), expected);
        }
    }
    D3DXMATRIX t;
    D3DXMatrixTranslation(&t, 5, 6, 7);
    D3DXVECTOR3 n(1, 0, 0), out;
    expectVec(glm::vec3(1, 0, 0), *D3DXVec3TransformNormal(&out, &n, &t), 0.0f);  // no translation

    // Including vectors whose squared length underflows or overflows a float.
    for (const D3DXVECTOR3& v : {D3DXVECTOR3(3, 4, 0), D3DXVECTOR3(-1, 2, -3),
                                 D3DXVECTOR3(1e-20f, 0, 0), D3DXVECTOR3(1e-30f, -2e-30f, 1e-44f),
                                 D3DXVECTOR3(1e30f, 1e30f, 0), D3DXVECTOR3(3e38f, -3e38f, 3e38f)}) {
        D3DXVECTOR3 u;
        D3DXVec3Normalize(&u, &v);
        expectVec(glm::normalize(glm::dvec3(v.x, v.y, v.z)), u, 1e-6f);
        EXPECT_NEAR(D3DXVec3Length(&u), 1.0f, 1e-6f);
    }
    const D3DXVECTOR3 zero(0, 0, 0);
    D3DXVECTOR3 u(9, 9, 9);
    EXPECT_EQ(*D3DXVec3Normalize(&u, &zero), zero);

    const D3DXVECTOR3 a(1, 2, 3), b(-4, 5, 0.5f);
    D3DXVECTOR3 c;
    expectVec(glm::cross(toGlm(a), toGlm(b)), *D3DXVec3Cross(&c, &a, &b), 0.0f);
    EXPECT_EQ(D3DXVec3Dot(&a, &b), glm::dot(toGlm(a), toGlm(b)));
}

// RotationAxis normalises its axis: a long or short axis gives the same unit
// quaternion as the unit axis; a zero axis gives no rotation.
TEST(D3dxQuaternion, RotationAxis) {
    struct Case {
        D3DXVECTOR3 axis;
        float angle;
    };
    const Case cases[] = {
        {{1, 0, 0}, 0.5f},           {{0, 3, 0}, -1.0f},    {{0, 0, 0.001f}, 2.0f},
        {{1, 1, 1}, 3.0f},           {{-2, 5, 0.5f}, 6.2f}, {{0.3f, -0.4f, 12}, 0.0f},
        {{1e-10f, 0, 1e-10f}, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        D3DXQUATERNION q;
        D3DXQuaternionRotationAxis(&q, &c.axis, c.angle);
        const glm::vec3 unit = glm::normalize(glm::dvec3(c.axis.x, c.axis.y, c.axis.z));
        expectQuat(glm::angleAxis(c.angle, unit), q);
        EXPECT_NEAR(D3DXQuaternionLength(&q), 1.0f, 1e-6f);
    }
    D3DXQUATERNION q;
    const D3DXVECTOR3 zero(0, 0, 0);
    EXPECT_EQ(*D3DXQuaternionRotationAxis(&q, &zero, 1.5f), D3DXQUATERNION(0, 0, 0, 1));

    // The rotation turns a point as the matrix of the same axis and angle does.
    const D3DXVECTOR3 yAxis(0, 2, 0);
    D3DXQuaternionRotationAxis(&q, &yAxis, 0.9f);
    D3DXMATRIX fromQuaternion, direct;
    D3DXMatrixRotationQuaternion(&fromQuaternion, &q);
    expectMatrix(*D3DXMatrixRotationY(&direct, 0.9f), fromQuaternion, 1e-6f);
}

TEST(D3dxQuaternion, MultiplyIsFirstThenSecond) {
    const std::vector<D3DXQUATERNION> qs = rotations();
    for (size_t i = 0; i + 1 < qs.size(); ++i) {
        const D3DXQUATERNION& q1 = qs[i];
        const D3DXQUATERNION& q2 = qs[i + 1];
        D3DXQUATERNION q;
        D3DXQuaternionMultiply(&q, &q1, &q2);
        expectQuat(toGlm(q2) * toGlm(q1), q, 2e-6f);
        EXPECT_EQ(q1 * q2, q);
        D3DXQUATERNION alias = q1;
        EXPECT_EQ(*D3DXQuaternionMultiply(&alias, &alias, &q2), q);
        alias = q2;
        EXPECT_EQ(*D3DXQuaternionMultiply(&alias, &q1, &alias), q);
    }
    // A quarter turn about z, then a quarter turn about x, takes x to z.
    const D3DXQUATERNION aboutZ = axisAngle(0, 0, 1, 1.5707964f),
                         aboutX = axisAngle(1, 0, 0, 1.5707964f);
    D3DXQUATERNION both;
    D3DXQuaternionMultiply(&both, &aboutZ, &aboutX);
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &both);
    const D3DXVECTOR3 x(1, 0, 0);
    D3DXVECTOR3 out;
    expectVec(glm::vec3(0, 0, 1), *D3DXVec3TransformNormal(&out, &x, &m), 1e-6f);
}

// The matrix of q1 then q2 is the matrix of q1 times the matrix of q2.
TEST(D3dxQuaternion, ComposedQuaternionEqualsComposedMatrix) {
    const std::vector<D3DXQUATERNION> qs = rotations();
    for (size_t i = 0; i < qs.size(); ++i) {
        for (size_t j = 0; j < qs.size(); j += 3) {
            D3DXQUATERNION q;
            D3DXQuaternionMultiply(&q, &qs[i], &qs[j]);
            D3DXMATRIX fromQuaternion, m1, m2, fromMatrices;
            D3DXMatrixRotationQuaternion(&fromQuaternion, &q);
            D3DXMatrixRotationQuaternion(&m1, &qs[i]);
            D3DXMatrixRotationQuaternion(&m2, &qs[j]);
            D3DXMatrixMultiply(&fromMatrices, &m1, &m2);
            expectMatrix(fromMatrices, fromQuaternion, 1e-5f);
        }
    }
}

TEST(D3dxQuaternion, NormalizeInverseConjugate) {
    const D3DXQUATERNION cases[] = {{1, 2, 3, 4},
                                    {-0.5f, 0, 0, 0.1f},
                                    {0, 0, 0, -7},
                                    {1e-20f, 2e-20f, 0, 1e-20f},
                                    {1e-30f, 0, 0, -1e-30f},
                                    {2e30f, 0, 1e30f, 0}};
    for (const D3DXQUATERNION& c : cases) {
        D3DXQUATERNION n, inv, conj;
        D3DXQuaternionNormalize(&n, &c);
        expectQuat(glm::normalize(glm::dquat(c.w, c.x, c.y, c.z)), n, 1e-6f);
        D3DXQuaternionInverse(&inv, &c);
        expectQuat(glm::inverse(glm::dquat(c.w, c.x, c.y, c.z)), inv, 1e-6f);
        expectQuat(glm::conjugate(toGlm(c)), *D3DXQuaternionConjugate(&conj, &c), 0.0f);
    }
    const D3DXQUATERNION zero(0, 0, 0, 0);
    D3DXQUATERNION out(1, 1, 1, 1);
    EXPECT_EQ(*D3DXQuaternionNormalize(&out, &zero), zero);
    out = D3DXQUATERNION(1, 1, 1, 1);
    EXPECT_EQ(*D3DXQuaternionInverse(&out, &zero), zero);
}

TEST(D3dxQuaternion, ToAxisAngleRoundTrip) {
    for (const D3DXQUATERNION& q : rotations()) {
        D3DXVECTOR3 axis;
        float angle = 0.0f;
        D3DXQuaternionToAxisAngle(&q, &axis, &angle);
        EXPECT_EQ(axis, D3DXVECTOR3(q.x, q.y, q.z));  // as it is, not normalised
        EXPECT_TRUE(
            near(static_cast<float>(2.0 * std::acos(static_cast<double>(q.w))), angle, 2e-5f));
        EXPECT_GE(angle, 0.0f);
        EXPECT_LE(angle, 6.2831855f);
        if (D3DXVec3Length(&axis) > 1e-3f) {
            D3DXQUATERNION back;
            D3DXQuaternionRotationAxis(&back, &axis, angle);
            expectQuat(toGlm(q), back, 2e-5f);
        }
    }
    // w just past 1 from rounding still gives an angle, not NaN.
    const D3DXQUATERNION over(0, 0, 0, 1.0000001f);
    float angle = -1.0f;
    D3DXQuaternionToAxisAngle(&over, nullptr, &angle);
    EXPECT_EQ(angle, 0.0f);
}

TEST(D3dxQuaternion, LnAndExp) {
    for (const D3DXQUATERNION& q : rotations()) {
        D3DXQUATERNION ln, back;
        D3DXQuaternionLn(&ln, &q);
        const glm::quat expected = glm::log(toGlm(q));
        EXPECT_EQ(ln.w, 0.0f);
        EXPECT_TRUE(near(expected.x, ln.x, 2e-5f));
        EXPECT_TRUE(near(expected.y, ln.y, 2e-5f));
        EXPECT_TRUE(near(expected.z, ln.z, 2e-5f));
        D3DXQuaternionExp(&back, &ln);
        expectQuat(toGlm(q), back, 2e-5f);
    }
    D3DXQUATERNION identity(0, 0, 0, 1), out;
    EXPECT_EQ(*D3DXQuaternionLn(&out, &identity), D3DXQUATERNION(0, 0, 0, 0));
    const D3DXQUATERNION zero(0, 0, 0, 0);
    EXPECT_EQ(*D3DXQuaternionExp(&out, &zero), identity);
}

// Slerp follows the shorter arc, like glm::slerp.
TEST(D3dxQuaternion, Slerp) {
    const std::vector<D3DXQUATERNION> qs = rotations();
    const float ts[] = {0.0f, 0.1f, 0.5f, 0.75f, 1.0f};
    for (size_t i = 0; i + 1 < qs.size(); ++i) {
        for (float t : ts) {
            SCOPED_TRACE(testing::Message() << i << " t=" << t);
            D3DXQUATERNION q;
            D3DXQuaternionSlerp(&q, &qs[i], &qs[i + 1], t);
            expectQuat(glm::slerp(toGlm(qs[i]), toGlm(qs[i + 1]), t), q, 2e-5f);
            EXPECT_NEAR(D3DXQuaternionLength(&q), 1.0f, 2e-6f);
        }
    }
    // q and -q are one rotation: halfway between them is that rotation, not a
    // spin through the long way.
    const D3DXQUATERNION q = axisAngle(0, 1, 0, 1.0f);
    const D3DXQUATERNION minus = -q;
    D3DXQUATERNION mid;
    D3DXQuaternionSlerp(&mid, &q, &minus, 0.5f);
    expectQuat(toGlm(q), mid, 1e-6f);
    // Nearly equal rotations interpolate without dividing by a vanishing sine.
    const D3DXQUATERNION close = axisAngle(0, 1, 0, 1.0f + 1e-6f);
    D3DXQuaternionSlerp(&mid, &q, &close, 0.5f);
    expectQuat(toGlm(q), mid, 1e-6f);
    EXPECT_TRUE(std::isfinite(mid.w));
}

// SquadSetup gives glm's intermediate control points (after the same sign
// choices), and Squad is glm's squad; the curve passes through the keys and
// has a continuous derivative where two segments meet.
TEST(D3dxQuaternion, SquadSetupAndSquad) {
    std::vector<D3DXQUATERNION> keys = {
        axisAngle(0, 1, 0, 0.0f),    axisAngle(0, 1, 0, 0.8f), axisAngle(1, 1, 0, 1.6f),
        axisAngle(1, 0, 0.5f, 2.0f), axisAngle(0, 0, 1, 2.9f), axisAngle(-1, 0.3f, 0.2f, 1.0f),
    };
    keys[2] = -keys[2];  // the same rotation with the other sign
    const auto signed_ = [](const D3DXQUATERNION& p, const D3DXQUATERNION& q) {
        return D3DXQuaternionDot(&p, &q) < 0.0f ? -q : q;
    };

    const auto segment = [&](size_t i, D3DXQUATERNION* a, D3DXQUATERNION* b, D3DXQUATERNION* c) {
        D3DXQuaternionSquadSetup(a, b, c, &keys[i - 1], &keys[i], &keys[i + 1], &keys[i + 2]);
    };
    const auto at = [&](size_t i, float t) {
        D3DXQUATERNION a, b, c, q;
        segment(i, &a, &b, &c);
        D3DXQuaternionSquad(&q, &keys[i], &a, &b, &c, t);
        return q;
    };

    for (size_t i = 1; i + 2 < keys.size(); ++i) {
        SCOPED_TRACE(i);
        D3DXQUATERNION a, b, c;
        segment(i, &a, &b, &c);
        const glm::quat g1 = toGlm(keys[i]);
        const glm::quat g0 = toGlm(signed_(keys[i], keys[i - 1]));
        const glm::quat g2 = toGlm(signed_(keys[i], keys[i + 1]));
        const glm::quat g3 = toGlm(signed_(D3DXQUATERNION(g2.x, g2.y, g2.z, g2.w), keys[i + 2]));
        expectQuat(g2, c, 0.0f);
        expectQuat(glm::intermediate(g0, g1, g2), a, 2e-5f);
        expectQuat(glm::intermediate(g1, g2, g3), b, 2e-5f);
        for (float t : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
            D3DXQUATERNION q;
            D3DXQuaternionSquad(&q, &keys[i], &a, &b, &c, t);
            expectQuat(glm::squad(g1, g2, toGlm(a), toGlm(b), t), q, 2e-5f);
        }
        // Through the keys (up to sign).
        expectQuat(g1, at(i, 0.0f), 1e-6f);
        expectQuat(g2, at(i, 1.0f), 1e-6f);
    }

    // The derivative is continuous at keys 2 and 3, where segments meet (the
    // later segment's values taken with the sign of the earlier one's end).
    const float h = 1e-2f;
    for (size_t joint = 2; joint <= 3; ++joint) {
        SCOPED_TRACE(joint);
        const D3DXQUATERNION end = at(joint - 1, 1.0f), before = at(joint - 1, 1.0f - h);
        const D3DXQUATERNION start = signed_(end, at(joint, 0.0f)),
                             after = signed_(end, at(joint, h));
        expectQuat(toGlm(end), start, 1e-6f);
        for (int k = 0; k < 4; ++k) {
            const float left = ((&end.x)[k] - (&before.x)[k]) / h;
            const float right = ((&after.x)[k] - (&start.x)[k]) / h;
            EXPECT_NEAR(left, right, 2e-2f) << "component " << k;
        }
    }
}

}  // namespace

namespace {

// RotationQuaternion uses the rotation formula on the quaternion as given: a non-unit quaternion
// is not normalised first (the matrix then also scales), and the entries are those of the
// formula, computed here in double.
TEST(D3dxMatrix, RotationQuaternionDoesNotNormalise) {
    const D3DXQUATERNION cases[] = {
        {0.0f, 0.0f, 0.0f, 2.0f}, {1.0f, 2.0f, 3.0f, 4.0f},   {0.5f, -0.25f, 0.0f, 0.1f},
        {0.0f, 0.0f, 0.0f, 0.0f}, {-3.0f, 0.5f, 1.5f, -1.0f},
    };
    for (const D3DXQUATERNION& q : cases) {
        SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z << " " << q.w);
        const double x = q.x, y = q.y, z = q.z, w = q.w;
        const double e[3][3] = {
            {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
            {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
            {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)},
        };
        D3DXMATRIX m;
        D3DXMatrixRotationQuaternion(&m, &q);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.m[r][c], e[r][c], 1e-5) << r << c;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(m.m[i][3], 0.0f);
            EXPECT_EQ(m.m[3][i], 0.0f);
        }
        EXPECT_EQ(m._44, 1.0f);
    }
}

// Known points through a view and projection: the frustum's edges land on the edges of the
// clip square, depth 0 at the near plane and 1 at the far plane, points behind the eye get w < 0.
TEST(D3dxMatrix, ProjectionOfKnownPoints) {
    const float fov = 1.0471976f;  // 60 degrees
    const float aspect = 2.0f, zn = 2.0f, zf = 50.0f;
    D3DXMATRIX view, proj, both;
    const D3DXVECTOR3 eye(0, 0, 0), at(0, 0, -1), up(0, 1, 0);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&proj, fov, aspect, zn, zf);
    D3DXMatrixMultiply(&both, &view, &proj);
    const float t = std::tan(fov / 2);
    struct Case {
        D3DXVECTOR3 point;
        float x, y, z;
    };
    const Case cases[] = {
        {{0, 0, -zn}, 0, 0, 0},
        {{0, 0, -zf}, 0, 0, 1},
        {{0, t * 10, -10}, 0, 1, (10 - zn) * zf / ((zf - zn) * 10)},
        {{aspect * t * 10, 0, -10}, 1, 0, (10 - zn) * zf / ((zf - zn) * 10)},
        {{-aspect * t * zf, -t * zf, -zf}, -1, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << " " << c.point.y << " " << c.point.z);
        D3DXVECTOR3 out;
        D3DXVec3TransformCoord(&out, &c.point, &both);
        EXPECT_NEAR(out.x, c.x, 1e-5f);
        EXPECT_NEAR(out.y, c.y, 1e-5f);
        EXPECT_NEAR(out.z, c.z, 1e-5f);
    }
    D3DXVECTOR4 behind;
    const D3DXVECTOR3 back(0, 0, 5);
    D3DXVec3Transform(&behind, &back, &both);
    EXPECT_LT(behind.w, 0.0f);

    // A view from elsewhere: the target is straight ahead at its distance.
    const D3DXVECTOR3 eye2(3, 4, 5), at2(3, 4, -7);
    D3DXMatrixLookAtRH(&view, &eye2, &at2, &up);
    D3DXVECTOR3 seen;
    D3DXVec3TransformCoord(&seen, &at2, &view);
    expectVec(glm::vec3(0, 0, -12), seen, 1e-5f);
    const D3DXVECTOR3 above(3, 5, 5);
    D3DXVec3TransformCoord(&seen, &above, &view);
    expectVec(glm::vec3(0, 1, 0), seen, 1e-6f);
}

// Slerp gives its end points at t = 0 and 1, keeps unit length and constant angular speed, and
// takes the short arc when the two are more than 90 degrees apart.
TEST(D3dxQuaternion, SlerpIdentities) {
    const D3DXQUATERNION a = axisAngle(0, 0, 1, 0.2f), b = axisAngle(0, 0, 1, 2.2f);
    D3DXQUATERNION q;
    expectQuat(toGlm(a), *D3DXQuaternionSlerp(&q, &a, &b, 0.0f), 1e-6f);
    expectQuat(toGlm(b), *D3DXQuaternionSlerp(&q, &a, &b, 1.0f), 1e-6f);
    for (float t : {0.1f, 0.4f, 0.7f}) {
        SCOPED_TRACE(t);
        expectQuat(toGlm(axisAngle(0, 0, 1, 0.2f + 2.0f * t)), *D3DXQuaternionSlerp(&q, &a, &b, t),
                   2e-6f);
    }
    // b' = -b is the same rotation; the path from a to b' is the short one, so halfway is the
    // rotation by 1.2 (not the long way round by 1.2 + pi).
    const D3DXQUATERNION bm = -b;
    D3DXQuaternionSlerp(&q, &a, &bm, 0.5f);
    const D3DXQUATERNION mid = axisAngle(0, 0, 1, 1.2f);
    EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&q, &mid)), 1.0f, 1e-6f);
    // An angle beyond pi between the rotations (3.0 then -3.0 about z: 0.283 apart the short
    // way): halfway lies at pi, not at 0.
    const D3DXQUATERNION p = axisAngle(0, 0, 1, 3.0f), n = axisAngle(0, 0, 1, -3.0f);
    D3DXQuaternionSlerp(&q, &p, &n, 0.5f);
    const D3DXQUATERNION half = axisAngle(0, 0, 1, 3.14159265f);
    EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&q, &half)), 1.0f, 1e-6f);
}

TEST(D3dxVector, ComponentHelpersMatchGlm) {
    Sequence s;
    for (int i = 0; i < 20; ++i) {
        const D3DXVECTOR3 a(s.next(), s.next(), s.next()), b(s.next(), s.next(), s.next());
        const float k = s.next();
        D3DXVECTOR3 o;
        expectVec(toGlm(a) + toGlm(b), *D3DXVec3Add(&o, &a, &b), 0.0f);
        expectVec(toGlm(a) - toGlm(b), *D3DXVec3Subtract(&o, &a, &b), 0.0f);
        expectVec(toGlm(a) * k, *D3DXVec3Scale(&o, &a, k), 0.0f);
        expectVec(glm::mix(toGlm(a), toGlm(b), k), *D3DXVec3Lerp(&o, &a, &b, k), 1e-6f);
        expectVec(glm::min(toGlm(a), toGlm(b)), *D3DXVec3Minimize(&o, &a, &b), 0.0f);
        expectVec(glm::max(toGlm(a), toGlm(b)), *D3DXVec3Maximize(&o, &a, &b), 0.0f);
    }
}

}  // namespace
