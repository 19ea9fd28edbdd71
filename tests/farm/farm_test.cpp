// vexo farm against a one-node Slurm cluster that each test starts on this
// machine (scripts/local-slurm.sh) and stops after, by the process ids it
// started. Without root or without Slurm the tests skip, saying why.

#include "testsupport.h"
#include "vexorun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An exit code of -1 means that the program did not end by itself: it could not start, ran out of
// time or was ended by a signal.
struct ToolRun
{
    int exitCode = -1;
    QString out, err;
};

// Runs a program to its end and gathers what it printed. The default environment is made afresh at
// each call, not once, so it can take in variables that LocalCluster has set since the last one.
ToolRun run(const QString& program, const QStringList& args, int timeoutMs = 300000,
            const QProcessEnvironment& env = vexotest::vexoEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ToolRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // The second wait lets the killed process end before its output is read and the QProcess
        // is destroyed.
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.exitCode = p.exitCode();
    }
    // Read on every path, so a run that timed out still shows what it had printed up to then.
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

ToolRun vexo(const QStringList& args) { return run(QStringLiteral(VX_VEXO), args); }

// A port nothing listens on now, for the cluster's daemons.
int freePort()
{
    // The address asks for port 0, which makes the kernel pick a free port, and getsockname then
    // tells which one it was. The result is 0 if either call fails.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    // Closed before returning, because the daemon has to bind the port itself. The number is
    // therefore not reserved for the caller.
    close(s);
    return port;
}

// Ties the cluster's life to an object: start brings it up and the destructor stops it, also when
// a failed ASSERT has ended the test early. m_dir is empty as long as there is nothing to stop.
class LocalCluster
{
public:
    ~LocalCluster()
    {
        // start failed or was not called. A failed start has already cleared up after itself.
        if (m_dir.isEmpty())
            return;
        const ToolRun r = run(QStringLiteral(VX_LOCAL_SLURM), {QStringLiteral("stop"), m_dir});
        // ADD_FAILURE marks the test as failed without returning from it. The fatal ASSERT macros
        // cannot be used in a destructor.
        if (r.exitCode != 0)
            ADD_FAILURE() << "the local cluster did not stop: " << qPrintable(r.err);
        // The configuration belongs to a cluster that is gone, and a later Slurm command in this
        // process must not look for it.
        qunsetenv("SLURM_CONF");
    }

    // Returns false with the reason in why, which the fixture turns into a skip. On success the
    // cluster runs and SLURM_CONF leads the Slurm commands started from here to it.
    bool start(QString* why)
    {
        if (getuid() != 0) {
            *why = QStringLiteral("the local Slurm cluster runs as root only");
            return false;
        }
        // The munge socket's path must stay short, so not in the test's own folder.
        QByteArray dir = QDir::tempPath().toLocal8Bit() + "/vexo-farm-XXXXXX";
        // mkdtemp writes the real name over the X's in place, so dir holds the folder's path from
        // here on.
        if (!mkdtemp(dir.data())) {
            *why = QStringLiteral("cannot make a folder for the cluster");
            return false;
        }
        // The first socket is closed before the second is opened, so the kernel may give the same
        // number twice. In that case the second daemon gets the next one: 40000 and 40000 become
        // 40000 and 40001.
        const int ctld = freePort(), d = freePort();
        qputenv("SLURMCTLD_PORT", QByteArray::number(ctld));
        qputenv("SLURMD_PORT", QByteArray::number(d == ctld ? d + 1 : d));
        const ToolRun r = run(QStringLiteral(VX_LOCAL_SLURM), {QStringLiteral("start"), QString::fromLocal8Bit(dir)});
        // The ports are meant for the start script alone. They are taken back before the result is
        // looked at, so that a failed start does not leave them set either.
        qunsetenv("SLURMCTLD_PORT");
        qunsetenv("SLURMD_PORT");
        if (r.exitCode != 0) {
            *why = QStringLiteral("the local Slurm cluster did not start: ") + r.err.trimmed();
            // m_dir is still empty here, so the destructor would not deal with this folder.
            QDir(QString::fromLocal8Bit(dir)).removeRecursively();
            return false;
        }
        // Set only after the script has succeeded. From here on the destructor will stop the
        // cluster.
        m_dir = QString::fromLocal8Bit(dir);
        qputenv("SLURM_CONF", (m_dir + QStringLiteral("/slurm.conf")).toLocal8Bit());
        return true;
    }

private:
    QString m_dir;
};

// Gives each test a cluster, a scene folder and a job folder of its own, so job ids, queue
// contents and images do not pass from one test to another. The helpers build the paths and
// command lines that the tests share.
class Farm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        // A skip in SetUp also keeps the test's body from running, so no test meets a cluster that
        // is not there.
        if (!cluster.start(&why))
            GTEST_SKIP() << qPrintable(why);
        dir = vxtest::makeTempDir(QStringLiteral("farm"));
        // Only named here, not made: making it is the submit's work, and several tests check that
        // a refused submit leaves no such folder. A test may set another path before it submits.
        jobDir = dir + QStringLiteral("/job");
    }

    // The example scene, small and quick: samples and size as given, and
    // the key light's shadow as given ("map" or "none").
    QString scene(const QString& name, int width, int height, int samples, const QString& shadow)
    {
        const QString examples = QStringLiteral(VX_EXAMPLES_DIR);
        // The texture must lie beside the scene that names it. QFile::copy does not overwrite, so
        // a second scene in the same test leaves the first copy as it is.
        QFile::copy(examples + QStringLiteral("/checker.png"), dir + QStringLiteral("/checker.png"));
        QFile in(examples + QStringLiteral("/shadows.json"));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
        // Qt's JSON objects are values, so toObject gives a copy. Each changed level has to be put
        // back into the one above it, render into settings and settings into root, or the change
        // is lost.
        QJsonObject settings = root[QStringLiteral("settings")].toObject();
        settings[QStringLiteral("size")] = QJsonArray{width, height};
        settings[QStringLiteral("frames")] = 12;
        QJsonObject render = settings[QStringLiteral("render")].toObject();
        render[QStringLiteral("samples")] = QJsonArray{samples, samples};
        settings[QStringLiteral("render")] = render;
        root[QStringLiteral("settings")] = settings;
        QJsonArray lights = root[QStringLiteral("lights")].toArray();
        QJsonObject key = lights[0].toObject();
        key[QStringLiteral("shadow")] = shadow;
        lights[0] = key;
        root[QStringLiteral("lights")] = lights;
        const QString file = dir + QLatin1Char('/') + name;
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(root).toJson());
        // The file is flushed and closed as out goes out of scope, before the caller can hand the
        // name to vexo.
        return file;
    }

    // Must agree with the pattern in submit: its four # stand for a number padded to four digits,
    // so frame 7 is shot.0007.png.
    QString image(int frame) const
    {
        return dir + QStringLiteral("/out/shot.%1.png").arg(frame, 4, 10, QLatin1Char('0'));
    }
    // Built from jobDir at the time of the call, so it follows a test that has chosen another job
    // folder.
    QString logFile(int frame) const
    {
        return jobDir + QStringLiteral("/logs/%1.log").arg(frame, 4, 10, QLatin1Char('0'));
    }

    // The arguments that every submit needs. Tests append their own, such as --wait or
    // --overwrite, and those that follow a bare -- must come last.
    QStringList submit(const QString& sceneFile, const QString& frames) const
    {
        return {QStringLiteral("farm"),
                QStringLiteral("submit"),
                sceneFile,
                QStringLiteral("--frames"),
                frames,
                QStringLiteral("-o"),
                dir + QStringLiteral("/out/shot.####.png"),
                QStringLiteral("--jobdir"),
                jobDir};
    }

    // Serves the commands that take an existing job, status and resubmit, which need both the
    // job's id and its folder.
    QStringList onJob(const char* command, const QString& jobId) const
    {
        return {QStringLiteral("farm"), QLatin1String(command), jobId, QStringLiteral("--jobdir"), jobDir};
    }

    // Polls every 50 ms until done returns true, and gives up with false after timeoutMs. The time
    // is looked at only between two calls, so a slow condition, such as one that runs vexo, can
    // stretch the wait.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 300000)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > timeoutMs)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    // With the partition "DOWN" Slurm still accepts jobs but starts none, which gives a test time
    // to look at a job or change its files. "UP" lets them run. A failed ASSERT in here marks the
    // test as failed but returns only from this helper.
    static void setPartition(const char* state)
    {
        const ToolRun r =
            run(QStringLiteral("scontrol"), {QStringLiteral("update"), QStringLiteral("PartitionName=local"),
                                             QStringLiteral("State=") + QLatin1String(state)});
        ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    }

    // Stopped when the fixture is destroyed, which is after the test's body and TearDown, so Slurm
    // commands work throughout the test.
    LocalCluster cluster;
    QString dir, jobDir;
};

// Brings both sides of a comparison to one pixel format, because images stored in different
// formats do not compare equal even when they look the same. A file that cannot be read gives a
// null image.
QImage load(const QString& file) { return QImage(file).convertToFormat(QImage::Format_RGBA8888); }

// The texture a packaged frame names: the prepared copy of the scene's checker, its
// parameter declared or not.
QString packagedTexture(const QString& package)
{
    // Gives an empty string both when the package has no RIB and when the RIB names no texture.
    // Callers assert that it is not empty before they build a path from it.
    QFile rib(package + QStringLiteral("/frame.rib"));
    if (!rib.open(QIODevice::ReadOnly))
        return QString();
    // Accepts "texturename", "string texturename" and "uniform string texturename", each followed
    // by ["name"], and captures the name. The opening quote keeps longer parameter names that
    // merely end in texturename from matching.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\"(?:(?:uniform |varying )?string )?texturename\" \\[\"([^\"]+)\"\\]"))
            .match(QString::fromUtf8(rib.readAll()));
    return m.hasMatch() ? m.captured(1) : QString();
}

// A file that is not there reads as empty, so a test can poll a state file before the task has
// written it.
QString readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Replaces whatever the file held. It is closed on return, so a program started next sees the
// whole text.
void writeAll(const QString& file, const QByteArray& text)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(file);
    f.write(text);
}

// The scene with its first material's shader replaced.
void setFirstShader(const QString& file, const QString& shader)
{
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
    // The same file is written again below, so the reader lets go of it first.
    in.close();
    QJsonArray materials = root[QStringLiteral("materials")].toArray();
    QJsonObject first = materials[0].toObject();
    first[QStringLiteral("shader")] = shader;
    materials[0] = first;
    root[QStringLiteral("materials")] = materials;
    writeAll(file, QJsonDocument(root).toJson());
}

// Renders the frames here, one run, as OUT's numbered images.
void renderLocally(const QString& scene, const QString& frames, const QString& out)
{
    // Makes the reference images. OUT may carry a run of # or none: shot.png and shot.####.png
    // both give shot.0001.png for frame 1.
    const ToolRun r = run(QStringLiteral(VX_VEXO), {QStringLiteral("render"), scene, QStringLiteral("--frames"), frames,
                                                    QStringLiteral("-o"), out});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
}

} // namespace

TEST_F(Farm, ASequenceRendersOnTheFarmAsItDoesLocally)
{
    const QString shot = scene(QStringLiteral("shot.json"), 64, 48, 1, QStringLiteral("map"));
    // The local render of the same frames runs meanwhile.
    QProcess localRender;
    // The test needs this process to run beside the submit, so it is started directly and not
    // through run, which waits for the end.
    localRender.setProcessEnvironment(vexotest::vexoEnvironment());
    localRender.start(QStringLiteral(VX_VEXO),
                      {QStringLiteral("render"), shot, QStringLiteral("--frames"), QStringLiteral("1-12"),
                       QStringLiteral("-o"), dir + QStringLiteral("/local/shot.png")});
    const ToolRun submitted =
        vexo(submit(shot, QStringLiteral("1-12")) +
             QStringList{QStringLiteral("--max-running"), QStringLiteral("6"), QStringLiteral("--wait")});
    ASSERT_EQ(submitted.exitCode, 0) << qPrintable(submitted.err);
    // Standard output carries the job id and nothing else, while progress and errors go to
    // standard error. That is what lets a caller take the id by trimming.
    const QString jobId = submitted.out.trimmed();
    ASSERT_FALSE(jobId.isEmpty());
    EXPECT_TRUE(submitted.err.contains(QStringLiteral("12/12 frames done"))) << qPrintable(submitted.err);

    ASSERT_TRUE(localRender.waitForFinished(300000));
    ASSERT_EQ(localRender.exitCode(), 0) << localRender.readAllStandardError().constData();
    for (int frame = 1; frame <= 12; ++frame) {
        const QImage farm = load(image(frame));
        const QImage mine = load(dir + QStringLiteral("/local/shot.%1.png").arg(frame, 4, 10, QLatin1Char('0')));
        // Two null images compare equal, so without this check a frame missing on both sides would
        // pass the comparison below.
        ASSERT_FALSE(farm.isNull()) << "frame " << frame;
        EXPECT_TRUE(farm == mine) << "frame " << frame << " differs from the local render";
        // Each task had the frame's package alone; the maps kept for it went with the export's temporary folder.
        const QString frameDir = jobDir + QStringLiteral("/frames/%1").arg(frame, 4, 10, QLatin1Char('0'));
        const QString texture = packagedTexture(frameDir + QStringLiteral("/frame_collected"));
        ASSERT_FALSE(texture.isEmpty()) << "frame " << frame;
        // The RIB names the texture relative to the package folder, so the two are joined to find
        // the file.
        EXPECT_TRUE(QFileInfo::exists(frameDir + QStringLiteral("/frame_collected/") + texture)) << qPrintable(texture);
        EXPECT_FALSE(QFileInfo::exists(frameDir + QStringLiteral("/temp")));
    }
    // The sequence moves: the frames are not all one image.
    EXPECT_FALSE(load(image(1)) == load(image(12)));

    const ToolRun status = vexo(onJob("status", jobId));
    ASSERT_EQ(status.exitCode, 0) << qPrintable(status.err);
    // The text is compared with its column spacing, so a change to the layout of the status output
    // shows up here. Finished frames are listed as ranges.
    EXPECT_TRUE(status.out.contains(QStringLiteral("done     12  1-12"))) << qPrintable(status.out);
    EXPECT_TRUE(status.out.contains(QStringLiteral("failed   0\n"))) << qPrintable(status.out);
    // Nothing is left to resubmit.
    const ToolRun again = vexo(onJob("resubmit", jobId));
    // Having nothing to do is a success, and as no job was made, no id is printed.
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.isEmpty()) << qPrintable(again.out);
}

// A frame that renders for a few seconds, so that it is cancelled in the middle.
TEST_F(Farm, ACancelledTaskLeavesNoImageAndResubmitRendersJustThatFrame)
{
    // 25 times the pixels of the 64 by 48 scenes, and 6 samples each way instead of 1. The render
    // has to last long enough for the cancel to reach it.
    const QString shot = scene(QStringLiteral("slow.json"), 320, 240, 6, QStringLiteral("none"));
    const ToolRun submitted = vexo(submit(shot, QStringLiteral("1-3")));
    ASSERT_EQ(submitted.exitCode, 0) << qPrintable(submitted.err);
    const QString jobId = submitted.out.trimmed();
    // State files are named by frame number, not by task index, unlike the scancel argument below.
    const QString state2 = jobDir + QStringLiteral("/state/0002");
    ASSERT_TRUE(waitFor([&] { return readAll(state2).startsWith(QLatin1String("running")); }));
    // The state turns to running as the task begins. The pause lets the render get under way, so
    // that the cancel falls in the middle of it.
    QThread::msleep(700);
    // If the image were already there, the cancel would come too late and the rest of the test
    // would prove nothing.
    ASSERT_FALSE(QFileInfo::exists(image(2))) << "the frame was done before it could be cancelled";
    // Task indices count the job's frames from 0: frame 2 is task 1.
    const ToolRun cancel = run(QStringLiteral("scancel"), {jobId + QStringLiteral("_1")});
    ASSERT_EQ(cancel.exitCode, 0) << qPrintable(cancel.err);

    // Wait for the job to end, then look at what the cancelled task left.
    ASSERT_TRUE(waitFor([&] {
        // A cancelled frame counts as failed, so the job has ended once no frame is pending or
        // running.
        const ToolRun s = vexo(onJob("status", jobId));
        return s.out.contains(QStringLiteral("pending  0")) && s.out.contains(QStringLiteral("running  0"));
    }));
    EXPECT_FALSE(QFileInfo::exists(image(2)));
    // Hidden files are listed as well, so a half-written image under a dotted name would also be
    // found. QDir sorts by name by default, which fixes the order for the comparison.
    QStringList left = QDir(dir + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{QStringLiteral("shot.0001.png"), QStringLiteral("shot.0003.png")}));
    const ToolRun status = vexo(onJob("status", jobId));
    // One failed frame, and it is frame 2: the first number is the count, the second the frame.
    EXPECT_TRUE(status.out.contains(QStringLiteral("failed   1  2"))) << qPrintable(status.out);
    EXPECT_TRUE(status.err.contains(QStringLiteral("frame 2 failed: CANCELLED"))) << qPrintable(status.err);
    EXPECT_TRUE(status.err.contains(logFile(2))) << qPrintable(status.err);

    // Noted before the resubmission. If the time is the same afterwards, frame 1 was not written
    // again.
    const QDateTime first = QFileInfo(image(1)).lastModified();
    const ToolRun again = vexo(onJob("resubmit", jobId) + QStringList{QStringLiteral("--wait")});
    ASSERT_EQ(again.exitCode, 0) << qPrintable(again.err);
    // A resubmission is a new Slurm job with an id of its own, but it keeps its records in the
    // same job folder.
    const QString newId = again.out.trimmed();
    ASSERT_NE(newId, jobId);
    // One array, the job folder's second list, of frame 2 alone.
    EXPECT_EQ(readAll(jobDir + QStringLiteral("/jobs/") + newId), newId + QStringLiteral(" 2\n"));
    EXPECT_EQ(readAll(jobDir + QStringLiteral("/arrays/2")), QStringLiteral("2\n"));
    EXPECT_TRUE(QFileInfo::exists(image(2)));
    EXPECT_EQ(QFileInfo(image(1)).lastModified(), first);
    EXPECT_FALSE(load(image(2)).isNull());
}

TEST_F(Farm, AFrameWhosePackageLacksATextureFailsAloneWithItsLog)
{
    const QString shot = scene(QStringLiteral("shot.json"), 64, 48, 1, QStringLiteral("none"));
    // The job script and sbatch take the folder's name as it is.
    jobDir = dir + QStringLiteral("/job 'one' 100%a");
    // Nothing starts until the package is spoilt.
    setPartition("DOWN");
    // The submit succeeds although the partition is down: the packages are exported and the job
    // waits in the queue, so a package can still be changed before its task reads it.
    const ToolRun submitted = vexo(submit(shot, QStringLiteral("1-3")));
    ASSERT_EQ(submitted.exitCode, 0) << qPrintable(submitted.err);
    const QString jobId = submitted.out.trimmed();
    const QString package = jobDir + QStringLiteral("/frames/0002/frame_collected");
    const QString texture = packagedTexture(package);
    ASSERT_FALSE(texture.isEmpty());
    // Only frame 2's package loses the texture. Each frame has a package of its own, so the other
    // two must not notice.
    ASSERT_TRUE(QFile::remove(package + QLatin1Char('/') + texture));
    setPartition("UP");

    // Follows the job to its end and exits with 1 because one frame failed, even though the others
    // were rendered.
    const ToolRun followed = vexo(onJob("status", jobId) + QStringList{QStringLiteral("--wait")});
    EXPECT_EQ(followed.exitCode, 1) << qPrintable(followed.err);
    // Slurm writes an exit code as code:signal, so 1:0 is a program that returned 1 and was not
    // ended by a signal.
    EXPECT_TRUE(followed.err.contains(QStringLiteral("frame 2 failed: FAILED (exit code 1:0); log ") + logFile(2)))
        << qPrintable(followed.err);
    EXPECT_FALSE(followed.err.contains(QStringLiteral("frame 1 failed")));
    EXPECT_FALSE(followed.err.contains(QStringLiteral("frame 3 failed")));
    EXPECT_TRUE(QFileInfo::exists(image(1)));
    EXPECT_TRUE(QFileInfo::exists(image(3)));
    EXPECT_FALSE(QFileInfo::exists(image(2)));
    // The log must name the file that is missing, so that the cause can be found without opening
    // the package.
    EXPECT_TRUE(readAll(logFile(2)).contains(QStringLiteral("texturename \"%1\": no such file").arg(texture)))
        << qPrintable(readAll(logFile(2)));
}

// Uses no fixture, so it also runs where Slurm or root is missing. These refusals must therefore
// come without a cluster's help.
TEST(FarmSubmit, RefusesWhatItCannotSubmit)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("farmargs"));
    const QString scene = QStringLiteral(VX_EXAMPLES_DIR) + QStringLiteral("/shadows.json");
    QDir().mkpath(dir + QStringLiteral("/used"));
    // An empty farm.json is enough to mark the folder as holding a job: it is the file's presence
    // that the submit goes by here.
    QFile record(dir + QStringLiteral("/used/farm.json"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.close();
    const QString job = dir + QStringLiteral("/job");
    // Code 2 is for a command line that is wrong in itself. Code 1 is for a proper one that cannot
    // be carried out, such as a scene that does not exist or a folder already in use. The first
    // two cases show that runs of # are counted over the whole path, folders included.
    const struct
    {
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {{"submit", scene, "--frames", "1-3", "-o", "out/a.##.#.png", "--jobdir", job}, 2, "more than one run of #"},
        {{"submit", scene, "--frames", "1-3", "-o", "o##/#a#.png", "--jobdir", job}, 2, "more than one run of #"},
        {{"submit", scene, "--frames", "1-3", "-o", "a.png", "--jobdir", job, "--skip-existing", "--overwrite"},
         2,
         "--skip-existing and --overwrite exclude each other"},
        {{"submit", scene, "--frames", "1-3", "-o", "a.png", "--jobdir", job, "--time"}, 2, "--time: unknown option"},
        {{"submit", scene, "--frames", "1-3", "-o", "a.####.bmp", "--jobdir", job}, 2, "vexo writes .png"},
        {{"submit", scene, "--frames", "3-1", "-o", "a.####.png", "--jobdir", job}, 2, "--frames: expected FIRST-LAST"},
        {{"submit", scene, "--frames", "1-3", "-o", "a.####.png"}, 2, "--jobdir DIR are needed"},
        {{"submit", scene, "--frames", "1-3", "-o", "a.####.png", "--jobdir", job, "--cpus-per-task", "0"},
         2,
         "--cpus-per-task: expected a whole number above 0"},
        {{"submit", dir + "/none.json", "--frames", "1-3", "-o", "a.####.png", "--jobdir", job}, 1, "no such scene"},
        {{"submit", scene, "--frames", "1-3", "-o", "a.####.png", "--jobdir", dir + "/used"}, 1, "holds a job already"},
        {{"status", "12", "--jobdir", job}, 1, "holds no farm job"},
        {{"resubmit", "12"}, 2, "give JOBID --jobdir DIR"},
        {{"cancel"}, 2, "expected submit, status or resubmit"},
    };
    for (const auto& c : cases) {
        const ToolRun r = vexo(QStringList{QStringLiteral("farm")} + c.args);
        EXPECT_EQ(r.exitCode, c.code) << qPrintable(c.args.join(' '));
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << qPrintable(r.err);
    }
    // Nothing was submitted, so nothing was made.
    EXPECT_FALSE(QFileInfo::exists(job));
}

TEST_F(Farm, ASecondSubmitIntoTheFolderIsRefusedAndTheFirstRendersItsOwnScene)
{
    const QString shot = scene(QStringLiteral("shot.json"), 64, 48, 1, QStringLiteral("map"));
    // Rendered with other samples and without the shadow, so that if it got into the first job,
    // the images would differ from the local render of shot.
    const QString other = scene(QStringLiteral("other.json"), 64, 48, 2, QStringLiteral("none"));
    // Started without waiting, because the second submit must arrive while this one is still at
    // work.
    QProcess first;
    first.setProcessEnvironment(vexotest::vexoEnvironment());
    first.start(QStringLiteral(VX_VEXO), submit(shot, QStringLiteral("1-4")) + QStringList{QStringLiteral("--wait")});
    // The second comes while the first exports.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(jobDir + QStringLiteral("/frames/0001")); }));
    // Has no --wait: it must be turned away at once, not held until the first is finished.
    const ToolRun second = vexo(submit(other, QStringLiteral("1-4")));
    EXPECT_EQ(second.exitCode, 1) << qPrintable(second.err);
    EXPECT_TRUE(second.err.contains(QStringLiteral("%1 is in use by another submit").arg(jobDir)))
        << qPrintable(second.err);
    // No job id may be printed for a refused submit, or a script would take it for a job.
    EXPECT_TRUE(second.out.isEmpty()) << qPrintable(second.out);

    ASSERT_TRUE(first.waitForFinished(300000));
    const QString firstErr = QString::fromLocal8Bit(first.readAllStandardError());
    ASSERT_EQ(first.exitCode(), 0) << qPrintable(firstErr);
    EXPECT_TRUE(firstErr.contains(QStringLiteral("4/4 frames done"))) << qPrintable(firstErr);
    // The reference is made from the first scene only, after both submits have ended. Equal images
    // show that the refused submit changed nothing in the first one's packages.
    renderLocally(shot, QStringLiteral("1-4"), dir + QStringLiteral("/local/shot.png"));
    for (int frame = 1; frame <= 4; ++frame) {
        const QImage farm = load(image(frame));
        ASSERT_FALSE(farm.isNull()) << "frame " << frame;
        EXPECT_TRUE(farm == load(dir + QStringLiteral("/local/shot.%1.png").arg(frame, 4, 10, QLatin1Char('0'))))
            << "frame " << frame << " differs from the local render";
    }
}

TEST_F(Farm, AFailedSubmitLeavesAFolderThatTakesASubmitAgain)
{
    const QString shot = scene(QStringLiteral("shot.json"), 64, 48, 1, QStringLiteral("none"));
    // An unknown partition is found before anything is exported.
    const ToolRun partition = vexo(submit(shot, QStringLiteral("1-2")) +
                                   QStringList{QStringLiteral("--partition"), QStringLiteral("nosuch")});
    EXPECT_EQ(partition.exitCode, 1) << qPrintable(partition.err);
    EXPECT_TRUE(partition.err.contains(QStringLiteral("--partition nosuch"))) << qPrintable(partition.err);
    // An export would have announced itself, so the absence of the word shows that the partition
    // was checked first.
    EXPECT_FALSE(partition.err.contains(QStringLiteral("exported"))) << qPrintable(partition.err);
    EXPECT_FALSE(QFileInfo::exists(jobDir));
    // sbatch itself refuses, after the export: what the submit made goes.
    ASSERT_TRUE(QDir().mkpath(jobDir));
    // What follows the bare -- is handed to sbatch as it stands, so the bad option only comes to
    // light there, after the frames have been exported.
    const ToolRun refused = vexo(submit(shot, QStringLiteral("1-2")) +
                                 QStringList{QStringLiteral("--"), QStringLiteral("--no-such-option")});
    EXPECT_EQ(refused.exitCode, 1) << qPrintable(refused.err);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("sbatch failed"))) << qPrintable(refused.err);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("exported 2 frames"))) << qPrintable(refused.err);
    // The folder was there before the submit, so it stays, and of what the submit put into it only
    // the lock file remains. The listing includes hidden files, as the lock's name starts with a
    // dot.
    EXPECT_EQ(QDir(jobDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral(".vexo-farm.lock")});
    // The folder takes a submit.
    const ToolRun submitted = vexo(submit(shot, QStringLiteral("1-2")) + QStringList{QStringLiteral("--wait")});
    ASSERT_EQ(submitted.exitCode, 0) << qPrintable(submitted.err);
    EXPECT_TRUE(submitted.err.contains(QStringLiteral("2/2 frames done"))) << qPrintable(submitted.err);
}

TEST_F(Farm, ImagesOfAnEarlierRunAreTakenOnlyWhenAskedTo)
{
    const QString shot = scene(QStringLiteral("shot.json"), 64, 48, 1, QStringLiteral("none"));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/out")));
    // Not a real image, on purpose: an existing file counts by its name alone, and the text shows
    // at once whether anything has replaced it.
    writeAll(image(2), "an image of an earlier run");
    const ToolRun refused = vexo(submit(shot, QStringLiteral("1-3")));
    EXPECT_EQ(refused.exitCode, 1) << qPrintable(refused.err);
    // The message names the first image in the way and lists the frames concerned, here only frame
    // 2.
    EXPECT_TRUE(refused.err.contains(QStringLiteral("have images already (%1, frames 2)").arg(image(2))))
        << qPrintable(refused.err);
    // The images are checked before the job folder is made, so the refusal leaves nothing to clear
    // up and the same folder serves the next submit.
    EXPECT_FALSE(QFileInfo::exists(jobDir));

    const ToolRun skipping = vexo(submit(shot, QStringLiteral("1-3")) +
                                  QStringList{QStringLiteral("--skip-existing"), QStringLiteral("--wait")});
    ASSERT_EQ(skipping.exitCode, 0) << qPrintable(skipping.err);
    // Frame 2 is left out of the job altogether, so the count is out of 2 and not 3.
    EXPECT_TRUE(skipping.err.contains(QStringLiteral("2/2 frames done"))) << qPrintable(skipping.err);
    EXPECT_EQ(readAll(image(2)), QStringLiteral("an image of an earlier run"));
    // The array's list holds the frames that are left, one to a line. Task 0 is frame 1 and task 1
    // is frame 3, so an index leads to its frame only through this list.
    EXPECT_EQ(readAll(jobDir + QStringLiteral("/arrays/1")), QStringLiteral("1\n3\n"));
    renderLocally(shot, QStringLiteral("1-3"), dir + QStringLiteral("/local/shot.png"));
    for (int frame : {1, 3})
        EXPECT_TRUE(load(image(frame)) ==
                    load(dir + QStringLiteral("/local/shot.%1.png").arg(frame, 4, 10, QLatin1Char('0'))))
            << "frame " << frame;

    // The first folder holds a job by now and would be refused, so this submit gets another.
    jobDir = dir + QStringLiteral("/again");
    const ToolRun overwriting = vexo(submit(shot, QStringLiteral("2-2")) +
                                     QStringList{QStringLiteral("--overwrite"), QStringLiteral("--wait")});
    ASSERT_EQ(overwriting.exitCode, 0) << qPrintable(overwriting.err);
    // The text written at the start has given way to a proper render of frame 2.
    EXPECT_TRUE(load(image(2)) == load(dir + QStringLiteral("/local/shot.0002.png")));
}

TEST_F(Farm, AnExportsWarningsAreShownAndATextureItCouldNotPrepareFailsIt)
{
    const QString shot = scene(QStringLiteral("shot.json"), 64, 48, 1, QStringLiteral("none"));
    setFirstShader(shot, QStringLiteral("nosuchshader"));
    // Only the export's messages matter here, so the tasks are kept from starting. The cluster is
    // stopped with the test, so the partition is not brought up again.
    setPartition("DOWN");
    const ToolRun warned = vexo(submit(shot, QStringLiteral("1-2")));
    ASSERT_EQ(warned.exitCode, 0) << qPrintable(warned.err);
    // Each frame is exported on its own, and its warning must appear under its own number.
    for (const char* frame : {"1", "2"})
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("vexo farm: frame %1: .*shader \"nosuchshader\" not found").arg(frame))
                .match(warned.err)
                .hasMatch())
            << qPrintable(warned.err);
    // What every export says on its way is not repeated.
    EXPECT_FALSE(warned.err.contains(QStringLiteral("Finished Rendering"))) << qPrintable(warned.err);

    // The scene's texture is no image: no package may render it raw.
    writeAll(dir + QStringLiteral("/checker.png"), "not an image");
    jobDir = dir + QStringLiteral("/unprepared");
    // An unknown shader is only warned about, but a texture that cannot be prepared ends the
    // submit.
    const ToolRun failed = vexo(submit(shot, QStringLiteral("1-2")));
    EXPECT_EQ(failed.exitCode, 1) << qPrintable(failed.err);
    // The pattern stops before the number, because either of the two frames may be the one
    // reported.
    EXPECT_TRUE(failed.err.contains(QStringLiteral("the export failed:\n  frame "))) << qPrintable(failed.err);
    EXPECT_TRUE(failed.err.contains(
        QStringLiteral("texture %1/checker.png could not be prepared, so no package is made").arg(dir)))
        << qPrintable(failed.err);
    // A failed export takes back the job folder that it made.
    EXPECT_FALSE(QFileInfo::exists(jobDir));
}

TEST_F(Farm, WaitAsksAgainWhenTheSchedulerTimesOut)
{
    const QString shot = scene(QStringLiteral("shot.json"), 64, 48, 1, QStringLiteral("none"));
    // An squeue whose first two answers time out, as a busy controller's do.
    const QString bin = dir + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString real = QStandardPaths::findExecutable(QStringLiteral("squeue"));
    ASSERT_FALSE(real.isEmpty());
    // Each call of squeue is a new process, so the count is kept in a file. Calls that read 0 and
    // 1 fail with the timeout message, and from 2 on the real squeue takes over with the same
    // arguments. Both paths go in through one call of arg, so a percent sign in the first is not
    // taken for a placeholder.
    writeAll(bin + QStringLiteral("/squeue"),
             QStringLiteral("#!/bin/bash\n"
                            "n=$(cat '%1/count' 2>/dev/null || echo 0)\n"
                            "echo $((n + 1)) >'%1/count'\n"
                            "if [ \"$n\" -lt 2 ]; then\n"
                            "  echo 'squeue: error: slurm_receive_msg: Socket timed out on send/recv operation' >&2\n"
                            "  exit 1\n"
                            "fi\n"
                            "exec '%2' \"$@\"\n")
                 .arg(bin, real)
                 .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(bin + QStringLiteral("/squeue"), QFile::ReadOwner | QFile::ExeOwner));
    QProcessEnvironment env = vexotest::vexoEnvironment();
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    const ToolRun r = run(QStringLiteral(VX_VEXO),
                          submit(shot, QStringLiteral("1-2")) + QStringList{QStringLiteral("--wait")}, 300000, env);
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    // Once for each failed call: the errors are passed on to the user and not swallowed, yet the
    // wait goes on and ends well.
    EXPECT_EQ(r.err.count(QStringLiteral("Socket timed out")), 2) << qPrintable(r.err);
    // The pause grows with each failure, from 1 s after the first to 2 s after the second.
    EXPECT_TRUE(r.err.contains(QStringLiteral("asking again in 1 s"))) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains(QStringLiteral("asking again in 2 s"))) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains(QStringLiteral("2/2 frames done"))) << qPrintable(r.err);
}

TEST_F(Farm, TheClustersUsualLimitsAndOtherSbatchOptionsReachTheTasks)
{
    const QString shot = scene(QStringLiteral("shot.json"), 64, 48, 1, QStringLiteral("none"));
    // A waiting job keeps its settings in the controller, where scontrol can show them, and no
    // task has to run under the tiny memory limit given below.
    setPartition("DOWN");
    const ToolRun submitted = vexo(submit(shot, QStringLiteral("1-2")) +
                                   QStringList{QStringLiteral("--time"), QStringLiteral("00:07:00"),
                                               QStringLiteral("--mem"), QStringLiteral("1"), QStringLiteral("--"),
                                               QStringLiteral("--comment=vexo test"), QStringLiteral("--nice=5")});
    ASSERT_EQ(submitted.exitCode, 0) << qPrintable(submitted.err);
    // With -o scontrol prints each job on a single line, which is then searched for the fields.
    const ToolRun job = run(QStringLiteral("scontrol"), {QStringLiteral("-o"), QStringLiteral("show"),
                                                         QStringLiteral("job"), submitted.out.trimmed()});
    ASSERT_EQ(job.exitCode, 0) << qPrintable(job.err);
    // Slurm reads a memory size without a unit as megabytes, so --mem 1 comes back as 1M.
    for (const char* field : {"TimeLimit=00:07:00", "Comment=vexo test", "Nice=5", "MinMemoryNode=1M"})
        EXPECT_TRUE(job.out.contains(QLatin1String(field))) << field << " in " << qPrintable(job.out);
    // A resubmission asks for the same.
    EXPECT_TRUE(readAll(jobDir + QStringLiteral("/farm.json")).contains(QStringLiteral("--time=00:07:00")));
}

// A cluster whose arrays hold four tasks (indices 0-3).
class SmallArrayFarm : public Farm
{
protected:
    // The start script takes the array limit from the environment, so it is set before the cluster
    // starts. It is taken back afterwards so that later clusters are not small too. A skip inside
    // Farm::SetUp returns only from that method, so the last line is still reached.
    void SetUp() override
    {
        qputenv("SLURM_MAX_ARRAY_SIZE", "4");
        Farm::SetUp();
        qunsetenv("SLURM_MAX_ARRAY_SIZE");
    }
};

TEST_F(SmallArrayFarm, FramesAboveMaxArraySizeRenderInArraysOfThatSize)
{
    const QString shot = scene(QStringLiteral("shot.json"), 64, 48, 1, QStringLiteral("map"));
    // No run of #: the number goes before the extension, as for vexo render.
    const ToolRun submitted = vexo({QStringLiteral("farm"), QStringLiteral("submit"), shot, QStringLiteral("--frames"),
                                    QStringLiteral("20-29"), QStringLiteral("-o"),
                                    dir + QStringLiteral("/out/shot.png"), QStringLiteral("--jobdir"), jobDir,
                                    QStringLiteral("--max-running"), QStringLiteral("3"), QStringLiteral("--wait")});
    ASSERT_EQ(submitted.exitCode, 0) << qPrintable(submitted.err);
    // Ten frames in groups of four give 4 + 4 + 2: frames 20-23, 24-27 and 28-29.
    EXPECT_TRUE(submitted.err.contains(QStringLiteral("10 frames in 3 arrays of at most 4 tasks")))
        << qPrintable(submitted.err);
    EXPECT_TRUE(submitted.err.contains(QStringLiteral("10/10 frames done"))) << qPrintable(submitted.err);
    const QString jobId = submitted.out.trimmed();
    // The file ends with a line break, which would otherwise add an empty fourth entry.
    const QStringList arrays =
        readAll(jobDir + QStringLiteral("/jobs/") + jobId).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(arrays.size(), 3) << qPrintable(arrays.join('|'));
    // The file is named after the first array's id, the one printed by the submit, and its first
    // line describes that same array.
    EXPECT_TRUE(arrays[0].startsWith(jobId + QStringLiteral(" ")));
    EXPECT_EQ(readAll(jobDir + QStringLiteral("/arrays/1")), QStringLiteral("20\n21\n22\n23\n"));
    EXPECT_EQ(readAll(jobDir + QStringLiteral("/arrays/3")), QStringLiteral("28\n29\n"));

    renderLocally(shot, QStringLiteral("20-29"), dir + QStringLiteral("/local/shot.####.png"));
    for (int frame = 20; frame <= 29; ++frame)
        EXPECT_TRUE(load(image(frame)) ==
                    load(dir + QStringLiteral("/local/shot.%1.png").arg(frame, 4, 10, QLatin1Char('0'))))
            << "frame " << frame;
    // The first array's id stands for the whole submission: its status covers the frames of all
    // three.
    const ToolRun status = vexo(onJob("status", jobId));
    EXPECT_TRUE(status.out.contains(QStringLiteral("done     10  20-29"))) << qPrintable(status.out);
}

TEST_F(Farm, CtrlCDuringTheExportLeavesNothingBehind)
{
    const QString shot = scene(QStringLiteral("slow.json"), 320, 240, 4, QStringLiteral("map"));
    // A temporary folder of its own, given through VEXO_TEMP, so that whatever is found in it at
    // the end can only come from this run.
    const QString temp = dir + QStringLiteral("/temp");
    ASSERT_TRUE(QDir().mkpath(temp));
    QProcess p;
    QProcessEnvironment env = vexotest::vexoEnvironment();
    env.insert(QStringLiteral("VEXO_TEMP"), temp);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VX_VEXO), submit(shot, QStringLiteral("1-12")));
    // Once the first frame's folder exists, the export is under way and has already written
    // something that must be cleared up.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(jobDir + QStringLiteral("/frames/0001")); }));
    // The signal goes to the vexo process alone, whereas Ctrl-C in a terminal reaches the whole
    // foreground group. Any helpers have to be ended by vexo itself.
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGINT), 0);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // 128 + 2, the shell's way of reporting an end by SIGINT, whose number is 2.
    EXPECT_EQ(p.exitCode(), 130) << qPrintable(err);
    EXPECT_TRUE(err.contains(QStringLiteral("submit cancelled"))) << qPrintable(err);
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(jobDir));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/out")));
    // Lists hidden files as well, so that a leftover with a dotted name is not missed.
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // With -h squeue leaves out its heading, so empty output means that no job is queued or
    // running.
    const ToolRun queue = run(QStringLiteral("squeue"), {QStringLiteral("-h")});
    EXPECT_TRUE(queue.out.trimmed().isEmpty()) << qPrintable(queue.out);
}
