/*
 * Hashes the pixel, depth and integral into three seeds; key.sample stays out, as callers put it
 * into the index.
 */
#include "sampling.h"

VxRtSequence::VxRtSequence(const VxRtSampleKey& key, VxRtIntegral integral, uint64_t which)
{
    const uint64_t h = vxHash(uint64_t(int64_t(key.x)), uint64_t(int64_t(key.y)), (uint64_t(integral) << 32) ^ which,
                              uint64_t(key.depth));
    shuffle = uint32_t(h);
    scrambleU = uint32_t(h >> 32);
    scrambleV = uint32_t(vxHash(h, 1, 2, 3));
}
