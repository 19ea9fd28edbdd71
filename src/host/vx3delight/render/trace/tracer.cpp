/*
 * Answers ray queries by stepping from surface to surface along each ray and compositing what it
 * meets front to back. Colour queries shade their hits, whose shaders may call back into the
 * tracer with a deeper key, so the depth limits bound the recursion; transmission and occlusion
 * read the opacity attribute instead and run no shader. The constructor surveys the scene once for
 * the case where any hit blocks a ray, which an any-hit test then answers. The methods after it
 * change no member, so one tracer serves many shading points.
 */
#include "tracer.h"

#include "camera.h"
#include "sampling.h"
#include "shading.h"

#include <algorithm>

namespace {

// Layers of see-through surfaces a ray passes before it gives up; a guard against stacks of clear surfaces only.
constexpr int MaxLayers = 256;
// The deepest ray whatever the options say: each depth is a level of recursion
// through the shading of a hit, on a render thread's stack.
constexpr int DeepestRay = 64;
// Occlusion rays through Embree's packets rather than one at a time.
constexpr bool OcclusionPackets = true;
// Opacity at which a traced colour stops compositing what lies behind.
constexpr float Opaque = 0.996f;

const VxRiValue* namedValue(const std::map<std::string, VxRiValues>& table, const char* group, const char* key)
{
    auto it = table.find(group);
    return it == table.end() ? nullptr : it->second.find(key);
}

// An integer given as an integer or as a float; fallback when not given.
int integerValue(const VxRiValue* v, int fallback)
{
    // Integers win over floats, and only the first value counts; a float is cut towards zero, 2.9
    // to 2.
    if (v && !v->ints.empty())
        return v->ints[0];
    if (v && !v->floats.empty())
        return int(v->floats[0]);
    return fallback;
}

bool opaque(const VxVec3& opacity) { return opacity.x >= Opaque && opacity.y >= Opaque && opacity.z >= Opaque; }

// Each surface along a ray, nearest first, until visit returns false or the ray leaves the scene.
template <typename Visit>
void walk(const VxRtGeometry& geometry, const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time,
          Visit&& visit)
{
    VxRtHit hit;
    for (int layer = 0; layer < MaxLayers; ++layer) {
        if (!geometry.intersect(org, dir, tnear, tfar, time, hit))
            return;
        // The next query starts a little past this hit so as not to find it again: after t = 10 it
        // starts at 10.000101. The relative part keeps up with the rounding of large distances,
        // the fixed part serves hits near 0.
        tnear = hit.t * (1 + 1e-5f) + 1e-6f;
        if (!visit(hit))
            return;
    }
}

// lifted's two points for one P, for the many rays that leave it.
struct Lift
{
    // The offset grows with P's largest coordinate, as the spacing of floats does, and its factor
    // is at least 1e-4: for P = (200, 3, 0) the two points lie 0.02 * Ng to either side of P.
    Lift(const VxRtSurfacePoint& at, const VxVec3& P)
        : Ng(at.Ng), extent(std::max({std::fabs(P.x), std::fabs(P.y), std::fabs(P.z), 1.0f})),
          inside(P + at.Ng * (-1e-4f * extent)), outside(P + at.Ng * (1e-4f * extent))
    {}
    const VxVec3& operator()(const VxVec3& dir) const { return dot(Ng, dir) < 0 ? inside : outside; }

    VxVec3 Ng;
    // Must be declared before inside and outside: members are initialized in this order, and both
    // are computed from extent.
    float extent;
    VxVec3 inside, outside;
};

} // namespace

VxRtTracer::VxRtTracer(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRtShading& shading)
    : geometry(geometry), shading(shading), worldToCamera(vxMatrixAt(scene.worldToCamera, scene.options.shutter[0])),
      clippingPlanes(scene.options.clippingPlanes)
{
    // Kept between 0 and DeepestRay: a maxdepth of 100 gives 64, -3 gives 0, and none gives 2.
    depthLimit =
        std::min(DeepestRay, std::max(0, integerValue(namedValue(scene.options.named, "trace", "maxdepth"), 2)));
    // Both start true only without clipping planes. A single object that is see-through or hidden
    // from such rays turns its flag off for the whole scene, since a hit then no longer proves
    // that the ray is blocked.
    plainTrace = plainTransmission = clippingPlanes.empty();
    for (size_t i = 0; i < geometry.objectCount(); ++i) {
        const VxRiAttributes& a = geometry.attributes(unsigned(i));
        const bool solid = opaque(VxVec3(a.opacity));
        plainTrace = plainTrace && solid && vxRtVisible(a, "trace");
        plainTransmission = plainTransmission && solid && vxRtVisible(a, "transmission");
        areaShapes = areaShapes || !a.areaLight.empty();
    }
}

float VxRtTracer::bias(const VxRiAttributes& attributes)
{
    const VxRiValue* v = namedValue(attributes.named, "trace", "bias");
    return v && !v->floats.empty() && v->floats[0] > 0 ? v->floats[0] : 0.0f;
}

VxVec3 VxRtTracer::lifted(const VxRtSurfacePoint& at, const VxVec3& P, const VxVec3& dir) { return Lift(at, P)(dir); }

// The attribute can lower the limit but not raise it: with a depthLimit of 4, 2 gives 2 and 9
// gives 4.
int VxRtTracer::limit(const VxRtSurfacePoint& at, const char* own) const
{
    const int given =
        at.attributes ? integerValue(namedValue(at.attributes->named, "trace", own), depthLimit) : depthLimit;
    return std::min(depthLimit, given);
}

bool VxRtTracer::clipped(const VxVec3& P) const { return vxRtClipped(clippingPlanes, worldToCamera, P); }

bool VxRtTracer::seenBy(const VxRtHit& hit, const VxVec3& org, const VxVec3& dir, float time,
                        VxRtSurfacePoint& sp) const
{
    // Visibility is tested first, as it needs no surface point; the tests below need the normal
    // and the position.
    const VxRiAttributes& a = geometry.attributes(hit.object);
    if (!vxRtVisible(a, "trace"))
        return false;
    sp = geometry.surfacePoint(hit, org, dir, time);
    sp.I = sp.P - org; // what the hit's shaders see as I, from where the ray left
    // A one-sided surface is missed by rays that travel along its normal, that is, that meet its
    // back.
    return !(a.sides == 1 && dot(sp.Ng, dir) > 0) && !clipped(sp.P);
}

// Here clear is the share of light, per channel, that the surfaces so far let through. With a
// first Oi of 0.25 the next surface counts for 0.75, and if that one is opaque the walk ends.
VxRtTracer::Seen VxRtTracer::traceRay(const VxRtSampleKey& key, const VxVec3& org, const VxVec3& dir, float tnear,
                                      float tfar, float time) const
{
    Seen seen;
    VxVec3 clear(1, 1, 1);
    walk(geometry, org, dir, tnear, tfar, time, [&](const VxRtHit& hit) {
        VxRtSurfacePoint sp;
        if (!seenBy(hit, org, dir, time, sp))
            return true;
        const VxRiAttributes& a = geometry.attributes(hit.object);
        // The hit carries the deeper key, so that rays its shaders cast are measured against the
        // depth limit.
        sp.key = key;
        VxVec3 Ci, Oi;
        shading.shade(sp, time, Ci, Oi);
        // A matte object adds neither colour nor opacity, yet still takes its share from clear, so
        // it cuts a hole in what lies behind.
        if (!a.matte) {
            seen.colour += Ci * clear;
            seen.opacity += Oi * clear;
        }
        clear = clear - Oi * clear;
        return !opaque(VxVec3(1, 1, 1) - clear);
    });
    return seen;
}

VxVec3 VxRtTracer::trace(const VxRtSurfacePoint& at, float time, const VxVec3& P, const VxVec3& R) const
{
    // Written as !(x > 0) so that a NaN direction is turned away as well as a zero one, before
    // normalize.
    if (at.key.depth + 1 > limit(at, "maxspeculardepth") || !(dot(R, R) > 0))
        return VxVec3();
    const VxVec3 dir = normalize(R);
    VxRtSampleKey key = at.key;
    ++key.depth;
    return traceRay(key, lifted(at, P, dir), dir, bias(*at.attributes), 1e30f, time).colour;
}

VxVec3 VxRtTracer::environment(const VxRtSurfacePoint& at, float time, const VxVec3& D, float* alpha) const
{
    // Cleared first, so that the early return below leaves a defined alpha.
    if (alpha)
        *alpha = 0;
    if (at.key.depth + 1 > limit(at, "maxspeculardepth") || !(dot(D, D) > 0))
        return VxVec3();
    const VxVec3 dir = normalize(D);
    VxRtSampleKey key = at.key;
    ++key.depth;
    const Seen seen = traceRay(key, lifted(at, at.P, dir), dir, bias(*at.attributes), 1e30f, time);
    if (alpha)
        *alpha = (seen.opacity.x + seen.opacity.y + seen.opacity.z) / 3;
    return seen.colour;
}

VxVec3 VxRtTracer::transmitted(const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time,
                               const std::string* ignoring) const
{
    // The any-hit query cannot tell whose surface it hit, so it will not do when an area light's
    // own shape may have to be left out.
    if (plainTransmission && !(ignoring && areaShapes))
        return geometry.occluded(org, dir, tnear, tfar, time) ? VxVec3() : VxVec3(1, 1, 1);
    VxVec3 passed(1, 1, 1);
    walk(geometry, org, dir, tnear, tfar, time, [&](const VxRtHit& hit) {
        const VxRiAttributes& a = geometry.attributes(hit.object);
        if (!vxRtVisible(a, "transmission") || (ignoring && a.areaLight == *ignoring) || clipped(org + dir * hit.t))
            return true;
        // Uses the opacity attribute, not a shader's Oi: two surfaces of 0.5 let 0.25 pass.
        passed = passed * (VxVec3(1, 1, 1) - VxVec3(a.opacity));
        return !opaque(VxVec3(1, 1, 1) - passed);
    });
    return opaque(VxVec3(1, 1, 1) - passed) ? VxVec3() : passed;
}

VxVec3 VxRtTracer::transmission(const VxRtSurfacePoint& at, float time, const VxVec3& Psrc, const VxVec3& Pdst,
                                float tnear) const
{
    const VxVec3 L = Pdst - Psrc;
    const float distance = length(L);
    if (!(distance > 0))
        return VxVec3(1, 1, 1);
    const VxVec3 dir = L * (1 / distance);
    // Short of Pdst, so that the surface a light or a point lies on does not hide it.
    return transmitted(lifted(at, Psrc, dir), dir, tnear >= 0 ? tnear : bias(*at.attributes), distance * 0.9999f, time);
}

VxVec3 VxRtTracer::shadow(const VxRtSurfacePoint& at, float time, const VxVec3& Ps, const VxVec3& Plight) const
{
    return VxVec3(1, 1, 1) - transmission(at, time, Ps, Plight);
}

float VxRtTracer::occlusion(const VxRtSurfacePoint& at, float time, const VxVec3& P, const VxVec3& N,
                            const VxRtHemisphere& cone) const
{
    if (cone.samples < 1 || at.key.depth + 1 > limit(at, "maxdiffusedepth") || !(dot(N, N) > 0))
        return 0;
    const VxVec3 Nn = normalize(N);
    const float tnear = cone.bias >= 0 ? cone.bias : bias(*at.attributes);
    // Sample 2 with 16 rays takes points 32 to 47, so the camera samples of a pixel share one
    // sequence without repeating a point.
    const uint32_t first = at.key.sample * uint32_t(cone.samples);
    float blocked = 0;
    const VxRtSequence sequence(at.key, VxRtIntegral::Hemisphere, 0);
    const VxRtCosineCone directions(Nn, cone.coneangle);
    const Lift lift(at, P);
    if (plainTrace) {
        // Any hit blocks: the rays of a run of samples asked of Embree together.
        constexpr int Run = 16;
        VxRtRay rays[Run];
        unsigned char hit[Run];
        for (int j0 = 0; j0 < cone.samples; j0 += Run) {
            const int n = std::min(Run, cone.samples - j0);
            float u[Run], v[Run];
            // Four values are written at a time: for n = 6 this fills 8, the last two unused. Run
            // must stay a multiple of 4 to keep the writes inside the arrays.
            for (int k = 0; k < n; k += 4)
                sequence.points(first + uint32_t(j0 + k), u + k, v + k);
            VxVec3 dir[Run];
            directions.directions(u, v, n, dir);
            for (int k = 0; k < n; ++k)
                rays[k] = VxRtRay{lift(dir[k]), dir[k], tnear, cone.maxdist, time};
            geometry.occluded(rays, size_t(n), hit, OcclusionPackets);
            for (int k = 0; k < n; ++k)
                blocked += hit[k] ? 1.0f : 0.0f;
        }
        return blocked / float(cone.samples);
    }
    for (int j = 0; j < cone.samples; ++j) {
        float u, v;
        sequence.point(first + uint32_t(j), u, v);
        const VxVec3 dir = directions.direction(u, v);
        const VxVec3 org = lift(dir);
        // The opacity of what is visible to trace rays, front to back.
        VxVec3 clear(1, 1, 1);
        walk(geometry, org, dir, tnear, cone.maxdist, time, [&](const VxRtHit& hit) {
            const VxRiAttributes& a = geometry.attributes(hit.object);
            if (!vxRtVisible(a, "trace") || clipped(org + dir * hit.t))
                return true;
            clear = clear - VxVec3(a.opacity) * clear;
            return !opaque(VxVec3(1, 1, 1) - clear);
        });
        // A ray that reached the opacity threshold counts as fully blocked, one that passed a
        // single surface of opacity 0.5 as half blocked.
        blocked += opaque(VxVec3(1, 1, 1) - clear) ? 1.0f : 1 - (clear.x + clear.y + clear.z) / 3;
    }
    return blocked / float(cone.samples);
}

VxVec3 VxRtTracer::indirectdiffuse(const VxRtSurfacePoint& at, float time, const VxVec3& P, const VxVec3& N,
                                   const VxRtHemisphere& cone) const
{
    if (cone.samples < 1 || at.key.depth + 1 > limit(at, "maxdiffusedepth") || !(dot(N, N) > 0))
        return VxVec3();
    const VxVec3 Nn = normalize(N);
    const float tnear = cone.bias >= 0 ? cone.bias : bias(*at.attributes);
    const uint32_t first = at.key.sample * uint32_t(cone.samples);
    VxVec3 sum;
    const VxRtSequence sequence(at.key, VxRtIntegral::Hemisphere, 0);
    const VxRtCosineCone directions(Nn, cone.coneangle);
    const Lift lift(at, P);
    for (int j = 0; j < cone.samples; ++j) {
        float u, v;
        sequence.point(first + uint32_t(j), u, v);
        const VxVec3 dir = directions.direction(u, v);
        // Each ray's hit continues the point's sequence with a sample of its own.
        const VxRtSampleKey key{at.key.x, at.key.y, first + uint32_t(j), at.key.depth + 1};
        sum += traceRay(key, lift(dir), dir, tnear, cone.maxdist, time).colour;
    }
    return sum * (1 / float(cone.samples));
}

// A bad index or axis leaves ray untouched; past the depth limit only its direction is set. hit is
// set but not cleared here, so ray must come in fresh.
void VxRtTracer::gather(const VxRtSurfacePoint& at, float time, const VxVec3& P, const VxVec3& dir,
                        const VxRtHemisphere& cone, bool cosine, int index, bool shade, VxRtGathered& ray) const
{
    if (cone.samples < 1 || index < 0 || index >= cone.samples || !(dot(dir, dir) > 0))
        return;
    const VxVec3 axis = normalize(dir);
    const uint32_t sample = at.key.sample * uint32_t(cone.samples) + uint32_t(index);
    // A sequence of its own, apart from occlusion's and indirectdiffuse's.
    float u, v;
    VxRtSequence(at.key, VxRtIntegral::Hemisphere, 1).point(sample, u, v);
    ray.direction =
        cosine ? vxRtCosineDirection(axis, cone.coneangle, u, v) : vxRtUniformDirection(axis, cone.coneangle, u, v);
    if (at.key.depth + 1 > depthLimit)
        return;
    const VxVec3 org = lifted(at, P, ray.direction);
    walk(geometry, org, ray.direction, cone.bias >= 0 ? cone.bias : bias(*at.attributes), cone.maxdist, time,
         [&](const VxRtHit& hit) {
             VxRtSurfacePoint sp;
             if (!seenBy(hit, org, ray.direction, time, sp))
                 return true;
             ray.hit = true;
             ray.length = hit.t;
             ray.P = sp.P;
             ray.N = sp.N;
             if (shade) {
                 sp.key = {at.key.x, at.key.y, sample, at.key.depth + 1};
                 shading.shade(sp, time, ray.Ci, ray.Oi);
             }
             // The first surface that counts ends the walk, however transparent it is.
             return false;
         });
}
