// The built-in shaders against answers worked out by hand: a plane facing an
// orthographic camera at depth 5, colour 0.5, the probe at camera (0.5, -0.5).

#include "render_support.h"
#include "ribsupport.h"

#include "testsupport.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Renders a table of small scenes and compares one pixel of each with a value computed from the
// shading formulas. Each entry of cases() pairs a callback that sets up lights and surface with
// the grey it should give; spotFactor and evenMap supply the spot light falloff and the
// environment map. The test loop runs a complete render per entry, calling the callback between
// the colour and the plane. Recorded errors and buckets are shared between renders, so the loop
// clears both before each one.
float spotFactor(float cosine, float coneDegrees, float deltaDegrees, float beam)
{
    const float outside = std::cos(coneDegrees * float(M_PI) / 180);
    const float inside = std::cos((coneDegrees - deltaDegrees) * float(M_PI) / 180);
    // Runs from 0 at the cone's edge to 1 at delta degrees inside it, and is clamped beyond. The
    // delta must not be 0, or the division has no range to work on.
    const float t = std::min(1.0f, std::max(0.0f, (cosine - outside) / (inside - outside)));
    // Smooth step times the beam falloff: t = 0.5 gives 0.25 * 2 = 0.5 of the beam, t = 1 all of
    // it.
    return cosine <= outside ? 0 : std::pow(cosine, beam) * t * t * (3 - 2 * t);
}

// A lat-long map of one grey value, in a folder of its own.
std::string evenMap(float value)
{
    const std::string path = vxtest::makeTempDir(QStringLiteral("shinymetal")).toStdString() + "/even.tif";
    // One float per channel of the 8 x 4 image; the size must match the ImageSpec below, since
    // write_image reads that many values.
    const std::vector<float> grey(8 * 4 * 3, value);
    auto out = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(out && out->open(path, OIIO::ImageSpec(8, 4, 3, OIIO::TypeDesc::FLOAT)));
    out->write_image(OIIO::TypeDesc::FLOAT, grey.data());
    // Closed before the path is returned, so the file is complete when the renderer opens it.
    out->close();
    return path;
}

// One scene and its answer. The probe's row is fixed at 4 in the test; only the column can be
// changed.
struct ShadingCase
{
    const char* name;
    std::function<void(Vx3DelightDll&)> world; // lights and surface before the plane
    float expected;
    int column = 8; // pixel column of the probe: 8 is camera x = 0.5
};

// Shines along +z, straight onto the plane, so N.L = 1 and the expected values need no cosine.
void distantFromCamera(Vx3DelightDll& ri)
{
    float from[3] = {0, 0, 0}, to[3] = {0, 0, 1};
    ri.ViLightSource("distantlight", VI_FROM, from, VI_TO, to, VI_NULL);
}

std::vector<ShadingCase> cases()
{
    // The point the probe sees, from lights at the camera's origin or at (0, 0, 2).
    const float fromOrigin2 = 0.5f + 25, fromNear2 = 0.5f + 9;
    // The probe is 0.5 off the axis in x and in y, which adds 0.25 + 0.25 to the squared depth:
    // 25.5 and 9.5. The plane's normal lies along z, so each cosine is depth over distance, about
    // 0.990 and 0.973.
    const float cosOrigin = 5 / std::sqrt(fromOrigin2), cosNear = 3 / std::sqrt(fromNear2);
    return {
        {"constant", [](Vx3DelightDll& ri) { ri.ViSurface("constant", VI_NULL); }, 0.5f},
        {"matte, ambient 0.4",
         [](Vx3DelightDll& ri) {
             float intensity = 0.4f;
             ri.ViLightSource("ambientlight", VI_INTENSITY, &intensity, VI_NULL);
             ri.ViSurface("matte", VI_NULL);
         },
         0.5f * 0.4f},
        {"matte, ambwhitelight",
         [](Vx3DelightDll& ri) {
             ri.ViLightSource("ambwhitelight", VI_NULL);
             ri.ViSurface("matte", VI_NULL);
         },
         0.5f},
        {"matte Kd 0.8, distant light head on",
         [](Vx3DelightDll& ri) {
             distantFromCamera(ri);
             // There is no ambient light, so only the diffuse term is left.
             float kd = 0.8f;
             ri.ViSurface("matte", VI_KD, &kd, VI_NULL);
         },
         0.5f * 0.8f},
        {"matte, distant light from behind the plane",
         [](Vx3DelightDll& ri) {
             // The light travels toward -z and reaches only the side turned away from the camera.
             float from[3] = {0, 0, 10}, to[3] = {0, 0, 9};
             ri.ViLightSource("distantlight", VI_FROM, from, VI_TO, to, VI_NULL);
             ri.ViSurface("matte", VI_NULL);
         },
         0},
        {"matte, distant light switched off",
         [](Vx3DelightDll& ri) {
             float from[3] = {0, 0, 0}, to[3] = {0, 0, 1};
             VtLightHandle light = ri.ViLightSource("distantlight", VI_FROM, from, VI_TO, to, VI_NULL);
             // Must come before the plane is drawn; with the light still on, the answer would be
             // 0.5 instead of 0.
             ri.ViIlluminate(light, 0);
             ri.ViSurface("matte", VI_NULL);
         },
         0},
        {"matte, point light 9 at (0, 0, 2): intensity / d^2 times N.L",
         [](Vx3DelightDll& ri) {
             // 0.5 * 9 / 9.5 * 0.973 is about 0.461, bright enough to measure but below white.
             float from[3] = {0, 0, 2}, intensity = 9;
             ri.ViLightSource("pointlight", VI_FROM, from, VI_INTENSITY, &intensity, VI_NULL);
             ri.ViSurface("matte", VI_NULL);
         },
         0.5f * 9 / fromNear2 * cosNear},
        {"matte, spot light 25 inside its cone",
         [](Vx3DelightDll& ri) {
             // The probe is about 8 degrees off the axis, well within 30 - 5 = 25, so t = 1 and
             // only the beam term cos^2 dims the light: about 0.476 in all.
             float intensity = 25;
             ri.ViLightSource("spotlight", VI_INTENSITY, &intensity, VI_NULL);
             ri.ViSurface("matte", VI_NULL);
         },
         0.5f * 25 / fromOrigin2 * spotFactor(cosOrigin, 30, 5, 2) * cosOrigin},
        {"matte, spot light 25, a narrow beam",
         [](Vx3DelightDll& ri) {
             // The light takes its angles in radians, while spotFactor takes degrees.
             float intensity = 25, cone = 7 * float(M_PI) / 180, delta = 2 * float(M_PI) / 180, beam = 4;
             ri.ViLightSource("spotlight", VI_INTENSITY, &intensity, VI_CONEANGLE, &cone, VI_CONEDELTAANGLE, &delta,
                              VI_BEAMDISTRIBUTION, &beam, VI_NULL);
             ri.ViSurface("matte", VI_NULL);
         },
         0.5f * 25 / fromOrigin2 * spotFactor(cosOrigin, 7, 2, 4) * cosOrigin},
        {"matte, spot light outside its cone",
         [](Vx3DelightDll& ri) {
             // Column 15 is camera x = 7.5, about 56 degrees off the axis and so beyond the
             // default cone of 30.
             float intensity = 25;
             ri.ViLightSource("spotlight", VI_INTENSITY, &intensity, VI_NULL);
             ri.ViSurface("matte", VI_NULL);
         },
         0, 15},
        // Light and eye head on: N.H = 1, so the highlight is Ks whatever the roughness.
        {"plastic, distant light head on",
         [](Vx3DelightDll& ri) {
             distantFromCamera(ri);
             ri.ViSurface("plastic", VI_NULL);
         },
         0.5f * 0.5f + 0.5f},
        {"plastic, blue specular colour",
         [](Vx3DelightDll& ri) {
             distantFromCamera(ri);
             // Only the blue channel gets the highlight: 0.25, 0.25 and 0.75 average to 0.4167,
             // hence the division by 3.
             float blue[3] = {0, 0, 1};
             ri.ViSurface("plastic", VI_SPECULARCOLOR, blue, VI_NULL);
         },
         0.5f * 0.5f + 0.5f / 3},
        {"paintedplastic without a texture",
         [](Vx3DelightDll& ri) {
             distantFromCamera(ri);
             ri.ViSurface("paintedplastic", VI_NULL);
         },
         0.5f * 0.5f + 0.5f},
        {"null: the colour and opacity it starts with", [](Vx3DelightDll& ri) { ri.ViSurface("null", VI_NULL); }, 0.5f},
        {"shinymetal without a map is metal",
         [](Vx3DelightDll& ri) {
             distantFromCamera(ri);
             // Metal has no diffuse term and tints its highlight with the surface colour, giving
             // 0.5 * 0.6 = 0.3.
             float ks = 0.6f;
             ri.ViSurface("shinymetal", VI_KS, &ks, VI_NULL);
         },
         0.5f * 0.6f},
        // A map of one colour, 0.4, reflects the same whatever the direction.
        {"shinymetal, Kr 0.5 of an even environment",
         [](Vx3DelightDll& ri) {
             distantFromCamera(ri);
             float ks = 0.6f, kr = 0.5f;
             // Static, so the map is written once and the name pointer stays valid until the
             // render has ended.
             static const std::string map = evenMap(0.4f);
             const char* name = map.c_str();
             ri.ViSurface("shinymetal", VI_KS, &ks, "Kr", &kr, "texturename", &name, VI_NULL);
         },
         0.5f * (0.6f + 0.5f * 0.4f)},
        {"metal, distant light head on",
         [](Vx3DelightDll& ri) {
             distantFromCamera(ri);
             float ks = 0.6f;
             ri.ViSurface("metal", VI_KS, &ks, VI_NULL);
         },
         0.5f * 0.6f},
    };
}

TEST(Vx3DelightRenderShading, StandardShadersGiveTheStandardAnswers)
{
    for (const ShadingCase& c : cases()) {
        // Cleared per case, so that an error is blamed on the scene that raised it.
        vx3dtest::reported().clear();
        vxrender::takeBuckets();
        Vx3DelightDll ri;
        ri.ViErrorHandler(vx3dtest::recordError);
        ri.ViBegin(nullptr);
        vxrender::centredSampleFrame(ri);
        ri.ViWorldBegin();
        float half[3] = {0.5f, 0.5f, 0.5f};
        ri.ViColor(half);
        c.world(ri);
        float p[12] = {-20, -20, 5, -20, 20, 5, 20, 20, 5, 20, -20, 5};
        ri.ViPolygon(4, VI_P, p, VI_NULL);
        ri.ViWorldEnd();
        ri.ViEnd();
        // EXPECT rather than ASSERT lets the remaining cases run after a failure.
        EXPECT_TRUE(vx3dtest::reported().empty()) << c.name;
        // The size must agree with the frame centredSampleFrame sets up, or the probe's column and
        // row would mean another point.
        const vxrender::Image image = vxrender::assemble(vxrender::takeBuckets(), 16, 8);
        // Quantized to 8 bits.
        EXPECT_NEAR(image.grey(c.column, 4), c.expected, 0.6f / 255) << c.name;
    }
}

} // namespace
