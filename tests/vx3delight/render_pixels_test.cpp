// What happens to samples on their way to a pixel: the pixel filter the
// context was given, exposure, the background imager, motion under the
// shutter. Orthographic views with one unit per pixel let each expected
// value be worked out from the geometry.

#include "render_support.h"
#include "ribsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using vxrender::Image;

Image renderWith(const std::function<void(Vx3DelightDll&)>& options, const std::function<void(Vx3DelightDll&)>& world)
{
    vxrender::takeBuckets();
    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    options(ri);
    ri.ViWorldBegin();
    world(ri);
    ri.ViWorldEnd();
    ri.ViEnd();
    return vxrender::assemble(vxrender::takeBuckets(), 16, 8);
}

// A white constant half-plane over camera x >= 0: its edge is the border
// between pixel columns 7 and 8.
void halfPlane(Vx3DelightDll& ri)
{
    ri.ViSurface("constant", VI_NULL);
    float p[12] = {0, -50, 5, 0, 50, 5, 50, 50, 5, 50, -50, 5};
    ri.ViPolygon(4, VI_P, p, VI_NULL);
}

std::vector<float> rowProfile(const Image& image, int row)
{
    std::vector<float> out;
    for (int x = 0; x < image.width; ++x)
        out.push_back(image.grey(x, row));
    return out;
}

// The share of a pixel's filter weight that falls on x >= 0, for a pixel
// centred at c, with a filter separable in x and y (y cancels out).
float coveredShare(float c, float halfWidth, float (*weightIntegral)(float a, float b))
{
    const float lo = std::max(-halfWidth, -c), hi = halfWidth;
    return lo >= hi ? 0 : weightIntegral(lo, hi) / weightIntegral(-halfWidth, halfWidth);
}

TEST(Vx3DelightRenderPixels, ThePixelFilterFunctionWeighsTheSamples)
{
    auto frame = [](VtFilterFunc filter) {
        return [filter](Vx3DelightDll& ri) {
            vxrender::orthographicFrame(ri, 16);
            ri.ViPixelFilter(filter, 2, 2);
        };
    };
    const Image box = renderWith(frame(ViBoxFilter), halfPlane);
    const Image gaussian = renderWith(frame(ViGaussianFilter), halfPlane);
    EXPECT_NE(box.rgba, gaussian.rgba);

    // Box of width 2: a uniform weight over [-1, 1].
    auto boxIntegral = [](float a, float b) { return b - a; };
    // ViGaussianFilter of width 2 is exp(-2 x^2) over [-1, 1].
    auto gaussianIntegral = [](float a, float b) {
        return float(std::sqrt(M_PI / 8) * (std::erf(b * M_SQRT2) - std::erf(a * M_SQRT2)));
    };
    const std::vector<float> boxRow = rowProfile(box, 4), gaussianRow = rowProfile(gaussian, 4);
    // 16 x 16 stratified samples per pixel: the shares are met within 2%.
    for (int x = 5; x < 11; ++x) {
        const float centre = float(x) - 8 + 0.5f;
        EXPECT_NEAR(boxRow[size_t(x)], coveredShare(centre, 1, boxIntegral), 0.02f) << x;
        EXPECT_NEAR(gaussianRow[size_t(x)], coveredShare(centre, 1, gaussianIntegral), 0.02f) << x;
    }
    // Pixels 7 and 8 straddle the edge: 0.25 and 0.75 with the box, 0.14 and 0.86 with the Gaussian.
    EXPECT_GT(gaussianRow[8] - gaussianRow[7], boxRow[8] - boxRow[7] + 0.15f);
}

TEST(Vx3DelightRenderPixels, ExposureAppliesGainThenGamma)
{
    struct Case
    {
        float gain, gamma;
        int expected; // of 255, for a colour of 0.25: (gain * 0.25)^(1 / gamma)
    };
    const Case cases[] = {{1, 1, 64}, {2, 1, 128}, {1, 2, 128}, {2, 2, 180}, {8, 1, 255}};
    for (const Case& c : cases) {
        const Image image = renderWith(
            [&](Vx3DelightDll& ri) {
                vxrender::orthographicFrame(ri, 1);
                ri.ViExposure(c.gain, c.gamma);
            },
            [](Vx3DelightDll& ri) {
                float quarter[3] = {0.25f, 0.25f, 0.25f};
                ri.ViColor(quarter);
                halfPlane(ri);
            });
        EXPECT_EQ(int(image.at(12, 4)[0]), c.expected) << c.gain << " " << c.gamma;
        EXPECT_EQ(int(image.at(12, 4)[3]), 255);
    }
}

TEST(Vx3DelightRenderPixels, BackgroundImagerFillsWhatNothingCovers)
{
    const Image image = renderWith(
        [](Vx3DelightDll& ri) {
            vxrender::orthographicFrame(ri, 1);
            float blue[3] = {0, 0, 1};
            ri.ViImager("background", "color bgcolor", blue, VI_NULL);
        },
        halfPlane);
    const unsigned char* empty = image.at(2, 4);
    EXPECT_EQ(std::vector<int>(empty, empty + 4), (std::vector<int>{0, 0, 255, 255}));
    const unsigned char* covered = image.at(12, 4);
    EXPECT_EQ(std::vector<int>(covered, covered + 3), (std::vector<int>{255, 255, 255}));
}

// A constant sphere of radius 1.5 at camera depth 5, moving from x = -1 to
// x = 1 between times 0 and 1 when it moves.
constexpr float radius = 1.5f;

void sphere(Vx3DelightDll& ri, bool moving)
{
    ri.ViSurface("constant", VI_NULL);
    ri.ViTranslate(0, 0, 5);
    if (moving) {
        ri.ViMotionBegin(2, 0.0f, 1.0f);
        ri.ViTranslate(-1, 0, 0);
        ri.ViTranslate(1, 0, 0);
        ri.ViMotionEnd();
    }
    ri.ViSphere(radius, -radius, radius, 360, VI_NULL);
}

// The share of pixel (column, row) the sphere's outline covers, averaged over
// its centres from x = x0 to x = x1, by integration on a fine grid.
float coverage(int column, int row, float x0, float x1)
{
    const int n = 48;
    int inside = 0;
    for (int t = 0; t < n; ++t) {
        const float cx = x0 + (x1 - x0) * (float(t) + 0.5f) / float(n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const float x = float(column) - 8 + (float(i) + 0.5f) / float(n) - cx;
                const float y = 4 - float(row) - (float(j) + 0.5f) / float(n);
                inside += x * x + y * y <= radius * radius;
            }
    }
    return float(inside) / float(n * n * n);
}

TEST(Vx3DelightRenderPixels, MotionUnderTheShutterSmearsAlongTheMotion)
{
    struct Case
    {
        const char* name;
        bool moving;
        float shutterClose;
        float from, to; // where the centre is over the open shutter
    };
    // With the shutter closed, a moving sphere stays where it is at time 0.
    const Case cases[] = {
        {"still", false, 1, 0, 0},
        {"moving", true, 1, -1, 1},
        {"moving, shutter closed", true, 0, -1, -1},
    };
    for (const Case& c : cases) {
        const Image image = renderWith(
            [&](Vx3DelightDll& ri) {
                vxrender::orthographicFrame(ri, 8);
                ri.ViPixelFilter(ViBoxFilter, 1, 1);
                ri.ViShutter(0, c.shutterClose);
            },
            [&](Vx3DelightDll& ri) { sphere(ri, c.moving); });
        // 64 samples a pixel, stratified in time too: within 0.08 of the share covered.
        for (int row = 2; row <= 4; ++row)
            for (int x = 4; x <= 11; ++x)
                EXPECT_NEAR(image.at(x, row)[3] / 255.0f, coverage(x, row, c.from, c.to), 0.08f)
                    << c.name << " column " << x << " row " << row;
    }
    // Smeared: columns 5 and 10 (x in [-3, -2] and [2, 3]) are reached only while moving.
    for (int column : {5, 10}) {
        EXPECT_GT(coverage(column, 3, -1, 1), 0.03f);
        EXPECT_EQ(coverage(column, 3, 0, 0), 0.0f);
    }
}

TEST(Vx3DelightRenderPixels, RaysGoThroughLayersUntilTheOpacityThreshold)
{
    // n red constant layers of opacity 0.05 in front of an opaque blue wall.
    // Under the default threshold (0.996) the ray reaches the wall: the layers
    // give red 1 - 0.95^n, the wall what they let through, blue 0.95^n, and
    // the pixel is opaque. Under a threshold of 0.5 the ray stops at the first
    // layer k that brings the opacity 1 - 0.95^k to 0.5: k = 14.
    struct Case
    {
        int n;
        float threshold; // 0: the default
        double red, blue, alpha;
    };
    const Case cases[] = {
        {40, 0, 1 - std::pow(0.95, 40), std::pow(0.95, 40), 1},
        {64, 0, 1 - std::pow(0.95, 64), std::pow(0.95, 64), 1},
        {40, 0.5f, 1 - std::pow(0.95, 14), 0, 1 - std::pow(0.95, 14)},
    };
    for (const Case& c : cases) {
        const auto options = [&](Vx3DelightDll& ri) {
            vxrender::centredSampleFrame(ri);
            if (c.threshold > 0) {
                float t[3] = {c.threshold, c.threshold, c.threshold};
                ri.ViOption("limits", "color othreshold", t, VI_NULL);
            }
        };
        const Image image = renderWith(options, [&](Vx3DelightDll& ri) {
            ri.ViSurface("constant", VI_NULL);
            const float wall[12] = {-50, -50, 20, -50, 50, 20, 50, 50, 20, 50, -50, 20};
            float blue[3] = {0, 0, 1};
            ri.ViColor(blue);
            ri.ViPolygon(4, VI_P, wall, VI_NULL);
            float red[3] = {1, 0, 0}, thin[3] = {0.05f, 0.05f, 0.05f};
            ri.ViColor(red);
            ri.ViOpacity(thin);
            for (int k = 0; k < c.n; ++k) {
                const float z = 2 + 0.1f * float(k);
                float layer[12] = {-50, -50, z, -50, 50, z, 50, 50, z, 50, -50, z};
                ri.ViPolygon(4, VI_P, layer, VI_NULL);
            }
        });
        for (auto [x, y] : {std::pair{0, 0}, {8, 4}, {15, 7}}) {
            SCOPED_TRACE(testing::Message()
                         << c.n << " layers, threshold " << c.threshold << ", pixel " << x << "," << y);
            const unsigned char* px = image.at(x, y);
            EXPECT_NEAR(px[0] / 255.0, c.red, 1.0 / 255);
            EXPECT_EQ(px[1], 0);
            EXPECT_NEAR(px[2] / 255.0, c.blue, 1.0 / 255);
            EXPECT_NEAR(px[3] / 255.0, c.alpha, 1.0 / 255);
        }
    }
}

} // namespace
