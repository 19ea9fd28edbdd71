// Retained objects drawn once per instance, general polygons with holes, the
// teapot where its patches put it, and the two requests drawn as something
// else, each saying so once per render. Orthographic views.

#include "ribrender_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int Size = 64;
constexpr float Half = 10;
constexpr double Pixel = 2.0 * Half / Size;

const std::string square4 = "Polygon \"P\" [-2 -2 0  2 -2 0  2 2 0  -2 2 0]\n";

TEST(Vx3DelightRenderObjects, EachInstanceDrawsTheObjectOnceWhereItIsPlaced)
{
    const std::string object = "ObjectBegin 1\n" + square4 + "ObjectEnd\n";
    struct Case
    {
        const char* what;
        std::string world;
        double area; // square units
        std::vector<std::array<float, 2>> covered, empty;
    };
    const Case cases[] = {
        {"defined but not instanced", object, 0, {}, {{0, 0}}},
        {"an object instanced twice",
         object + "AttributeBegin\nTranslate -5 0 0\nObjectInstance 1\nAttributeEnd\n"
                  "AttributeBegin\nTranslate 5 0 0\nObjectInstance 1\nAttributeEnd\n",
         2 * 16.0,
         {{-5, 0}, {5, 0}},
         {{0, 0}}},
        {"a sphere in an object, at two scales",
         "ObjectBegin 2\nSphere 2 -2 2 360\nObjectEnd\nAttributeBegin\nTranslate -5 0 0\nObjectInstance 2\n"
         "AttributeEnd\nAttributeBegin\nTranslate 4 0 0\nScale 2 2 2\nObjectInstance 2\nAttributeEnd\n",
         M_PI * 4 + M_PI * 16,
         {{-5, 0}, {4, 3.5f}},
         {{-5, 2.5f}, {-1.5f, 0}}},
        {"an object holding an instance of another",
         object + "ObjectBegin \"pair\"\nTranslate -3 0 0\nObjectInstance 1\nTranslate 6 0 0\nObjectInstance 1\n"
                  "ObjectEnd\nTranslate 0 -5 0\nObjectInstance \"pair\"\n",
         2 * 16.0,
         {{-3, -5}, {3, -5}},
         {{0, -5}, {-3, 0}}},
        // Transformations inside the definition are the object's own, under the instance's.
        {"a scaled instance of a moved object",
         "ObjectBegin \"moved\"\nTranslate 1 0 0\n" + square4 + "ObjectEnd\nScale 2 2 2\nObjectInstance \"moved\"\n",
         64,
         {{5, 0}, {-1, 0}},
         {{-3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const vxribrender::Picture picture =
            vxribrender::render(vxribrender::orthographic(Size, Half, 4), "Translate 0 0 20\n" + c.world, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(picture.width, Size);
        const double expected = c.area / (Pixel * Pixel);
        EXPECT_NEAR(picture.coverage(), expected, expected * 0.01 + 1.0);
        auto at = [&](const std::array<float, 2>& p) {
            return picture.alpha(int((p[0] + Half) / Pixel), int((Half - p[1]) / Pixel));
        };
        for (const auto& p : c.covered)
            EXPECT_EQ(at(p), 1.0f) << p[0] << ", " << p[1];
        for (const auto& p : c.empty)
            EXPECT_EQ(at(p), 0.0f) << p[0] << ", " << p[1];
    }
}

TEST(Vx3DelightRenderObjects, EachInstanceTakesTheAttributesItIsGiven)
{
    std::vector<std::string> errors;
    const vxribrender::Picture picture = vxribrender::render(
        vxribrender::orthographic(Size, Half, 1),
        "Translate 0 0 20\nObjectBegin 1\n" + square4 +
            "ObjectEnd\nAttributeBegin\nColor [1 0 0]\nTranslate -5 0 0\nObjectInstance 1\nAttributeEnd\n"
            "AttributeBegin\nColor [0 1 0]\nTranslate 5 0 0\nObjectInstance 1\nAttributeEnd\n",
        errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(picture.width, Size);
    auto colour = [&](float x, float y, int channel) {
        const int px = int((x + Half) / Pixel), py = int((Half - y) / Pixel);
        return picture.rgba[(size_t(py) * Size + size_t(px)) * 4 + size_t(channel)];
    };
    EXPECT_EQ(colour(-5, 0, 0), 1.0f);
    EXPECT_EQ(colour(-5, 0, 1), 0.0f);
    EXPECT_EQ(colour(5, 0, 0), 0.0f);
    EXPECT_EQ(colour(5, 0, 1), 1.0f);
}

// A square 4 wide moving 4 to the right over the shutter: each moment covers
// 16 square units, and the points 0.5 beyond its first and last places for an eighth of it.
TEST(Vx3DelightRenderObjects, AMovingInstanceBlursOverTheShutter)
{
    std::vector<std::string> errors;
    const vxribrender::Picture picture =
        vxribrender::render("Shutter 0 1\n" + vxribrender::orthographic(Size, Half, 8),
                            "Translate 0 0 20\nObjectBegin 1\n" + square4 +
                                "ObjectEnd\nMotionBegin [0 1]\nTranslate 0 0 0\nTranslate 4 0 0\nMotionEnd\n"
                                "ObjectInstance 1\n",
                            errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(picture.width, Size);
    EXPECT_NEAR(picture.coverage(), 16 / (Pixel * Pixel), 16 / (Pixel * Pixel) * 0.02);
    auto at = [&](float x) { return picture.alpha(int((x + Half) / Pixel), Size / 2); };
    EXPECT_NEAR(at(-1.5f), 1.0f / 8, 0.1f);
    EXPECT_NEAR(at(5.5f), 1.0f / 8, 0.1f);
    // The middle stays covered throughout; 3 is covered once the square has moved by 1.
    EXPECT_NEAR(at(2), 1.0f, 0.05f);
    EXPECT_NEAR(at(3), 0.7f, 0.1f);
}

TEST(Vx3DelightRenderObjects, AnUnknownObjectIsReported)
{
    std::vector<std::string> errors;
    vxribrender::render(vxribrender::orthographic(8, Half, 1), "ObjectInstance 7\n", errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "ObjectInstance: unknown object \"7\", ignored");
}

TEST(Vx3DelightRenderObjects, AGeneralPolygonLeavesItsHolesOpen)
{
    std::vector<std::string> errors;
    const vxribrender::Picture picture = vxribrender::render(vxribrender::orthographic(Size, Half, 4),
                                                             "Translate 0 0 20\nGeneralPolygon [4 4] \"P\" [-8 -8 0  8 "
                                                             "-8 0  8 8 0  -8 8 0  -4 -4 0  4 -4 0  4 4 0  -4 4 0]\n",
                                                             errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_NEAR(picture.coverage(), (256 - 64) / (Pixel * Pixel), 2.0);
}

TEST(Vx3DelightRenderObjects, SolidsRenderAsTheirUnionAndBlobbiesNotAtAllEachSayingSoOnce)
{
    std::vector<std::string> errors;
    const std::string solid = "SolidBegin \"union\"\nSolidBegin \"primitive\"\n" + square4 +
                              "SolidEnd\nAttributeBegin\nTranslate 1 0 0\nSolidBegin \"primitive\"\n" + square4 +
                              "SolidEnd\nAttributeEnd\nSolidEnd\n";
    const std::string blobby = "Blobby 1 [1001 0] [1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1] []\n";
    const vxribrender::Picture picture = vxribrender::render(
        vxribrender::orthographic(Size, Half, 4), "Translate 0 0 20\n" + solid + blobby + solid + blobby, errors);
    // Two squares 4 wide, one moved by 1: their union is 5 × 4, twice over the same place.
    EXPECT_NEAR(picture.coverage(), 20 / (Pixel * Pixel), 2.0);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.rfind("SolidBegin: ", 0) == 0; }),
              1);
    EXPECT_EQ(
        std::count_if(errors.begin(), errors.end(), [](const std::string& e) { return e.rfind("Blobby: ", 0) == 0; }),
        1);
}

// The extents of what is covered: left, right, down, up, from the centre.
std::array<float, 4> extents(const vxribrender::Picture& p, float half)
{
    const float pixel = 2 * half / float(p.width);
    std::array<float, 4> e = {-half, -half, -half, -half};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.alpha(x, y) >= 0.5f) {
                const float X = -half + (float(x) + 0.5f) * pixel, Y = half - (float(y) + 0.5f) * pixel;
                e = {std::max(e[0], -X), std::max(e[1], X), std::max(e[2], -Y), std::max(e[3], Y)};
            }
    for (float& v : e)
        v += 0.5f * pixel;
    return e;
}

// A pixel counts when half its samples are covered, so an edge shows to within a pixel.
TEST(Vx3DelightRenderObjects, TheTeapotStandsWhereItsCornerPointsPutIt)
{
    // Corner points lie on a Bezier patch: the body's widest points (0, ±2) at
    // z 0.9 and 1.35, the bottom's centre at z 0 and the lid's knob at z 3.15.
    const float half = 4, pixel = 2 * half / 128;
    std::vector<std::string> errors;
    const vxribrender::Picture top =
        vxribrender::render(vxribrender::orthographic(128, half, 2), "Translate 0 0 20\nGeometry \"teapot\"\n", errors);
    const vxribrender::Picture side =
        vxribrender::render(vxribrender::orthographic(128, half, 2),
                            "Translate 0 0 20\nRotate 90 1 0 0\nTranslate 0 0 -1.575\nGeometry \"teapot\"\n", errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(top.width, 128);
    const std::array<float, 4> t = extents(top, half), s = extents(side, half);
    EXPECT_NEAR(t[2], 2, pixel);
    EXPECT_NEAR(t[3], 2, pixel);
    EXPECT_NEAR(s[2], 1.575f, pixel);
    EXPECT_NEAR(s[3], 1.575f, pixel);
    // Mirrored in y: the view from above is its own reflection across the x axis.
    double asymmetry = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            asymmetry += std::fabs(top.alpha(x, y) - top.alpha(x, 127 - y));
    EXPECT_LT(asymmetry, 0.01 * top.coverage());
    // The spout (+x) reaches further than the handle (-x), both past the body.
    EXPECT_GT(t[1], t[0]);
    EXPECT_GT(t[0], 2.5f);
}

// A transformation that cannot place geometry for the ray tracer (no
// inverse, an infinity, a projective row, or a motion through a zero scale,
// which Embree would interpolate) draws nothing, and says so once, naming
// the request, whether it places an instance or plain geometry.
TEST(Vx3DelightRenderObjects, ABrokenTransformationDrawsNothingWithAWarning)
{
    const struct
    {
        const char* what;
        std::string transform;
        const char* fault;
    } transforms[] = {
        {"zero scale in x", "Scale 0 1 1\n", "singular"},
        {"zero scale in y", "Scale 1 0 1\n", "singular"},
        {"zero scale in z", "Scale 1 1 0\n", "singular"},
        // Each factor is finite; their product overflows a float.
        {"an infinite entry", "Scale 1e30 1 1\nScale 1e30 1 1\n", "infinity or NaN"},
        {"a NaN entry", "Scale 1e30 1 1\nScale 1e30 1 1\nScale 0 1 1\n", "infinity or NaN"},
        {"a projective matrix", "ConcatTransform [1 0 0 0.5  0 1 0 0  0 0 1 0  0 0 0 1]\n", "projective"},
        {"a motion through a zero scale", "MotionBegin [0 1]\nScale 1 1 1\nScale -1 1 1\nMotionEnd\n", "singular"},
    };
    const std::string sphere = "Sphere 2 -2 2 360\n";
    const struct
    {
        const char* what;
        std::string before, after; // around the transformation
        const char* request;
    } placed[] = {
        {"an instance", "ObjectBegin \"o\"\n" + sphere + "ObjectEnd\n", "ObjectInstance \"o\"\n", "ObjectInstance"},
        {"a sphere", "", sphere, "Sphere"},
        {"a polygon", "", square4, "Polygon"},
        {"a sphere in an object", "ObjectBegin \"o\"\n", sphere + "ObjectEnd\nObjectInstance \"o\"\n", "Sphere"},
    };
    for (const auto& p : placed)
        for (const auto& t : transforms) {
            SCOPED_TRACE(std::string(p.what) + ", " + t.what);
            std::vector<std::string> errors;
            const vxribrender::Picture picture =
                vxribrender::render("Shutter 0 1\n" + vxribrender::orthographic(Size, Half, 1),
                                    "Translate 0 0 20\n" + p.before + t.transform + p.after, errors);
            ASSERT_EQ(picture.width, Size);
            EXPECT_EQ(picture.coverage(), 0.0);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], std::string(p.request) + ": the transformation " +
                                     (std::string_view(t.fault) == "infinity or NaN" ? "holds an " : "is ") + t.fault +
                                     ", not drawn");
        }
}

TEST(Vx3DelightRenderObjects, AMotionBlockLeftOpenAcrossTheWorldsStartOrEndIsDroppedAndTheWorldDrawsInFull)
{
    const std::string sphere = "Sphere 2 -2 2 360\n";
    const struct
    {
        const char* what;
        std::string prologue, world;
        const char* request;
    } cases[] = {
        {"open at WorldEnd", "",
         "MotionBegin [0 1]\n" + sphere + "WorldEnd\nWorldBegin\nSurface \"constant\"\nTranslate 0 0 20\n" + sphere +
             sphere + "MotionEnd\n",
         "WorldEnd"},
        {"open at WorldBegin", "MotionBegin [0 1]\nTranslate 0 0 0\n", "Translate 0 0 20\n" + sphere + "MotionEnd\n",
         "WorldBegin"},
    };
    // The disc of radius 2, in pixels.
    const double disc = M_PI * 4 / (Pixel * Pixel);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const vxribrender::Picture picture =
            vxribrender::render(c.prologue + vxribrender::orthographic(Size, Half, 4), c.world, errors);
        ASSERT_EQ(picture.width, Size);
        EXPECT_NEAR(picture.coverage(), disc, 0.02 * disc);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0], std::string(c.request) + ": inside a motion block, which is dropped");
        EXPECT_EQ(errors[1], "MotionEnd: no motion block open, ignored");
    }
}

} // namespace
