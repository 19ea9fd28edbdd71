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
