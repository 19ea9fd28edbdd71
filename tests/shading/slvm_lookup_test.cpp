// texture(), environment() and shadow() with their parameter lists and
// channels, and textureinfo(), run by the renderer's shading over small
// hand-made maps whose filtered values are worked out by hand; the imager
// run on finished pixels.

#include "render/geometry/geometry.h"
#include "render/output/shadowmap.h"
#include "render/shading/shading.h"
#include "render/textures/imagelibrary.h"
#include "shadingsupport.h"
#include "sl/slcompiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

class SlvmLookup : public vxshading::ShaderRender
{
protected:
    // Writes a float TIFF of width x height pixels of channels each, from value(x, y, channel).
    void writeMap(const std::string& name, int width, int height, int channels,
                  const std::function<float(int, int, int)>& value)
    {
        std::vector<float> pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    pixels.push_back(value(x, y, c));
        VxImageFile image;
        image.width = width;
        image.height = height;
        image.channelNames = std::vector<std::string>{"R", "G", "B", "A"};
        image.channelNames.resize(size_t(channels));
        image.pixelType = image.fileType = VxImageFile::Type::Float;
        image.pixels = pixels.data();
        std::string error;
        const VxImageLibrary* library = vxImageLibrary(error);
        ASSERT_NE(library, nullptr) << error;
        ASSERT_TRUE(library->write("tiff", dir + "/" + name, image, error)) << error;
    }

    void SetUp() override
    {
        ShaderRender::SetUp();
        // 8 x 8 texels of a checker, texel (0, 0) black.
        writeMap("checker.tif", 8, 8, 3, [](int x, int y, int) { return float((x + y) % 2); });
        // A step along s: the left 8 of 16 texels 0, the right 8 1.
        writeMap("step.tif", 16, 1, 3, [](int x, int, int) { return x < 8 ? 0.0f : 1.0f; });
        // A ramp of 4 texels: 0, 1/3, 2/3, 1.
        writeMap("ramp.tif", 4, 1, 3, [](int x, int, int) { return float(x) / 3; });
        const float rgb[3] = {0.2f, 0.4f, 0.6f};
        writeMap("rgb.tif", 2, 2, 3, [&](int, int, int c) { return rgb[c]; });
    }

    // Ci of a constant surface whose colour is the expression, where the camera looks.
    VxVec3 shade(const std::string& expression)
    {
        install("look", "surface look() { Ci = " + expression + "; Oi = 1; }");
        const auto shots = shoot("Surface \"look\"\nPolygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n", {{0, 0}});
        for (const std::string& m : messages)
            ADD_FAILURE() << m;
        EXPECT_TRUE(shots[0].hit);
        return shots[0].Ci;
    }
};

// The corners of the box [s0, s1] x [t0, t1] as texture()'s four-point form takes them.
std::string box(double s0, double t0, double s1, double t1)
{
    auto n = [](double v) { return std::to_string(v); };
    return n(s0) + ", " + n(t0) + ", " + n(s1) + ", " + n(t0) + ", " + n(s1) + ", " + n(t1) + ", " + n(s0) + ", " +
           n(t1);
}

// A Gaussian's share beyond an edge: exp(-2 (2x / w)^2) over its width w,
// centred d before the edge (RiGaussianFilter's shape).
double gaussianBeyond(double d, double w)
{
    return 0.5 + 0.5 * std::erf(std::sqrt(8.0) * d / w) / std::erf(std::sqrt(2.0));
}

TEST_F(SlvmLookup, TextureParametersFilterAsWorkedOutByHand)
{
    struct Case
    {
        const char* what;
        std::string call;
        double expected;
    };
    const Case cases[] = {
        // A box of 4 x 4 checker texels: half of them white.
        {"box over 4 x 4 texels", "texture(\"checker.tif\", " + box(0.25, 0.25, 0.75, 0.75) + ", \"filter\", \"box\")",
         0.5},
        // 1.5 texels across one row: texel (0, 0) black whole, (1, 0) white by half.
        {"box over 1.5 texels", "texture(\"checker.tif\", " + box(0, 0, 0.1875, 0.125) + ", \"filter\", \"box\")",
         0.5 / 1.5},
        {"one white texel", "texture(\"checker.tif\", " + box(0.125, 0, 0.25, 0.125) + ", \"filter\", \"box\")", 1},
        // The step blurred by 0.25 with a box: a ramp from s = 0.375 to 0.625.
        {"blur before the ramp", "texture(\"step.tif\", 0.3, 0.5, \"blur\", 0.25, \"filter\", \"box\")", 0},
        {"blur in the ramp", "texture(\"step.tif\", 0.45, 0.5, \"blur\", 0.25, \"filter\", \"box\")",
         (0.45 + 0.125 - 0.5) / 0.25},
        {"blur further in", "texture(\"step.tif\", 0.5625, 0.5, \"blur\", 0.25, \"filter\", \"box\")", 0.75},
        {"sblur as blur", "texture(\"step.tif\", 0.5625, 0.5, \"sblur\", 0.25, \"filter\", \"box\")", 0.75},
        {"tblur leaves s", "texture(\"step.tif\", 0.5625, 0.5, \"tblur\", 0.25, \"filter\", \"box\")", 1},
        {"blur past the ramp", "texture(\"step.tif\", 0.7, 0.5, \"blur\", 0.25, \"filter\", \"box\")", 1},
        // The same blur through the Gaussian: its share of the white side.
        {"gaussian blur", "texture(\"step.tif\", 0.5625, 0.5, \"blur\", 0.25, \"filter\", \"gaussian\")",
         gaussianBeyond(0.0625, 0.25)},
        {"gaussian by default", "texture(\"step.tif\", 0.5625, 0.5, \"blur\", 0.25)", gaussianBeyond(0.0625, 0.25)},
        // One white texel [0.5, 0.5625] four times as wide: [0.40625, 0.65625].
        {"width", "texture(\"step.tif\", " + box(0.5, 0.25, 0.5625, 0.75) + ", \"width\", 4, \"filter\", \"box\")",
         0.15625 / 0.25},
        {"swidth", "texture(\"step.tif\", " + box(0.5, 0.25, 0.5625, 0.75) + ", \"swidth\", 4, \"filter\", \"box\")",
         0.15625 / 0.25},
        {"without width", "texture(\"step.tif\", " + box(0.5, 0.25, 0.5625, 0.75) + ", \"filter\", \"box\")", 1},
        // A point between the centres of texels 0 and 1 of the ramp: bilinear, halfway.
        {"a point interpolates", "texture(\"ramp.tif\", 0.25, 0.5, \"filter\", \"box\")", 1.0 / 6},
        // Texel coordinate 2.75: a quarter of the way from texel 2's centre to 3's.
        {"a quarter of the way", "texture(\"ramp.tif\", 0.6875, 0.5, \"filter\", \"box\")", 2.0 / 3 + 0.25 / 3},
    };
    for (const Case& c : cases) {
        const VxVec3 Ci = shade("color(" + c.call + ")");
        EXPECT_NEAR(Ci.x, c.expected, 1e-5) << c.what;
        EXPECT_NEAR(Ci.z, c.expected, 1e-5) << c.what;
    }
}

TEST_F(SlvmLookup, ChannelsAreChosenAndWhatTheMapLacksIsFilled)
{
    struct Case
    {
        const char* what;
        std::string expression;
        VxVec3 expected;
    };
    const Case cases[] = {
        {"a colour", "color texture(\"rgb.tif\", 0.5, 0.5)", {0.2f, 0.4f, 0.6f}},
        {"channel 1 as a float", "color(float texture(\"rgb.tif\"[1], 0.5, 0.5))", {0.4f, 0.4f, 0.4f}},
        {"channel 2 as a float", "color(float texture(\"rgb.tif\"[2], 0.5, 0.5))", {0.6f, 0.6f, 0.6f}},
        {"a colour from channel 1, filled",
         "color texture(\"rgb.tif\"[1], 0.5, 0.5, \"fill\", 0.25)",
         {0.4f, 0.6f, 0.25f}},
        {"a colour from channel 1, unfilled", "color texture(\"rgb.tif\"[1], 0.5, 0.5)", {0.4f, 0.6f, 0}},
        {"channel 3 of three", "color(float texture(\"rgb.tif\"[3], 0.5, 0.5, \"fill\", 0.7))", {0.7f, 0.7f, 0.7f}},
        {"a channel of a varying index",
         "color(float texture(\"rgb.tif\"[floor(s * 0 + 1.5)], 0.5, 0.5))",
         {0.4f, 0.4f, 0.4f}},
        // The map of one colour seen as an environment, whichever way.
        {"an environment's colour", "color environment(\"rgb.tif\", vector(0, 0, 1))", {0.2f, 0.4f, 0.6f}},
        {"an environment's channel 2",
         "color(float environment(\"rgb.tif\"[2], vector(1, 0, 0), \"blur\", 0.1))",
         {0.6f, 0.6f, 0.6f}},
        {"an environment filled",
         "color environment(\"rgb.tif\"[2], vector(0, 1, 0), \"fill\", 0.5)",
         {0.6f, 0.5f, 0.5f}},
        {"an environment over four directions",
         "color environment(\"rgb.tif\", vector(0, 0, 1), vector(0.1, 0, 1), vector(0.1, 0.1, 1), vector(0, 0.1, 1))",
         {0.2f, 0.4f, 0.6f}},
    };
    for (const Case& c : cases) {
        const VxVec3 Ci = shade(c.expression);
        EXPECT_NEAR(Ci.x, c.expected.x, 1e-5) << c.what;
        EXPECT_NEAR(Ci.y, c.expected.y, 1e-5) << c.what;
        EXPECT_NEAR(Ci.z, c.expected.z, 1e-5) << c.what;
    }
}

TEST(SlvmLookupRegion, AMalformedLookupIsRefusedSayingWhy)
{
    const struct
    {
        const char* call;
        const char* message;
    } cases[] = {
        {"texture(\"m\", 0.5)", "wrong argument count for 'texture'"},
        {"texture(\"m\", 0.5, 0.5, \"blur\")", "pairs of a name and a value"},
        {"texture(\"m\", 0.5, 0.5, \"blur\", 0.1, 0.2, 0.3)", "pairs of a name and a value"},
        {"environment(\"m\", vector(1, 0, 0), vector(0, 1, 0))", "wrong argument count for 'environment'"},
    };
    for (const auto& c : cases) {
        const VxSlCompileResult r =
            vxSlCompileText("bad.sl", std::string("surface bad() { Ci = ") + c.call + "; }", {}, false);
        EXPECT_FALSE(r.description.hasProgram) << c.call;
        std::string said;
        for (const VxSlDiagnostic& d : r.warnings)
            said += d.format();
        for (const VxSlDiagnostic& d : r.diagnostics)
            said += d.format();
        EXPECT_NE(said.find(c.message), std::string::npos) << c.call << ": " << said;
    }
}

// Records the lookups the machine asks for.
class Recorder : public vxshading::TestServices
{
public:
    std::vector<VxSlLookup> seen;
    void texture(const std::string& name, int lane, const VxSlLookup& q, float* out) override
    {
        seen.push_back(q);
        TestServices::texture(name, lane, q, out);
    }
    float shadow(const std::string& name, int lane, const VxSlLookup& q, const float L[3]) override
    {
        seen.push_back(q);
        return TestServices::shadow(name, lane, q, L);
    }
};

// With neighbours, a point's lanes are it and its steps along u and v: the
// region looked up is centred on the point, its sides those two steps.
TEST(SlvmLookupRegion, ThePointsStepsAlongUAndVSpanTheRegion)
{
    const VxSlProgram program = vxshading::compile(
        "surface f() { Ci = texture(\"m\", s * 2, t, \"width\", 3, \"blur\", 0.125, \"filter\", \"box\"); }");
    ASSERT_FALSE(program.code.empty());
    VxSlMachine m(program, 3);
    m.setNeighbours(true);
    const float s[3] = {0.25f, 0.3f, 0.25f}, t[3] = {0.5f, 0.5f, 0.6f};
    for (int i = 0; i < 3; ++i) {
        m.global("s")[i] = s[i];
        m.global("t")[i] = t[i];
    }
    Recorder services;
    ASSERT_TRUE(m.run(3, services));
    ASSERT_EQ(services.seen.size(), 3u);
    const VxSlLookup& q = services.seen[0];
    // s * 2 steps by 0.1 along u; t by 0.1 along v: corners at +-0.05 about (0.5, 0.5).
    float s0 = 9, s1 = -9, t0 = 9, t1 = -9;
    for (int k = 0; k < 4; ++k) {
        s0 = std::min(s0, q.area.s[k]), s1 = std::max(s1, q.area.s[k]);
        t0 = std::min(t0, q.area.t[k]), t1 = std::max(t1, q.area.t[k]);
    }
    EXPECT_NEAR(s0, 0.45, 1e-6);
    EXPECT_NEAR(s1, 0.55, 1e-6);
    EXPECT_NEAR(t0, 0.45, 1e-6);
    EXPECT_NEAR(t1, 0.55, 1e-6);
    EXPECT_EQ(q.area.options.swidth, 3);
    EXPECT_EQ(q.area.options.twidth, 3);
    EXPECT_EQ(q.area.options.sblur, 0.125f);
    EXPECT_EQ(q.area.filter, VxSlFilter::Box);
    EXPECT_EQ(q.area.options.channels, 3);
}

TEST(SlvmLookupRegion, ShadowTakesItsBiasBlurAndSamples)
{
    const VxSlProgram program = vxshading::compile(
        "light l() { illuminate(point(0, 0, 0)) Cl = 1 - shadow(\"m\", Ps, \"bias\", 0.3, \"blur\", 0.1, "
        "\"samples\", 9); }");
    ASSERT_FALSE(program.code.empty());
    VxSlMachine m(program, 1);
    Recorder services;
    ASSERT_TRUE(m.run(1, services));
    ASSERT_EQ(services.seen.size(), 1u);
    EXPECT_EQ(services.seen[0].bias, 0.3f);
    EXPECT_EQ(services.seen[0].area.options.sblur, 0.1f);
    EXPECT_EQ(services.seen[0].samples, 9);
}

// An orthographic depth map of 8 x 8 over x, y in [-1, 1]: an occluder at
// depth 1 over the left half (texels x < 4), nothing nearer than 100 on the right.
VxRtShadowMap halfShadowed()
{
    VxRtShadowMap map;
    map.width = map.height = 8;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            map.depth.push_back(x < 4 ? 1.0f : 100.0f);
    return map;
}

TEST(SlvmLookupShadowMap, BlurAveragesOverItsSquareAndBiasMovesTheSurface)
{
    const VxRtShadowMap map = halfShadowed();
    const VxVec3 N(0, 0, -1);
    // x = 0.25 falls on texel 4.5: lit without blur; a blur of half the map
    // samples 2 x 2 texels apart over x = 3, 4, 5, 6, one of them in shadow.
    EXPECT_NEAR(map.visibility(VxVec3(0.25f, 0, 5), N, 0.01f), 1, 1e-6);
    EXPECT_NEAR(map.visibility(VxVec3(0.25f, 0, 5), N, 0.01f, 0.5f, 16), 0.75, 1e-6);
    EXPECT_NEAR(map.visibility(VxVec3(-0.5f, 0, 5), N, 0.01f), 0, 1e-6);
    // Just behind the occluder: the bias decides.
    EXPECT_NEAR(map.visibility(VxVec3(-0.5f, 0, 1.05f), N, 0.1f), 1, 1e-6);
    EXPECT_NEAR(map.visibility(VxVec3(-0.5f, 0, 1.05f), N, 0.01f), 0, 1e-6);
}

TEST_F(SlvmLookup, TextureinfoAnswersFromTheFile)
{
    VxRtShadowMap map = halfShadowed();
    map.width = 8;
    map.height = 8;
    map.worldToCamera = VxRiMatrix::translation(1, 2, 3);
    map.screenWindow[0] = -2, map.screenWindow[1] = 2;
    std::string error;
    ASSERT_TRUE(map.write(dir + "/light.shd", error)) << error;
    struct Case
    {
        const char* what;
        std::string body;
        VxVec3 expected;
    };
    const Case cases[] = {
        {"resolution",
         "float r[2]; float ok = textureinfo(\"checker.tif\", \"resolution\", r); "
         "Ci = color(r[0], r[1], ok);",
         {8, 8, 1}},
        {"channels and type",
         "float n = 0; string k = \"\"; textureinfo(\"rgb.tif\", \"channels\", n); "
         "float ok = textureinfo(\"rgb.tif\", \"type\", k); Ci = color(n, k == \"texture\", ok);",
         {3, 1, 1}},
        {"no viewing matrix in a painted map",
         "matrix m = 1; float ok = textureinfo(\"rgb.tif\", \"viewingmatrix\", m); Ci = color(ok, comp(m, 0, 0), 0);",
         {0, 1, 0}},
        {"a shadow map's",
         "float r[2]; string k = \"\"; textureinfo(\"light.shd\", \"resolution\", r); "
         "float ok = textureinfo(\"light.shd\", \"type\", k); Ci = color(r[0], k == \"shadow\", ok);",
         {8, 1, 1}},
        {"its viewing matrix",
         "matrix m = 0; float ok = textureinfo(\"light.shd\", \"viewingmatrix\", m); "
         "Ci = color(comp(m, 3, 0), comp(m, 3, 2), ok * comp(m, 1, 1));",
         {1, 3, 1}},
        // The window [-2, 2] x [-1, 1] onto [-1, 1]: x halved, after the translation.
        {"its projection matrix",
         "matrix m = 0; textureinfo(\"light.shd\", \"projectionmatrix\", m); "
         "Ci = color(comp(m, 0, 0), comp(m, 3, 0), comp(m, 3, 1));",
         {0.5f, 0.5f, 2}},
        {"an unknown name",
         "float n = 5; float ok = textureinfo(\"rgb.tif\", \"colour\", n); Ci = color(n, ok, 0);",
         {5, 0, 0}},
    };
    for (const Case& c : cases) {
        install("info", "surface info() { " + c.body + " Oi = 1; }");
        const auto shots = shoot("Surface \"info\"\nPolygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n", {{0, 0}});
        for (const std::string& m : messages)
            ADD_FAILURE() << c.what << ": " << m;
        ASSERT_TRUE(shots[0].hit);
        EXPECT_NEAR(shots[0].Ci.x, c.expected.x, 1e-6) << c.what;
        EXPECT_NEAR(shots[0].Ci.y, c.expected.y, 1e-6) << c.what;
        EXPECT_NEAR(shots[0].Ci.z, c.expected.z, 1e-6) << c.what;
    }
}

// The built-in background is the shipped source's fast path: both fill what
// the pixel's alpha leaves uncovered with bgcolor, white when none is given.
TEST(SlvmLookupImager, TheCompiledBackgroundEqualsTheBuiltInOne)
{
    vxshading::BuildHome home;
    const float pixels[][4] = {{0, 0, 0, 0}, {0.2f, 0.1f, 0.3f, 0.5f}, {0.5f, 0.5f, 0.5f, 1}, {0.9f, 0, 0.1f, 1.2f}};
    for (const char* imager : {"Imager \"background\" \"color bgcolor\" [0.1 0.6 0.3]\n", "Imager \"background\"\n"}) {
        vxshading::Scene s(std::string(imager) + "WorldBegin\nWorldEnd\n");
        ASSERT_TRUE(s.errors.empty()) << s.errors.front();
        std::vector<std::string> messages;
        const VxRiErrorSink sink = [&](int, int, const char* text) { messages.push_back(text); };
        VxRtGeometry geometry(s.scene(), sink, 1);
        const VxRtShading builtIn(s.scene(), geometry, sink), compiled(s.scene(), geometry, sink, true);
        EXPECT_TRUE(messages.empty()) << messages.front();
        ASSERT_TRUE(builtIn.hasImager());
        ASSERT_TRUE(compiled.hasImager());
        for (const auto& p : pixels) {
            float a[4] = {p[0], p[1], p[2], p[3]}, b[4] = {p[0], p[1], p[2], p[3]};
            builtIn.image(3.5f, 2.5f, a);
            compiled.image(3.5f, 2.5f, b);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(a[c], b[c], 1e-6) << imager << c;
        }
    }
}

} // namespace
