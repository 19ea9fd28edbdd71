/*
 * Runs the vexo program as a separate process and checks the screenshots its window command saves.
 * One test puts the window on a virtual X server and looks for the batch render's exact pixels
 * inside it. The others run in the tests' usual offscreen environment and check exit codes, error
 * text and image size. Files go to a temporary folder made for the test.
 */
#include "testsupport.h"
#include "vexorun.h"

#include "vxapp.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

const QString scene = QStringLiteral(VX_WINDOW_TESTS "/scenes/ball.json");

// Where the whole of needle lies in haystack, pixel for pixel; (-1, -1) if nowhere.
QPoint findExactly(const QImage& haystack, const QImage& needle)
{
    // One format for both gives one 32-bit word per pixel with an opaque top byte, so equal
    // colours compare equal whatever format the files had.
    const QImage h = haystack.convertToFormat(QImage::Format_RGB32);
    const QImage n = needle.convertToFormat(QImage::Format_RGB32);
    // A needle larger than the haystack never enters the loops and gives (-1, -1). An empty one
    // would match at (0, 0), which is why the test checks the size of the reference image first.
    for (int y = 0; y + n.height() <= h.height(); ++y) {
        for (int x = 0; x + n.width() <= h.width(); ++x) {
            bool same = true;
            // The first row that differs ends the comparison at this position.
            for (int j = 0; same && j < n.height(); ++j) {
                const QRgb* a = reinterpret_cast<const QRgb*>(h.constScanLine(y + j)) + x;
                const QRgb* b = reinterpret_cast<const QRgb*>(n.constScanLine(j));
                same = std::equal(b, b + n.width(), a);
            }
            if (same)
                return QPoint(x, y);
        }
    }
    return QPoint(-1, -1);
}

} // namespace

// The window on a real X server, as a user sees it, against the batch render.
TEST(WindowScreenshot, AfterTheRenderTheViewShowsTheBatchImage)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps.sh installs it)";
    const QString dir = vxtest::makeTempDir(QStringLiteral("screenshot"));
    const QString reference = dir + QStringLiteral("/batch.png");
    const QString shot = dir + QStringLiteral("/window.png");

    // The batch render comes first because its file is what the screenshot is searched for.
    const vexotest::VexoRun batch = vexotest::vexo({QStringLiteral("render"), scene, QStringLiteral("-o"), reference});
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();

    QProcess x;
    QProcessEnvironment env = vexotest::vexoEnvironment();
    // Without these two, Qt picks its platform from the server that xvfb-run starts and names in
    // DISPLAY. A platform kept from the offscreen runs would bypass that server.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    // The window keeps what it is shown; this run starts from a settings file of its own.
    env.insert(QStringLiteral("VEXO_SETTINGS"), dir + QStringLiteral("/settings.ini"));
    x.setProcessEnvironment(env);
    // With -a, xvfb-run looks for a free server number, so runs side by side do not collide. The
    // 1400x900 screen has room for the 1180x760 window.
    x.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1400x900x24"),
                   QStringLiteral(VX_VEXO), QStringLiteral("window"), scene, QStringLiteral("--screenshot"), shot,
                   QStringLiteral("--when-done")});
    ASSERT_TRUE(x.waitForFinished(300000));
    // xvfb-run passes on the exit code of the command it ran, so this is the code of vexo itself.
    ASSERT_EQ(x.exitCode(), 0) << x.readAllStandardError().toStdString();

    const QImage window(shot), image(reference);
    ASSERT_FALSE(window.isNull());
    ASSERT_EQ(image.size(), QSize(160, 120));
    EXPECT_EQ(window.size(), QSize(1180, 760));
    // Only an unscaled, unaltered copy of all 160 x 120 pixels counts as found.
    EXPECT_NE(findExactly(window, image), QPoint(-1, -1));
}

TEST(WindowScreenshot, BadArgumentsAreRefusedWithAReason)
{
    // Each text is a fragment that must appear on the error stream. "nan" has a case of its own
    // because it parses as a floating-point number and yet is no usable delay.
    const struct
    {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("window")}, "needs a scene"},
        {{QStringLiteral("window"), scene, QStringLiteral("--screenshot"), QStringLiteral("x.jpg")}, ".png"},
        {{QStringLiteral("window"), scene, QStringLiteral("--after"), QStringLiteral("-1")}, "--after"},
        {{QStringLiteral("window"), scene, QStringLiteral("--after"), QStringLiteral("nan")}, "--after"},
        {{QStringLiteral("window"), scene, QStringLiteral("--frobnicate")}, "unknown option"},
        {{QStringLiteral("window"), QStringLiteral("/no/such/scene.json"), QStringLiteral("--screenshot"),
          QStringLiteral("x.png")},
         "scene.json"},
        // The tests run offscreen, where no one could close the window.
        {{QStringLiteral("window"), scene}, "no display"},
    };
    for (const auto& c : cases) {
        const vexotest::VexoRun r = vexotest::vexo(c.args);
        EXPECT_NE(r.exitCode, 0) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
    }
}

TEST(WindowScreenshot, AfterSecondsSavesTheWindowWhileItRenders)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("after"));
    const QString shot = dir + QStringLiteral("/early.png");
    // Offscreen is enough to grab the window; no X server needed.
    const vexotest::VexoRun r =
        vexotest::vexo({QStringLiteral("--settings"), dir + QStringLiteral("/s.ini"), QStringLiteral("window"), scene,
                        QStringLiteral("--screenshot"), shot, QStringLiteral("--after"), QStringLiteral("0"),
                        QStringLiteral("--window-size"), QStringLiteral("800x600")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The size asked for on the command line, not the 160x120 of the render: the whole window is
    // saved.
    EXPECT_EQ(QImage(shot).size(), QSize(800, 600));
}
