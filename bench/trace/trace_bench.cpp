// Occlusion rays per second on one core: the renderer's tracer
// (VxRtTracer::occlusion over points of a floor among boxes) against a bare
// Embree loop casting the same rays (the same origins and directions, made
// beforehand) at the same triangles with rtcOccluded1, and with rtcIntersect1
// for comparison; and the same loop over the scene built as the renderer builds
// it (a mesh per polygon, robust and compact), which tells the tracer's own
// cost from its scene's. Best of 5 rounds.
//
//     build/bin/bench_trace [--points N] [--samples S]
//
// Target: the tracer at least 0.6 of the bare loop's rays per second.

#include "render/geometry/geometry.h"
#include "render/scene/scenebuilder.h"
#include "render/shading/shading.h"
#include "render/trace/sampling.h"
#include "render/trace/tracer.h"
#include "ri/ribreader.h"

#include <embree3/rtcore.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Box
{
    float x0, z0, x1, z1, height;
};

// A 12 x 12 city of boxes of varied heights on a floor of 60 x 60.
std::vector<Box> city()
{
    std::vector<Box> boxes;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            const float x = -24 + 4.0f * float(i), z = -24 + 4.0f * float(j);
            boxes.push_back({x, z, x + 2, z + 2, 1 + float((i * 7 + j * 3) % 5)});
        }
    return boxes;
}

// Quads, four corners each, of the floor and of each box's sides and top.
std::vector<VxVec3> quads(const std::vector<Box>& boxes)
{
    std::vector<VxVec3> q = {{-30, 0, -30}, {-30, 0, 30}, {30, 0, 30}, {30, 0, -30}};
    for (const Box& b : boxes) {
        const VxVec3 c[8] = {{b.x0, 0, b.z0},        {b.x1, 0, b.z0},        {b.x1, 0, b.z1},
                             {b.x0, 0, b.z1},        {b.x0, b.height, b.z0}, {b.x1, b.height, b.z0},
                             {b.x1, b.height, b.z1}, {b.x0, b.height, b.z1}};
        const int faces[5][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}};
        for (const auto& f : faces)
            for (int k : f)
                q.push_back(c[k]);
    }
    return q;
}

std::string rib(const std::vector<VxVec3>& q)
{
    std::string out = "WorldBegin\nSurface \"matte\"\n";
    char buffer[64];
    for (size_t i = 0; i < q.size(); i += 4) {
        out += "Polygon \"P\" [";
        for (size_t k = i; k < i + 4; ++k) {
            std::snprintf(buffer, sizeof buffer, " %.9g %.9g %.9g", q[k].x, q[k].y, q[k].z);
            out += buffer;
        }
        out += "]\n";
    }
    return out + "WorldEnd\n";
}

double seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename F> double best(F f)
{
    double t = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        f();
        t = std::min(t, seconds(start));
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    int points = 4096, samples = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--points"))
            points = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--samples"))
            samples = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::vector<Box> boxes = city();
    const std::vector<VxVec3> q = quads(boxes);

    VxRiSceneBuilder builder;
    VxRibReader reader(builder, VxRiErrorSink());
    reader.read(rib(q), "bench.rib");
    VxRtGeometry geometry(builder.scene(), VxRiErrorSink(), 1);
    VxRtShading shading(builder.scene(), geometry, VxRiErrorSink());
    const VxRtTracer& tracer = shading.tracer();

    // Floor points in the streets, found by rays from above.
    std::vector<VxRtSurfacePoint> at;
    for (int i = 0; int(at.size()) < points; ++i) {
        const float x = -26 + 52 * float((i * 37) % 1009) / 1009, z = -26 + 52 * float((i * 91) % 997) / 997;
        VxRtHit hit;
        if (!geometry.intersect(VxVec3(x, 20, z), VxVec3(0, -1, 0), 0, 1e30f, 0, hit))
            continue;
        VxRtSurfacePoint sp = geometry.surfacePoint(hit, VxVec3(x, 20, z), VxVec3(0, -1, 0), 0);
        if (sp.P.y > 1e-3f)
            continue; // a roof
        sp.key = {i % 64, i / 64, 0, 0};
        at.push_back(sp);
    }

    // The same rays, made as the tracer makes them.
    std::vector<RTCRay> rays;
    rays.reserve(at.size() * size_t(samples));
    const VxVec3 up(0, 1, 0);
    for (const VxRtSurfacePoint& sp : at)
        for (int j = 0; j < samples; ++j) {
            float u, v;
            VxRtSequence(sp.key, VxRtIntegral::Hemisphere, 0).point(uint32_t(j), u, v);
            const VxVec3 dir = vxRtCosineDirection(up, float(M_PI / 2), u, v);
            const VxVec3 org = VxRtTracer::lifted(sp, sp.P, dir);
            RTCRay r{};
            r.org_x = org.x, r.org_y = org.y, r.org_z = org.z;
            r.dir_x = dir.x, r.dir_y = dir.y, r.dir_z = dir.z;
            r.tnear = 0, r.tfar = 1e30f, r.mask = ~0u;
            rays.push_back(r);
        }

    RTCDevice device = rtcNewDevice("threads=1");
    // One mesh of every triangle with Embree's default flags; and, as the
    // renderer builds its scene, a mesh per polygon, robust and compact.
    auto build = [&](bool asRenderer) {
        RTCScene scene = rtcNewScene(device);
        if (asRenderer)
            rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_COMPACT);
        const size_t perMesh = asRenderer ? 4 : q.size();
        for (size_t first = 0; first < q.size(); first += perMesh) {
            RTCGeometry mesh = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
            auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
                mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), perMesh));
            for (size_t k = 0; k < perMesh; ++k)
                std::memcpy(vertices + 3 * k, &q[first + k], 3 * sizeof(float));
            auto* triangles = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
                mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), perMesh / 2));
            for (unsigned f = 0; f < perMesh / 4; ++f) {
                const unsigned t[6] = {4 * f, 4 * f + 1, 4 * f + 2, 4 * f, 4 * f + 2, 4 * f + 3};
                std::memcpy(triangles + 6 * f, t, sizeof t);
            }
            rtcCommitGeometry(mesh);
            rtcAttachGeometry(scene, mesh);
            rtcReleaseGeometry(mesh);
        }
        rtcCommitScene(scene);
        return scene;
    };
    RTCScene scene = build(false), rendererLike = build(true);

    double blockedTracer = 0, blockedBare = 0;
    const double tTracer = best([&] {
        blockedTracer = 0;
        VxRtHemisphere cone;
        cone.samples = samples;
        for (const VxRtSurfacePoint& sp : at)
            blockedTracer += tracer.occlusion(sp, 0, sp.P, up, cone);
    });
    const double tOccluded = best([&] {
        blockedBare = 0;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (RTCRay r : rays) {
            rtcOccluded1(scene, &context, &r);
            blockedBare += r.tfar < 0 ? 1 : 0;
        }
    });
    const double tIntersect = best([&] {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (const RTCRay& r : rays) {
            RTCRayHit rh{};
            rh.ray = r;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
        }
    });
    // The renderer's own scene (a geometry per polygon), asked the same rays: what the scene costs apart from sampling.
    const double tGeometry = best([&] {
        for (const RTCRay& r : rays)
            geometry.occluded(VxVec3(&r.org_x), VxVec3(&r.dir_x), r.tnear, r.tfar, 0);
    });
    const double tRendererLike = best([&] {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (RTCRay r : rays)
            rtcOccluded1(rendererLike, &context, &r);
    });
    rtcReleaseScene(scene);
    rtcReleaseScene(rendererLike);
    rtcReleaseDevice(device);

    const double n = double(rays.size());
    std::printf("%zu points x %d samples, %zu triangles\n", at.size(), samples, q.size() / 2);
    std::printf("occluded share: tracer %.4f, bare loop %.4f\n", blockedTracer / double(at.size()), blockedBare / n);
    std::printf("tracer occlusion      %10.3f Mrays/s\n", n / tTracer * 1e-6);
    std::printf("bare rtcOccluded1     %10.3f Mrays/s\n", n / tOccluded * 1e-6);
    std::printf("bare, renderer's scene %9.3f Mrays/s (a mesh per polygon, robust, compact)\n",
                n / tRendererLike * 1e-6);
    std::printf("bare rtcIntersect1    %10.3f Mrays/s\n", n / tIntersect * 1e-6);
    std::printf("VxRtGeometry::occluded %9.3f Mrays/s\n", n / tGeometry * 1e-6);
    std::printf("tracer / rtcOccluded1 %10.3f (target >= 0.6)\n", tOccluded / tTracer);
    std::printf("tracer / renderer's scene %6.3f\n", tRendererLike / tTracer);
    return 0;
}
