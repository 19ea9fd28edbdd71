// The cost of shading one point with the standard plastic under a spot, a
// distant and an ambient light, run by the shading VM from its compiled
// program against the renderer's built-in version, on the same points: a
// grid of camera rays over 25 spheres before a wall, shaded in runs as the
// renderer shades a run of camera samples' hits (and, for comparison, one
// point at a time). No fast path is taken for the VM's side. Best of 5
// rounds, at one thread and at every core.
//
//     build/bin/bench_shading [--points N]
//
// Target: the VM at most 1.5 x the built-in cost per point.

#include "render/geometry/geometry.h"
#include "render/renderer.h"
#include "render/scene/scenebuilder.h"
#include "render/shading/shading.h"
#include "ri/ribreader.h"
#include "ri/riconditions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string scene()
{
    std::string rib = "Projection \"perspective\" \"fov\" [50]\nWorldBegin\n"
                      "LightSource \"ambientlight\" 1 \"intensity\" [0.1]\n"
                      "LightSource \"distantlight\" 2 \"from\" [0 5 0] \"to\" [1 0 5] \"intensity\" [0.6]\n"
                      "LightSource \"spotlight\" 3 \"from\" [0 6 0] \"to\" [0 0 10] \"intensity\" [60] "
                      "\"coneangle\" [0.6]\n"
                      "Surface \"plastic\" \"roughness\" [0.15]\nColor [0.8 0.4 0.2]\n";
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            rib += "TransformBegin\nTranslate " + std::to_string((x - 2) * 1.6) + " " + std::to_string((y - 2) * 1.6) +
                   " 10\nSphere 0.75 -0.75 0.75 360\nTransformEnd\n";
    rib += "Polygon \"P\" [-20 -20 14 20 -20 14 20 20 14 -20 20 14]\nWorldEnd\n";
    return rib;
}

// Seconds per point over the points, split between threads in runs of run
// points as the renderer shades a run of camera samples (1: one at a time).
double perPoint(const VxRtShading& shading, const std::vector<VxRtSurfacePoint>& points, int threads, size_t run)
{
    double best = 1e30;
    const std::vector<float> times(run, 0.0f);
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        std::vector<float> sink(size_t(threads), 0.0f);
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                float sum = 0;
                std::vector<VxVec3> Ci(run), Oi(run);
                for (size_t at = size_t(t) * run; at < points.size(); at += size_t(threads) * run) {
                    const size_t n = std::min(run, points.size() - at);
                    shading.shade(&points[at], times.data(), n, Ci.data(), Oi.data());
                    for (size_t i = 0; i < n; ++i)
                        sum += Ci[i].x + Oi[i].y;
                }
                sink[size_t(t)] = sum;
            });
        for (std::thread& w : workers)
            w.join();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, s);
        if (sink[0] < 0)
            std::printf("?");
    }
    return best / double(points.size());
}

} // namespace

int main(int argc, char** argv)
{
    int side = 400;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--points") == 0)
            side = std::max(8, int(std::sqrt(std::atof(argv[i + 1]))));
    setenv("DELIGHT", VX_HOME_DIR, 1);
    int errorCount = 0;
    const VxRiErrorSink sink = [&](int, int, const char* text) {
        std::fprintf(stderr, "%s\n", text);
        ++errorCount;
    };
    VxRiSceneBuilder builder(sink);
    VxRiConditions conditions(builder, sink);
    VxRibReader reader(conditions, sink);
    reader.read(scene(), "bench.rib");
    VxRtGeometry geometry(builder.scene(), sink, 0);
    VxRtShading builtIn(builder.scene(), geometry, sink, false);
    VxRtShading compiled(builder.scene(), geometry, sink, true);
    std::vector<VxRtSurfacePoint> points;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const VxVec3 dir =
                normalize(VxVec3(-0.45f + 0.9f * (x + 0.5f) / side, -0.45f + 0.9f * (y + 0.5f) / side, 1));
            VxRtHit hit;
            if (geometry.intersect(VxVec3(), dir, 0, 100, 0, hit))
                points.push_back(geometry.surfacePoint(hit, VxVec3(), dir, 0));
        }
    if (errorCount || points.empty()) {
        std::fprintf(stderr, "the scene did not build\n");
        return 1;
    }
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("plastic under 3 lights, %zu shading points, best of 5, in runs of %zu points as the renderer "
                "shades them\n",
                points.size(), size_t(VxRtStopPollSamples));
    std::printf("  threads   built-in ns/point   VM ns/point   VM / built-in (target <= 1.5)   VM one point at a "
                "time ns/point\n");
    for (int threads : {1, cores}) {
        const double a = perPoint(builtIn, points, threads, size_t(VxRtStopPollSamples)) * 1e9;
        const double b = perPoint(compiled, points, threads, size_t(VxRtStopPollSamples)) * 1e9;
        const double c = perPoint(compiled, points, threads, 1) * 1e9;
        std::printf("  %-7d   %17.1f   %11.1f   %29.2f   %30.1f\n", threads, a, b, b / a, c);
    }
    return 0;
}
