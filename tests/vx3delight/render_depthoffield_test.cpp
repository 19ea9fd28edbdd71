// Depth of field: an edge out of focus spreads over the circle of confusion
// the thin-lens formula gives. For a lens of aperture A = focal length / fstop
// focused at distance zf, a point at depth z blurs over a disc of diameter
// A |1/z - 1/zf| on the plane at distance 1 (the image plane's distance
// cancels out), so the edge's profile is the sharp edge convolved with that disc.

#include "ribrender_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int Size = 64;

// Fraction of a disc of radius r lying at q < p along one axis.
double discBelow(double p, double r)
{
    if (r <= 0)
        return p > 0 ? 1 : p < 0 ? 0 : 0.5;
    const double x = std::max(-1.0, std::min(1.0, p / r));
    return (std::acos(-x) + x * std::sqrt(1 - x * x)) / M_PI;
}

TEST(Vx3DelightRenderDepthOfField, AnEdgeBlursOverItsCircleOfConfusion)
{
    struct Case
    {
        const char* what;
        std::string depthOfField; // empty: a pinhole
        double A, zf;
    };
    const double z = 10;
    const Case cases[] = {
        {"a pinhole camera", "", 0, 1},
        {"in focus", "DepthOfField 2 5 10\n", 2.5, 10},
        {"focused beyond the edge", "DepthOfField 2 5 20\n", 2.5, 20},
        {"focused before the edge", "DepthOfField 2 5 5\n", 2.5, 5},
        {"a wider aperture", "DepthOfField 1.25 5 20\n", 4, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // fov 90 over [-1, 1]: 32 pixels per unit of the plane at distance 1.
        const double coc = c.A * std::fabs(1 / z - 1 / c.zf) * Size / 2;
        std::ostringstream prologue;
        prologue << "Format " << Size << ' ' << Size << " 1\nProjection \"perspective\" \"fov\" [90]\n"
                 << "PixelSamples 16 16\nPixelFilter \"box\" 1 1\n"
                 << c.depthOfField;
        std::vector<std::string> errors;
        // The half plane x >= 0 at depth 10: its edge falls between columns 31 and 32.
        const vxribrender::Picture picture =
            vxribrender::render(prologue.str(), "Polygon \"P\" [0 -60 10  60 -60 10  60 60 10  0 60 10]\n", errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(picture.width, Size);
        for (int column = 32 - 8; column < 32 + 8; ++column) {
            // The pixel's box filter averages the blurred edge over its width.
            double expected = 0;
            const int steps = 200;
            for (int k = 0; k < steps; ++k)
                expected += discBelow(column - 32 + (k + 0.5) / steps, coc / 2) / steps;
            EXPECT_NEAR(picture.alpha(column, Size / 2), expected, 0.04) << "column " << column << ", CoC " << coc;
        }
    }
}

} // namespace
