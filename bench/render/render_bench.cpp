// Seconds per frame and buckets per second of the built-in renderer against
// the number of threads, for a fixed 1920 x 1080 frame: 25 plastic spheres
// on a plane, a spot light and a point light, 2 x 2 samples, a Gaussian
// filter 2 x 2 and 32 x 32 buckets delivered through bitmap.dpy.
//
//     build/bin/bench_render
//
// Threads 0 means every core.

#include "vx3delightdll.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<long> buckets{0};

bool countBucket(int, int, int, int, const unsigned char*, int)
{
    ++buckets;
    return true;
}

void renderFrame(int threads)
{
    Vx3DelightDll ri;
    ri.ViBegin(nullptr);
    ri.ViOption("limits", "integer threads", &threads, VI_NULL);
    int size[2] = {32, 32};
    ri.ViOption("limits", "bucketsize", size, VI_NULL);
    ri.ViFormat(1920, 1080, 1);
    ri.ViPixelSamples(2, 2);
    ri.ViPixelFilter(ViGaussianFilter, 2, 2);
    float fov = 40;
    ri.ViProjection(VI_PERSPECTIVE, VI_FOV, &fov, VI_NULL);
    void* function = reinterpret_cast<void*>(&countBucket);
    ri.ViDisplay("bench", VX_HOME_DIR "/displays/bitmap.dpy", "rgba", "function", &function, VI_NULL);
    ri.ViRotate(30, 1, 0, 0);
    ri.ViTranslate(0, -1, 12);
    ri.ViWorldBegin();
    float fill = 0.1f;
    ri.ViLightSource("ambientlight", VI_INTENSITY, &fill, VI_NULL);
    float from[3] = {4, 10, -4}, to[3] = {0, 0, 0}, spot = 120;
    ri.ViLightSource("spotlight", VI_FROM, from, VI_TO, to, VI_INTENSITY, &spot, VI_NULL);
    float point[3] = {-6, 4, -2}, pointIntensity = 20;
    ri.ViLightSource("pointlight", VI_FROM, point, VI_INTENSITY, &pointIntensity, VI_NULL);
    ri.ViAttributeBegin();
    ri.ViSurface("matte", VI_NULL);
    float plane[12] = {-20, 0, -20, -20, 0, 20, 20, 0, 20, 20, 0, -20};
    ri.ViPolygon(4, VI_P, plane, VI_NULL);
    ri.ViAttributeEnd();
    for (int i = 0; i < 25; ++i) {
        ri.ViAttributeBegin();
        float colour[3] = {0.2f + 0.03f * float(i), 0.5f, 0.9f - 0.03f * float(i)};
        ri.ViColor(colour);
        ri.ViSurface("plastic", VI_NULL);
        ri.ViTranslate(2.2f * float(i % 5 - 2), 0.8f, 2.2f * float(i / 5 - 2));
        ri.ViSphere(0.8f, -0.8f, 0.8f, 360, VI_NULL);
        ri.ViAttributeEnd();
    }
    ri.ViWorldEnd();
    ri.ViEnd();
}

void BM_RenderFrame(benchmark::State& state)
{
    const int threads = int(state.range(0));
    buckets = 0;
    for (auto _ : state)
        renderFrame(threads);
    state.counters["threads"] = threads > 0 ? threads : int(std::thread::hardware_concurrency());
    state.counters["buckets/s"] = benchmark::Counter(double(buckets.load()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RenderFrame)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
