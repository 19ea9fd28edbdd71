// The requests the scene builder carries out beyond the basic set: Perspective
// and Skew as the RenderMan Interface defines their matrices, conditional
// blocks, matte objects, texture coordinates, clipping planes and area lights.
// Expected values follow from the RenderMan Interface or from geometry alone.

#include "render/geometry/geometry.h"
#include "render/renderer.h"
#include "render/scene/scenebuilder.h"
#include "ri/ribreader.h"
#include "ri/riconditions.h"
#include "ribplayer.h"
#include "ribrender_support.h"
#include "ribsupport.h"
#include "testsupport.h"

#include <OpenImageIO/imageio.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Built
{
    std::vector<std::string> errors;
    VxRiSceneBuilder builder{[this](int, int, const char* text) { errors.push_back(text); }};
    VxRiConditions conditions{builder, [this](int, int, const char* text) { errors.push_back(text); }};

    explicit Built(const std::string& rib)
    {
        VxRibReader reader(conditions, [this](int, int, const char* text) { errors.push_back(text); });
        reader.read(rib, "requests.rib");
    }
    const VxRiScene& scene() const { return builder.scene(); }
};

// A point through a transformation, divided by its w.
std::array<double, 3> project(const VxRiMatrix& m, double x, double y, double z)
{
    double r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = x * m.m[0][j] + y * m.m[1][j] + z * m.m[2][j] + m.m[3][j];
    return {r[0] / r[3], r[1] / r[3], r[2] / r[3]};
}

void expectPoint(const std::array<double, 3>& got, double x, double y, double z)
{
    EXPECT_NEAR(got[0], x, 1e-5);
    EXPECT_NEAR(got[1], y, 1e-5);
    EXPECT_NEAR(got[2], z, 1e-5);
}

const VxRiMatrix& system(const Built& b, const char* name) { return b.scene().coordinateSystems.at(name).samples[0]; }

} // namespace

TEST(Vx3DelightRenderRequests, PerspectiveDividesByDepthOverTheFieldOfView)
{
    struct Case
    {
        float fov;
        double x, y, z;
    } cases[] = {{90, 1, 0.5, 2}, {60, -3, 2, 5}, {120, 0.25, -0.75, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fov);
        const Built b("WorldBegin\nPerspective " + std::to_string(c.fov) + "\nCoordinateSystem \"p\"\nWorldEnd\n");
        ASSERT_TRUE(b.errors.empty()) << b.errors.front();
        // The screen coordinates of a point are x and y over z tan(fov / 2).
        const double t = std::tan(c.fov * M_PI / 360.0);
        const std::array<double, 3> p = project(system(b, "p"), c.x, c.y, c.z);
        EXPECT_NEAR(p[0], c.x / (c.z * t), 1e-5);
        EXPECT_NEAR(p[1], c.y / (c.z * t), 1e-5);
        // Depth keeps its order.
        EXPECT_LT(p[2], project(system(b, "p"), c.x, c.y, c.z * 2)[2]);
    }
    const Built bad("WorldBegin\nPerspective 180\nCoordinateSystem \"p\"\nWorldEnd\n");
    ASSERT_EQ(bad.errors.size(), 1u);
    EXPECT_NE(bad.errors[0].find("Perspective"), std::string::npos);
    expectPoint(project(system(bad, "p"), 1, 2, 3), 1, 2, 3);
}

TEST(Vx3DelightRenderRequests, APerspectiveInTheCameraTransformationViewsThroughIt)
{
    // An orthographic view of [-1, 1] through Perspective 90 sees x and y over z: a
    // square 20 wide at depth 20 spans [-0.5, 0.5], a quarter of the image.
    std::vector<std::string> errors;
    const vxribrender::Picture p =
        vxribrender::render(vxribrender::orthographic(64, 1, 2) + "Perspective 90\n",
                            "Translate 0 0 20\nPolygon \"P\" [-10 -10 0 10 -10 0 10 10 0 -10 10 0]\n", errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_NEAR(p.coverage(), 64.0 * 64 / 4, 64 * 0.01 * 4);
}

TEST(Vx3DelightRenderRequests, SkewTurnsTheFirstVectorByTheAngleAlongTheSecond)
{
    // The RenderMan Interface's own example: x moves by y.
    const Built example("WorldBegin\nSkew 45 0 1 0 1 0 0\nCoordinateSystem \"s\"\nWorldEnd\n");
    ASSERT_TRUE(example.errors.empty()) << example.errors.front();
    expectPoint(project(system(example, "s"), 2, 3, 4), 5, 3, 4);

    // (1 1 0) lies at 45 degrees from y toward x; turned 30 more it points at 75 degrees.
    const Built turned("WorldBegin\nSkew 30 1 1 0 2 0 0\nCoordinateSystem \"s\"\nWorldEnd\n");
    ASSERT_TRUE(turned.errors.empty()) << turned.errors.front();
    const VxRiMatrix& m = system(turned, "s");
    const std::array<double, 3> d1 = project(m, 1, 1, 0);
    EXPECT_NEAR(std::atan2(d1[0], d1[1]) * 180 / M_PI, 75, 1e-4);
    EXPECT_NEAR(d1[1], 1, 1e-6); // moved along x only
    expectPoint(project(m, 3, 0, 0), 3, 0, 0);
    expectPoint(project(m, 0, 0, 7), 0, 0, 7);
    expectPoint(project(m, 0, 2, 0), 2 * std::tan(75 * M_PI / 180) - 2, 2, 0);

    const Built parallel("WorldBegin\nSkew 10 1 0 0 2 0 0\nCoordinateSystem \"s\"\nWorldEnd\n");
    ASSERT_EQ(parallel.errors.size(), 1u);
    EXPECT_NE(parallel.errors[0].find("Skew"), std::string::npos);
}

TEST(Vx3DelightRenderRequests, ConditionalExpressionsFollowTheCommonSyntax)
{
    const VxRiCondLookup lookup = [](const std::string& name) -> std::optional<VxRiCondValue> {
        VxRiCondValue v;
        if (name == "Frame") {
            v.isNumber = true;
            v.number = 12;
        } else if (name == "user:pass") {
            v.text = "shadow";
        } else {
            return std::nullopt;
        }
        return v;
    };
    struct Case
    {
        const char* expression;
        bool value;
    } cases[] = {
        {"$Frame == 12", true},
        {"$Frame != 12", false},
        {"$Frame < 13 && $Frame >= 12", true},
        {"$Frame > 12 || $Frame <= 11", false},
        {"!($Frame == 3)", true},
        {"$user:pass == 'shadow'", true},
        {"${user:pass} == \"beauty\"", false},
        {"$user:unset == ''", true},
        {"$user:unset", false},
        {"'10' == 10.0", true},
        {"'abc' < 'abd'", true},
        {"concat($user:pass, '_', $Frame) == 'shadow_12'", true},
        {"match('^sha', $user:pass)", true},
        {"match('w$', concat('a', 'b'))", false},
        {"(1 || 0) && !0", true},
        {"$user:pass =~ 'ad.w$'", true},
        {"$user:pass =~ '^beauty'", false},
        {"defined($user:pass) && !defined(${user:unset})", true},
        {"0.5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        std::string error;
        const std::optional<bool> v = vxRiEvaluateCondition(c.expression, lookup, error);
        ASSERT_TRUE(v.has_value()) << error;
        EXPECT_EQ(*v, c.value);
    }
    // Deep nesting and long patterns are refused rather than taking the stack or the time.
    const std::vector<std::string> malformed = {"defined(1)",
                                                "'a' =~ '['",
                                                "$Frame ==",
                                                "(1 == 1",
                                                "'open",
                                                "frame == 1",
                                                "match('(', 'a')",
                                                "1 2",
                                                "$",
                                                std::string(100000, '(') + "1" + std::string(100000, ')'),
                                                std::string(100000, '!') + "1",
                                                "match('(a|aa)*b', '" + std::string(5000, 'a') + "')"};
    for (const std::string& text : malformed) {
        SCOPED_TRACE(text.substr(0, 40));
        std::string error;
        EXPECT_FALSE(vxRiEvaluateCondition(text, lookup, error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

TEST(Vx3DelightRenderRequests, BranchesNotTakenNeverReachTheScene)
{
    // Each sphere's radius says which branch drew it.
    const Built b("Option \"user\" \"string pass\" [\"beauty\"]\n"
                  "FrameBegin 3\nWorldBegin\n"
                  "IfBegin \"$Frame == 3\"\nSphere 1 -1 1 360\nElse\nSphere 2 -2 2 360\nIfEnd\n"
                  "AttributeBegin\nAttribute \"user\" \"float lod\" [2]\n"
                  "ObjectBegin \"o\"\nAttribute \"user\" \"float lod\" [5]\nObjectEnd\n"
                  "IfBegin \"$user:lod > 2\"\nSphere 3 -3 3 360\n"
                  "ElseIf \"$Attribute:user:lod == 2\"\nSphere 4 -4 4 360\n"
                  "ElseIf \"1\"\nSphere 5 -5 5 360\nElse\nSphere 6 -6 6 360\nIfEnd\n"
                  "AttributeEnd\n"
                  // The attribute ended with its block.
                  "IfBegin \"$user:lod\"\nSphere 7 -7 7 360\nElse\nSphere 8 -8 8 360\nIfEnd\n"
                  "IfBegin \"$Option:user:pass == 'beauty'\"\n"
                  "IfBegin \"0\"\nSphere 9 -9 9 360\nElse\nSphere 10 -10 10 360\nIfEnd\n"
                  "Else\n"
                  "IfBegin \"1\"\nSphere 11 -11 11 360\nIfEnd\n"
                  "IfEnd\n"
                  "IfBegin \"$Frame ==\"\nSphere 12 -12 12 360\nElse\nSphere 13 -13 13 360\nIfEnd\n"
                  "WorldEnd\nFrameEnd\n");
    std::vector<float> radii;
    for (const VxRiPrimitive& p : b.scene().primitives)
        radii.push_back(p.samples[0].sphere[0]);
    EXPECT_EQ(radii, (std::vector<float>{1, 4, 8, 10, 13}));
    ASSERT_EQ(b.errors.size(), 1u) << b.errors[0] << "\n" << b.errors.back();
    EXPECT_NE(b.errors[0].find("IfBegin: cannot read the expression \"$Frame ==\""), std::string::npos) << b.errors[0];

    const Built unmatched("IfEnd\nElse\n");
    EXPECT_EQ(unmatched.errors.size(), 2u);
}

namespace {

// s and t at (u, v), bilinear over the corners as the RenderMan Interface defines TextureCoordinates.
std::array<double, 2> cornersAt(const double c[8], double u, double v)
{
    return {(1 - v) * ((1 - u) * c[0] + u * c[2]) + v * ((1 - u) * c[4] + u * c[6]),
            (1 - v) * ((1 - u) * c[1] + u * c[3]) + v * ((1 - u) * c[5] + u * c[7])};
}

const double corners[8] = {0.1, 0.2, 0.9, 0.0, 0.3, 1.5, 2.0, 1.0};
const std::string cornersRib = "TextureCoordinates 0.1 0.2 0.9 0 0.3 1.5 2 1\n";

} // namespace

TEST(Vx3DelightRenderRequests, TextureCoordinatesGiveTheDefaultStOfPatchesAndQuadrics)
{
    // A bilinear patch whose corners lie at (u, v) in x and y: every vertex tells its own (u, v).
    const Built patch("WorldBegin\n" + cornersRib +
                      "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]\n"
                      "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0] \"st\" [0 0 1 0 0 1 1 1]\n"
                      "WorldEnd\n");
    ASSERT_TRUE(patch.errors.empty()) << patch.errors.front();
    ASSERT_EQ(patch.scene().primitives.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const VxRiValues& primvars = patch.scene().primitives[size_t(k)].samples[0].primvars;
        const VxRiValue* P = primvars.find("P");
        const VxRiValue* st = primvars.find("st");
        ASSERT_TRUE(P && st);
        ASSERT_GT(P->floats.size(), 12u);
        for (size_t i = 0; 3 * i + 2 < P->floats.size(); ++i) {
            const double u = P->floats[3 * i], v = P->floats[3 * i + 1];
            // The second patch gives its own st, which the corners do not change.
            const std::array<double, 2> want = k == 0 ? cornersAt(corners, u, v) : std::array<double, 2>{u, v};
            EXPECT_NEAR(st->floats[2 * i], want[0], 1e-5);
            EXPECT_NEAR(st->floats[2 * i + 1], want[1], 1e-5);
        }
    }

    // A sphere's u is its angle over the sweep, v its latitude between its limits.
    const Built sphere("WorldBegin\n" + cornersRib + "Sphere 1 -1 1 360\nWorldEnd\n");
    ASSERT_TRUE(sphere.errors.empty()) << sphere.errors.front();
    VxRtGeometry geometry(sphere.scene(), VxRiErrorSink(), 1);
    struct Ray
    {
        VxVec3 org, dir;
        double u, v;
    } rays[] = {
        {{0, -5, 0}, {0, 1, 0}, 0.75, 0.5},               // the surface at phi 270 degrees, on the equator
        {{5, 0, 0.5}, {-1, 0, 0}, 0.0001, 0.5 + 1.0 / 6}, // latitude 30 degrees
        {{-5, 0, -0.5}, {1, 0, 0}, 0.5, 0.5 - 1.0 / 6},
    };
    for (const Ray& r : rays) {
        VxRtHit hit;
        ASSERT_TRUE(geometry.intersect(r.org, r.dir, 0, 100, 0, hit));
        const VxRtSurfacePoint sp = geometry.surfacePoint(hit, r.org, r.dir, 0);
        const std::array<double, 2> want = cornersAt(corners, r.u, r.v);
        EXPECT_NEAR(sp.s, want[0], 1e-3);
        EXPECT_NEAR(sp.t, want[1], 1e-3);
    }
}

namespace {

float channel(const vxribrender::Picture& p, int x, int y, int c)
{
    return p.rgba[(size_t(y) * size_t(p.width) + size_t(x)) * 4 + size_t(c)];
}

const std::string quad(float x0, float x1, float y0, float y1, float z)
{
    auto n = [](float v) { return std::to_string(v); };
    return "Polygon \"P\" [" + n(x0) + " " + n(y0) + " " + n(z) + " " + n(x1) + " " + n(y0) + " " + n(z) + " " + n(x1) +
           " " + n(y1) + " " + n(z) + " " + n(x0) + " " + n(y1) + " " + n(z) + "]\n";
}

} // namespace

TEST(Vx3DelightRenderRequests, MatteObjectsHoldOutWhatIsBehindThem)
{
    // A white square over the whole view, and in front of it a matte square over the left half.
    std::vector<std::string> errors;
    const vxribrender::Picture p =
        vxribrender::render(vxribrender::orthographic(8, 2, 2),
                            quad(-2, 2, -2, 2, 30) + "AttributeBegin\nMatte 1\nColor 1 0 0\n" + quad(-2, 0, -2, 2, 20) +
                                "AttributeEnd\n" + quad(-2, -1, -2, 2, 40),
                            errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(p.width, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const float want = x < 4 ? 0.0f : 1.0f;
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(channel(p, x, y, c), want, 1e-4) << x << " " << y << " " << c;
        }
}

TEST(Vx3DelightRenderRequests, ClippingPlanesCutAwayWhatLiesOnTheirNormalsSide)
{
    // A square 20 by 20 over the view, 20 units in front of the camera.
    const std::string square = "Translate 0 0 20\n" + quad(-10, 10, -10, 10, 0);
    struct Case
    {
        const char* what;
        std::string prologue, world;
        double area;
    } cases[] = {
        {"in camera space, x > 0 away", "ClippingPlane 0 0 0 1 0 0\n", square, 200},
        {"two planes leave a quadrant", "ClippingPlane 0 0 0 1 0 0\nClippingPlane 0 0 0 0 -1 0\n", square, 100},
        // Inside the world, in the space of the moment: x < 4 away, 6 by 20 left.
        {"in object space", "", "AttributeBegin\nTranslate 4 0 0\nClippingPlane 0 0 0 -1 0 0\nAttributeEnd\n" + square,
         120},
        // Normal (1 1 0) through (0 -5): the half-plane x + y > -5 away, a triangle of 15 by 15 over the square left.
        {"turned", "ClippingPlane 0 -5 20 1 1 0\n", square, 15.0 * 15 / 2},
        {"behind the square, nothing away", "ClippingPlane 0 0 25 0 0 1\n", square, 400},
    };
    const double pixel = 20.0 / 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const vxribrender::Picture p =
            vxribrender::render(vxribrender::orthographic(64, 10, 4) + c.prologue, c.world, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        const double expected = c.area / (pixel * pixel);
        EXPECT_NEAR(p.coverage(), expected, expected * 0.01 + 1.0);
    }
}

namespace {

// The irradiance a square emitter of side a gives at a point h below its centre, facing it, with
// radiance 1: four times the corner rectangle's, pi times the form factor of a parallel
// rectangle seen from a corner, (1 / 2pi) (X / sqrt(1 + X^2) atan(Y / sqrt(1 + X^2)) + the same in Y),
// X = Y = a / 2h.
double squareIrradiance(double a, double h)
{
    const double X = a / (2 * h), r = std::sqrt(1 + X * X);
    return 4 * X / r * std::atan(X / r);
}

} // namespace

TEST(Vx3DelightRenderRequests, AnAreaLightGivesTheIrradianceOfItsShape)
{
    // One pixel of a tiny view at the centre of a matte plane 20 units away; the
    // light's square lies between them, toward the camera, unseen by it.
    const std::string view = "Format 1 1 1\nProjection \"orthographic\"\nScreenWindow -0.01 0.01 -0.01 0.01\n"
                             "PixelSamples 4 4\nPixelFilter \"box\" 1 1\n";
    struct Case
    {
        const char* what;
        double side, height;
        std::string light, between;
        double r, g, b;
    } cases[] = {
        {"a unit square one unit above", 1, 1, "", "", 1, 1, 1},
        // The image holds values up to 1: the brighter lights are dimmed.
        {"a unit square half a unit above", 1, 0.5, " \"intensity\" [0.5]", "", 0.5, 0.5, 0.5},
        {"a square of two at one, coloured", 2, 1, " \"intensity\" [0.25] \"lightcolor\" [1 0.5 0.25]", "", 0.25, 0.125,
         0.0625},
        // One-sided, it lights only where its geometric normal points: this square's toward the plane, the mirrored
        // one's away.
        {"one-sided, facing the plane", 1, 1, "\nSides 1", "", 1, 1, 1},
        {"one-sided, facing away", 1, 1, "\nSides 1\nScale -1 1 1", "", 0, 0, 0},
        {"shadowed by a wider square between", 1, 1, "",
         "AttributeBegin\nAttribute \"visibility\" \"int camera\" [0]\n" + quad(-1, 1, -1, 1, 19.5) + "AttributeEnd\n",
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float half = float(c.side / 2), z = float(20 - c.height);
        const std::string world = "AttributeBegin\nAttribute \"visibility\" \"int camera\" [0]\n"
                                  "AreaLightSource \"arealight\" \"square\"" +
                                  c.light + "\n" + quad(-half, half, -half, half, z) +
                                  // Lights declared in an attribute block are off after it.
                                  "AttributeEnd\nIlluminate \"square\" 1\n" + c.between + "Surface \"matte\"\n" +
                                  quad(-5, 5, -5, 5, 20);
        std::vector<std::string> errors;
        const vxribrender::Picture p = vxribrender::render(view, world, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(p.width, 1);
        // 16 shading points of 16 stratified light samples each: within 2 percent.
        const double E = squareIrradiance(c.side, c.height);
        const double want[3] = {c.r * E, c.g * E, c.b * E};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(channel(p, 0, 0, k), want[k], 0.02 * want[k] + 1.0 / 255) << k;
    }
}

namespace {

// Every channel of an image file, as floats; empty when it cannot be read.
std::vector<float> readChannels(const std::string& path, int& channels)
{
    auto in = OIIO::ImageInput::open(path);
    if (!in)
        return {};
    const OIIO::ImageSpec& spec = in->spec();
    channels = spec.nchannels;
    std::vector<float> values(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, values.data());
    return values;
}

} // namespace

TEST(Vx3DelightRenderRequests, DisplaysWriteTheOutputVariablesTheirModesName)
{
    // One sample at the centre of each pixel of an 8 x 8 view of [-2, 2]; a sphere of
    // radius 2 twenty units away, whose normal and position follow from its geometry.
    const std::string dir = vxtest::makeTempDir(QStringLiteral("aovs")).toStdString();
    std::vector<std::string> errors;
    VxRiErrorSink sink = [&](int, int, const char* text) { errors.push_back(text); };
    VxRtRenderer renderer(sink);
    VxRiSceneBuilder builder(sink);
    builder.setWorldEndHook([&](const VxRiScene& scene) { renderer.render(scene); });
    VxRibReader reader(builder, sink);
    const char* const modes[] = {"Cs", "normal N", "point P", "color Ci", "float a"};
    std::string displays = "DisplayChannel \"color Cs\"\nDisplayChannel \"normal N\"\nDisplayChannel \"point P\"\n";
    for (int k = 0; k < 5; ++k)
        displays += std::string("Display \"") + (k ? "+" : "") + dir + "/aov" + std::to_string(k) +
                    ".exr\" \"exr\" \"" + modes[k] + "\"\n";
    reader.read("Format 8 8 1\nProjection \"orthographic\"\nScreenWindow -2 2 -2 2\nPixelSamples 1 1\n"
                "PixelFilter \"box\" 1 1\nHider \"hidden\" \"int jitter\" [0]\n" +
                    displays +
                    "WorldBegin\nSurface \"constant\"\nColor 0.2 0.4 0.6\nTranslate 0 0 20\nSphere 2 -2 2 360\n"
                    "WorldEnd\n",
                "aovs.rib");
    EXPECT_TRUE(errors.empty()) << errors.front();
    std::vector<float> image[5];
    for (int k = 0; k < 5; ++k) {
        int channels = 0;
        image[k] = readChannels(dir + "/aov" + std::to_string(k) + ".exr", channels);
        ASSERT_EQ(image[k].size(), 64u * size_t(channels)) << modes[k];
        ASSERT_EQ(channels, k == 4 ? 1 : 3) << modes[k];
    }
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const double x = -2 + (i + 0.5) * 0.5, y = 2 - (j + 0.5) * 0.5, r2 = x * x + y * y;
            const bool covered = r2 < 4;
            const double depth = covered ? std::sqrt(4 - r2) : 0; // of the near side above the centre
            const double Cs[3] = {0.2, 0.4, 0.6};
            const double N[3] = {x / 2, y / 2, -depth / 2};
            const double P[3] = {x, y, 20 - depth};
            const size_t at = size_t(j * 8 + i);
            for (int c = 0; c < 3; ++c) {
                SCOPED_TRACE(std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(c));
                EXPECT_NEAR(image[0][3 * at + size_t(c)], covered ? Cs[c] : 0, 1e-3);
                EXPECT_NEAR(image[1][3 * at + size_t(c)], covered ? N[c] : 0, 1e-3);
                EXPECT_NEAR(image[2][3 * at + size_t(c)], covered ? P[c] : 0, 1e-3);
                EXPECT_NEAR(image[3][3 * at + size_t(c)], covered ? Cs[c] : 0, 1e-3);
            }
            EXPECT_NEAR(image[4][at], covered ? 1 : 0, 1e-3);
        }

    // What the renderer does not produce is an error naming it.
    errors.clear();
    reader.read("DisplayChannel \"color diffuse\"\nDisplay \"" + dir +
                    "/diffuse.exr\" \"exr\" \"diffuse\"\nWorldBegin\nWorldEnd\n",
                "unknown.rib");
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(errors[0].find("DisplayChannel \"color diffuse\""), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("mode \"diffuse\" is not supported"), std::string::npos) << errors[1];
}

TEST(Vx3DelightRenderRequests, WhatAClippingPlaneCutsAwayCastsNoShadow)
{
    // A point light at the eye, a receiver 20 away lit with 200 / 20^2, and an occluder unseen by the camera between.
    const std::string view = "Format 1 1 1\nProjection \"orthographic\"\nScreenWindow -0.01 0.01 -0.01 0.01\n";
    const std::string world = "LightSource \"pointlight\" 1 \"intensity\" [200] \"shadowname\" [\"raytrace\"]\n"
                              "AttributeBegin\nAttribute \"visibility\" \"int camera\" [0]\n" +
                              quad(-5, 5, -5, 5, 10) + "AttributeEnd\nSurface \"matte\"\n" + quad(-5, 5, -5, 5, 20);
    for (const bool clip : {false, true}) {
        SCOPED_TRACE(clip);
        std::vector<std::string> errors;
        const vxribrender::Picture p =
            vxribrender::render(view + (clip ? "ClippingPlane 0 0 15 0 0 -1\n" : ""), world, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(p.width, 1);
        EXPECT_NEAR(channel(p, 0, 0, 0), clip ? 0.5 : 0.0, 1.0 / 255);
    }
}

TEST(Vx3DelightRenderRequests, ARenderContextSkipsTheBranchesNotTaken)
{
    // A RIB file played into a render context, as vexo renders one: only the branch taken reaches the scene.
    Vx3DelightDll ri;
    std::vector<std::string> errors;
    const VtContextHandle context = ri.ViBegin(nullptr);
    VxRibPlayer player(ri);
    VxRibReader reader(player, [&](int, int, const char* text) { errors.push_back(text); });
    player.setReader(&reader);
    reader.read("Option \"user\" \"string pass\" [\"shadow\"]\nWorldBegin\n"
                "IfBegin \"$user:pass == 'beauty'\"\nSphere 1 -1 1 360\n"
                "ElseIf \"$user:pass == 'shadow'\"\nSphere 2 -2 2 360\nElse\nSphere 3 -3 3 360\nIfEnd\n"
                "WorldEnd\n",
                "context.rib");
    EXPECT_TRUE(errors.empty()) << errors.front();
    const VxRiScene* scene = ri.renderScene(context);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->primitives.size(), 1u);
    EXPECT_EQ(scene->primitives[0].samples[0].sphere[0], 2.0f);
    ri.ViEnd();
}
