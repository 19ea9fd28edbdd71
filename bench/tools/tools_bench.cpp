// Texture preparation through the renderer's queue: 16 textures of 2048 x
// 2048 prepared by prepareImage, the queued tdlmake runs started four at a
// time. Each tool's own wall time is taken by a small wrapper (timedrun); the
// overhead is the wall time minus the makespan that four slots give for
// those times in queue order. The host's CPU time while the tools run is
// set against theirs. Then tdlmake against OpenImageIO's maketx on the same
// input and settings at the same thread count. Best of 5 of each.
//
//     build/bin/bench_tools

#include "delightprocess.h"
#include "delightrenderer.h"

#include "vxapp.h"
#include "vxtexture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <malloc.h>
#include <sys/resource.h>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int textureCount = 16;
constexpr int textureSize = 2048;
constexpr int rounds = 5;
constexpr int slots = 4;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Noise, so that neither compression nor the texture maker finds shortcuts.
QString writeInput(const QString& dir, int index)
{
    const QString file = dir + QStringLiteral("/input%1.tif").arg(index);
    OIIO::ImageBuf image(OIIO::ImageSpec(textureSize, textureSize, 3, OIIO::TypeDesc::UINT8));
    OIIO::ImageBufAlgo::noise(image, "uniform", 0.0f, 1.0f, false, index + 1);
    return image.write(file.toStdString()) ? file : QString();
}

// When each of slots places frees up, the tools taken in order.
double makespan(const std::vector<double>& durations)
{
    std::vector<double> free(slots, 0.0);
    double end = 0;
    for (double d : durations) {
        auto earliest = std::min_element(free.begin(), free.end());
        *earliest += d;
        end = std::max(end, *earliest);
    }
    return end;
}

long long monotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Seconds from the first queueing to the first tool's start, and from the last tool's end to the last answer.
double headSeconds = 0, tailSeconds = 0;

std::vector<double> readDurations(const QString& log, long long begin, long long end)
{
    std::vector<double> durations;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return durations;
    std::vector<std::pair<long long, long long>> runs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            runs.emplace_back(fields[0].toLongLong(), fields[1].toLongLong());
    }
    // Queue order is start order: the queue starts one run at a time.
    std::sort(runs.begin(), runs.end());
    if (!runs.empty()) {
        headSeconds = double(runs.front().first - begin) * 1e-9;
        long long last = 0;
        for (const auto& run : runs)
            last = std::max(last, run.second);
        tailSeconds = double(end - last) * 1e-9;
    }
    for (const auto& run : runs)
        durations.push_back(double(run.second - run.first) * 1e-9);
    return durations;
}

struct QueueRound
{
    double wall = 0, makespan = 0, hostCpu = 0, toolCpu = 0;
    int prepared = 0;
};

QueueRound runQueue(const QStringList& inputs, const QString& dir, int round)
{
    VxDelightRenderer renderer;
    std::vector<std::unique_ptr<VxTexture>> textures;
    int answers = 0, failures = 0;
    QObject context;
    QObject::connect(&renderer, &VxRenderer::textureImagePrepared, &context,
                     [&](const VxTexture*, const QString& file) {
                         ++answers;
                         failures += file.isEmpty();
                     });
    const QString log = dir + QStringLiteral("/times%1.log").arg(round);
    QFile::remove(log);

    QueueRound result;
    const double host0 = cpuSeconds(RUSAGE_SELF), tools0 = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    const long long begin = monotonicNs();
    for (const QString& input : inputs) {
        textures.push_back(std::make_unique<VxTexture>(input));
        renderer.prepareImage(textures.back().get(), input);
        // The queued run goes through the wrapper that times it.
        VxDelightProcess* queued = renderer.pendingProcs.last();
        queued->command = QStringList{QStringLiteral(VX_TIMEDRUN), log} + queued->command;
    }
    // As the host waits for its images.
    while (answers < inputs.size())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    result.wall = double(wall.nsecsElapsed()) * 1e-9;
    result.hostCpu = cpuSeconds(RUSAGE_SELF) - host0;
    result.toolCpu = cpuSeconds(RUSAGE_CHILDREN) - tools0;
    result.makespan = makespan(readDurations(log, begin, monotonicNs()));
    result.prepared = answers - failures;
    return result;
}

double runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    QElapsedTimer wall;
    wall.start();
    tool.start(program, arguments);
    if (!tool.waitForFinished(600000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        std::printf("  %s failed: %s\n", qPrintable(program), tool.readAllStandardError().constData());
        return -1;
    }
    return double(wall.nsecsElapsed()) * 1e-9;
}

void printLoad()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load average: %s", load.readAll().constData());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int vxRunTestSuite(int, char**)
{
    const QString dir = vxApp->getTempPath() + QStringLiteral("/bench_tools");
    QDir().mkpath(dir);
    QStringList inputs;
    for (int i = 0; i < textureCount; ++i) {
        const QString input = writeInput(dir, i);
        if (input.isEmpty()) {
            std::printf("cannot write the input textures\n");
            return 1;
        }
        inputs << input;
    }
    // What making the inputs took is handed back, so that the host is no larger than a host.
    malloc_trim(0);

    printLoad();
    std::printf("%d textures of %dx%d through the queue (%d at once), best of %d rounds\n", textureCount, textureSize,
                textureSize, slots, rounds);
    QueueRound best;
    best.wall = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const QueueRound r = runQueue(inputs, dir, round);
        std::printf("  round %d: wall %.3f s, makespan %.3f s, overhead %.2f%%, host cpu %.3f s, tools cpu %.3f s "
                    "(%.3f%%), %d prepared; first start after %.1f ms, last answer %.1f ms after the last end\n",
                    round + 1, r.wall, r.makespan, 100 * (r.wall - r.makespan) / r.wall, r.hostCpu, r.toolCpu,
                    100 * r.hostCpu / r.toolCpu, r.prepared, headSeconds * 1e3, tailSeconds * 1e3);
        if (round == 0 || (r.wall - r.makespan) / r.wall < (best.wall - best.makespan) / best.wall)
            best = r;
    }
    std::printf("best: overhead %.3f s of %.3f s wall = %.2f%% (target <= 1%%); host cpu %.2f%% of the tools' "
                "(target <= 1%%)\n",
                best.wall - best.makespan, best.wall, 100 * (best.wall - best.makespan) / best.wall,
                100 * best.hostCpu / best.toolCpu);

    printLoad();
    const QString tdlmake = vxApp->getUtilitiesPath() + QStringLiteral("/tdlmake");
    for (int threads : {1, 4}) {
        double ours = 1e30, theirs = 1e30;
        for (int round = 0; round < rounds; ++round) {
            const double a = runTool(tdlmake, {QStringLiteral("-mode"), QStringLiteral("periodic"),
                                               QStringLiteral("-deflate"), QStringLiteral("-threads"),
                                               QString::number(threads), inputs[0], dir + QStringLiteral("/a.tdl")});
            const double b =
                runTool(QStringLiteral("maketx"),
                        {QStringLiteral("--wrap"), QStringLiteral("periodic"), QStringLiteral("--compression"),
                         QStringLiteral("zip"), QStringLiteral("--threads"), QString::number(threads), inputs[0],
                         QStringLiteral("-o"), dir + QStringLiteral("/b.tx")});
            if (a > 0)
                ours = std::min(ours, a);
            if (b > 0)
                theirs = std::min(theirs, b);
        }
        std::printf("tdlmake %.3f s, maketx %.3f s at %d thread%s: tdlmake at %.2fx maketx's speed (target >= "
                    "0.95x)\n",
                    ours, theirs, threads, threads == 1 ? "" : "s", theirs / ours);
    }
    printLoad();
    return 0;
}
