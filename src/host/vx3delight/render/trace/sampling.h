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
#include <cstring>

// What names one integral of a shading point: its kind and, for a light, which one.
enum class VxRtIntegral : uint64_t { AreaLight = 1, Hemisphere = 2 };

// The sequences' arithmetic, inline: it runs once per ray. Each function
// takes one uint32_t or Bits4, four of them in the lanes of a vector (the
// same operations on each lane, so that four points at once are bit for bit
// those made one at a time).
namespace vxrtsampling {

typedef uint32_t Bits4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef float Floats4 __attribute__((vector_size(16)));

template <typename Bits> inline Bits reverseBits(Bits x)
{
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
    x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
    return (x >> 16) | (x << 16);
}

// Laine and Karras's hash, improved by Burley: each bit of the result depends
// only on the bits below it, which makes it, applied to reversed bits, an Owen
// scramble (a random flip of each digit, chosen by the digits above it):
// the scramble of x is reverseBits(laineKarras(reverseBits(x), seed)).
template <typename Bits> inline Bits laineKarras(Bits x, uint32_t seed)
{
    x += seed;
    x ^= x * 0x6c50b47cu;
    x ^= x * 0xb82f1e52u;
    x ^= x * 0xc7afe638u;
    x ^= x * 0x8d22f6e6u;
    return x;
}

// The second Sobol dimension, that of the primitive polynomial x + 1 (the
// first is van der Corput's, the reversed bits), reversed. Its direction
// numbers are the rows of Pascal's triangle mod 2: bit m of the result is the
// parity of the index's bits k whose binary digits include m's (Lucas), which
// five butterfly steps sum.
template <typename Bits> inline Bits reversedSobol(Bits i)
{
    i ^= (i >> 1) & 0x55555555u;
    i ^= (i >> 2) & 0x33333333u;
    i ^= (i >> 4) & 0x0f0f0f0fu;
    i ^= (i >> 8) & 0x00ff00ffu;
    i ^= (i >> 16) & 0x0000ffffu;
    return i;
}

// The index Owen-scrambled (i), then the scrambles of its two Sobol
// dimensions, reverseBits(i) and sobol(i), as bits; the scrambles hash
// reversed bits, so that the first one's reversal cancels.
template <typename Bits>
inline void scrambledSobol(Bits index, uint32_t shuffle, uint32_t scrambleU, uint32_t scrambleV, Bits& u, Bits& v)
{
    const Bits i = reverseBits(laineKarras(reverseBits(index), shuffle));
    u = reverseBits(laineKarras(i, scrambleU));
    v = reverseBits(laineKarras(reversedSobol(i), scrambleV));
}

// The top 24 bits in [0, 1), exactly.
inline float unit(uint32_t bits) { return float(bits >> 8) * (1.0f / 16777216.0f); }
inline Floats4 unit(Bits4 bits) { return __builtin_convertvector(Ints4(bits >> 8), Floats4) * (1.0f / 16777216.0f); }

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
        uint32_t bu, bv;
        vxrtsampling::scrambledSobol(index, shuffle, scrambleU, scrambleV, bu, bv);
        u = vxrtsampling::unit(bu);
        v = vxrtsampling::unit(bv);
    }
    // The points of first .. first + 3, as point gives them.
    void points(uint32_t first, float u[4], float v[4]) const
    {
        using namespace vxrtsampling;
        Bits4 bu, bv;
        scrambledSobol(Bits4{0, 1, 2, 3} + first, shuffle, scrambleU, scrambleV, bu, bv);
        const Floats4 fu = unit(bu), fv = unit(bv);
        std::memcpy(u, &fu, sizeof fu);
        std::memcpy(v, &fv, sizeof fv);
    }

private:
    uint32_t shuffle, scrambleU, scrambleV;
};

// Any frame T, B around N (normalized): Duff et al.'s branchless basis.
inline void vxRtFrame(const VxVec3& N, VxVec3& T, VxVec3& B)
{
    const float sign = std::copysign(1.0f, N.z);
    const float a = -1 / (sign + N.z), b = N.x * N.y * a;
    T = VxVec3(1 + sign * N.x * N.x * a, sign * b, -sign * N.x);
    B = VxVec3(b, sign + N.y * N.y * a, -N.y);
}

// The direction at angle acos(c) from N (normalized; s its sine) and azimuth phi about it.
inline VxVec3 vxRtAroundAxis(const VxVec3& N, float s, float c, float phi)
{
    VxVec3 T, B;
    vxRtFrame(N, T, B);
    return T * (s * std::cos(phi)) + B * (s * std::sin(phi)) + N * c;
}

// The directions within coneangle (at most pi / 2) of N (normalized),
// distributed as the cosine of their angle to N, from points (u, v) of the
// unit square; the frame around N made once for all the directions of a cone.
class VxRtCosineCone
{
public:
    VxRtCosineCone(const VxVec3& N, float coneangle)
        : N(N), limit(coneangle >= float(M_PI / 2) ? 1.0f : std::sin(std::max(0.0f, coneangle)))
    {
        vxRtFrame(N, T, B);
    }
    VxVec3 direction(float u, float v) const
    {
        VxVec3 d;
        directions(&u, &v, 1, &d);
        return d;
    }
    // The directions of n points at once: the angles' sines and cosines
    // first, so that the rest runs between calls to the library.
    void directions(const float* u, const float* v, int n, VxVec3* out) const
    {
        for (int k = 0; k < n; ++k) {
            const float phi = float(2 * M_PI) * u[k];
            out[k] = VxVec3(std::cos(phi), std::sin(phi), 0);
        }
        for (int k = 0; k < n; ++k) {
            // Uniform on the disc under the cone's cap (Malley): sin^2 of the angle uniform in [0, sin^2 coneangle].
            const float sin2 = v[k] * limit * limit;
            const float s = std::sqrt(sin2), c = std::sqrt(std::max(0.0f, 1 - sin2));
            out[k] = T * (s * out[k].x) + B * (s * out[k].y) + N * c;
        }
    }

private:
    VxVec3 N, T, B;
    float limit;
};

// One direction of the cone around N.
inline VxVec3 vxRtCosineDirection(const VxVec3& N, float coneangle, float u, float v)
{
    return VxRtCosineCone(N, coneangle).direction(u, v);
}

// A direction around N (normalized) within coneangle of it (at most pi),
// uniform over the cone's solid angle, from a point (u, v) of the unit square.
inline VxVec3 vxRtUniformDirection(const VxVec3& N, float coneangle, float u, float v)
{
    // The cosine of the angle uniform in [cos coneangle, 1].
    const float c = 1 - v * (1 - std::cos(std::min(std::max(0.0f, coneangle), float(M_PI))));
    return vxRtAroundAxis(N, std::sqrt(std::max(0.0f, 1 - c * c)), c, float(2 * M_PI) * u);
}
