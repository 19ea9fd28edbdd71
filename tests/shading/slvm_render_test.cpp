// Hand-written shaders of each kind rendered through the renderer's shading,
// found along the shader search path, their images predicted analytically;
// a user's shader of a standard name; shaders that cannot be run.

#include "render/geometry/geometry.h"
#include "render/shading/shading.h"
#include "render/shading/standardshaders.h"
#include "shadingsupport.h"
#include "sl/slcompiler.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

class SlvmRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("DELIGHT");
        saved = old ? old : "";
        hadDelight = old != nullptr;
        setenv("DELIGHT", VX_HOME_DIR, 1);
        dir = vxtest::makeTempDir(QStringLiteral("slvm")).toStdString();
    }
    void TearDown() override
    {
        if (hadDelight)
            setenv("DELIGHT", saved.c_str(), 1);
        else
            unsetenv("DELIGHT");
    }

    // Compiles source into dir/<name>.sdl, as shaderdl does.
    void install(const std::string& name, const std::string& source, bool program = true)
    {
        VxSlCompileResult r = vxSlCompileText(dir + "/" + name + ".sl", source, {}, true);
        ASSERT_TRUE(r.ok) << (r.diagnostics.empty() ? "" : r.diagnostics[0].format());
        ASSERT_TRUE(r.description.hasProgram) << (r.warnings.empty() ? "" : r.warnings[0].format());
        if (!program) {
            r.description.hasProgram = false;
            r.description.program.clear();
        }
        vxshading::writeFile(dir + "/" + name + ".sdl", vxSlWriteDescription(r.description));
    }

    // Shades the point the camera ray through (x, y) on the z = 1 plane hits; false for none.
    struct Shot
    {
        bool hit = false;
        VxVec3 P, Ci, Oi;
    };
    std::vector<Shot> shoot(const std::string& world, const std::vector<std::array<float, 2>>& at)
    {
        const std::string rib = "Option \"searchpath\" \"shader\" [\"" + dir + ":" + VX_HOME_DIR +
                                "/shaders\"]\nProjection \"perspective\" \"fov\" [60]\nWorldBegin\n" + world +
                                "WorldEnd\n";
        vxshading::Scene s(rib);
        for (const std::string& e : s.errors)
            ADD_FAILURE() << e;
        messages.clear();
        const VxRiErrorSink sink = [&](int, int, const char* text) { messages.push_back(text); };
        VxRtGeometry geometry(s.scene(), sink, 1);
        VxRtShading shading(s.scene(), geometry, sink);
        std::vector<Shot> out;
        for (const auto& xy : at) {
            Shot shot;
            const VxVec3 dir = VxVec3(xy[0], xy[1], 1);
            VxRtHit hit;
            if (geometry.intersect(VxVec3(), dir, 0, 100, 0, hit)) {
                const VxRtSurfacePoint sp = geometry.surfacePoint(hit, VxVec3(), dir, 0);
                shading.shade(sp, 0, shot.Ci, shot.Oi);
                shot.hit = true;
                shot.P = sp.P;
            }
            out.push_back(shot);
        }
        return out;
    }

    std::string dir;
    std::vector<std::string> messages;
    std::string saved;
    bool hadDelight = false;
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
