// Frames that fail and frames that are named: a failed frame leaves no
// image, a sequence ends at it, and -o names frames by one rule.

#include "testsupport.h"
#include "vexorun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <utility>

namespace {

// A lit ball whose spot light casts a map-shadow, three frames.
const char* const shadowScene = R"({
  "settings": {"size": [32, 24], "frames": 3, "camera": "cam",
               "render": {"samples": [1, 1], "filter": "box", "filterWidth": [1, 1]}},
  "materials": [{"name": "grey", "shader": "matte", "color": [0.5, 0.5, 0.5], "parameters": {"Kd": 1}}],
  "nodes": [{"name": "ball", "type": "sphere", "radius": 1, "material": "grey"}],
  "lights": [{"name": "key", "type": "spot", "intensity": 40, "cone": 50, "shadow": "map",
              "transform": {"translate": [3, 8, 4], "lookAt": [0, 0, 0]}}],
  "cameras": [{"name": "cam", "fov": 40, "headlight": "off",
               "transform": {"translate": [0, 0, 5], "lookAt": [0, 0, 0]}}]
})";

QString writeFile(const QString& file, const char* text)
{
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return file;
}

QStringList filesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

} // namespace

// Renders the shadow scene with the maps of the frames from the given one on
// made impossible: a folder stands where the host's temporary names put each
// map (vx<pid>_<n>_key.shd, frame k of the run taking n = k - 1), made as
// soon as vexo starts, long before its first frame renders. The exit code
// and standard error.
static std::pair<int, QString> renderWithMapsBlocked(const QString& dir, const QString& frames, const QString& out,
                                                     int firstBlocked)
{
    const QString temp = dir + QStringLiteral("/temp");
    EXPECT_TRUE(QDir().mkpath(temp));
    QProcess p;
    QProcessEnvironment env = vexotest::vexoEnvironment();
    env.insert(QStringLiteral("VEXO_TEMP"), temp);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VX_VEXO), {QStringLiteral("render"), dir + QStringLiteral("/scene.json"),
                                      QStringLiteral("--frames"), frames, QStringLiteral("-o"), out});
    if (!p.waitForStarted())
        return {-1, QStringLiteral("vexo did not start")};
    for (int n = firstBlocked - 1; n < 40; ++n)
        EXPECT_TRUE(QDir().mkpath(temp + QStringLiteral("/vx%1_%2_key.shd").arg(p.processId()).arg(n)));
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(VexoFailedFrame, TheSequenceEndsAtTheFailedFrameWhichLeavesNoImage)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("failedframe"));
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), shadowScene);
    const auto [code, err] = renderWithMapsBlocked(dir, QStringLiteral("1-3"), dir + QStringLiteral("/out/a.png"), 2);
    EXPECT_EQ(code, 1) << qPrintable(err);
    EXPECT_TRUE(err.contains(QStringLiteral("frame 2 of %1 failed").arg(scene))) << qPrintable(err);
    // The first frame keeps its image; the failed one and the one after it have none.
    EXPECT_EQ(filesIn(dir + QStringLiteral("/out")), QStringList{QStringLiteral("a.0001.png")});
    EXPECT_EQ(QImage(dir + QStringLiteral("/out/a.0001.png")).size(), QSize(32, 24));
}

TEST(VexoFailedFrame, AStillThatFailsLeavesNoImage)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("failedstill"));
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), shadowScene);
    const auto [code, err] = renderWithMapsBlocked(dir, QStringLiteral("5"), dir + QStringLiteral("/out/still.png"), 1);
    EXPECT_EQ(code, 1) << qPrintable(err);
    EXPECT_TRUE(err.contains(QStringLiteral("frame 5 of %1 failed").arg(scene))) << qPrintable(err);
    EXPECT_EQ(filesIn(dir + QStringLiteral("/out")), QStringList());
}

TEST(VexoFrameNames, RenderNamesFramesByTheRunOfHashesOrBeforeTheExtension)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("framenames"));
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), shadowScene);
    const struct
    {
        const char* output;
        const char* frames;
        QStringList expected;
    } cases[] = {
        {"hashes/a.####.png", "1-2", {"a.0001.png", "a.0002.png"}},
        {"short/a_##.tif", "2-3", {"a_02.tif", "a_03.tif"}},
        {"plain/a.png", "1-2", {"a.0001.png", "a.0002.png"}},
        {"still/a.####.png", "3", {"a.0003.png"}},
        {"stillplain/a.png", "3", {"a.png"}},
    };
    for (const auto& c : cases) {
        const QString out = dir + QLatin1Char('/') + QLatin1String(c.output);
        const vexotest::VexoRun r = vexotest::vexo({QStringLiteral("render"), scene, QStringLiteral("--frames"),
                                                    QLatin1String(c.frames), QStringLiteral("-o"), out});
        ASSERT_EQ(r.exitCode, 0) << c.output << ": " << qPrintable(r.err);
        EXPECT_EQ(filesIn(QFileInfo(out).absolutePath()), c.expected) << c.output;
    }
    const vexotest::VexoRun twoRuns =
        vexotest::vexo({QStringLiteral("render"), scene, QStringLiteral("--frames"), QStringLiteral("1-2"),
                        QStringLiteral("-o"), dir + QStringLiteral("/two/a.##.##.png")});
    EXPECT_EQ(twoRuns.exitCode, 2);
    EXPECT_TRUE(twoRuns.err.contains(QStringLiteral("more than one run of #"))) << qPrintable(twoRuns.err);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/two")));

    // A RIB file's -o takes the same rule: its frames export to RIB files and render back.
    const QString rib = dir + QStringLiteral("/rib/frame.rib");
    const vexotest::VexoRun exported = vexotest::vexo({QStringLiteral("render"), scene, QStringLiteral("--frames"),
                                                       QStringLiteral("2"), QStringLiteral("--rib"), rib});
    ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);
    const vexotest::VexoRun fromRib = vexotest::vexo(
        {QStringLiteral("render"), rib, QStringLiteral("-o"), dir + QStringLiteral("/ribout/b.###.png")});
    ASSERT_EQ(fromRib.exitCode, 0) << qPrintable(fromRib.err);
    const QStringList written = filesIn(dir + QStringLiteral("/ribout"));
    ASSERT_EQ(written.size(), 1) << qPrintable(written.join(' '));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^b\\.\\d{3}\\.png$")).match(written[0]).hasMatch())
        << qPrintable(written[0]);
}

// A package is for another machine: a texture the renderer could not prepare
// would render there from its original file, so the export fails.
TEST(VexoExport, APackageWhoseTextureCannotBePreparedIsNotMade)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("unprepared"));
    writeFile(dir + QStringLiteral("/broken.png"), "not an image at all");
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), R"({
  "settings": {"size": [16, 12], "frames": 1, "camera": "cam", "render": {"samples": [1, 1]}},
  "materials": [{"name": "painted", "shader": "paintedplastic", "texture": "broken.png"}],
  "nodes": [{"name": "ball", "type": "sphere", "radius": 1, "material": "painted"}],
  "lights": [{"name": "sun", "type": "distant", "intensity": 1, "transform": {"translate": [0, 0, 5], "lookAt": [0, 0, 0]}}],
  "cameras": [{"name": "cam", "fov": 40, "headlight": "off", "transform": {"translate": [0, 0, 5], "lookAt": [0, 0, 0]}}]
})");
    const QString rib = dir + QStringLiteral("/package/frame.rib");
    const vexotest::VexoRun r =
        vexotest::vexo({QStringLiteral("render"), scene, QStringLiteral("--rib"), rib, QStringLiteral("--collect")});
    EXPECT_EQ(r.exitCode, 1) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains(QStringLiteral("texture %1/broken.png could not be prepared").arg(dir)))
        << qPrintable(r.err);
    EXPECT_FALSE(QFileInfo::exists(rib));
    // Without --collect the RIB file stays the renderer's own to read, and is written.
    const vexotest::VexoRun plain = vexotest::vexo({QStringLiteral("render"), scene, QStringLiteral("--rib"), rib});
    EXPECT_EQ(plain.exitCode, 0) << qPrintable(plain.err);
    EXPECT_TRUE(QFileInfo::exists(rib));
}
