// Hand-written shaders of each kind rendered through the renderer's shading,
// found along the shader search path, their images predicted analytically;
// a user's shader of a standard name; shaders that cannot be run; points
// shaded together as they are shaded one at a time.

#include "render/geometry/geometry.h"
#include "render/renderer.h"
#include "render/shading/shading.h"
#include "render/shading/standardshaders.h"
#include "ribrender_support.h"
#include "shadingsupport.h"
#include "sl/slcompiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace {

class SlvmRender : public vxshading::ShaderRender
{
};

const std::vector<std::array<float, 2>> probes = {{0, 0}, {0.1f, -0.05f}, {-0.15f, 0.12f}, {0.18f, 0.17f}};

TEST_F(SlvmRender, ASurfaceOfSAndTShowsItsFunction)
{
    install("stripes", "surface stripes(float k = 2) { Ci = color(s, t * k, 0.5); Oi = 1; }");
    // A bilinear patch at z = 5 over [-1, 1]^2: s = (x + 1) / 2, t = (y + 1) / 2.
    const auto shots =
        shoot("Surface \"stripes\" \"float k\" [3]\nPatch \"bilinear\" \"P\" [-1 -1 5 1 -1 5 -1 1 5 1 1 5]\n", probes);
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (const Shot& s : shots) {
        ASSERT_TRUE(s.hit);
        const double u = (s.P.x + 1) / 2, v = (s.P.y + 1) / 2;
        EXPECT_NEAR(s.Ci.x, u, 1e-4);
        EXPECT_NEAR(s.Ci.y, 3 * v, 1e-4);
        EXPECT_NEAR(s.Ci.z, 0.5, 1e-6);
        EXPECT_NEAR(s.Oi.x, 1, 1e-6);
    }
}

TEST_F(SlvmRender, ALightOfKnownFalloffLightsAsPredicted)
{
    install("inverse", "light inverse(float intensity = 1; point from = point \"shader\" (0, 0, 0);)\n"
                       "{ illuminate(from) Cl = intensity / length(L); }");
    install("lambert", "surface lambert() { Ci = diffuse(faceforward(normalize(N), I)); Oi = 1; }");
    // The light at (0, 0, 3) before the plane z = 5: Cl = 4 / d, cos = 2 / d, so Ci = 8 / d^2.
    const auto shots = shoot("TransformBegin\nTranslate 0 0 3\nLightSource \"inverse\" 1 \"float intensity\" [4]\n"
                             "TransformEnd\nSurface \"lambert\"\nPolygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n",
                             probes);
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (const Shot& s : shots) {
        ASSERT_TRUE(s.hit);
        const double d2 = s.P.x * s.P.x + s.P.y * s.P.y + 4;
        EXPECT_NEAR(s.Ci.x, 8 / d2, 1e-4);
        EXPECT_NEAR(s.Ci.z, 8 / d2, 1e-4);
    }
}

TEST_F(SlvmRender, AFogOfKnownDensityFadesWithDistance)
{
    install("dense", "volume dense(float density = 1) { float a = exp(-density * length(I)); "
                     "Ci *= a; Oi = Oi * a + (1 - a); }");
    const auto shots = shoot("Atmosphere \"dense\" \"float density\" [0.25]\nColor [1 1 1]\nSurface \"constant\"\n"
                             "Polygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n",
                             probes);
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (const Shot& s : shots) {
        ASSERT_TRUE(s.hit);
        const double a = std::exp(-0.25 * std::sqrt(double(dot(s.P, s.P))));
        EXPECT_NEAR(s.Ci.y, a, 1e-4);
        EXPECT_NEAR(s.Oi.y, 1, 1e-5);
    }
}

TEST_F(SlvmRender, AUsersShaderOfAStandardNameOverridesTheBuiltInOne)
{
    install("plastic", "surface plastic(float Ks = .5;) { Ci = color(1, 0, 0); Oi = 1; }");
    const auto shots = shoot("LightSource \"ambientlight\" 1\nColor [0 1 0]\nSurface \"plastic\"\n"
                             "Polygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n",
                             probes);
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (const Shot& s : shots) {
        ASSERT_TRUE(s.hit);
        EXPECT_NEAR(s.Ci.x, 1, 1e-6);
        EXPECT_NEAR(s.Ci.y, 0, 1e-6);
    }
}

TEST_F(SlvmRender, ADescriptionOfVersionOneIsCompiledFromItsSource)
{
    install("half", "surface half() { Ci = 0.5 * Cs; Oi = 1; }", false);
    const auto shots =
        shoot("Color [0.2 0.4 0.8]\nSurface \"half\"\nPolygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n", probes);
    EXPECT_TRUE(messages.empty()) << messages.front();
    ASSERT_TRUE(shots[0].hit);
    EXPECT_NEAR(shots[0].Ci.x, 0.1, 1e-6);
    EXPECT_NEAR(shots[0].Ci.z, 0.4, 1e-6);
}

TEST_F(SlvmRender, AShaderThatCannotBeRunIsSaidOnceAndShadesAsDefaultsurface)
{
    install("broken", "surface broken() { Ci = 1; }");
    // Its program spoilt: a register number far out of range.
    VxSlDescription d;
    std::string error;
    ASSERT_TRUE(vxSlReadDescriptionFile(dir + "/broken.sdl", d, error)) << error;
    ASSERT_GT(d.program.size(), 8u);
    for (size_t k = d.program.size() - 4; k < d.program.size(); ++k)
        d.program[k] = char(0x7f);
    vxshading::writeFile(dir + "/broken.sdl", vxSlWriteDescription(d));
    // Two objects share it: one message; defaultsurface: Cs * (0.2 + 0.8 |I.N|) with the eye along N at the centre.
    const auto shots = shoot("Color [0.5 0.5 0.5]\nSurface \"broken\"\nPolygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n"
                             "Polygon \"P\" [-9 -9 6 9 -9 6 9 9 6 -9 9 6]\n",
                             probes);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Surface \"broken\" cannot be run: "), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("bad compiled program"), std::string::npos) << messages[0];
    ASSERT_TRUE(shots[0].hit);
    EXPECT_NEAR(shots[0].Ci.x, 0.5, 1e-5);
}

TEST_F(SlvmRender, AProgramOfAnotherBuildsInstructionSetIsCompiledAgainFromItsSourceOrSaidOnce)
{
    // defaultsurface at the centre, the eye along N: Cs.
    const struct
    {
        bool source;
        double red;
    } cases[] = {{true, 0.1}, {false, 0.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source ? "with its source" : "without");
        install("half", "surface half() { Ci = 0.5 * Cs; Oi = 1; }");
        VxSlDescription d;
        std::string error;
        ASSERT_TRUE(vxSlReadDescriptionFile(dir + "/half.sdl", d, error)) << error;
        ASSERT_TRUE(d.hasSource);
        // The third word, after the magic and the format's version, names the instruction set.
        ASSERT_GT(d.program.size(), 12u);
        d.program[8] = char(d.program[8] ^ 1);
        d.hasSource = c.source;
        vxshading::writeFile(dir + "/half.sdl", vxSlWriteDescription(d));
        const auto shots =
            shoot("Color [0.2 0.4 0.8]\nSurface \"half\"\nPolygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n", probes);
        ASSERT_TRUE(shots[0].hit);
        EXPECT_NEAR(shots[0].Ci.x, c.red, 1e-5);
        if (c.source) {
            EXPECT_TRUE(messages.empty()) << messages.front();
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find("another build's instruction set and no source"), std::string::npos)
                << messages[0];
        }
    }
}

// On the patch z = 5 over [-1, 1]^2, s = (x + 1) / 2 = u and t = (y + 1) / 2 = v,
// so dP/du = (2, 0, 0), dP/dv = (0, 2, 0); of f = 3 s^2 + t, Du = 6 s (plus the
// forward difference's 3 du) and Dv = 1; Deriv(f, s) = Du(f); the area of the
// step du x dv is 4 du dv; filterstep(0.5, s) the box over s +- du / 2.
TEST_F(SlvmRender, DerivativesOfFieldsOnAPatchAreTheirAnalyticOnes)
{
    install("derivs", "surface derivs() { float f = 3 * s * s + t; vector a = Du(P), b = Dv(P);\n"
                      "Ci = color(Du(f), Dv(f), Deriv(f, s)); Oi = color(xcomp(a), ycomp(b), area(P) / (du * dv)); }");
    install("steps", "surface steps() { Ci = color(du, dv, filterstep(0.5, s)); Oi = color(filterwidth(s), "
                     "length(dPdu), 0); }");
    pixel = 0.01f;
    const std::string patch = "Patch \"bilinear\" \"P\" [-1 -1 5 1 -1 5 -1 1 5 1 1 5]\n";
    const std::vector<std::array<float, 2>> at = {{0, 0}, {0.1f, -0.05f}, {-0.15f, 0.12f}, {0.18f, 0.17f}, {0.001f, 0}};
    const auto shots = shoot("Surface \"derivs\"\n" + patch, at);
    const auto steps = shoot("Surface \"steps\"\n" + patch, at);
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (size_t k = 0; k < at.size(); ++k) {
        const Shot& c = shots[k];
        ASSERT_TRUE(c.hit);
        const double s = (c.P.x + 1) / 2;
        // The footprint of a pixel of 0.01 at a distance of 5 along x: 0.05 in x, 0.025 in s.
        const double du = steps[k].Ci.x;
        EXPECT_NEAR(du, 0.025, 0.002);
        EXPECT_NEAR(steps[k].Ci.y, 0.025, 0.002);
        EXPECT_NEAR(c.Ci.x, 6 * s + 3 * du, 1e-3);
        EXPECT_NEAR(c.Ci.y, 1, 1e-3);
        EXPECT_NEAR(c.Ci.z, 6 * s + 3 * du, 1e-3);
        EXPECT_NEAR(c.Oi.x, 2, 1e-3);
        EXPECT_NEAR(c.Oi.y, 2, 1e-3);
        EXPECT_NEAR(c.Oi.z, 4, 1e-2);
        EXPECT_NEAR(steps[k].Oi.x, du, 1e-4);
        EXPECT_NEAR(steps[k].Oi.y, 2, 1e-3);
        const double box = std::min(1.0, std::max(0.0, (s - 0.5 + du / 2) / du));
        EXPECT_NEAR(steps[k].Ci.z, box, 1e-3);
    }
    // The last probe is inside the filter's ramp.
    EXPECT_GT(steps.back().Ci.z, 0.05);
    EXPECT_LT(steps.back().Ci.z, 0.95);
}

// The sphere of radius 1 about (0, 0, 5), its axis turned along y: u goes
// round the axis, |dP/du| = 2 pi rho at a distance rho from it; v from pole to
// pole, |dP/dv| = pi r.
TEST_F(SlvmRender, DerivativesOnASphereFollowItsParameters)
{
    install("sphered", "surface sphered() { Ci = color(length(Du(P)), length(Dv(P)), 0); Oi = 1; }");
    pixel = 0.0005f;
    const auto shots = shoot("Surface \"sphered\"\nTranslate 0 0 5\nRotate 90 1 0 0\nSphere 1 -1 1 360\n",
                             {{0, 0}, {0.1f, -0.05f}, {-0.15f, 0.12f}, {0.05f, 0.1f}});
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (const Shot& c : shots) {
        ASSERT_TRUE(c.hit);
        const double rho = std::sqrt(double(c.P.x) * c.P.x + (c.P.z - 5.0) * (c.P.z - 5.0));
        // Within 2%: the surface's change is taken across a pixel's footprint, not at the point.
        EXPECT_NEAR(c.Ci.x, 2 * M_PI * rho, 0.02 * 2 * M_PI * rho);
        EXPECT_NEAR(c.Ci.y, M_PI, 0.02 * M_PI);
    }
}

// A bump of slope k along s on the patch (dP/ds = 2): calculatenormal(P + N k s)
// tilts N by atan(k / 2) towards -x (N minus the height's gradient), on N's side.
TEST_F(SlvmRender, CalculatenormalOfABumpTiltsTheNormalByItsSlope)
{
    install("tilt", "surface tilt(float k = 1) { normal n = normalize(N); "
                    "normal b = normalize(calculatenormal(P + n * k * s)); Ci = color(b); Oi = color(n); }");
    pixel = 0.01f;
    for (const float k : {0.5f, 1.0f, 3.0f}) {
        const auto shots = shoot("Surface \"tilt\" \"float k\" [" + std::to_string(k) +
                                     "]\nPatch \"bilinear\" \"P\" [-1 -1 5 1 -1 5 -1 1 5 1 1 5]\n",
                                 probes);
        EXPECT_TRUE(messages.empty()) << messages.front();
        for (const Shot& c : shots) {
            ASSERT_TRUE(c.hit);
            const double cosine = dot(c.Ci, c.Oi);
            EXPECT_NEAR(std::acos(std::min(1.0, cosine)), std::atan(k / 2.0), 1e-3) << k;
            // Tilted within the plane of N and x, away from the rise along +x: N - grad(k s).
            EXPECT_NEAR(c.Ci.y, 0, 1e-4);
            EXPECT_LT(c.Ci.x, 0.0f);
        }
    }
}

// Only a description holding what the shipped source compiles to counts as
// the standard shader (and may run the built-in version), wherever it is.
TEST(SlvmStandard, OnlyTheShippedDescriptionOfAStandardNameIsTheStandardShader)
{
    auto read = [](const char* name) {
        VxSlDescription d;
        std::string error;
        EXPECT_TRUE(vxSlReadDescriptionFile(std::string(VX_HOME_DIR "/shaders/") + name + ".sdl", d, error)) << error;
        return d;
    };
    const VxSlDescription plastic = read("plastic"), matte = read("matte");
    ASSERT_TRUE(plastic.hasProgram);
    ASSERT_TRUE(plastic.hasSource);
    VxSlDescription otherDefault = plastic;
    for (VxSlParameter& p : otherDefault.parameters)
        if (p.name == "Ks")
            p.floats = {0.75f};
    VxSlDescription versionOne = plastic;
    versionOne.hasProgram = false;
    versionOne.program.clear();
    VxSlDescription otherSource = versionOne;
    otherSource.source += "\n// changed\n";
    VxSlDescription otherProgram = plastic;
    otherProgram.program = matte.program;
    VxSlDescription noSource = plastic;
    noSource.hasSource = false;
    noSource.source.clear();
    const struct
    {
        const char* what;
        const char* name;
        const VxSlDescription* d;
        bool standard;
    } cases[] = {
        {"the shipped file", "plastic", &plastic, true},
        {"without its source", "plastic", &noSource, true},
        {"its source alone", "plastic", &versionOne, true},
        {"another default", "plastic", &otherDefault, false},
        {"another source alone", "plastic", &otherSource, false},
        {"another program", "plastic", &otherProgram, false},
        {"matte under the name plastic", "plastic", &matte, false},
        {"a name of no standard shader", "myplastic", &plastic, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vxRtIsShippedShader(c.name, *c.d), c.standard) << c.what;
}

} // namespace

// Points of many objects and two times, in no order, shaded together: each
// gets what it gets shaded alone, bit for bit; compiled surface (with
// derivatives and varying control flow), displacement, atmosphere and light,
// and built-in lights some points are outside of.
TEST_F(SlvmRender, PointsShadedTogetherGetWhatEachGetsAlone)
{
    install("falloff", "light falloff(float intensity = 1; point from = point \"shader\" (0, 0, 0);)\n"
                       "{ illuminate(from) Cl = intensity / (L . L); }");
    install("mixed",
            "surface mixed(float Kd = 0.8) {\n"
            "  normal Nf = faceforward(normalize(N), I);\n"
            "  color c = 0;\n"
            "  illuminance(P, Nf, PI / 2) { if (xcomp(Cl) > 0.2) c += Cl * (normalize(L) . Nf); else c += 0.1; }\n"
            "  float f = s * 7 + t * 3;\n"
            "  Oi = Os;\n"
            "  Ci = Os * (Kd * c + ambient() + specular(Nf, -normalize(I), 0.2)) + color(Du(f), Dv(f), time);\n"
            "  if (s > 0.5) Ci *= 0.5;\n"
            "}");
    install("ridges",
            "displacement ridges(float Km = 0.02) { N = calculatenormal(P + normalize(N) * Km * sin(20 * s)); }");
    install("haze", "volume haze(float density = 0.05) { float a = exp(-density * length(I)); "
                    "Ci *= a; Oi = Oi * a + (1 - a); }");
    std::string world =
        "LightSource \"ambientlight\" 1 \"intensity\" [0.1]\n"
        "LightSource \"spotlight\" 2 \"from\" [0 4 -2] \"to\" [0 0 8] \"coneangle\" [0.15] "
        "\"intensity\" [40]\n"
        "TransformBegin\nTranslate 1 1 2\nLightSource \"falloff\" 3 \"float intensity\" [30]\nTransformEnd\n"
        "Surface \"mixed\"\n";
    // Twelve spheres: more objects than the batches open at once.
    for (int k = 0; k < 12; ++k)
        world += "AttributeBegin\n" + std::string(k % 3 == 0 ? "Displacement \"ridges\"\n" : "") +
                 std::string(k % 4 == 1 ? "Atmosphere \"haze\"\n" : "") + "Translate " +
                 std::to_string(float(k % 4) * 1.2f - 1.8f) + " " + std::to_string(float(k / 4) * 1.2f - 1.2f) +
                 " 8\nSphere 0.55 -0.55 0.55 360\nAttributeEnd\n";
    const std::string rib = "Option \"searchpath\" \"shader\" [\"" + dir + ":" + VX_HOME_DIR +
                            "/shaders\"]\nProjection \"perspective\" \"fov\" [40]\nWorldBegin\n" + world + "WorldEnd\n";
    vxshading::Scene s(rib);
    for (const std::string& e : s.errors)
        ADD_FAILURE() << e;
    const VxRiErrorSink sink = [&](int, int, const char* text) { ADD_FAILURE() << text; };
    VxRtGeometry geometry(s.scene(), sink, 1);
    VxRtShading shading(s.scene(), geometry, sink);
    std::vector<VxRtSurfacePoint> points;
    std::vector<float> times;
    const float pixel = 0.002f;
    const VxRtRayDifferentials rd{VxVec3(), VxVec3(), VxVec3(pixel, 0, 0), VxVec3(0, pixel, 0)};
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            const VxVec3 dir(-0.35f + 0.7f * float(x) / 59, -0.25f + 0.5f * float(y) / 59, 1);
            VxRtHit hit;
            if (geometry.intersect(VxVec3(), dir, 0, 100, 0, hit)) {
                points.push_back(geometry.surfacePoint(hit, VxVec3(), dir, 0, &rd));
                times.push_back(float((x + y) % 2) * 0.5f);
            }
        }
    ASSERT_GT(points.size(), size_t(1000));
    // A fixed shuffle, so that each batch gathers points from all over.
    for (size_t i = points.size() - 1; i > 0; --i) {
        const size_t j = (i * 2654435761u) % (i + 1);
        std::swap(points[i], points[j]);
        std::swap(times[i], times[j]);
    }
    std::vector<VxVec3> Ci(points.size()), Oi(points.size());
    shading.shade(points.data(), times.data(), points.size(), Ci.data(), Oi.data());
    std::set<float> reds;
    for (size_t i = 0; i < points.size(); ++i) {
        VxVec3 ci, oi;
        shading.shade(points[i], times[i], ci, oi);
        ASSERT_EQ(std::memcmp(&ci, &Ci[i], sizeof ci), 0) << "point " << i << ": " << ci.x << " / " << Ci[i].x;
        ASSERT_EQ(std::memcmp(&oi, &Oi[i], sizeof oi), 0) << "point " << i;
        reds.insert(ci.x);
    }
    // Shaded, each point its own.
    EXPECT_GT(reds.size(), points.size() / 2);
}

// illuminance runs once per light that reaches the point: a spot's cone
// leaves the points outside it out of the loop, as a light that is not there.
TEST_F(SlvmRender, AnIlluminanceLoopCountsTheLightsThatReachThePoint)
{
    install("count", "surface count() { float n = 0; illuminance(P) n += 1; Ci = n; Oi = 1; }");
    // A spot from the eye along z, its cone 0.1 rad wide, and a distant light: two lights inside the cone, one outside.
    const auto shots = shoot("LightSource \"spotlight\" 1 \"from\" [0 0 0] \"to\" [0 0 1] \"coneangle\" [0.1]\n"
                             "LightSource \"distantlight\" 2\nSurface \"count\"\n"
                             "Polygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n",
                             {{0, 0}, {0.05f, 0}, {0.2f, 0}, {0, -0.3f}});
    EXPECT_TRUE(messages.empty()) << messages.front();
    const float expected[] = {2, 2, 1, 1};
    for (size_t k = 0; k < shots.size(); ++k) {
        ASSERT_TRUE(shots[k].hit);
        EXPECT_EQ(shots[k].Ci.x, expected[k]) << "probe " << k;
    }
}

// The renderer shades the surfaces a run of camera samples shows together,
// the nearest first, then those behind see-through ones: its images are those
// it makes one point at a time, bit for bit, at any thread count and bucket size.
TEST_F(SlvmRender, ImagesShadedInBatchesAreThoseShadedOnePointAtATime)
{
    install("falloff", "light falloff(float intensity = 1; point from = point \"shader\" (0, 0, 0);)\n"
                       "{ illuminate(from) Cl = intensity / (L . L); }");
    install("grain",
            "surface grain(float Kd = 0.8) {\n"
            "  normal Nf = faceforward(normalize(N), I);\n"
            "  color c = 0;\n"
            "  illuminance(P, Nf, PI / 2) { if (xcomp(Cl) > 0.2) c += Cl * (normalize(L) . Nf); else c += 0.1; }\n"
            "  float f = sin(s * 40) * 0.5 + 0.5;\n"
            "  Oi = Os;\n"
            "  Ci = Os * Cs * (Kd * c + ambient() + specular(Nf, -normalize(I), 0.2)) * (0.5 + filterstep(0.5, f));\n"
            "}");
    const std::string world =
        "LightSource \"ambientlight\" 1 \"intensity\" [0.1]\n"
        "LightSource \"spotlight\" 2 \"from\" [0 4 -2] \"to\" [0 0 8] \"coneangle\" [0.2] \"intensity\" [40]\n"
        "TransformBegin\nTranslate 1 1 2\nLightSource \"falloff\" 3 \"float intensity\" [30]\nTransformEnd\n"
        "AttributeBegin\nAreaLightSource \"arealight\" 4 \"intensity\" [3]\n"
        "Polygon \"P\" [-1 3 6 1 3 6 1 3 8 -1 3 8]\nAttributeEnd\nIlluminate 4 1\n"
        "AttributeBegin\nSurface \"matte\"\nPolygon \"P\" [-20 -20 12 20 -20 12 20 20 12 -20 20 12]\nAttributeEnd\n"
        "AttributeBegin\nSurface \"grain\"\nColor [0.9 0.6 0.3]\n"
        "Translate -1 0 8\nSphere 1 -1 1 360\nAttributeEnd\n"
        "AttributeBegin\nSurface \"grain\"\nColor [0.3 0.6 0.9]\nTranslate 1.2 0 9\nSphere 1 -1 1 360\nAttributeEnd\n"
        "AttributeBegin\nSurface \"grain\"\nOpacity [0.5 0.5 0.5]\nTranslate 0 -0.5 6\nSphere 0.8 -0.8 0.8 360\n"
        "AttributeEnd\n";
    auto rendered = [&](int threads, int bucket, int batch) {
        vxRtSetTracing(VxRtTracing{true, true, batch});
        std::vector<std::string> errors;
        const vxribrender::Picture p = vxribrender::render(
            "Option \"searchpath\" \"shader\" [\"" + dir + ":" + VX_HOME_DIR + "/shaders\"]\n" +
                "Option \"limits\" \"integer threads\" [" + std::to_string(threads) + "] \"integer[2] bucketsize\" [" +
                std::to_string(bucket) + " " + std::to_string(bucket) +
                "]\nFormat 48 32 1\nPixelSamples 3 3\nProjection \"perspective\" \"fov\" [40]\n",
            world, errors, "", "rgbaz");
        vxRtSetTracing(VxRtTracing{});
        for (const std::string& e : errors)
            ADD_FAILURE() << e;
        return p;
    };
    const vxribrender::Picture one = rendered(1, 16, 1);
    ASSERT_EQ(one.rgba.size(), size_t(48 * 32 * 4));
    std::set<float> values(one.rgba.begin(), one.rgba.end());
    EXPECT_GT(values.size(), size_t(500));
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int threads : {1, 8, cores})
        for (int bucket : {16, 5}) {
            const vxribrender::Picture batched = rendered(threads, bucket, 0);
            ASSERT_EQ(batched.rgba.size(), one.rgba.size());
            EXPECT_EQ(std::memcmp(batched.rgba.data(), one.rgba.data(), one.rgba.size() * sizeof(float)), 0)
                << threads << " threads, buckets of " << bucket;
        }
}

// A light that calls a lighting function sees no lights (gathering them would
// run it again without end): its diffuse() is black, its own light is given.
TEST_F(SlvmRender, ALightsOwnLightingFunctionsSeeNoLights)
{
    install("selfish", "light selfish() { illuminate(point \"shader\" (0, 0, 0)) Cl = 0.5 + diffuse(normalize(N)); }");
    install("lit", "surface lit() { color c = 0; illuminance(P) c += Cl; Ci = c; Oi = 1; }");
    const auto shots =
        shoot("LightSource \"selfish\" 1\nSurface \"lit\"\nPolygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5]\n", probes);
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (const Shot& s : shots) {
        ASSERT_TRUE(s.hit);
        EXPECT_EQ(s.Ci.x, 0.5f);
    }
}
