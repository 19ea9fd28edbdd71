#include "geometry.h"

#include "camera.h"
#include "curves.h"
#include "grid.h"
#include "triangulate.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace {

// Embree reads 16 bytes at an element of a buffer, past the end of the last
// one: every buffer it is given is our own copy, the bytes after the data zero.
bool setBuffer(RTCDevice device, RTCGeometry geom, RTCBufferType type, unsigned slot, RTCFormat format,
               const void* data, size_t stride, size_t count)
{
    if (count == 0)
        return false;
    constexpr size_t Padding = 16;
    RTCBuffer buffer = rtcNewBuffer(device, stride * count + Padding);
    if (!buffer)
        return false;
    auto* bytes = static_cast<unsigned char*>(rtcGetBufferData(buffer));
    std::memcpy(bytes, data, stride * count);
    std::memset(bytes + stride * count, 0, Padding);
    rtcSetGeometryBuffer(geom, type, slot, format, buffer, 0, stride, count);
    rtcReleaseBuffer(buffer);
    return true;
}

// Embree asserts on a ray with a NaN or a coordinate of its origin or
// direction beyond this, in the world and in every instance's space.
constexpr float EmbreeLargest = 1.844e18f;
// An instance whose transformation keeps world rays this far from the origin
// within Embree's range in its space is traced; one that does not is refused.
constexpr double MinReach = 1e6;
// A transformation whose linear part stretches one direction this much more
// than another has lost the precision to invert it: treated as singular.
constexpr double MaxCondition = 1e12;

// The determinant of a transformation's linear part, in double.
double linearDeterminant(const VxRiMatrix& m)
{
    return double(m.m[0][0]) * (double(m.m[1][1]) * m.m[2][2] - double(m.m[1][2]) * m.m[2][1]) -
           double(m.m[0][1]) * (double(m.m[1][0]) * m.m[2][2] - double(m.m[1][2]) * m.m[2][0]) +
           double(m.m[0][2]) * (double(m.m[1][0]) * m.m[2][1] - double(m.m[1][1]) * m.m[2][0]);
}

// Why a transformation cannot place geometry for the ray tracer.
enum class Placement { Traceable, NotFinite, Projective, Singular, OutOfReach };

const char* placementFault(Placement p)
{
    switch (p) {
    case Placement::NotFinite:
        return "the transformation holds an infinity or NaN";
    case Placement::Projective:
        return "the transformation is projective";
    case Placement::Singular:
        return "the transformation is singular";
    case Placement::OutOfReach:
        return "the transformation takes rays beyond the ray tracer's range";
    case Placement::Traceable:
        break;
    }
    return "";
}

// Whether m is a finite, affine, invertible transformation. Then det is the
// determinant of its linear part and reach how far (in each coordinate) a
// world ray's origin and direction may go and stay within Embree's range in
// the space m places, whose inverse Embree computes in float: half its range.
Placement placement(const VxRiMatrix& m, double& det, double& reach)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(m.m[i][j]))
                return Placement::NotFinite;
    if (m.m[0][3] != 0 || m.m[1][3] != 0 || m.m[2][3] != 0 || m.m[3][3] != 1)
        return Placement::Projective;
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a[i][j] = m.m[i][j];
    det = linearDeterminant(m);
    if (!(std::fabs(det) > 0) || !std::isfinite(det))
        return Placement::Singular;
    // The inverse by cofactors; points are row vectors, so a coordinate of p * n
    // is bounded by |p| times the sum of a column of n.
    double n[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            n[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
    double normA = 0, normN = 0, shift = 0;
    for (int j = 0; j < 3; ++j) {
        double sa = 0, sn = 0, t = 0;
        for (int i = 0; i < 3; ++i) {
            sa += std::fabs(a[i][j]);
            sn += std::fabs(n[i][j]);
            t -= double(m.m[3][i]) * n[i][j];
        }
        normA = std::max(normA, sa);
        normN = std::max(normN, sn);
        shift = std::max(shift, std::fabs(t));
    }
    if (!std::isfinite(normN) || normA * normN > MaxCondition)
        return Placement::Singular;
    reach = (0.5 * double(EmbreeLargest) - shift) / normN;
    return Placement::Traceable;
}

// The same over a transformation's time steps and between them, where
// Embree interpolates an instance's linearly: a determinant that changes
// sign between two steps passes through a singular transformation.
Placement placementOver(const std::vector<VxRiMatrix>& steps, double& reach)
{
    constexpr int Between = 8;
    reach = double(EmbreeLargest);
    double firstDet = 0;
    for (size_t k = 0; k < steps.size(); ++k)
        for (int i = 0; i < (k + 1 < steps.size() ? Between : 1); ++i) {
            const VxRiMatrix m = i > 0 ? vxMatrixLerp(steps[k], steps[k + 1], float(i) / Between) : steps[k];
            double det = 0, at = 0;
            const Placement p = placement(m, det, at);
            if (p != Placement::Traceable)
                return p;
            if (k == 0 && i == 0)
                firstDet = det;
            else if ((det > 0) != (firstDet > 0))
                return Placement::Singular;
            reach = std::min(reach, at);
        }
    return Placement::Traceable;
}

// How a primitive variable is indexed on a triangle corner.
enum class Rate { None, Constant, Uniform, Vertex, FaceVarying };

struct Primvar
{
    Rate rate = Rate::None;
    int components = 0;
    const std::vector<float>* values = nullptr;
};

Primvar primvar(const VxRiGeometry& g, const char* name, int components)
{
    Primvar p;
    const VxRiValue* v = g.primvars.find(name);
    if (!v || int(v->floats.size()) < components)
        return p;
    p.components = components;
    p.values = &v->floats;
    switch (v->storageClass) {
    case VxRiClass::Constant:
        p.rate = Rate::Constant;
        break;
    case VxRiClass::Uniform:
        p.rate = Rate::Uniform;
        break;
    case VxRiClass::Varying:
    case VxRiClass::Vertex:
        p.rate = Rate::Vertex;
        break;
    case VxRiClass::FaceVarying:
    case VxRiClass::FaceVertex:
        p.rate = Rate::FaceVarying;
        break;
    }
    return p;
}

enum class Shape { Triangles, Sphere, Subdivision, Curves, Points };

struct Object
{
    const VxRiAttributes* attributes = nullptr;
    std::shared_ptr<const VxRiAttributes> instanceAttributes; // an instance's, with its object's colour
    Shape shape = Shape::Triangles;
    size_t primitive = 0; // in the scene
    bool sphere = false;
    // The outside is opposite the normal its data give (the winding in world
    // space, the limit surface's, a sphere's outward radius): its
    // orientation is inside, its transformation mirrors, or its sweep runs backwards.
    bool reversed = false;
    // Kept for Embree's evaluation of the limit surface at a hit.
    RTCGeometry geometry = nullptr;
    // A primitive of an instanced object as one instance shows it: the
    // prototype's data are in the object's space, toWorld is the instance's.
    const Object* prototype = nullptr;
    // A sphere's radius, zmin, zmax and thetamax per time step: deformation blur interpolates them.
    struct SphereShape
    {
        float radius = 1, zmin = -1, zmax = 1, thetamax = 360;
        // From them: the sweep in radians, the latitudes of zmin and zmax.
        float phiMax = 2 * float(M_PI), vmin = -float(M_PI / 2), vmax = float(M_PI / 2);

        static SphereShape of(float radius, float zmin, float zmax, float thetamax)
        {
            SphereShape sh;
            sh.radius = radius;
            sh.zmin = zmin;
            sh.zmax = zmax;
            sh.thetamax = thetamax;
            sh.phiMax = std::min(360.0f, std::fabs(thetamax)) * float(M_PI / 180.0);
            const float r = std::max(radius, 1e-20f);
            sh.vmin = std::asin(std::max(-1.0f, zmin / r));
            sh.vmax = std::asin(std::min(1.0f, zmax / r));
            return sh;
        }
    };
    std::vector<SphereShape> sphereSteps;
    // Per time step over the shutter.
    std::vector<VxRiMatrix> toWorld;
    std::vector<VxRiMatrix> toObject;
    unsigned id = 0;        // its geometry's in its scene
    std::string request;    // what made it, for messages
    bool displaced = false; // drawn from its displaced grid, whose normals and st it owns
    std::vector<float> ownNormals, ownST;
    std::vector<std::vector<float>> positions; // world space, 3 per vertex, padded for Embree
    std::vector<unsigned> vertices;            // 3 per triangle
    std::vector<unsigned> corners;             // 3 per triangle, face-varying index; empty when none is
    std::vector<unsigned> faces;               // per triangle; empty when no value is uniform
    Primvar normals, st, s, t;
    bool stInterpolated = false; // "st" as Embree's vertex attribute 0
    std::vector<char> holes;     // per subdivision face
    std::vector<unsigned> faceSizes;
    // Per curve segment: its place along its curve, for t.
    std::vector<unsigned> segment, segments;

    int steps() const { return int(toWorld.size()); }

    // The step pair and fraction for a time in [0, 1].
    void at(float time, int& a, int& b, float& f) const
    {
        const float x = vxClamp01(time) * float(steps() - 1);
        a = std::min(int(x), steps() - 1);
        b = std::min(a + 1, steps() - 1);
        f = x - float(a);
    }

    VxRiMatrix toObjectAt(float time) const
    {
        if (steps() == 1)
            return toObject[0];
        int a, b;
        float f;
        at(time, a, b, f);
        // Called for every ray that meets a moving object: no moving matrix built on the heap.
        return vxInverse(vxMatrixLerp(toWorld[a], toWorld[b], f));
    }

    SphereShape sphereAt(float time) const
    {
        if (sphereSteps.size() != size_t(steps()) || sphereSteps.size() == 1)
            return sphereSteps.empty() ? SphereShape() : sphereSteps.front();
        int a, b;
        float f;
        at(time, a, b, f);
        const SphereShape &p = sphereSteps[size_t(a)], &q = sphereSteps[size_t(b)];
        return SphereShape::of(p.radius + (q.radius - p.radius) * f, p.zmin + (q.zmin - p.zmin) * f,
                               p.zmax + (q.zmax - p.zmax) * f, p.thetamax + (q.thetamax - p.thetamax) * f);
    }

    VxVec3 vertex(unsigned i, float time) const
    {
        if (positions.size() == 1)
            return VxVec3(&positions[0][3 * i]);
        int a, b;
        float f;
        at(time, a, b, f);
        return lerp(VxVec3(&positions[a][3 * i]), VxVec3(&positions[b][3 * i]), f);
    }

    // The value of a primitive variable at a triangle corner.
    const float* value(const Primvar& p, unsigned triangle, int corner) const
    {
        size_t index = 0;
        switch (p.rate) {
        case Rate::None:
            return nullptr;
        case Rate::Constant:
            index = 0;
            break;
        case Rate::Uniform:
            index = faces[triangle];
            break;
        case Rate::Vertex:
            index = vertices[3 * triangle + corner];
            break;
        case Rate::FaceVarying:
            index = corners[3 * triangle + corner];
            break;
        }
        const size_t first = index * size_t(p.components);
        return first + p.components <= p.values->size() ? p.values->data() + first : nullptr;
    }
};

// Sphere in object space: the nearest root within [tnear, tfar] inside the sweep.
bool hitSphere(const Object& o, const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time, float& tHit,
               VxVec3& ngWorld)
{
    const VxRiMatrix toObject = o.toObjectAt(time);
    const Object::SphereShape sh = o.sphereAt(time);
    const VxVec3 ro = transformPoint(toObject, org);
    const VxVec3 rd = transformVector(toObject, dir);
    const double a = dot(rd, rd), b = 2.0 * dot(ro, rd), c = double(dot(ro, ro)) - double(sh.radius) * sh.radius;
    const double disc = b * b - 4 * a * c;
    if (disc < 0 || a == 0)
        return false;
    const double q = b < 0 ? -0.5 * (b - std::sqrt(disc)) : -0.5 * (b + std::sqrt(disc));
    double roots[2] = {q / a, c / q};
    if (roots[0] > roots[1])
        std::swap(roots[0], roots[1]);
    const float zlo = std::min(sh.zmin, sh.zmax), zhi = std::max(sh.zmin, sh.zmax);
    const float phiMax = sh.phiMax;
    for (double r : roots) {
        const float t = float(r);
        if (!(t > tnear && t < tfar))
            continue;
        const VxVec3 p = ro + rd * t;
        if (p.z < zlo * 1.0001f - 1e-6f || p.z > zhi * 1.0001f + 1e-6f)
            continue;
        if (phiMax < 2 * float(M_PI)) {
            float phi = std::atan2(p.y, p.x);
            if (phi < 0)
                phi += 2 * float(M_PI);
            if (phi > phiMax)
                continue;
        }
        tHit = t;
        ngWorld = transformNormal(toObject, p);
        return true;
    }
    return false;
}

void sphereBounds(const RTCBoundsFunctionArguments* args)
{
    const Object& o = *static_cast<const Object*>(args->geometryUserPtr);
    const int step = std::min(int(args->timeStep), o.steps() - 1);
    const VxRiMatrix& m = o.toWorld[size_t(step)];
    float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max()};
    float hi[3] = {-lo[0], -lo[1], -lo[2]};
    const float r = o.sphereSteps[std::min(size_t(step), o.sphereSteps.size() - 1)].radius;
    for (int i = 0; i < 8; ++i) {
        const VxVec3 p = transformPoint(m, VxVec3(i & 1 ? r : -r, i & 2 ? r : -r, i & 4 ? r : -r));
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    RTCBounds* b = args->bounds_o;
    b->lower_x = lo[0];
    b->lower_y = lo[1];
    b->lower_z = lo[2];
    b->upper_x = hi[0];
    b->upper_y = hi[1];
    b->upper_z = hi[2];
}

// For single rays and packets alike: each valid ray by hitSphere, so that both find the same hits.
void sphereIntersect(const RTCIntersectFunctionNArguments* args)
{
    const Object& o = *static_cast<const Object*>(args->geometryUserPtr);
    const unsigned N = args->N;
    RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, N);
    RTCHitN* hit = RTCRayHitN_HitN(args->rayhit, N);
    for (unsigned i = 0; i < N; ++i) {
        if (!args->valid[i])
            continue;
        float t;
        VxVec3 ng;
        if (!hitSphere(o, VxVec3(RTCRayN_org_x(ray, N, i), RTCRayN_org_y(ray, N, i), RTCRayN_org_z(ray, N, i)),
                       VxVec3(RTCRayN_dir_x(ray, N, i), RTCRayN_dir_y(ray, N, i), RTCRayN_dir_z(ray, N, i)),
                       RTCRayN_tnear(ray, N, i), RTCRayN_tfar(ray, N, i), RTCRayN_time(ray, N, i), t, ng))
            continue;
        RTCRayN_tfar(ray, N, i) = t;
        RTCHitN_Ng_x(hit, N, i) = ng.x;
        RTCHitN_Ng_y(hit, N, i) = ng.y;
        RTCHitN_Ng_z(hit, N, i) = ng.z;
        RTCHitN_u(hit, N, i) = 0;
        RTCHitN_v(hit, N, i) = 0;
        RTCHitN_primID(hit, N, i) = args->primID;
        RTCHitN_geomID(hit, N, i) = args->geomID;
        RTCHitN_instID(hit, N, i, 0) = args->context->instID[0];
    }
}

void sphereOccluded(const RTCOccludedFunctionNArguments* args)
{
    const Object& o = *static_cast<const Object*>(args->geometryUserPtr);
    const unsigned N = args->N;
    for (unsigned i = 0; i < N; ++i) {
        if (!args->valid[i])
            continue;
        float t;
        VxVec3 ng;
        if (hitSphere(
                o,
                VxVec3(RTCRayN_org_x(args->ray, N, i), RTCRayN_org_y(args->ray, N, i), RTCRayN_org_z(args->ray, N, i)),
                VxVec3(RTCRayN_dir_x(args->ray, N, i), RTCRayN_dir_y(args->ray, N, i), RTCRayN_dir_z(args->ray, N, i)),
                RTCRayN_tnear(args->ray, N, i), RTCRayN_tfar(args->ray, N, i), RTCRayN_time(args->ray, N, i), t, ng))
            RTCRayN_tfar(args->ray, N, i) = -std::numeric_limits<float>::infinity();
    }
}

void skipHoles(const RTCFilterFunctionNArguments* args)
{
    const Object& o = *static_cast<const Object*>(args->geometryUserPtr);
    for (unsigned i = 0; i < args->N; ++i) {
        const unsigned face = RTCHitN_primID(args->hit, args->N, i);
        if (args->valid[i] && face < o.holes.size() && o.holes[face])
            args->valid[i] = 0;
    }
}

const char* kindName(VxRiPrimitiveKind kind)
{
    switch (kind) {
    case VxRiPrimitiveKind::Sphere:
        return "Sphere";
    case VxRiPrimitiveKind::Polygon:
        return "Polygon";
    case VxRiPrimitiveKind::PointsPolygons:
        return "PointsPolygons";
    case VxRiPrimitiveKind::PointsGeneralPolygons:
        return "PointsGeneralPolygons";
    case VxRiPrimitiveKind::SubdivisionMesh:
        return "SubdivisionMesh";
    case VxRiPrimitiveKind::Points:
        return "Points";
    case VxRiPrimitiveKind::Curves:
        return "Curves";
    case VxRiPrimitiveKind::ObjectInstance:
        return "ObjectInstance";
    }
    return "primitive";
}

} // namespace

struct VxRtGeometry::Impl
{
    RTCDevice device = nullptr;
    RTCScene scene = nullptr; // where geometry is being attached: the world's, or an object's
    RTCScene world = nullptr;
    const VxRtCamera* camera = nullptr;
    // What is shaded, instanced primitives once per instance.
    std::vector<std::unique_ptr<Object>> objects;
    // Per geometry of the world's scene: its first entry in objects.
    std::vector<unsigned> firstEntry;
    // Each instanced object once: its scene and its primitives in its own space.
    struct Instanced
    {
        RTCScene scene = nullptr;
        std::vector<std::unique_ptr<Object>> prototypes;
    };
    std::map<const void*, Instanced> instanced;
    VxRiErrorSink errors;
    // How far a world ray may reach and stay within Embree's range in every instance's space.
    float rayReach = EmbreeLargest;
    // Transformations refused, each fault once per request.
    std::set<std::pair<std::string, Placement>> refused;

    // False, and reported once per request and fault, for a primitive its transformation cannot place.
    bool placeable(const Object& o, const VxRiPrimitive& prim, bool instance)
    {
        double reach = 0;
        Placement p = placementOver(o.toWorld, reach);
        if (p == Placement::Traceable && instance && reach < MinReach)
            p = Placement::OutOfReach;
        if (p == Placement::Traceable) {
            if (instance)
                rayReach = std::min(rayReach, float(reach));
            return true;
        }
        const std::string request = prim.request ? prim.request : kindName(prim.kind);
        if (refused.emplace(request, p).second)
            report(VI_E_RANGE, VI_E_WARNING, request + ": " + placementFault(p) + ", not drawn");
        return false;
    }

    // An Embree hit of a ray as the renderer's; false for none.
    bool hitFrom(float t, float u, float v, unsigned geomID, unsigned primID, unsigned instID, const VxVec3& Ng,
                 const VxVec3& org, const VxVec3& dir, float time, VxRtHit& hit) const;
    bool build(Object& o, const VxRiPrimitive& prim, float open, float close, unsigned id);
    // The primitive's transformation at each time step over the shutter.
    static void placeOver(Object& o, const VxRiPrimitive& prim, float open, float close);
    void buildInstance(const Object& place, const std::shared_ptr<const VxRiAttributes>& instance,
                       const std::vector<VxRiPrimitive>& object, float open, float close, unsigned id);
    bool displaceObject(Object& o, unsigned index, const VxRtDisplacer& displacer, const VxRtCamera* camera);

    static void viewAttributes(Object& view, const std::shared_ptr<const VxRiAttributes>& instance)
    {
        view.instanceAttributes = vxRiInstanceAttributes(instance, *view.prototype->attributes);
        view.attributes = view.instanceAttributes.get();
    }

    void report(int code, int severity, const std::string& text) const
    {
        if (errors)
            errors(code, severity, text.c_str());
    }

    // Steps over the shutter: one when nothing moves during it.
    static int stepsFor(const VxRiPrimitive& prim, float open, float close)
    {
        const size_t samples = std::max(prim.objectToWorld.samples.size(), prim.samples.size());
        if (close <= open || samples < 2)
            return 1;
        return int(2 * samples - 1);
    }

    static float stepTime(int k, int steps, float open, float close)
    {
        return steps == 1 ? open : open + (close - open) * float(k) / float(steps - 1);
    }

    // The geometry sample pair and fraction of a primitive at a world time.
    static void sampleAt(const VxRiPrimitive& prim, float time, size_t& a, size_t& b, float& f)
    {
        a = b = 0;
        f = 0;
        const auto& t = prim.times;
        if (prim.samples.size() < 2 || t.size() != prim.samples.size() || time <= t.front())
            return;
        if (time >= t.back()) {
            a = b = prim.samples.size() - 1;
            return;
        }
        b = 1;
        while (t[b] < time)
            ++b;
        a = b - 1;
        f = t[b] > t[a] ? (time - t[a]) / (t[b] - t[a]) : 1.0f;
    }

    // The points of every time step in world space, into o.positions.
    static void worldPositions(Object& o, const VxRiPrimitive& prim, const VxRiValue& P, int steps, float open,
                               float close)
    {
        const size_t npoints = P.floats.size() / 3;
        for (int k = 0; k < steps; ++k) {
            const float time = stepTime(k, steps, open, close);
            size_t a, b;
            float f;
            sampleAt(prim, time, a, b, f);
            const std::vector<float>* pa = &P.floats;
            const std::vector<float>* pb = &P.floats;
            if (const VxRiValue* v = prim.samples[a].primvars.find("P"); v && v->floats.size() == P.floats.size())
                pa = &v->floats;
            if (const VxRiValue* v = prim.samples[b].primvars.find("P"); v && v->floats.size() == P.floats.size())
                pb = &v->floats;
            std::vector<float> world(3 * npoints + 1); // Embree reads 16 bytes at the last vertex; the last is zero
            for (size_t i = 0; i < npoints; ++i) {
                const VxVec3 p = lerp(VxVec3(&(*pa)[3 * i]), VxVec3(&(*pb)[3 * i]), f);
                const VxVec3 w = transformPoint(o.toWorld[size_t(k)], p);
                world[3 * i] = w.x;
                world[3 * i + 1] = w.y;
                world[3 * i + 2] = w.z;
            }
            o.positions.push_back(std::move(world));
        }
    }

    bool buildMesh(Object& o, const VxRiPrimitive& prim, float open, float close, unsigned id)
    {
        const VxRiGeometry& g = prim.samples.front();
        const VxRiValue* P = g.primvars.find("P");
        if (!P || P->floats.size() < 3) {
            report(VI_E_MISSINGDATA, VI_E_ERROR,
                   std::string(kindName(prim.kind)) + ": no \"P\" given, the primitive is not rendered");
            return false;
        }
        const size_t npoints = P->floats.size() / 3;
        o.normals = primvar(g, "N", 3);
        o.st = primvar(g, "st", 2);
        o.s = primvar(g, "s", 1);
        o.t = primvar(g, "t", 1);
        // Face and corner numbers per triangle only where a primitive variable is looked up by them.
        const auto byRate = [&](Rate rate) {
            return o.normals.rate == rate || o.st.rate == rate || o.s.rate == rate || o.t.rate == rate;
        };
        const bool keepFaces = byRate(Rate::Uniform), keepCorners = byRate(Rate::FaceVarying);
        // Faces and their loops: plain polygon meshes have one loop per face.
        std::vector<int> loopsPerFace = g.nloops;
        if (prim.kind != VxRiPrimitiveKind::PointsGeneralPolygons)
            loopsPerFace.assign(g.nverts.size(), 1);
        // A face of n corners in h loops makes at most n - 2 + 2 (h - 1) triangles: reserved
        // up front, the index buffer Embree shares takes no slack from growing.
        size_t triangles = 0;
        for (size_t face = 0, l = 0; face < loopsPerFace.size(); ++face) {
            size_t n = 0;
            for (int k = 0; k < loopsPerFace[face] && l < g.nverts.size(); ++k, ++l)
                n += size_t(std::max(0, g.nverts[l]));
            triangles += n >= 3 ? n - 2 + 2 * size_t(std::max(0, loopsPerFace[face] - 1)) : 0;
        }
        o.vertices.reserve(3 * triangles);
        if (keepCorners)
            o.corners.reserve(3 * triangles);
        if (keepFaces)
            o.faces.reserve(triangles);
        size_t loop = 0, corner = 0;
        bool badIndex = false;
        std::vector<std::vector<VxVec3>> loops;
        std::vector<unsigned> faceVertices, faceCorners;
        for (size_t face = 0; face < loopsPerFace.size(); ++face) {
            loops.clear();
            faceVertices.clear();
            faceCorners.clear();
            for (int l = 0; l < loopsPerFace[face] && loop < g.nverts.size(); ++l, ++loop) {
                std::vector<VxVec3> pts;
                for (int k = 0; k < g.nverts[loop] && corner < g.verts.size(); ++k, ++corner) {
                    const int v = g.verts[corner];
                    if (v < 0 || size_t(v) >= npoints) {
                        badIndex = true;
                        pts.clear();
                        break;
                    }
                    pts.emplace_back(&P->floats[3 * size_t(v)]);
                    faceVertices.push_back(unsigned(v));
                    faceCorners.push_back(unsigned(corner));
                }
                loops.push_back(std::move(pts));
            }
            for (int i : vxTriangulate(loops)) {
                o.vertices.push_back(faceVertices[size_t(i)]);
                if (keepCorners)
                    o.corners.push_back(faceCorners[size_t(i)]);
            }
            if (keepFaces)
                o.faces.resize(o.vertices.size() / 3, unsigned(face));
        }
        if (badIndex)
            report(VI_E_RANGE, VI_E_ERROR,
                   std::string(kindName(prim.kind)) + ": a vertex index is out of range, its face is left out");
        if (o.vertices.empty())
            return false;

        const int steps = stepsFor(prim, open, close);
        worldPositions(o, prim, *P, steps, open, close);
        attachTriangles(o, scene, npoints, id);
        return true;
    }

    // The object's triangles, from its positions and vertices, as geometry id of the scene.
    void attachTriangles(const Object& o, RTCScene into, size_t npoints, unsigned id) const
    {
        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetGeometryTimeStepCount(geom, unsigned(o.positions.size()));
        // Shared, the largest buffer of a scene: padded by whoever made it.
        for (size_t k = 0; k < o.positions.size(); ++k)
            rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, unsigned(k), RTC_FORMAT_FLOAT3,
                                       o.positions[k].data(), 0, 3 * sizeof(float), npoints);
        setBuffer(device, geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, o.vertices.data(), 3 * sizeof(unsigned),
                  o.vertices.size() / 3);
        rtcCommitGeometry(geom);
        rtcAttachGeometryByID(into, geom, id);
        rtcReleaseGeometry(geom);
    }

    // Catmull-Clark over Embree's subdivision surfaces, the cage's tags as its
    // creases, corners, holes and boundary rule. Faces with fewer than three
    // vertices or a vertex out of range are left out.
    bool buildSubdivision(Object& o, const VxRiPrimitive& prim, float open, float close, unsigned id)
    {
        const VxRiGeometry& g = prim.samples.front();
        const VxRiValue* P = g.primvars.find("P");
        if (!P || P->floats.size() < 3) {
            report(VI_E_MISSINGDATA, VI_E_ERROR, "SubdivisionMesh: no \"P\" given, the primitive is not rendered");
            return false;
        }
        const size_t npoints = P->floats.size() / 3;
        std::vector<int> faceOf(g.nverts.size(), -1);
        std::vector<unsigned> sizes, indices, corners;
        size_t corner = 0;
        bool bad = false;
        for (size_t face = 0; face < g.nverts.size(); ++face) {
            const int n = g.nverts[face];
            bool ok = n >= 3 && corner + size_t(n) <= g.verts.size();
            for (int k = 0; ok && k < n; ++k) {
                const int v = g.verts[corner + size_t(k)];
                ok = v >= 0 && size_t(v) < npoints;
            }
            if (ok) {
                faceOf[face] = int(sizes.size());
                sizes.push_back(unsigned(n));
                o.faces.push_back(unsigned(face));
                for (int k = 0; k < n; ++k) {
                    indices.push_back(unsigned(g.verts[corner + size_t(k)]));
                    corners.push_back(unsigned(corner + size_t(k)));
                }
            } else {
                bad = bad || n >= 3;
            }
            corner += size_t(std::max(n, 0));
        }
        if (bad)
            report(VI_E_RANGE, VI_E_ERROR, "SubdivisionMesh: a vertex index is out of range, its face is left out");
        if (sizes.empty())
            return false;
        o.faceSizes = sizes;

        RTCSubdivisionMode boundary = RTC_SUBDIVISION_MODE_NO_BOUNDARY;
        std::vector<unsigned> creaseEdges, cornerVertices, holes;
        std::vector<float> creaseWeights, cornerWeights;
        // A sharpness of 10 or more is infinitely sharp, as RenderMan has it.
        auto sharpness = [](float w) { return w >= 10 ? std::numeric_limits<float>::infinity() : std::max(w, 0.0f); };
        auto vertex = [&](int v) { return v >= 0 && size_t(v) < npoints; };
        size_t ia = 0, fa = 0;
        for (size_t tag = 0; tag < g.tags.size() && 2 * tag + 1 < g.nargs.size(); ++tag) {
            const size_t ni = size_t(std::max(g.nargs[2 * tag], 0)), nf = size_t(std::max(g.nargs[2 * tag + 1], 0));
            if (ia + ni > g.intargs.size() || fa + nf > g.floatargs.size())
                break;
            const int* I = g.intargs.data() + ia;
            const float* F = g.floatargs.data() + fa;
            const std::string& name = g.tags[tag];
            if (name == "interpolateboundary") {
                const int rule = ni > 0 ? I[0] : 1;
                boundary = rule == 0   ? RTC_SUBDIVISION_MODE_NO_BOUNDARY
                           : rule == 2 ? RTC_SUBDIVISION_MODE_SMOOTH_BOUNDARY
                                       : RTC_SUBDIVISION_MODE_PIN_CORNERS;
            } else if (name == "crease" && nf > 0) {
                for (size_t k = 0; k + 1 < ni; ++k)
                    if (vertex(I[k]) && vertex(I[k + 1]) && I[k] != I[k + 1]) {
                        creaseEdges.insert(creaseEdges.end(), {unsigned(I[k]), unsigned(I[k + 1])});
                        creaseWeights.push_back(sharpness(nf + 1 == ni ? F[k] : F[0]));
                    }
            } else if (name == "corner" && nf > 0) {
                for (size_t k = 0; k < ni; ++k)
                    if (vertex(I[k])) {
                        cornerVertices.push_back(unsigned(I[k]));
                        cornerWeights.push_back(sharpness(nf == ni ? F[k] : F[0]));
                    }
            } else if (name == "hole") {
                for (size_t k = 0; k < ni; ++k)
                    if (I[k] >= 0 && size_t(I[k]) < faceOf.size() && faceOf[size_t(I[k])] >= 0)
                        holes.push_back(unsigned(faceOf[size_t(I[k])]));
            }
            ia += ni;
            fa += nf;
        }

        const int steps = stepsFor(prim, open, close);
        worldPositions(o, prim, *P, steps, open, close);
        o.shape = Shape::Subdivision;
        o.normals = primvar(g, "N", 3);
        o.st = primvar(g, "st", 2);
        o.s = primvar(g, "s", 1);
        o.t = primvar(g, "t", 1);

        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_SUBDIVISION);
        o.geometry = geom;
        auto fill = [&](RTCBufferType type, unsigned slot, RTCFormat format, const void* data, size_t bytes,
                        size_t count) { setBuffer(device, geom, type, slot, format, data, bytes, count); };
        rtcSetGeometryTimeStepCount(geom, unsigned(steps));
        for (int k = 0; k < steps; ++k)
            fill(RTC_BUFFER_TYPE_VERTEX, unsigned(k), RTC_FORMAT_FLOAT3, o.positions[size_t(k)].data(),
                 3 * sizeof(float), npoints);
        fill(RTC_BUFFER_TYPE_FACE, 0, RTC_FORMAT_UINT, sizes.data(), sizeof(unsigned), sizes.size());
        fill(RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT, indices.data(), sizeof(unsigned), indices.size());
        fill(RTC_BUFFER_TYPE_EDGE_CREASE_INDEX, 0, RTC_FORMAT_UINT2, creaseEdges.data(), 2 * sizeof(unsigned),
             creaseWeights.size());
        fill(RTC_BUFFER_TYPE_EDGE_CREASE_WEIGHT, 0, RTC_FORMAT_FLOAT, creaseWeights.data(), sizeof(float),
             creaseWeights.size());
        fill(RTC_BUFFER_TYPE_VERTEX_CREASE_INDEX, 0, RTC_FORMAT_UINT, cornerVertices.data(), sizeof(unsigned),
             cornerVertices.size());
        fill(RTC_BUFFER_TYPE_VERTEX_CREASE_WEIGHT, 0, RTC_FORMAT_FLOAT, cornerWeights.data(), sizeof(float),
             cornerWeights.size());
        // RenderMan's holes keep their neighbours' shape, where Embree's would
        // make their edges a boundary: they are subdivided and their hits refused.
        if (!holes.empty()) {
            o.holes.assign(sizes.size(), 0);
            for (unsigned h : holes)
                o.holes[h] = 1;
            rtcSetGeometryUserData(geom, &o);
            rtcSetGeometryIntersectFilterFunction(geom, skipHoles);
            rtcSetGeometryOccludedFilterFunction(geom, skipHoles);
        }
        rtcSetGeometrySubdivisionMode(geom, 0, boundary);

        // Texture coordinates that vary over the surface, for Embree to interpolate.
        std::vector<float> st;
        bool faceVarying = false;
        if (o.st.rate == Rate::Vertex && o.st.values->size() >= 2 * npoints) {
            st.assign(o.st.values->begin(), o.st.values->begin() + long(2 * npoints));
        } else if (o.st.rate == Rate::FaceVarying) {
            faceVarying = true;
            for (unsigned c : corners) {
                const size_t at = 2 * size_t(c);
                st.push_back(at + 1 < o.st.values->size() ? (*o.st.values)[at] : 0.0f);
                st.push_back(at + 1 < o.st.values->size() ? (*o.st.values)[at + 1] : 0.0f);
            }
        }
        if (!st.empty()) {
            rtcSetGeometryVertexAttributeCount(geom, 1);
            if (faceVarying) {
                rtcSetGeometryTopologyCount(geom, 2);
                std::vector<unsigned> sequence(corners.size());
                for (size_t k = 0; k < sequence.size(); ++k)
                    sequence[k] = unsigned(k);
                fill(RTC_BUFFER_TYPE_INDEX, 1, RTC_FORMAT_UINT, sequence.data(), sizeof(unsigned), sequence.size());
                rtcSetGeometrySubdivisionMode(geom, 1, RTC_SUBDIVISION_MODE_PIN_BOUNDARY);
                rtcSetGeometryVertexAttributeTopology(geom, 0, 1);
            }
            fill(RTC_BUFFER_TYPE_VERTEX_ATTRIBUTE, 0, RTC_FORMAT_FLOAT2, st.data(), 2 * sizeof(float), st.size() / 2);
            o.stInterpolated = true;
        }
        // Finer for small meshes, so that silhouettes stay smooth without a big mesh costing millions of quads.
        const float rate = std::sqrt(4e6f / float(sizes.size()));
        rtcSetGeometryTessellationRate(geom, std::min(16.0f, std::max(2.0f, rate)));
        rtcCommitGeometry(geom);
        rtcAttachGeometryByID(scene, geom, id);
        return true;
    }

    // The object-space points of every time step, as worldPositions takes them.
    static std::vector<std::vector<float>> objectPositions(const VxRiPrimitive& prim, const VxRiValue& P, int steps,
                                                           float open, float close)
    {
        std::vector<std::vector<float>> out;
        for (int k = 0; k < steps; ++k) {
            size_t a, b;
            float f;
            sampleAt(prim, stepTime(k, steps, open, close), a, b, f);
            const VxRiValue* pa = prim.samples[a].primvars.find("P");
            const VxRiValue* pb = prim.samples[b].primvars.find("P");
            if (!pa || pa->floats.size() != P.floats.size())
                pa = &P;
            if (!pb || pb->floats.size() != P.floats.size())
                pb = &P;
            std::vector<float> at(P.floats.size());
            for (size_t i = 0; i < at.size(); ++i)
                at[i] = pa->floats[i] + (pb->floats[i] - pa->floats[i]) * f;
            out.push_back(std::move(at));
        }
        return out;
    }

    // Control points (x y z radius) to world space; radii scale with the transformation's size.
    static void toWorld(const VxRiMatrix& m, std::vector<float>& points)
    {
        const float scale = float(std::cbrt(std::fabs(linearDeterminant(m))));
        for (size_t i = 0; i + 3 < points.size(); i += 4) {
            const VxVec3 w = transformPoint(m, VxVec3(&points[i]));
            points[i] = w.x;
            points[i + 1] = w.y;
            points[i + 2] = w.z;
            points[i + 3] *= scale;
        }
    }

    // Line pieces per Bezier segment of flat curves, enough that no segment's
    // pieces stray from it by more than MaxStray pixels: n pieces of a cubic
    // stray at most |B''| / (8 n^2), and |B''| is at most 6 times the larger
    // second difference of its control points. Embree's default without a camera.
    float bezierRate(const std::vector<float>& points, const std::vector<unsigned>& first) const
    {
        constexpr float MaxStray = 0.05f, DefaultRate = 4, MaxRate = 64;
        if (!camera)
            return DefaultRate;
        float largest = 0;
        for (unsigned at : first) {
            float x[4], y[4];
            bool seen = size_t(at) * 4 + 15 < points.size();
            for (int k = 0; k < 4 && seen; ++k)
                seen = camera->raster(VxVec3(&points[(size_t(at) + size_t(k)) * 4]), x[k], y[k]);
            if (!seen)
                continue;
            for (int k = 0; k < 2; ++k)
                largest = std::max(largest, std::hypot(x[k] - 2 * x[k + 1] + x[k + 2], y[k] - 2 * y[k + 1] + y[k + 2]));
        }
        const float rate = std::ceil(std::sqrt(6 * largest / (8 * MaxStray)));
        return std::min(MaxRate, std::max(DefaultRate, rate));
    }

    // Curves and points: flat ribbons facing the ray unless Attribute "dice"
    // "roundcurve" asks for tubes, or oriented ribbons when "N" is given.
    bool buildCurvesOrPoints(Object& o, const VxRiPrimitive& prim, float open, float close, unsigned id)
    {
        const bool curves = prim.kind == VxRiPrimitiveKind::Curves;
        const char* name = curves ? "Curves" : "Points";
        const VxRiGeometry& g = prim.samples.front();
        const VxRiValue* P = g.primvars.find("P");
        if (!P || P->floats.size() < 3) {
            report(VI_E_MISSINGDATA, VI_E_ERROR, std::string(name) + ": no \"P\" given, the primitive is not rendered");
            return false;
        }
        const int steps = stepsFor(prim, open, close);
        const std::vector<std::vector<float>> positions = objectPositions(prim, *P, steps, open, close);
        const VxRiAttributes& a = *prim.attributes;
        std::vector<std::vector<float>> controls(static_cast<size_t>(steps));
        std::vector<float> normals;
        std::vector<unsigned> first;
        RTCGeometryType type = RTC_GEOMETRY_TYPE_DISC_POINT;
        std::string error;
        for (int k = 0; k < steps; ++k) {
            bool ok;
            if (curves) {
                bool round = false;
                if (auto it = a.named.find("dice"); it != a.named.end())
                    if (const VxRiValue* v = it->second.find("roundcurve"); v && !v->ints.empty())
                        round = v->ints[0] != 0;
                VxRtCurveSegments segments;
                ok = vxRtCurveSegments(g, positions[size_t(k)], a.basis[1], a.basisStep[1], round, segments, error);
                if (ok && k == 0) {
                    const bool oriented = !segments.normals.empty();
                    type = oriented ? RTC_GEOMETRY_TYPE_NORMAL_ORIENTED_BEZIER_CURVE
                           : segments.cubic
                               ? (round ? RTC_GEOMETRY_TYPE_ROUND_BEZIER_CURVE : RTC_GEOMETRY_TYPE_FLAT_BEZIER_CURVE)
                           : round ? RTC_GEOMETRY_TYPE_ROUND_LINEAR_CURVE
                                   : RTC_GEOMETRY_TYPE_FLAT_LINEAR_CURVE;
                    normals = std::move(segments.normals);
                    first = std::move(segments.first);
                    o.segment = std::move(segments.segment);
                    o.segments = std::move(segments.segments);
                }
                controls[size_t(k)] = std::move(segments.points);
            } else {
                ok = vxRtPointDiscs(g, positions[size_t(k)], controls[size_t(k)], error);
            }
            if (!ok) {
                report(VI_E_CONSISTENCY, VI_E_ERROR, std::string(name) + ": " + error + ", not drawn");
                return false;
            }
            toWorld(o.toWorld[size_t(k)], controls[size_t(k)]);
        }
        o.shape = curves ? Shape::Curves : Shape::Points;
        const size_t count = controls[0].size() / 4;
        RTCGeometry geom = rtcNewGeometry(device, type);
        rtcSetGeometryTimeStepCount(geom, unsigned(steps));
        for (int k = 0; k < steps; ++k) {
            setBuffer(device, geom, RTC_BUFFER_TYPE_VERTEX, unsigned(k), RTC_FORMAT_FLOAT4, controls[size_t(k)].data(),
                      4 * sizeof(float), count);
        }
        if (curves &&
            (type == RTC_GEOMETRY_TYPE_FLAT_BEZIER_CURVE || type == RTC_GEOMETRY_TYPE_NORMAL_ORIENTED_BEZIER_CURVE))
            rtcSetGeometryTessellationRate(geom, bezierRate(controls[0], first));
        if (curves) {
            setBuffer(device, geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT, first.data(), sizeof(unsigned),
                      first.size());
            if (!normals.empty()) {
                // The same normals at every step, in world space by the first step's transformation.
                for (size_t i = 0; i + 2 < normals.size(); i += 3) {
                    const VxVec3 n = transformNormal(o.toObject[0], VxVec3(&normals[i]));
                    normals[i] = n.x;
                    normals[i + 1] = n.y;
                    normals[i + 2] = n.z;
                }
                for (int k = 0; k < steps; ++k) {
                    setBuffer(device, geom, RTC_BUFFER_TYPE_NORMAL, unsigned(k), RTC_FORMAT_FLOAT3, normals.data(),
                              3 * sizeof(float), normals.size() / 3);
                }
            }
        }
        rtcCommitGeometry(geom);
        rtcAttachGeometryByID(scene, geom, id);
        o.geometry = geom;
        return true;
    }

    void buildSphere(Object& o, const VxRiPrimitive& prim, float open, float close, unsigned id)
    {
        o.sphere = true;
        for (int k = 0; k < o.steps(); ++k) {
            size_t a, b;
            float f;
            sampleAt(prim, stepTime(k, o.steps(), open, close), a, b, f);
            float v[4];
            for (int i = 0; i < 4; ++i)
                v[i] = prim.samples[a].sphere[i] + (prim.samples[b].sphere[i] - prim.samples[a].sphere[i]) * f;
            const float radius = std::fabs(v[0]);
            o.sphereSteps.push_back(Object::SphereShape::of(radius, std::max(-radius, std::min(v[1], v[2])),
                                                            std::min(radius, std::max(v[1], v[2])), v[3]));
        }
        // Its natural normal is the outward radius while the sweep and the heights run forwards.
        const float* given = prim.samples.front().sphere;
        o.reversed = (prim.inside != (given[3] < 0)) != (given[2] < given[1]);
        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
        rtcSetGeometryUserPrimitiveCount(geom, 1);
        rtcSetGeometryTimeStepCount(geom, unsigned(o.steps()));
        rtcSetGeometryUserData(geom, &o);
        rtcSetGeometryBoundsFunction(geom, sphereBounds, nullptr);
        rtcSetGeometryIntersectFunction(geom, sphereIntersect);
        rtcSetGeometryOccludedFunction(geom, sphereOccluded);
        rtcCommitGeometry(geom);
        rtcAttachGeometryByID(scene, geom, id);
        rtcReleaseGeometry(geom);
    }
};

VxRtGeometry::VxRtGeometry(const VxRiScene& scene, const VxRiErrorSink& errors, int threads, const VxRtCamera* camera)
    : d(new Impl)
{
    d->errors = errors;
    d->camera = camera;
    const std::string config = threads > 0 ? "threads=" + std::to_string(threads) : std::string();
    d->device = rtcNewDevice(config.empty() ? nullptr : config.c_str());
    d->scene = d->world = rtcNewScene(d->device);
    rtcSetSceneFlags(d->scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_COMPACT);
    const float open = scene.options.shutter[0];
    const float close = std::max(open, scene.options.shutter[1]);
    for (const VxRiPrimitive& prim : scene.primitives) {
        if (prim.samples.empty())
            continue;
        auto o = std::make_unique<Object>();
        o->attributes = prim.attributes.get();
        o->primitive = size_t(&prim - scene.primitives.data());
        Impl::placeOver(*o, prim, open, close);
        const bool instance = prim.kind == VxRiPrimitiveKind::ObjectInstance;
        if (!d->placeable(*o, prim, instance))
            continue;
        const unsigned id = unsigned(d->firstEntry.size());
        if (instance) {
            if (prim.object)
                d->buildInstance(*o, prim.attributes, *prim.object, open, close, id);
        } else if (d->build(*o, prim, open, close, id)) {
            d->firstEntry.push_back(unsigned(d->objects.size()));
            d->objects.push_back(std::move(o));
        }
    }
    d->camera = nullptr; // the caller's, needed only while building
    rtcCommitScene(d->scene);
}

bool VxRtGeometry::Impl::build(Object& o, const VxRiPrimitive& prim, float open, float close, unsigned id)
{
    bool built = true;
    o.id = id;
    o.request = prim.request ? prim.request : kindName(prim.kind);
    // Normals of data placed in world space are reversed by a mirror; the orientation has flipped with it.
    o.reversed = prim.inside != (vxDeterminant(o.toWorld.front()) < 0);
    if (prim.kind == VxRiPrimitiveKind::Sphere)
        buildSphere(o, prim, open, close, id);
    else if (prim.kind == VxRiPrimitiveKind::SubdivisionMesh && prim.samples.front().scheme != "bilinear")
        built = buildSubdivision(o, prim, open, close, id);
    else if (prim.kind == VxRiPrimitiveKind::Curves || prim.kind == VxRiPrimitiveKind::Points)
        built = buildCurvesOrPoints(o, prim, open, close, id);
    else
        built = buildMesh(o, prim, open, close, id);
    return built;
}

void VxRtGeometry::Impl::placeOver(Object& o, const VxRiPrimitive& prim, float open, float close)
{
    const int steps = stepsFor(prim, open, close);
    for (int k = 0; k < steps; ++k) {
        VxRiMatrix m = vxMatrixAt(prim.objectToWorld, stepTime(k, steps, open, close));
        // An affine transformation in homogeneous form with a w of its own, as
        // vectors and Embree's instances take it: w divided out.
        const float w = m.m[3][3];
        if (m.m[0][3] == 0 && m.m[1][3] == 0 && m.m[2][3] == 0 && w != 0 && w != 1 && std::isfinite(w))
            for (auto& row : m.m)
                for (float& v : row)
                    v /= w;
        o.toWorld.push_back(m);
        o.toObject.push_back(vxInverse(m));
    }
}

void VxRtGeometry::Impl::buildInstance(const Object& place, const std::shared_ptr<const VxRiAttributes>& instance,
                                       const std::vector<VxRiPrimitive>& object, float open, float close, unsigned id)
{
    Instanced& in = instanced[&object];
    if (!in.scene) {
        // The object's primitives once, in its own space, in a scene of their own.
        in.scene = rtcNewScene(device);
        rtcSetSceneFlags(in.scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_COMPACT);
        const RTCScene outer = scene;
        scene = in.scene;
        for (const VxRiPrimitive& prim : object) {
            if (prim.samples.empty() || prim.kind == VxRiPrimitiveKind::ObjectInstance)
                continue;
            auto o = std::make_unique<Object>();
            o->attributes = prim.attributes.get();
            placeOver(*o, prim, open, close);
            if (placeable(*o, prim, false) && build(*o, prim, open, close, unsigned(in.prototypes.size())))
                in.prototypes.push_back(std::move(o));
        }
        scene = outer;
        rtcCommitScene(in.scene);
    }
    if (in.prototypes.empty())
        return;
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcSetGeometryInstancedScene(geom, in.scene);
    rtcSetGeometryTimeStepCount(geom, unsigned(place.steps()));
    // Row vectors, row by row, are Embree's column-major 4 x 4.
    for (int k = 0; k < place.steps(); ++k)
        rtcSetGeometryTransform(geom, unsigned(k), RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, &place.toWorld[size_t(k)].m[0][0]);
    rtcCommitGeometry(geom);
    rtcAttachGeometryByID(scene, geom, id);
    rtcReleaseGeometry(geom);
    firstEntry.push_back(unsigned(objects.size()));
    for (const std::unique_ptr<Object>& prototype : in.prototypes) {
        auto view = std::make_unique<Object>();
        view->primitive = place.primitive;
        view->toWorld = place.toWorld;
        view->toObject = place.toObject;
        view->prototype = prototype.get();
        viewAttributes(*view, instance);
        objects.push_back(std::move(view));
    }
}

VxRtGeometry::~VxRtGeometry()
{
    for (const auto& o : d->objects)
        if (o->geometry)
            rtcReleaseGeometry(o->geometry);
    rtcReleaseScene(d->world);
    for (auto& entry : d->instanced) {
        for (const auto& o : entry.second.prototypes)
            if (o->geometry)
                rtcReleaseGeometry(o->geometry);
        rtcReleaseScene(entry.second.scene);
    }
    rtcReleaseDevice(d->device);
}

namespace {

// A point of one primitive, in the space its data are in.
// Without textureCoordinates, s and t (and their change) are left 0 where that saves work.
VxRtSurfacePoint pointOn(const Object& o, const VxRtHit& hit, const VxVec3& org, const VxVec3& dir, float time,
                         const VxRtRayDifferentials* differentials, bool textureCoordinates = true);

} // namespace

namespace {

// Every texel of a width × height grid over (s, t) that a triangle of given
// corners covers, each texel once: a texel on an edge two triangles share is
// the first one's. u and v are the corners' parameters, for the hit. Each
// texel's ray arrives along the surface's outward normal there, as a camera
// ray that sees its outside would.
struct TexelRaster
{
    const Object& object;
    float time;
    int width, height;
    std::vector<char> seen;
    VxRtTexel& texel;
    const std::function<void(const VxRtTexel&)>& visit;

    void triangle(const VxVec3 (&p)[3], const float (&s)[3], const float (&t)[3], const float (&u)[3],
                  const float (&v)[3], unsigned prim)
    {
        const float area = (s[1] - s[0]) * (t[2] - t[0]) - (s[2] - s[0]) * (t[1] - t[0]);
        if (std::fabs(area) < 1e-20f)
            return;
        const VxVec3 ng = normalize(cross(p[1] - p[0], p[2] - p[0]));
        const auto cell = [](float value, int n) {
            return std::max(0, std::min(n - 1, int(std::floor(value * float(n) - 0.5f))));
        };
        const int x0 = cell(std::min({s[0], s[1], s[2]}), width), x1 = cell(std::max({s[0], s[1], s[2]}), width) + 1;
        const int y0 = cell(std::min({t[0], t[1], t[2]}), height), y1 = cell(std::max({t[0], t[1], t[2]}), height) + 1;
        for (int y = y0; y <= std::min(y1, height - 1); ++y) {
            const float tc = (float(y) + 0.5f) / float(height);
            for (int x = x0; x <= std::min(x1, width - 1); ++x) {
                const float sc = (float(x) + 0.5f) / float(width);
                // Barycentric weights of the texel centre in the (s, t) triangle.
                const float w1 = ((sc - s[0]) * (t[2] - t[0]) - (s[2] - s[0]) * (tc - t[0])) / area;
                const float w2 = ((s[1] - s[0]) * (tc - t[0]) - (sc - s[0]) * (t[1] - t[0])) / area;
                const float w0 = 1.0f - w1 - w2;
                const float eps = -1e-6f;
                if (w0 < eps || w1 < eps || w2 < eps)
                    continue;
                char& done = seen[size_t(y) * size_t(width) + size_t(x)];
                if (done)
                    continue;
                done = 1;
                const VxVec3 P = p[0] * w0 + p[1] * w1 + p[2] * w2;
                texel.x = x;
                texel.y = y;
                texel.hit.triangle = prim;
                texel.hit.u = u[0] * w0 + u[1] * w1 + u[2] * w2;
                texel.hit.v = v[0] * w0 + v[1] * w1 + v[2] * w2;
                texel.hit.Ng = ng;
                const VxRtSurfacePoint outside = pointOn(object, texel.hit, P + ng, -ng, time, nullptr);
                texel.hit.Ng = outside.Ng;
                texel.org = P + outside.N;
                texel.dir = -outside.N;
                visit(texel);
            }
        }
    }
};

// The texels of one primitive, in the space its data are in.
void texelsOf(const Object& o, int width, int height, float time, VxRtTexel& texel,
              const std::function<void(const VxRtTexel&)>& visit)
{
    if (o.sphere) {
        const VxRiMatrix toWorld = vxInverse(o.toObjectAt(time));
        const Object::SphereShape sh = o.sphereAt(time);
        const float phiMax = sh.phiMax, r = std::max(sh.radius, 1e-20f), vmin = sh.vmin, vmax = sh.vmax;
        for (int y = 0; y < height; ++y) {
            const float lat = vmin + (float(y) + 0.5f) / float(height) * (vmax - vmin);
            for (int x = 0; x < width; ++x) {
                const float phi = (float(x) + 0.5f) / float(width) * phiMax;
                const VxVec3 p(r * std::cos(lat) * std::cos(phi), r * std::cos(lat) * std::sin(phi), r * std::sin(lat));
                const VxVec3 P = transformPoint(toWorld, p);
                const VxVec3 n = normalize(transformNormal(o.toObjectAt(time), o.reversed ? -p : p));
                texel.x = x;
                texel.y = y;
                texel.org = P + n;
                texel.dir = -n;
                visit(texel);
            }
        }
        return;
    }
    TexelRaster raster{o, time, width, height, std::vector<char>(size_t(width) * size_t(height), 0), texel, visit};
    if (o.shape == Shape::Subdivision) {
        // Each quad face as a grid over its limit surface; s and t as a hit there has them.
        const int n = 8;
        for (unsigned face = 0; face < o.faceSizes.size(); ++face) {
            if (o.faceSizes[face] != 4 || (face < o.holes.size() && o.holes[face]))
                continue;
            std::vector<VxVec3> P;
            std::vector<float> S, T;
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    VxRtHit at;
                    at.triangle = face;
                    at.u = float(i) / n;
                    at.v = float(j) / n;
                    float p[3];
                    rtcInterpolate1(o.geometry, face, at.u, at.v, RTC_BUFFER_TYPE_VERTEX, 0, p, nullptr, nullptr, 3);
                    P.emplace_back(p);
                    const VxRtSurfacePoint sp = pointOn(o, at, P.back(), VxVec3(0, 0, 1), time, nullptr);
                    S.push_back(sp.s);
                    T.push_back(sp.t);
                }
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                    for (const auto& tri : {std::array<int, 3>{a, b, c}, std::array<int, 3>{b, d, c}}) {
                        const VxVec3 p[3] = {P[size_t(tri[0])], P[size_t(tri[1])], P[size_t(tri[2])]};
                        const float s[3] = {S[size_t(tri[0])], S[size_t(tri[1])], S[size_t(tri[2])]};
                        const float t[3] = {T[size_t(tri[0])], T[size_t(tri[1])], T[size_t(tri[2])]};
                        float u[3], v[3];
                        for (int k = 0; k < 3; ++k) {
                            u[k] = float(tri[size_t(k)] % (n + 1)) / n;
                            v[k] = float(tri[size_t(k)] / (n + 1)) / n;
                        }
                        raster.triangle(p, s, t, u, v, face);
                    }
                }
        }
        return;
    }
    for (unsigned tri = 0; tri < o.vertices.size() / 3; ++tri) {
        VxVec3 p[3];
        float s[3], t[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = o.vertex(o.vertices[3 * tri + k], time);
            // The corner's s and t as a camera ray's hit there would have them.
            VxRtHit corner;
            corner.triangle = tri;
            corner.u = k == 1 ? 1.0f : 0.0f;
            corner.v = k == 2 ? 1.0f : 0.0f;
            const VxRtSurfacePoint sp = pointOn(o, corner, p[k], VxVec3(0, 0, 1), time, nullptr);
            s[k] = sp.s;
            t[k] = sp.t;
        }
        raster.triangle(p, s, t, {0, 1, 0}, {0, 0, 1}, tri);
    }
}

} // namespace

void VxRtGeometry::texels(unsigned object, int width, int height, float time,
                          const std::function<void(const VxRtTexel&)>& visit) const
{
    if (object >= d->objects.size() || width < 1 || height < 1)
        return;
    const Object& o = *d->objects[object];
    VxRtTexel texel;
    texel.hit.object = object;
    texel.hit.t = 1;
    if (!o.prototype)
        return texelsOf(o, width, height, time, texel, visit);
    // An instance's texels are its object's, placed where the instance puts them.
    const VxRiMatrix toWorld = vxInverse(o.toObjectAt(time));
    texelsOf(*o.prototype, width, height, time, texel, [&](const VxRtTexel& local) {
        VxRtTexel placed = local;
        placed.org = transformPoint(toWorld, local.org);
        placed.dir = transformVector(toWorld, local.dir);
        visit(placed);
    });
}

size_t VxRtGeometry::objectCount() const { return d->objects.size(); }

const VxRiAttributes& VxRtGeometry::attributes(unsigned object) const { return *d->objects[object]->attributes; }

const VxRiMatrix& VxRtGeometry::objectToWorld(unsigned object) const
{
    static const VxRiMatrix identity;
    const Object& o = *d->objects[object];
    return o.toWorld.empty() ? identity : o.toWorld.front();
}

void VxRtGeometry::updateAttributes(const VxRiScene& scene)
{
    for (const std::unique_ptr<Object>& o : d->objects)
        if (o->primitive < scene.primitives.size()) {
            const std::shared_ptr<const VxRiAttributes>& a = scene.primitives[o->primitive].attributes;
            if (o->prototype)
                d->viewAttributes(*o, a);
            else
                o->attributes = a.get();
        }
}

namespace {

// A point of a sphere at parameters (u, v) at shutter open, in world space,
// as a hit there has it: u around from 0 to thetamax, v from zmin to zmax.
VxRtGridVertex sphereVertex(const Object& o, float u, float v)
{
    const Object::SphereShape sh = o.sphereSteps.front();
    const float r = sh.radius, phi = u * sh.phiMax, lat = sh.vmin + v * (sh.vmax - sh.vmin);
    const float cl = std::cos(lat), sl = std::sin(lat), cp = std::cos(phi), sp = std::sin(phi);
    const VxVec3 radial(cl * cp, cl * sp, sl);
    VxRtGridVertex g;
    g.P = transformPoint(o.toWorld[0], radial * r);
    g.N = g.Ng = normalize(transformNormal(o.toObject[0], o.reversed ? -radial : radial));
    g.dPdu = transformVector(o.toWorld[0], VxVec3(-r * cl * sp, r * cl * cp, 0) * sh.phiMax);
    g.dPdv = transformVector(o.toWorld[0], VxVec3(-r * sl * cp, -r * sl * sp, r * cl) * (sh.vmax - sh.vmin));
    g.u = g.s = u;
    g.v = g.t = v;
    const float* corners = o.attributes->textureCoordinates;
    if (!vxRtDefaultTextureCoordinates(corners))
        vxRtTextureCoordinates(corners, u, v, g.s, g.t);
    return g;
}

// How many pixels apart two world points land on the camera's screen; infinite for one behind it.
float rasterDistance(const VxRtCamera& camera, const VxVec3& a, const VxVec3& b)
{
    float ax, ay, bx, by;
    if (!camera.raster(a, ax, ay) || !camera.raster(b, bx, by))
        return std::numeric_limits<float>::infinity();
    return std::hypot(bx - ax, by - ay);
}

// Cells that make a length of so many pixels into edges of about sqrt(ShadingRate) pixels.
int cellsFor(float pixels, const VxRiAttributes& a, int least)
{
    const float cells = pixels / std::sqrt(std::max(a.shadingRate, 1e-4f));
    return cells < float(VxRtGeometry::MaxDisplacedVertices) ? std::max(least, int(std::ceil(cells)))
                                                             : int(VxRtGeometry::MaxDisplacedVertices);
}

// A triangle's corner as a hit there has it.
struct Corner
{
    VxVec3 P, N, Ng;
    float s = 0, t = 0;
    unsigned vertex = 0;
};

} // namespace

bool VxRtGeometry::Impl::displaceObject(Object& o, unsigned index, const VxRtDisplacer& displacer,
                                        const VxRtCamera* camera)
{
    VxRtDisplacementGrid grid;
    grid.object = index;
    grid.name = o.request.c_str();
    if (auto it = o.attributes->named.find("identifier"); it != o.attributes->named.end())
        if (const VxRiValue* v = it->second.find("name"); v && !v->strings.empty() && !v->strings[0].empty())
            grid.name = v->strings[0].c_str();
    std::vector<unsigned> triangles;
    std::vector<Corner> corners;           // three per triangle
    std::vector<std::array<int, 2>> local; // a triangle's grid vertices by (i, j)
    std::vector<int> row;                  // where row j of a triangle's grid starts
    if (o.sphere) {
        int nu = 64, nv = 32;
        if (camera) {
            // The longest row and column of a coarse grid, on the screen.
            constexpr int Cu = 32, Cv = 16;
            std::vector<VxVec3> coarse;
            for (int j = 0; j <= Cv; ++j)
                for (int i = 0; i <= Cu; ++i)
                    coarse.push_back(sphereVertex(o, float(i) / Cu, float(j) / Cv).P);
            float along = 0, across = 0;
            for (int j = 0; j <= Cv; ++j) {
                float sum = 0;
                for (int i = 0; i < Cu; ++i)
                    sum +=
                        rasterDistance(*camera, coarse[size_t(j * (Cu + 1) + i)], coarse[size_t(j * (Cu + 1) + i + 1)]);
                along = std::max(along, sum);
            }
            for (int i = 0; i <= Cu; ++i) {
                float sum = 0;
                for (int j = 0; j < Cv; ++j)
                    sum += rasterDistance(*camera, coarse[size_t(j * (Cu + 1) + i)],
                                          coarse[size_t((j + 1) * (Cu + 1) + i)]);
                across = std::max(across, sum);
            }
            nu = cellsFor(along, *o.attributes, 16);
            nv = cellsFor(across, *o.attributes, 8);
        }
        const double vertices = (double(nu) + 1) * (double(nv) + 1);
        if (vertices > double(MaxDisplacedVertices)) {
            const double shrink = std::sqrt(double(MaxDisplacedVertices) / vertices);
            nu = std::max(2, int(double(nu + 1) * shrink) - 1);
            nv = std::max(2, int(double(nv + 1) * shrink) - 1);
        }
        grid.count = size_t(nu + 1) * size_t(nv + 1);
        grid.du = 1.0f / float(nu);
        grid.dv = 1.0f / float(nv);
        grid.vertex = [&o, nu, nv](size_t k, int which) {
            const int i = int(k % size_t(nu + 1)) + (which == 1 ? 1 : 0);
            const int j = int(k / size_t(nu + 1)) + (which == 2 ? 1 : 0);
            return sphereVertex(o, float(i) / float(nu), float(j) / float(nv));
        };
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                const unsigned a = unsigned(j * (nu + 1) + i), b = a + 1, c = a + unsigned(nu) + 1, d = c + 1;
                triangles.insert(triangles.end(), {a, b, c, b, d, c});
            }
    } else {
        const size_t count = o.vertices.size() / 3;
        float longest = 0;
        for (size_t tri = 0; tri < count; ++tri)
            for (int k = 0; k < 3; ++k) {
                VxRtHit at;
                at.triangle = unsigned(tri);
                at.u = k == 1 ? 1.0f : 0.0f;
                at.v = k == 2 ? 1.0f : 0.0f;
                const VxVec3 p = o.vertex(o.vertices[3 * tri + size_t(k)], 0);
                const VxRtSurfacePoint sp = pointOn(o, at, p, VxVec3(0, 0, 1), 0, nullptr);
                Corner c;
                c.P = p;
                c.N = sp.N;
                c.Ng = sp.Ng;
                c.s = sp.s;
                c.t = sp.t;
                c.vertex = o.vertices[3 * tri + size_t(k)];
                corners.push_back(c);
                if (camera && k > 0)
                    longest = std::max(longest, rasterDistance(*camera, corners[3 * tri + size_t(k) - 1].P, p));
                if (camera && k == 2)
                    longest = std::max(longest, rasterDistance(*camera, corners[3 * tri].P, p));
            }
        int n = camera ? cellsFor(longest, *o.attributes, 1) : 8;
        while (n > 1 && double(count) * (n + 1) * (n + 2) / 2 > double(MaxDisplacedVertices))
            n = std::max(1, int(n / std::sqrt(double(count) * (n + 1) * (n + 2) / 2 / double(MaxDisplacedVertices))));
        if (double(count) * 3 > double(MaxDisplacedVertices))
            return false; // too many triangles to grid at all: left as they are
        for (int j = 0; j <= n; ++j) {
            row.push_back(int(local.size()));
            for (int i = 0; i + j <= n; ++i)
                local.push_back({i, j});
        }
        const size_t perTriangle = local.size();
        grid.count = count * perTriangle;
        grid.du = grid.dv = 1.0f / float(n);
        grid.vertex = [&corners, &local, perTriangle, n](size_t k, int which) {
            const Corner* c = &corners[3 * (k / perTriangle)];
            const std::array<int, 2>& ij = local[k % perTriangle];
            const int i = ij[0] + (which == 1 ? 1 : 0), j = ij[1] + (which == 2 ? 1 : 0);
            VxRtGridVertex g;
            g.u = float(i) / float(n);
            g.v = float(j) / float(n);
            g.Ng = c[0].Ng;
            g.dPdu = c[1].P - c[0].P;
            g.dPdv = c[2].P - c[0].P;
            // Along an edge, from the corner of lower vertex number, so that
            // the triangles sharing it place its points alike, bit for bit.
            auto blend = [&](const Corner& x, const Corner& y, int ky) {
                const bool swap = y.vertex < x.vertex;
                const Corner &a = swap ? y : x, &b = swap ? x : y;
                const float f = float(swap ? n - ky : ky) / float(n);
                g.P = a.P + (b.P - a.P) * f;
                g.N = normalize(a.N + (b.N - a.N) * f);
                g.s = a.s + (b.s - a.s) * f;
                g.t = a.t + (b.t - a.t) * f;
            };
            if (i + j == n)
                blend(c[1], c[2], j);
            else if (i == 0)
                blend(c[0], c[2], j);
            else if (j == 0)
                blend(c[0], c[1], i);
            else {
                const float w1 = float(i) / float(n), w2 = float(j) / float(n), w0 = 1 - w1 - w2;
                g.P = c[0].P * w0 + c[1].P * w1 + c[2].P * w2;
                g.N = normalize(c[0].N * w0 + c[1].N * w1 + c[2].N * w2);
                g.s = c[0].s * w0 + c[1].s * w1 + c[2].s * w2;
                g.t = c[0].t * w0 + c[1].t * w1 + c[2].t * w2;
            }
            return g;
        };
        for (size_t tri = 0; tri < count; ++tri) {
            const unsigned first = unsigned(tri * perTriangle);
            auto at = [&](int i, int j) { return first + unsigned(row[size_t(j)] + i); };
            for (int j = 0; j < n; ++j)
                for (int i = 0; i + j < n; ++i) {
                    triangles.insert(triangles.end(), {at(i, j), at(i + 1, j), at(i, j + 1)});
                    if (i + j + 1 < n)
                        triangles.insert(triangles.end(), {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
                }
        }
    }
    if (!displacer(*o.attributes, grid) || grid.P.size() != grid.count || grid.N.size() != grid.count)
        return false;
    // The displaced surface, placed at each step as the object moves from shutter open.
    o.positions.clear();
    for (int k = 0; k < o.steps(); ++k) {
        const VxRiMatrix move = o.toObject[0].then(o.toWorld[size_t(k)]);
        std::vector<float> world(3 * grid.count + 1); // Embree reads 16 bytes at the last vertex
        for (size_t v = 0; v < grid.count; ++v) {
            const VxVec3 p = k == 0 ? grid.P[v] : transformPoint(move, grid.P[v]);
            world[3 * v] = p.x;
            world[3 * v + 1] = p.y;
            world[3 * v + 2] = p.z;
        }
        o.positions.push_back(std::move(world));
    }
    o.ownNormals.resize(3 * grid.count);
    o.ownST.resize(2 * grid.count);
    for (size_t v = 0; v < grid.count; ++v) {
        const VxVec3 n = transformNormal(o.toWorld[0], grid.N[v]);
        const VxRtGridVertex g = grid.vertex(v, 0);
        o.ownNormals[3 * v] = n.x;
        o.ownNormals[3 * v + 1] = n.y;
        o.ownNormals[3 * v + 2] = n.z;
        o.ownST[2 * v] = g.s;
        o.ownST[2 * v + 1] = g.t;
    }
    o.normals = Primvar{Rate::Vertex, 3, &o.ownNormals};
    o.st = Primvar{Rate::Vertex, 2, &o.ownST};
    o.s = o.t = Primvar();
    o.vertices = std::move(triangles);
    o.corners.clear();
    o.faces.clear();
    o.sphere = false;
    o.sphereSteps.clear();
    o.shape = Shape::Triangles;
    o.displaced = true;
    rtcDetachGeometry(world, o.id);
    attachTriangles(o, world, grid.count, o.id);
    return true;
}

int VxRtGeometry::displace(const std::function<bool(unsigned object)>& moves, const VxRtDisplacer& displacer,
                           const VxRtCamera* camera)
{
    int count = 0;
    for (unsigned i = 0; i < d->objects.size(); ++i) {
        Object& o = *d->objects[i];
        if (o.prototype || o.displaced || !(o.sphere || o.shape == Shape::Triangles) || !moves(i))
            continue;
        if (d->displaceObject(o, i, displacer, camera))
            ++count;
    }
    if (count > 0)
        rtcCommitScene(d->world);
    return count;
}

bool VxRtGeometry::displaced(unsigned object) const
{
    return object < d->objects.size() && d->objects[object]->displaced;
}

namespace {

// Embree asserts on rays it cannot trace, in the world or in an instance's
// space (coordinates beyond reach there, NaNs); a scene placed near infinity
// or a camera built from NaNs gives such rays, and they hit nothing.
inline bool traceable(const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float reach)
{
    // Without branches: it runs for every ray.
    auto usable = [reach](const VxVec3& v) {
        return int(std::fabs(v.x) <= reach) & int(std::fabs(v.y) <= reach) & int(std::fabs(v.z) <= reach);
    };
    return (usable(org) & usable(dir) & int(tnear >= 0.0f) & int(tfar >= tnear)) != 0;
}

thread_local uint64_t raysTraced = 0;

float shutterTime(float time) { return std::isfinite(time) ? std::min(std::max(time, 0.0f), 1.0f) : 0.0f; }

void fillRay(const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time, RTCRay& ray)
{
    ray.org_x = org.x;
    ray.org_y = org.y;
    ray.org_z = org.z;
    ray.dir_x = dir.x;
    ray.dir_y = dir.y;
    ray.dir_z = dir.z;
    ray.tnear = tnear;
    ray.tfar = tfar;
    ray.time = shutterTime(time);
    ray.mask = ~0u;
    ray.id = 0;
    ray.flags = 0;
}

// Lane k of a packet: ray r when it is there and traceable (then true), a blank ray otherwise.
inline bool fillLane(const VxRtRay* r, float reach, size_t k, RTCRay8& packet)
{
    const bool valid = r && traceable(r->org, r->dir, r->tnear, r->tfar, reach);
    const VxRtRay blank;
    const VxRtRay& ray = valid ? *r : blank;
    packet.org_x[k] = ray.org.x;
    packet.org_y[k] = ray.org.y;
    packet.org_z[k] = ray.org.z;
    packet.dir_x[k] = ray.dir.x;
    packet.dir_y[k] = ray.dir.y;
    packet.dir_z[k] = ray.dir.z;
    packet.tnear[k] = ray.tnear;
    packet.tfar[k] = ray.tfar;
    packet.time[k] = shutterTime(ray.time);
    packet.mask[k] = ~0u;
    packet.id[k] = unsigned(k);
    packet.flags[k] = 0;
    return valid;
}

} // namespace

uint64_t vxRtRaysTraced() { return raysTraced; }

namespace {

// Where a ray meets a triangle's plane, and its barycentric u and v there
// (Moller and Trumbore); false when the ray runs along the plane.
bool triangleHit(const VxVec3& org, const VxVec3& dir, const VxVec3& p0, const VxVec3& p1, const VxVec3& p2, float& t,
                 float& u, float& v)
{
    const VxVec3 e1 = p1 - p0, e2 = p2 - p0;
    const VxVec3 q = cross(dir, e2);
    const float det = dot(e1, q);
    if (!(std::fabs(det) > 0))
        return false;
    const float inverse = 1 / det;
    const VxVec3 s = org - p0;
    const VxVec3 r = cross(s, e1);
    t = dot(e2, r) * inverse;
    u = dot(s, q) * inverse;
    v = dot(dir, r) * inverse;
    return std::isfinite(t) && std::isfinite(u) && std::isfinite(v);
}

} // namespace

bool VxRtGeometry::Impl::hitFrom(float t, float u, float v, unsigned geomID, unsigned primID, unsigned instID,
                                 const VxVec3& Ng, const VxVec3& org, const VxVec3& dir, float time, VxRtHit& hit) const
{
    if (geomID == RTC_INVALID_GEOMETRY_ID)
        return false;
    const bool instance = instID != RTC_INVALID_GEOMETRY_ID;
    const unsigned placed = instance ? instID : geomID;
    if (placed >= firstEntry.size())
        return false;
    hit.t = t;
    hit.u = u;
    hit.v = v;
    hit.object = firstEntry[placed] + (instance ? geomID : 0);
    hit.triangle = primID;
    hit.Ng = Ng;
    // Embree's packet and single-ray kernels find the same triangle but may
    // differ in the last bit of where on it: t, u and v come from the
    // triangle itself, the same whichever kernel found it.
    if (hit.object >= objects.size())
        return false;
    const Object& view = *objects[hit.object];
    const Object& o = view.prototype ? *view.prototype : view;
    if (o.shape == Shape::Triangles && !o.sphere && 3 * size_t(primID) + 2 < o.vertices.size()) {
        const VxVec3 p0 = o.vertex(o.vertices[3 * primID], time), p1 = o.vertex(o.vertices[3 * primID + 1], time),
                     p2 = o.vertex(o.vertices[3 * primID + 2], time);
        float ht, hu, hv;
        const bool found = view.prototype
                               ? triangleHit(transformPoint(view.toObjectAt(time), org),
                                             transformVector(view.toObjectAt(time), dir), p0, p1, p2, ht, hu, hv)
                               : triangleHit(org, dir, p0, p1, p2, ht, hu, hv);
        if (found) {
            hit.t = ht;
            hit.u = hu;
            hit.v = hv;
        }
    }
    return true;
}

bool VxRtGeometry::occluded(const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time) const
{
    if (!traceable(org, dir, tnear, tfar, d->rayReach))
        return false;
    RTCRay ray;
    fillRay(org, dir, tnear, tfar, time, ray);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    ++raysTraced;
    rtcOccluded1(d->world, &context, &ray);
    return ray.tfar < 0; // Embree's mark of a hit
}

void VxRtGeometry::occluded(const VxRtRay* rays, size_t count, unsigned char* blocked, bool packets) const
{
    if (!packets) {
        for (size_t i = 0; i < count; ++i)
            blocked[i] = occluded(rays[i].org, rays[i].dir, rays[i].tnear, rays[i].tfar, rays[i].time);
        return;
    }
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    uint64_t traced = 0;
    constexpr size_t W = 8;
    alignas(32) int valid[W];
    alignas(32) RTCRay8 ray;
    for (size_t first = 0; first < count; first += W) {
        const size_t n = std::min(W, count - first);
        bool any = false;
        for (size_t k = 0; k < W; ++k) {
            valid[k] = fillLane(k < n ? &rays[first + k] : nullptr, d->rayReach, k, ray) ? -1 : 0;
            any = any || valid[k];
            traced += valid[k] ? 1 : 0;
        }
        if (any)
            rtcOccluded8(valid, d->world, &context, &ray);
        for (size_t k = 0; k < n; ++k)
            blocked[first + k] = valid[k] && ray.tfar[k] < 0;
    }
    raysTraced += traced;
}

bool VxRtGeometry::intersect(const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time,
                             VxRtHit& hit) const
{
    if (!traceable(org, dir, tnear, tfar, d->rayReach))
        return false;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    fillRay(org, dir, tnear, tfar, time, rh.ray);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    ++raysTraced;
    rtcIntersect1(d->world, &context, &rh);
    return d->hitFrom(rh.ray.tfar, rh.hit.u, rh.hit.v, rh.hit.geomID, rh.hit.primID, rh.hit.instID[0],
                      VxVec3(rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z), org, dir, rh.ray.time, hit);
}

void VxRtGeometry::intersect(const VxRtRay* rays, size_t count, VxRtHit* hits, unsigned char* found, bool packets) const
{
    if (!packets) {
        for (size_t i = 0; i < count; ++i) {
            const VxRtRay& r = rays[i];
            found[i] = intersect(r.org, r.dir, r.tnear, r.tfar, r.time, hits[i]);
        }
        return;
    }
    constexpr size_t W = 8;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    alignas(32) int valid[W];
    alignas(32) RTCRayHit8 rh;
    for (size_t first = 0; first < count; first += W) {
        const size_t n = std::min(W, count - first);
        bool any = false;
        for (size_t k = 0; k < W; ++k) {
            valid[k] = fillLane(k < n ? &rays[first + k] : nullptr, d->rayReach, k, rh.ray) ? -1 : 0;
            any = any || valid[k];
            raysTraced += valid[k] ? 1 : 0;
            rh.hit.geomID[k] = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0][k] = RTC_INVALID_GEOMETRY_ID;
        }
        if (any)
            rtcIntersect8(valid, d->world, &context, &rh);
        for (size_t k = 0; k < n; ++k)
            found[first + k] =
                valid[k] && d->hitFrom(rh.ray.tfar[k], rh.hit.u[k], rh.hit.v[k], rh.hit.geomID[k], rh.hit.primID[k],
                                       rh.hit.instID[0][k], VxVec3(rh.hit.Ng_x[k], rh.hit.Ng_y[k], rh.hit.Ng_z[k]),
                                       rays[first + k].org, rays[first + k].dir, rh.ray.time[k], hits[first + k]);
    }
}

namespace {

// Where a ray offset by one differential meets the tangent plane at the hit (Igehy, "Tracing Ray Differentials").
VxVec3 transferDifferential(const VxVec3& dO, const VxVec3& dD, const VxVec3& dir, float t, const VxVec3& Ng)
{
    const VxVec3 offset = dO + dD * t;
    const float along = dot(dir, Ng);
    if (std::fabs(along) < 1e-20f)
        return VxVec3();
    return offset + dir * (-dot(offset, Ng) / along);
}

// The change of s and t across a step dP in the tangent plane spanned by e1
// and e2, along which s and t change by ds1, dt1 and ds2, dt2.
void stChange(const VxVec3& e1, const VxVec3& e2, float ds1, float dt1, float ds2, float dt2, const VxVec3& dP,
              float& ds, float& dt)
{
    const float a = dot(e1, e1), b = dot(e1, e2), c = dot(e2, e2);
    const float det = a * c - b * b;
    if (std::fabs(det) < 1e-30f)
        return;
    const float p = dot(dP, e1), q = dot(dP, e2);
    const float du = (c * p - b * q) / det, dv = (a * q - b * p) / det;
    ds = du * ds1 + dv * ds2;
    dt = du * dt1 + dv * dt2;
}

// A point of a subdivision surface: its limit position's derivatives give the
// normal, and s and t come from Embree's interpolation of "st" when it varies.
void subdivisionPoint(const Object& o, const VxRtHit& hit, float time, const VxRtRayDifferentials* differentials,
                      VxRtSurfacePoint& sp)
{
    int a, b;
    float f;
    o.at(time, a, b, f);
    float P[3], du[3], dv[3];
    rtcInterpolate1(o.geometry, hit.triangle, hit.u, hit.v, RTC_BUFFER_TYPE_VERTEX, unsigned(f < 0.5f ? a : b), P, du,
                    dv, 3);
    const VxVec3 dPdu(du), dPdv(dv);
    // u runs along a face's first edge and v along its last: dP/du x dP/dv is its winding's normal.
    const VxVec3 n = o.reversed ? cross(dPdv, dPdu) : cross(dPdu, dPdv);
    sp.Ng = normalize(dot(hit.Ng, hit.Ng) > 0 ? hit.Ng : n);
    if (dot(n, n) > 0 && dot(sp.Ng, n) < 0)
        sp.Ng = -sp.Ng;
    sp.N = dot(n, n) > 0 ? normalize(n) : sp.Ng;
    float st[2] = {hit.u, hit.v}, dstdu[2] = {1, 0}, dstdv[2] = {0, 1};
    if (o.stInterpolated) {
        rtcInterpolate1(o.geometry, hit.triangle, hit.u, hit.v, RTC_BUFFER_TYPE_VERTEX_ATTRIBUTE, 0, st, dstdu, dstdv,
                        2);
    } else if (const float* v = o.st.rate == Rate::Uniform || o.st.rate == Rate::Constant
                                    ? o.value(o.st, hit.triangle, 0)
                                    : nullptr) {
        st[0] = v[0];
        st[1] = v[1];
        dstdu[0] = dstdv[1] = 0;
    }
    sp.s = st[0];
    sp.t = st[1];
    if (differentials) {
        const VxRtRayDifferentials& rd = *differentials;
        stChange(dPdu, dPdv, dstdu[0], dstdu[1], dstdv[0], dstdv[1],
                 transferDifferential(rd.dOdx, rd.dDdx, sp.I, hit.t, sp.Ng), sp.dsdx, sp.dtdx);
        stChange(dPdu, dPdv, dstdu[0], dstdu[1], dstdv[0], dstdv[1],
                 transferDifferential(rd.dOdy, rd.dDdy, sp.I, hit.t, sp.Ng), sp.dsdy, sp.dtdy);
    }
}

} // namespace

VxRtSurfacePoint VxRtGeometry::surfacePoint(const VxRtHit& hit, const VxVec3& org, const VxVec3& dir, float time,
                                            const VxRtRayDifferentials* differentials, bool textureCoordinates) const
{
    const Object& o = *d->objects[hit.object];
    if (!o.prototype)
        return pointOn(o, hit, org, dir, time, differentials, textureCoordinates);
    // In the object's space, where the prototype's data and Embree's Ng of an instanced hit are, and back.
    const VxRiMatrix toObject = o.toObjectAt(time);
    VxRtRayDifferentials local;
    if (differentials)
        local = {transformVector(toObject, differentials->dOdx), transformVector(toObject, differentials->dOdy),
                 transformVector(toObject, differentials->dDdx), transformVector(toObject, differentials->dDdy)};
    VxRtSurfacePoint sp = pointOn(*o.prototype, hit, transformPoint(toObject, org), transformVector(toObject, dir),
                                  time, differentials ? &local : nullptr, textureCoordinates);
    sp.P = org + dir * hit.t;
    sp.I = dir;
    sp.N = normalize(transformNormal(toObject, sp.N));
    sp.Ng = normalize(transformNormal(toObject, sp.Ng));
    sp.attributes = o.attributes;
    return sp;
}

namespace {

VxRtSurfacePoint pointOn(const Object& o, const VxRtHit& hit, const VxVec3& org, const VxVec3& dir, float time,
                         const VxRtRayDifferentials* differentials, bool textureCoordinates)
{
    VxRtSurfacePoint sp;
    sp.attributes = o.attributes;
    sp.object = hit.object;
    sp.P = org + dir * hit.t;
    sp.I = dir;
    if (o.sphere) {
        const VxRiMatrix toObject = o.toObjectAt(time);
        const VxVec3 p = transformPoint(toObject, sp.P);
        sp.Ng = normalize(transformNormal(toObject, o.reversed ? -p : p));
        sp.N = sp.Ng;
        if (!textureCoordinates)
            return sp;
        float phi = std::atan2(p.y, p.x);
        if (phi < 0)
            phi += 2 * float(M_PI);
        const Object::SphereShape sh = o.sphereAt(time);
        const float phiMax = sh.phiMax, vmin = sh.vmin, vmax = sh.vmax;
        auto tAt = [&](const VxVec3& q) {
            const float lat = std::asin(std::max(-1.0f, std::min(1.0f, q.z / std::max(length(q), 1e-20f))));
            return vmax > vmin ? (lat - vmin) / (vmax - vmin) : 0.0f;
        };
        sp.s = phiMax > 0 ? phi / phiMax : 0;
        sp.t = tAt(p);
        const float v = sp.t;
        // The parametric u and v, and their change, through the TextureCoordinates.
        const float* corners = o.attributes->textureCoordinates;
        const bool mapped = !vxRtDefaultTextureCoordinates(corners);
        float dsdu = 1, dtdu = 0, dsdv = 0, dtdv = 1;
        if (mapped)
            vxRtTextureCoordinates(corners, sp.s, sp.t, sp.s, sp.t, &dsdu, &dtdu, &dsdv, &dtdv);
        if (differentials && phiMax > 0) {
            // The angles' change along dP to first order, which is algebraic,
            // but for a step that reaches near the axis: there the angles of
            // the point one step away, phi's change the short way round.
            const float rho2 = p.x * p.x + p.y * p.y, len2 = rho2 + p.z * p.z;
            auto change = [&](const VxVec3& dP, float& ds, float& dt) {
                const VxVec3 step = transformVector(toObject, dP);
                if (rho2 > 16 * dot(step, step) && len2 > 0) {
                    ds = (p.x * step.y - p.y * step.x) / rho2 / phiMax;
                    const float dlat = (step.z - p.z * dot(p, step) / len2) / std::sqrt(rho2);
                    dt = vmax > vmin ? dlat / (vmax - vmin) : 0.0f;
                    return;
                }
                const VxVec3 q = p + step;
                float dphi = std::atan2(q.y, q.x) - phi;
                if (dphi > float(M_PI))
                    dphi -= 2 * float(M_PI);
                else if (dphi < -float(M_PI))
                    dphi += 2 * float(M_PI);
                ds = dphi / phiMax;
                dt = tAt(q) - v;
            };
            const VxRtRayDifferentials& rd = *differentials;
            sp.dPdx = transferDifferential(rd.dOdx, rd.dDdx, dir, hit.t, sp.Ng);
            sp.dPdy = transferDifferential(rd.dOdy, rd.dDdy, dir, hit.t, sp.Ng);
            change(sp.dPdx, sp.dsdx, sp.dtdx);
            change(sp.dPdy, sp.dsdy, sp.dtdy);
            auto remap = [&](float& ds, float& dt) {
                const float du = ds, dv = dt;
                ds = dsdu * du + dsdv * dv;
                dt = dtdu * du + dtdv * dv;
            };
            if (mapped) {
                remap(sp.dsdx, sp.dtdx);
                remap(sp.dsdy, sp.dtdy);
            }
        }
        return sp;
    }
    if (o.shape == Shape::Subdivision) {
        subdivisionPoint(o, hit, time, differentials, sp);
        return sp;
    }
    if (o.shape == Shape::Curves || o.shape == Shape::Points) {
        // Seen from either side: the normal faces the ray. t runs along the
        // curve, s across it.
        sp.Ng = dot(hit.Ng, hit.Ng) > 0 ? normalize(hit.Ng) : -normalize(dir);
        if (dot(sp.Ng, dir) > 0)
            sp.Ng = -sp.Ng;
        sp.N = sp.Ng;
        if (o.shape == Shape::Curves && hit.triangle < o.segment.size()) {
            sp.s = 0.5f * (hit.v + 1);
            sp.t = (float(o.segment[hit.triangle]) + hit.u) / float(std::max(o.segments[hit.triangle], 1u));
        }
        return sp;
    }
    const unsigned tri = hit.triangle;
    const VxVec3 p0 = o.vertex(o.vertices[3 * tri], time), p1 = o.vertex(o.vertices[3 * tri + 1], time),
                 p2 = o.vertex(o.vertices[3 * tri + 2], time);
    // Front as RenderMan's left-handed spaces have it: clockwise as seen from the front.
    sp.Ng = normalize(o.reversed ? cross(p2 - p0, p1 - p0) : cross(p1 - p0, p2 - p0));
    const float w[3] = {1 - hit.u - hit.v, hit.u, hit.v};
    // The value at a point of the triangle given by its barycentric weights.
    auto interpolate = [&](const Primvar& pv, const float(&weights)[3], float* out) {
        for (int c = 0; c < pv.components; ++c)
            out[c] = 0;
        for (int k = 0; k < 3; ++k) {
            const float* v = o.value(pv, tri, k);
            if (!v)
                return false;
            for (int c = 0; c < pv.components; ++c)
                out[c] += weights[k] * v[c];
        }
        return true;
    };
    float n[3];
    if (o.normals.rate != Rate::None && interpolate(o.normals, w, n)) {
        int a, b;
        float f;
        o.at(time, a, b, f);
        sp.N = normalize(transformNormal(o.toObject[size_t(f < 0.5f ? a : b)], VxVec3(n)));
        // Normals given are the outward ones: the side they point to is the outside.
        if (dot(sp.N, sp.Ng) < 0)
            sp.Ng = -sp.Ng;
    } else {
        sp.N = sp.Ng;
    }
    // s and t at a point of the triangle given by its barycentric weights.
    auto stAt = [&](const float(&weights)[3], float& s, float& t) {
        float st[2];
        if (o.st.rate != Rate::None && interpolate(o.st, weights, st)) {
            s = st[0];
            t = st[1];
        } else {
            s = weights[1];
            t = weights[2];
            if (o.s.rate != Rate::None)
                interpolate(o.s, weights, &s);
            if (o.t.rate != Rate::None)
                interpolate(o.t, weights, &t);
        }
    };
    if (!textureCoordinates)
        return sp;
    stAt({w[0], w[1], w[2]}, sp.s, sp.t);
    if (differentials) {
        // s and t are linear over the triangle: their change along each edge,
        // and the differential's footprint in edge coordinates, give the rest.
        float s0, t0, s1, t1, s2, t2;
        stAt({1, 0, 0}, s0, t0);
        stAt({0, 1, 0}, s1, t1);
        stAt({0, 0, 1}, s2, t2);
        const VxVec3 e1 = p1 - p0, e2 = p2 - p0;
        auto change = [&](const VxVec3& dP, float& ds, float& dt) {
            stChange(e1, e2, s1 - s0, t1 - t0, s2 - s0, t2 - t0, dP, ds, dt);
        };
        const VxRtRayDifferentials& rd = *differentials;
        sp.dPdx = transferDifferential(rd.dOdx, rd.dDdx, dir, hit.t, sp.Ng);
        sp.dPdy = transferDifferential(rd.dOdy, rd.dDdy, dir, hit.t, sp.Ng);
        change(sp.dPdx, sp.dsdx, sp.dtdx);
        change(sp.dPdy, sp.dsdy, sp.dtdy);
    }
    return sp;
}

} // namespace
