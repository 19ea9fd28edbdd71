// A sphere resting on a plane, lit by a spot light whose shadow comes from a
// depth map rendered first through dsm.dpy, the way the plug-in emits a
// shadow pass and then the frame.

#include "render_support.h"
#include "ribsupport.h"
#include "testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using vxrender::Image;

constexpr std::array<float, 3> lightFrom{3, 6, 0};
constexpr std::array<float, 3> lightTo{0, 0, 0};
constexpr float frameFov = 40;
constexpr int frameWidth = 160, frameHeight = 120;
const vxrender::Matrix camera = vxrender::lookAt({0, 6, -9}, {0, 0.5f, 0});

float radians(float degrees) { return degrees * float(M_PI) / 180; }

void emitWorld(Vx3DelightDll& ri, const std::string& shadowMap)
{
    ri.ViWorldBegin();
    const char* fillName = "fill";
    float fill = 0.08f;
    ri.ViLightSource("ambientlight", VI_HANDLEID, &fillName, VI_INTENSITY, &fill, VI_NULL);
    const char* keyName = "key";
    const char* map = shadowMap.c_str();
    float intensity = 45, cone = radians(30), delta = radians(5);
    float from[3] = {lightFrom[0], lightFrom[1], lightFrom[2]}, to[3] = {lightTo[0], lightTo[1], lightTo[2]};
    ri.ViLightSource("spotlight", VI_HANDLEID, &keyName, VI_INTENSITY, &intensity, VI_FROM, from, VI_TO, to,
                     VI_CONEANGLE, &cone, VI_CONEDELTAANGLE, &delta, VI_SHADOWNAME, &map, VI_NULL);
    ri.ViAttributeBegin();
    float grey[3] = {0.8f, 0.8f, 0.8f};
    ri.ViColor(grey);
    ri.ViSurface("matte", VI_NULL);
    float plane[12] = {-4, 0, -4, -4, 0, 4, 4, 0, 4, 4, 0, -4};
    ri.ViPolygon(4, VI_P, plane, VI_NULL);
    ri.ViAttributeEnd();
    ri.ViAttributeBegin();
    float red[3] = {0.9f, 0.3f, 0.2f};
    ri.ViColor(red);
    ri.ViSurface("plastic", VI_NULL);
    ri.ViTranslate(0, 1, 0);
    ri.ViSphere(1, -1, 1, 360, VI_NULL);
    ri.ViAttributeEnd();
    ri.ViWorldEnd();
}

// The shadow pass as the plug-in emits it.
void renderShadowMap(Vx3DelightDll& ri, const std::string& file)
{
    ri.ViBegin(nullptr);
    ri.ViPixelFilter(ViBoxFilter, 1, 1);
    ri.ViPixelSamples(1, 1);
    ri.ViSides(2);
    ri.ViDisplay(file.c_str(), vxrender::dsmDisplay(), "rgba", VI_NULL);
    ri.ViFormat(1024, 1024, 1);
    float fov = 70;
    ri.ViProjection(VI_PERSPECTIVE, VI_FOV, &fov, VI_NULL);
    vxrender::applyCamera(ri, vxrender::lookAt(lightFrom, lightTo));
    emitWorld(ri, "");
    ri.ViEnd();
}

Image renderFrame(const std::string& shadowMap, int threads)
{
    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    ri.ViOption("limits", "integer threads", &threads, VI_NULL);
    ri.ViFormat(frameWidth, frameHeight, 1);
    ri.ViPixelSamples(3, 3);
    float fov = frameFov;
    ri.ViProjection(VI_PERSPECTIVE, VI_FOV, &fov, VI_NULL);
    vxrender::displayToRecorder(ri);
    vxrender::applyCamera(ri, camera);
    emitWorld(ri, shadowMap);
    ri.ViEnd();
    return vxrender::assemble(vxrender::takeBuckets(), frameWidth, frameHeight);
}

float greyAt(const Image& image, std::array<float, 3> world)
{
    const auto r = vxrender::project(camera, frameFov, frameWidth, frameHeight, world);
    return image.grey(int(r[0]), int(r[1]));
}

class Vx3DelightRenderShadow : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = vxtest::makeTempDir(QStringLiteral("render-shadow"));
        map = QFile::encodeName(dir + QStringLiteral("/T_Spot 1.shd")).toStdString();
        vx3dtest::reported().clear();
        Vx3DelightDll ri;
        ri.ViErrorHandler(vx3dtest::recordError);
        renderShadowMap(ri, map);
    }

    static QString dir;
    static std::string map;
};

QString Vx3DelightRenderShadow::dir;
std::string Vx3DelightRenderShadow::map;

TEST_F(Vx3DelightRenderShadow, ShadowLiesWhereTheGeometryPutsIt)
{
    ASSERT_TRUE(QFile::exists(QFile::decodeName(map.c_str())));
    const Image shadowed = renderFrame(map, 0);
    const Image unshadowed = renderFrame("", 0);
    EXPECT_TRUE(vx3dtest::reported().empty()) << vx3dtest::reported().front().text;

    // From the light at (3, 6, 0) the sphere's outline meets the plane
    // between x = -2.18 and x = 0.69 along the x axis, and within about 1.2
    // of it sideways: (-1.2, 0, 0) is in the shadow, the others are not.
    const float inShadow = greyAt(shadowed, {-1.2f, 0, 0});
    for (std::array<float, 3> lit : {std::array<float, 3>{-2.8f, 0, 0}, {2, 0, 0}, {-2, 0, 2}}) {
        // Only the ambient light (0.08) reaches the shadow; the spot gives the lit points about 10 times that.
        EXPECT_GT(greyAt(shadowed, lit), 4 * inShadow) << lit[0] << " " << lit[2];
        EXPECT_NEAR(greyAt(shadowed, lit), greyAt(unshadowed, lit), 2 / 255.0f) << lit[0] << " " << lit[2];
    }
    EXPECT_LT(inShadow, 0.1f);
    EXPECT_GT(greyAt(unshadowed, {-1.2f, 0, 0}), 4 * inShadow);

    // Against the reference, checked by eye when it was made. The renderer
    // is deterministic, but Embree's SIMD paths and the compiler may round
    // differently on another machine, which moves silhouette and shadow
    // edge pixels: so each channel may differ by 3 levels anywhere, and by
    // more in at most 0.5% of the pixels.
    const QString reference = QStringLiteral(VX_TEST_FIXTURES "/render/shadowed_sphere.png");
    if (qEnvironmentVariableIsSet("VX_WRITE_REFERENCES"))
        shadowed.toQImage().save(reference);
    const Image expected = Image::fromQImage(QImage(reference));
    ASSERT_EQ(expected.width, frameWidth);
    ASSERT_EQ(expected.height, frameHeight);
    int far = 0;
    for (size_t i = 0; i < expected.rgba.size(); ++i)
        far += std::abs(int(expected.rgba[i]) - int(shadowed.rgba[i])) > 3;
    EXPECT_LE(far, int(0.005 * frameWidth * frameHeight)) << "differs from " << reference.toStdString();
}

TEST_F(Vx3DelightRenderShadow, OneThreadAndEightThreadsGiveTheSamePixels)
{
    const Image one = renderFrame(map, 1);
    const Image eight = renderFrame(map, 8);
    EXPECT_EQ(one.rgba, eight.rgba);
}

} // namespace
