// Frames exported as RIB through the plug-in, and rendered from RIB files
// the way an outside renderer would.

#include "testsupport.h"
#include "vexorun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString exampleDir = QStringLiteral(VX_EXAMPLES_DIR);

// A copy of the example scene and its texture, which a test may then move away.
QString copyExample(const QString& dir)
{
    for (const QString& f : {QStringLiteral("shadows.json"), QStringLiteral("checker.png")})
        QFile::copy(exampleDir + QLatin1Char('/') + f, dir + QLatin1Char('/') + f);
    return dir + QStringLiteral("/shadows.json");
}

vexotest::VexoRun vexoIn(const QString& workingDir, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(vexotest::vexoEnvironment());
    p.setWorkingDirectory(workingDir);
    p.start(QStringLiteral(VX_VEXO), args);
    vexotest::VexoRun r;
    if (p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QImage load(const QString& file) { return QImage(file).convertToFormat(QImage::Format_RGBA8888); }

int maxDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = qMax(worst, qMax(qMax(qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q))),
                                     qMax(qAbs(qBlue(p) - qBlue(q)), qAbs(qAlpha(p) - qAlpha(q)))));
        }
    return worst;
}

QStringList shadowMapsOf(const QString& ribFile)
{
    QFile f(ribFile);
    f.open(QIODevice::ReadOnly);
    QStringList maps;
    auto it = QRegularExpression(QStringLiteral("\"(?:string )?shadowname\" \\[\"([^\"]+)\"\\]"))
                  .globalMatch(QString::fromUtf8(f.readAll()));
    while (it.hasNext())
        maps << it.next().captured(1);
    return maps;
}

const QStringList smallFrame{QStringLiteral("--size"), QStringLiteral("160x120")};

} // namespace

TEST(VexoRib, AnExportedFrameRendersAsTheDirectRender)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribframe"));
    const QString scene = copyExample(dir);
    ASSERT_EQ(vexoIn(dir, QStringList{QStringLiteral("render"), scene, QStringLiteral("-o"), dir + "/direct.png"} +
                              smallFrame)
                  .exitCode,
              0);
    const auto exported = vexoIn(dir, QStringList{QStringLiteral("render"), scene, QStringLiteral("--rib"),
                                                  dir + "/frame.rib", QStringLiteral("--keep-shadows")} +
                                          smallFrame);
    ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);
    const QStringList maps = shadowMapsOf(dir + "/frame.rib");
    ASSERT_FALSE(maps.isEmpty()) << "the example casts shadow-map shadows";
    for (const QString& map : maps)
        EXPECT_TRUE(QFile::exists(map)) << qPrintable(map);

    const auto fromRib = vexoIn(dir, {QStringLiteral("render"), dir + "/frame.rib", QStringLiteral("-o"),
                                      dir + "/fromrib.png"});
    ASSERT_EQ(fromRib.exitCode, 0) << qPrintable(fromRib.err);
    const QImage direct = load(dir + "/direct.png"), rib = load(dir + "/fromrib.png");
    ASSERT_EQ(rib.size(), direct.size());
    // The RIB file carries every number so that it reads back bit for bit, and
    // the renderer's samples do not depend on how it was fed: the two renders
    // are the same image.
    EXPECT_EQ(maxDifference(direct, rib), 0);
    for (const QString& map : maps)
        QFile::remove(map);
}

TEST(VexoRib, WithoutKeepShadowsTheMapsAreGoneAfterTheExport)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribnokeep"));
    const QString scene = copyExample(dir);
    // The RIB file's folder is made first.
    const auto exported = vexoIn(dir, QStringList{QStringLiteral("render"), scene, QStringLiteral("--rib"),
                                                  dir + "/rib/frame.rib", QStringLiteral("--no-keep-shadows")} +
                                          smallFrame);
    ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);
    const QStringList maps = shadowMapsOf(dir + "/rib/frame.rib");
    ASSERT_FALSE(maps.isEmpty());
    for (const QString& map : maps)
        EXPECT_FALSE(QFile::exists(map)) << qPrintable(map);
}

TEST(VexoRib, APackagedFrameRendersElsewhereWithoutItsOriginals)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribpackage"));
    const QString scene = copyExample(dir);
    ASSERT_EQ(vexoIn(dir, QStringList{QStringLiteral("render"), scene, QStringLiteral("-o"), dir + "/direct.png"} +
                              smallFrame)
                  .exitCode,
              0);
    for (int round = 0; round < 2; ++round) {
        const auto exported =
            vexoIn(dir, QStringList{QStringLiteral("render"), scene, QStringLiteral("--rib"), dir + "/frame.rib",
                                    QStringLiteral("--collect"), QStringLiteral("--keep-shadows")} +
                            smallFrame);
        ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);
    }
    const QString package = dir + QStringLiteral("/frame_collected");
    ASSERT_TRUE(QFile::exists(package + "/frame.rib"));

    // The originals go: the texture beside the scene, the maps in the temporary folder.
    for (const QString& map : shadowMapsOf(dir + "/frame.rib"))
        ASSERT_TRUE(QFile::remove(map));
    ASSERT_TRUE(QFile::remove(dir + "/checker.png"));
    const QString elsewhere = vxtest::makeTempDir(QStringLiteral("elsewhere"));
    const auto fromPackage = vexoIn(elsewhere, {QStringLiteral("render"), package + "/frame.rib",
                                                QStringLiteral("-o"), elsewhere + "/packaged.png"});
    ASSERT_EQ(fromPackage.exitCode, 0) << qPrintable(fromPackage.err);
    EXPECT_EQ(maxDifference(load(dir + "/direct.png"), load(elsewhere + "/packaged.png")), 0);
}

TEST(VexoRib, ABrokenRibFileIsRefusedWithItsLine)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribbroken"));
    QFile f(dir + "/broken.rib");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Format 16 16 1\nDisplay \"x.png\" \"file\" \"rgba\n");
    f.close();
    const auto r = vexoIn(dir, {QStringLiteral("render"), dir + "/broken.rib", QStringLiteral("-o"), dir + "/x.png"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("broken.rib:2:"))) << qPrintable(r.err);
    EXPECT_FALSE(QFile::exists(dir + "/x.png"));
}
