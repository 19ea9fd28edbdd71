// Patches, patch meshes and NURBS patches cover what their control points
// and bases give: orthographic views, areas in square units worked out from
// each basis' interpolation (a Bezier or Hermite patch reaches its corner
// points, a B-spline or Catmull-Rom patch spans its middle control points).

#include "ribrender_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int Size = 64;
constexpr float Half = 10;
constexpr double Pixel = 2.0 * Half / Size;

// nu × nv points evenly over [x0, x1] × [y0, y1], u fastest, at z 0 (or z given per point).
std::string evenPoints(int nu, int nv, float x0, float x1, float y0, float y1)
{
    std::ostringstream out;
    out << "\"P\" [";
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i)
            out << x0 + (x1 - x0) * float(i) / float(nu - 1) << ' ' << y0 + (y1 - y0) * float(j) / float(nv - 1) << ' '
                << float((i * 7 + j * 3) % 4) << ' '; // the depth does not change the view
    out << "]\n";
    return out.str();
}

// The geometry of x = f(u), y = g(v) under a basis whose weights do not sum
// to one: x comes from the u column only in the rows whose v weights do sum
// to one (Hermite's points, the power basis' constant term), and is 0 elsewhere; y likewise.
std::string tablePoints(const std::vector<float>& xs, const std::vector<float>& ys, const std::vector<bool>& unit)
{
    std::ostringstream out;
    out << "\"P\" [";
    for (size_t r = 0; r < ys.size(); ++r)
        for (size_t c = 0; c < xs.size(); ++c)
            out << (unit[r] ? xs[c] : 0) << ' ' << (unit[c] ? ys[r] : 0) << " 0 ";
    out << "]\n";
    return out.str();
}

// The area inside the closed uniform cubic B-spline of a square's corners
// (half-side h), by Green's theorem over its four segments.
double closedBSplineArea(double h)
{
    const double corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    double area = 0;
    const int steps = 2000;
    auto at = [&](int segment, double t, double& x, double& y) {
        const double w[4] = {(1 - t) * (1 - t) * (1 - t) / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                             (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
        x = y = 0;
        for (int k = 0; k < 4; ++k) {
            x += w[k] * corners[(segment + k) % 4][0];
            y += w[k] * corners[(segment + k) % 4][1];
        }
    };
    for (int segment = 0; segment < 4; ++segment)
        for (int i = 0; i < steps; ++i) {
            double x0, y0, x1, y1;
            at(segment, double(i) / steps, x0, y0);
            at(segment, double(i + 1) / steps, x1, y1);
            area += 0.5 * (x0 * y1 - x1 * y0);
        }
    return std::fabs(area);
}

using vxribrender::expectAreas;

TEST(Vx3DelightRenderPatches, EachBasisCoversWhatItInterpolates)
{
    const std::string even = evenPoints(4, 4, -8, 8, -8, 8);
    const double third = 16.0 / 3;
    expectAreas({
        {"bilinear patch", "Patch \"bilinear\" \"P\" [-8 -8 0  8 -8 0  -8 8 0  8 8 2]\n", 16.0 * 16},
        {"bicubic Bezier, through its corner points", "Patch \"bicubic\" " + even, 16.0 * 16},
        {"Bezier as an explicit matrix",
         "Basis [-1 3 -3 1 3 -6 3 0 -3 3 0 0 1 0 0 0] 3 [-1 3 -3 1 3 -6 3 0 -3 3 0 0 1 0 0 0] 3\n"
         "Patch \"bicubic\" " +
             even,
         16.0 * 16},
        {"B-spline spans the middle third", "Basis \"b-spline\" 1 \"b-spline\" 1\nPatch \"bicubic\" " + even,
         third * third},
        {"Catmull-Rom runs from the second point to the third",
         "Basis \"catmull-rom\" 1 \"catmull-rom\" 1\nPatch \"bicubic\" " + even, third * third},
        // Hermite's geometry is point, tangent, point, tangent: from -8 to 8 with tangents 16 is a straight run.
        {"Hermite from its points and tangents",
         "Basis \"hermite\" 2 \"hermite\" 2\nPatch \"bicubic\" " +
             tablePoints({-8, 16, 8, 16}, {-8, 16, 8, 16}, {true, false, true, false}),
         16.0 * 16},
        // The power basis takes its points as the coefficients of u^3, u^2, u and 1: x = 16 u - 8.
        {"power basis coefficients",
         "Basis \"power\" 4 \"power\" 4\nPatch \"bicubic\" " +
             tablePoints({0, 0, 16, -8}, {0, 0, 16, -8}, {false, false, false, true}),
         16.0 * 16},
        {"mixed: Bezier in u, B-spline in v", "Basis \"bezier\" 3 \"b-spline\" 1\nPatch \"bicubic\" " + even,
         16.0 * third},
    });
}

TEST(Vx3DelightRenderPatches, PatchMeshesCountByStepAndWrap)
{
    // A flat ring of four bilinear patches between squares of side 4 and 16.
    const std::string ring = "\"P\" [-2 -2 0  2 -2 0  2 2 0  -2 2 0  -8 -8 0  8 -8 0  8 8 0  -8 8 0]\n";
    const std::string ringV = "\"P\" [-2 -2 0  -8 -8 0  2 -2 0  8 -8 0  2 2 0  8 8 0  -2 2 0  -8 8 0]\n";
    expectAreas({
        {"bicubic Bezier, two patches in u by step 3",
         "PatchMesh \"bicubic\" 7 \"nonperiodic\" 4 \"nonperiodic\" " + evenPoints(7, 4, -8, 8, -8, 8), 16.0 * 16},
        // Five points 4 apart, step 1: two spans from the second point to the fourth; v as one patch.
        {"B-spline by step 1",
         "Basis \"b-spline\" 1 \"b-spline\" 1\nPatchMesh \"bicubic\" 5 \"nonperiodic\" 4 \"nonperiodic\" " +
             evenPoints(5, 4, -8, 8, -8, 8),
         8.0 * 16 / 3},
        {"bilinear, u periodic: the whole ring", "PatchMesh \"bilinear\" 4 \"periodic\" 2 \"nonperiodic\" " + ring,
         16.0 * 16 - 4 * 4},
        {"bilinear, u not periodic: three of its four sides",
         "PatchMesh \"bilinear\" 4 \"nonperiodic\" 2 \"nonperiodic\" " + ring, (16.0 * 16 - 4 * 4) * 3 / 4},
        {"bilinear, v periodic", "PatchMesh \"bilinear\" 2 \"nonperiodic\" 4 \"periodic\" " + ringV, 16.0 * 16 - 4 * 4},
        // The corners of squares of half-sides 2, 4, 6 and 8 as the rows: a periodic B-spline
        // in u round each, evenly spaced in v, so an annulus between the curves of the first and last.
        {"bicubic B-spline, u periodic: a closed ring",
         "Basis \"b-spline\" 1 \"bezier\" 3\nPatchMesh \"bicubic\" 4 \"periodic\" 4 \"nonperiodic\" \"P\" [" +
             [] {
                 std::string points;
                 for (int r = 1; r <= 4; ++r) {
                     const std::string h = std::to_string(2 * r);
                     points += "-" + h + " -" + h + " 0  " + h + " -" + h + " 0  " + h + " " + h + " 0  -" + h + " " +
                               h + " 0  ";
                 }
                 return points;
             }() +
             "]\n",
         closedBSplineArea(8) * (1 - 1.0 / 16)},
    });
}

TEST(Vx3DelightRenderPatches, NurbsPatchesAndTheirTrimLoops)
{
    const std::string square = "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"P\" [-8 -8 0  8 -8 0  -8 8 0  8 8 0]\n";
    // A square loop over the middle half of (u, v), as one linear curve of five points.
    const std::string hole = "TrimCurve [1] [2] [0 0 1 2 3 4 4] [0] [4] [5] "
                             "[0.25 0.75 0.75 0.25 0.25] [0.25 0.25 0.75 0.75 0.25] [1 1 1 1 1]\n";
    const double w = std::sqrt(0.5);
    std::ostringstream quarter; // a quarter disk of radius 8: a rational arc in u, out from the centre in v
    quarter << "NuPatch 3 3 [0 0 0 1 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1  0 0 0 " << w << "  0 0 0 1  8 0 0 1  "
            << 8 * w << ' ' << 8 * w << " 0 " << w << "  0 8 0 1]\n";
    expectAreas({
        {"a bilinear NURBS square", square, 16.0 * 16},
        {"a cubic NURBS with clamped knots, as Bezier",
         "NuPatch 4 4 [0 0 0 0 1 1 1 1] 0 1 4 4 [0 0 0 0 1 1 1 1] 0 1 " + evenPoints(4, 4, -8, 8, -8, 8), 16.0 * 16},
        {"half its parameter range",
         "NuPatch 2 2 [0 0 1 1] 0 0.5 2 2 [0 0 1 1] 0 1 \"P\" [-8 -8 0  8 -8 0  -8 8 0  8 8 0]\n", 8.0 * 16},
        {"rational: a quarter disk", quarter.str(), M_PI * 64 / 4},
        {"a trim loop cuts its hole", hole + square, 16.0 * 16 - 8 * 8},
        {"the trim's sense reversed keeps the inside",
         "Attribute \"trimcurve\" \"string sense\" \"outside\"\n" + hole + square, 8.0 * 8},
        {"an attribute block ends the trim", "AttributeBegin\n" + hole + "AttributeEnd\n" + square, 16.0 * 16},
    });
}

// One-sided surfaces show the side dP/du × dP/dv points to, as a sphere shows
// its outside; the camera looks down +z, so a normal toward -z faces it.
TEST(Vx3DelightRenderPatches, OneSidedSurfacesFaceWhereTheirDerivativesCrossPoint)
{
    struct Case
    {
        const char* what;
        std::string world;
        bool seen;
    };
    const Case cases[] = {
        {"a sphere shows its outside", "Sphere 5 -5 5 360\n", true},
        // u around +z and v inward from the rim: dP/du x dP/dv is +z.
        {"a disk faces +z, away", "Disk 0 5 360\n", false},
        {"a disk turned round", "Rotate 180 0 1 0\nDisk 0 5 360\n", true},
        // Half a cylinder, theta from 0 to 180 (y >= 0): turned toward the camera it shows its outside.
        {"a half cylinder facing the camera", "Rotate -90 1 0 0\nCylinder 5 -5 5 180\n", true},
        {"a half cylinder facing away", "Rotate 90 1 0 0\nCylinder 5 -5 5 180\n", false},
        {"a patch with u along x and v along y faces +z", "Patch \"bilinear\" \"P\" [-5 -5 0  5 -5 0  -5 5 0  5 5 0]\n",
         false},
        {"the patch with v the other way", "Patch \"bilinear\" \"P\" [-5 5 0  5 5 0  -5 -5 0  5 -5 0]\n", true},
        {"a NURBS patch likewise",
         "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"P\" [-5 5 0  5 5 0  -5 -5 0  5 -5 0]\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const vxribrender::Picture picture = vxribrender::render(vxribrender::orthographic(16, Half, 1),
                                                                 "Sides 1\nTranslate 0 0 20\n" + c.world, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(picture.width, 16);
        EXPECT_EQ(picture.alpha(8, 7), c.seen ? 1.0f : 0.0f);
    }
}

} // namespace
