// The quadrics drawn with their sweep and height limits, each covering the
// area its geometry gives: an orthographic view of one unit per pixel,
// 4x4 samples per pixel, coverage summed over the image's alpha.

#include "ribrender_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The covered area, in pixels, of the world a RIB text describes.
double coverage(const std::string& world, std::vector<std::string>& errors)
{
    return vxribrender::render(vxribrender::orthographic(32, 16, 4), "Translate 0 0 20\n" + world, errors).coverage();
}

} // namespace

TEST(Vx3DelightRenderQuadrics, EachCoversTheAreaItsGeometryGives)
{
    const double pi = M_PI;
    struct Case
    {
        const char* what;
        std::string world;
        double area;
    };
    const Case cases[] = {
        {"disk of radius 10, head on", "Disk 0 10 360\n", pi * 100},
        {"a quarter of the disk", "Disk 0 10 90\n", pi * 100 / 4},
        // A cone seen down its axis covers the disk of its base.
        {"cone of radius 8 seen from its apex", "Cone 5 8 360\n", pi * 64},
        // Seen from the side: its silhouette is a rectangle, 2r wide and as tall as its height limits.
        {"cylinder r 6 from z -4 to 10, seen from the side", "Rotate 90 1 0 0\nCylinder 6 -4 10 360\n", 12.0 * 14},
        {"half the cylinder's sweep from the side still shows its width", "Rotate 90 1 0 0\nCylinder 6 -4 10 180\n",
         12.0 * 14},
        // Seen down its axis a torus covers the ring between R - r and R + r.
        {"torus R 9 r 3, down its axis", "Torus 9 3 0 360 360\n", pi * (12 * 12 - 6 * 6)},
        // r = rmax sqrt(z / zmax): seen down its axis, cut at zmin 1 of zmax 4, the ring from 5 to 10.
        {"paraboloid cut below", "Paraboloid 10 1 4 360\n", pi * (100 - 25)},
        // A hyperboloid from (5, 0, 0) to (5, 0, 6) is a cylinder of radius 5.
        {"hyperboloid as a cylinder, from the side", "Rotate 90 1 0 0\nHyperboloid 5 0 0 5 0 6 360\n", 10.0 * 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const double area = coverage(c.world, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        // The grid's chords fall short of the arcs by well under one per cent.
        EXPECT_NEAR(area, c.area, c.area * 0.01 + 1.0);
    }
}
