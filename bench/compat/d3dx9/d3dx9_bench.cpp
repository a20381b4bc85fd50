// The D3DX math against glm (the peer), on the operations the animation and
// battle code run per bone and per frame. Each pair works on the same inputs:
// 256 matrices, quaternions or points, cycled.
#include "compat/d3dx9/d3dx9_math.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/quaternion.hpp>

#include <cstdint>
#include <vector>

namespace {

constexpr size_t kCount = 256;

float next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
}

struct Inputs {
    std::vector<D3DXMATRIX> matrices;
    std::vector<glm::mat4> glmMatrices;
    std::vector<D3DXQUATERNION> quaternions;
    std::vector<glm::quat> glmQuaternions;
    std::vector<D3DXVECTOR3> points;
    std::vector<glm::vec3> glmPoints;

    Inputs() {
        uint32_t state = 99;
        for (size_t i = 0; i < kCount; ++i) {
            // Rotation, scaling and translation: invertible, like bone matrices.
            D3DXQUATERNION q(next(state), next(state), next(state), next(state));
            D3DXQuaternionNormalize(&q, &q);
            D3DXMATRIX r, s, t, m;
            D3DXMatrixRotationQuaternion(&r, &q);
            D3DXMatrixScaling(&s, 1.5f + next(state), 1.5f + next(state), 1.5f + next(state));
            D3DXMatrixTranslation(&t, 10 * next(state), 10 * next(state), 10 * next(state));
            D3DXMatrixMultiply(&m, &s, &r);
            D3DXMatrixMultiply(&m, &m, &t);
            matrices.push_back(m);
            glmMatrices.push_back(glm::make_mat4(&m._11));
            quaternions.push_back(q);
            glmQuaternions.push_back(glm::quat(q.w, q.x, q.y, q.z));
            const D3DXVECTOR3 p(next(state), next(state), next(state));
            points.push_back(p);
            glmPoints.push_back(glm::vec3(p.x, p.y, p.z));
        }
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

void D3dx_MatrixMultiply(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        D3DXMATRIX out;
        D3DXMatrixMultiply(&out, &in.matrices[i], &in.matrices[(i + 1) % kCount]);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(D3dx_MatrixMultiply);

void Glm_MatrixMultiply(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        glm::mat4 out = in.glmMatrices[(i + 1) % kCount] * in.glmMatrices[i];
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(Glm_MatrixMultiply);

void D3dx_MatrixInverse(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        D3DXMATRIX out;
        benchmark::DoNotOptimize(D3DXMatrixInverse(&out, nullptr, &in.matrices[i]));
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(D3dx_MatrixInverse);

void Glm_MatrixInverse(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        glm::mat4 out = glm::inverse(in.glmMatrices[i]);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(Glm_MatrixInverse);

void D3dx_RotationQuaternion(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        D3DXMATRIX out;
        D3DXMatrixRotationQuaternion(&out, &in.quaternions[i]);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(D3dx_RotationQuaternion);

void Glm_RotationQuaternion(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        glm::mat4 out = glm::mat4_cast(in.glmQuaternions[i]);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(Glm_RotationQuaternion);

void D3dx_QuaternionSlerp(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    float t = 0.0f;
    for (auto _ : state) {
        D3DXQUATERNION out;
        D3DXQuaternionSlerp(&out, &in.quaternions[i], &in.quaternions[(i + 1) % kCount], t);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
        t = t < 0.95f ? t + 0.05f : 0.0f;
    }
}
BENCHMARK(D3dx_QuaternionSlerp);

void Glm_QuaternionSlerp(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    float t = 0.0f;
    for (auto _ : state) {
        glm::quat out = glm::slerp(in.glmQuaternions[i], in.glmQuaternions[(i + 1) % kCount], t);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
        t = t < 0.95f ? t + 0.05f : 0.0f;
    }
}
BENCHMARK(Glm_QuaternionSlerp);

void D3dx_Vec3TransformCoord(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        D3DXVECTOR3 out;
        D3DXVec3TransformCoord(&out, &in.points[i], &in.matrices[(i + 7) % kCount]);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(D3dx_Vec3TransformCoord);

void Glm_Vec3TransformCoord(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        const glm::vec4 h = in.glmMatrices[(i + 7) % kCount] * glm::vec4(in.glmPoints[i], 1.0f);
        glm::vec3 out = glm::vec3(h) / h.w;
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(Glm_Vec3TransformCoord);

void D3dx_QuaternionRotationAxis(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        D3DXQUATERNION out;
        D3DXQuaternionRotationAxis(&out, &in.points[i], in.points[(i + 3) % kCount].x * 3.0f);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(D3dx_QuaternionRotationAxis);

void Glm_QuaternionRotationAxis(benchmark::State& state) {
    const Inputs& in = inputs();
    size_t i = 0;
    for (auto _ : state) {
        glm::quat out = glm::angleAxis(in.glmPoints[(i + 3) % kCount].x * 3.0f,
                                       glm::normalize(in.glmPoints[i]));
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kCount;
    }
}
BENCHMARK(Glm_QuaternionRotationAxis);

}  // namespace
