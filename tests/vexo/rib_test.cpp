// Frames exported as RIB through the plug-in, and rendered from RIB files
// the way an outside renderer would.

#include "testsupport.h"
#include "vexorun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

const QString exampleDir = QStringLiteral(VX_EXAMPLES_DIR);

// A copy of the example scene and its texture, which a test may then move away.
QString copyExample(const QString& dir)
{
    // QFile::copy never overwrites, so dir should be a fresh folder. Both files go side by side,
    // since the scene looks for its texture beside itself.
    for (const QString& f : {QStringLiteral("shadows.json"), QStringLiteral("checker.png")})
        QFile::copy(exampleDir + QLatin1Char('/') + f, dir + QLatin1Char('/') + f);
    return dir + QStringLiteral("/shadows.json");
}

// Runs the program as a child process in workingDir and gathers what it printed. The exit code is
// set only after a normal end: a crash, a failed start or a run of more than 300000 ms (five
// minutes) leaves VexoRun's own initial value, so compare exitCode before looking at images.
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

// Brings the image to one pixel format, so that files of different depth or channel order can be
// compared value by value. An unreadable file gives a null image.
QImage load(const QString& file) { return QImage(file).convertToFormat(QImage::Format_RGBA8888); }

// Searches the RIB text instead of parsing it, so the file must be uncompressed text. The type in
// front of the name is optional: "shadowname" ["k.shd"] and "string shadowname" ["k.shd"] both
// yield k.shd. A map named by two lights is listed twice.
QStringList shadowMapsOf(const QString& ribFile)
{
    QFile f(ribFile);
    // A file that cannot be opened gives an empty list, and a loop over that checks nothing; hence
    // isEmpty() is asserted before the loops that test whether the maps exist.
    f.open(QIODevice::ReadOnly);
    QStringList maps;
    auto it = QRegularExpression(QStringLiteral("\"(?:string )?shadowname\" \\[\"([^\"]+)\"\\]"))
                  .globalMatch(QString::fromUtf8(f.readAll()));
    while (it.hasNext())
        maps << it.next().captured(1);
    return maps;
}

// For renders of the JSON scene: a RIB file carries its own Format, and vexo refuses --size for
// it.
const QStringList smallFrame{QStringLiteral("--size"), QStringLiteral("160x120")};

} // namespace

// Renders one scene straight and by way of an exported RIB file. The maps must outlive the export,
// because the second render reads them from the paths the RIB file names.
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
    // A relative name would be resolved against the test's own folder here, not against dir, so
    // the maps' names have to hold from outside dir.
    for (const QString& map : maps)
        EXPECT_TRUE(QFile::exists(map)) << qPrintable(map);

    const auto fromRib =
        vexoIn(dir, {QStringLiteral("render"), dir + "/frame.rib", QStringLiteral("-o"), dir + "/fromrib.png"});
    ASSERT_EQ(fromRib.exitCode, 0) << qPrintable(fromRib.err);
    const QImage direct = load(dir + "/direct.png"), rib = load(dir + "/fromrib.png");
    ASSERT_EQ(rib.size(), direct.size());
    // The RIB file carries every number so that it reads back bit for bit, and
    // the renderer's samples do not depend on how it was fed: the two renders
    // are the same image.
    EXPECT_EQ(vxtest::largestDifference(direct, rib), vxtest::tolerance::Same);
    // With --keep-shadows the maps stay behind outside the test's folder, so the test removes them
    // itself.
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

// Exports a collected frame, deletes the texture and maps it was made from, and renders the copy
// from another folder. The result must equal the direct render.
TEST(VexoRib, APackagedFrameRendersElsewhereWithoutItsOriginals)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribpackage"));
    const QString scene = copyExample(dir);
    ASSERT_EQ(vexoIn(dir, QStringList{QStringLiteral("render"), scene, QStringLiteral("-o"), dir + "/direct.png"} +
                              smallFrame)
                  .exitCode,
              0);
    // The second round meets the package that the first one left, so the export has to cope with
    // existing folders and files.
    for (int round = 0; round < 2; ++round) {
        const auto exported =
            vexoIn(dir, QStringList{QStringLiteral("render"), scene, QStringLiteral("--rib"), dir + "/frame.rib",
                                    QStringLiteral("--collect"), QStringLiteral("--keep-shadows")} +
                            smallFrame);
        ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);
    }
    // The package is named after the RIB file: frame.rib gives frame_collected beside it, with a
    // frame.rib of its own. The outer file is the one searched below for the original map paths.
    const QString package = dir + QStringLiteral("/frame_collected");
    ASSERT_TRUE(QFile::exists(package + "/frame.rib"));

    // The originals go: the texture beside the scene, the maps in the temporary folder.
    for (const QString& map : shadowMapsOf(dir + "/frame.rib"))
        ASSERT_TRUE(QFile::remove(map));
    ASSERT_TRUE(QFile::remove(dir + "/checker.png"));
    // From another working folder, a name relative to dir cannot resolve by accident.
    const QString elsewhere = vxtest::makeTempDir(QStringLiteral("elsewhere"));
    const auto fromPackage = vexoIn(elsewhere, {QStringLiteral("render"), package + "/frame.rib", QStringLiteral("-o"),
                                                elsewhere + "/packaged.png"});
    ASSERT_EQ(fromPackage.exitCode, 0) << qPrintable(fromPackage.err);
    EXPECT_EQ(vxtest::largestDifference(load(dir + "/direct.png"), load(elsewhere + "/packaged.png")),
              vxtest::tolerance::Same);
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

namespace {

// Creates missing folders and replaces an older file of the same name. A failed ASSERT leaves this
// helper alone; the calling test runs on with the failure recorded. The QFile closes on return, so
// a child process started afterwards reads the full text.
void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

void writeGzip(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    gzFile file = gzopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(file, nullptr);
    gzwrite(file, text.constData(), unsigned(text.size()));
    // gzclose flushes the compressed data and writes the trailer; until then the archive is
    // incomplete.
    gzclose(file);
}

// A square facing the camera at depth z over x in [x0, x1], y in [-2, 2], with s and t across it.
QByteArray square(const char* z, const char* x0 = "-2", const char* x1 = "2")
{
    // The first argument is z, then come the left and right edges: square("5", "-2", "0") has the
    // corners -2 -2 5, 0 -2 5, 0 2 5 and -2 2 5. The line ends in a newline, so pieces can be
    // joined directly.
    return QStringLiteral("Polygon \"P\" [%2 -2 %1  %3 -2 %1  %3 2 %1  %2 2 %1] \"st\" [0 0 1 0 1 1 0 1]\n")
        .arg(QLatin1String(z), QLatin1String(x0), QLatin1String(x1))
        .toUtf8();
}

// Decodes the file anew on each call. x counts from the left and y from the top, and the result
// compares directly with qRgba().
QRgb pixelOf(const QString& file, int x, int y) { return load(file).pixel(x, y); }

} // namespace

// The first frame sets a red Color before its world and the second sets none, so red in the second
// image would mean that state had crossed FrameEnd.
TEST(VexoRib, AMultiFrameFileWritesEachFrameNumberedAndResetsStateBetweenThem)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribframes"));
    // With the default projection and screen window an 8 x 8 frame shows x and y from -1 to 1, so
    // the square from -2 to 2 covers it and pixel (4, 4) is far from an edge. The "constant"
    // surface ignores lights and leaves the plain Color in the image.
    writeFile(dir + "/frames.rib", "FrameBegin 1\nFormat 8 8 1\nColor [1 0 0]\nSurface \"constant\"\n"
                                   "Display \"first.tif\" \"framebuffer\" \"rgba\"\nWorldBegin\n" +
                                       square("4") +
                                       "WorldEnd\nFrameEnd\n"
                                       "FrameBegin 2\nFormat 8 8 1\nDisplay \"second.tif\" \"tiff\" \"rgba\"\n"
                                       "WorldBegin\nSurface \"constant\"\n" +
                                       square("4") + "WorldEnd\nFrameEnd\n");
    const auto r =
        vexoIn(dir, {QStringLiteral("render"), dir + "/frames.rib", QStringLiteral("-o"), dir + "/out/img.png"});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    // The -o name serves as a pattern, with img.png becoming img.0001.png, so neither that bare
    // name nor the one in the Display may appear.
    EXPECT_FALSE(QFile::exists(dir + "/out/img.png"));
    EXPECT_FALSE(QFile::exists(dir + "/first.tif"));
    EXPECT_EQ(pixelOf(dir + "/out/img.0001.png", 4, 4), qRgba(255, 0, 0, 255));
    // The second frame's colour is the default white, not the first frame's red.
    EXPECT_EQ(pixelOf(dir + "/out/img.0002.png", 4, 4), qRgba(255, 255, 255, 255));
}

TEST(VexoRib, ProceduralProgramsComeOnlyFromTheProceduralPathOfTheCommandLine)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribprocedural"));
    // Answers each request line on its input. For "16 0 0 1", read puts 16 in detail and the rest
    // in colour; printf then replies with Color [0 0 1], the square and the byte 255 (octal 377)
    // that ends a reply. The square's text becomes part of a single-quoted printf format, so it
    // may hold neither a single quote nor a percent sign.
    writeFile(dir + "/procs/squares", "#!/bin/sh\nwhile read detail colour; do\n  printf 'Color [%s]\\n" +
                                          square("4").trimmed() + "\\n\\377' \"$colour\"\ndone\n");
    QFile::setPermissions(dir + "/procs/squares", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(dir + "/proc.rib", "Format 8 8 1\nDisplay \"out.png\" \"file\" \"rgba\"\nWorldBegin\n"
                                 "Surface \"constant\"\n"
                                 "Procedural \"RunProgram\" [\"squares\" \"0 0 1\"] [-2 2 -2 2 4 4]\nWorldEnd\n");
    const auto refused =
        vexoIn(dir, {QStringLiteral("render"), dir + "/proc.rib", QStringLiteral("-o"), dir + "/a.png"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("\"squares\" is not on the procedural search path")))
        << qPrintable(refused.err);
    EXPECT_FALSE(QFile::exists(dir + "/a.png"));

    // The first folder does not exist; the search has to pass over it and go on to procs.
    const auto ran = vexoIn(dir, {QStringLiteral("render"), dir + "/proc.rib", QStringLiteral("--procedural-path"),
                                  dir + "/nothing-here:" + dir + "/procs", QStringLiteral("-o"), dir + "/b.png"});
    ASSERT_EQ(ran.exitCode, 0) << qPrintable(ran.err);
    EXPECT_EQ(pixelOf(dir + "/b.png", 4, 4), qRgba(0, 0, 255, 255));
}

// Builds a scene that reaches its files through a search path, made textures, a shadow map and
// archives, renders it, packages it, deletes the source folder and renders the package from
// elsewhere.
TEST(VexoRib, APackagedSceneOfEveryKindOfReferenceRendersElsewhereAsTheOriginal)
{
    const QString root = vxtest::makeTempDir(QStringLiteral("ribeverykind"));
    const QString orig = root + "/orig";
    const QImage checker(exampleDir + "/checker.png");
    ASSERT_FALSE(checker.isNull());
    QDir().mkpath(orig + "/maps");
    ASSERT_TRUE(checker.save(orig + "/maps/src.png"));
    ASSERT_TRUE(checker.mirrored(true, false).save(orig + "/maps/env.png"));
    // Under their new names these standard shaders can be found only through the myshaders folder.
    // Each is named by a different request: mymatte by a Surface inside parts/proc.rib, myarea by
    // AreaLightSource and myshade by Shader.
    for (const auto& [from, to] : {std::pair<const char*, const char*>{"matte.sdl", "myshaders/mymatte.sdl"},
                                   {"pointlight.sdl", "myshaders/myarea.sdl"},
                                   {"plastic.sdl", "myshaders/myshade.sdl"}}) {
        QDir().mkpath(orig + "/myshaders");
        ASSERT_TRUE(QFile::copy(QStringLiteral(VX_HOME_DIR "/shaders/") + from, orig + '/' + to));
    }
    // Drawn in the shadow pass only, at z 5 over x from -2 to 0. The light shines along z, so the
    // left half of the floor at z 10 is shadowed and the right half lit.
    writeFile(orig + "/arch/blocker.rib", square("5", "-2", "0"));
    writeGzip(orig + "/sub.rib.gz", "Sphere 0.6 -0.6 0.6 360\n");
    // mymatte is named nowhere else, so packaging has to look inside this archive to find that
    // shader.
    writeFile(orig + "/parts/proc.rib", "Surface \"mymatte\"\nTranslate 0.8 0.8 0\nSphere 0.3 -0.3 0.3 360\n");
    // The order matters: the Make requests come before the surfaces that use their output, and
    // frame 1 writes maps/key.shd, which the distant light of frame 2 reads. The & keeps the
    // search path already in force, so standard shaders are still found after myshaders.
    writeFile(
        orig + "/scene.rib",
        "Option \"searchpath\" \"shader\" [\"myshaders:&\"]\n"
        "MakeTexture \"maps/src.png\" \"made.tdl\" \"periodic\" \"periodic\" \"box\" 1 1\n"
        "MakeBump \"maps/src.png\" \"bump.tdl\" \"periodic\" \"periodic\" \"box\" 1 1\n"
        "MakeLatLongEnvironment \"maps/env.png\" \"env.tdl\" \"box\" 1 1\n"
        "FrameBegin 1\nFormat 64 64 1\nScreenWindow -2 2 -2 2\nDisplay \"maps/key.shd\" \"shadow\" \"z\"\nWorldBegin\n"
        "ReadArchive \"arch/blocker.rib\"\n" +
            square("10") +
            "WorldEnd\nFrameEnd\n"
            "FrameBegin 2\nFormat 48 48 1\nPixelSamples 2 2\nProjection \"perspective\" \"fov\" [20]\n"
            "Display \"beauty.tif\" \"file\" \"rgba\"\nWorldBegin\n"
            "LightSource \"ambientlight\" 1 \"intensity\" [0.3]\n"
            "LightSource \"distantlight\" 2 \"from\" [0 0 0] \"to\" [0 0 1] \"shadowname\" [\"maps/key.shd\"]\n"
            "AreaLightSource \"myarea\" 3\n"
            "Shader \"myshade\" \"h1\"\n"
            "AttributeBegin\nSurface \"paintedplastic\" \"texturename\" [\"made.tdl\"]\n"
            "Displacement \"bumpy\" \"string texturename\" [\"bump.tdl\"] \"float Km\" [0.2]\n" +
            square("10") +
            "AttributeEnd\n"
            "AttributeBegin\nTranslate 0 0 6\nSurface \"shinymetal\" \"texturename\" [\"env.tdl\"]\n"
            "ReadArchive \"sub.rib.gz\"\nAttributeEnd\n"
            "AttributeBegin\nTranslate 0 0 6\n"
            "Procedural \"DelayedReadArchive\" [\"parts/proc.rib\"] [-1 1 -1 1 -1 1]\nAttributeEnd\n"
            "WorldEnd\nFrameEnd\n");

    // Rendered while the sources still exist, into a folder outside orig, which is deleted further
    // on.
    const auto original = vexoIn(
        orig, {QStringLiteral("render"), orig + "/scene.rib", QStringLiteral("-o"), root + "/results/original.png"});
    ASSERT_EQ(original.exitCode, 0) << qPrintable(original.err);
    // Only the second frame has an image display.
    ASSERT_TRUE(QFile::exists(root + "/results/original.0002.png"));
    EXPECT_FALSE(QFile::exists(root + "/results/original.0001.png"));

    QProcess ribdepends;
    ribdepends.setProcessEnvironment(vexotest::vexoEnvironment());
    ribdepends.start(QStringLiteral(VX_HOME_DIR "/utilities/ribdepends"),
                     {QStringLiteral("-noinit"), QStringLiteral("-package"), root + "/package", orig + "/scene.rib"});
    ASSERT_TRUE(ribdepends.waitForFinished(120000));
    ASSERT_EQ(ribdepends.exitCode(), 0) << ribdepends.readAllStandardError().toStdString();
    // With the folder gone, a path in the package that still led back to orig would fail the next
    // render or change its image.
    ASSERT_TRUE(QDir(orig).removeRecursively());

    const QString elsewhere = root + "/elsewhere";
    QDir().mkpath(elsewhere);
    const auto packaged = vexoIn(elsewhere, {QStringLiteral("render"), root + "/package/scene.rib",
                                             QStringLiteral("-o"), root + "/results/packaged.png"});
    ASSERT_EQ(packaged.exitCode, 0) << qPrintable(packaged.err);
    const QImage a = load(root + "/results/original.0002.png"), b = load(root + "/results/packaged.0002.png");
    ASSERT_EQ(a.size(), QSize(48, 48));
    ASSERT_EQ(b.size(), a.size());
    EXPECT_EQ(vxtest::largestDifference(a, b), vxtest::tolerance::Same);
    // The scene shows something of each part: the shadowed and the lit floor differ.
    EXPECT_LT(qGray(a.pixel(4, 24)) + 20, qGray(a.pixel(44, 24)));
    // At a field of view of 20 degrees the floor at z 10 spans x from about -1.76 to 1.76. Column
    // 4 lies near x -1.43, in the blocker's shadow, and column 44 near 1.51, in the light; the
    // middle sphere misses both. Pixel (4, 4) is floor too, hence opaque.
    EXPECT_EQ(qAlpha(a.pixel(4, 4)), 255);
}

// A user's compiled plastic that returns red, on the shader search path ahead
// of the standard one, shows red where the built-in plastic would be green; a
// shader found nowhere is said once, its objects shade as "defaultsurface"
// (unlit: Cs times the facing ratio, where matte would be black) and the image is written.
TEST(VexoRib, AUsersShaderOfAStandardNameShowsAndAMissingOneShadesAsDefaultsurface)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("riboverride"));
    // Ignores light and Color, so red cannot come from the built-in plastic, which shades the
    // green given below.
    writeFile(dir + "/mine/plastic.sl", "surface plastic(float Ks = .5;) { Ci = color(1, 0, 0); Oi = 1; }\n");
    QProcess shaderdl;
    shaderdl.start(QStringLiteral(VX_HOME_DIR "/utilities/shaderdl"),
                   {QStringLiteral("-o"), dir + "/mine/plastic.sdl", dir + "/mine/plastic.sl"});
    ASSERT_TRUE(shaderdl.waitForFinished(60000));
    ASSERT_EQ(shaderdl.exitCode(), 0) << shaderdl.readAllStandardError().toStdString();
    // Sixteen pixels span x from -2 to 2, four per unit: the squares take columns 0 to 7, 8 to 11
    // and 12 to 15. Illuminate 1 0 turns the ambient light off before the last two, so what shows
    // there needs no light.
    writeFile(dir + "/scene.rib", "Option \"searchpath\" \"shader\" [\"mine:&\"]\nFormat 16 8 1\n"
                                  "ScreenWindow -2 2 -1 1\nDisplay \"out.png\" \"file\" \"rgba\"\nWorldBegin\n"
                                  "LightSource \"ambientlight\" 1\nColor [0 1 0]\nSurface \"plastic\"\n" +
                                      square("4", "-2", "0") + "Illuminate 1 0\nSurface \"nosuchshader\"\n" +
                                      square("4", "0", "1") + square("4", "1", "2") + "WorldEnd\n");
    const auto r = vexoIn(dir, {QStringLiteral("render"), dir + "/scene.rib"});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_EQ(r.err.count(QStringLiteral("nosuchshader")), 1) << qPrintable(r.err);
    EXPECT_EQ(pixelOf(dir + "/out.png", 2, 4), qRgba(255, 0, 0, 255));
    // The view ray meets the square head-on, so the facing ratio is 1 and the full Color comes
    // out.
    EXPECT_EQ(pixelOf(dir + "/out.png", 10, 4), qRgba(0, 255, 0, 255));
    EXPECT_EQ(pixelOf(dir + "/out.png", 14, 4), qRgba(0, 255, 0, 255));
}

// As RenderMan's default error handler, "print": an error is reported and the
// frame goes on; only what leaves a frame meaningless (a map the file names is
// missing) fails it, and then every image it wrote goes. "abort" stops at the
// first error with no image; "ignore" prints nothing of it.
TEST(VexoRib, AnErrorKeepsTheImageUnlessItLeavesTheFrameMeaningless)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("riberrors"));
    // Gives two things to report that still leave a picture: the "compression" parameter and a
    // surface found nowhere. The plus sign in "+side.tif" adds a second output beside the first,
    // written as side.tif.
    const QByteArray frame = "Format 8 8 1\nDisplay \"img.tif\" \"file\" \"rgba\" \"compression\" \"lzw\"\n"
                             "Display \"+side.tif\" \"file\" \"rgba\"\nWorldBegin\nSurface \"nosuchshader\"\n" +
                             square("4") + "WorldEnd\n";
    const struct
    {
        const char* what;
        QByteArray rib;
        int exitCode;
        bool image;
        const char* said; // on standard error
    } cases[] = {
        {"print, the default", frame, 0, true, "compression"},
        {"print, given", "ErrorHandler \"print\"\n" + frame, 0, true, "nosuchshader"},
        {"ignore", "ErrorHandler \"ignore\"\n" + frame, 0, true, nullptr},
        {"abort", "ErrorHandler \"abort\"\n" + frame, 1, false, "ErrorHandler \"abort\""},
        {"a missing map fails the frame",
         "Format 8 8 1\nDisplay \"img.tif\" \"file\" \"rgba\"\nDisplay \"+side.tif\" \"file\" \"rgba\"\nWorldBegin\n"
         "Surface \"paintedplastic\" \"texturename\" \"nosuchmap.tx\"\n" +
             square("4") + "WorldEnd\n",
         1, false, "nosuchmap.tx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An image from the case before would hide a missing one, or look like one that a failed
        // frame had left.
        QFile::remove(dir + "/img.tif");
        QFile::remove(dir + "/side.tif");
        writeFile(dir + "/scene.rib", c.rib);
        const auto r = vexoIn(dir, {QStringLiteral("render"), dir + "/scene.rib"});
        EXPECT_EQ(r.exitCode, c.exitCode) << qPrintable(r.err);
        EXPECT_EQ(QFile::exists(dir + "/img.tif"), c.image);
        EXPECT_EQ(QFile::exists(dir + "/side.tif"), c.image);
        // Null stands for the silent case, in which the missing shader must not be mentioned.
        if (c.said)
            EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << qPrintable(r.err);
        else
            EXPECT_FALSE(r.err.contains(QLatin1String("nosuchshader"))) << qPrintable(r.err);
    }
}

// Without -o a file's displays are written where it names them, relative to
// its folder; a pass that writes only a shadow map has done its work.
TEST(VexoRib, WithoutAnImageAFileWritesItsOwnDisplays)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribown"));
    writeFile(dir + "/scenes/shadow.rib",
              "Format 8 8 1\nDisplay \"maps/key.shd\" \"shadow\" \"z\"\nWorldBegin\n" + square("4") + "WorldEnd\n");
    writeFile(dir + "/scenes/beauty.rib", "Format 8 8 1\nDisplay \"out/beauty.tif\" \"file\" \"rgba\"\n"
                                          "WorldBegin\nSurface \"constant\"\n" +
                                              square("4") + "WorldEnd\n");
    for (const char* file : {"shadow.rib", "beauty.rib"}) {
        // The working folder is dir and not dir/scenes, so an output that followed the working
        // folder would be missed by the checks below.
        const auto r = vexoIn(dir, {QStringLiteral("render"), dir + "/scenes/" + file});
        EXPECT_EQ(r.exitCode, 0) << file << ": " << qPrintable(r.err);
    }
    EXPECT_TRUE(QFileInfo(dir + "/scenes/maps/key.shd").isFile());
    EXPECT_EQ(pixelOf(dir + "/scenes/out/beauty.tif", 4, 4), qRgba(255, 255, 255, 255));
    // A shadow pass rendered to an image name gives it nothing, and that is no failure either.
    const auto r =
        vexoIn(dir, {QStringLiteral("render"), dir + "/scenes/shadow.rib", QStringLiteral("-o"), dir + "/x.png"});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
}

// A Display given between frames is the next frame's, numbered by its FrameBegin.
TEST(VexoRib, ADisplayBetweenFramesTakesTheNumberOfTheFrameThatFollows)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("ribnumbers"));
    QByteArray rib;
    // The numbers have gaps, which tells the FrameBegin number from a running count: counted, the
    // second frame would be 2, not 5.
    for (const char* n : {"2", "5", "9"})
        rib += QByteArray("Display \"any.tif\" \"file\" \"rgba\"\nFrameBegin ") + n +
               "\nFormat 4 4 1\nWorldBegin\nSurface \"constant\"\n" + square("4") + "WorldEnd\nFrameEnd\n";
    writeFile(dir + "/frames.rib", rib);
    const auto r =
        vexoIn(dir, {QStringLiteral("render"), dir + "/frames.rib", QStringLiteral("-o"), dir + "/out/img.png"});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    for (const char* n : {"0002", "0005", "0009"})
        EXPECT_TRUE(QFile::exists(dir + "/out/img." + n + ".png")) << n;
    // Names that could appear if a Display took its number before its own FrameBegin was read.
    for (const char* n : {"0000", "0001"})
        EXPECT_FALSE(QFile::exists(dir + "/out/img." + n + ".png")) << n;
}
