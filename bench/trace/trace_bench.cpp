// Occlusion rays per second per core: the renderer's tracer
// (VxRtTracer::occlusion over points of a floor among boxes) against a bare
// Embree loop casting the same rays (the same origins and directions, made
// beforehand) at the same triangles with rtcOccluded1; for comparison the same
// rays with rtcOccluded8 (the eight of a packet from one point) and
// rtcIntersect1, the same loop over the scene built as the renderer builds it
// (a mesh per polygon, robust and compact), which tells the tracer's own cost
// from its scene's, and VxRtGeometry's occlusion queries alone. With
// --threads N, N threads share the points. Each figure is the best of the
// rounds (5 by default), the loops taking turns within a round, timed by the
// threads' CPU time, so that a loaded machine's preemptions do not count; the
// load average is printed.
//
//     build/bin/bench_trace [--points N] [--samples S] [--threads N] [--rounds N]
//
// Target: the tracer at least 0.6 of the bare loop's rays per second.

#include "render/geometry/geometry.h"
#include "render/scene/scenebuilder.h"
#include "render/shading/shading.h"
#include "render/trace/sampling.h"
#include "render/trace/tracer.h"
#include "ri/ribreader.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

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

double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A loop over the points [first, last), each with its rays.
using Loop = std::function<void(size_t first, size_t last)>;

// The CPU seconds of threads running loop over their shares of points.
double cpuSeconds(const Loop& loop, size_t points, int threads)
{
    std::vector<double> cpu(size_t(threads), 0);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            const double start = threadCpu();
            loop(points * size_t(i) / size_t(threads), points * size_t(i + 1) / size_t(threads));
            cpu[size_t(i)] = threadCpu() - start;
        });
    for (std::thread& w : workers)
        w.join();
    double sum = 0;
    for (double c : cpu)
        sum += c;
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    int points = 4096, samples = 64, threads = 1, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--points"))
            points = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--samples"))
            samples = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--threads"))
            threads = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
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

    const size_t perPoint = size_t(samples);
    std::vector<float> blockedTracer(at.size());
    std::vector<unsigned char> blockedBare(rays.size()), blockedPacket(rays.size()), blockedGeometry(rays.size());
    auto occluded1 = [&](RTCScene target, unsigned char* blocked) {
        return [&, target, blocked](size_t first, size_t last) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            for (size_t i = first * perPoint; i < last * perPoint; ++i) {
                RTCRay r = rays[i];
                rtcOccluded1(target, &context, &r);
                if (blocked)
                    blocked[i] = r.tfar < 0;
            }
        };
    };
    struct Part
    {
        const char* name;
        Loop loop;
        double best = 1e30;
    };
    std::vector<Part> parts = {
        {"tracer occlusion",
         [&](size_t first, size_t last) {
             VxRtHemisphere cone;
             cone.samples = samples;
             for (size_t p = first; p < last; ++p)
                 blockedTracer[p] = tracer.occlusion(at[p], 0, at[p].P, up, cone);
         }},
        {"bare rtcOccluded1", occluded1(scene, blockedBare.data())},
        {"bare rtcOccluded8",
         [&](size_t first, size_t last) {
             RTCIntersectContext context;
             rtcInitIntersectContext(&context);
             alignas(32) int valid[8];
             alignas(32) RTCRay8 packet;
             for (size_t i = first * perPoint; i < last * perPoint; i += 8) {
                 const size_t n = std::min(last * perPoint - i, size_t(8));
                 for (size_t k = 0; k < 8; ++k) {
                     const RTCRay& r = rays[i + std::min(k, n - 1)];
                     valid[k] = k < n ? -1 : 0;
                     packet.org_x[k] = r.org_x, packet.org_y[k] = r.org_y, packet.org_z[k] = r.org_z;
                     packet.dir_x[k] = r.dir_x, packet.dir_y[k] = r.dir_y, packet.dir_z[k] = r.dir_z;
                     packet.tnear[k] = r.tnear, packet.tfar[k] = r.tfar, packet.time[k] = r.time;
                     packet.mask[k] = r.mask, packet.id[k] = unsigned(k), packet.flags[k] = 0;
                 }
                 rtcOccluded8(valid, scene, &context, &packet);
                 for (size_t k = 0; k < n; ++k)
                     blockedPacket[i + k] = packet.tfar[k] < 0;
             }
         }},
        {"bare, renderer's scene", occluded1(rendererLike, nullptr)},
        {"bare rtcIntersect1",
         [&](size_t first, size_t last) {
             RTCIntersectContext context;
             rtcInitIntersectContext(&context);
             for (size_t i = first * perPoint; i < last * perPoint; ++i) {
                 RTCRayHit rh{};
                 rh.ray = rays[i];
                 rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                 rtcIntersect1(scene, &context, &rh);
             }
         }},
        // The renderer's own scene (a geometry per polygon), asked the same
        // rays: what the scene costs apart from sampling.
        {"VxRtGeometry::occluded",
         [&](size_t first, size_t last) {
             for (size_t i = first * perPoint; i < last * perPoint; ++i) {
                 const RTCRay& r = rays[i];
                 blockedGeometry[i] = geometry.occluded(VxVec3(&r.org_x), VxVec3(&r.dir_x), r.tnear, r.tfar, 0);
             }
         }},
        // The same, asked a point's rays together, as the tracer does.
        {"VxRtGeometry packets",
         [&](size_t first, size_t last) {
             std::vector<VxRtRay> some(perPoint);
             std::vector<unsigned char> blocked(perPoint);
             for (size_t p = first; p < last; ++p) {
                 for (size_t j = 0; j < perPoint; ++j) {
                     const RTCRay& r = rays[p * perPoint + j];
                     some[j] = VxRtRay{VxVec3(&r.org_x), VxVec3(&r.dir_x), r.tnear, r.tfar, 0};
                 }
                 geometry.occluded(some.data(), perPoint, blocked.data(), true);
             }
         }},
    };
    for (int round = 0; round < rounds; ++round)
        for (Part& part : parts)
            part.best = std::min(part.best, cpuSeconds(part.loop, at.size(), threads));
    size_t disagree = 0;
    double tracerShare = 0, bareShare = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
        disagree += (blockedPacket[i] != blockedBare[i]) + (blockedGeometry[i] != blockedBare[i]);
        bareShare += blockedBare[i];
    }
    for (float b : blockedTracer)
        tracerShare += b;
    rtcReleaseScene(scene);
    rtcReleaseScene(rendererLike);
    rtcReleaseDevice(device);

    const double n = double(rays.size());
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("%zu points x %d samples, %zu triangles, %d thread%s, load average %.1f %.1f %.1f\n", at.size(),
                samples, q.size() / 2, threads, threads == 1 ? "" : "s", load[0], load[1], load[2]);
    std::printf("occluded share: tracer %.4f, bare loop %.4f; rays whose packet or renderer's answer differs: %zu\n",
                tracerShare / double(at.size()), bareShare / n, disagree);
    for (const Part& part : parts)
        std::printf("%-24s %9.3f Mrays/s per core\n", part.name, n / part.best * 1e-6);
    std::printf("tracer / rtcOccluded1 %10.3f (target >= 0.6)\n", parts[1].best / parts[0].best);
    std::printf("tracer / renderer's scene %6.3f\n", parts[3].best / parts[0].best);
    return 0;
}
