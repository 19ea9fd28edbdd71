#pragma once

// What a shader asks of the scene by tracing rays from a shading point: the
// colour seen along a ray, the light that passes between two points, and the
// occlusion and indirect light over a cone of directions. Each ray counts the
// objects visible to its kind: "trace" for trace, environment, occlusion and
// indirectdiffuse, "transmission" for transmission and shadow (Attribute
// "visibility", on unless turned off). A ray leaves its point past the
// point's Attribute "trace" "bias". A shading point found by a ray of depth d
// (0: the camera's) casts rays of depth d + 1, at most Option "trace"
// "maxdepth" (the host's "Max Ray Trace Depth"; 2 when not given, 64 at most) and no
// deeper than the point's Attribute "trace" "maxspeculardepth" (trace,
// environment) or "maxdiffusedepth" (occlusion, indirectdiffuse) when given;
// past the limit, trace and environment see black and the cone is open.
// Hits are shaded with their own shaders, through VxRtShading.

#include "render/geometry/geometry.h"

#include <cmath>
#include <string>

class VxRtShading;

// The cone of occlusion and indirectdiffuse, with their parameters' defaults.
struct VxRtHemisphere
{
    int samples = 1;
    float maxdist = 1e30f; // RenderMan's infinity
    float coneangle = float(M_PI / 2);
    float bias = -1; // negative: the shading point's own
};

// What one of gather()'s rays met first (hit), and the direction it took.
struct VxRtGathered
{
    bool hit = false;
    VxVec3 direction;
    float length = 0;
    VxVec3 P, N;
    VxVec3 Ci, Oi; // the hit's shading, when asked for
};

class VxRtTracer
{
public:
    VxRtTracer(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRtShading& shading);

    // trace(P, R): Ci of the surfaces along R, composited front to back by their Oi.
    VxVec3 trace(const VxRtSurfacePoint& at, float time, const VxVec3& P, const VxVec3& R) const;
    // environment("raytrace", D): what trace sees from the point along D, with its opacity as alpha.
    VxVec3 environment(const VxRtSurfacePoint& at, float time, const VxVec3& D, float* alpha = nullptr) const;
    // transmission(Psrc, Pdst): the product of 1 - Os of the surfaces between,
    // from tnear (negative: the point's own bias) on.
    VxVec3 transmission(const VxRtSurfacePoint& at, float time, const VxVec3& Psrc, const VxVec3& Pdst,
                        float tnear = -1) const;
    // shadow("raytrace", Ps) in a light at Plight: the share of its light the surface point does not get.
    VxVec3 shadow(const VxRtSurfacePoint& at, float time, const VxVec3& Ps, const VxVec3& Plight) const;
    // occlusion(P, N, samples): the cosine-weighted share of the cone around N
    // blocked within maxdist (0: open, 1: hidden).
    float occlusion(const VxRtSurfacePoint& at, float time, const VxVec3& P, const VxVec3& N,
                    const VxRtHemisphere& cone) const;
    // indirectdiffuse(P, N, samples): the mean of what the cone's rays see.
    VxVec3 indirectdiffuse(const VxRtSurfacePoint& at, float time, const VxVec3& P, const VxVec3& N,
                           const VxRtHemisphere& cone) const;

    // gather(): ray index (from 0) of cone.samples rays around dir,
    // distributed as the cosine to it or uniformly over the cone, to the first
    // surface visible to trace rays within maxdist, which shade shades; past
    // the depth limit every ray misses.
    void gather(const VxRtSurfacePoint& at, float time, const VxVec3& P, const VxVec3& dir, const VxRtHemisphere& cone,
                bool cosine, int index, bool shade, VxRtGathered& ray) const;

    // The light that passes along a ray between tnear and tfar, for the built-in
    // lights; ignoring: the handle of an area light, whose own shape does not shadow it.
    VxVec3 transmitted(const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time,
                       const std::string* ignoring = nullptr) const;

    int maxDepth() const { return depthLimit; }
    // Attribute "trace" "bias": where a point's rays start along them; 0 when not given.
    static float bias(const VxRiAttributes& attributes);
    // P moved off the surface of at, to the side dir leaves by, past the
    // rounding of its coordinates, so that a ray from there misses the surface it leaves.
    static VxVec3 lifted(const VxRtSurfacePoint& at, const VxVec3& P, const VxVec3& dir);

private:
    struct Seen
    {
        VxVec3 colour, opacity;
    };
    Seen traceRay(const VxRtSampleKey& key, const VxVec3& org, const VxVec3& dir, float tnear, float tfar,
                  float time) const;
    bool clipped(const VxVec3& P) const;
    // Whether a trace ray from org along dir sees the surface it hit; its surface point into sp.
    bool seenBy(const VxRtHit& hit, const VxVec3& org, const VxVec3& dir, float time, VxRtSurfacePoint& sp) const;
    // The deepest ray a point may cast through a limit of its own ("maxspeculardepth", "maxdiffusedepth").
    int limit(const VxRtSurfacePoint& at, const char* own) const;

    const VxRtGeometry& geometry;
    const VxRtShading& shading;
    VxRiMatrix worldToCamera;
    std::vector<std::array<float, 6>> clippingPlanes; // what they cut away neither shows nor shadows
    int depthLimit = 2;
    // Every object visible to such rays and opaque, and no clipping plane:
    // any hit blocks the ray, and Embree's any-hit query answers for the whole walk.
    bool plainTrace = true, plainTransmission = true;
    bool areaShapes = false; // some geometry is an area light's shape
};
