// Texture preparation through the renderer's queue: 16 textures of 2048 x
// 2048 prepared by prepareImage, the queued tdlmake runs started four at a
// time. Each tool's own wall time is taken by a small wrapper (timedrun); the
// overhead is the wall time minus the makespan that four slots give for
// those times in queue order. A tool's time runs from its wrapper's first
// instruction to the tool's exit, so its own loading is the tool's; the
// host's fork inside QProcess::start and the child's exec (which tears down
// the fork's copy of the host) are the queue's, as they are without the
// wrapper. Each round also shows where the time between one tool's end and
// the next one's start goes. The host's CPU time while the tools run is set
// against theirs. The same rounds again with the queue's runs started
// through posix_spawn, which does not copy the host as QProcess's fork does,
// tell the queue's own cost from the fork's. Then tdlmake against
// OpenImageIO's maketx on the same input and settings at the same thread
// count. Best of 5 of each.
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
#include <QLoggingCategory>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <QImage>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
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
// Made through Qt, so that this host loads no more libraries than vexo does
// while it prepares textures: a fork copies every mapping of the host.
QString writeInput(const QString& dir, int index)
{
    const QString file = dir + QStringLiteral("/input%1.tif").arg(index);
    QImage image(textureSize, textureSize, QImage::Format_RGB888);
    std::mt19937 random(unsigned(index + 1));
    for (int y = 0; y < textureSize; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < 3 * textureSize; ++x)
            row[x] = uchar(random() >> 24);
    }
    return image.save(file, "TIFF") ? file : QString();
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

// One queued run, in monotonic nanoseconds: the host's side from QProcess's
// state changes and the queue's timer, the tool's own from the wrapper.
struct RunTimes
{
    long long call = 0;      // QProcess::start entered (state Starting)
    long long returned = 0;  // run() back in the queue: the host's fork is over
    long long toolStart = 0; // the wrapper's first instruction after exec
    long long toolEnd = 0;   // the tool has exited
    long long notified = 0;  // the host has seen the end (state NotRunning)
};

// Fills toolStart and toolEnd from the wrapper's log lines "INDEX START END".
bool readToolTimes(const QString& log, std::vector<RunTimes>& runs)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    int seen = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3)
            continue;
        const int index = fields[0].toInt();
        if (index < 0 || index >= int(runs.size()))
            return false;
        runs[size_t(index)].toolStart = fields[1].toLongLong();
        runs[size_t(index)].toolEnd = fields[2].toLongLong();
        ++seen;
    }
    return seen == int(runs.size());
}

struct QueueRound
{
    double wall = 0, makespan = 0, hostCpu = 0, toolCpu = 0;
    int prepared = 0;
    // Milliseconds: queueing to the first tool's start and to the last of the first four; the
    // last tool's end to the last answer.
    double head = 0, headLast = 0, tail = 0;
    // Means over the runs that waited for a free place, in milliseconds, from one tool's end
    // to the next one's start: the host learning of the end, the queue's pass to the next
    // start, QProcess::start (the host's fork), the child's exec up to the tool.
    double notify = 0, queue = 0, start = 0, exec = 0;
    bool traced = false;

    double overhead() const { return (wall - makespan) / wall; }
};

void breakDown(const std::vector<RunTimes>& runs, long long begin, long long end, QueueRound& result)
{
    const double ms = 1e-6;
    long long firstStart = runs.front().toolStart, lastEnd = 0;
    for (const RunTimes& run : runs)
        lastEnd = std::max(lastEnd, run.toolEnd);
    long long headLast = 0;
    for (size_t i = 0; i < runs.size() && i < size_t(slots); ++i) {
        firstStart = std::min(firstStart, runs[i].toolStart);
        headLast = std::max(headLast, runs[i].toolStart);
    }
    result.head = double(firstStart - begin) * ms;
    result.headLast = double(headLast - begin) * ms;
    result.tail = double(end - lastEnd) * ms;
    // The k-th end the host saw frees the place that the (k + slots)-th run in queue order takes.
    std::vector<const RunTimes*> ends;
    for (const RunTimes& run : runs)
        ends.push_back(&run);
    std::sort(ends.begin(), ends.end(), [](const RunTimes* a, const RunTimes* b) { return a->notified < b->notified; });
    int gaps = 0;
    for (size_t i = size_t(slots); i < runs.size(); ++i) {
        const RunTimes& freed = *ends[i - size_t(slots)];
        result.notify += double(freed.notified - freed.toolEnd) * ms;
        result.queue += double(runs[i].call - freed.notified) * ms;
        result.start += double(runs[i].returned - runs[i].call) * ms;
        result.exec += double(runs[i].toolStart - runs[i].returned) * ms;
        ++gaps;
    }
    if (gaps) {
        result.notify /= gaps;
        result.queue /= gaps;
        result.start /= gaps;
        result.exec /= gaps;
    }
}

// A queued run started through posix_spawn, which does not copy the host, its
// end seen through a pidfd: the same queue and the same tools, without
// QProcess's fork, to tell the queue's own cost from that of the fork. Its
// output goes nowhere and it has the host's environment as it is.
class SpawnedPrepProcess : public VxDelightImagePrepProcess
{
public:
    SpawnedPrepProcess(VxDelightImagePrepProcess* queued, const QStringList& command, RunTimes& times)
        : VxDelightImagePrepProcess(queued->getTexture(), queued->getOutputFilename(), command, QString()), times(times)
    {}
    ~SpawnedPrepProcess() override
    {
        if (pidfd >= 0)
            close(pidfd);
    }

    void run() override
    {
        times.call = monotonicNs();
        std::vector<QByteArray> bytes;
        for (const QString& argument : command)
            bytes.push_back(QFile::encodeName(argument));
        std::vector<char*> argv;
        for (QByteArray& argument : bytes)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        pidfd = failed ? -1 : int(syscall(SYS_pidfd_open, pid, 0));
        times.returned = monotonicNs();
        if (pidfd < 0) {
            int status = 0;
            if (!failed)
                waitpid(pid, &status, 0);
            internalProcessError(QProcess::FailedToStart);
            return;
        }
        auto* ended = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
        QObject::connect(ended, &QSocketNotifier::activated, this, [this, ended] {
            ended->setEnabled(false);
            times.notified = monotonicNs();
            int status = 0;
            waitpid(pid, &status, 0);
            internalProcessFinished(WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                                    WIFEXITED(status) ? QProcess::NormalExit : QProcess::CrashExit);
        });
    }

private:
    RunTimes& times;
    pid_t pid = 0;
    int pidfd = -1;
};

QueueRound runQueue(const QStringList& inputs, const QString& dir, int round, bool spawn)
{
    VxDelightRenderer renderer;
    std::vector<std::unique_ptr<VxTexture>> textures;
    std::vector<RunTimes> runs(size_t(inputs.size()));
    int answers = 0, failures = 0;
    QObject context;
    QObject::connect(&renderer, &VxRenderer::textureImagePrepared, &context,
                     [&](const VxTexture*, const QString& file) {
                         ++answers;
                         failures += file.isEmpty();
                     });
    // Connected after the queue's own slot, so it runs once that slot has returned.
    int lastCalled = -1;
    QObject::connect(renderer.pendingProcTimer, &QTimer::timeout, &context, [&] {
        if (lastCalled >= 0 && !runs[size_t(lastCalled)].returned)
            runs[size_t(lastCalled)].returned = monotonicNs();
    });
    const QString log = dir + QStringLiteral("/times%1.log").arg(round);
    QFile::remove(log);

    QueueRound result;
    const double host0 = cpuSeconds(RUSAGE_SELF), tools0 = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    const long long begin = monotonicNs();
    for (int index = 0; index < inputs.size(); ++index) {
        const QString& input = inputs[index];
        textures.push_back(std::make_unique<VxTexture>(input));
        renderer.prepareImage(textures.back().get(), input);
        // The queued run goes through the wrapper that times it.
        VxDelightProcess* queued = renderer.pendingProcs.last();
        queued->command = QStringList{QStringLiteral(VX_TIMEDRUN), log, QString::number(index)} + queued->command;
        if (spawn) {
            renderer.pendingProcs.removeLast();
            renderer.queuePendingProc(new SpawnedPrepProcess(static_cast<VxDelightImagePrepProcess*>(queued),
                                                             queued->command, runs[size_t(index)]));
            delete queued;
            continue;
        }
        QProcess* process = queued->getProcess();
        QObject::connect(process, &QProcess::stateChanged, process, [&, index](QProcess::ProcessState state) {
            RunTimes& run = runs[size_t(index)];
            if (state == QProcess::Starting) {
                run.call = monotonicNs();
                lastCalled = index;
            } else if (state == QProcess::NotRunning) {
                run.notified = monotonicNs();
            }
        });
    }
    // As the host waits for its images.
    while (answers < inputs.size())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const long long end = monotonicNs();
    result.wall = double(wall.nsecsElapsed()) * 1e-9;
    result.hostCpu = cpuSeconds(RUSAGE_SELF) - host0;
    result.toolCpu = cpuSeconds(RUSAGE_CHILDREN) - tools0;
    result.prepared = answers - failures;
    if (readToolTimes(log, runs)) {
        // Queue order: the order prepareImage was asked in.
        std::vector<double> durations;
        for (const RunTimes& run : runs)
            durations.push_back(double(run.toolEnd - run.toolStart) * 1e-9);
        result.makespan = makespan(durations);
        breakDown(runs, begin, end, result);
        result.traced = true;
    }
    return result;
}

// Rounds of the queue, each printed; the one with the least overhead.
QueueRound runRounds(const QStringList& inputs, const QString& dir, bool spawn)
{
    QueueRound best;
    for (int round = 0; round < rounds; ++round) {
        const QueueRound r = runQueue(inputs, dir, round, spawn);
        if (!r.traced) {
            std::printf("  round %d: the tools' times are missing (%d prepared)\n", round + 1, r.prepared);
            continue;
        }
        std::printf("  round %d: wall %.3f s, makespan %.3f s, overhead %.2f%%, host cpu %.3f s, tools cpu %.3f s "
                    "(%.3f%%), %d prepared\n",
                    round + 1, r.wall, r.makespan, 100 * r.overhead(), r.hostCpu, r.toolCpu,
                    100 * r.hostCpu / r.toolCpu, r.prepared);
        std::printf("    first start %.1f ms after queueing, fourth %.1f ms; last answer %.1f ms after the last end; "
                    "from an end to the next start: notified %.2f + queue pass %.2f + start to the tool %.2f ms, "
                    "of which %s %.2f\n",
                    r.head, r.headLast, r.tail, r.notify, r.queue, r.start + r.exec,
                    spawn ? "posix_spawn (back once the child has exec'd)" : "QProcess::start (the host's fork)",
                    r.start);
        if (!best.traced || r.overhead() < best.overhead())
            best = r;
    }
    return best;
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

// Median milliseconds from asking for a child that does nothing (the static
// wrapper with no program, which exits at once) to reaping it: through
// QProcess, which forks this host, and through posix_spawn, which does not
// copy it. The first is the floor of what each queued start costs here.
std::pair<double, double> bareStartMs()
{
    constexpr int count = 21;
    std::vector<double> qprocess, spawn;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer wall;
        wall.start();
        QProcess child;
        child.start(QStringLiteral(VX_TIMEDRUN), QStringList());
        child.waitForFinished(10000);
        qprocess.push_back(double(wall.nsecsElapsed()) * 1e-6);

        wall.restart();
        char* argv[] = {const_cast<char*>(VX_TIMEDRUN), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, VX_TIMEDRUN, nullptr, nullptr, argv, environ) == 0)
            waitpid(pid, &status, 0);
        spawn.push_back(double(wall.nsecsElapsed()) * 1e-6);
    }
    std::sort(qprocess.begin(), qprocess.end());
    std::sort(spawn.begin(), spawn.end());
    return {qprocess[count / 2], spawn[count / 2]};
}

// The mappings a fork copies and an exec tears down again: what a start costs grows with them.
int mappingCount()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll().count('\n') : -1;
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
    std::printf("%d textures of %dx%d through the queue (%d at once), best of %d rounds; the host has %d mappings "
                "for a start to copy\n",
                textureCount, textureSize, textureSize, slots, rounds, mappingCount());
    const QueueRound best = runRounds(inputs, dir, false);
    const auto [qprocessMs, spawnMs] = bareStartMs();
    std::printf("a child that exits at once, from asking to reaping: %.2f ms through QProcess (a fork of this "
                "host), %.2f ms through posix_spawn\n",
                qprocessMs, spawnMs);
    if (!best.traced) {
        std::printf("no round was timed\n");
        return 1;
    }
    std::printf("best: overhead %.3f s of %.3f s wall = %.2f%% (target <= 1%%); host cpu %.2f%% of the tools' "
                "(target <= 1%%)\n",
                best.wall - best.makespan, best.wall, 100 * best.overhead(), 100 * best.hostCpu / best.toolCpu);
    printLoad();
    std::printf("the same queue with its starts through posix_spawn instead of QProcess, best of %d rounds\n", rounds);
    // The base class reads the output of a QProcess that never started, which Qt warns about.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    const QueueRound spawned = runRounds(inputs, dir, true);
    QLoggingCategory::setFilterRules(QString());
    if (spawned.traced)
        std::printf("best: overhead %.3f s of %.3f s wall = %.2f%%; host cpu %.2f%% of the tools'\n",
                    spawned.wall - spawned.makespan, spawned.wall, 100 * spawned.overhead(),
                    100 * spawned.hostCpu / spawned.toolCpu);

    printLoad();
    const QString tdlmake = vxApp->getUtilitiesPath() + QStringLiteral("/tdlmake");
    const QString ourOutput = dir + QStringLiteral("/a.tdl"), theirOutput = dir + QStringLiteral("/b.tx");
    for (int threads : {1, 4}) {
        double ours = 1e30, theirs = 1e30;
        for (int round = 0; round < rounds; ++round) {
            auto runOurs = [&] {
                QFile::remove(ourOutput);
                return runTool(tdlmake,
                               {QStringLiteral("-mode"), QStringLiteral("periodic"), QStringLiteral("-deflate"),
                                QStringLiteral("-threads"), QString::number(threads), inputs[0], ourOutput});
            };
            auto runTheirs = [&] {
                QFile::remove(theirOutput);
                return runTool(QStringLiteral("maketx"),
                               {QStringLiteral("--wrap"), QStringLiteral("periodic"), QStringLiteral("--compression"),
                                QStringLiteral("zip"), QStringLiteral("--threads"), QString::number(threads), inputs[0],
                                QStringLiteral("-o"), theirOutput});
            };
            // Each goes first in every other round, and each writes a new file, so that
            // neither gains from the other's caches or pays for removing the other's output.
            double a, b;
            if (round % 2 == 0) {
                a = runOurs();
                b = runTheirs();
            } else {
                b = runTheirs();
                a = runOurs();
            }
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
