// RIB files as other RenderMan tools write them (exporters' structure
// comments, declarations and options of other renderers, lights before the
// world, bracketed arguments, CR LF line ends, inline archives, levels of
// detail, a shadow pass before the beauty pass, a file that names its own
// outputs), each beside a plain file of the same picture written as the
// RenderMan Interface's text gives it. Both render with vexo and must agree.

#include "testsupport.h"
#include "vexorun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace {

const QString outsideFiles = QStringLiteral(VX_VEXO_TESTS "/outside");

// The test's own copy of the folder, so that files that write beside themselves write there.
QString copyOfOutsideFiles()
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("outside"));
    QDirIterator it(outsideFiles, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString copy = dir + QLatin1Char('/') + QDir(outsideFiles).relativeFilePath(file);
        QDir().mkpath(QFileInfo(copy).absolutePath());
        EXPECT_TRUE(QFile::copy(file, copy)) << qPrintable(file);
    }
    return dir;
}

// Standard error as its lines, with the copy's folder taken out of the file names.
QStringList linesOf(const QString& err, const QString& dir)
{
    QString text = err;
    text.replace(dir + QLatin1Char('/'), QString());
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString unsupported(const QString& what)
{
    return QStringLiteral("3Delight message #12 (Severity 1): ") + what +
           QStringLiteral(": not supported by the built-in renderer");
}

struct OutsideFile
{
    const char* name; // NAME.rib, beside NAME.plain.rib
    // The image it writes: with -o, the frame's name in the results folder;
    // without, where the file names it in its folder.
    const char* image;
    bool ownOutputs;
    // Each line it writes to standard error, once.
    QStringList said;
    // At most pixels may differ from the plain file's image by more than beyond.
    int beyond = vxtest::tolerance::Same;
    int pixels = 0;
    // Other files it writes, in its folder.
    QStringList written = {};
};

} // namespace

TEST(VexoOutsideRib, EachFileRendersAsItsPlainEquivalent)
{
    const OutsideFile files[] = {
        // Maya's layout: lights in the options, after the camera transform.
        {"maya_lights",
         "maya_lights.png",
         false,
         {QStringLiteral("maya_lights.rib:10: Option: \"endofframe\" is an unknown token, parameter left out"),
          unsupported(QStringLiteral("Quantize")) +
              QStringLiteral("; the displays write values as their formats take them")}},
        // By hand, with CR LF line ends, tabs, and runs of numbers in brackets; no Display.
        {"companion_brackets", "companion_brackets.png", false, {}},
        {"blender_archives", "blender_archives.png", false, {}},
        {"houdini_detail",
         "houdini_detail.png",
         false,
         {unsupported(QStringLiteral("ShadingInterpolation")) +
          QStringLiteral("; each sample is shaded where it lands")}},
        // Other renderers' options and attributes, given again for every object.
        {"vendor_tokens",
         "vendor_tokens.png",
         false,
         {unsupported(QStringLiteral("Option \"render\" \"nthreads\"")) + QStringLiteral(", ignored"),
          unsupported(QStringLiteral("Option \"statistics\" \"endofframe\"")) + QStringLiteral(", ignored"),
          unsupported(QStringLiteral("Option \"statistics\" \"filename\"")) + QStringLiteral(", ignored"),
          unsupported(QStringLiteral("Option \"shadow\"")) + QStringLiteral(", ignored"),
          unsupported(QStringLiteral("Option \"vendor\"")) + QStringLiteral(", ignored"),
          QStringLiteral("vendor_tokens.rib:27: Attribute: \"binary\" is an unknown token, parameter left out"),
          unsupported(QStringLiteral("Attribute \"vendor\"")) + QStringLiteral(", ignored")}},
        // A depth pass, MakeShadow, then the beauty pass; the plain file traces
        // the shadow, which the map's texels blur at its edge only (the shadow
        // itself covers about 230 pixels).
        {"passes",
         "passes.0002.png",
         false,
         {},
         vxtest::tolerance::Visible,
         8,
         {QStringLiteral("key.z"), QStringLiteral("key.shd")}},
        // Rendered without -o: the shadow pass and the images go where the file
        // names them, beside it; the shadow covers about 65 pixels.
        {"own_outputs",
         "images/own_outputs.0002.tif",
         true,
         {},
         vxtest::tolerance::Visible,
         6,
         {QStringLiteral("maps/spot.shd"), QStringLiteral("images/own_outputs_alpha.0002.tif")}},
    };
    const QString dir = copyOfOutsideFiles();
    const QString results = dir + QStringLiteral("/results");
    // Run from another folder: what a file names is relative to its own.
    const QString elsewhere = vxtest::makeTempDir(QStringLiteral("elsewhere"));
    // One file's failure leaves the others to be tried.
    auto renderAndCompare = [&](const OutsideFile& f) {
        const QString name = QLatin1String(f.name);
        QStringList args{QStringLiteral("render"), dir + QLatin1Char('/') + name + QStringLiteral(".rib")};
        if (!f.ownOutputs)
            args << QStringLiteral("-o") << results + QLatin1Char('/') + name + QStringLiteral(".png");
        const auto outside = vexotest::vexo(args, elsewhere);
        ASSERT_EQ(outside.exitCode, 0) << qPrintable(outside.err);
        for (const QString& file : f.written)
            EXPECT_TRUE(QFileInfo(dir + QLatin1Char('/') + file).isFile()) << qPrintable(file);
        const QStringList said = linesOf(outside.err, dir);
        for (const QString& line : f.said)
            EXPECT_EQ(said.count(line), 1) << qPrintable(line) << "\nin\n" << qPrintable(outside.err);
        for (const QString& line : said)
            EXPECT_TRUE(f.said.contains(line)) << qPrintable(line);

        const QString plainImage = results + QLatin1Char('/') + name + QStringLiteral(".plain.png");
        const auto plain = vexotest::vexo(
            {QStringLiteral("render"), dir + QLatin1Char('/') + name + ".plain.rib", QStringLiteral("-o"), plainImage},
            elsewhere);
        ASSERT_EQ(plain.exitCode, 0) << qPrintable(plain.err);
        EXPECT_EQ(plain.err, QString());

        const QImage expected = vexotest::readImage(plainImage);
        const QImage image =
            vexotest::readImage((f.ownOutputs ? dir : results) + QLatin1Char('/') + QLatin1String(f.image));
        ASSERT_FALSE(expected.isNull());
        ASSERT_EQ(image.size(), expected.size());
        // The plain picture shows its scene, so that two black images cannot pass.
        QImage black(expected.size(), QImage::Format_RGBA8888);
        black.fill(Qt::black);
        EXPECT_GT(vxtest::largestDifference(expected, black), vxtest::tolerance::Striking);
        EXPECT_LE(vxtest::pixelsDiffering(image, expected, f.beyond), f.pixels);
    };
    for (const OutsideFile& f : files) {
        SCOPED_TRACE(f.name);
        renderAndCompare(f);
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// A frame that names no display renders the standard's default one, an RGBA
// image, and with -o that image is the frame's; a frame of shadow maps only gives none.
TEST(VexoOutsideRib, FramesWithoutADisplayGiveTheImageNameTheirImages)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("nodisplay"));
    const QByteArray world = "Format 8 8 1\nWorldBegin\nSphere 2 -2 2 360\nWorldEnd\nFrameEnd\n";
    vexotest::writeFile(dir + QStringLiteral("/frames.rib"),
                        "FrameBegin 3\n" + world + "FrameBegin 4\nDisplay \"own.tif\" \"file\" \"rgba\"\n" + world +
                            "FrameBegin 5\n" + world + "FrameBegin 6\nDisplay \"map.shd\" \"shadow\" \"z\"\n" + world);
    const auto r = vexotest::vexo({QStringLiteral("render"), dir + QStringLiteral("/frames.rib"), QStringLiteral("-o"),
                                   dir + QStringLiteral("/out/img.png")});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_EQ(r.err, QString());
    for (const char* frame : {"0003", "0004", "0005"}) {
        const QImage image = vexotest::readImage(dir + QStringLiteral("/out/img.") + frame + QStringLiteral(".png"));
        ASSERT_EQ(image.size(), QSize(8, 8)) << frame;
        // The sphere of radius 2 at the eye covers the whole frame.
        EXPECT_EQ(qAlpha(image.pixel(4, 4)), 255) << frame;
    }
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/out/img.0006.png")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/own.tif")));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/map.shd")).isFile());
}
