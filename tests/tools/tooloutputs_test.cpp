// What shaderdl and tdlmake do with the name they are told to write: a pipe
// is written into, a folder refused, a '%' in a folder's name taken as it is.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One tool under test: the program to start and a function that builds its command line, needed
// because the two take their output in different places. The tests that loop over the table below
// run the same checks on both.
struct Tool
{
    const char* name;
    QStringList (*arguments)(const QString& dir, const QString& output);
};

// The output follows -o and comes before the source.
QStringList shaderdlArguments(const QString& dir, const QString& output)
{
    return {QStringLiteral("-o"), output, dir + QStringLiteral("/plain.sl")};
}

// Here the output is the last argument, after the input image.
QStringList tdlmakeArguments(const QString& dir, const QString& output)
{
    return {QStringLiteral("-mode"), QStringLiteral("periodic"), dir + QStringLiteral("/in.png"), output};
}

const Tool tools[] = {{VX_SHADERDL, shaderdlArguments}, {VX_TDLMAKE, tdlmakeArguments}};

// Hidden and system entries are included so that leftover dot files and pipes are seen too. QDir
// sorts by name by default, so two listings can be compared directly.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// lstat does not follow links, so a link put in place of the output would show as a link. A
// missing path gives 0, which matches no file type.
mode_t typeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A file that cannot be opened and an empty one both give an empty array, so one isEmpty check
// covers both.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives each test a fresh folder with an input for either tool. The tests compare the folder's
// listing with the one taken at the end of SetUp to find anything a tool left behind, so they must
// first remove what they made themselves.
class ToolOutputs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = vxtest::makeTempDir(QStringLiteral("tooloutputs"));
        tmp = dir + QStringLiteral("/tmp");
        ASSERT_TRUE(QDir().mkpath(tmp));
        QFile source(dir + QStringLiteral("/plain.sl"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.write("surface plain(float Kd = 0.5) { Ci = Cs * Kd; }\n");
        // Closing writes the buffered text out before a tool reads the file.
        source.close();
        QImage image(64, 32, QImage::Format_ARGB32);
        image.fill(qRgba(200, 100, 50, 128));
        ASSERT_TRUE(image.save(dir + QStringLiteral("/in.png"), "PNG"));
        // Has to come last, as the listing must already hold in.png, plain.sl and the tmp folder.
        inputs = entries(dir);
    }

    // Runs the tool with the test's own temporary folder.
    int run(const Tool& tool, const QString& output, QString* stdErr = nullptr)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Temporary files that follow TMPDIR land in a folder the test can inspect for leftovers.
        env.insert(QStringLiteral("TMPDIR"), tmp);
        p.setProcessEnvironment(env);
        p.start(QString::fromUtf8(tool.name), tool.arguments(dir, output));
        // A tool that hangs, for instance on a pipe, is killed after 30 seconds and counts as -1
        // instead of stalling the whole test program.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (stdErr)
            *stdErr = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString dir, tmp;
    QStringList inputs;
};

TEST_F(ToolOutputs, APipeIsWrittenIntoAndStaysAPipe)
{
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        // A run into an ordinary file gives the output to expect; the file is then removed so that
        // the final listing can match.
        const QString plain = dir + QStringLiteral("/plain.out");
        ASSERT_EQ(run(tool, plain), 0);
        const QByteArray expected = readFile(plain);
        ASSERT_FALSE(expected.isEmpty());
        QFile::remove(plain);

        const QString fifo = dir + QStringLiteral("/fifo");
        const QByteArray fifoName = QFile::encodeName(fifo);
        ASSERT_EQ(::mkfifo(fifoName.constData(), 0644), 0);
        // Held open for writing until the tool has ended, so that the reader
        // neither waits for a writer that never comes nor stops before the tool writes.
        const int holder = ::open(fifoName.constData(), O_RDWR);
        ASSERT_GE(holder, 0);
        // Opening a pipe for reading blocks until it has a writer; the holder is one already, so
        // this returns at once.
        const int readEnd = ::open(fifoName.constData(), O_RDONLY);
        ASSERT_GE(readEnd, 0);
        QByteArray received;
        // The pipe has to be drained while the tool runs. Its buffer is limited, so a larger
        // output would block the tool while run waits for it to end.
        std::thread reader([&] {
            char buffer[65536];
            ssize_t n;
            // read gives 0 once no writer is left, which is after the tool has ended and the
            // holder is closed.
            while ((n = ::read(readEnd, buffer, sizeof buffer)) > 0)
                received.append(buffer, int(n));
            ::close(readEnd);
        });
        QString stdErr;
        const int code = run(tool, fifo, &stdErr);
        ::close(holder);
        // The holder must be closed before this join, or the reader would wait for ever. After the
        // join the received bytes can be read without a lock.
        reader.join();
        EXPECT_EQ(code, 0) << stdErr.toStdString();
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received.left(4) == expected.left(4));
        // Writing a temporary file and renaming it over the name would have turned the pipe into a
        // regular file.
        EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO));
        EXPECT_TRUE(entries(tmp).isEmpty()) << entries(tmp).join(' ').toStdString();
        QFile::remove(fifo);
        EXPECT_EQ(entries(dir), inputs);
    }
}

TEST_F(ToolOutputs, AFolderIsRefusedAndKept)
{
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        const QString folder = dir + QStringLiteral("/folder.out");
        ASSERT_TRUE(QDir().mkpath(folder));
        QString stdErr;
        EXPECT_EQ(run(tool, folder, &stdErr), 1);
        EXPECT_TRUE(stdErr.contains(QStringLiteral("cannot write ") + folder + QStringLiteral(": it is a folder")))
            << stdErr.toStdString();
        // Exactly one line: the refusal, with no further message after it.
        EXPECT_EQ(stdErr.count(QLatin1Char('\n')), 1) << stdErr.toStdString();
        EXPECT_EQ(typeOf(folder), mode_t(S_IFDIR));
        EXPECT_TRUE(entries(folder).isEmpty());
        // rmdir removes nothing but an empty folder, so anything written inside would also show in
        // the listing below.
        QDir().rmdir(folder);
        EXPECT_EQ(entries(dir), inputs);
    }
}

TEST_F(ToolOutputs, APercentInTheNameIsTakenAsItIs)
{
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        const QString folder = dir + QStringLiteral("/pc%x");
        ASSERT_TRUE(QDir().mkpath(folder));
        QString stdErr;
        // Both the folder and the file hold a sequence that printf-style formatting would expand.
        // The output must be found under the literal name, with nothing else beside it.
        const QString output = folder + QStringLiteral("/o%d.out");
        EXPECT_EQ(run(tool, output, &stdErr), 0) << stdErr.toStdString();
        EXPECT_FALSE(readFile(output).isEmpty());
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("o%d.out")});
        QDir(folder).removeRecursively();
        EXPECT_EQ(entries(dir), inputs);
    }
}

TEST_F(ToolOutputs, TexturesArePreparedInAFolderWhoseNameHoldsAPercent)
{
    // As a farm job folder named job_50% holds the scene and its prepared textures.
    const QString job = dir + QStringLiteral("/job_50%");
    ASSERT_TRUE(QDir().mkpath(job + QStringLiteral("/temp")));
    ASSERT_TRUE(QFile::copy(dir + QStringLiteral("/in.png"), job + QStringLiteral("/in.png")));
    QFile scene(job + QStringLiteral("/scene.json"));
    ASSERT_TRUE(scene.open(QIODevice::WriteOnly));
    scene.write(R"({
  "settings": {"size": [16, 12], "frames": 1, "camera": "main"},
  "materials": [{"name": "painted", "shader": "paintedplastic", "texture": "in.png"}],
  "nodes": [{"name": "card", "type": "plane", "size": [2, 2], "material": "painted"}],
  "lights": [{"name": "fill", "type": "ambient", "intensity": 1}],
  "cameras": [{"name": "main", "fov": 40, "transform": {"translate": [0, 2, 3], "lookAt": [0, 0, 0]}}]
}
)");
    // The scene must be on disk in full before vexo starts to read it.
    scene.close();
    QProcess vexo;
    vexo.start(QStringLiteral(VX_VEXO),
               {QStringLiteral("--temp"), job + QStringLiteral("/temp"), QStringLiteral("render"), scene.fileName(),
                QStringLiteral("-o"), job + QStringLiteral("/out.png")});
    const bool finished = vexo.waitForFinished(120000);
    // The process is ended before the assertion, which leaves the test at once when it fails.
    if (!finished) {
        vexo.kill();
        vexo.waitForFinished();
    }
    ASSERT_TRUE(finished);
    const QString log = QString::fromUtf8(vexo.readAllStandardOutput() + vexo.readAllStandardError());
    EXPECT_EQ(vexo.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Ran tdlmake on image ") + job + QStringLiteral("/in.png")))
        << log.toStdString();
    // A render whose texture cannot be prepared falls back to the original image and can still
    // exit with 0, so the exit code alone proves nothing about tdlmake.
    EXPECT_FALSE(log.contains(QStringLiteral("could not be prepared"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("tdlmake failed"))) << log.toStdString();
    EXPECT_TRUE(QFile::exists(job + QStringLiteral("/out.png")));
}

TEST_F(ToolOutputs, AStoppedTdlmakeLeavesNoPartialOutput)
{
    // Large enough that the tool is still writing when it is stopped.
    QImage big(4096, 4096, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y) {
        // Rows are written through a pointer, as an RGB32 pixel is one QRgb; a setPixel call for
        // each of the 16.7 million pixels would be slow.
        auto* row = reinterpret_cast<QRgb*>(big.scanLine(y));
        for (int x = 0; x < big.width(); ++x)
            row[x] = qRgb((x * 7 + y) & 255, (y * 13) & 255, (x ^ y) & 255);
    }
    const QString input = dir + QStringLiteral("/big.tif");
    ASSERT_TRUE(big.save(input, "TIFF"));
    // Taken after the input is saved, so that any further entry comes from the tool.
    const QStringList before = entries(dir);
    const QString output = dir + QStringLiteral("/big.tdl");
    QProcess p;
    // Started directly and not through run, which returns only after the tool has ended and so
    // leaves no moment to stop it.
    p.start(QStringLiteral(VX_TDLMAKE), {QStringLiteral("-deflate"), input, output});
    ASSERT_TRUE(p.waitForStarted());
    // Stopped once its temporary folder is there.
    const bool writing = vxtest::waitFor(
        [&] { return entries(dir).size() > before.size() || p.state() == QProcess::NotRunning; }, 20000);
    // The wait also succeeds when the tool has already ended, a case the next check tells apart
    // and skips.
    ASSERT_TRUE(writing);
    if (p.state() == QProcess::NotRunning)
        GTEST_SKIP() << "tdlmake ended before it could be stopped";
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    // QProcess reports death by a signal as CrashExit, so the tool has to end by the signal itself
    // and not through an ordinary exit after cleaning up.
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    // Neither the temporary folder nor a partly written big.tdl may remain.
    EXPECT_EQ(entries(dir), before);
}

} // namespace
