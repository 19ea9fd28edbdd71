/*
 * Checks the runner of external commands and, on top of it, the renderer's queue of texture
 * conversions, using a fake tool whose first argument picks how it behaves. Single processes are
 * started with run and watched through processFinished; queued ones go to a VxDelightRenderer,
 * whose timer starts up to four at a time and whose signals carry the results back. Nothing in the
 * queue moves unless the event loop turns, so the tests wait with vxtest::waitFor and look at the
 * renderer's counters in between. Messages gather in the shared vxApp, which both fixtures clear
 * before each test. The fake tool also writes start and end times or pids to a log, a second
 * witness that does not depend on the renderer's own counts.
 */
#include "delightprocess.h"
#include "delightrenderer.h"
#include "testsupport.h"

#include "vxapp.h"
#include "vxscene.h"
#include "vxtexture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

const QString fakeTool = QStringLiteral(VX_FAKE_TOOL);

// The program comes first, as VxDelightProcess expects. The same list joined with spaces is what
// its error messages quote.
QStringList fake(const QStringList& arguments) { return QStringList{fakeTool} + arguments; }

// Status lines of the process runner shown since the test began.
QStringList runnerMessages()
{
    QStringList lines = vxApp->getStatusLines();
    // Both kinds of runner message, an encountered error and an abnormal exit, begin with this
    // prefix; lines from the rest of the application are dropped and the order is kept.
    lines.erase(
        std::remove_if(lines.begin(), lines.end(),
                       [](const QString& l) { return !l.startsWith(QLatin1String("ERROR: 3Delight Process")); }),
        lines.end());
    return lines;
}

// Runs until the run has ended and a few more passes of the event loop, so
// that a second processFinished would have been seen.
void finishRun(VxDelightProcess& process, QSignalSpy& finished)
{
    // Waits for the child's end as well as for the signal, so that a caller may destroy the
    // process object right afterwards. The function returns void because ASSERT macros require it.
    ASSERT_TRUE(vxtest::waitFor(
        [&] { return finished.count() > 0 && process.getProcess()->state() == QProcess::NotRunning; }, 10000));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

class ProcessRunner : public ::testing::Test
{
protected:
    void SetUp() override { vxApp->clearMessages(); }
};

TEST_F(ProcessRunner, EveryFailureEndsInOneMessageAndOneFinish)
{
    const QString missing = QDir::tempPath() + QStringLiteral("/no-such-tool-here");
    const struct
    {
        const char* name;
        QStringList command;
        bool kill;
        // Here %1 stands for the command line, filled in below.
        const char* message; // empty: none
    } cases[] = {
        {"crash", fake({QStringLiteral("crash")}), false,
         "ERROR: 3Delight Process encountered an error: \"%1\"\n\tProcess crashed"},
        {"hang", fake({QStringLiteral("hang")}), true,
         "ERROR: 3Delight Process encountered an error: \"%1\"\n\tProcess crashed"},
        {"fail", fake({QStringLiteral("fail")}), false,
         "ERROR: 3Delight Process exited abnormally: \"%1\"\n\tfaketool: cannot read input\n"},
        {"silent", fake({QStringLiteral("silent")}), false, ""},
        {"missing", QStringList{missing, QStringLiteral("-deflate")}, false,
         "ERROR: 3Delight Process encountered an error: \"%1\"\n\tFailed to start process"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxApp->clearMessages();
        VxDelightProcess process(c.command, QString());
        QSignalSpy finished(&process, &VxDelightProcess::processFinished);
        process.run();
        // The hanging tool does not end by itself. The kill is timed only after the start is
        // confirmed, and QProcess reports the killed child as crashed, hence the same message as
        // for a real crash.
        if (c.kill) {
            ASSERT_TRUE(process.getProcess()->waitForStarted(5000));
            QTimer::singleShot(100, process.getProcess(), &QProcess::kill);
        }
        finishRun(process, finished);
        // QProcess announces a crash twice, through errorOccurred and finished, but a failed start
        // only through errorOccurred. The runner has to turn either pattern into a single
        // processFinished.
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).value<VxDelightProcess*>(), &process);
        const QString expected = QString::fromUtf8(c.message);
        // The silent tool has no template, so for it the runner must have shown nothing; the
        // others must match one whole message and no more.
        if (expected.isEmpty())
            EXPECT_TRUE(runnerMessages().isEmpty()) << runnerMessages().join('|').toStdString();
        else
            EXPECT_EQ(runnerMessages(), QStringList(expected.arg(c.command.join(QLatin1Char(' ')))));
    }
}

TEST_F(ProcessRunner, AnEmptyCommandFinishesBeforeRunReturns)
{
    VxDelightProcess process{QStringList(), QString()};
    QSignalSpy finished(&process, &VxDelightProcess::processFinished);
    process.run();
    // No event loop has run since the call, so the signal was emitted inside run itself. Callers
    // have to connect before they call it.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(process.getProcess()->state(), QProcess::NotRunning);
    EXPECT_TRUE(runnerMessages().isEmpty());
}

TEST_F(ProcessRunner, GathersOutputInPiecesWholeAndInOrder)
{
    // The two bytes of é, 0xC3 0xA9, arrive apart and have to be held until both are there. 0xEF
    // would open a three-byte UTF-8 sequence, but the v after it cannot continue one, so that byte
    // is read alone.
    VxDelightProcess process(fake({QStringLiteral("pieces")}), QString());
    QSignalSpy finished(&process, &VxDelightProcess::processFinished);
    process.run();
    finishRun(process, finished);
    // The split UTF-8 "é" joins up again; the lone byte 0xEF is Latin-1 "ï".
    EXPECT_EQ(process.getStdOut(), QStringLiteral("first caf\u00e9 na\u00efve\n"));
    // The error stream is gathered separately and never mixed into the text above.
    EXPECT_EQ(process.getStdErr(), QStringLiteral("err one\nerr two\n"));
}

TEST_F(ProcessRunner, TheChildFindsTheUtilitiesAndTheHomeFirst)
{
    // Taken from this process's environment, since the child's PATH must end with it unchanged.
    const QByteArray oldPath = qgetenv("PATH");
    const QString workDir = vxtest::makeTempDir(QStringLiteral("workdir"));
    VxDelightProcess process(fake({QStringLiteral("env")}), workDir);
    QSignalSpy finished(&process, &VxDelightProcess::processFinished);
    process.run();
    finishRun(process, finished);
    const QString sep = QDir::listSeparator();
    // With a colon as separator the expected line reads PATH=utilities:home:old path, so tools
    // shipped with the application win over others of the same name.
    EXPECT_EQ(process.getStdOut(), QStringLiteral("PATH=") + vxApp->getUtilitiesPath() + sep + vxApp->getHomePath() +
                                       sep + QString::fromLocal8Bit(oldPath) + QStringLiteral("\nDELIGHT=") +
                                       vxApp->getHomePath() + QStringLiteral("\n"));
    EXPECT_EQ(process.getProcess()->workingDirectory(), workDir);
}

TEST_F(ProcessRunner, AutoDeleteRemovesTheObjectAfterItsSignal)
{
    for (bool autoDelete : {true, false}) {
        // On the heap because with autoDelete set the object deletes itself.
        auto* process = new VxDelightProcess(fake({QStringLiteral("silent")}), QString());
        process->autoDelete = autoDelete;
        // Becomes null when the object is destroyed, which makes the deletion visible without
        // touching freed memory.
        QPointer<VxDelightProcess> watch(process);
        QSignalSpy finished(process, &VxDelightProcess::processFinished);
        process->run();
        ASSERT_TRUE(vxtest::waitFor([&] { return finished.count() == 1; }));
        // waitFor tells whether the condition came true in time. With autoDelete it must do so
        // within 5 seconds; without, the object must still be there after 300 ms.
        EXPECT_TRUE(vxtest::waitFor([&] { return watch.isNull(); }, autoDelete ? 5000 : 300) == autoDelete);
        // Deletes the object that was left alone; after an automatic deletion the pointer is null
        // and this does nothing.
        delete watch.data();
    }
}

TEST_F(ProcessRunner, AnImagePrepProcessHoldsItsTextureUntilDeleted)
{
    VxTexture texture(QStringLiteral("/textures/skin.tif"));
    {
        VxDelightImagePrepProcess process(&texture, QStringLiteral("/tmp/x.tdl"), fake({QStringLiteral("silent")}),
                                          QString());
        // The constructor took the reference. It is given back when the object goes at the end of
        // this block, not when the tool finishes.
        EXPECT_EQ(texture.refCount(), 1);
        EXPECT_EQ(process.getOutputFilename(), QStringLiteral("/tmp/x.tdl"));
        QSignalSpy finished(&process, &VxDelightProcess::processFinished);
        process.run();
        finishRun(process, finished);
        EXPECT_TRUE(vxApp->getLogEntries().contains(QStringLiteral("Ran tdlmake on image /textures/skin.tif")));
    }
    EXPECT_EQ(texture.refCount(), 0);
}

// --- the renderer's queue -----------------------------------------------------

struct Interval
{
    // Stays at -1 until the matching line of the record has been read.
    qint64 start = -1;
    qint64 end = -1;
};

// The start and end times the fake tool recorded, by output file.
std::map<QString, Interval> readRecord(const QString& log)
{
    std::map<QString, Interval> runs;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Skips the empty piece after the final newline. A path containing a space would split
        // into more than four fields and be skipped as well.
        if (fields.size() != 4)
            continue;
        const QString output = QString::fromUtf8(fields[3]);
        // The first field is the event, the second the time and the last the output file; whatever
        // is not a start counts as an end.
        if (fields[0] == "start") {
            runs[output].start = fields[1].toLongLong();
        } else {
            runs[output].end = fields[1].toLongLong();
        }
    }
    return runs;
}

// Sweeps over all starts and ends in order of time, adding 1 at a start and taking 1 away at an
// end, and keeps the highest sum.
int maxOverlap(const std::map<QString, Interval>& runs)
{
    std::vector<std::pair<qint64, int>> events;
    for (const auto& run : runs) {
        events.emplace_back(run.second.start, 1);
        events.emplace_back(run.second.end, -1);
    }
    // Pairs compare by time and then by sign. Runs of 0 to 100 and 100 to 200 give the sums 1, 0,
    // 1, 0, so the overlap is 1 and not 2.
    std::sort(events.begin(), events.end()); // an end sorts before a start at the same time
    int running = 0, most = 0;
    for (const auto& e : events)
        most = std::max(most, running += e.second);
    return most;
}

// The renderer's answers to the host, in order.
struct Answers
{
    explicit Answers(VxRenderer& renderer)
    {
        // The context object is a member, so the connection ends together with this struct and the
        // lambda cannot run on a destroyed one.
        QObject::connect(&renderer, &VxRenderer::textureImagePrepared, &context,
                         [this](const VxTexture* texture, const QString& file) { list.emplace_back(texture, file); });
    }
    int count() const { return int(list.size()); }
    QObject context;
    // The texture pointers serve to identify the texture and may be null.
    std::vector<std::pair<const VxTexture*, QString>> list;
};

class PendingQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vxApp->clearMessages();
        dir = vxtest::makeTempDir(QStringLiteral("queue"));
        log = dir + QStringLiteral("/record.log");
    }
    // Queues one run per texture of the fake tool, which sleeps ms and ends with code.
    void queue(VxDelightRenderer& renderer, int count, int ms, const QString& code = QStringLiteral("0"))
    {
        for (int i = 0; i < count; ++i) {
            // Numbered by the textures made so far, so repeated calls within a test keep their
            // names and outputs apart, and textures[i] belongs to outputs[i].
            auto texture = std::make_unique<VxTexture>(QStringLiteral("/textures/t%1.png").arg(textures.size()));
            const QString output = dir + QStringLiteral("/t%1.tdl").arg(textures.size());
            outputs.push_back(output);
            auto* process = new VxDelightImagePrepProcess(
                texture.get(), output,
                fake({QStringLiteral("record"), log, QString::number(ms), code, QStringLiteral("-deflate"), output}),
                QString());
            // Starting is entered inside run(): the order the queue started them in.
            QObject::connect(process->getProcess(), &QProcess::stateChanged, &context,
                             [this, output](QProcess::ProcessState state) {
                                 if (state == QProcess::Starting)
                                     started.push_back(output);
                             });
            // Only puts the process in line. It starts later, from the renderer's timer, once the
            // event loop runs.
            renderer.queuePendingProc(process);
            // Moving the unique_ptr does not move the texture, so the pointer the process was
            // given stays valid.
            textures.push_back(std::move(texture));
        }
    }
    QString dir, log;
    QObject context;
    std::vector<QString> outputs, started;
    // Owned by the fixture and not by the processes, so a test can delete a texture while its tool
    // is still running.
    std::vector<std::unique_ptr<VxTexture>> textures;
};

TEST_F(PendingQueue, TenTexturesRunFourAtATimeInQueueOrder)
{
    VxDelightRenderer renderer;
    Answers prepared(renderer);
    queue(renderer, 10, 150);
    int mostRunning = 0;
    bool timerRestedWhileFull = false;
    ASSERT_TRUE(vxtest::waitFor(
        [&] {
            // Sampled on every look at the condition. A short peak between two looks could be
            // missed, which is why the tool's own record is checked as well.
            mostRunning = std::max(mostRunning, renderer.runningProcCount);
            // With all four places taken the zero-interval timer has nothing to start and would
            // only spin, so it has to be seen at rest while runs are still waiting.
            if (renderer.runningProcCount == 4 && !renderer.pendingProcs.isEmpty())
                timerRestedWhileFull |= !renderer.pendingProcTimer->isActive();
            return prepared.count() == 10;
        },
        20000));
    // A few more passes, in which a surplus answer would still arrive and raise the count.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();

    EXPECT_EQ(mostRunning, 4);
    EXPECT_TRUE(timerRestedWhileFull);
    EXPECT_EQ(renderer.runningProcCount, 0);
    EXPECT_FALSE(renderer.pendingProcTimer->isActive());
    const auto runs = readRecord(log);
    ASSERT_EQ(runs.size(), 10u);
    // An upper limit only: on a busy machine one tool may end before the fourth has recorded its
    // start.
    EXPECT_LE(maxOverlap(runs), 4);
    EXPECT_EQ(started, outputs);
    // One answer per texture, each naming the file its run wrote.
    EXPECT_EQ(prepared.count(), 10);
    std::map<const VxTexture*, QString> answers;
    for (const auto& answer : prepared.list)
        answers[answer.first] = answer.second;
    // Ten answers with ten different textures: none was answered twice and none left out.
    ASSERT_EQ(answers.size(), 10u);
    for (size_t i = 0; i < textures.size(); ++i)
        EXPECT_EQ(answers[textures[i].get()], outputs[i]);
    // Each process has let go of its texture, so none is still held after its answer.
    for (const auto& texture : textures)
        EXPECT_EQ(texture->refCount(), 0);
}

TEST_F(PendingQueue, AQueueOfOneStartsOnTheFirstTickAndStopsOnTheNext)
{
    VxDelightRenderer renderer;
    Answers prepared(renderer);
    queue(renderer, 1, 300);
    // Queueing arms a timer of interval 0 but starts nothing itself; the first start has to wait
    // for the event loop.
    EXPECT_TRUE(renderer.pendingProcTimer->isActive());
    EXPECT_EQ(renderer.pendingProcTimer->interval(), 0);
    EXPECT_EQ(renderer.runningProcCount, 0);
    ASSERT_TRUE(vxtest::waitFor([&] { return renderer.runningProcCount == 1; }));
    EXPECT_TRUE(renderer.pendingProcs.isEmpty());
    // The next tick finds the queue empty and stops the timer.
    ASSERT_TRUE(vxtest::waitFor([&] { return !renderer.pendingProcTimer->isActive(); }));
    EXPECT_EQ(renderer.runningProcCount, 1); // still running: the end is handled without the timer
    ASSERT_TRUE(vxtest::waitFor([&] { return prepared.count() == 1; }));
    EXPECT_EQ(renderer.runningProcCount, 0);
}

TEST_F(PendingQueue, ASceneClearDropsTheWaitingAndLetsTheRunningFinish)
{
    VxDelightRenderer renderer;
    Answers prepared(renderer);
    // Runs of 400 ms leave time to see four running and six waiting before the first of them ends.
    queue(renderer, 10, 400);
    ASSERT_TRUE(vxtest::waitFor([&] { return renderer.runningProcCount == 4; }));
    ASSERT_EQ(renderer.pendingProcs.size(), 6);
    vxScene->clear();
    EXPECT_TRUE(renderer.pendingProcs.isEmpty());
    EXPECT_FALSE(renderer.pendingProcTimer->isActive());
    EXPECT_EQ(renderer.runningProcCount, 4);
    // Textures 4 to 9 belong to the dropped runs, whose references must be gone as soon as clear
    // returns.
    for (size_t i = 4; i < textures.size(); ++i)
        EXPECT_EQ(textures[i]->refCount(), 0) << i;

    ASSERT_TRUE(vxtest::waitFor([&] { return prepared.count() == 4; }, 10000));
    // A condition that stays false simply turns the event loop for 600 ms, longer than one run, so
    // a dropped run that started after all would show itself.
    vxtest::waitFor([] { return false; }, 600);
    EXPECT_EQ(prepared.count(), 4);
    EXPECT_EQ(renderer.runningProcCount, 0);
    for (const auto& answer : prepared.list) {
        const VxTexture* texture = answer.first;
        const auto at = std::find_if(textures.begin(), textures.end(),
                                     [&](const std::unique_ptr<VxTexture>& t) { return t.get() == texture; });
        ASSERT_NE(at, textures.end());
        // The first four in the queue were the ones running, so only their positions, 0 to 3, may
        // appear.
        EXPECT_LT(at - textures.begin(), 4);
        EXPECT_FALSE(answer.second.isEmpty());
    }
    EXPECT_EQ(readRecord(log).size(), 4u);
}

TEST_F(PendingQueue, AnExistingOutputFileIsSuccessWhateverTheExitCode)
{
    const struct
    {
        const char* code;
        bool prepared;
    } cases[] = {{"0", true}, {"1", true}, {"0-nofile", false}};
    VxDelightRenderer renderer;
    Answers prepared(renderer);
    // One texture per case, all on the same renderer, so cases[i], textures[i] and outputs[i]
    // belong together.
    for (const auto& c : cases)
        queue(renderer, 1, 10, QString::fromUtf8(c.code));
    ASSERT_TRUE(vxtest::waitFor([&] { return prepared.count() == 3; }, 10000));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].code);
        // The runs overlap and may end in any order, so the answer is looked up by its texture.
        const auto at = std::find_if(prepared.list.begin(), prepared.list.end(),
                                     [&](const auto& answer) { return answer.first == textures[size_t(i)].get(); });
        ASSERT_NE(at, prepared.list.end());
        // Exit code 1 with a file present still gives the file's name, while exit code 0 without a
        // file gives an empty one.
        EXPECT_EQ(at->second, cases[i].prepared ? outputs[size_t(i)] : QString());
        const QString failure =
            QStringLiteral("tdlmake failed to create tdl for image %1").arg(textures[size_t(i)]->getFilename());
        EXPECT_EQ(vxApp->getLogEntries().contains(failure), !cases[i].prepared);
    }
}

// Whether a process of that pid still runs (a zombie has ended).
bool alive(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    // No such entry means the process has ended and been reaped.
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = status.readAll();
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain some. Searching from the end finds the right one: in "12 (a) b) Z 1" the letter two
    // places on is Z.
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// The pids the fake tool wrote, one a line.
QList<qint64> readPids(const QString& file)
{
    QList<qint64> pids;
    QFile f(file);
    // Before the first tool has written its pid there is no file, and the list is simply empty;
    // the wait for four pids relies on that.
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                pids.append(line.toLongLong());
    return pids;
}

TEST_F(PendingQueue, AStopOrTheRenderersEndTerminatesTheRunningToolsAndRemovesTheirFiles)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "renderer destroyed" : "stop requested");
        vxApp->clearMessages();
        // The flag is formatted as 0 or 1, which keeps the pid logs and outputs of the two passes
        // apart.
        const QString pids = dir + QStringLiteral("/pids%1.log").arg(destroy);
        auto renderer = std::make_unique<VxDelightRenderer>();
        Answers prepared(*renderer);
        QList<const VxTexture*> cancelled;
        QObject::connect(renderer.get(), &VxRenderer::textureImagePreparationCancelled, &context,
                         [&](const VxTexture* texture) { cancelled.append(texture); });
        std::vector<std::unique_ptr<VxTexture>> mine;
        QStringList outputs;
        for (int i = 0; i < 6; ++i) {
            mine.push_back(std::make_unique<VxTexture>(QStringLiteral("/textures/p%1.png").arg(i)));
            outputs << dir + QStringLiteral("/p%1_%2.tdl").arg(i).arg(destroy);
            renderer->queuePendingProc(new VxDelightImagePrepProcess(
                mine.back().get(), outputs.last(),
                fake({QStringLiteral("partial"), pids, QStringLiteral("-deflate"), outputs.last()}), QString()));
        }
        // Four run (each has written its partial file and its pid), two wait.
        ASSERT_TRUE(vxtest::waitFor([&] { return readPids(pids).size() == 4; }, 10000));
        ASSERT_EQ(renderer->pendingProcs.size(), 2);
        if (destroy) {
            renderer.reset();
        } else {
            renderer->requestStop();
            // All of this holds as soon as requestStop returns, before the event loop has turned
            // again.
            EXPECT_EQ(renderer->runningProcCount, 0);
            EXPECT_TRUE(renderer->pendingProcs.isEmpty());
        }
        // Terminated and waited for before the call returned.
        for (qint64 pid : readPids(pids))
            EXPECT_FALSE(alive(pid)) << pid;
        // Lets late signals of the terminated tools arrive, which is when a stray answer or error
        // message would appear.
        for (int i = 0; i < 30; ++i)
            QCoreApplication::processEvents();
        // In the first pass the pattern is p*_0.tdl*, which also catches temporaries that add a
        // suffix to the output's name but not the pid log.
        const QStringList left = QDir(dir).entryList({QStringLiteral("p*_%1.tdl*").arg(destroy)}, QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
        // Neither an answer nor a failure line; the host hears that each was given up.
        EXPECT_EQ(prepared.count(), 0);
        // Six are the four terminated runs and the two that never started.
        EXPECT_EQ(cancelled.size(), 6);
        EXPECT_TRUE(vxApp->getLogEntries().isEmpty()) << vxApp->getLogEntries().join('|').toStdString();
        EXPECT_TRUE(runnerMessages().isEmpty()) << runnerMessages().join('|').toStdString();
        for (const auto& texture : mine)
            EXPECT_EQ(texture->refCount(), 0);
    }
}

TEST_F(PendingQueue, ATextureDeletedDuringItsRunIsReportedAsDeleted)
{
    VxDelightRenderer renderer;
    Answers prepared(renderer);
    queue(renderer, 1, 200, QStringLiteral("0-nofile"));
    ASSERT_TRUE(vxtest::waitFor([&] { return renderer.runningProcCount == 1; }));
    // Deletes the texture while the tool runs and the process still holds its reference.
    textures.clear();
    ASSERT_TRUE(vxtest::waitFor([&] { return prepared.count() == 1; }));
    // The answer still comes, with a null texture in place of the dangling pointer, and the log
    // names it as deleted.
    EXPECT_EQ(prepared.list.at(0).first, nullptr);
    EXPECT_TRUE(
        vxApp->getLogEntries().contains(QStringLiteral("tdlmake failed to create tdl for image deleted texture")));
}

} // namespace
