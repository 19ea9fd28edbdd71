/*
 * Gives one render its texture lookups, through an image library that is asked for on the first
 * find(). The plain lookups hand their arguments on, while filtered() does its own filtering: it
 * chooses a mip level, works out weights for each axis, reads one block of texels and sums them.
 * The lookups object is made once under the lock and afterwards read without it, so the other
 * methods rely on a map that find() has returned.
 */
#include "texture.h"

#include "imagelibrary.h"

#include <algorithm>
#include <cmath>
#include <mutex>

struct VxRtTextures::Impl
{
    size_t cacheKB = 0;
    std::vector<std::string> searchPaths;
    std::mutex lock;
    // Made on the first texture: a render without textures loads no image library and has no cache at all.
    std::unique_ptr<VxImageTextures> lookups;
};

VxRtTextures::VxRtTextures(size_t cacheKB, std::vector<std::string> searchPaths) : d(new Impl)
{
    d->cacheKB = cacheKB;
    d->searchPaths = std::move(searchPaths);
}

VxRtTextures::~VxRtTextures() = default;

const VxRtTextures::Map* VxRtTextures::find(const std::string& name, std::string& error)
{
    {
        std::lock_guard<std::mutex> guard(d->lock);
        // The lock covers only the making of the lookups; their own find() runs outside it. When
        // the library cannot be loaded, lookups stays null and the next find() asks again.
        if (!d->lookups) {
            const VxImageLibrary* library = vxImageLibrary(error);
            if (!library)
                return nullptr;
            d->lookups = library->textures(d->cacheKB, d->searchPaths);
        }
    }
    return d->lookups->find(name, error);
}

bool VxRtTextures::texture(const Map* map, float s, float t, float dsdx, float dtdx, float dsdy, float dtdy,
                           float rgb[3]) const
{
    // A map was found, so the lookups exist.
    return map && d->lookups->texture(map, s, t, dsdx, dtdx, dsdy, dtdy, rgb);
}

bool VxRtTextures::environment(const Map* map, const VxVec3& R, const VxVec3& dRdx, const VxVec3& dRdy,
                               float rgb[3]) const
{
    return environment(map, R, dRdx, dRdy, VxLookupOptions(), rgb);
}

bool VxRtTextures::environment(const Map* map, const VxVec3& R, const VxVec3& dRdx, const VxVec3& dRdy,
                               const VxLookupOptions& options, float* out) const
{
    const float r[3] = {R.x, R.y, R.z}, rx[3] = {dRdx.x, dRdx.y, dRdx.z}, ry[3] = {dRdy.x, dRdy.y, dRdy.z};
    return map && d->lookups->environment(map, r, rx, ry, options, out);
}

const VxTextureInfo& VxRtTextures::info(const Map* map) const { return d->lookups->info(map); }

namespace {

// A box this many texels across, or fewer, is filtered on its level.
constexpr float mostTexels = 8;

// Texel i of a row of n as the wrap mode takes it; -1 for black.
int wrapped(int i, int n, VxTextureInfo::Wrap wrap)
{
    switch (wrap) {
    case VxTextureInfo::Wrap::Black:
        return i >= 0 && i < n ? i : -1;
    case VxTextureInfo::Wrap::Clamp:
        return std::min(n - 1, std::max(0, i));
    case VxTextureInfo::Wrap::Mirror: {
        // The row and its reflection repeat every 2n texels. With n 4, texel 4 gives j 4 and so 3,
        // and texel -1 gives j 7 and so 0.
        const int j = ((i % (2 * n)) + 2 * n) % (2 * n);
        return j < n ? j : 2 * n - 1 - j;
    }
    case VxTextureInfo::Wrap::Periodic:
        break;
    }
    // A remainder in C++ takes the sign of i, so n is added before the second one: with n 4, -1
    // gives 3.
    return ((i % n) + n) % n;
}

// One axis of the box: the texels it touches, each one's wrapped index and
// the filter's share over it, and the span of wrapped indices to read.
struct Axis
{
    int first = 0;
    std::vector<int> index;
    std::vector<float> weight;
    int lo = 0, hi = -1; // wrapped indices read, inclusive

    void set(VxSlFilter filter, float centre, float half, int n, VxTextureInfo::Wrap wrap)
    {
        const float a = centre - half, b = centre + half;
        first = int(std::floor(a));
        // Texel i covers i to i + 1, so a box ending exactly at 3 stops at texel 2. A box from 2.5
        // to 3.5 touches texels 2 and 3.
        const int last = std::max(first, int(std::ceil(b)) - 1);
        index.clear();
        weight.clear();
        // An empty span to start with: if every texel is black, hi stays below lo, which
        // filtered() tests. A box over a periodic seam touches 0 and n - 1, so the span becomes
        // the whole row.
        lo = n;
        hi = -1;
        for (int i = first; i <= last; ++i) {
            const int w = wrapped(i, n, wrap);
            index.push_back(w);
            weight.push_back(vxSlFilterStep(filter, float(i), a, b) - vxSlFilterStep(filter, float(i + 1), a, b));
            if (w >= 0) {
                lo = std::min(lo, w);
                hi = std::max(hi, w);
            }
        }
    }
};

} // namespace

bool VxRtTextures::filtered(const Map* map, const VxTexLookup& q, float* out) const
{
    const VxLookupOptions& o = q.options;
    // The fill goes in first, so the early returns leave it in out, as do channels past the
    // file's.
    for (int c = 0; c < o.channels; ++c)
        out[c] = o.fill;
    if (!map)
        return false;
    const VxTextureInfo& in = d->lookups->info(map);
    if (in.levels.empty() || in.width <= 0 || in.height <= 0)
        return false;
    const float s0 = *std::min_element(q.s, q.s + 4), s1 = *std::max_element(q.s, q.s + 4);
    const float t0 = *std::min_element(q.t, q.t + 4), t1 = *std::max_element(q.t, q.t + 4);
    const float hs = 0.5f * (s1 - s0) * std::fabs(o.swidth) + 0.5f * std::fabs(o.sblur);
    const float ht = 0.5f * (t1 - t0) * std::fabs(o.twidth) + 0.5f * std::fabs(o.tblur);
    // One infinity or NaN among the terms makes the sum non-finite, so a single test keeps such
    // values from the conversions to int.
    if (!std::isfinite(s0 + s1 + t0 + t1 + hs + ht))
        return false;
    size_t level = 0;
    // hs and ht are half sides, hence the 2. A box 1/32 of the map wide spans 32 texels at width
    // 1024, 16 at 512 and 8 at 256, where it stops; the coarsest level is taken however large the
    // box.
    while (level + 1 < in.levels.size() &&
           2 * std::max(hs * float(in.levels[level].first), ht * float(in.levels[level].second)) > mostTexels)
        ++level;
    const int w = std::max(1, in.levels[level].first), h = std::max(1, in.levels[level].second);
    thread_local Axis x, y;
    x.set(q.filter, 0.5f * (s0 + s1) * float(w), std::max(0.5f, hs * float(w)), w, in.swrap);
    y.set(q.filter, 0.5f * (t0 + t1) * float(h), std::max(0.5f, ht * float(h)), h, in.twrap);
    // A grey file read as a colour gives its grey in every channel.
    const bool grey = in.channels == 1 && o.firstChannel == 0 && o.channels == 3;
    // A file of 2 channels read from channel 1 for 3 channels gives 1: out[0] comes from the file,
    // and out[1] and out[2] keep the fill.
    const int read = grey ? 1 : std::max(0, std::min(o.channels, in.channels - o.firstChannel));
    if (read == 0)
        return true;
    for (int c = 0; c < (grey ? 3 : read); ++c)
        out[c] = 0;
    if (x.hi < x.lo || y.hi < y.lo)
        return true; // all black
    const int rw = x.hi - x.lo + 1, rh = y.hi - y.lo + 1;
    thread_local std::vector<float> texels;
    texels.resize(size_t(rw) * size_t(rh) * size_t(read));
    if (!d->lookups->texels(map, int(level), x.lo, x.hi + 1, y.lo, y.hi + 1, o.firstChannel, read, texels.data()))
        return false;
    for (size_t j = 0; j < y.index.size(); ++j) {
        // Black texels add nothing but their weight is not shared out among the others, so a box
        // reaching over a black border fades.
        if (y.index[j] < 0)
            continue;
        for (size_t i = 0; i < x.index.size(); ++i) {
            if (x.index[i] < 0)
                continue;
            const float weight = x.weight[i] * y.weight[j];
            const float* texel =
                &texels[(size_t(y.index[j] - y.lo) * size_t(rw) + size_t(x.index[i] - x.lo)) * size_t(read)];
            for (int c = 0; c < read; ++c)
                out[c] += weight * texel[c];
        }
    }
    if (grey)
        out[1] = out[2] = out[0];
    return true;
}
