// RIB as the RenderMan Interface defines it and as other tools write it,
// rendered through the scene builder, against answers worked out by hand.

#include "ribrender_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vxribrender::Picture;

constexpr int Size = 32;
constexpr float Half = 4;

float red(const Picture& p, int x, int y) { return p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4]; }

} // namespace

// A light declared before WorldBegin lives in the space current at that point
// (here camera space) and is on for the world.
TEST(Vx3DelightRenderStandard, LightsDeclaredBeforeTheWorldAreInCameraSpaceAndOn)
{
    // A distant light along the view, a square in the world's xy plane turned
    // 60 degrees about y by the camera: matte gives cos 60 = 0.5 (Kd 1, no ambient light).
    const std::string light = "LightSource \"distantlight\" 1 \"from\" [0 0 0] \"to\" [0 0 1]\n";
    const std::string camera = "Translate 0 0 20\nRotate 60 0 1 0\n";
    const std::string square = "Surface \"matte\"\nPolygon \"P\" [-2 -2 0  2 -2 0  2 2 0  -2 2 0]\n";
    struct Case
    {
        const char* what;
        std::string prologue, world;
        float expected;
    };
    const Case cases[] = {
        {"before the camera transformation", light + camera, square, 0.5f},
        // The same light given by its world direction inside the world: the camera's
        // z axis is the world's (-sin 60, 0, cos 60)... through the rotation's inverse.
        {"inside the world, the same direction in world space", camera,
         "LightSource \"distantlight\" 1 \"from\" [0 0 0] \"to\" [-0.8660254 0 0.5]\n" + square, 0.5f},
        {"turned off inside the world", light + camera, "Illuminate 1 0\n" + square, 0.0f},
        // After the camera's translation only: the light's space is then the
        // translated one, whose directions are camera space's.
        {"between the camera's transformations", "Translate 0 0 20\n" + light + "Rotate 60 0 1 0\n", square, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const Picture p = vxribrender::render(vxribrender::orthographic(Size, Half, 2) + c.prologue, c.world, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(p.width, Size);
        EXPECT_NEAR(red(p, Size / 2, Size / 2), c.expected, 0.01f);
        EXPECT_NEAR(p.alpha(Size / 2, Size / 2), 1.0f, 1e-4f);
    }
}

// A sphere whose size changes in a motion block: at a shutter closed at mid
// time it is the sphere halfway, blurred over the shutter it covers the mean
// of the areas it sweeps.
TEST(Vx3DelightRenderStandard, SpheresBlurTheirDeformation)
{
    const std::string motion = "Translate 0 0 20\nMotionBegin [0 1]\nSphere 8 -8 8 360\nSphere 4 -4 4 360\nMotionEnd\n";
    const double pixel = 20.0 / 64;
    const struct
    {
        const char* shutter;
        double area; // in square units
    } cases[] = {
        // r = 6 at t = 0.5.
        {"Shutter 0.5 0.5\n", M_PI * 36},
        // The integral of pi (8 - 4t)^2 over t in [0, 1]: pi (64 - 32 + 16/3).
        {"Shutter 0 1\n", M_PI * (64 - 32 + 16.0 / 3)},
        {"Shutter 0 0\n", M_PI * 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shutter);
        std::vector<std::string> errors;
        const Picture p = vxribrender::render(vxribrender::orthographic(64, 10, 8) + c.shutter, motion, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(p.width, 64);
        const double expected = c.area / (pixel * pixel);
        EXPECT_NEAR(p.coverage(), expected, expected * 0.01 + 1.0);
    }
}

// A flat cubic curve covers its ribbon: the arc length times the width, and
// the points of the true curve between Embree's default pieces.
TEST(Vx3DelightRenderStandard, CubicCurvesFollowTheirCurveAtAnyScreenSize)
{
    const double P[4][2] = {{-8, -6}, {-4, 12}, {4, -12}, {8, 6}};
    const double width = 0.5;
    auto at = [&](double t, int k) {
        const double s = 1 - t;
        return s * s * s * P[0][k] + 3 * s * s * t * P[1][k] + 3 * s * t * t * P[2][k] + t * t * t * P[3][k];
    };
    // Arc length by Simpson's rule over the derivative's length.
    auto speed = [&](double t) {
        const double s = 1 - t;
        double d[2];
        for (int k = 0; k < 2; ++k)
            d[k] = 3 * s * s * (P[1][k] - P[0][k]) + 6 * s * t * (P[2][k] - P[1][k]) + 3 * t * t * (P[3][k] - P[2][k]);
        return std::hypot(d[0], d[1]);
    };
    const int n = 2000;
    double length = speed(0) + speed(1);
    for (int i = 1; i < n; ++i)
        length += (i % 2 ? 4 : 2) * speed(double(i) / n);
    length /= 3.0 * n;

    const int size = 200;
    const double half = 10, pixel = 2 * half / size;
    std::string points;
    for (const auto& p : P)
        points += std::to_string(p[0]) + " " + std::to_string(p[1]) + " 0 ";
    std::vector<std::string> errors;
    const Picture p = vxribrender::render(vxribrender::orthographic(size, float(half), 2),
                                          "Translate 0 0 20\nCurves \"cubic\" [4] \"nonperiodic\" \"P\" [" + points +
                                              "] \"constantwidth\" [" + std::to_string(width) + "]\n",
                                          errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(p.width, size);
    const double expected = length * width / (pixel * pixel);
    EXPECT_NEAR(p.coverage(), expected, expected * 0.02);
    for (double t : {1.0 / 8, 3.0 / 8, 5.0 / 8, 7.0 / 8}) {
        const int x = int((at(t, 0) + half) / pixel), y = int((half - at(t, 1)) / pixel);
        EXPECT_GT(p.alpha(x, y), 0.5f) << "t = " << t;
    }
}

// Without a Surface, geometry shades with "defaultsurface": Cs (Ka + Kd facing)
// with Ka 0.2, Kd 0.8 and facing |I.N|, lit by no light.
TEST(Vx3DelightRenderStandard, WithoutASurfaceGeometryShadesWithDefaultsurface)
{
    const std::string square = "Polygon \"P\" [-2 -2 0  2 -2 0  2 2 0  -2 2 0]\n";
    const struct
    {
        const char* what;
        std::string world;
        float expected;
    } cases[] = {
        {"facing the eye", "Translate 0 0 20\n" + square, 1.0f},
        {"turned 60 degrees", "Translate 0 0 20\nRotate 60 0 1 0\n" + square, 0.2f + 0.8f * 0.5f},
        {"turned 60 degrees, colour 0.5", "Color [0.5 0.5 0.5]\nTranslate 0 0 20\nRotate 60 0 1 0\n" + square,
         0.5f * (0.2f + 0.8f * 0.5f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const Picture p = vxribrender::render(vxribrender::orthographic(Size, Half, 2), c.world, errors, "");
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(p.width, Size);
        EXPECT_NEAR(red(p, Size / 2, Size / 2), c.expected, 0.01f);
    }
}

// Color and Opacity given inside ObjectBegin are the object's; an object that
// gives none takes the colour of each instance.
TEST(Vx3DelightRenderStandard, ColourGivenInsideAnObjectIsTheObjects)
{
    const std::string world = "ObjectBegin 1\nColor [1 0 0]\nPolygon \"P\" [-3 -1 0  -1 -1 0  -1 1 0  -3 1 0]\n"
                              "ObjectEnd\n"
                              "ObjectBegin 2\nPolygon \"P\" [1 -1 0  3 -1 0  3 1 0  1 1 0]\nObjectEnd\n"
                              "Translate 0 0 20\nColor [0 0 1]\nObjectInstance 1\nObjectInstance 2\n";
    std::vector<std::string> errors;
    const Picture p = vxribrender::render(vxribrender::orthographic(Size, Half, 2), world, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(p.width, Size);
    auto rgb = [&](float x) {
        const int px = int((x + Half) / (2 * Half) * Size);
        const float* v = &p.rgba[(size_t(Size / 2) * size_t(Size) + size_t(px)) * 4];
        return std::vector<float>{v[0], v[1], v[2]};
    };
    EXPECT_EQ(rgb(-2), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(rgb(2), (std::vector<float>{0, 0, 1}));
}

// Sizes multiply: each within its own limit, together past 2^40 filter
// evaluations (2^20 pixels x 2^16 samples x 2^10 filter pixels = 2^46).
TEST(Vx3DelightRenderStandard, TheProductOfPixelsSamplesAndFilterIsBounded)
{
    std::vector<std::string> errors;
    const Picture p = vxribrender::render("Format 1024 1024 1\nPixelSamples 256 256\nPixelFilter \"box\" 32 32\n",
                                          "Sphere 1 -1 1 360\n", errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Format, PixelSamples and PixelFilter"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("2^40"), std::string::npos) << errors[0];
    EXPECT_EQ(p.width, 0) << "nothing is rendered";
}

// Positions, sizes and transformations must be finite; an infinity or a NaN
// there is refused, naming the request, and the rest of the file draws.
TEST(Vx3DelightRenderStandard, InfinitiesWherePositionsAndSizesStandAreRefused)
{
    const std::string square = "Polygon \"P\" [-2 -2 0  2 -2 0  2 2 0  -2 2 0]\n";
    const struct
    {
        const char* what;
        std::string world;
        const char* named;
    } cases[] = {
        {"a translation", "AttributeBegin\nTranslate inf 0 0\nAttributeEnd\n", "Translate"},
        {"a scale", "AttributeBegin\nScale nan 1 1\nAttributeEnd\n", "Scale"},
        {"a sphere's radius", "Sphere 1e39 -1 1 360\n", "Sphere"},
        {"a polygon's points", "Polygon \"P\" [0 0 0  1 0 0  1 nan 0]\n", "Polygon"},
        {"a cone's height", "Cone inf 1 360\n", "Cone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const Picture p = vxribrender::render(vxribrender::orthographic(Size, Half, 1),
                                              "Translate 0 0 20\n" + c.world + square, errors);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind(c.named, 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find("infinity or NaN"), std::string::npos) << errors[0];
        ASSERT_EQ(p.width, Size);
        EXPECT_NEAR(p.coverage(), 16 * (Size / (2 * Half)) * (Size / (2 * Half)), 1.0);
    }
}

// Levels of detail: the raster area of the Detail bound picks the primitives
// whose DetailRange holds it. 64 pixels over 20 units: a bound of half size h
// covers (2 h 3.2)^2 pixels.
TEST(Vx3DelightRenderStandard, DetailRangesPickTheLevelForTheBoundsRasterArea)
{
    const std::string low =
        "AttributeBegin\nDetailRange [0 0 30 40]\nPolygon \"P\" [-8 -1 0  -6 -1 0  -6 1 0  -8 1 0]\n"
        "AttributeEnd\n";
    const std::string high = "AttributeBegin\nDetailRange [30 40 1e38 1e38]\n"
                             "Polygon \"P\" [6 -1 0  8 -1 0  8 1 0  6 1 0]\nAttributeEnd\n";
    const struct
    {
        const char* what;
        float half; // of the bound
        bool lowShows, highShows;
    } cases[] = {
        {"10.24 pixels", 0.5f, true, false},
        {"33 pixels, in the transition", 0.89759f, true, false},
        {"37 pixels, in the transition", 0.95043f, false, true},
        {"40.96 pixels", 1.0f, false, true},
        {"409.6 pixels", 3.1623f, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string h = std::to_string(c.half);
        std::vector<std::string> errors;
        const Picture p = vxribrender::render(vxribrender::orthographic(64, 10, 1),
                                              "Translate 0 0 20\nDetail [-" + h + " " + h + " -" + h + " " + h + " -" +
                                                  h + " " + h + "]\n" + low + high,
                                              errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(p.width, 64);
        EXPECT_EQ(p.alpha(10, 32) > 0.5f, c.lowShows);
        EXPECT_EQ(p.alpha(54, 32) > 0.5f, c.highShows);
    }
}

// An inline archive is kept under its name, not drawn where it stands; each
// ReadArchive of the name draws it.
TEST(Vx3DelightRenderStandard, InlineArchivesDrawWhereTheyAreRead)
{
    const std::string world =
        "ArchiveBegin \"square\"\nPolygon \"P\" [-1 -1 0  1 -1 0  1 1 0  -1 1 0]\nArchiveEnd\n"
        "Translate 0 0 20\nAttributeBegin\nTranslate -5 0 0\nReadArchive \"square\"\nAttributeEnd\n"
        "AttributeBegin\nTranslate 5 0 0\nReadArchive \"square\"\nAttributeEnd\n";
    std::vector<std::string> errors;
    const Picture p = vxribrender::render(vxribrender::orthographic(64, 10, 2), world, errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(p.width, 64);
    EXPECT_GT(p.alpha(16, 32), 0.5f);
    EXPECT_GT(p.alpha(48, 32), 0.5f);
    EXPECT_LT(p.alpha(32, 32), 0.5f) << "the archive is not drawn where it is defined";
    // Two squares of 2 x 2 units.
    EXPECT_NEAR(p.coverage(), 2 * 4 * 3.2 * 3.2, 2.0);
}
