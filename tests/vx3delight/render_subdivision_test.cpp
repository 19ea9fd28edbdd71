// Catmull-Clark subdivision meshes: the limit surface lies inside its cage
// and reaches the cage only where creases and corners pin it; holes and the
// boundary rule decide which faces are drawn. Orthographic views, the cube's
// cage spanning [-8, 8] on each axis.

#include "ribrender_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int Size = 64;
constexpr float Half = 10;
constexpr float Pixel = 2 * Half / Size;

const std::string cube = "SubdivisionMesh \"catmull-clark\" [4 4 4 4 4 4]\n"
                         "  [0 1 2 3  4 7 6 5  0 4 5 1  3 2 6 7  0 3 7 4  1 5 6 2]\n";
const std::string cubePoints = "\"P\" [-8 -8 -8  8 -8 -8  8 8 -8  -8 8 -8  -8 -8 8  8 -8 8  8 8 8  -8 8 8]\n";

// How far the covered pixels reach from the centre: left, right, down, up.
std::array<float, 4> extents(const vxribrender::Picture& p)
{
    std::array<float, 4> e = {0, 0, 0, 0};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (p.alpha(x, y) < 0.5f)
                continue;
            const float X = -Half + (float(x) + 0.5f) * Pixel, Y = Half - (float(y) + 0.5f) * Pixel;
            e[0] = std::max(e[0], -X);
            e[1] = std::max(e[1], X);
            e[2] = std::max(e[2], -Y);
            e[3] = std::max(e[3], Y);
        }
    // A pixel counts when half its samples are covered: the edge shows to within a pixel.
    for (float& v : e)
        v += 0.5f * Pixel;
    return e;
}

TEST(Vx3DelightRenderSubdivision, TheCubeStaysInsideItsCageAndTouchesItAtCreases)
{
    // The limit of a cube's face centre, from Catmull-Clark's rules: after one
    // step the face point (0, 0, 1) of the cube [-1, 1]^3 has the edge points
    // (3/4 from the centre, z 3/4) and sub-face centroids of z (1 + 3/4 + 3/4 + 5/9) / 4
    // around it; the valence-4 limit rule (16 v + 4 sum e + sum f) / 36 gives z 0.86265.
    const float smooth = 8 * (16 + 4 * 4 * 0.75f + 4 * (1 + 0.75f + 0.75f + 5.0f / 9) / 4) / 36;
    const float inside = -1; // anything short of the cage by more than a pixel
    const std::string frontRing = "\"crease\" \"corner\"] [5 1 4 1] [0 1 2 3 0  0 1 2 3] [20 20]\n";
    const std::string rightRing = "\"crease\" \"corner\"] [5 1 4 1] [1 5 6 2 1  1 5 6 2] [20 20]\n";
    struct Case
    {
        const char* what;
        std::string mesh;
        std::array<float, 4> reach; // left, right, down, up
    };
    const Case cases[] = {
        {"no tags, the short form", cube + cubePoints, {smooth, smooth, smooth, smooth}},
        {"the face toward the camera creased and cornered", cube + "[" + frontRing + cubePoints, {8, 8, 8, 8}},
        // Its crease runs along the right, bottom and top edges of the view; the left stays round.
        {"the right face creased and cornered", cube + "[" + rightRing + cubePoints, {inside, 8, 8, 8}},
        {"the hierarchical form, its edits left out",
         "HierarchicalSubdivisionMesh \"catmull-clark\" [4 4 4 4 4 4]\n"
         "  [0 1 2 3  4 7 6 5  0 4 5 1  3 2 6 7  0 3 7 4  1 5 6 2]\n"
         "  [\"crease\" \"corner\"] [5 1 0 4 1 0] [0 1 2 3 0  0 1 2 3] [20 20] []\n" +
             cubePoints,
         {8, 8, 8, 8}},
        // A crease of sharpness 1 is sharp for one step only: the face is pulled toward the cage but not onto it.
        {"the face toward the camera creased softly",
         cube + "[\"crease\"] [5 1] [0 1 2 3 0] [1]\n" + cubePoints,
         {inside, inside, inside, inside}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const vxribrender::Picture picture =
            vxribrender::render(vxribrender::orthographic(Size, Half, 2), "Translate 0 0 20\n" + c.mesh, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(picture.width, Size);
        const std::array<float, 4> e = extents(picture);
        const char* side[4] = {"left", "right", "down", "up"};
        for (int k = 0; k < 4; ++k) {
            if (c.reach[size_t(k)] == inside)
                EXPECT_LT(e[size_t(k)], 8 - Pixel) << side[k];
            else
                EXPECT_NEAR(e[size_t(k)], c.reach[size_t(k)], Pixel) << side[k];
            EXPECT_LE(e[size_t(k)], 8 + Pixel) << side[k] << ": outside the cage";
        }
    }
}

TEST(Vx3DelightRenderSubdivision, BoundaryRuleAndHolesChooseTheFacesDrawn)
{
    // A flat grid of evenly spaced points subdivides into itself, so each
    // face's limit patch is exactly its cell: areas follow from the cage.
    const std::string quad = "SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3] ";
    const std::string quadPoints = "\"P\" [-8 -8 0  8 -8 0  8 8 0  -8 8 0]\n";
    std::string grid = "SubdivisionMesh \"catmull-clark\" [4 4 4 4 4 4 4 4 4] [";
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const int a = j * 4 + i;
            grid += std::to_string(a) + ' ' + std::to_string(a + 1) + ' ' + std::to_string(a + 5) + ' ' +
                    std::to_string(a + 4) + ' ';
        }
    grid += "] ";
    std::string gridPoints = "\"P\" [";
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            gridPoints += std::to_string(-9 + 6 * i) + ' ' + std::to_string(-9 + 6 * j) + " 0 ";
    gridPoints += "]\n";
    vxribrender::expectAreas({
        // Every face of an open mesh touches its boundary, and without the tag boundary faces are not drawn.
        {"one quad without interpolateboundary", quad + quadPoints, 0},
        {"one quad with interpolateboundary", quad + "[\"interpolateboundary\"] [0 0] [] [] " + quadPoints, 16.0 * 16},
        {"interpolateboundary 0 draws no boundary", quad + "[\"interpolateboundary\"] [1 0] [0] [] " + quadPoints, 0},
        {"a grid of nine cells", grid + "[\"interpolateboundary\"] [0 0] [] [] " + gridPoints, 18.0 * 18},
        {"the grid with its centre cell a hole",
         grid + "[\"interpolateboundary\" \"hole\"] [0 0 1 0] [4] [] " + gridPoints, 18.0 * 18 - 6 * 6},
    });
}

TEST(Vx3DelightRenderSubdivision, OtherSchemesAreDrawnAsCatmullClarkSayingSoOncePerRender)
{
    const std::string triangle = "SubdivisionMesh \"loop\" [3] [0 1 2] [\"interpolateboundary\"] [0 0] [] [] "
                                 "\"P\" [-8 -8 0  8 -8 0  0 8 0]\n";
    std::vector<std::string> errors;
    const vxribrender::Picture picture = vxribrender::render(vxribrender::orthographic(Size, Half, 2),
                                                             "Translate 0 0 20\n" + triangle + triangle, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "SubdivisionMesh: schemes other than \"catmull-clark\" and \"bilinear\" are drawn as "
                         "\"catmull-clark\"");
    EXPECT_GT(picture.coverage(), 0);
}

} // namespace
