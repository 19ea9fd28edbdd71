/*
 * Runs the vexo program's render command and checks what a caller sees of it: exit code, error
 * lines, the image's pixels, and which files are left behind. Plain runs go through
 * vexotest::vexo, which returns once the program has ended; render() adds the ball scene and loads
 * the picture. The two Ctrl-C tests start the program through QProcess themselves, because they
 * need its process id while it is still running. Each test works in a temporary folder of its own,
 * so checks that a file is absent do not meet another test's output.
 */
#include "testsupport.h"
#include "vexorun.h"

#include "vxapp.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

namespace {

const QString ballScene = QStringLiteral(VX_VEXO_TESTS "/scenes/ball.json");

// Returns the path to pass to vexo. The QFile goes out of scope on return, which flushes and
// closes it, so the program reads complete text. The name is fixed: a second call with the same
// folder replaces the first scene.
QString writeScene(const QString& dir, const char* json)
{
    const QString file = dir + QStringLiteral("/scene.json");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(json);
    return file;
}

TEST(VexoRender, EveryFailureExitsNonZeroWithOneLineSayingWhy)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("render-errors"));
    const QString noCamera = writeScene(dir, R"({"nodes": [{"name": "b", "type": "sphere"}]})");
    // A home folder with no plug-ins in it, for the row where the renderer's provider cannot be
    // found.
    const QString emptyHome = vxtest::makeTempDir(QStringLiteral("emptyhome"));
    const QString out = dir + QStringLiteral("/out.png");
    // A folder cannot be made under a plain file, not even by root.
    const QString plainFile = dir + QStringLiteral("/plain");
    // Opening for writing creates the file, and the temporary object closes it at the end of the
    // statement, leaving an empty plain file.
    QFile(plainFile).open(QIODevice::WriteOnly);
    // In these rows, code 2 goes with arguments that are wrong in themselves or for the image, and
    // 1 with a run that fails on its files, scene or plug-in. The region row is off by one: its
    // corners are inclusive, so in an image 64 pixels wide the last column is 63, and 64 lies just
    // outside.
    const struct {
        QStringList args;
        int code;
        QByteArray says;
        bool before = true; // fails before the renderer can say anything
    } cases[] = {
        {{"render", dir + "/missing.json", "-o", out}, 1, "cannot read"},
        {{"render", noCamera, "-o", out}, 1, "the scene has no camera"},
        {{"render", QStringLiteral(VX_VEXO_TESTS "/scenes/broken.json"), "-o", out}, 1,
         "lights[0].type: unknown light type \"area\""},
        {{"--home", emptyHome, "render", ballScene, "-o", out}, 1, "provides VxDelightRenderer"},
        {{"render", ballScene, "-o", out, "--region", "0,0,64,10"}, 2, "the region does not fit in the 64x48 image"},
        {{"render", ballScene, "-o", out, "--frames", "x"}, 2, "render: --frames: \"x\" is not a whole number"},
        {{"render", ballScene}, 2, "render: no image given"},
        {{"render", ballScene, "-o", plainFile + "/sub/out.png"}, 1, "cannot make the folder " + plainFile.toUtf8()},
        {{"render", ballScene, "--rib", plainFile + "/f12.rib"}, 1, "cannot make the folder " + plainFile.toUtf8()},
    };
    for (const auto& c : cases) {
        const vexotest::VexoRun r = vexotest::vexo(c.args);
        // All rows share this path, so an image written by one failing run would also be seen by
        // the rows after it.
        EXPECT_FALSE(QFile::exists(out)) << qPrintable(c.args.join(' '));
        EXPECT_EQ(r.exitCode, c.code) << qPrintable(c.args.join(' ')) << "\n" << qPrintable(r.err);
        // Trimming first keeps the final newline from counting as a line. Splitting an empty text
        // still gives one empty entry, so last() below is valid even when the program said
        // nothing.
        const QStringList lines = r.err.trimmed().split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("vexo: "))) << qPrintable(r.err);
        EXPECT_TRUE(lines.last().contains(QString::fromUtf8(c.says))) << qPrintable(r.err) << "\n  wanted: " << c.says.constData();
        if (c.before) {
            EXPECT_EQ(lines.size(), 1) << qPrintable(r.err);
        }
    }
}

// The tests below need the plug-in's render.

QImage render(const QStringList& extra, const QString& out)
{
    const vexotest::VexoRun r = vexotest::vexo(QStringList{QStringLiteral("render"), ballScene, QStringLiteral("-o"), out} + extra);
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    // One pixel format for all pictures lets the tests compare them channel by channel. With
    // --frames the files carry frame numbers and nothing is at the plain path, so the result is a
    // null image and the caller reads the numbered files itself.
    return QImage(out).convertToFormat(QImage::Format_RGBA8888);
}

TEST(VexoRender, AStillMatchesItsReferenceAndTheLightingItShouldHave)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("render"));
    const QImage image = render({}, dir + QStringLiteral("/ball.png"));
    ASSERT_EQ(image.size(), QSize(64, 48));
    const QImage reference = QImage(QStringLiteral(VX_VEXO_TESTS "/reference/ball.png")).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(reference.size(), image.size());
    // 2 of 255 leaves room for rounding of a different processor or compiler; a
    // moved edge, a changed shader or lost light differs by far more.
    EXPECT_LE(vxtest::largestDifference(image, reference), vxtest::tolerance::OtherMachine);

    // A matte grey (0.5) sphere lit head-on by a distant light of intensity 1:
    // at its centre N.L = 1, so 0.5, or 128 of 255; the corners see nothing.
    const QRgb centre = image.pixel(32, 24);
    // 0.5 * 255 is 127.5, so 128 after rounding, and 125 to 131 passes.
    EXPECT_NEAR(qRed(centre), 128, 3);
    EXPECT_NEAR(qGreen(centre), 128, 3);
    EXPECT_EQ(qAlpha(centre), 255);
    // Zero means all four channels, alpha included: the background must be transparent, not opaque
    // black.
    EXPECT_EQ(image.pixel(0, 0), 0u);
}

TEST(VexoRender, ARegionMatchesTheFullRenderInsideAndIsTransparentOutside)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("region"));
    const QImage full = render({}, dir + QStringLiteral("/full.png"));
    // A QRect made from two points includes both, as --region does: columns 20 to 45 and rows 10
    // to 33, 26 x 24 pixels.
    const QRect region(QPoint(20, 10), QPoint(45, 33));
    const QImage part = render({QStringLiteral("--region"), QStringLiteral("20,10,45,33")}, dir + QStringLiteral("/part.png"));
    ASSERT_EQ(part.size(), full.size());
    // The same samples land in the same pixels; the tolerance is the reference's.
    EXPECT_LE(vxtest::largestDifference(full, part, [&](int x, int y) { return region.contains(x, y); }),
              vxtest::tolerance::OtherMachine);
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            if (!region.contains(x, y)) {
                // Stops at the first wrong pixel; a region that was ignored would otherwise report
                // up to 2448 of them.
                ASSERT_EQ(part.pixel(x, y), 0u) << x << "," << y;
            }
}

TEST(VexoRender, ASequenceIsNumberedByFrameAndExrIsWritten)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("sequence"));
    // The folders of -o are made before the render.
    const QString out = dir + QStringLiteral("/new/deeper");
    // The range includes both ends, and the frame number goes before the suffix, padded to four
    // digits.
    render({QStringLiteral("--frames"), QStringLiteral("3-4"), QStringLiteral("--size"), QStringLiteral("32x24")},
           out + QStringLiteral("/seq.png"));
    for (const char* name : {"seq.0003.png", "seq.0004.png"})
        EXPECT_EQ(QImage(out + QLatin1Char('/') + QLatin1String(name)).size(), QSize(32, 24)) << name;
    // Written under a temporary name and renamed: nothing else is left, and
    // the image has the mode any new file gets.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("seq.0003.png"), QStringLiteral("seq.0004.png")}));
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // mode expected below is 0666 & ~022 = 0644; a temporary file private to its owner would keep
    // 0600 through the rename and fail.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(out + QStringLiteral("/seq.0003.png")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    const vexotest::VexoRun r = vexotest::vexo({QStringLiteral("render"), ballScene, QStringLiteral("-o"),
                                               dir + QStringLiteral("/ball.exr")});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    QFile exr(dir + QStringLiteral("/ball.exr"));
    ASSERT_TRUE(exr.open(QIODevice::ReadOnly));
    EXPECT_EQ(exr.read(4), QByteArray("\x76\x2f\x31\x01", 4)); // OpenEXR's magic number
}

TEST(VexoRender, SettingsGivenForOneRunLeaveTheSettingsFileAsItWas)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("progressive"));
    const QString settings = dir + QStringLiteral("/VexoStudio.ini");
    const QByteArray before("[3Delight]\nProgressiveRender=false\nRIBFilename=/tmp/x.rib\n");
    {
        // The block closes the file, so its text is on disk before vexo starts.
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    const vexotest::VexoRun r = vexotest::vexo({QStringLiteral("--settings"), settings, QStringLiteral("render"), ballScene,
                                               QStringLiteral("-o"), dir + QStringLiteral("/p.png"),
                                               QStringLiteral("--progressive")});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // --progressive makes the run work on its own copy of the settings, which must be gone by now.
    // The pattern matches a copy from any run, so another vexo using the same temporary folder at
    // this moment would fail the check.
    EXPECT_TRUE(QDir(vxApp->getTempPath()).entryList({QStringLiteral("vexo-settings-*")}).isEmpty());
}

// The stored settings ask for a RIB file instead of a picture; -o on the command line must win for
// this run without changing what is stored.
TEST(VexoRender, AnImageAskedForIsRenderedWhenTheStoreSaysRenderToRib)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("storedrib"));
    const QString settings = dir + QStringLiteral("/VexoStudio.ini");
    const QString rib = dir + QStringLiteral("/stored.rib");
    const QByteArray before = "[3Delight]\nRenderToRIB=true\nRIBFilename=" + rib.toUtf8() + "\n";
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    const QString out = dir + QStringLiteral("/image.png");
    const vexotest::VexoRun r =
        vexotest::vexo({QStringLiteral("--settings"), settings, QStringLiteral("render"), ballScene, QStringLiteral("-o"), out});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_FALSE(QFile::exists(rib));
    // The same image as a render with settings that never asked for RIB.
    const QImage image = QImage(out).convertToFormat(QImage::Format_RGBA8888);
    const QImage plain = render({}, dir + QStringLiteral("/plain.png"));
    ASSERT_EQ(image.size(), plain.size());
    EXPECT_EQ(vxtest::largestDifference(image, plain), vxtest::tolerance::Same);
    // Two empty images would also be equal, so the picture must show something.
    EXPECT_NE(plain.pixel(plain.width() / 2, plain.height() / 2), 0u) << "the ball is in the middle of the frame";
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

} // namespace

namespace {

TEST(VexoRender, CtrlCTheMomentTheRunsSettingsAppearLeavesNothingBehind)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("earlycancel"));
    // The interrupt lands at a slightly different point of the start-up each time, so repeating
    // gives a narrow gap in the clean-up more chances to show.
    for (int round = 0; round < 20; ++round) {
        // A fresh folder per round: a settings file seen in it can only come from this round's
        // process.
        const QString temp = dir + QStringLiteral("/temp%1").arg(round);
        ASSERT_TRUE(QDir().mkpath(temp));
        QProcessEnvironment env = vexotest::vexoEnvironment();
        env.insert(QStringLiteral("VEXO_TEMP"), temp);
        QProcess p;
        p.setProcessEnvironment(env);
        // --progressive makes the run's own copy of the settings.
        p.start(QStringLiteral(VX_VEXO), {QStringLiteral("render"), ballScene, QStringLiteral("-o"),
                                          dir + QStringLiteral("/early.png"), QStringLiteral("--progressive"),
                                          QStringLiteral("--size"), QStringLiteral("2000x1500")});
        ASSERT_TRUE(p.waitForStarted());
        QDir watched(temp);
        bool sent = false;
        while (!sent && p.state() == QProcess::Running) {
            // Looks again without pausing, so that the signal follows the file's appearance as
            // closely as it can.
            if (!watched.entryList({QStringLiteral("vexo-settings-*")}, QDir::Files).isEmpty()) {
                ::kill(pid_t(p.processId()), SIGINT);
                sent = true;
            }
        }
        ASSERT_TRUE(sent) << "round " << round << ": vexo ended before its settings copy appeared";
        ASSERT_TRUE(p.waitForFinished(300000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "round " << round;
        // 130 is 128 plus SIGINT's number, 2. Together with the normal exit above, it shows that
        // vexo caught the signal and ended by itself; a process killed by it would count as
        // crashed.
        EXPECT_EQ(p.exitCode(), 130) << "round " << round << ": " << p.readAllStandardError().constData();
        // Hidden files and folders are listed too, so a leftover of any name fails.
        EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
            << "round " << round;
    }
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/early.png")));
}

TEST(VexoRender, CtrlCCancelsThroughThePlugin)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("cancel"));
    QProcess p;
    p.setProcessEnvironment(vexotest::vexoEnvironment());
    // waitForReadyRead watches only the current read channel, and the progress text awaited below
    // comes on standard error.
    p.setReadChannel(QProcess::StandardError);
    // Large enough that it is still rendering when the interrupt comes.
    p.start(QStringLiteral(VX_VEXO), {QStringLiteral("render"), ballScene, QStringLiteral("-o"),
                                      dir + QStringLiteral("/big.png"), QStringLiteral("--size"),
                                      QStringLiteral("4000x3000"), QStringLiteral("--samples"), QStringLiteral("16")});
    QByteArray err;
    // The text is gathered across reads because the word may arrive in pieces. The loop also ends
    // when the program exits or is silent for five minutes, and the check after it tells these
    // cases apart.
    while (!err.contains("Rendering") && p.waitForReadyRead(300000))
        err += p.readAllStandardError();
    ASSERT_TRUE(err.contains("Rendering")) << err.constData();
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(300000));
    // Collects what was written after the interrupt, which is where the closing message is.
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_TRUE(err.trimmed().endsWith("vexo: render cancelled")) << err.constData();
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/big.png"))) << "an incomplete frame is not saved";
}

} // namespace
