#pragma once

// Small vector and matrix helpers of the ray tracer. Matrices follow the
// scene's convention: row-major, points as row vectors (p' = p * m).

#include "render/scene/riscene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

struct VxVec3
{
    float x = 0, y = 0, z = 0;

    VxVec3() = default;
    constexpr VxVec3(float x, float y, float z) : x(x), y(y), z(z) {}
    explicit VxVec3(const float* v) : x(v[0]), y(v[1]), z(v[2]) {}

    VxVec3 operator+(const VxVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    VxVec3 operator-(const VxVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    VxVec3 operator-() const { return {-x, -y, -z}; }
    VxVec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    VxVec3 operator*(const VxVec3& o) const { return {x * o.x, y * o.y, z * o.z}; }
    VxVec3& operator+=(const VxVec3& o) { return *this = *this + o; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
};

// The change of a ray's origin and direction from one pixel to the next, in x and y.
struct VxRtRayDifferentials
{
    VxVec3 dOdx, dOdy, dDdx, dDdy;
};

inline float dot(const VxVec3& a, const VxVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VxVec3 cross(const VxVec3& a, const VxVec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const VxVec3& a) { return std::sqrt(dot(a, a)); }
inline VxVec3 normalize(const VxVec3& a)
{
    const float l = length(a);
    return l > 0 ? a * (1.0f / l) : a;
}
inline VxVec3 lerp(const VxVec3& a, const VxVec3& b, float t) { return a + (b - a) * t; }

inline VxVec3 transformPoint(const VxRiMatrix& m, const VxVec3& p)
{
    const float x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
    const float y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
    const float z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2];
    const float w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
    return w != 1.0f && w != 0.0f ? VxVec3(x / w, y / w, z / w) : VxVec3(x, y, z);
}

inline VxVec3 transformVector(const VxRiMatrix& m, const VxVec3& v)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// Normals go through the inverse transposed: with the inverse at hand, n * inverse^T.
inline VxVec3 transformNormal(const VxRiMatrix& inverse, const VxVec3& n)
{
    return {n.x * inverse.m[0][0] + n.y * inverse.m[0][1] + n.z * inverse.m[0][2],
            n.x * inverse.m[1][0] + n.y * inverse.m[1][1] + n.z * inverse.m[1][2],
            n.x * inverse.m[2][0] + n.y * inverse.m[2][1] + n.z * inverse.m[2][2]};
}

// A singular matrix gives the identity.
VxRiMatrix vxInverse(const VxRiMatrix& m);

// The transformation at a time, linear between samples, held outside them.
VxRiMatrix vxMatrixAt(const VxRiMovingMatrix& moving, float time);
// Entry by entry from one matrix to the other, f in [0, 1].
VxRiMatrix vxMatrixLerp(const VxRiMatrix& from, const VxRiMatrix& to, float f);

inline float vxClamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

inline float vxSmoothstep(float e0, float e1, float x)
{
    if (e0 == e1)
        return x < e0 ? 0.0f : 1.0f;
    const float t = vxClamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// A well mixed hash of a pixel, a sample and a dimension, so that the
// samples of a pixel do not depend on which thread or bucket computes them.
inline uint64_t vxHash(uint64_t a, uint64_t b, uint64_t c, uint64_t d)
{
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (uint64_t v : {a, b, c, d}) {
        h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= h >> 30;
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 27;
        h *= 0x94d049bb133111ebull;
        h ^= h >> 31;
    }
    return h;
}

inline float vxUnitFloat(uint64_t h) { return float(h >> 40) * (1.0f / 16777216.0f); }

// The camera sample a shading point was found by (its pixel, its index among
// the pixel's samples) and how many rays from the camera it lies: what the
// sampling of the point's integrals is seeded from.
struct VxRtSampleKey
{
    int x = 0, y = 0;
    uint32_t sample = 0;
    int depth = 0;
};
