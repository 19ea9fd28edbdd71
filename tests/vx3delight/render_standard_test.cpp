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
