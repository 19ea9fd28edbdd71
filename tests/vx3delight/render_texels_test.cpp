// Texture-space bakes walk the texels a surface covers: a subdivision
// surface over its limit surface, an instance over its object where the
// instance puts it. Each case covers a known part of (s, t), so the bake
// holds one sample per texel centre inside it, at that centre.

#include "render/bake/bakefile.h"
#include "ribrender_support.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int Size = 8;

TEST(Vx3DelightRenderTexels, BakesWalkTheTexelsEachSurfaceCovers)
{
    const std::string quad = "SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3] [\"interpolateboundary\"] [0 0] [] [] "
                             "\"P\" [-1 -1 0  1 -1 0  1 1 0  -1 1 0]";
    struct Case
    {
        const char* what;
        std::string world;
        double smax; // the texels covered: s in [0, smax], t in [0, 1]
    };
    const Case cases[] = {
        {"a subdivision quad, s and t its face's parameters", quad + "\n", 1},
        {"a subdivision quad with face-varying st over half of s",
         quad + " \"facevarying float[2] st\" [0 0  0.5 0  0.5 1  0 1]\n", 0.5},
        {"an instance of a square",
         "ObjectBegin 1\nPolygon \"P\" [0 0 0  0 1 0  1 1 0  1 0 0] \"varying float[2] st\" [0 0  0 1  1 1  1 0]\n"
         "ObjectEnd\nTranslate -3 0 0\nScale 2 2 2\nObjectInstance 1\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bake = vxtest::makeTempDir(QStringLiteral("texels")).toStdString() + "/surface.bake";
        std::vector<std::string> errors;
        vxribrender::render(vxribrender::orthographic(Size, 4, 1),
                            "Translate 0 0 20\nSurface \"constant\" \"string bakefile\" \"" + bake + "\"\n" + c.world,
                            errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        VxBakeData data;
        std::string error;
        ASSERT_TRUE(vxReadBakeFile(bake, data, error)) << error;
        const size_t expected = size_t(std::lround(c.smax * Size)) * Size;
        EXPECT_EQ(data.sampleCount(), expected);
        const size_t stride = size_t(2 + data.channels);
        for (size_t k = 0; k + 1 < data.samples.size(); k += stride) {
            const float s = data.samples[k] * Size - 0.5f, t = data.samples[k + 1] * Size - 0.5f;
            EXPECT_NEAR(s, std::round(s), 1e-3f) << "not a texel centre";
            EXPECT_NEAR(t, std::round(t), 1e-3f) << "not a texel centre";
            EXPECT_LE(data.samples[k], c.smax);
        }
    }
}

} // namespace

namespace {

// A square of side 3 about (cx, 0) in the plane z = -20 of a right-handed
// world (the camera's Scale 1 1 -1), the camera above it at +z. Corners
// counter-clockwise as seen from above, or clockwise; s and t over the square.
std::string square(float cx, bool clockwise, const std::string& extra = std::string())
{
    const std::string x0 = std::to_string(cx - 1.5f), x1 = std::to_string(cx + 1.5f);
    const std::string a = x0 + " -1.5 -20  ", b = x1 + " -1.5 -20  ", c = x1 + " 1.5 -20  ", d = x0 + " 1.5 -20";
    return clockwise
               ? "Polygon \"P\" [" + a + d + "  " + c + b + "] \"varying float[2] st\" [0 0  0 1  1 1  1 0]" + extra
               : "Polygon \"P\" [" + a + b + c + d + "] \"varying float[2] st\" [0 0  1 0  1 1  0 1]" + extra;
}

} // namespace

// A bake sees each texel from the surface's outside: along the normals given,
// or as the orientation has it. Three squares lit from straight above, each
// outside up, bake as a one-sided camera render from above shows them: fully lit.
TEST(Vx3DelightRenderTexels, BakesSeeEachSurfaceFromItsOutside)
{
    struct Case
    {
        const char* what;
        float cx;
        std::string rib;
    } cases[] = {
        {"counter-clockwise as seen from above", -5, square(-5, false) + "\n"},
        {"clockwise, with the left-handed orientation that makes its outside the upper side", 0,
         "Orientation \"lh\"\n" + square(0, true) + "\n"},
        {"clockwise, with normals given pointing up", 5, square(5, true, " \"N\" [0 0 1  0 0 1  0 0 1  0 0 1]") + "\n"},
    };
    const std::string folder = vxtest::makeTempDir(QStringLiteral("outside")).toStdString();
    std::string world = "LightSource \"distantlight\" 1 \"from\" [0 0 1] \"to\" [0 0 0]\nSides 1\n";
    for (const Case& c : cases)
        world += "AttributeBegin\nSurface \"matte\" \"string bakefile\" \"" + folder + "/" +
                 std::to_string(&c - cases) + ".bake\"\n" + c.rib + "AttributeEnd\n";
    std::vector<std::string> errors;
    const int size = 32;
    const vxribrender::Picture picture =
        vxribrender::render(vxribrender::orthographic(size, 8, 1) + "Scale 1 1 -1\n", world, errors, "");
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(picture.width, size);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The square's centre: 2 pixels a unit, x to the right and y up from the image's centre.
        const int x = int((c.cx + 8) * 2), y = size / 2;
        EXPECT_NEAR(picture.rgba[(size_t(y) * size + size_t(x)) * 4], 1.0f, 1e-3f) << "the camera render";
        VxBakeData data;
        std::string error;
        ASSERT_TRUE(vxReadBakeFile(folder + "/" + std::to_string(&c - cases) + ".bake", data, error)) << error;
        ASSERT_EQ(data.sampleCount(), size_t(size) * size);
        const size_t stride = size_t(2 + data.channels);
        size_t unlit = 0;
        for (size_t k = 0; k + stride <= data.samples.size(); k += stride)
            unlit += std::fabs(data.samples[k + 2] - 1.0f) > 1e-3f ? 1 : 0;
        EXPECT_EQ(unlit, 0u) << "texels baked from the dark side";
    }
}
