// The shading language's standard library as the VM runs it, over a batch of
// four points whose s is 0, 0.25, 0.5 and 0.75: each case's Ci at the four
// points against values worked out by hand or with Python 3 (the formulas
// the scripts evaluated are in the comments). Then the named spaces of a
// known camera, and the renderer's answers to message passing.

#include "render/geometry/geometry.h"
#include "render/shading/shading.h"
#include "render/shading/shadingspaces.h"
#include "shadingsupport.h"
#include "sl/slcompiler.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

constexpr int Lanes = 4;
using vxshading::Rgb;
using Want = std::array<Rgb, Lanes>;

// The same value at every point.
Want all(Rgb v) { return {v, v, v, v}; }
// A grey per point.
Want grey(double a, double b, double c, double d) { return {Rgb{a, a, a}, {b, b, b}, {c, c, c}, {d, d, d}}; }

struct Case
{
    const char* what;
    const char* body; // of "surface t()"
    Want want;
};

// Ci of the shader at the four points, P = (s, 0, 5), N = (0, 0, 1).
Want shade(const std::string& source, VxSlServices& services) { return vxshading::shadeFourPoints(source, services); }

void expectNear(const Want& got, const Want& want, double tolerance)
{
    for (int i = 0; i < Lanes; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[size_t(i)][size_t(c)], want[size_t(i)][size_t(c)], tolerance)
                << "s = " << 0.25 * i << ", channel " << c;
}

TEST(SlvmLibrary, FunctionsGiveTheirValuesAtEveryPoint)
{
    const std::vector<Case> cases = {
        // --- spline: segments of four values, t over them ---
        // Catmull-Rom reproduces a quadratic: through k^2 at k = 1 + 3t.
        {"catmull-rom", "Ci = spline(s, 0, 1, 4, 9, 16, 25);", grey(1, 3.0625, 6.25, 10.5625)},
        {"an array's values",
         "float k[6]; k[0] = 0; k[1] = 1; k[2] = 4; k[3] = 9; k[4] = 16; k[5] = 25;\n"
         "Ci = spline(\"catmull-rom\", s, k);",
         grey(1, 3.0625, 6.25, 10.5625)},
        // Straight between 1, 4, 9, 16 at 1 + 3t.
        {"linear", "Ci = spline(\"linear\", s, 0, 1, 4, 9, 16, 25);", grey(1, 3.25, 6.5, 10.75)},
        // (1-t)^3 0 + 3 (1-t)^2 t 1 + 3 (1-t) t^2 3 + t^3 2
        {"bezier", "Ci = spline(\"bezier\", s, 0, 1, 3, 2);", grey(0, 0.875, 1.75, 2.25)},
        // Two segments three values apart: at t = 0.75 the second's middle, (2 + 15 + 15 + 8) / 8.
        {"bezier over two segments", "Ci = spline(\"bezier\", s, 0, 1, 3, 2, 5, 5, 8);", grey(0, 1.75, 2, 5)},
        // ((1-u)^3 p0 + (3u^3 - 6u^2 + 4) p1 + (-3u^3 + 3u^2 + 3u + 1) p2 + u^3 p3) / 6 over two segments.
        {"b-spline", "Ci = spline(\"bspline\", s, 0, 0, 6, 0, 0);", grey(1, 2.875, 4, 2.875)},
        // (2t^3 - 3t^2 + 1) P0 + (t^3 - 2t^2 + t) T0 + (-2t^3 + 3t^2) P1 + (t^3 - t^2) T1, P0 1 T0 2 P1 0 T1 -1.
        {"hermite", "Ci = spline(\"hermite\", s, 1, 2, 0, -1);", grey(1, 1.171875, 0.875, 0.390625)},
        {"colours",
         "Ci = spline(s, color(0, 0, 0), color(0, 1, 2), color(1, 1, 1), color(4, 4, 4));",
         {Rgb{0, 1, 2}, {0.1328125, 1, 1.8671875}, {0.3125, 0.875, 1.4375}, {0.5859375, 0.8125, 1.0390625}}},
        {"t held to [0, 1]", "Ci = spline(s * 4 - 1.5, 0, 1, 4, 9, 16, 25);", grey(1, 1, 6.25, 16)},
        // --- filterstep over [s - 0.2, s + 0.3]: the filter's share at or beyond 0.4 ---
        // Box: (s + 0.3 - 0.4) / 0.5, held to [0, 1].
        {"filterstep, box", "Ci = filterstep(0.4, s - 0.2, s + 0.3);", grey(0, 0.3, 0.8, 1)},
        // Twice as wide about the middle: [s - 0.45, s + 0.55].
        {"filterstep, wider", "Ci = filterstep(0.4, s - 0.2, s + 0.3, \"width\", 2);", grey(0.15, 0.4, 0.65, 0.9)},
        // Python: sums of the kernel over 200000 steps of the interval; triangle 1 - 2|x|,
        // Gaussian exp(-8 x^2), Catmull-Rom's cubic over [-2, 2] at 4x, x in widths from the middle.
        {"filterstep, triangle", "Ci = filterstep(0.4, s - 0.2, s + 0.3, \"filter\", \"triangle\");",
         grey(0, 0.18, 0.92, 1)},
        {"filterstep, gaussian", "Ci = filterstep(0.4, s - 0.2, s + 0.3, \"filter\", \"gaussian\");",
         grey(0, 0.198120, 0.903280, 1)},
        {"filterstep, catmull-rom", "Ci = filterstep(0.4, s - 0.2, s + 0.3, \"filter\", \"catmull-rom\");",
         grey(0, -0.026933, 1.034133, 1)},
        {"filterstep over nothing is step", "Ci = filterstep(0.5, s, s);", grey(0, 0, 1, 1)},
        // --- fresnel at 10, 30, 50 and 70 degrees from the normal ---
        // Python: Kr by Cook and Torrance's form, g = sqrt(n^2 + c^2 - 1), n = 1 / eta,
        // 0.5 (g-c)^2/(g+c)^2 (1 + ((c(g+c)-1)/(c(g-c)+1))^2); T by Snell, sin t = eta sin i.
        {"fresnel into glass",
         "float a = radians(10 + 80 * s), Kr, Kt; vector R, T;\n"
         "fresnel(vector(sin(a), 0, -cos(a)), normal(0, 0, 1), 1 / 1.5, Kr, Kt, R, T);\n"
         "Ci = color(Kr, Kt, xcomp(T));",
         {Rgb{0.040015485, 0.959984515, 0.115765452},
          {0.041522626, 0.958477374, 0.333333333},
          {0.057662945, 0.942337055, 0.510696295},
          {0.171042535, 0.828957465, 0.626461747}}},
        {"fresnel's directions",
         "float a = radians(10 + 80 * s), Kr, Kt; vector R, T;\n"
         "fresnel(vector(sin(a), 0, -cos(a)), normal(0, 0, 1), 1 / 1.5, Kr, Kt, R, T);\n"
         "Ci = color(zcomp(T), xcomp(R), zcomp(R));",
         {Rgb{-0.993276578, 0.173648178, 0.984807753},
          {-0.942809042, 0.5, 0.866025404},
          {-0.859761184, 0.766044443, 0.642787610},
          {-0.779452166, 0.939692621, 0.342020143}}},
        // Out of glass: past asin(1 / 1.5) = 41.8 degrees all is reflected.
        {"fresnel out of glass",
         "float a = radians(10 + 80 * s), Kr, Kt;\n"
         "fresnel(vector(sin(a), 0, -cos(a)), normal(0, 0, 1), 1.5, Kr, Kt);\n"
         "Ci = color(Kr, Kt, 0);",
         {Rgb{0.040082959, 0.959917041, 0}, {0.055190167, 0.944809833, 0}, {1, 0, 0}, {1, 0, 0}}},
        // --- geometry ---
        {"ptlined", "Ci = ptlined(point(0, 0, 0), point(1, 0, 0), point(s * 4 - 1, 1, 0));",
         grey(std::sqrt(2.0), 1, 1, std::sqrt(2.0))},
        // Turned by s PI about the vertical line through (1, 1): (1 + cos, 1 + sin, 5).
        {"rotate a point",
         "Ci = color rotate(point(2, 1, 5), s * PI, point(1, 1, 0), point(1, 1, 1));",
         {Rgb{2, 1, 5}, {1.707106781, 1.707106781, 5}, {1, 2, 5}, {0.292893219, 1.707106781, 5}}},
        // L = (0, 0, 1), V at a = s PI / 2 from it: (N . H)^2 = cos(a / 2)^2 = (1 + cos a) / 2.
        {"specularbrdf",
         "Ci = specularbrdf(vector(0, 0, 1), normal(0, 0, 1), "
         "vector(0, sin(s * PI / 2), cos(s * PI / 2)), 0.5);",
         grey(1, 0.961939766, 0.853553391, 0.691341716)},
        {"arraylength", "float k[5]; Ci = arraylength(k);", all({5, 5, 5})},
        // --- matrices ---
        {"determinant and comp",
         "matrix m = matrix(2, 0, 0, 0,  0, 3, 0, 0,  0, 0, 4, 0,  1, 1, 1, 1);\n"
         "Ci = color(determinant(m), comp(m, 3, 0), comp(m, 1, 1));",
         all({24, 1, 3})},
        // The translation first, then the scaling it was given to.
        {"translate then scale",
         "matrix m = translate(scale(matrix 1, vector(2, 2, 2)), vector(s, 0, 0));\n"
         "Ci = color transform(m, point(1, 1, 1));",
         {Rgb{2, 2, 2}, {2.5, 2, 2}, {3, 2, 2}, {3.5, 2, 2}}},
        // A quarter turn about z takes x to y: (1, s) to (-s, 1).
        {"rotate a matrix",
         "Ci = color transform(rotate(matrix 1, PI / 2, vector(0, 0, 1)), point(1, s, 0));",
         {Rgb{0, 1, 0}, {-0.25, 1, 0}, {-0.5, 1, 0}, {-0.75, 1, 0}}},
        {"setcomp of a matrix",
         "matrix m = 1; setcomp(m, 3, 0, 5 * s);\n"
         "Ci = color transform(m, point(0, 0, 0)) + comp(m, 3, 0);",
         {Rgb{0, 0, 0}, {2.5, 1.25, 1.25}, {5, 2.5, 2.5}, {7.5, 3.75, 3.75}}},
        // --- colour spaces (Python's colorsys for hsv and hls; XYZ by the Rec. 709 matrix) ---
        {"a colour given in hsv",
         "Ci = color \"hsv\" (s, 0.5, 0.8);",
         {Rgb{0.8, 0.4, 0.4}, {0.6, 0.8, 0.4}, {0.4, 0.8, 0.8}, {0.6, 0.4, 0.8}}},
        {"rgb to hsv", "Ci = ctransform(\"hsv\", color(0.2, 0.4, 0.6));", all({0.583333333, 0.666666667, 0.6})},
        // colorsys.hls_to_rgb(0.7, 0.4, 0.5): hue, lightness, saturation.
        {"hsl to rgb", "Ci = ctransform(\"hsl\", \"rgb\", color(0.7, 0.5, 0.4));", all({0.28, 0.2, 0.6})},
        {"rgb to xyz", "Ci = ctransform(\"xyz\", color(0.2, 0.4, 0.6));", all({0.3337764, 0.3718996, 0.6216802})},
        {"a colour given in xyz", "Ci = color \"xyz\" (0.3337764, 0.3718996, 0.6216802);", all({0.2, 0.4, 0.6})},
        {"rgb to xyY", "Ci = ctransform(\"xyY\", color(0.2, 0.4, 0.6));", all({0.251459555, 0.280180708, 0.3718996})},
        {"YIQ and back",
         "Ci = ctransform(\"YIQ\", \"rgb\", ctransform(\"YIQ\", color(s, 0.4, 0.6)));",
         {Rgb{0, 0.4, 0.6}, {0.25, 0.4, 0.6}, {0.5, 0.4, 0.6}, {0.75, 0.4, 0.6}}},
        {"YIQ's luma", "Ci = comp(ctransform(\"YIQ\", color(s, 0.4, 0.6)), 0);",
         grey(0.3032, 0.37795, 0.4527, 0.52745)},
        // --- noise ---
        {"noise is a half at the lattice", "Ci = color(noise(s * 4), noise(point(1, 2, 3), s * 4), pnoise(s * 4, 3));",
         all({0.5, 0.5, 0.5})},
        // Inside one period the lattice is the same as noise's own.
        {"pnoise is noise within its period", "float d = pnoise(0.5 + s * 2, 4) - noise(0.5 + s * 2); Ci = d;",
         all({0, 0, 0})},
        {"pnoise repeats", "Ci = pnoise(s * 3.7 + 0.2, 3) - pnoise(s * 3.7 + 3.2, 3);", all({0, 0, 0})},
        {"pnoise repeats in two dimensions", "Ci = pnoise(s * 2.3, 0.7, 2, 5) - pnoise(s * 2.3 + 2, 5.7, 2, 5);",
         all({0, 0, 0})},
        {"pnoise repeats in four dimensions",
         "Ci = pnoise(point(s, 1.3, 2.1), 0.4 + s, point(3, 3, 3), 2)\n"
         "   - pnoise(point(s + 3, 4.3, 2.1), 2.4 + s, point(3, 3, 3), 2);",
         all({0, 0, 0})},
        {"a colour pnoise repeats in every channel",
         "color c = pnoise(point(s, 0.3, 0.6), point(2, 2, 2)) - pnoise(point(s + 2, 2.3, 4.6), point(2, 2, 2));\n"
         "Ci = c;",
         all({0, 0, 0})},
        {"cellnoise is constant over a cell",
         "Ci = color(cellnoise(point(1.1, 2.2, 3.3)) - cellnoise(point(1.9, 2.7, 3.01)),\n"
         "           cellnoise(point(1.5, 2.5, 3.5), 4.2) - cellnoise(point(1.01, 2.99, 3.2), 4.9),\n"
         "           cellnoise(s * 0.9 + 7.05) - cellnoise(7.5));",
         all({0, 0, 0})},
    };
    vxshading::TestServices services;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectNear(shade(std::string("surface t() {\n") + c.body + "\n}\n", services), c.want, 2e-5);
    }
}

TEST(SlvmLibrary, NoiseOfEveryDimensionStaysInRangeAndRepeatsOverItsPeriod)
{
    const int period[4] = {3, 5, 7, 2};
    const int none[4] = {256, 256, 256, 256};
    for (int dims : {3, 4}) {
        double lo = 1, hi = 0, sum = 0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            const float x[4] = {0.0137f * float(i), 0.731f * float(i % 97), 0.173f * float(i % 31),
                                0.377f * float(i % 53)};
            const float v = vxSlPeriodicNoise(x, none, dims);
            lo = std::min(lo, double(v));
            hi = std::max(hi, double(v));
            sum += v;
            const float shifted[4] = {x[0] + 3, x[1] + 10, x[2] + 7, x[3] + 4};
            EXPECT_NEAR(vxSlPeriodicNoise(shifted, period, dims), vxSlPeriodicNoise(x, period, dims), 1e-4)
                << dims << " dimensions at " << i;
        }
        EXPECT_GE(lo, 0.0);
        EXPECT_LE(hi, 1.0);
        EXPECT_LT(lo, 0.25) << dims << " dimensions spread over their range";
        EXPECT_GT(hi, 0.75) << dims;
        EXPECT_NEAR(sum / n, 0.5, 0.03) << dims;
    }
    // Other cells, other values: of 1000 neighbouring cells, hardly any alike.
    int same = 0;
    for (int i = 0; i < 1000; ++i)
        same += vxSlCellNoise4(float(i) + 0.5f, 0.5f, 0.5f, 1.5f, 0) ==
                vxSlCellNoise4(float(i) + 1.5f, 0.5f, 0.5f, 1.5f, 0);
    EXPECT_LT(same, 3);
}

// A renderer that gives no rays of its own: nothing in the way, nothing seen, and nothing to warn of.
TEST(SlvmLibrary, RaysOfARendererWithoutASceneMeetNothing)
{
    vxshading::TestServices services;
    const VxSlProgram program = vxshading::compile(
        "surface t() {\n"
        "Ci = trace(P, vector(0, 0, 1)) + transmission(P, point(0, 0, 10)) + color(occlusion(P, N, 16), 0, 0)\n"
        "   + indirectdiffuse(P, N, 16);\n"
        "float misses = 0;\n"
        "gather(\"\", P, N, 0.5, 8) Ci += 100; else misses += 1;\n"
        "Ci += color(0, 0, misses);\n}\n");
    ASSERT_FALSE(program.code.empty());
    VxSlMachine m(program, Lanes);
    m.run(Lanes, services);
    for (int i = 0; i < Lanes; ++i) {
        EXPECT_EQ(m.global("Ci")[3 * i + 0], 1.0f);
        EXPECT_EQ(m.global("Ci")[3 * i + 1], 1.0f);
        EXPECT_EQ(m.global("Ci")[3 * i + 2], 9.0f); // eight rays missed
    }
    EXPECT_TRUE(services.printed.empty()) << services.printed.front();
}

// The spaces of a render as the scene sets them.
class SpaceServices : public vxshading::TestServices
{
public:
    VxRtSpaces spaces;
    VxRiMatrix object, shader;
    explicit SpaceServices(const VxRiScene& scene) : spaces(scene) {}
    bool spaceMatrix(const std::string& from, const std::string& to, float m[16]) override
    {
        return spaces.matrix(from, to, object, shader, m);
    }
};

TEST(SlvmLibrary, TransformsBetweenEveryPairOfSpacesOfAKnownCamera)
{
    // A 200 x 100 image, a 90 degree view (the screen window [-2, 2] x [-1, 1]), clipping at 1 and 100, the
    // camera 5 behind the world's origin; "mine" at (1, 2, 3); the object moved by (0, -1, 0), the shader's
    // space scaled by 2.
    vxshading::Scene s("Format 200 100 1\nProjection \"perspective\" \"fov\" [90]\nClipping 1 100\n"
                       "Translate 0 0 5\nWorldBegin\nAttributeBegin\nTranslate 1 2 3\nCoordinateSystem \"mine\"\n"
                       "AttributeEnd\nWorldEnd\n");
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    SpaceServices services(s.scene());
    services.object = VxRiMatrix::translation(0, -1, 0);
    services.shader = VxRiMatrix::scaling(2, 2, 2);
    // The world point (1, 0.5, 2) in each space. Camera: z + 5. Screen: x / z, y / z and
    // 100 (z - 1) / (99 z). NDC: ((x + 2) / 4, (1 - y) / 2). Raster: NDC times 200 x 100.
    const double sz = 100.0 * 6 / (99.0 * 7);
    const double nx = (1.0 / 7 + 2) / 4, ny = (1 - 0.5 / 7) / 2;
    const std::vector<std::pair<const char*, Rgb>> at = {
        {"world", {1, 0.5, 2}},  {"current", {1, 0.5, 2}},
        {"object", {1, 1.5, 2}}, {"shader", {0.5, 0.25, 1}},
        {"camera", {1, 0.5, 7}}, {"screen", {1.0 / 7, 0.5 / 7, sz}},
        {"NDC", {nx, ny, sz}},   {"raster", {nx * 200, ny * 100, sz}},
        {"mine", {0, -1.5, -1}},
    };
    const VxSlProgram program = vxshading::compile(
        "surface t(string a = \"world\"; string b = \"world\"; point p = 0) { Ci = color transform(a, b, p); }\n");
    ASSERT_FALSE(program.code.empty());
    VxSlMachine m(program, 1);
    for (const auto& from : at)
        for (const auto& to : at) {
            SCOPED_TRACE(std::string(from.first) + " to " + to.first);
            m.setParameter("a", std::vector<std::string>{from.first});
            m.setParameter("b", std::vector<std::string>{to.first});
            m.setParameter("p",
                           std::vector<float>{float(from.second[0]), float(from.second[1]), float(from.second[2])});
            m.run(1, services);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(m.global("Ci")[c], to.second[size_t(c)],
                            2e-4 * std::max(1.0, std::fabs(to.second[size_t(c)])))
                    << "channel " << c;
        }
    // Vectors do not move with the origin; normals go by the inverse transposed.
    const Want got = shade("surface t() { Ci = color vtransform(\"world\", \"camera\", vector(1, 2, 3))\n"
                           "  + color ntransform(\"world\", \"shader\", normal(1, 0, 0)); }\n",
                           services);
    expectNear(got, all({3, 2, 3}), 1e-5);
    // An unknown space leaves the point as it is.
    expectNear(shade("surface t() { Ci = color transform(\"nowhere\", point(1, 2, 3)); }\n", services), all({1, 2, 3}),
               1e-6);
}

class SlvmLibraryRender : public ::testing::Test
{
protected:
    std::string dir = vxtest::makeTempDir(QStringLiteral("slvmlib")).toStdString();
    std::vector<std::string> messages;

    void install(const std::string& name, const std::string& source)
    {
        VxSlCompileResult r = vxSlCompileText(dir + "/" + name + ".sl", source, {}, true);
        ASSERT_TRUE(r.ok) << (r.diagnostics.empty() ? "" : r.diagnostics[0].format());
        ASSERT_TRUE(r.description.hasProgram) << (r.warnings.empty() ? "" : r.warnings[0].format());
        vxshading::writeFile(dir + "/" + name + ".sdl", vxSlWriteDescription(r.description));
    }

    // Ci where the camera ray through (x, y) on the z = 1 plane meets the scene, from the camera at the origin.
    std::vector<VxVec3> shoot(const std::string& options, const std::string& world,
                              const std::vector<std::array<float, 2>>& at)
    {
        vxshading::Scene s("Option \"searchpath\" \"shader\" [\"" + dir + "\"]\n" + options +
                           "Projection \"perspective\" \"fov\" [60]\nWorldBegin\n" + world + "WorldEnd\n");
        for (const std::string& e : s.errors)
            ADD_FAILURE() << e;
        messages.clear();
        const VxRiErrorSink sink = [&](int, int, const char* text) { messages.push_back(text); };
        VxRtGeometry geometry(s.scene(), sink, 1);
        VxRtShading shading(s.scene(), geometry, sink);
        std::vector<VxVec3> out;
        for (const auto& xy : at) {
            VxVec3 Ci(-100, -100, -100), Oi;
            VxRtHit hit;
            const VxVec3 dir(xy[0], xy[1], 1);
            if (geometry.intersect(VxVec3(), dir, 0, 100, 0, hit))
                shading.shade(geometry.surfacePoint(hit, VxVec3(), dir, 0), 0, Ci, Oi);
            out.push_back(Ci);
        }
        return out;
    }
};

const char* card = "Polygon \"P\" [-1 -1 1  1 -1 1  1 1 1  -1 1 1]\n";

TEST_F(SlvmLibraryRender, MessagePassingGivesWhatTheSceneSet)
{
    install("numbers", "surface numbers() {\n"
                       "  uniform float level = 0, fmt[3], rate = 0, miss = 7; uniform string name = \"\", r = \"\";\n"
                       "  color tint = 0;\n"
                       "  float found = option(\"user:level\", level) + option(\"Format\", fmt)\n"
                       "      + attribute(\"ShadingRate\", rate) + attribute(\"user:tint\", tint)\n"
                       "      + attribute(\"identifier:name\", name) + rendererinfo(\"renderer\", r)\n"
                       "      + 10 * attribute(\"user:missing\", miss) + 100 * option(\"Format\", tint);\n"
                       "  Ci = color(found + miss / 100, level + 10 * rate + 100 * fmt[2], fmt[0] + fmt[1] / 1000);\n"
                       "  if (name == \"card\" && r == \"3Delight\") Ci += tint;\n"
                       "}\n");
    const auto got = shoot("Option \"user\" \"float level\" [2]\nFormat 320 240 1\n",
                           "Attribute \"user\" \"color tint\" [0.1 0.2 0.3]\nShadingRate 2\n"
                           "Attribute \"identifier\" \"name\" [\"card\"]\nSurface \"numbers\"\n" +
                               std::string(card),
                           {{{0, 0}}});
    ASSERT_EQ(got.size(), 1u);
    // Six found; the missing attribute and a Format of three floats into a colour not, leaving miss at 7.
    EXPECT_NEAR(got[0].x, 6.07 + 0.1, 1e-5);
    EXPECT_NEAR(got[0].y, 2 + 10 * 2 + 100 * 1 + 0.2, 1e-4);
    EXPECT_NEAR(got[0].z, 320.24 + 0.3, 1e-3);
}

TEST_F(SlvmLibraryRender, ShadersReadEachOthersParametersAndTheObjectsSpace)
{
    install("ranged", "light ranged(output varying float dist = 0) {\n"
                      "  illuminate(point(0, 0, 0)) { dist = length(L); Cl = 1; }\n}\n");
    install("marks", "displacement marks(output uniform float mark = 0) { mark = 0.25; }\n");
    install("reader", "surface reader() {\n"
                      "  float d = -1, mark = -1, none = -1;\n"
                      "  illuminance(P) { lightsource(\"dist\", d); }\n"
                      "  displacement(\"mark\", mark);\n"
                      "  atmosphere(\"anything\", none);\n"
                      "  Ci = color(d, mark + none, zcomp(transform(\"object\", P)));\n}\n");
    const auto got = shoot("",
                           "LightSource \"ranged\" 1\nDisplacement \"marks\"\nSurface \"reader\"\n"
                           "Translate 0 0 3\nPolygon \"P\" [-9 -9 -2  9 -9 -2  9 9 -2  -9 9 -2]\n",
                           {{{0, 0}}, {{0.5f, 0.25f}}});
    ASSERT_EQ(got.size(), 2u);
    // The card at z = 1 of the world, z = -2 of its own.
    EXPECT_NEAR(got[0].x, 1, 1e-4);
    EXPECT_NEAR(got[1].x, std::sqrt(1 + 0.25 + 0.0625), 1e-4);
    for (const VxVec3& c : got) {
        EXPECT_NEAR(c.y, 0.25 - 1, 1e-6);
        EXPECT_NEAR(c.z, -2, 1e-4);
    }
}

TEST_F(SlvmLibraryRender, TraceSeesTheSceneWithoutWarning)
{
    install("tracer", "surface tracer() { Ci = trace(P, vector(0, 0, 1)) + 0.5; }\n");
    const auto got = shoot("",
                           "AttributeBegin\nSurface \"tracer\"\n" + std::string(card) +
                               "AttributeEnd\nSurface \"constant\"\nColor 1 0 0\n"
                               "Polygon \"P\" [-9 -9 3  9 -9 3  9 9 3  -9 9 3]\n",
                           {{{0, 0}}, {{0.2f, 0.1f}}, {{-0.3f, 0}}});
    for (const VxVec3& c : got) {
        EXPECT_NEAR(c.x, 1.5, 1e-6);
        EXPECT_NEAR(c.y, 0.5, 1e-6);
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
}

} // namespace
