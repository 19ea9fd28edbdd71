#pragma once

// The scene's primitives as Embree geometry in world space, and what a
// shader needs to know of a hit. Polygons (and the grids of tessellated
// surfaces) become triangles; spheres stay analytic (but for displacement,
// below); subdivision meshes are
// Embree's Catmull-Clark surfaces, points and curves its discs and curves;
// each retained object is one scene of its own, which its instances place.
// Moving primitives get time steps spread evenly over the shutter, so a ray's
// time (0 at shutter open, 1 at close) picks their position.

#include "render/rtmath.h"
#include "ri/rierrors.h"

#include <functional>
#include <memory>
#include <vector>

class VxRtCamera;

struct VxRtHit
{
    float t = 0;
    float u = 0, v = 0;
    unsigned object = 0;
    unsigned triangle = 0;
    VxVec3 Ng; // world space, not normalized
};

// One of many rays traced together.
struct VxRtRay
{
    VxVec3 org, dir;
    float tnear = 0, tfar = 0, time = 0;
};

// A point to shade, independent of how it was found (a camera ray, or later
// a baker walking a surface).
struct VxRtSurfacePoint
{
    VxVec3 P;
    VxVec3 N;  // shading normal, normalized, on the side of Ng
    VxVec3 Ng; // normalized, on the outside: the orientation's, or that of the normals given
    VxVec3 I;  // from the eye to P
    float s = 0, t = 0;
    // How s and t change from one pixel to the next, from the ray differentials; 0 without them.
    float dsdx = 0, dtdx = 0, dsdy = 0, dtdy = 0;
    // How P changes from one pixel to the next on the surface; 0 without differentials.
    VxVec3 dPdx, dPdy;
    const VxRiAttributes* attributes = nullptr;
    unsigned object = 0;
    VxRtSampleKey key; // set by whoever found the point
};

// A texel of an object's texture space that its surface covers, and a ray
// that reaches the surface there, for a baker.
struct VxRtTexel
{
    int x = 0, y = 0;
    VxRtHit hit;
    VxVec3 org, dir;
};

// A surface tessellated for its displacement shader: vertex k of the grid,
// and its neighbours one step du along u and dv along v, in world space, as
// the shader sees them; the displaced P and N go into P and N, one per vertex.
struct VxRtGridVertex
{
    VxVec3 P, N, Ng, dPdu, dPdv;
    float s = 0, t = 0, u = 0, v = 0;
};

struct VxRtDisplacementGrid
{
    unsigned object = 0;
    const char* name = ""; // the object's "identifier" "name", or its request
    size_t count = 0;
    float du = 0, dv = 0;
    // which: 0 the vertex itself, 1 its neighbour along u, 2 along v. Safe to call from several threads.
    std::function<VxRtGridVertex(size_t k, int which)> vertex;
    std::vector<VxVec3> P, N;
};

// Displaces a grid: fills its P and N; false leaves the object as it was.
using VxRtDisplacer = std::function<bool(const VxRiAttributes&, VxRtDisplacementGrid&)>;

// The rays the calling thread has traced through any geometry so far.
uint64_t vxRtRaysTraced();

class VxRtGeometry
{
public:
    // Embree builds the scene with at most threads threads (0: every core).
    // With a camera, cubic curves are divided finely enough for their size on screen.
    VxRtGeometry(const VxRiScene& scene, const VxRiErrorSink& errors, int threads = 0,
                 const VxRtCamera* camera = nullptr);
    ~VxRtGeometry();
    VxRtGeometry(const VxRtGeometry&) = delete;
    VxRtGeometry& operator=(const VxRtGeometry&) = delete;

    // The nearest surface beyond tnear; time is in [0, 1] over the shutter.
    bool intersect(const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time, VxRtHit& hit) const;
    // Whether any surface lies between tnear and tfar, whatever its attributes; faster than intersect.
    bool occluded(const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time) const;
    // The same for count rays, found[i] telling whether ray i hit: in Embree's
    // 8-wide packets, or without packets one ray at a time. Both find the
    // same hits, bit for bit, on every geometry the renderer makes.
    void intersect(const VxRtRay* rays, size_t count, VxRtHit* hits, unsigned char* found, bool packets = true) const;
    // Whether any surface blocks each of count rays (blocked[i]), as occluded
    // tells of one: in Embree's 8-wide packets, or without packets one ray at a time.
    void occluded(const VxRtRay* rays, size_t count, unsigned char* blocked, bool packets = true) const;
    // With differentials, the point also gets the change of s and t across them.
    // Without textureCoordinates, for shading that reads neither s and t nor
    // their change, they may be left 0.
    VxRtSurfacePoint surfacePoint(const VxRtHit& hit, const VxVec3& org, const VxVec3& dir, float time,
                                  const VxRtRayDifferentials* differentials = nullptr,
                                  bool textureCoordinates = true) const;

    // Every texel of a width × height grid over the object's (s, t) range whose
    // centre ((x + 0.5) / width, (y + 0.5) / height) lies on its surface.
    void texels(unsigned object, int width, int height, float time,
                const std::function<void(const VxRtTexel&)>& visit) const;

    size_t objectCount() const;
    const VxRiAttributes& attributes(unsigned object) const;
    // The object's transformation to world space at shutter open.
    const VxRiMatrix& objectToWorld(unsigned object) const;
    // After an edit gave primitives other attributes (the scene is the one built from).
    void updateAttributes(const VxRiScene& scene);

    // Draws each object moves(object) names (a sphere or triangles, not
    // instanced) from a grid its displacer moves, where that moves any vertex:
    // a sphere over (u, v), each triangle as a grid over its barycentric (u,
    // v), fine enough for edges of about sqrt(ShadingRate) pixels on the
    // camera's screen (without one, 64 x 32 cells and 8 per triangle edge),
    // at most MaxDisplacedVertices vertices. The displaced surface then
    // moves with the object's transformation; its own deformation is not
    // followed. Returns how many objects it displaced.
    static constexpr size_t MaxDisplacedVertices = size_t(1) << 20;
    int displace(const std::function<bool(unsigned object)>& moves, const VxRtDisplacer& displacer,
                 const VxRtCamera* camera);
    // Whether the object is drawn displaced: its normals are the displaced surface's.
    bool displaced(unsigned object) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
