/*
 * Turns the primitives of a scene into an Embree scene and answers questions about it: what a ray
 * hits, what the surface is like there, and where the texels of an object's (s, t) square lie. The
 * constructor makes an Object per primitive it can build and attaches it under its index in the
 * objects list, so Embree's geometry ID leads back to it. A hit from intersect goes on to
 * surfacePoint; texels makes up hits of the same form. Objects keep pointers into the scene's
 * attributes and primitive variables, so the scene must outlive the geometry and stay unchanged.
 */
#include "geometry.h"

#include "triangulate.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

// How a primitive variable is indexed on a triangle corner.
enum class Rate { None, Constant, Uniform, Vertex, FaceVarying };

struct Primvar
{
    Rate rate = Rate::None;
    int components = 0;
    const std::vector<float>* values = nullptr;
};

// Looks up a variable and notes how to index it, without copying its values. One that is missing
// or has fewer floats than a single element keeps Rate::None, which callers take as not given.
// Varying and vertex values share a rate because both are indexed by vertex here.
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

// What is kept of one primitive for tracing and shading. Embree holds raw pointers to the object
// itself (spheres) or to its position and index arrays (meshes), so after building it must neither
// move nor have those arrays resized. That is why the objects list stores unique_ptrs.
struct Object
{
    const VxRiAttributes* attributes = nullptr;
    bool sphere = false;
    float radius = 1, zmin = -1, zmax = 1, thetamax = 360;
    // Per time step over the shutter.
    std::vector<VxRiMatrix> toWorld;
    std::vector<VxRiMatrix> toObject;
    std::vector<std::vector<float>> positions; // world space, 3 per vertex, padded for Embree
    std::vector<unsigned> vertices;            // 3 per triangle
    std::vector<unsigned> corners;             // 3 per triangle, face-varying index
    std::vector<unsigned> faces;               // per triangle
    Primvar normals, st, s, t;

    int steps() const { return int(toWorld.size()); }

    // The step pair and fraction for a time in [0, 1].
    void at(float time, int& a, int& b, float& f) const
    {
        // Steps are evenly spaced over the shutter. With 3 steps, time 0.75 gives x = 1.5, so a =
        // 1, b = 2, f = 0.5; time 1 gives a = b = 2 and f = 0, the clamp keeping b inside the
        // arrays.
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
        // The object-to-world matrices are interpolated and the result inverted, rather than
        // interpolating the stored inverses, which would not be the inverse of the moving
        // transform between steps. The pair is put on a local time scale of 0 to 1, so f serves as
        // the time.
        VxRiMovingMatrix m;
        m.times = {0, 1};
        m.samples = {toWorld[a], toWorld[b]};
        return vxInverse(vxMatrixAt(m, f));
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
        // The index counts elements, not floats: element 3 of a two-component variable starts at
        // float 6 and needs at least 8 floats. An array too short for it yields null, which the
        // caller must check.
        const size_t first = index * size_t(p.components);
        return first + p.components <= p.values->size() ? p.values->data() + first : nullptr;
    }
};

// Sphere in object space: the nearest root within [tnear, tfar] inside the sweep.
bool hitSphere(const Object& o, const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time, float& tHit,
               VxVec3& ngWorld)
{
    const VxRiMatrix toObject = o.toObjectAt(time);
    const VxVec3 ro = transformPoint(toObject, org);
    // The direction is not normalised after the transform, so a root found in object space is the
    // same ray parameter in world space and can be compared with tnear and tfar directly.
    const VxVec3 rd = transformVector(toObject, dir);
    const double a = dot(rd, rd), b = 2.0 * dot(ro, rd), c = double(dot(ro, ro)) - double(o.radius) * o.radius;
    const double disc = b * b - 4 * a * c;
    if (disc < 0 || a == 0)
        return false;
    // Picking the sign that adds magnitudes avoids the cancellation of the textbook formula when
    // the roots differ much in size; the other root follows from their product c / a. For origin
    // (0, 0, -3), direction (0, 0, 1) and radius 1: a = 1, b = -6, c = 8, disc = 4, q = 4, and the
    // roots are 4 and 2, then swapped into order.
    const double q = b < 0 ? -0.5 * (b - std::sqrt(disc)) : -0.5 * (b + std::sqrt(disc));
    double roots[2] = {q / a, c / q};
    if (roots[0] > roots[1])
        std::swap(roots[0], roots[1]);
    const float zlo = std::min(o.zmin, o.zmax), zhi = std::max(o.zmin, o.zmax);
    const float phiMax = std::min(360.0f, std::fabs(o.thetamax)) * float(M_PI / 180.0);
    // The nearer root is tried first, but a point cut away by the z range or the sweep does not
    // end the search: through such an opening the ray can still meet the far inside wall.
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
        // On a sphere centred at the origin the object-space hit point is also the outward normal.
        // transformNormal is handed the world-to-object matrix, as everywhere in this code, and
        // the result is left unnormalised.
        ngWorld = transformNormal(toObject, p);
        return true;
    }
    return false;
}

void sphereBounds(const RTCBoundsFunctionArguments* args)
{
    const Object& o = *static_cast<const Object*>(args->geometryUserPtr);
    const VxRiMatrix& m = o.toWorld[std::min(int(args->timeStep), o.steps() - 1)];
    float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max()};
    float hi[3] = {-lo[0], -lo[1], -lo[2]};
    const float r = o.radius;
    // Bounds the transformed corners of the cube around the full sphere; bits 0, 1 and 2 of i
    // choose the sign of x, y and z. The z range and sweep are ignored, which can only make the
    // box larger than needed.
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

// Only single rays are traced (rtcIntersect1), so N is 1.
void sphereIntersect(const RTCIntersectFunctionNArguments* args)
{
    if (args->N != 1 || !args->valid[0])
        return;
    const Object& o = *static_cast<const Object*>(args->geometryUserPtr);
    RTCRayHit* rh = reinterpret_cast<RTCRayHit*>(args->rayhit);
    RTCRay& ray = rh->ray;
    float t;
    VxVec3 ng;
    if (!hitSphere(o, VxVec3(ray.org_x, ray.org_y, ray.org_z), VxVec3(ray.dir_x, ray.dir_y, ray.dir_z), ray.tnear,
                   ray.tfar, ray.time, t, ng))
        return;
    // Shortening tfar makes this the closest hit so far: Embree then discards anything farther,
    // and hitSphere's own test against tfar rejects later spheres behind it. intersect reads the
    // hit distance from the same field.
    ray.tfar = t;
    rh->hit.Ng_x = ng.x;
    rh->hit.Ng_y = ng.y;
    rh->hit.Ng_z = ng.z;
    rh->hit.u = 0;
    rh->hit.v = 0;
    rh->hit.primID = args->primID;
    rh->hit.geomID = args->geomID;
    rh->hit.instID[0] = args->context->instID[0];
}

void sphereOccluded(const RTCOccludedFunctionNArguments* args)
{
    if (args->N != 1 || !args->valid[0])
        return;
    const Object& o = *static_cast<const Object*>(args->geometryUserPtr);
    RTCRay* ray = reinterpret_cast<RTCRay*>(args->ray);
    float t;
    VxVec3 ng;
    if (hitSphere(o, VxVec3(ray->org_x, ray->org_y, ray->org_z), VxVec3(ray->dir_x, ray->dir_y, ray->dir_z), ray->tnear,
                  ray->tfar, ray->time, t, ng))
        ray->tfar = -std::numeric_limits<float>::infinity();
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
    }
    return "primitive";
}

} // namespace

// Owns the Embree device and scene together with the objects whose memory they refer to. An
// object's place in the list equals its Embree geometry ID.
struct VxRtGeometry::Impl
{
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::vector<std::unique_ptr<Object>> objects;
    VxRiErrorSink errors;

    void report(int code, int severity, const std::string& text) const
    {
        if (errors)
            errors(code, severity, text.c_str());
    }

    // Steps over the shutter: one when nothing moves during it.
    static int stepsFor(const VxRiPrimitive& prim, float open, float close)
    {
        // The transform and the shape may have different numbers of motion samples; the larger
        // number decides. Two samples give 3 steps and three give 5, so there are steps between
        // the samples too. The constructor and buildMesh both call this and must get the same
        // number, since toWorld is indexed by the step.
        const size_t samples = std::max(prim.objectToWorld.samples.size(), prim.samples.size());
        if (close <= open || samples < 2)
            return 1;
        return int(2 * samples - 1);
    }

    static float stepTime(int k, int steps, float open, float close)
    {
        // With open 0, close 0.5 and 3 steps, the steps fall at 0, 0.25 and 0.5. This even spacing
        // matches Embree's, which spreads a geometry's time steps over ray times 0 to 1.
        return steps == 1 ? open : open + (close - open) * float(k) / float(steps - 1);
    }

    // The geometry sample pair and fraction of a primitive at a world time.
    static void sampleAt(const VxRiPrimitive& prim, float time, size_t& a, size_t& b, float& f)
    {
        a = b = 0;
        f = 0;
        const auto& t = prim.times;
        // Without a time for every sample, or at or before the first one, the first sample is used
        // alone; past the last one it is the last. Nothing is extrapolated.
        if (prim.samples.size() < 2 || t.size() != prim.samples.size() || time <= t.front())
            return;
        if (time >= t.back()) {
            a = b = prim.samples.size() - 1;
            return;
        }
        b = 1;
        // Ends inside the array because the time is already known to be below the last one. For
        // times 0, 0.5, 1 and time 0.6 it stops at b = 2, giving a = 1 and f = 0.2.
        while (t[b] < time)
            ++b;
        a = b - 1;
        f = t[b] > t[a] ? (time - t[a]) / (t[b] - t[a]) : 1.0f;
    }

    // Triangulates the faces, places the vertices in world space at each time step and attaches
    // the result to the scene under the given ID. Returns false before anything reaches Embree
    // when there are no positions or no triangles, so the caller can drop the object and use the
    // ID again.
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
        // Faces and their loops: plain polygon meshes have one loop per face.
        std::vector<int> loopsPerFace = g.nloops;
        if (prim.kind != VxRiPrimitiveKind::PointsGeneralPolygons)
            loopsPerFace.assign(g.nverts.size(), 1);
        // Running positions in nverts and verts that carry on from face to face, as the arrays
        // hold no offsets: loops of 4 and 3 corners take corners 0 to 3 and then 4 to 6.
        size_t loop = 0, corner = 0;
        bool badIndex = false;
        for (size_t face = 0; face < loopsPerFace.size(); ++face) {
            std::vector<std::vector<VxVec3>> loops;
            std::vector<unsigned> faceVertices, faceCorners;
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
            // The triangulator's indices run over the face's points loop after loop, so they are
            // mapped back twice: to the mesh's vertex for positions and vertex values, and to the
            // corner number for face-varying ones.
            for (int i : vxTriangulate(loops)) {
                o.vertices.push_back(faceVertices[size_t(i)]);
                o.corners.push_back(faceCorners[size_t(i)]);
            }
            // Gives each new triangle its face number. A quad as face 0 leaves 6 indices, so two
            // entries of 0; a triangle as face 1 brings the total to 9 and adds one entry of 1.
            o.faces.resize(o.vertices.size() / 3, unsigned(face));
        }
        if (badIndex)
            report(VI_E_RANGE, VI_E_ERROR,
                   std::string(kindName(prim.kind)) + ": a vertex index is out of range, its face is left out");
        if (o.vertices.empty())
            return false;

        const int steps = stepsFor(prim, open, close);
        for (int k = 0; k < steps; ++k) {
            const float time = stepTime(k, steps, open, close);
            size_t a, b;
            float f;
            sampleAt(prim, time, a, b, f);
            const std::vector<float>* pa = &P->floats;
            const std::vector<float>* pb = &P->floats;
            // A motion sample whose P is missing or of another length cannot be matched vertex by
            // vertex, so the first sample's positions stand in for it. The topology also comes
            // from the first sample alone.
            if (const VxRiValue* v = prim.samples[a].primvars.find("P"); v && v->floats.size() == P->floats.size())
                pa = &v->floats;
            if (const VxRiValue* v = prim.samples[b].primvars.find("P"); v && v->floats.size() == P->floats.size())
                pb = &v->floats;
            std::vector<float> world(3 * npoints + 1); // Embree reads 16 bytes at the last vertex
            for (size_t i = 0; i < npoints; ++i) {
                const VxVec3 p = lerp(VxVec3(&(*pa)[3 * i]), VxVec3(&(*pb)[3 * i]), f);
                // Vertices are stored in world space, already moved by the object's transform, so
                // rays need no transforming for meshes and both kinds of motion end up in the same
                // vertex buffers.
                const VxVec3 w = transformPoint(o.toWorld[size_t(k)], p);
                world[3 * i] = w.x;
                world[3 * i + 1] = w.y;
                world[3 * i + 2] = w.z;
            }
            o.positions.push_back(std::move(world));
        }
        // These come from the first motion sample and do not change over the shutter. They point
        // into the primitive's own arrays.
        o.normals = primvar(g, "N", 3);
        o.st = primvar(g, "st", 2);
        o.s = primvar(g, "s", 1);
        o.t = primvar(g, "t", 1);

        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetGeometryTimeStepCount(geom, unsigned(steps));
        // Shared buffers are not copied: Embree reads the vectors of the object for as long as the
        // scene lives.
        for (int k = 0; k < steps; ++k)
            rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, unsigned(k), RTC_FORMAT_FLOAT3,
                                       o.positions[size_t(k)].data(), 0, 3 * sizeof(float), npoints);
        rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, o.vertices.data(), 0,
                                   3 * sizeof(unsigned), o.vertices.size() / 3);
        rtcCommitGeometry(geom);
        rtcAttachGeometryByID(scene, geom, id);
        // The scene holds its own reference after attaching, so only the local one is given up
        // here.
        rtcReleaseGeometry(geom);
        return true;
    }

    void buildSphere(Object& o, const VxRiPrimitive& prim, unsigned id)
    {
        const VxRiGeometry& g = prim.samples.front();
        o.sphere = true;
        o.radius = std::fabs(g.sphere[0]);
        // The z limits are put in order and clamped to the sphere. Radius 1 with limits 0.5 and -2
        // gives zmin = -1 and zmax = 0.5, which keeps the later arcsines of z / radius in range.
        o.zmin = std::max(-o.radius, std::min(g.sphere[1], g.sphere[2]));
        o.zmax = std::min(o.radius, std::max(g.sphere[1], g.sphere[2]));
        o.thetamax = g.sphere[3];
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

VxRtGeometry::VxRtGeometry(const VxRiScene& scene, const VxRiErrorSink& errors, int threads) : d(new Impl)
{
    d->errors = errors;
    // Without a positive thread count no configuration is passed, and Embree chooses for itself.
    const std::string config = threads > 0 ? "threads=" + std::to_string(threads) : std::string();
    d->device = rtcNewDevice(config.empty() ? nullptr : config.c_str());
    d->scene = rtcNewScene(d->device);
    // Robust mode trades some speed for accuracy, against rays slipping through between
    // neighbouring triangles.
    rtcSetSceneFlags(d->scene, RTC_SCENE_FLAG_ROBUST);
    const float open = scene.options.shutter[0];
    // A shutter that closes before it opens is treated as an instant at the opening time, which
    // gives one step.
    const float close = std::max(open, scene.options.shutter[1]);
    for (const VxRiPrimitive& prim : scene.primitives) {
        if (prim.samples.empty())
            continue;
        auto o = std::make_unique<Object>();
        o->attributes = prim.attributes.get();
        const int steps = Impl::stepsFor(prim, open, close);
        for (int k = 0; k < steps; ++k) {
            o->toWorld.push_back(vxMatrixAt(prim.objectToWorld, Impl::stepTime(k, steps, open, close)));
            o->toObject.push_back(vxInverse(o->toWorld.back()));
        }
        // The ID is the place the object will take in the list. It advances only when the object
        // is pushed, so a mesh that fails to build leaves no gap and the IDs keep matching the
        // indices.
        const unsigned id = unsigned(d->objects.size());
        bool built = true;
        if (prim.kind == VxRiPrimitiveKind::Sphere)
            d->buildSphere(*o, prim, id);
        else
            built = d->buildMesh(*o, prim, open, close, id);
        if (built)
            d->objects.push_back(std::move(o));
    }
    rtcCommitScene(d->scene);
}

VxRtGeometry::~VxRtGeometry()
{
    // The scene goes first, while the objects it refers to still exist: members are destroyed only
    // after this body has run.
    rtcReleaseScene(d->scene);
    rtcReleaseDevice(d->device);
}

// Calls visit for the texels whose centre the object's (s, t) mapping covers; others are never
// reported. Each comes with a made-up hit and a ray starting one unit off the surface along the
// normal and pointing back at it. With hit.t = 1, surfacePoint's org + dir * t lands on the
// surface point again.
void VxRtGeometry::texels(unsigned object, int width, int height, float time,
                          const std::function<void(const VxRtTexel&)>& visit) const
{
    if (object >= d->objects.size() || width < 1 || height < 1)
        return;
    const Object& o = *d->objects[object];
    VxRtTexel texel;
    texel.hit.object = object;
    texel.hit.t = 1;
    if (o.sphere) {
        const VxRiMatrix toWorld = vxInverse(o.toObjectAt(time));
        const float phiMax = std::min(360.0f, std::fabs(o.thetamax)) * float(M_PI / 180.0);
        const float r = std::max(o.radius, 1e-20f);
        const float vmin = std::asin(std::max(-1.0f, o.zmin / r)), vmax = std::asin(std::min(1.0f, o.zmax / r));
        for (int y = 0; y < height; ++y) {
            // Rows divide the latitude evenly between the z limits, matching the t that
            // surfacePoint computes. On a full sphere with 4 rows, row 0 has its centre at -90 +
            // 0.125 * 180 = -67.5 degrees.
            const float lat = vmin + (float(y) + 0.5f) / float(height) * (vmax - vmin);
            for (int x = 0; x < width; ++x) {
                const float phi = (float(x) + 0.5f) / float(width) * phiMax;
                const VxVec3 p(r * std::cos(lat) * std::cos(phi), r * std::cos(lat) * std::sin(phi), r * std::sin(lat));
                const VxVec3 P = transformPoint(toWorld, p);
                const VxVec3 n = normalize(transformNormal(o.toObjectAt(time), p));
                texel.x = x;
                texel.y = y;
                texel.org = P + n;
                texel.dir = -n;
                visit(texel);
            }
        }
        return;
    }
    // A texel on an edge two triangles share is the first one's.
    std::vector<char> seen(size_t(width) * size_t(height), 0);
    for (unsigned tri = 0; tri < o.vertices.size() / 3; ++tri) {
        VxVec3 p[3];
        float s[3], t[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = o.vertex(o.vertices[3 * tri + k], time);
            // The corner's s and t as a camera ray's hit there would have them.
            VxRtHit corner;
            corner.object = object;
            corner.triangle = tri;
            corner.u = k == 1 ? 1.0f : 0.0f;
            corner.v = k == 2 ? 1.0f : 0.0f;
            // Only s and t of the result are used, so the direction passed here does not matter.
            // Going through surfacePoint keeps the fallbacks for missing st, s or t the same as in
            // shading.
            const VxRtSurfacePoint sp = surfacePoint(corner, p[k], VxVec3(0, 0, 1), time);
            s[k] = sp.s;
            t[k] = sp.t;
        }
        // Twice the signed area in (s, t). The sign cancels in the weights below, so mirrored
        // layouts work as well; a triangle with no area there covers no texel centre and would
        // divide by zero.
        const float area = (s[1] - s[0]) * (t[2] - t[0]) - (s[2] - s[0]) * (t[1] - t[0]);
        if (std::fabs(area) < 1e-20f)
            continue;
        const VxVec3 ng = normalize(cross(p[1] - p[0], p[2] - p[0]));
        const auto cell = [](float v, int n) {
            // The last texel whose centre is at or below v: v = 0.5 over 4 texels gives floor(1.5)
            // = 1, with its centre at 0.375. The upper bounds add one to be generous, since the
            // weight test decides in the end. Coordinates outside 0 to 1 are clamped to the
            // border, not wrapped.
            return std::max(0, std::min(n - 1, int(std::floor(v * float(n) - 0.5f))));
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
                // A slightly negative weight is let through, so that a centre on a shared edge is
                // not lost to rounding in both triangles.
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
                texel.hit.triangle = tri;
                // The same convention as Embree's: u weighs the second vertex and v the third.
                texel.hit.u = w1;
                texel.hit.v = w2;
                texel.hit.Ng = ng;
                texel.org = P + ng;
                texel.dir = -ng;
                visit(texel);
            }
        }
    }
}

size_t VxRtGeometry::objectCount() const { return d->objects.size(); }

// The index is not checked; it must be below objectCount(), as the object of a hit is.
const VxRiAttributes& VxRtGeometry::attributes(unsigned object) const { return *d->objects[object]->attributes; }

// Finds the closest hit between tnear and tfar and returns false, leaving hit untouched, when
// there is none. The distance is in multiples of dir, which need not have unit length, and time is
// the fraction of the shutter.
bool VxRtGeometry::intersect(const VxVec3& org, const VxVec3& dir, float tnear, float tfar, float time,
                             VxRtHit& hit) const
{
    // Embree asserts on rays it cannot trace (coordinates beyond its FLT_LARGE,
    // NaNs); a scene placed near infinity or a camera built from NaNs gives
    // such rays, and they hit nothing.
    constexpr float largest = 1.844e18f;
    auto usable = [](const VxVec3& v) {
        return std::fabs(v.x) <= largest && std::fabs(v.y) <= largest && std::fabs(v.z) <= largest;
    };
    // The comparisons are written so that a NaN fails them and the ray is refused. An infinite
    // tfar passes.
    if (!usable(org) || !usable(dir) || !(tnear >= 0.0f) || !(tfar >= tnear))
        return false;
    time = std::isfinite(time) ? std::min(std::max(time, 0.0f), 1.0f) : 0.0f;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    rh.ray.org_x = org.x;
    rh.ray.org_y = org.y;
    rh.ray.org_z = org.z;
    rh.ray.dir_x = dir.x;
    rh.ray.dir_y = dir.y;
    rh.ray.dir_z = dir.z;
    rh.ray.tnear = tnear;
    rh.ray.tfar = tfar;
    rh.ray.time = time;
    rh.ray.mask = ~0u;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(d->scene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return false;
    hit.t = rh.ray.tfar;
    hit.u = rh.hit.u;
    hit.v = rh.hit.v;
    hit.object = rh.hit.geomID;
    hit.triangle = rh.hit.primID;
    // Not of unit length, neither from triangles nor from spheres; surfacePoint works out its own
    // normal instead of using this one.
    hit.Ng = VxVec3(rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z);
    return true;
}

namespace {

// Where a ray offset by one differential meets the tangent plane at the hit (Igehy, "Tracing Ray Differentials").
VxVec3 transferDifferential(const VxVec3& dO, const VxVec3& dD, const VxVec3& dir, float t, const VxVec3& Ng)
{
    // The offset at the same ray parameter usually leaves the tangent plane, so it is slid along
    // the ray until its dot product with Ng is zero. With dir (0, 0, 1), Ng (0, 1, -1) and offset
    // (0, 1, 0), the slide is 1 and the result (0, 1, 1). A ray almost parallel to the plane has
    // no usable crossing and gets a default vector.
    const VxVec3 offset = dO + dD * t;
    const float along = dot(dir, Ng);
    if (std::fabs(along) < 1e-20f)
        return VxVec3();
    return offset + dir * (-dot(offset, Ng) / along);
}

} // namespace

// Works out position, normals, texture coordinates and, if differentials are given, their change
// per pixel. It rebuilds everything from the object, so the time must be the one the ray was
// traced with, or the moving surface is evaluated elsewhere than it was hit.
VxRtSurfacePoint VxRtGeometry::surfacePoint(const VxRtHit& hit, const VxVec3& org, const VxVec3& dir, float time,
                                            const VxRtRayDifferentials* differentials) const
{
    const Object& o = *d->objects[hit.object];
    VxRtSurfacePoint sp;
    sp.attributes = o.attributes;
    sp.object = hit.object;
    sp.P = org + dir * hit.t;
    sp.I = dir;
    if (o.sphere) {
        const VxRiMatrix toObject = o.toObjectAt(time);
        const VxVec3 p = transformPoint(toObject, sp.P);
        sp.Ng = normalize(transformNormal(toObject, p));
        sp.N = sp.Ng;
        float phi = std::atan2(p.y, p.x);
        if (phi < 0)
            phi += 2 * float(M_PI);
        const float phiMax = std::min(360.0f, std::fabs(o.thetamax)) * float(M_PI / 180.0);
        const float r = std::max(o.radius, 1e-20f);
        const float vmin = std::asin(std::max(-1.0f, o.zmin / r)), vmax = std::asin(std::min(1.0f, o.zmax / r));
        auto tAt = [&](const VxVec3& q) {
            // Dividing by the point's own length rather than the radius allows for points off the
            // sphere, which is where the differentials below lead. A band of no height gives t =
            // 0.
            const float lat = std::asin(std::max(-1.0f, std::min(1.0f, q.z / std::max(length(q), 1e-20f))));
            return vmax > vmin ? (lat - vmin) / (vmax - vmin) : 0.0f;
        };
        sp.s = phiMax > 0 ? phi / phiMax : 0;
        sp.t = tAt(p);
        if (differentials && phiMax > 0) {
            // s and t of the point one differential away, the change of phi taken the short way round.
            auto change = [&](const VxVec3& dP, float& ds, float& dt) {
                const VxVec3 q = p + transformVector(toObject, dP);
                // From 179 to -179 degrees the plain difference is -358; adding 360 gives the true
                // step of 2, without which s would seem to jump almost across the whole texture at
                // the seam.
                float dphi = std::atan2(q.y, q.x) - std::atan2(p.y, p.x);
                if (dphi > float(M_PI))
                    dphi -= 2 * float(M_PI);
                else if (dphi < -float(M_PI))
                    dphi += 2 * float(M_PI);
                ds = dphi / phiMax;
                dt = tAt(q) - sp.t;
            };
            const VxRtRayDifferentials& rd = *differentials;
            sp.dPdx = transferDifferential(rd.dOdx, rd.dDdx, dir, hit.t, sp.Ng);
            sp.dPdy = transferDifferential(rd.dOdy, rd.dDdy, dir, hit.t, sp.Ng);
            change(sp.dPdx, sp.dsdx, sp.dtdx);
            change(sp.dPdy, sp.dsdy, sp.dtdy);
        }
        return sp;
    }
    const unsigned tri = hit.triangle;
    const VxVec3 p0 = o.vertex(o.vertices[3 * tri], time), p1 = o.vertex(o.vertices[3 * tri + 1], time),
                 p2 = o.vertex(o.vertices[3 * tri + 2], time);
    // Front as RenderMan's left-handed spaces have it: clockwise as seen from the front.
    sp.Ng = normalize(cross(p1 - p0, p2 - p0));
    float w[3] = {1 - hit.u - hit.v, hit.u, hit.v}; // the weights interpolate() uses
    auto interpolate = [&](const Primvar& pv, float* out) {
        for (int c = 0; c < pv.components; ++c)
            out[c] = 0;
        for (int k = 0; k < 3; ++k) {
            const float* v = o.value(pv, tri, k);
            if (!v)
                return false;
            for (int c = 0; c < pv.components; ++c)
                out[c] += w[k] * v[c];
        }
        return true;
    };
    float n[3];
    if (o.normals.rate != Rate::None && interpolate(o.normals, n)) {
        int a, b;
        float f;
        o.at(time, a, b, f);
        // Uses the matrix of the nearer time step, not an interpolated one. The normal is then
        // turned to the side of Ng, so that both agree on which side is the front.
        sp.N = normalize(transformNormal(o.toObject[size_t(f < 0.5f ? a : b)], VxVec3(n)));
        if (dot(sp.N, sp.Ng) < 0)
            sp.N = -sp.N;
    } else {
        sp.N = sp.Ng;
    }
    // s and t at a point of the triangle given by its barycentric weights.
    auto stAt = [&](const float(&weights)[3], float& s, float& t) {
        // interpolate() reads its weights from w, so the requested ones are swapped in and the
        // hit's own put back afterwards.
        const float saved[3] = {w[0], w[1], w[2]};
        std::copy(weights, weights + 3, w);
        float st[2];
        if (o.st.rate != Rate::None && interpolate(o.st, st)) {
            s = st[0];
            t = st[1];
        } else {
            // Without st, the barycentric weights of the second and third corner serve as s and t,
            // and a separate s or t variable replaces its own one. An st that can be read takes
            // precedence over both.
            s = weights[1];
            t = weights[2];
            if (o.s.rate != Rate::None)
                interpolate(o.s, &s);
            if (o.t.rate != Rate::None)
                interpolate(o.t, &t);
        }
        std::copy(saved, saved + 3, w);
    };
    stAt({w[0], w[1], w[2]}, sp.s, sp.t);
    if (differentials) {
        // s and t are linear over the triangle: their change along each edge,
        // and the differential's footprint in edge coordinates, give the rest.
        float s0, t0, s1, t1, s2, t2;
        stAt({1, 0, 0}, s0, t0);
        stAt({0, 1, 0}, s1, t1);
        stAt({0, 0, 1}, s2, t2);
        const VxVec3 e1 = p1 - p0, e2 = p2 - p0;
        const float a = dot(e1, e1), b = dot(e1, e2), c = dot(e2, e2);
        const float det = a * c - b * b;
        auto change = [&](const VxVec3& dP, float& ds, float& dt) {
            if (std::fabs(det) < 1e-30f)
                return;
            // Solves dP = du * e1 + dv * e2 by least squares, which needs no projection to a
            // plane. With e1 = (2, 0, 0), e2 = (0, 1, 0) and dP = (1, 0, 0): a = 4, b = 0, c = 1,
            // det = 4, p = 2, q = 0, so du = 0.5 and dv = 0, half the change of s and t along the
            // first edge.
            const float p = dot(dP, e1), q = dot(dP, e2);
            const float du = (c * p - b * q) / det, dv = (a * q - b * p) / det;
            ds = du * (s1 - s0) + dv * (s2 - s0);
            dt = du * (t1 - t0) + dv * (t2 - t0);
        };
        const VxRtRayDifferentials& rd = *differentials;
        sp.dPdx = transferDifferential(rd.dOdx, rd.dDdx, dir, hit.t, sp.Ng);
        sp.dPdy = transferDifferential(rd.dOdy, rd.dDdy, dir, hit.t, sp.Ng);
        change(sp.dPdx, sp.dsdx, sp.dtdx);
        change(sp.dPdy, sp.dsdy, sp.dtdy);
    }
    return sp;
}
