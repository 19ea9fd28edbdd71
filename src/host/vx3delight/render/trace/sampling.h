#pragma once

// The sample points of the renderer's integrals over a shading point (an area
// light's shape, a hemisphere of directions): Owen-scrambled Sobol points in
// two dimensions. Any power-of-two run of them starting at a multiple of its
// size is a (0, m, 2)-net, so that the error falls about as 1/N or faster
// instead of 1/sqrt(N); the index is shuffled and the points scrambled by a
// hash of the pixel, the depth and the integral, so that neighbouring pixels
// and different integrals are uncorrelated. Points are seeded from the camera
// sample alone (VxRtSampleKey), never from a thread or a bucket.

#include "render/rtmath.h"

#include <cmath>
#include <cstdint>

// What names one integral of a shading point: its kind and, for a light, which one.
enum class VxRtIntegral : uint64_t { AreaLight = 1, Hemisphere = 2 };

// The sequences' arithmetic, inline: it runs once per ray.
namespace vxrtsampling {

inline uint32_t reverseBits(uint32_t x)
{
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
    x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
    return (x >> 16) | (x << 16);
}

// Laine and Karras's hash, improved by Burley: each bit of the result depends
// only on the bits below it, which makes it, applied to reversed bits, an Owen
// scramble (a random flip of each digit, chosen by the digits above it).
inline uint32_t nestedScramble(uint32_t x, uint32_t seed)
{
    x = reverseBits(x);
    x += seed;
    x ^= x * 0x6c50b47cu;
    x ^= x * 0xb82f1e52u;
    x ^= x * 0xc7afe638u;
    x ^= x * 0x8d22f6e6u;
    return reverseBits(x);
}

// The second Sobol dimension, that of the primitive polynomial x + 1 (the
// first is van der Corput's, the reversed bits): the XOR of the direction
// numbers of the index's bits, looked up a byte at a time.
struct SobolTables
{
    uint32_t byByte[4][256];
    SobolTables()
    {
        uint32_t v[32];
        v[0] = 1u << 31;
        for (int k = 1; k < 32; ++k)
            v[k] = v[k - 1] ^ (v[k - 1] >> 1);
        for (int b = 0; b < 4; ++b)
            for (uint32_t x = 0; x < 256; ++x) {
                uint32_t r = 0;
                for (int j = 0; j < 8; ++j)
                    if (x & (1u << j))
                        r ^= v[8 * b + j];
                byByte[b][x] = r;
            }
    }
};

extern const SobolTables sobolTables;

inline uint32_t sobol1(uint32_t i)
{
    return sobolTables.byByte[0][i & 0xff] ^ sobolTables.byByte[1][(i >> 8) & 0xff] ^
           sobolTables.byByte[2][(i >> 16) & 0xff] ^ sobolTables.byByte[3][i >> 24];
}

inline float unit(uint32_t bits) { return float(bits >> 8) * (1.0f / 16777216.0f); }

} // namespace vxrtsampling

// The 2D sequence of one integral at a camera sample. The camera sample s of
// a pixel takes the points [s * n, (s + 1) * n) of its pixel's sequence, so
// that the samples of a pixel together are as well spread as each one alone.
class VxRtSequence
{
public:
    VxRtSequence(const VxRtSampleKey& key, VxRtIntegral integral, uint64_t which);
    // The point of an index, in [0, 1)^2.
    void point(uint32_t index, float& u, float& v) const
    {
        using namespace vxrtsampling;
        const uint32_t i = nestedScramble(index, shuffle);
        u = unit(nestedScramble(reverseBits(i), scrambleU));
        v = unit(nestedScramble(sobol1(i), scrambleV));
    }

private:
    uint32_t shuffle, scrambleU, scrambleV;
};

// The direction at angle acos(c) from N (normalized; s its sine) and azimuth phi about it.
inline VxVec3 vxRtAroundAxis(const VxVec3& N, float s, float c, float phi)
{
    // Any frame around N (Duff et al.'s branchless basis).
    const float sign = std::copysign(1.0f, N.z);
    const float a = -1 / (sign + N.z), b = N.x * N.y * a;
    const VxVec3 T(1 + sign * N.x * N.x * a, sign * b, -sign * N.x);
    const VxVec3 B(b, sign + N.y * N.y * a, -N.y);
    return T * (s * std::cos(phi)) + B * (s * std::sin(phi)) + N * c;
}

// A direction around N (normalized) within coneangle of it (at most pi / 2),
// distributed as the cosine of its angle to N, from a point (u, v) of the unit square.
inline VxVec3 vxRtCosineDirection(const VxVec3& N, float coneangle, float u, float v)
{
    // Uniform on the disc under the cone's cap (Malley): sin^2 of the angle uniform in [0, sin^2 coneangle].
    const float limit = coneangle >= float(M_PI / 2) ? 1.0f : std::sin(std::max(0.0f, coneangle));
    const float sin2 = v * limit * limit;
    return vxRtAroundAxis(N, std::sqrt(sin2), std::sqrt(std::max(0.0f, 1 - sin2)), float(2 * M_PI) * u);
}

// A direction around N (normalized) within coneangle of it (at most pi),
// uniform over the cone's solid angle, from a point (u, v) of the unit square.
inline VxVec3 vxRtUniformDirection(const VxVec3& N, float coneangle, float u, float v)
{
    // The cosine of the angle uniform in [cos coneangle, 1].
    const float c = 1 - v * (1 - std::cos(std::min(std::max(0.0f, coneangle), float(M_PI))));
    return vxRtAroundAxis(N, std::sqrt(std::max(0.0f, 1 - c * c)), c, float(2 * M_PI) * u);
}
