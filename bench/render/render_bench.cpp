// The built-in renderer's throughput against the number of threads, through
// the plug-in's own path: the frame's world ends on the render thread
// (renderWorld), bitmap.dpy hands the buckets to displayDataCallback, and the
// main thread flushes them into an image, as a host does.
//
//     build/bin/bench_render [--rounds N] [--size WxH] [--only uniform|stripes|progressive|mesh|trace|memory|stop]
//                            [--threads N,M,...] [--bucket N]
//
// --threads replaces the thread counts of the uniform part (1, 2,
// 4, min(8, cores), cores); --bucket the uniform part's bucket size (16).
// With --only, only the scenes of that part are checked and rendered, so
// that perf stat or strace -c see that part alone.
//
// Scenes, each checked to shade (the mean of the image above a threshold)
// before it is timed:
//   uniform  25 plastic spheres before a matte wall, a spot and a distant
//            light, 2 x 2 samples: about the same cost in every bucket;
//   stripes  six columns of 30 transparent layers, one bucket wide, 20
//            buckets apart (fewer in a narrower frame) ("spread") or side by side ("packed"), 4 x 4
//            samples: the cost sits in a few buckets;
//   mesh     a 1M-triangle height field filling the frame.
// Every figure is the best of the rounds (5 by default). Per thread count:
// wall time, speed-up and efficiency against one thread, the share of the
// workers' time spent not running (waiting for work or locks: 1 - worker CPU
// / (threads x wall)), the main thread's CPU time as a share of the wall
// time, and "blocked": the voluntary context switches of all threads (each a
// wait for work, a lock or the main thread), which the machine's load does
// not change. A loaded machine lowers the speed-ups; the load average is printed.
//
// Targets on a quiet machine: uniform efficiency >= 0.85 at min(8, cores)
// and >= 0.7 at all cores, worker wait <= 5% at all cores; stripes spread
// and packed within 10%; main-thread CPU <= 10% of the wall time; progressive
// at min(8, cores) >= 0.6 x that many times faster than at one thread, with
// 8 x 8 and 16 x 16 buckets; mesh at one thread: user CPU <= 1.1 x wall.
//
// Trace ("--only trace"): the uniform scene, the spread stripes and the mesh,
// each rendered, and traced only: the same camera rays (and the same layers
// behind see-through surfaces, by the surfaces' own opacity) through the same
// Embree scene, with no shading, filtering or differentials, single rays and
// in packets, at one thread and at every core. Per run: the time per camera
// sample (wall x threads / samples), camera and other (shadow) rays per second
// per core, and the renderer's time against the trace-only ceiling of the
// same tracing. Target: at one thread <= 2 x the ceiling (uniform and mesh).
//
// The machine's own ceiling, beside the uniform part's efficiency: the frame
// written as a RIB file and rendered by N separate one-thread vexo processes
// at once, against one alone (one run each). What a loaded or smaller
// machine gives N processes is what N threads of one render can reach; the
// renderer's efficiency should stay at or above it ("vs machine" >= 1).
//
// Memory ("--only memory"): peak resident size under /usr/bin/time -v of
// vexo render of RIB files through the "file" display: a 16 x 16 frame (the
// start-up, target <= 60 MB), 3840 x 2160 (target <= 20 bytes a pixel beyond
// the start-up) and the 1M-triangle mesh at 16 x 16 (<= 120 bytes a triangle).
//
// Stop ("--only stop"): the uniform scene at the heaviest settings the
// renderer accepts, stopped one second in; target: the render ends within
// 0.5 s of the stop.

#include "delightrenderer.h"
#include "displaydata.h"
#include "render/renderer.h"

#include "vxapp.h"
#include "vxprogress.h"
#include "vxrenderdata.h"
#include "vxrenderhandler.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

int frameWidth = 1920, frameHeight = 1080;
int rounds = 5;
std::string only;              // empty: every part
std::vector<int> threadCounts; // empty: 1, 2, 4, min(8, cores), cores
int uniformBucket = 16;

bool part(const char* name) { return only.empty() || only == name; }

// Copies each block into the frame, as a host's image handler does.
class ImageHandler : public VxRenderHandler
{
public:
    ImageHandler() : image(size_t(frameWidth) * size_t(frameHeight) * 4, 0) {}
    void receiveBlock(const VxRenderData& b) override
    {
        for (int row = 0; row < b.getHeight(); ++row)
            std::memcpy(&image[(size_t(b.getY() + row) * size_t(frameWidth) + size_t(b.getX())) * 4],
                        b.data() + size_t(row) * size_t(b.getWidth()) * 4, size_t(b.getWidth()) * 4);
    }
    // Mean of r, g, b over the frame, in [0, 1].
    double mean() const
    {
        double sum = 0;
        for (size_t i = 0; i < image.size(); i += 4)
            sum += image[i] + image[i + 1] + image[i + 2];
        return sum / (3 * 255.0 * double(image.size() / 4));
    }
    std::vector<unsigned char> image;
};

struct Frame
{
    int threads = 1;
    int bucket = 16;
    bool progressive = false;
};

using World = std::function<void(VxDelightRenderer&)>;

double seconds(const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); }

double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Run
{
    double wall = 0, user = 0, workerCpu = 0, mainCpu = 0, mean = 0;
    long waits = 0; // voluntary context switches of every thread: waits for work or locks
    VxRtRayCounts rays;
};

// The display that hands the buckets to displayDataCallback, then the camera and the world.
void displayAndScene(VxDelightRenderer& ri, const World& camera, const World& world)
{
    VxDisplayDataFunc function = displayDataCallback;
    void* pointer = reinterpret_cast<void*>(function);
    ri.ViDisplay("bench", VX_HOME_DIR "/displays/bitmap.dpy", "rgba", "function", &pointer, VI_NULL);
    camera(ri);
    ri.ViWorldBegin();
    world(ri);
}

Run renderOnce(const Frame& f, const World& camera, const World& world)
{
    VxDelightRenderer ri;
    ri.ViBegin(nullptr);
    int threads = f.threads;
    ri.ViOption("limits", "integer threads", &threads, VI_NULL);
    int size[2] = {f.bucket, f.bucket};
    ri.ViOption("limits", "bucketsize", size, VI_NULL);
    if (f.progressive) {
        int on = 1;
        ri.ViHider("raytrace", "int progressive", &on, VI_NULL);
    }
    ri.ViFormat(frameWidth, frameHeight, 1);
    displayAndScene(ri, camera, world);

    ImageHandler handler;
    handler.setImageSize(QSize(frameWidth, frameHeight));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double main0 = threadCpu();
    const auto start = std::chrono::steady_clock::now();
    ri.renderWorld(&handler); // the world ends on the render thread
    Run r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.mainCpu = threadCpu() - main0;
    getrusage(RUSAGE_SELF, &after);
    r.user = seconds(after.ru_utime) - seconds(before.ru_utime);
    const double cpu = r.user + seconds(after.ru_stime) - seconds(before.ru_stime);
    r.workerCpu = std::max(0.0, cpu - r.mainCpu);
    r.waits = after.ru_nvcsw - before.ru_nvcsw;
    r.mean = handler.mean();
    r.rays = vxRtLastRenderRays();
    return r;
}

std::atomic<bool> stopAsked{false};
int askedToStop() { return stopAsked ? 1 : 0; }

// How long a stop takes at the heaviest settings the renderer accepts: 2^40
// filter evaluations (1024 x 1024 pixels, 64 x 64 samples, a 16 x 16 box),
// every core, the stop asked for one second into the render.
void stopLatency(const World& camera, const World& world)
{
    const int savedWidth = frameWidth, savedHeight = frameHeight;
    frameWidth = frameHeight = 1024;
    double worst = 0;
    for (int i = 0; i < rounds; ++i) {
        VxDelightRenderer ri;
        ri.ViBegin(nullptr);
        int size[2] = {16, 16};
        ri.ViOption("limits", "bucketsize", size, VI_NULL);
        void* stopper = reinterpret_cast<void*>(&askedToStop);
        ri.ViOption("render", "stopper_function", &stopper, VI_NULL);
        ri.ViFormat(frameWidth, frameHeight, 1);
        ri.ViPixelSamples(64, 64);
        ri.ViPixelFilter(ViBoxFilter, 16, 16);
        displayAndScene(ri, camera, world);
        ImageHandler handler;
        handler.setImageSize(QSize(frameWidth, frameHeight));
        stopAsked = false;
        std::chrono::steady_clock::time_point asked;
        std::thread stop([&]() {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            asked = std::chrono::steady_clock::now();
            stopAsked = true;
        });
        ri.renderWorld(&handler);
        const auto ended = std::chrono::steady_clock::now();
        stop.join();
        worst = std::max(worst, std::chrono::duration<double>(ended - asked).count());
    }
    std::printf("\nstop, 1024 x 1024, 64 x 64 samples, 16 x 16 box (2^40 filter evaluations), every core\n");
    std::printf("  from the stop to the end of the render: %.3f s at worst of %d (wanted <= 0.5)\n", worst, rounds);
    frameWidth = savedWidth;
    frameHeight = savedHeight;
}

// The best wall time of the rounds, with the figures of that round.
Run best(const Frame& f, const World& camera, const World& world)
{
    Run out;
    for (int i = 0; i < rounds; ++i) {
        const Run r = renderOnce(f, camera, world);
        if (i == 0 || r.wall < out.wall)
            out = r;
    }
    return out;
}

// A perspective camera 12 units before the origin, looking down +z.
void perspective(VxDelightRenderer& ri)
{
    float fov = 40;
    ri.ViProjection(VI_PERSPECTIVE, VI_FOV, &fov, VI_NULL);
    ri.ViTranslate(0, 0, 12);
}

// Screen units are pixels, the camera looks down +z.
void orthographic(VxDelightRenderer& ri)
{
    ri.ViProjection(VI_ORTHOGRAPHIC, VI_NULL);
    ri.ViScreenWindow(0, float(frameWidth), -float(frameHeight), 0);
}

void lights(VxDelightRenderer& ri)
{
    float fill = 0.15f;
    ri.ViLightSource("ambientlight", VI_INTENSITY, &fill, VI_NULL);
    float from[3] = {4, 8, -6}, to[3] = {0, 0, 0}, spot = 150, cone = 1.0f;
    ri.ViLightSource("spotlight", VI_FROM, from, VI_TO, to, VI_INTENSITY, &spot, "coneangle", &cone, VI_NULL);
    float dfrom[3] = {0, 0, 0}, dto[3] = {0.3f, -0.5f, 1}, key = 0.6f;
    ri.ViLightSource("distantlight", VI_FROM, dfrom, VI_TO, dto, VI_INTENSITY, &key, VI_NULL);
}

void wall(VxDelightRenderer& ri, float z, float half)
{
    ri.ViAttributeBegin();
    float grey[3] = {0.7f, 0.7f, 0.7f};
    ri.ViColor(grey);
    ri.ViSurface("matte", VI_NULL);
    float p[12] = {-half, -half, z, -half, half, z, half, half, z, half, -half, z};
    ri.ViPolygon(4, VI_P, p, VI_NULL);
    ri.ViAttributeEnd();
}

void uniformWorld(VxDelightRenderer& ri)
{
    lights(ri);
    wall(ri, 3, 40);
    for (int i = 0; i < 25; ++i) {
        ri.ViAttributeBegin();
        float colour[3] = {0.2f + 0.03f * float(i), 0.5f, 0.9f - 0.03f * float(i)};
        ri.ViColor(colour);
        ri.ViSurface("plastic", VI_NULL);
        ri.ViTranslate(2.2f * float(i % 5 - 2), 1.9f * float(i / 5 - 2), 0);
        ri.ViSphere(0.8f, -0.8f, 0.8f, 360, VI_NULL);
        ri.ViAttributeEnd();
    }
}

// Six columns of 30 layers, each one 16-pixel bucket wide, starting at bucket
// columns first, first + step, ...
World stripesWorld(int step)
{
    return [step](VxDelightRenderer& ri) {
        float fill = 1;
        ri.ViLightSource("ambientlight", VI_INTENSITY, &fill, VI_NULL);
        ri.ViAttributeBegin();
        float grey[3] = {0.5f, 0.5f, 0.5f};
        ri.ViColor(grey);
        ri.ViSurface("matte", VI_NULL);
        const float w = float(frameWidth), h = float(frameHeight);
        float back[12] = {0, 0, 100, w, 0, 100, w, -h, 100, 0, -h, 100};
        ri.ViPolygon(4, VI_P, back, VI_NULL);
        ri.ViAttributeEnd();
        float clear[3] = {0.1f, 0.1f, 0.1f}; // 30 layers stay below the opacity threshold
        for (int s = 0; s < 6; ++s) {
            const float x0 = float(16 * step * s) + 0.5f, x1 = x0 + 15;
            for (int layer = 0; layer < 30; ++layer) {
                ri.ViAttributeBegin();
                float colour[3] = {0.9f, 0.3f + 0.02f * float(layer), 0.2f};
                ri.ViColor(colour);
                ri.ViOpacity(clear);
                ri.ViSurface("matte", VI_NULL);
                const float z = 10 + float(layer);
                float p[12] = {x0, 0, z, x1, 0, z, x1, -h, z, x0, -h, z};
                ri.ViPolygon(4, VI_P, p, VI_NULL);
                ri.ViAttributeEnd();
            }
        }
    };
}

// A height field of n x n quads, 2 n^2 triangles, filling the frame.
World meshWorld(int n)
{
    return [n](VxDelightRenderer& ri) {
        lights(ri);
        std::vector<float> p;
        p.reserve(size_t(n + 1) * size_t(n + 1) * 3);
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const float x = -9 + 18 * float(i) / float(n), y = -5.5f + 11 * float(j) / float(n);
                p.insert(p.end(), {x, y, 0.4f * std::sin(3 * x) * std::cos(2 * y)});
            }
        std::vector<int> nverts(size_t(n) * size_t(n), 4), verts;
        verts.reserve(nverts.size() * 4);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int a = j * (n + 1) + i;
                verts.insert(verts.end(), {a, a + 1, a + n + 2, a + n + 1});
            }
        ri.ViSurface("plastic", VI_NULL);
        ri.ViPointsPolygons(n * n, nverts.data(), verts.data(), VI_P, p.data(), VI_NULL);
    };
}

// Renders once to check that the scene shades; false (and says so) when it does not.
bool shades(const char* name, const World& camera, const World& world)
{
    const Run r = renderOnce(Frame{int(std::thread::hardware_concurrency()), 16, false}, camera, world);
    std::printf("%s: mean %.3f\n", name, r.mean);
    if (r.mean > 0.02)
        return true;
    std::printf("%s: the frame is empty, nothing to time\n", name);
    return false;
}

void header(bool machine = false)
{
    std::printf("  %-8s %10s %9s %10s %12s %10s %9s", "threads", "wall s", "speed-up", "efficiency", "worker wait",
                "main CPU", "blocked");
    std::printf(machine ? " %9s %11s\n" : "\n", "machine", "vs machine");
}

// one.wall 0: no one-thread run to compare with. machine >= 0: the machine's
// ceiling at that many threads, printed beside the efficiency (0: not measured).
void row(int threads, const Run& r, const Run& one, double machine = -1)
{
    const double speedUp = one.wall > 0 ? one.wall / r.wall : 0;
    const double wait = 1 - r.workerCpu / (double(threads) * r.wall);
    std::printf("  %-8d %10.3f %9.2f %10.2f %11.1f%% %9.1f%% %9ld", threads, r.wall, speedUp, speedUp / threads,
                100 * std::max(0.0, wait), 100 * r.mainCpu / r.wall, r.waits);
    if (machine > 0)
        std::printf(" %9.2f %11.2f\n", machine, speedUp / threads / machine);
    else
        std::printf(machine == 0 ? " %9s %11s\n" : "\n", "failed", "-");
}

// The frame as a RIB file through the "file" display, for vexo render.
bool writeRib(const QString& path, const World& camera, const World& world)
{
    VxDelightRenderer ri;
    const QByteArray name = QFile::encodeName(path);
    ri.ViBegin(name.constData());
    ri.ViFormat(frameWidth, frameHeight, 1);
    ri.ViDisplay("frame.tif", "file", "rgba", VI_NULL);
    camera(ri);
    ri.ViWorldBegin();
    world(ri);
    ri.ViWorldEnd();
    ri.ViEnd();
    return QFile::exists(path);
}

// Wall seconds of n one-thread vexo renders of the RIB file at once; negative when one failed.
double separateRenders(const QTemporaryDir& dir, const QString& rib, int n)
{
    std::vector<std::unique_ptr<QProcess>> runs;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(VX_VEXO), {QStringLiteral("render"), rib, QStringLiteral("-o"),
                                                     dir.filePath(QStringLiteral("frame%1.tif").arg(i)),
                                                     QStringLiteral("--threads"), QStringLiteral("1")});
    }
    bool ok = true;
    for (auto& p : runs)
        ok = p->waitForFinished(600000) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0 && ok;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? wall : -1;
}

// Per thread count n: the speed of each of n separate one-thread renders at
// once against one alone (1 at n = 1); 0 where vexo failed.
std::vector<double> machineCeiling(const std::vector<int>& counts, const World& camera, const World& world)
{
    std::vector<double> out(counts.size(), 0);
    QTemporaryDir dir;
    const QString rib = dir.filePath(QStringLiteral("frame.rib"));
    if (!dir.isValid() || !writeRib(rib, camera, world))
        return out;
    const double alone = separateRenders(dir, rib, 1);
    for (size_t i = 0; i < counts.size() && alone > 0; ++i) {
        const double many = counts[i] == 1 ? alone : separateRenders(dir, rib, counts[i]);
        out[i] = many > 0 ? alone / many : 0;
    }
    return out;
}

void printLoad(const char* when)
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// Rendered against traced only, single rays and in packets, at one thread and every core.
void traceCeiling(const char* name, const World& camera, const World& world, int cores)
{
    std::printf("\n%s, 16 x 16 buckets: rendered against traced only (no shading, filtering or differentials)\n", name);
    std::printf("  %-8s %-8s %-8s %10s %11s %14s %14s %9s\n", "threads", "rays", "run", "wall s", "us/sample",
                "camera/s/core", "shadow/s/core", "x ceiling");
    for (int t : {1, cores}) {
        for (bool packets : {false, true}) {
            Run rendered, ceiling;
            for (bool shaded : {true, false}) {
                vxRtSetTracing(VxRtTracing{packets, shaded});
                (shaded ? rendered : ceiling) = best(Frame{t, 16, false}, camera, world);
            }
            vxRtSetTracing(VxRtTracing{});
            for (const Run* r : {&rendered, &ceiling}) {
                const double core = r->wall * t, samples = double(std::max<uint64_t>(1, r->rays.samples));
                std::printf("  %-8d %-8s %-8s %10.3f %11.3f %13.2fM %13.2fM %9.2f\n", t, packets ? "packets" : "single",
                            r == &rendered ? "render" : "trace", r->wall, 1e6 * core / samples,
                            double(r->rays.camera) / core / 1e6, double(r->rays.other) / core / 1e6,
                            r->wall / ceiling.wall);
            }
        }
        if (t == cores)
            break;
    }
}

// A RIB frame through the "file" display, a lit sphere or the height field of meshWorld.
QByteArray rib(int width, int height, int meshQuads)
{
    QByteArray out = "Option \"limits\" \"integer threads\" [1]\nFormat " + QByteArray::number(width) + " " +
                     QByteArray::number(height) +
                     " 1\nProjection \"perspective\" \"fov\" [40]\nDisplay \"frame.tif\" \"file\" \"rgba\"\n"
                     "Translate 0 0 12\nWorldBegin\nLightSource \"distantlight\" 1 \"intensity\" [1]\n"
                     "Surface \"matte\"\n";
    if (meshQuads == 0)
        return out + "Sphere 4 -4 4 360\nWorldEnd\n";
    const int n = meshQuads;
    out += "PointsPolygons [";
    for (int i = 0; i < n * n; ++i)
        out += "4 ";
    out += "] [";
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i;
            out += QByteArray::number(a) + " " + QByteArray::number(a + 1) + " " + QByteArray::number(a + n + 2) + " " +
                   QByteArray::number(a + n + 1) + " ";
        }
    out += "] \"P\" [";
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = -9 + 18 * float(i) / float(n), y = -5.5f + 11 * float(j) / float(n);
            out += QByteArray::number(x) + " " + QByteArray::number(y) + " " +
                   QByteArray::number(0.4f * std::sin(3 * x) * std::cos(2 * y)) + " ";
        }
    return out + "]\nWorldEnd\n";
}

// Peak resident kilobytes of vexo rendering the RIB text; negative when it failed.
long peakKilobytes(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString file = dir.filePath(QStringLiteral("frame.rib"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return -1;
    f.close();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/time"), {QStringLiteral("-v"), QStringLiteral(VX_VEXO), QStringLiteral("render"),
                                              file, QStringLiteral("-o"), dir.filePath(QStringLiteral("frame.tif"))});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)"))
            .match(QString::fromLocal8Bit(p.readAllStandardError()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

void memory()
{
    QTemporaryDir dir;
    const long start = peakKilobytes(dir, rib(16, 16, 0));
    const long big = peakKilobytes(dir, rib(3840, 2160, 0));
    const int quads = 708;
    const long mesh = peakKilobytes(dir, rib(16, 16, quads));
    if (start < 0 || big < 0 || mesh < 0) {
        std::printf("\nmemory: vexo render failed (is /usr/bin/time there?)\n");
        return;
    }
    std::printf("\nmemory, peak resident, vexo render of a RIB file to a TIFF through the \"file\" display\n");
    std::printf("  start-up, 16 x 16:     %8.1f MB (wanted <= 60)\n", double(start) / 1024);
    std::printf("  3840 x 2160:           %8.1f MB, %.1f bytes a pixel beyond the start-up (wanted <= 20)\n",
                double(big) / 1024, double(big - start) * 1024 / (3840.0 * 2160.0));
    std::printf("  1M triangles, 16 x 16: %8.1f MB, %.1f bytes a triangle beyond the start-up (wanted <= 120)\n",
                double(mesh) / 1024, double(mesh - start) * 1024 / (2.0 * quads * quads));
}

} // namespace

extern "C" __attribute__((visibility("default"))) int vxRunTestSuite(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--size") == 0 && std::sscanf(argv[++i], "%dx%d", &frameWidth, &frameHeight) != 2)
            return 2;
        else if (std::strcmp(argv[i], "--bucket") == 0)
            uniformBucket = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--threads") == 0)
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long t = std::strtol(p, &end, 10);
                if (end == p || t < 1)
                    return 2;
                threadCounts.push_back(int(t));
                p = *end == ',' ? end + 1 : end;
            }
    }
    VxProgress::setDrawing(false);
    vxApp->setConsoleOutput(false);
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int eight = std::min(8, cores);
    std::printf("built-in renderer, %dx%d frames, %d cores, best of %d\n", frameWidth, frameHeight, cores, rounds);
    printLoad("at the start");

    const World uniform = uniformWorld;
    // 20 buckets apart where the frame is wide enough (1920 pixels and more).
    const World packed = stripesWorld(1), spread = stripesWorld(std::max(1, std::min(20, (frameWidth / 16 - 1) / 5)));
    const World mesh = meshWorld(708); // 1,002,528 triangles
    if (((part("uniform") || part("progressive")) && !shades("uniform", perspective, uniform)) ||
        (part("stripes") && !shades("stripes", orthographic, spread)) ||
        (part("mesh") && !shades("mesh", perspective, mesh)))
        return 1;

    std::vector<int> counts = {1, 2, 4, eight, cores};
    if (!threadCounts.empty())
        counts = threadCounts;
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    if (part("uniform")) {
        const std::vector<double> machine = machineCeiling(counts, perspective, uniform);
        std::printf("\nuniform, %d x %d buckets; machine: %s\n", uniformBucket, uniformBucket,
                    "n separate one-thread renders at once against one alone");
        header(true);
        Run one;
        for (size_t i = 0; i < counts.size(); ++i) {
            const int t = counts[i];
            const Run r = best(Frame{t, uniformBucket, false}, perspective, uniform);
            if (t == 1)
                one = r;
            row(t, r, one, machine[i]);
        }
    }

    if (part("stripes")) {
        std::printf("\nstripes, 16 x 16 buckets: spread (20 buckets apart) against packed\n");
        std::printf("  %-8s %10s %10s %8s\n", "threads", "spread s", "packed s", "ratio");
        for (int t : {eight, cores}) {
            const Run s = best(Frame{t, 16, false}, orthographic, spread);
            const Run p = best(Frame{t, 16, false}, orthographic, packed);
            std::printf("  %-8d %10.3f %10.3f %8.2f\n", t, s.wall, p.wall, s.wall / p.wall);
            if (t == cores)
                break;
        }
    }

    if (part("progressive")) {
        std::printf("\nprogressive, uniform\n");
        std::printf("  %-8s %-8s %10s %9s %10s %12s %10s %9s\n", "bucket", "threads", "wall s", "speed-up",
                    "wanted >=", "worker wait", "main CPU", "blocked");
        for (int bucket : {8, 16}) {
            const Run base = best(Frame{1, bucket, true}, perspective, uniform);
            const Run many = best(Frame{eight, bucket, true}, perspective, uniform);
            for (const auto& [t, r] : {std::make_pair(1, base), std::make_pair(eight, many)}) {
                const double wait = 1 - r.workerCpu / (double(t) * r.wall);
                std::printf("  %-8d %-8d %10.3f %9.2f %10.2f %11.1f%% %9.1f%% %9ld\n", bucket, t, r.wall,
                            base.wall / r.wall, 0.6 * t, 100 * std::max(0.0, wait), 100 * r.mainCpu / r.wall, r.waits);
            }
        }
    }

    if (part("mesh")) {
        std::printf("\nmesh, 1M triangles, 16 x 16 buckets\n");
        header();
        const Run meshOne = best(Frame{1, 16, false}, perspective, mesh);
        row(1, meshOne, meshOne);
        std::printf("  threads 1: user CPU %.3f s = %.2f x wall (wanted <= 1.1)\n", meshOne.user,
                    meshOne.user / meshOne.wall);
        row(cores, best(Frame{cores, 16, false}, perspective, mesh), meshOne);
    }
    if (part("trace")) {
        if (!shades("uniform", perspective, uniform) || !shades("stripes", orthographic, spread) ||
            !shades("mesh", perspective, mesh))
            return 1;
        traceCeiling("uniform", perspective, uniform, cores);
        traceCeiling("stripes, spread", orthographic, spread, cores);
        traceCeiling("mesh, 1M triangles", perspective, mesh, cores);
    }
    if (part("memory"))
        memory();
    if (part("stop"))
        stopLatency(perspective, uniform);
    printLoad("at the end");
    return 0;
}
