#include "renderer.h"

#include "bake.h"
#include "buckets.h"
#include "camera.h"
#include "displays.h"
#include "geometry.h"
#include "ri/rifilters.h"
#include "shading.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#endif

namespace {

using Stopper = int (*)();
using Progress = void (*)(float);

const VxRiValue* named(const std::map<std::string, VxRiValues>& table, const char* group, const char* key)
{
    auto it = table.find(group);
    return it == table.end() ? nullptr : it->second.find(key);
}

template <typename F> F callback(const std::map<std::string, VxRiValues>& table, const char* group, const char* key)
{
    const VxRiValue* v = named(table, group, key);
    return v && !v->pointers.empty() ? reinterpret_cast<F>(v->pointers[0]) : nullptr;
}

// Far past any real scene: only degenerate or hostile input comes near them,
// and there they bound the memory and time a render takes.
constexpr int64_t MaxPixels = int64_t(1) << 28;  // 16384 x 16384
constexpr float MaxPixelSamples = 256;           // per axis
constexpr int64_t MaxSamples = int64_t(1) << 36; // pixels times samples per pixel
constexpr float MaxFilterWidth = 32;
constexpr int64_t MaxFilterWork = int64_t(1) << 40; // pixels x samples per pixel x filter footprint
constexpr int MaxBucketSize = 4096;
constexpr int MaxThreads = 1024;
// Transparent layers a camera ray passes before it stops without reaching the
// opacity threshold; a guard against stacks of clear surfaces only.
constexpr int MaxLayers = 10000;

// Accumulated over the passes of a bucket, per pixel: weighted r, g, b, a,
// the sum of the weights, the nearest depth of the pixel's own samples, and,
// when a display takes them, the weighted output variables of the nearest
// surface (Cs, N, P in camera space).
constexpr int AccumChannels = 6;

struct Settings
{
    int width = 0, height = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the crop region in the full image
    int nx = 1, ny = 1;
    int stride = 1; // walks the strata so that any prefix of them is spread out
    VxRiFilterFunc filter = ViGaussianFilter;
    float filterWidth[2] = {2, 2};
    float gain = 1, gamma = 1;
    bool moving = false;
    bool jitter = true; // off: samples sit at the centres of their strata
    VxVec3 othreshold = VxVec3(0.996f, 0.996f, 0.996f);
    std::vector<std::array<float, 6>> clippingPlanes;
    bool aovs = false; // a display takes Cs, N or P
    int threads = 1;
    int passes = 1;
    int bucketSize[2] = {16, 16};
    std::string order = "horizontal";
    Stopper stopper = nullptr;
    Progress progress = nullptr;
    VxRtTracing tracing;

    int samples() const { return nx * ny; }
    int accumChannels() const { return AccumChannels + (aovs ? VX_RT_AOV_CHANNELS : 0); }
    // Samples a pixel has after a pass.
    int samplesAfter(int pass) const { return std::max(1, (samples() * (pass + 1) + passes - 1) / passes); }
};

struct Scene
{
    const VxRtCamera& camera;
    const VxRtGeometry& geometry;
    const VxRtShading& shading;
    VxVec3 othreshold;
    const std::vector<std::array<float, 6>>& clippingPlanes; // in camera space
    bool aovs;                                               // a display takes Cs, N or P
    VxRiMatrix cameraToWorld;
    // Per object, fixed over a frame: seen by camera rays; its shading reads s and t.
    const std::vector<char>& cameraVisible;
    const std::vector<char>& textured;
};

bool clipped(const Scene& s, const VxVec3& P) { return vxRtClipped(s.clippingPlanes, s.camera.worldToCamera(), P); }

struct Sample
{
    VxVec3 colour;
    float alpha = 0;
    float depth = VX_DISPLAY_NO_DEPTH;
    VxVec3 Cs, N, P; // of the nearest surface, N and P in camera space
};

// One camera sample of a bucket: where it lies in the raster, its time and
// lens position, the pixels its filter reaches, and its ray.
struct CameraSample
{
    float px = 0, py = 0, time = 0, lensU = 0.5f, lensV = 0.5f;
    int pxLo = 0, pxHi = -1, pyLo = 0, pyHi = -1;
    int qx = 0, qy = 0; // its pixel
    int k = 0;          // its number among the pixel's samples
    bool own = false;   // in the bucket, not in its margin
};

// The samples [first, last) of every pixel whose filter reaches the bucket
// (X0, Y0)-(X1, Y1), in the order they are added up, a run at a time.
class SampleWalk
{
public:
    SampleWalk(const Settings& st, const VxRtCamera& camera, int X0, int Y0, int X1, int Y1, int first, int last,
               std::vector<int>& times, std::vector<int>& lenses)
        : st(st), camera(camera), X0(X0), Y0(Y0), X1(X1), Y1(Y1), first(first), last(last), times(times),
          lenses(lenses), hw(0.5f * st.filterWidth[0]), hh(0.5f * st.filterWidth[1]),
          mx(std::max(0, int(std::ceil(hw + 0.5f)) - 1)), my(std::max(0, int(std::ceil(hh + 0.5f)) - 1)), qx(X0 - mx),
          qy(Y0 - my), k(first)
    {
        if (qy < Y1 + my)
            enterPixel();
    }

    // Up to max more samples into out (cleared first); false when none is left.
    bool next(size_t max, std::vector<CameraSample>& out)
    {
        out.clear();
        while (out.size() < max && qy < Y1 + my) {
            if (k >= last) {
                if (++qx >= X1 + mx) {
                    qx = X0 - mx;
                    ++qy;
                }
                k = first;
                if (qy < Y1 + my)
                    enterPixel();
                continue;
            }
            CameraSample c;
            if (sample(k++, c))
                out.push_back(c);
        }
        return !out.empty();
    }

private:
    // Times are a shuffle of the strata, so that no time goes with a place in the pixel.
    // Lens positions are a shuffle of the strata too, apart from the times.
    void enterPixel()
    {
        const int n = st.samples();
        ux = uint64_t(int64_t(qx));
        uy = uint64_t(int64_t(qy));
        own = qx >= X0 && qx < X1 && qy >= Y0 && qy < Y1;
        if (camera.hasLens()) {
            lenses.resize(size_t(n));
            std::iota(lenses.begin(), lenses.end(), 0);
            for (int i = n - 1; i > 0; --i)
                std::swap(lenses[size_t(i)], lenses[vxHash(ux, uy, uint64_t(i), 4) % uint64_t(i + 1)]);
        }
        if (st.moving) {
            times.resize(size_t(n));
            std::iota(times.begin(), times.end(), 0);
            for (int i = n - 1; i > 0; --i)
                std::swap(times[size_t(i)], times[vxHash(ux, uy, uint64_t(i), 3) % uint64_t(i + 1)]);
        }
    }

    // Sample k of the pixel; false when it reaches no pixel of the bucket.
    bool sample(int k, CameraSample& c) const
    {
        const int n = st.samples();
        const int stratum = int((int64_t(k) * st.stride) % n);
        const uint64_t h = vxHash(ux, uy, uint64_t(stratum), 1);
        const float jx = st.jitter ? vxUnitFloat(h) : 0.5f, jy = st.jitter ? vxUnitFloat(h << 24) : 0.5f;
        c.px = float(qx) + (float(stratum % st.nx) + jx) / float(st.nx);
        c.py = float(qy) + (float(stratum / st.nx) + jy) / float(st.ny);
        vxRtSplatRange(c.px, hw, c.pxLo, c.pxHi);
        vxRtSplatRange(c.py, hh, c.pyLo, c.pyHi);
        c.pxLo = std::max(X0, c.pxLo);
        c.pxHi = std::min(X1 - 1, c.pxHi);
        c.pyLo = std::max(Y0, c.pyLo);
        c.pyHi = std::min(Y1 - 1, c.pyHi);
        if ((c.pxLo > c.pxHi || c.pyLo > c.pyHi) && !own)
            return false;
        c.qx = qx;
        c.qy = qy;
        c.k = k;
        c.own = own;
        if (st.moving)
            c.time = (float(times[size_t(stratum)]) + vxUnitFloat(vxHash(ux, uy, uint64_t(stratum), 2))) / float(n);
        if (camera.hasLens()) {
            const int l = lenses[size_t(stratum)];
            c.lensU = (float(l % st.nx) + vxUnitFloat(vxHash(ux, uy, uint64_t(stratum), 5))) / float(st.nx);
            c.lensV = (float(l / st.nx) + vxUnitFloat(vxHash(ux, uy, uint64_t(stratum), 6))) / float(st.ny);
        }
        return true;
    }

    const Settings& st;
    const VxRtCamera& camera;
    const int X0, Y0, X1, Y1, first, last;
    std::vector<int>& times;
    std::vector<int>& lenses;
    const float hw, hh;
    const int mx, my;
    int qx, qy, k;
    uint64_t ux = 0, uy = 0;
    bool own = false;
};

// A camera sample's way through the surfaces its ray reaches, front to back
// from its first hit, each surface shaded where it is seen.
struct Layers
{
    Sample out;
    VxRtHit hit;
    VxRtRayDifferentials differentials;
    VxVec3 opacity;        // per channel, accumulated front to back
    VxVec3 clear{1, 1, 1}; // what still shows through; matte objects take from it but add no opacity
    float tnear = 0;
    int layer = 0; // the next one looked at
};

// The next surface the sample shows, as a point to shade; false when there is none.
inline bool nextSurface(const Scene& s, const CameraSample& c, const VxRtRay& ray, Layers& L, VxRtSurfacePoint& sp,
                        uint64_t& layers)
{
    const VxVec3 &org = ray.org, &dir = ray.dir;
    while (L.layer < MaxLayers) {
        const int layer = L.layer++;
        if (layer > 0 && (++layers, !s.geometry.intersect(org, dir, L.tnear, ray.tfar, c.time, L.hit))) {
            L.layer = MaxLayers;
            return false;
        }
        L.tnear = L.hit.t * (1 + 1e-5f) + 1e-6f;
        if (!s.cameraVisible[L.hit.object])
            continue;
        const bool textured = s.textured[L.hit.object];
        sp = s.geometry.surfacePoint(L.hit, org, dir, c.time, textured ? &L.differentials : nullptr, textured);
        sp.key = {c.qx, c.qy, uint32_t(c.k), 0};
        const VxRiAttributes& a = *sp.attributes;
        if ((a.sides == 1 && dot(sp.Ng, dir) > 0) || clipped(s, sp.P))
            continue;
        if (L.out.depth == VX_DISPLAY_NO_DEPTH) {
            L.out.depth = L.hit.t;
            if (s.aovs) {
                L.out.Cs = VxVec3(a.color);
                L.out.N = normalize(transformNormal(s.cameraToWorld, sp.N));
                L.out.P = transformPoint(s.camera.worldToCamera(), sp.P);
            }
        }
        return true;
    }
    return false;
}

// What the surface shaded at sp gives the sample; false when nothing more behind it shows.
bool addSurface(const Scene& s, const VxRtSurfacePoint& sp, const VxVec3& Ci, const VxVec3& Oi, Layers& L)
{
    if (!sp.attributes->matte) {
        L.out.colour += Ci * L.clear;
        L.opacity += Oi * L.clear;
    }
    L.clear = L.clear - Oi * L.clear;
    if (1 - L.clear.x >= s.othreshold.x && 1 - L.clear.y >= s.othreshold.y && 1 - L.clear.z >= s.othreshold.z)
        L.layer = MaxLayers;
    return L.layer < MaxLayers;
}

// The rays shadeSamples would trace, without shading: the surfaces' own
// opacity stands in for what their shaders give. A ceiling for the renderer's
// cost per sample; what it traces is counted, nothing is shaded or filtered.
void traceOnly(const Scene& s, const VxRtRay& ray, VxRtHit hit, bool found)
{
    VxVec3 clear(1, 1, 1);
    float tnear = ray.tnear;
    for (int layer = 0; found && layer < MaxLayers; ++layer) {
        if (layer > 0 && !s.geometry.intersect(ray.org, ray.dir, tnear, ray.tfar, ray.time, hit))
            break;
        tnear = hit.t * (1 + 1e-5f) + 1e-6f;
        if (!s.cameraVisible[hit.object])
            continue;
        const VxRiAttributes& a = s.geometry.attributes(hit.object);
        clear = clear - VxVec3(a.opacity) * clear;
        if (1 - clear.x >= s.othreshold.x && 1 - clear.y >= s.othreshold.y && 1 - clear.z >= s.othreshold.z)
            break;
    }
}

// What a thread reuses from bucket to bucket for its camera samples.
struct SampleScratch
{
    std::vector<int> times, lenses;
    std::vector<CameraSample> samples;
    std::vector<VxRtRay> rays;
    std::vector<VxRtHit> hits;
    std::vector<unsigned char> found;
    // The samples' surfaces, shaded together a layer at a time.
    std::vector<Layers> layers;
    std::vector<uint32_t> pending, shaded;
    std::vector<VxRtSurfacePoint> points;
    std::vector<float> shadedTimes;
    std::vector<VxVec3> Ci, Oi;
    uint64_t samplesTaken = 0;
    uint64_t cameraRays = 0; // traced from the camera, the layers behind see-through surfaces included
};

// The colour, alpha and depth of the traced samples [first, last) into their
// layers' out (layer i - first for sample i): the surfaces the samples show
// shaded together, the nearest of each first, then those behind the
// see-through ones.
void shadeSamples(const Settings& st, const Scene& s, SampleScratch& scratch, size_t first, size_t last)
{
    const size_t n = last - first;
    scratch.layers.resize(std::max(scratch.layers.size(), n));
    scratch.pending.clear();
    for (size_t i = first; i < last; ++i) {
        Layers& L = scratch.layers[i - first];
        // The hit, the differentials and tnear are set below for every sample that shows anything.
        L.out = Sample();
        L.opacity = VxVec3();
        L.clear = VxVec3(1, 1, 1);
        L.layer = 0;
        if (!scratch.found[i])
            continue;
        const CameraSample& c = scratch.samples[i];
        L.hit = scratch.hits[i];
        L.differentials = s.camera.rayDifferentials(c.px, c.py, c.time);
        L.tnear = scratch.rays[i].tnear;
        scratch.pending.push_back(uint32_t(i));
    }
    VxRtSurfacePoint sp;
    if (n == 1) {
        // One sample: its surfaces one after another.
        Layers& L = scratch.layers[0];
        for (uint32_t i : scratch.pending)
            while (nextSurface(s, scratch.samples[i], scratch.rays[i], L, sp, scratch.cameraRays)) {
                VxVec3 Ci, Oi;
                s.shading.shade(sp, scratch.samples[i].time, Ci, Oi);
                if (!addSurface(s, sp, Ci, Oi, L))
                    break;
            }
        scratch.pending.clear();
    }
    const size_t batch = st.tracing.shadingBatch > 0 ? size_t(st.tracing.shadingBatch) : n;
    while (!scratch.pending.empty()) {
        scratch.points.clear();
        scratch.shadedTimes.clear();
        scratch.shaded.clear();
        for (uint32_t i : scratch.pending)
            if (nextSurface(s, scratch.samples[i], scratch.rays[i], scratch.layers[i - first], sp,
                            scratch.cameraRays)) {
                scratch.points.push_back(sp);
                scratch.shadedTimes.push_back(scratch.samples[i].time);
                scratch.shaded.push_back(i);
            }
        const size_t m = scratch.points.size();
        scratch.Ci.resize(m);
        scratch.Oi.resize(m);
        for (size_t at = 0; at < m; at += batch)
            s.shading.shade(&scratch.points[at], &scratch.shadedTimes[at], std::min(batch, m - at), &scratch.Ci[at],
                            &scratch.Oi[at]);
        scratch.pending.clear();
        for (size_t j = 0; j < m; ++j)
            if (addSurface(s, scratch.points[j], scratch.Ci[j], scratch.Oi[j],
                           scratch.layers[scratch.shaded[j] - first]))
                scratch.pending.push_back(scratch.shaded[j]);
    }
    for (size_t k = 0; k < n; ++k) {
        Layers& L = scratch.layers[k];
        L.out.alpha = (L.opacity.x + L.opacity.y + L.opacity.z) / 3;
    }
}

// Adds samples [first, last) of every pixel whose filter reaches the bucket,
// a run of VxRtStopPollSamples samples at a time: their rays generated, traced
// together, and each hit shaded and filtered into accum. False when the
// stopper, asked before each run but the first, asked to stop: the bucket is
// then left unfinished.
bool sampleBucket(const Settings& st, const Scene& s, int X0, int Y0, int X1, int Y1, int first, int last, float* accum,
                  SampleScratch& scratch)
{
    const int bw = X1 - X0;
    const size_t channels = size_t(st.accumChannels());
    SampleWalk walk(st, s.camera, X0, Y0, X1, Y1, first, last, scratch.times, scratch.lenses);
    for (bool firstRun = true; walk.next(VxRtStopPollSamples, scratch.samples); firstRun = false) {
        if (!firstRun && st.stopper && st.stopper() != 0)
            return false;
        const size_t n = scratch.samples.size();
        scratch.samplesTaken += n;
        scratch.rays.resize(n);
        scratch.hits.resize(n);
        scratch.found.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const CameraSample& c = scratch.samples[i];
            VxRtRay& r = scratch.rays[i];
            s.camera.ray(c.px, c.py, c.time, r.org, r.dir, c.lensU, c.lensV);
            r.tnear = s.camera.hither();
            r.tfar = s.camera.yon();
            r.time = c.time;
        }
        const uint64_t before = vxRtRaysTraced();
        s.geometry.intersect(scratch.rays.data(), n, scratch.hits.data(), scratch.found.data(), st.tracing.packets);
        scratch.cameraRays += vxRtRaysTraced() - before;
        if (!st.tracing.shaded) {
            const uint64_t start = vxRtRaysTraced();
            for (size_t i = 0; i < n; ++i)
                traceOnly(s, scratch.rays[i], scratch.hits[i], scratch.found[i]);
            scratch.cameraRays += vxRtRaysTraced() - start;
            continue;
        }
        // Compiled shaders run once per batch of points: the run's samples are
        // shaded together. Built-in ones shade a point at a time alike, and a
        // sample at a time keeps what it works on at hand.
        const size_t together = s.shading.runsCompiled() ? n : 1;
        for (size_t first = 0; first < n; first += together) {
            const size_t last = std::min(n, first + together);
            shadeSamples(st, s, scratch, first, last);
            for (size_t i = first; i < last; ++i) {
                const CameraSample& c = scratch.samples[i];
                const Sample& sample = scratch.layers[i - first].out;
                for (int py2 = c.pyLo; py2 <= c.pyHi; ++py2)
                    for (int px2 = c.pxLo; px2 <= c.pxHi; ++px2) {
                        const float w = st.filter(c.px - (float(px2) + 0.5f), c.py - (float(py2) + 0.5f),
                                                  st.filterWidth[0], st.filterWidth[1]);
                        float* a = accum + (size_t(py2 - Y0) * size_t(bw) + size_t(px2 - X0)) * channels;
                        a[0] += w * sample.colour.x;
                        a[1] += w * sample.colour.y;
                        a[2] += w * sample.colour.z;
                        a[3] += w * sample.alpha;
                        a[4] += w;
                        if (s.aovs)
                            for (int k = 0; k < 3; ++k) {
                                a[AccumChannels + k] += w * sample.Cs[k];
                                a[AccumChannels + 3 + k] += w * sample.N[k];
                                a[AccumChannels + 6 + k] += w * sample.P[k];
                            }
                    }
                if (c.own) {
                    float& z = accum[(size_t(c.qy - Y0) * size_t(bw) + size_t(c.qx - X0)) * channels + 5];
                    z = std::min(z, sample.depth);
                }
            }
        }
    }
    return true;
}

// Filtered pixels through the imager and exposure, as displays receive them:
// pixels of a bucket width wide whose first is at raster (x0, y0).
void resolve(const Settings& st, const VxRtShading& shading, int x0, int y0, int width, const float* accum,
             size_t pixels, float* out)
{
    const bool gammaed = st.gamma != 1 && st.gamma > 0;
    const bool imager = shading.hasImager();
    for (size_t i = 0; i < pixels; ++i) {
        const float* a = accum + i * size_t(st.accumChannels());
        float* o = out + i * VX_DISPLAY_CHANNELS;
        const float w = a[4];
        for (int c = 0; c < 4; ++c)
            o[c] = w != 0 ? a[c] / w : 0;
        if (imager)
            shading.image(float(x0 + int(i % size_t(width))) + 0.5f, float(y0 + int(i / size_t(width))) + 0.5f, o);
        for (int c = 0; c < 3; ++c) {
            const float v = st.gain * o[c];
            o[c] = gammaed ? (v > 0 ? std::pow(v, 1 / st.gamma) : 0) : v;
        }
        o[4] = a[5];
        // The output variables as the surfaces gave them, after the pixels: no exposure, no imager.
        if (st.aovs) {
            float* v = out + pixels * VX_DISPLAY_CHANNELS + i * VX_RT_AOV_CHANNELS;
            for (int c = 0; c < VX_RT_AOV_CHANNELS; ++c)
                v[c] = w != 0 ? a[AccumChannels + c] / w : 0;
        }
    }
}

std::atomic<bool> packetTracing{VxRtTracing{}.packets}, shadedTracing{VxRtTracing{}.shaded};
std::atomic<int> shadingBatch{VxRtTracing{}.shadingBatch};
std::mutex lastRaysLock;
VxRtRayCounts lastRays;

int coprimeStride(int n)
{
    int s = std::max(1, int(0.618 * n));
    while (std::gcd(s, n) != 1)
        ++s;
    return s;
}

} // namespace

void vxRtSetTracing(VxRtTracing tracing)
{
    packetTracing = tracing.packets;
    shadedTracing = tracing.shaded;
    shadingBatch = tracing.shadingBatch;
}

VxRtRayCounts vxRtLastRenderRays()
{
    std::lock_guard<std::mutex> lock(lastRaysLock);
    return lastRays;
}

void vxRtSplatRange(float at, float half, int& first, int& last)
{
    // Pixel c's centre is c + 0.5: at - half - 0.5 < c <= at + half - 0.5.
    first = int(std::floor(at - half - 0.5f)) + 1;
    last = int(std::floor(at + half - 0.5f));
}

int vxRtCropEdge(float fraction, int size)
{
    // The fraction is a float, so k / size comes as the nearest float to it,
    // which size * fraction can put a hair past k: within a float's rounding
    // of a whole pixel it is that pixel. In double size * fraction is exact.
    const double v = double(size) * double(fraction);
    if (!(v > 0))
        return 0;
    if (v >= double(size))
        return size;
    const double nearest = std::round(v);
    const double tolerance = double(size) * double(std::numeric_limits<float>::epsilon());
    return int(std::fabs(v - nearest) <= tolerance ? nearest : std::ceil(v));
}

struct VxRtRenderer::Impl
{
    VxRiErrorSink errors;
    std::shared_mutex sceneLock;

    // What a render holds from its start to its stop.
    const VxRiScene* scene = nullptr;
    bool editable = false;
    Settings st;
    std::vector<VxRtBucket> buckets;
    std::unique_ptr<VxRtDisplays> displays;
    std::unique_ptr<VxRtCamera> camera;
    std::unique_ptr<VxRtGeometry> geometry;
    std::unique_ptr<VxRtShading> shading;
    std::vector<char> cameraVisible, textured; // per object, from the attributes and the shading
    std::vector<std::vector<float>> kept;      // per bucket, across the passes of a generation
    std::vector<std::thread> pool;

    // The threads' work. cursor holds the pass (high half) and the next bucket
    // of it to hand out (low half): a claim is one fetch-add, which gives the
    // bucket and its pass at once. The counters are atomics too; control and
    // the condition variables only put threads to sleep and wake them.
    // generation changes only under sceneLock held exclusively, the threads
    // read it under sceneLock shared.
    std::mutex control;
    std::condition_variable wake; // work to do, or the stop
    std::condition_variable idle; // the generation finished
    int generation = 0;
    std::atomic<uint64_t> cursor{0};
    std::atomic<size_t> done{0}, settled{0}; // of the pass: delivered, delivered and told
    std::atomic<bool> gate{false};           // an edit waits for the scene: no bucket is started
    std::atomic<bool> suspended{false};
    std::atomic<bool> finished{false}; // every pass done, or given up: the threads sleep
    std::atomic<bool> stopping{false};
    std::string failure; // why a batch render failed, under control
    int failureCode = VI_E_NOERROR;

    std::atomic<uint64_t> samplesTaken{0}, cameraRays{0}, allRays{0}; // of this render, for vxRtLastRenderRays

    std::mutex progressLock;
    size_t delivered = 0; // in this generation, over its passes

    std::mutex reportedLock;
    std::set<std::string> reported; // what an edit's rebuilding already said

    struct Claim
    {
        int generation, pass;
        size_t index;
    };

    // What a thread reuses from bucket to bucket.
    struct Scratch
    {
        std::vector<float> local, out;
        SampleScratch samples;
    };

    static constexpr uint64_t IndexMask = 0xffffffffu;
    static uint64_t ticket(int pass, size_t index) { return uint64_t(pass) << 32 | uint64_t(index); }
    // A bucket may be claimed: the threads go on, or wake.
    bool claimable() const { return !gate && !suspended && !finished && (cursor.load() & IndexMask) < buckets.size(); }
    // Puts the threads to sleep until an edit or the stop, and wakes the caller of render.
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(control);
            finished = true;
        }
        wake.notify_all();
        idle.notify_all();
    }

    bool prepare(const VxRiScene& scene);
    // What the sample loop asks of each object, anew whenever the attributes or shading change.
    void objectFlags()
    {
        cameraVisible.resize(geometry->objectCount());
        textured.resize(geometry->objectCount());
        for (unsigned i = 0; i < cameraVisible.size(); ++i) {
            cameraVisible[i] = vxRtVisible(geometry->attributes(i), "camera");
            textured[i] = shading->usesTextureCoordinates(i);
        }
    }
    bool bakeTexels();
    void rebuild();
    void worker();
    void work();
    // False when the stopper stopped it halfway.
    bool renderBucket(const Claim& c, Scratch& scratch);
    void fail(int code, const char* what);
    void spawn();
    void restart(const std::function<void()>& change, bool resuming);
    void stopAll();

    void report(int code, int severity, const std::string& text) const
    {
        if (errors)
            errors(code, severity, text.c_str());
    }

    // Reports each size past its limit, naming the request that set it.
    bool withinLimits(const VxRiOptions& o) const
    {
        bool ok = true;
        auto refuse = [&](int code, const std::string& text) {
            report(code, VI_E_SEVERE, text + ", nothing is rendered");
            ok = false;
        };
        auto number = [](double v) {
            std::ostringstream out;
            out.imbue(std::locale::classic());
            out << v;
            return out.str();
        };
        const int64_t pixels = int64_t(std::max(1, o.xResolution)) * int64_t(std::max(1, o.yResolution));
        if (pixels > MaxPixels)
            refuse(VI_E_RANGE, "Format: " + std::to_string(o.xResolution) + " x " + std::to_string(o.yResolution) +
                                   " pixels are more than the renderer's limit of " + std::to_string(MaxPixels));
        const float sx = o.pixelSamples[0], sy = o.pixelSamples[1];
        if (!(sx <= MaxPixelSamples && sy <= MaxPixelSamples) || !std::isfinite(sx) || !std::isfinite(sy)) {
            refuse(VI_E_RANGE, "PixelSamples: " + number(sx) + " x " + number(sy) +
                                   " samples are past the renderer's limit of " + number(MaxPixelSamples) +
                                   " per axis");
        } else if (pixels <= MaxPixels) {
            const int64_t perPixel = std::max(1l, std::lround(sx)) * std::max(1l, std::lround(sy));
            if (pixels * perPixel > MaxSamples)
                refuse(VI_E_RANGE, "PixelSamples: " + std::to_string(perPixel) + " samples in each of " +
                                       std::to_string(pixels) + " pixels are more than the renderer's limit of " +
                                       std::to_string(MaxSamples) + " samples");
        }
        const float fx = o.filterWidth[0], fy = o.filterWidth[1];
        if (!(fx <= MaxFilterWidth && fy <= MaxFilterWidth) || !std::isfinite(fx) || !std::isfinite(fy))
            refuse(VI_E_RANGE, "PixelFilter: widths " + number(fx) + " x " + number(fy) +
                                   " are past the renderer's limit of " + number(MaxFilterWidth) + " pixels");
        // Each limit alone still lets their product take days: the filter's
        // evaluations, pixels times samples times the pixels a sample reaches.
        if (ok) {
            const double perPixel = double(std::max(1l, std::lround(sx))) * double(std::max(1l, std::lround(sy)));
            const double footprint = double(std::max(1.0f, fx)) * double(std::max(1.0f, fy));
            if (double(pixels) * perPixel * footprint > double(MaxFilterWork))
                refuse(VI_E_RANGE, "Format, PixelSamples and PixelFilter: " + std::to_string(pixels) + " pixels, " +
                                       number(perPixel) + " samples each and a filter of " + number(fx) + " x " +
                                       number(fy) + " pixels are " + number(double(pixels) * perPixel * footprint) +
                                       " filter evaluations, more than the renderer's limit of 2^40");
        }
        if (const VxRiValue* v = named(o.named, "limits", "bucketsize");
            v && v->ints.size() >= 2 && (v->ints[0] > MaxBucketSize || v->ints[1] > MaxBucketSize))
            refuse(VI_E_RANGE, "Option \"limits\" \"bucketsize\": " + std::to_string(v->ints[0]) + " x " +
                                   std::to_string(v->ints[1]) + " pixels are past the renderer's limit of " +
                                   std::to_string(MaxBucketSize));
        if (const VxRiValue* v = named(o.named, "limits", "threads"); v && !v->ints.empty() && v->ints[0] > MaxThreads)
            refuse(VI_E_RANGE, "Option \"limits\" \"threads\": " + std::to_string(v->ints[0]) +
                                   " threads are more than the renderer's limit of " + std::to_string(MaxThreads));
        return ok;
    }

    Settings settings(const VxRiScene& scene) const
    {
        const VxRiOptions& o = scene.options;
        Settings st;
        st.width = std::max(1, o.xResolution);
        st.height = std::max(1, o.yResolution);
        st.x0 = vxRtCropEdge(std::min(o.cropWindow[0], o.cropWindow[1]), st.width);
        st.x1 = vxRtCropEdge(std::max(o.cropWindow[0], o.cropWindow[1]), st.width);
        st.y0 = vxRtCropEdge(std::min(o.cropWindow[2], o.cropWindow[3]), st.height);
        st.y1 = vxRtCropEdge(std::max(o.cropWindow[2], o.cropWindow[3]), st.height);
        st.nx = std::max(1, int(std::lround(o.pixelSamples[0])));
        st.ny = std::max(1, int(std::lround(o.pixelSamples[1])));
        st.stride = coprimeStride(st.samples());
        if (o.filter)
            st.filter = o.filter;
        st.filterWidth[0] = std::max(1e-3f, o.filterWidth[0]);
        st.filterWidth[1] = std::max(1e-3f, o.filterWidth[1]);
        st.gain = o.gain;
        st.gamma = o.gamma;
        st.clippingPlanes = o.clippingPlanes;
        if (o.shutter[1] > o.shutter[0]) {
            auto movesIn = [](const VxRiMovingMatrix& m) { return m.samples.size() > 1; };
            st.moving = movesIn(scene.worldToCamera);
            for (const VxRiPrimitive& p : scene.primitives)
                st.moving = st.moving || movesIn(p.objectToWorld) || p.samples.size() > 1;
        }
        if (const VxRiValue* v = named(o.named, "limits", "othreshold"); v && v->floats.size() >= 3)
            st.othreshold = VxVec3(v->floats.data());
        int threads = 0;
        if (const VxRiValue* v = named(o.named, "limits", "threads"); v && !v->ints.empty())
            threads = v->ints[0];
        st.threads = threads > 0 ? threads : int(std::max(1u, std::thread::hardware_concurrency()));
        if (const VxRiValue* v = named(o.named, "limits", "bucketsize"); v && v->ints.size() >= 2) {
            st.bucketSize[0] = std::max(1, v->ints[0]);
            st.bucketSize[1] = std::max(1, v->ints[1]);
        }
        if (const VxRiValue* v = named(o.named, "render", "bucketorder"); v && !v->strings.empty())
            st.order = v->strings[0];
        if (const VxRiValue* v = o.hider.params.find("jitter"); v && !v->ints.empty())
            st.jitter = v->ints[0] != 0;
        if (o.hider.name == "raytrace")
            if (const VxRiValue* v = o.hider.params.find("progressive"); v && !v->ints.empty() && v->ints[0])
                st.passes = ProgressivePasses;
        st.tracing = VxRtTracing{packetTracing, shadedTracing, shadingBatch};
        st.stopper = callback<Stopper>(o.named, "render", "stopper_function");
        st.progress = callback<Progress>(o.named, "statistics", "progresscallback");
        return st;
    }
};

namespace {

std::shared_mutex observerLock;
VxRtDeliveryObserver observerFunction = nullptr;
void* observerUser = nullptr;

} // namespace

void vxRtSetDeliveryObserver(VxRtDeliveryObserver observer, void* user)
{
    std::unique_lock<std::shared_mutex> lock(observerLock);
    observerFunction = observer;
    observerUser = user;
}

bool VxRtRenderer::Impl::prepare(const VxRiScene& s)
{
    if (s.options.displays.empty())
        return false; // nothing asked for the image
    if (!withinLimits(s.options))
        return false;
    st = settings(s);
    if (st.x1 <= st.x0 || st.y1 <= st.y0) {
        report(VI_E_RANGE, VI_E_WARNING, "CropWindow: the crop window holds no pixel, nothing is rendered");
        return false;
    }
    buckets.clear();
    if (!vxRtBuckets(st.x1 - st.x0, st.y1 - st.y0, st.bucketSize[0], st.bucketSize[1], st.order, buckets))
        report(VI_E_BADTOKEN, VI_E_WARNING,
               "Option \"render\" \"bucketorder\": unknown order \"" + st.order + "\", horizontal is used");
    try {
        camera = std::make_unique<VxRtCamera>(s.options, s.worldToCamera);
        VxRtFrame frame;
        frame.width = st.width;
        frame.height = st.height;
        frame.cropX = st.x0;
        frame.cropY = st.y0;
        frame.cropWidth = st.x1 - st.x0;
        frame.cropHeight = st.y1 - st.y0;
        frame.passes = st.passes;
        displays = std::make_unique<VxRtDisplays>(errors);
        if (!displays->open(s.options, *camera, frame)) {
            displays.reset();
            camera.reset();
            return false;
        }
        st.aovs = displays->wantsAovs();
        // The threads bound the whole render, Embree's build of the scene included.
        geometry = std::make_unique<VxRtGeometry>(s, errors, st.threads, camera.get());
        shading = std::make_unique<VxRtShading>(s, *geometry, errors);
        shading->displace(*geometry, camera.get(), st.threads);
        objectFlags();
        if (editable)
            vxRtBakeSurfaces(s, *geometry, *shading, errors);
        kept.assign(st.passes > 1 ? buckets.size() : 0, std::vector<float>());
    } catch (...) {
        if (displays)
            displays->close();
        shading.reset();
        geometry.reset();
        displays.reset();
        camera.reset();
        throw;
    }
    scene = &s;
    generation = 0;
    cursor = ticket(0, 0);
    done = settled = delivered = 0;
    samplesTaken = cameraRays = allRays = 0;
    gate = suspended = finished = stopping = false;
    failure.clear();
    reported.clear();
    return true;
}

// After an edit: what the renderer derived from the scene, made again. The
// frame (its size, crop, buckets, passes, threads and displays) stays.
void VxRtRenderer::Impl::rebuild()
{
    geometry->updateAttributes(*scene);
    // An edit says again what the start said: each message once per render.
    VxRiErrorSink once = [this](int code, int severity, const char* text) {
        {
            std::lock_guard<std::mutex> lock(reportedLock);
            if (!reported.insert(text).second)
                return;
        }
        if (errors)
            errors(code, severity, text);
    };
    Settings fresh = settings(*scene);
    fresh.width = st.width;
    fresh.height = st.height;
    fresh.x0 = st.x0;
    fresh.y0 = st.y0;
    fresh.x1 = st.x1;
    fresh.y1 = st.y1;
    fresh.threads = st.threads;
    fresh.passes = st.passes;
    auto freshCamera = std::make_unique<VxRtCamera>(scene->options, scene->worldToCamera);
    auto freshShading = std::make_unique<VxRtShading>(*scene, *geometry, once);
    st = fresh;
    camera = std::move(freshCamera);
    shading = std::move(freshShading);
    objectFlags();
}

void VxRtRenderer::Impl::fail(int code, const char* what)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(control);
        if (failure.empty()) {
            failure = what;
            failureCode = code;
            first = true;
        }
        finished = true;
    }
    idle.notify_all();
    if (editable && first)
        report(code, VI_E_SEVERE,
               std::string("the render failed: ") + what + "; it is refined again after the next edit");
}

// An exception must not leave a thread: it gives up the generation, and the
// thread waits for the next one.
void VxRtRenderer::Impl::worker()
{
    for (;;) {
        try {
            work();
            return;
        } catch (const std::bad_alloc&) {
            fail(VI_E_NOMEM, "out of memory");
        } catch (const std::exception& e) {
            fail(VI_E_SYSTEM, e.what());
        }
    }
}

void VxRtRenderer::Impl::work()
{
    Scratch scratch;
    const size_t count = buckets.size();
    // Held over a run of buckets, from one claim through its delivery to the
    // next claim, and let go only to sleep or for an edit: an edit, which takes
    // it exclusively, falls between buckets, never inside one.
    std::shared_lock<std::shared_mutex> read(sceneLock, std::defer_lock);
    for (;;) {
        if (!read.owns_lock()) {
            {
                std::unique_lock<std::mutex> lock(control);
                wake.wait(lock, [&] { return stopping || claimable(); });
                if (stopping)
                    return;
            }
            read.lock();
        }
        if (stopping)
            return;
        if (!claimable()) {
            read.unlock();
            continue;
        }
        if (st.stopper && st.stopper() != 0) {
            finish();
            read.unlock();
            continue;
        }
        const uint64_t t = cursor.fetch_add(1);
        if ((t & IndexMask) >= count) {
            read.unlock(); // the pass is handed out: sleep until the next
            continue;
        }
        const Claim c{generation, int(t >> 32), size_t(t & IndexMask)};
        if (!renderBucket(c, scratch)) {
            finish();
            read.unlock();
            continue;
        }
        const VxRtBucket& b = buckets[c.index];
        const bool delivering = displays->deliver(
            b.x, b.y, b.width, b.height, scratch.out.data(),
            st.aovs ? scratch.out.data() + size_t(b.width) * size_t(b.height) * VX_DISPLAY_CHANNELS : nullptr);
        if (st.progress) {
            std::lock_guard<std::mutex> lock(progressLock);
            st.progress(100.0f * float(++delivered) / float(count * size_t(st.passes)));
        }
        const bool complete = done.fetch_add(1) + 1 == count;
        if (editable) {
            std::shared_lock<std::shared_mutex> observing(observerLock);
            if (observerFunction)
                observerFunction(observerUser, c.generation, c.pass + 1, st.passes, complete);
        }
        if (!delivering)
            finish(); // no display takes data any more
        // The next pass is handed out once every bucket of this one has been
        // told, by the thread that told the last.
        if (settled.fetch_add(1) + 1 == count) {
            const int pass = c.pass + 1;
            const bool last = pass >= st.passes;
            done = 0;
            settled = 0;
            {
                std::lock_guard<std::mutex> lock(control);
                cursor = ticket(pass, last ? count : 0);
                if (last)
                    finished = true;
            }
            wake.notify_all();
            if (last)
                idle.notify_all();
        }
    }
}

bool VxRtRenderer::Impl::renderBucket(const Claim& c, Scratch& scratch)
{
    const VxRtBucket& b = buckets[c.index];
    const size_t pixels = size_t(b.width) * size_t(b.height);
    std::vector<float>& accum = st.passes > 1 ? kept[c.index] : scratch.local;
    std::vector<float>& out = scratch.out;
    if (c.pass == 0 || accum.empty()) {
        accum.assign(pixels * size_t(st.accumChannels()), 0.0f);
        for (size_t i = 0; i < pixels; ++i)
            accum[i * size_t(st.accumChannels()) + 5] = VX_DISPLAY_NO_DEPTH;
    }
    out.resize(pixels * size_t(VX_DISPLAY_CHANNELS + (st.aovs ? VX_RT_AOV_CHANNELS : 0)));
    const int first = c.pass == 0 ? 0 : st.samplesAfter(c.pass - 1);
    const int last = st.samplesAfter(c.pass);
    const Scene s{*camera,
                  *geometry,
                  *shading,
                  st.othreshold,
                  st.clippingPlanes,
                  st.aovs,
                  vxInverse(camera->worldToCamera()),
                  cameraVisible,
                  textured};
    const int X0 = st.x0 + b.x, Y0 = st.y0 + b.y;
    const uint64_t traced = vxRtRaysTraced();
    scratch.samples.cameraRays = scratch.samples.samplesTaken = 0;
    const bool whole =
        sampleBucket(st, s, X0, Y0, X0 + b.width, Y0 + b.height, first, last, accum.data(), scratch.samples);
    samplesTaken += scratch.samples.samplesTaken;
    cameraRays += scratch.samples.cameraRays;
    allRays += vxRtRaysTraced() - traced;
    if (!whole)
        return false;
    resolve(st, *shading, X0, Y0, b.width, accum.data(), pixels, out.data());
    if (c.pass + 1 == st.passes && st.passes > 1)
        std::vector<float>().swap(accum); // refined for the last time in this generation
    return true;
}

void VxRtRenderer::Impl::stopAll()
{
    {
        std::lock_guard<std::mutex> lock(control);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : pool)
        t.join();
    pool.clear();
    if (scene) {
        std::lock_guard<std::mutex> lock(lastRaysLock);
        lastRays.samples = samplesTaken;
        lastRays.camera = cameraRays;
        lastRays.other = allRays - cameraRays;
    }
    if (displays)
        displays->close();
    displays.reset();
    shading.reset();
    geometry.reset();
    camera.reset();
    kept.clear();
    scene = nullptr;
    if (!editable && !failure.empty())
        report(failureCode, VI_E_SEVERE, "WorldEnd: the render failed: " + failure);
    failure.clear();
}

VxRtRenderer::VxRtRenderer(VxRiErrorSink errors) : d(new Impl) { d->errors = std::move(errors); }

VxRtRenderer::~VxRtRenderer() { d->stopAll(); }

void VxRtRenderer::Impl::spawn()
{
    const int threads = std::max(1, std::min(st.threads, int(buckets.size())));
    try {
        for (int i = 0; i < threads; ++i) {
            pool.emplace_back([this] { worker(); });
#ifdef __linux__
            // Named before the start returns, so that they can be told from the libraries' threads.
            pthread_setname_np(pool.back().native_handle(), "vxrender");
#endif
        }
    } catch (const std::exception& e) {
        fail(VI_E_SYSTEM, e.what()); // the threads already running give up the generation
    }
}

// The frame's bake surfaces, before its camera image. True when the frame
// only bakes: its image is not traced, and the displays get its buckets
// empty, as many as the share of the texels baked, so that progress counted
// in display pixels follows the bake.
bool VxRtRenderer::Impl::bakeTexels()
{
    const bool only = vxRtTexelsOnly(*geometry);
    VxRtBakeControl control;
    control.threads = st.threads;
    control.stop = [this] { return st.stopper && st.stopper() != 0; };
    size_t sent = 0;
    std::vector<float> blank, blankAovs;
    if (only)
        control.progress = [&](double share) {
            for (const size_t due = std::min(buckets.size(), size_t(share * double(buckets.size()))); sent < due;
                 ++sent) {
                const VxRtBucket& b = buckets[sent];
                const size_t pixels = size_t(b.width) * size_t(b.height);
                blank.assign(pixels * VX_DISPLAY_CHANNELS, 0.0f);
                for (size_t i = 4; i < blank.size(); i += VX_DISPLAY_CHANNELS)
                    blank[i] = VX_DISPLAY_NO_DEPTH;
                blankAovs.assign(st.aovs ? pixels * VX_RT_AOV_CHANNELS : 0, 0.0f);
                displays->deliver(b.x, b.y, b.width, b.height, blank.data(), st.aovs ? blankAovs.data() : nullptr);
                if (st.progress)
                    st.progress(100.0f * float(sent + 1) / float(buckets.size()));
            }
        };
    vxRtBakeSurfaces(*scene, *geometry, *shading, errors, control);
    return only;
}

void VxRtRenderer::render(const VxRiScene& scene)
{
    d->stopAll();
    d->editable = false;
    if (!d->prepare(scene))
        return;
    bool texelsOnly = false;
    try {
        texelsOnly = d->bakeTexels();
    } catch (...) {
        d->stopAll();
        throw;
    }
    if (!texelsOnly) {
        d->spawn();
        std::unique_lock<std::mutex> lock(d->control);
        d->idle.wait(lock, [&] { return d->finished.load(); });
    }
    d->stopAll();
}

bool VxRtRenderer::start(const VxRiScene& scene)
{
    d->stopAll();
    d->editable = true;
    if (!d->prepare(scene))
        return false;
    d->spawn();
    return true;
}

bool VxRtRenderer::running() const { return d->scene != nullptr; }

void VxRtRenderer::Impl::restart(const std::function<void()>& change, bool resuming)
{
    if (!scene) {
        if (change)
            change();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(control);
        gate = true;
    }
    {
        std::unique_lock<std::shared_mutex> write(sceneLock);
        std::string error;
        try {
            if (change)
                change();
            rebuild();
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        } catch (const std::exception& e) {
            error = e.what();
        }
        delivered = 0;
        {
            std::lock_guard<std::mutex> lock(control);
            ++generation;
            cursor = ticket(0, 0);
            done = 0;
            settled = 0;
            failure.clear();
            finished = !error.empty();
            gate = false;
            if (resuming)
                suspended = false;
        }
        if (!error.empty())
            report(VI_E_SYSTEM, VI_E_SEVERE,
                   "EditEnd: the edit could not be carried out: " + error + "; refinement waits for the next edit");
    }
    wake.notify_all();
}

void VxRtRenderer::edit(const std::function<void()>& change) { d->restart(change, false); }

void VxRtRenderer::suspend()
{
    if (!d->scene)
        return;
    {
        std::lock_guard<std::mutex> lock(d->control);
        d->suspended = true;
    }
    // Once the lock is had, the buckets under way have reached the displays.
    std::unique_lock<std::shared_mutex> write(d->sceneLock);
}

void VxRtRenderer::resume() { d->restart(nullptr, true); }

void VxRtRenderer::stop() { d->stopAll(); }
