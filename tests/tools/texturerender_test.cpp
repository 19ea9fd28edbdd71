// Rendered textures: filtered from their mip levels by the ray differentials,
// and the example scene rendered from its prepared texture.

#include "render_support.h"
#include "testsupport.h"
#include "texture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A checker of two black and two white squares, 64 texels across.
QString writeChecker(const QString& dir)
{
    // Integer division gives the square's column and row as 0 or 1, and their exclusive or is 1
    // where they differ: x = 40, y = 10 gives 1 ^ 0, white, while the top left and bottom right
    // squares are black.
    QImage checker(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            checker.setPixel(x, y, ((x / 32) ^ (y / 32)) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QString file = dir + QStringLiteral("/checker.png");
    // An empty name tells the caller that saving failed.
    return checker.save(file, "PNG") ? file : QString();
}

constexpr int Size = 64;
// Shared by renderGround and distantStats, which has to project with the same view, field of view
// and size as the render to find the right rows.
const vxrender::Matrix groundView = vxrender::lookAt({0, 1, 0}, {0, 0, 10});

// A ground plane from z = 1 to 400, the checker repeating 20 times a unit, seen
// at a grazing angle with one sample at each pixel's centre.
vxrender::Image renderGround(const std::string& texture)
{
    // Discards buckets an earlier render may have left, so that the image assembled at the end
    // holds this render alone.
    vxrender::takeBuckets();
    Vx3DelightDll ri;
    ri.ViBegin(nullptr);
    ri.ViFormat(Size, Size, 1);
    float fov = 60;
    ri.ViProjection(VI_PERSPECTIVE, VI_FOV, &fov, VI_NULL);
    // A box one pixel wide keeps neighbours from blending. A wider filter would itself lower the
    // variance that distantStats measures, and hide whether the texture was filtered.
    ri.ViPixelFilter(ViBoxFilter, 1, 1);
    int jitter = 0;
    ri.ViHider("raytrace", "int jitter", &jitter, VI_NULL);
    ri.ViPixelSamples(1, 1);
    vxrender::displayToRecorder(ri);
    vxrender::applyCamera(ri, groundView);
    ri.ViWorldBegin();
    ri.ViLightSource("ambientlight", VI_NULL);
    // With ambient light alone, ka at 1 and the other two weights at 0, no shading falls across
    // the plane, so the grey of a pixel comes from the texture.
    float white[3] = {1, 1, 1}, ka = 1, kd = 0, ks = 0;
    ri.ViColor(white);
    // A string parameter is passed as the address of a char pointer, hence the named variable; the
    // text itself belongs to the caller's string.
    const char* name = texture.c_str();
    ri.ViSurface("paintedplastic", VI_KA, &ka, VI_KD, &kd, VI_KS, &ks, VI_TEXTURENAME, &name, VI_NULL);
    float p[12] = {-200, 0, 1, -200, 0, 400, 200, 0, 400, 200, 0, 1};
    // Each pair is 20 times the x and z of the corner in the same place in p: x = -200, z = 1
    // gives -4000, 20, and z = 400 gives 8000. The two arrays must keep the same corner order.
    float st[8] = {-4000, 20, -4000, 8000, 4000, 8000, 4000, 20};
    ri.ViPolygon(4, VI_P, p, VI_ST, st, VI_NULL);
    ri.ViWorldEnd();
    ri.ViEnd();
    return vxrender::assemble(vxrender::takeBuckets(), Size, Size);
}

// The values stay zero when no row qualifies. A variance of zero would look like perfect
// filtering, so the pixel count has to be checked too.
struct Stats
{
    double mean = 0, variance = 0;
    int pixels = 0;
};

// Grey over the rows where the ground is farther than 5 units, where a pixel
// spans several repeats of the checker.
Stats distantStats(const vxrender::Image& image)
{
    // A ground point 100000 units away stands in for the horizon. Rounding up and starting one row
    // further down keeps out the row where ground and background meet.
    const int horizon = int(std::ceil(vxrender::project(groundView, 60, Size, Size, {0, 0, 1e5f})[1]));
    // The eye is 1 above the ground and looks down at a slope of 1 in 10, so the horizon lies
    // about five rows above the image's centre and z = 5 about five below it: some ten rows are
    // measured.
    const int near = int(vxrender::project(groundView, 60, Size, Size, {0, 0, 5})[1]);
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = std::max(0, horizon + 1); y <= near && y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
            const double g = image.grey(x, y);
            sum += g;
            sum2 += g * g;
            ++n;
        }
    Stats stats;
    stats.pixels = n;
    if (n > 0) {
        stats.mean = sum / n;
        // Mean of the squares less the square of the mean: half zeros and half ones give 0.5 -
        // 0.25 = 0.25.
        stats.variance = sum2 / n - stats.mean * stats.mean;
    }
    return stats;
}

// Returns the tool's exit code, or -1 when it does not start, crashes or runs longer than five
// minutes, so a comparison with 0 covers those cases too.
int runTdlmake(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(VX_TDLMAKE), arguments);
    return tool.waitForFinished(300000) && tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

TEST(TextureRender, DistantTexturesAreFilteredFromTheirMipLevels)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("mip"));
    const QString png = writeChecker(dir);
    ASSERT_FALSE(png.isEmpty());
    const QString tdl = dir + QStringLiteral("/checker.tdl");
    // The ground's coordinates run into the thousands, so the texture has to repeat beyond 0 to 1.
    ASSERT_EQ(runTdlmake({QStringLiteral("-mode"), QStringLiteral("periodic"), png, tdl}), 0);

    // A black and white checker seen point by point has variance 0.25; one
    // averaged over many squares, about none.
    const Stats unfiltered = distantStats(renderGround(png.toStdString()));
    const Stats filtered = distantStats(renderGround(tdl.toStdString()));
    // At least four full rows must have been measured. The count depends on the view and not on
    // the texture, so checking one of the two renders is enough.
    ASSERT_GE(unfiltered.pixels, Size * 4);
    EXPECT_GT(unfiltered.variance, 0.1);
    EXPECT_LT(filtered.variance, 0.02);
    // Averaged to the checker's mean, not to black.
    EXPECT_NEAR(filtered.mean, 0.5, 0.1);
}

// The home of the build with the given utilities folder.
QString homeWith(const QString& dir, bool withTdlmake)
{
    const QString home = dir + QStringLiteral("/home");
    // The utilities folder exists in both cases. Without tdlmake it stays empty, so the two homes
    // differ in that one tool.
    QDir().mkpath(home + QStringLiteral("/utilities"));
    for (const char* folder : {"displays", "plugins", "shaders"})
        QFile::link(QStringLiteral(VX_HOME_DIR "/") + QLatin1String(folder),
                    home + QLatin1Char('/') + QLatin1String(folder));
    if (withTdlmake)
        QFile::link(QStringLiteral(VX_TDLMAKE), home + QStringLiteral("/utilities/tdlmake"));
    return home;
}

// As constructed it describes a run that did not finish: exit code -1, no output and a null image.
struct ExampleRender
{
    int exitCode = -1;
    QString output;
    QImage image;
};

ExampleRender renderExample(const QString& dir, bool withTdlmake)
{
    const QString home = homeWith(dir, withTdlmake);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Home, temporary folder and settings all lie in the directory of this run, which keeps the
    // two renders of the test apart from each other and from the user's own settings.
    env.insert(QStringLiteral("VEXO_HOME"), home);
    env.insert(QStringLiteral("VEXO_TEMP"), dir);
    env.insert(QStringLiteral("VEXO_SETTINGS"), dir + QStringLiteral("/settings.ini"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess vexo;
    vexo.setProcessEnvironment(env);
    // Both channels go into one text, so the caller can look for a message without knowing which
    // channel carries it.
    vexo.setProcessChannelMode(QProcess::MergedChannels);
    const QString image = dir + QStringLiteral("/shadows.png");
    vexo.start(QStringLiteral(VX_VEXO),
               {QStringLiteral("render"), QStringLiteral(VX_EXAMPLES_DIR "/shadows.json"), QStringLiteral("-o"), image,
                QStringLiteral("--size"), QStringLiteral("160x120"), QStringLiteral("--samples"), QStringLiteral("1")});
    ExampleRender run;
    // On a timeout the result keeps its -1, and the QProcess destructor ends the process that is
    // still running.
    if (!vexo.waitForFinished(300000))
        return run;
    run.exitCode = vexo.exitStatus() == QProcess::NormalExit ? vexo.exitCode() : -1;
    run.output = QString::fromUtf8(vexo.readAll());
    // A failed load is not reported here; it leaves the image null, which the caller has to check.
    run.image.load(image);
    return run;
}

TEST(TextureRender, TheExampleRendersFromItsPreparedTexture)
{
    const ExampleRender prepared = renderExample(vxtest::makeTempDir(QStringLiteral("prepared")), true);
    ASSERT_EQ(prepared.exitCode, 0) << prepared.output.toStdString();
    EXPECT_TRUE(prepared.output.contains(QStringLiteral("Ran tdlmake on image ") + QStringLiteral(VX_EXAMPLES_DIR) +
                                         QStringLiteral("/checker.png")))
        << prepared.output.toStdString();
    EXPECT_FALSE(prepared.output.contains(QStringLiteral("could not be prepared")));

    // A home without tdlmake must still render and exit with 0, saying once that it falls back to
    // the original file.
    const ExampleRender original = renderExample(vxtest::makeTempDir(QStringLiteral("original")), false);
    ASSERT_EQ(original.exitCode, 0) << original.output.toStdString();
    EXPECT_EQ(original.output.count(QStringLiteral("could not be prepared; it is rendered from its original file")), 1)
        << original.output.toStdString();

    // The checker is seen close up, where filtering barely changes it: the
    // mean difference stays under 2 of 255, no pixel off by more than 64.
    ASSERT_EQ(prepared.image.size(), original.image.size());
    // Two null images have equal sizes and would pass the comparison above, and the loops below
    // would then visit no pixel.
    ASSERT_FALSE(prepared.image.isNull());
    double total = 0;
    int worst = 0;
    for (int y = 0; y < prepared.image.height(); ++y)
        for (int x = 0; x < prepared.image.width(); ++x) {
            const QRgb a = prepared.image.pixel(x, y), b = original.image.pixel(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                total += std::abs(d);
                worst = std::max(worst, std::abs(d));
            }
        }
    // The total runs over three channels of each pixel: at 160 by 120 that is 57600 values, so a
    // mean below 2 allows a total below 115200.
    const double mean = total / (3.0 * prepared.image.width() * prepared.image.height());
    EXPECT_LT(mean, 2.0);
    EXPECT_LE(worst, 64);
}

} // namespace

namespace {

TEST(TextureRender, EnvironmentLookupsReadLatLongMaps)
{
    // Red over the upper half, blue under: lat-long rows run from +y down to -y.
    const QString dir = vxtest::makeTempDir(QStringLiteral("env"));
    QImage sky(64, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            sky.setPixel(x, y, y < 16 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    const QString png = dir + QStringLiteral("/sky.png"), tdl = dir + QStringLiteral("/sky.tdl");
    ASSERT_TRUE(sky.save(png, "PNG"));
    ASSERT_EQ(runTdlmake({QStringLiteral("-envlatl"), png, tdl}), 0);

    VxRtTextures textures(1024, {});
    std::string error;
    const VxRtTextures::Map* map = textures.find(tdl.toStdString(), error);
    ASSERT_NE(map, nullptr) << error;
    // A missing file gives a null map and a message rather than an exception.
    EXPECT_EQ(textures.find((dir + QStringLiteral("/none.tdl")).toStdString(), error), nullptr);
    EXPECT_FALSE(error.empty());

    // The spreads tell how far the direction changes across the lookup. At 0.01 and zero it stays
    // well inside one half of the map, so the colour has to come back unmixed.
    const VxVec3 spread(0.01f, 0, 0), none;
    const struct {
        VxVec3 direction;
        float rgb[3];
    } cases[] = {{{0, 1, 0}, {1, 0, 0}}, {{0, -1, 0}, {0, 0, 1}}, {{0.3f, 0.9f, 0.2f}, {1, 0, 0}}};
    for (const auto& c : cases) {
        // Starting from -1, outside the range of the map's colours, shows a channel that the
        // lookup left unwritten.
        float rgb[3] = {-1, -1, -1};
        ASSERT_TRUE(textures.environment(map, c.direction, spread, none, rgb));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rgb[i], c.rgb[i], 0.02f) << c.direction.x << "," << c.direction.y << " channel " << i;
    }
    // Along the horizon the halves meet: a wide spread averages them.
    float rgb[3];
    // The first spread points along y and so reaches from the red rows into the blue ones; the
    // tolerance of 0.15 leaves room for how the filter weighs them.
    ASSERT_TRUE(textures.environment(map, VxVec3(1, 0, 0), VxVec3(0, 0.5f, 0), VxVec3(0, 0, 0.5f), rgb));
    EXPECT_NEAR(rgb[0], 0.5f, 0.15f);
    EXPECT_NEAR(rgb[2], 0.5f, 0.15f);
}

} // namespace
