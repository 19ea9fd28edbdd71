// Lights whose shadows are traced: where the shadow falls in batch and
// interactive renders, and what the frame tells the renderer.

#include "testsupport.h"
#include "vexorun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QVector3D>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A ball of radius 0.5 hangs at (0, 1.5, 0) over a floor in y = 0, under one point light; the camera
// at (0, 5, 7) looks at the origin with a field of view of 40 degrees across the image's height.
const QVector3D ballCentre(0, 1.5f, 0);
const double ballRadius = 0.5;
const QVector3D eye(0, 5, 7);
const int width = 96, height = 72;
const double intensity = 20, floorGrey = 0.7;

QByteArray sceneJson(const char* shadow, const QVector3D& light)
{
    return QStringLiteral(R"({
  "settings": {"size": [%1, %2], "camera": "cam", "render": {"samples": [2, 2]}},
  "backdrop": [0, 0, 0],
  "materials": [{"name": "floor", "shader": "matte", "color": [0.7, 0.7, 0.7]},
                {"name": "paint", "shader": "matte", "color": [0.2, 0.4, 0.9]}],
  "nodes": [{"name": "ground", "type": "plane", "size": 40, "material": "floor"},
            {"name": "ball", "type": "sphere", "radius": 0.5, "material": "paint",
             "transform": {"translate": [0, 1.5, 0]}}],
  "lights": [{"name": "key", "type": "point", "intensity": 20, "shadow": "%3",
              "transform": {"translate": [%4, %5, %6]}}],
  "cameras": [{"name": "cam", "fov": 40, "headlight": "off",
               "transform": {"translate": [0, 5, 7], "lookAt": [0, 0, 0]}}]
})")
        .arg(width)
        .arg(height)
        .arg(QLatin1String(shadow))
        .arg(light.x())
        .arg(light.y())
        .arg(light.z())
        .toUtf8();
}

using vexotest::writeFile;

using vexotest::readImage;

// Whether the segment from p to q passes through the ball.
bool ballBlocks(const QVector3D& p, const QVector3D& q)
{
    const QVector3D d = q - p;
    const double t = std::clamp(double(QVector3D::dotProduct(ballCentre - p, d)) / d.lengthSquared(), 0.0, 1.0);
    return (p + d * float(t) - ballCentre).length() < ballRadius;
}

// The pixel a world point shows in, for the camera above.
QPoint pixelOf(const QVector3D& p)
{
    const QVector3D forward = (QVector3D(0, 0, 0) - eye).normalized();
    const QVector3D right = QVector3D::crossProduct(forward, QVector3D(0, 1, 0)).normalized();
    const QVector3D up = QVector3D::crossProduct(right, forward);
    const QVector3D d = p - eye;
    const double depth = QVector3D::dotProduct(d, forward);
    const double t = std::tan(20.0 * M_PI / 180.0), aspect = double(width) / height;
    const double sx = QVector3D::dotProduct(d, right) / depth / (aspect * t);
    const double sy = QVector3D::dotProduct(d, up) / depth / t;
    return QPoint(int(std::floor((sx + 1) / 2 * width)), int(std::floor((1 - sy) / 2 * height)));
}

// The floor's grey at p under the light, lit or not, as matte and pointlight have it: 0 to 255.
double floorValue(const QVector3D& p, const QVector3D& light, bool lit)
{
    if (!lit)
        return 0;
    const QVector3D toLight = light - p;
    const double cosine = toLight.normalized().y();
    return 255 * floorGrey * intensity * cosine / toLight.lengthSquared();
}

// The smallest and the largest grey over the 3 x 3 pixels around a point's pixel.
std::pair<int, int> greyAround(const QImage& image, const QVector3D& p)
{
    const QPoint c = pixelOf(p);
    int low = 255, high = 0;
    for (int y = c.y() - 1; y <= c.y() + 1; ++y)
        for (int x = c.x() - 1; x <= c.x() + 1; ++x) {
            const int g = qGreen(image.pixel(x, y));
            low = std::min(low, g);
            high = std::max(high, g);
        }
    return {low, high};
}

// Checks the floor around p shows as the light makes it: within a few levels of the computed grey, and
// a few percent for the light's falloff across the pixels.
void expectFloor(const QImage& image, const QVector3D& p, const QVector3D& light, const char* what)
{
    SCOPED_TRACE(what);
    // The camera sees the floor there, not the ball.
    ASSERT_FALSE(ballBlocks(eye, p));
    const double expected = floorValue(p, light, !ballBlocks(p, light));
    const auto [low, high] = greyAround(image, p);
    const double slack = 3 + 0.04 * expected;
    EXPECT_GE(low, expected - slack);
    EXPECT_LE(high, expected + slack);
}

int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const uchar* p = a.constScanLine(y) + x * 4;
            const uchar* q = b.constScanLine(y) + x * 4;
            for (int c = 0; c < 4; ++c)
                largest = std::max(largest, std::abs(int(p[c]) - int(q[c])));
        }
    return largest;
}

QImage batchRender(const QString& dir, const char* name, const QByteArray& scene)
{
    const QString file = writeFile(dir + QStringLiteral("/%1.json").arg(QLatin1String(name)), scene);
    const QString image = dir + QStringLiteral("/%1.png").arg(QLatin1String(name));
    // The interactive render's filter, so that the images compare pixel for pixel.
    const vexotest::VexoRun r = vexotest::vexo({"render", file, "--filter", "box", "--filter-width", "1", "-o", image});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return readImage(image);
}

// The light straight over the ball, then moved 2 along X: the shadow's centre goes from the origin to
// where the ray from the light through the ball's centre meets the floor, (-1.2, 0, 0).
const QVector3D lightAbove(0, 4, 0), lightMoved(2, 4, 0);
const QVector3D underBall(0, 0, 0), underMovedShadow(-1.2f, 0, 0), aside(1.5f, 0, 0);

TEST(VexoRayTracedShadow, ABatchRenderDarkensTheFloorWhereTheBallHidesTheLight)
{
    ASSERT_TRUE(ballBlocks(underBall, lightAbove));
    ASSERT_FALSE(ballBlocks(aside, lightAbove));
    const QString dir = vxtest::makeTempDir(QStringLiteral("rtshadow-batch"));
    const QImage image = batchRender(dir, "traced", sceneJson("raytraced", lightAbove));
    ASSERT_EQ(image.size(), QSize(width, height));
    expectFloor(image, underBall, lightAbove, "in the umbra");
    expectFloor(image, aside, lightAbove, "beside the shadow");
    expectFloor(image, underMovedShadow, lightAbove, "on the other side");
}

TEST(VexoRayTracedShadow, TheFrameNamesRaytraceForATracedLightAndTheMapPassMakesNoMapForIt)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("rtshadow-rib"));
    // A spot light that traces and one that reads a map; spot lights, so that the map pass would take either.
    const QByteArray scene = R"({
  "settings": {"size": [32, 24], "camera": "cam"},
  "nodes": [{"name": "ground", "type": "plane", "size": 10},
            {"name": "ball", "type": "sphere", "radius": 0.5, "transform": {"translate": [0, 1.5, 0]}}],
  "lights": [{"name": "traced", "type": "spot", "intensity": 20, "shadow": "raytraced",
              "transform": {"translate": [0, 4, 0], "lookAt": [0, 0, 0], "up": [0, 0, 1]}},
             {"name": "mapped", "type": "spot", "intensity": 20, "shadow": "map",
              "transform": {"translate": [1, 4, 0], "lookAt": [0, 0, 0]}}],
  "cameras": [{"name": "cam", "fov": 40, "transform": {"translate": [0, 5, 7], "lookAt": [0, 0, 0]}}]
})";
    const QString file = writeFile(dir + QStringLiteral("/scene.json"), scene);
    const QString rib = dir + QStringLiteral("/frame.rib");
    const vexotest::VexoRun run = vexotest::vexo({"render", file, "--rib", rib, "--keep-shadows"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile f(rib);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());

    // Each light's declaration, and the map it names.
    QStringList shadowNames;
    auto it = QRegularExpression(QStringLiteral("^LightSource \"spotlight\".*$"), QRegularExpression::MultilineOption)
                  .globalMatch(text);
    while (it.hasNext()) {
        const QString line = it.next().captured(0);
        shadowNames << QRegularExpression(QStringLiteral("\"(?:uniform )?(?:string )?shadowname\" \\[\"([^\"]*)\"\\]"))
                           .match(line)
                           .captured(1);
    }
    ASSERT_EQ(shadowNames.size(), 2) << text.toStdString();
    EXPECT_EQ(shadowNames[0], QStringLiteral("raytrace"));
    EXPECT_TRUE(shadowNames[1].endsWith(QStringLiteral("_mapped.shd"))) << shadowNames[1].toStdString();
    EXPECT_TRUE(QFile::exists(shadowNames[1]));

    // One map made, the mapped light's: no file of any name for the traced one.
    const QStringList maps = QDir(QFileInfo(shadowNames[1]).path()).entryList({QStringLiteral("*.shd")}, QDir::Files);
    EXPECT_EQ(maps, QStringList{QFileInfo(shadowNames[1]).fileName()});
    QFile::remove(shadowNames[1]);
}

// vexo ipr of the scene lit from above with the key's shadow as given, the key
// then moved 2 along x; its snapshots go to dir/shots.
vexotest::VexoRun iprMovingTheKey(const QString& dir, const char* shadow)
{
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), sceneJson(shadow, lightAbove));
    const QString script = writeFile(dir + QStringLiteral("/edits.json"),
                                     R"({"edits": [{"kind": "move", "node": "key", "translate": [2, 0, 0]}]})");
    return vexotest::vexo(
        {"ipr", scene, "--edits", script, "--snapshots", dir + QStringLiteral("/shots"), "--timeout", "60"});
}

TEST(VexoRayTracedShadow, AnInteractiveRenderShowsTheShadowAndMovesItWithTheLight)
{
    ASSERT_FALSE(ballBlocks(underBall, lightMoved));
    ASSERT_TRUE(ballBlocks(underMovedShadow, lightMoved));
    ASSERT_FALSE(ballBlocks(underMovedShadow, lightAbove));
    const QString dir = vxtest::makeTempDir(QStringLiteral("rtshadow-ipr"));
    const vexotest::VexoRun run = iprMovingTheKey(dir, "raytraced");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    EXPECT_EQ(run.out.count(QStringLiteral("restarting it")), 0) << "moving a light is an edit";
    const QString shots = dir + QStringLiteral("/shots");

    const QImage first = readImage(shots + QStringLiteral("/000.png"));
    const QImage moved = readImage(shots + QStringLiteral("/001.png"));
    ASSERT_EQ(first.size(), QSize(width, height));
    ASSERT_EQ(moved.size(), QSize(width, height));
    EXPECT_LE(largestDifference(first, batchRender(dir, "start", sceneJson("raytraced", lightAbove))), 1);
    EXPECT_LE(largestDifference(moved, batchRender(dir, "end", sceneJson("raytraced", lightMoved))), 1);

    expectFloor(first, underBall, lightAbove, "the first image's shadow");
    expectFloor(first, underMovedShadow, lightAbove, "lit before the move");
    expectFloor(moved, underBall, lightMoved, "the old shadow, lit now");
    expectFloor(moved, underMovedShadow, lightMoved, "the new shadow");
}

TEST(VexoRayTracedShadow, AMappedLightStillCastsNoShadowInAnInteractiveRender)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("rtshadow-iprmap"));
    const vexotest::VexoRun run = iprMovingTheKey(dir, "map");
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    const QString shots = dir + QStringLiteral("/shots");
    const QImage first = readImage(shots + QStringLiteral("/000.png"));
    ASSERT_EQ(first.size(), QSize(width, height));
    EXPECT_LE(largestDifference(first, batchRender(dir, "unshadowed", sceneJson("none", lightAbove))), 1);
    // Under the ball the floor is lit as if nothing stood between it and the light.
    const auto [low, high] = greyAround(first, underBall);
    const double unshadowed = floorValue(underBall, lightAbove, true);
    EXPECT_GE(low, unshadowed - 3 - 0.04 * unshadowed);
    EXPECT_LE(high, unshadowed + 3 + 0.04 * unshadowed);
}

} // namespace
