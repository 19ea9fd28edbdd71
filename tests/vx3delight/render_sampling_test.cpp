// The renderer's sample sequences against Owen-scrambled Sobol points worked
// out from their definition one bit at a time, and the directions of a cone
// made together against those made one at a time.

#include "render/trace/sampling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint32_t reversed(uint32_t x)
{
    uint32_t r = 0;
    for (int b = 0; b < 32; ++b)
        if (x & (1u << b))
            r |= 1u << (31 - b);
    return r;
}

// Burley's hash on reversed bits: the nested uniform scramble of x.
uint32_t owenScrambled(uint32_t x, uint32_t seed)
{
    uint32_t y = reversed(x) + seed;
    y ^= y * 0x6c50b47cu;
    y ^= y * 0xb82f1e52u;
    y ^= y * 0xc7afe638u;
    y ^= y * 0x8d22f6e6u;
    return reversed(y);
}

// Sobol's second dimension: the primitive polynomial x + 1, direction numbers
// m_k = m_{k-1} xor (m_{k-1} >> 1) from 1/2, one per bit of the index.
uint32_t sobolSecond(uint32_t i)
{
    uint32_t direction = 1u << 31, out = 0;
    for (int b = 0; b < 32; ++b, direction ^= direction >> 1)
        if (i & (1u << b))
            out ^= direction;
    return out;
}

// The point of an index: the index shuffled by a scramble, then the
// scrambled van der Corput and Sobol coordinates, each seeded by the hash of
// the camera sample and integral that the sequence's seeds are drawn from.
void expectedPoint(const VxRtSampleKey& key, VxRtIntegral integral, uint64_t which, uint32_t index, float& u, float& v)
{
    const uint64_t h = vxHash(uint64_t(int64_t(key.x)), uint64_t(int64_t(key.y)), (uint64_t(integral) << 32) ^ which,
                              uint64_t(key.depth));
    const uint32_t i = owenScrambled(index, uint32_t(h));
    u = float(owenScrambled(reversed(i), uint32_t(h >> 32)) >> 8) / 16777216.0f;
    v = float(owenScrambled(sobolSecond(i), uint32_t(vxHash(h, 1, 2, 3))) >> 8) / 16777216.0f;
}

bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// Points one at a time and four at a time, of pixels near and far from the
// origin, at several depths, for both integrals, over runs from index 0 and
// from large indices: each is the definition's, bit for bit.
TEST(Vx3DelightRenderSampling, PointsAreOwenScrambledSobolOfTheirCameraSample)
{
    const VxRtSampleKey keys[] = {{0, 0, 0, 0}, {17, 3, 5, 1}, {-4, 1919, 15, 2}, {70000, -70000, 1u << 20, 7}};
    const uint32_t starts[] = {0, 64, 4096, 0x7ffffff0u, 0xfffffff0u};
    size_t compared = 0;
    for (const VxRtSampleKey& key : keys)
        for (VxRtIntegral integral : {VxRtIntegral::AreaLight, VxRtIntegral::Hemisphere})
            for (uint64_t which : {uint64_t(0), uint64_t(3)}) {
                const VxRtSequence sequence(key, integral, which);
                for (uint32_t start : starts)
                    for (uint32_t k = 0; k < 16; k += 4) {
                        float u4[4], v4[4];
                        sequence.points(start + k, u4, v4);
                        for (uint32_t lane = 0; lane < 4; ++lane) {
                            const uint32_t index = start + k + lane;
                            float u, v, eu, ev;
                            sequence.point(index, u, v);
                            expectedPoint(key, integral, which, index, eu, ev);
                            ASSERT_TRUE(same(u, eu) && same(v, ev))
                                << "index " << index << ": " << u << ", " << v << " against " << eu << ", " << ev;
                            ASSERT_TRUE(same(u4[lane], eu) && same(v4[lane], ev)) << "index " << index << " in fours";
                            ++compared;
                        }
                    }
            }
    EXPECT_EQ(compared, size_t(4 * 2 * 2 * 5 * 16));
}

// A cone's directions are unit vectors within its angle of N, and the cone
// made once gives each direction as vxRtCosineDirection makes it alone.
TEST(Vx3DelightRenderSampling, ConeDirectionsLieInTheConeWhetherMadeOnceOrEachAlone)
{
    const VxVec3 normals[] = {{0, 0, 1}, {0, 0, -1}, normalize(VxVec3(1, 2, 3)), normalize(VxVec3(-3, 0.5f, -1))};
    for (const VxVec3& N : normals)
        for (float angle : {0.3f, 1.0f, float(M_PI / 2)}) {
            const VxRtCosineCone cone(N, angle);
            const VxRtSequence sequence({1, 2, 0, 0}, VxRtIntegral::Hemisphere, 0);
            for (uint32_t j = 0; j < 64; ++j) {
                float u, v;
                sequence.point(j, u, v);
                const VxVec3 d = cone.direction(u, v), alone = vxRtCosineDirection(N, angle, u, v);
                ASSERT_EQ(std::memcmp(&d, &alone, sizeof d), 0);
                EXPECT_NEAR(length(d), 1.0f, 1e-5f);
                EXPECT_GE(dot(d, N), std::cos(angle) - 1e-5f);
            }
        }
}
