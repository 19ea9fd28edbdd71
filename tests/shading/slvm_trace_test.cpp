// The rays compiled shaders trace, run by the VM over scenes whose answers
// are known in closed form: occlusion beside a wall and its noise against the
// sample count, a mirror, refraction through a glass slab, transmission and
// traced shadows through layers, facing mirrors and the ray-depth limit,
// gather loops; and the loops' per-point flow over a batch.

#include "../vx3delight/tracescenes.h"
#include "render/geometry/geometry.h"
#include "render/shading/shading.h"
#include "shadingsupport.h"
#include "sl/slcompiler.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace vxtracescenes;

class SlvmTrace : public ::testing::Test
{
public:
    std::string dir = vxtest::makeTempDir(QStringLiteral("slvmtrace")).toStdString();
    vxshading::BuildHome home; // the shipped shaders, glass among them

    void install(const std::string& name, const std::string& source)
    {
        const VxSlCompileResult r = vxSlCompileText(dir + "/" + name + ".sl", source, {}, true);
        ASSERT_TRUE(r.ok) << (r.diagnostics.empty() ? "" : r.diagnostics[0].format());
        ASSERT_TRUE(r.description.hasProgram) << (r.warnings.empty() ? "" : r.warnings[0].format());
        vxshading::writeFile(dir + "/" + name + ".sdl", vxSlWriteDescription(r.description));
    }

    // A scene of the test's shaders and the shipped ones, with its geometry and shading.
    struct Scene
    {
        std::vector<std::string> messages;
        vxshading::Scene rib;
        std::unique_ptr<VxRtGeometry> geometry;
        std::unique_ptr<VxRtShading> shading;

        Scene(const std::string& dir, const std::string& options, const std::string& body)
            : rib("Option \"searchpath\" \"shader\" [\"" + dir + ":" + VX_HOME_DIR + "/shaders\"]\n" + options +
                  world(body))
        {
            for (const std::string& e : rib.errors)
                ADD_FAILURE() << e;
            const VxRiErrorSink sink = [this](int, int, const char* text) { messages.push_back(text); };
            geometry = std::make_unique<VxRtGeometry>(rib.scene(), sink, 1);
            shading = std::make_unique<VxRtShading>(rib.scene(), *geometry, sink);
            for (const std::string& m : messages)
                ADD_FAILURE() << m;
        }
        VxRtSurfacePoint pointHit(const VxVec3& org, const VxVec3& dir) const
        {
            VxRtHit hit;
            EXPECT_TRUE(geometry->intersect(org, dir, 0, 1e30f, 0, hit));
            return geometry->surfacePoint(hit, org, dir, 0);
        }
        VxVec3 shade(const VxRtSurfacePoint& at, VxVec3* Oi = nullptr)
        {
            VxVec3 Ci, O;
            shading->shade(at, 0, Ci, O);
            for (const std::string& m : messages)
                ADD_FAILURE() << m;
            messages.clear();
            if (Oi)
                *Oi = O;
            return Ci;
        }
    };
};

const char* occlusionShader =
    "surface occ(float samples = 1024; float maxdist = 1e30; float coneangle = 1.5707963; float bias = -1)\n"
    "{ Ci = occlusion(P, normal(0, 1, 0), samples, \"maxdist\", maxdist, \"coneangle\", coneangle,\n"
    "                 \"bias\", bias); Oi = 1; }\n";

// The floor's point at the origin, found from below, where nothing else is.
VxRtSurfacePoint origin(const SlvmTrace::Scene& s) { return s.pointHit({0, -1, 0}, {0, 1, 0}); }

// From a point of the floor, the cosine-weighted share of the hemisphere that
// a half-plane rising at angle a beside it hides is (1 - cos a) / 2.
TEST_F(SlvmTrace, OcclusionOfAPointBesideAWallIsTheClosedFormShare)
{
    install("occ", occlusionShader);
    install("occnamed", "surface occnamed(float samples = 1) { Ci = occlusion(P, normal(0, 1, 0), \"samples\", "
                        "samples); }\n");
    struct Case
    {
        const char* what;
        std::string floor, occluders;
        double expected;
    } cases[] = {
        {"an upright wall", "Surface \"occ\"\n", wall(1, pi / 2), 0.5},
        {"a wall at 45 degrees", "Surface \"occ\"\n", wall(1, pi / 4), (1 - std::cos(pi / 4)) / 2},
        {"a wall leaning over at 135 degrees", "Surface \"occ\"\n", wall(1, 3 * pi / 4),
         (1 - std::cos(3 * pi / 4)) / 2},
        {"the samples named", "Surface \"occnamed\" \"float samples\" [1024]\n", wall(1, pi / 3),
         (1 - std::cos(pi / 3)) / 2},
        {"an upright wall beyond maxdist", "Surface \"occ\" \"float maxdist\" [0.5]\n", wall(1, pi / 2), 0},
        {"a wall at 150 degrees over a cone of 30", "Surface \"occ\" \"float coneangle\" [0.5235988]\n",
         wall(1, 5 * pi / 6), 1},
        {"a wall invisible to trace rays", "Surface \"occ\"\n",
         "Attribute \"visibility\" \"int trace\" [0]\n" + wall(1, pi / 2), 0},
        // A ceiling at height h is hit at distance h / cos t: past a bias b > h, only where cos t < h / b.
        {"a ceiling past the bias given", "Surface \"occ\" \"float bias\" [1]\n",
         "Translate 0 0.5 0\n" + floorSquare(1e5), 0.25},
        {"a ceiling past the floor's trace bias", "Surface \"occ\"\nAttribute \"trace\" \"bias\" [1]\n",
         "Translate 0 0.5 0\n" + floorSquare(1e5), 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(dir, "",
                "AttributeBegin\n" + c.floor + floorSquare(1e5) + "AttributeEnd\nAttributeBegin\n" + c.occluders +
                    "AttributeEnd\n");
        const VxVec3 Ci = s.shade(origin(s));
        EXPECT_NEAR(Ci.x, c.expected, 0.01);
        EXPECT_EQ(Ci.x, Ci.z);
    }
}

// Over many pixels, the RMS error of the VM's occlusion against the closed
// form falls at least as fast as 1 / sqrt(N) and stays below that of
// independent random directions, sqrt(p (1 - p) / N); the mean has no bias.
TEST_F(SlvmTrace, OcclusionNoiseFallsWithTheSampleCountFasterThanRandomSampling)
{
    install("occ", occlusionShader);
    const double alpha = pi / 3, p = (1 - std::cos(alpha)) / 2;
    std::unique_ptr<Scene> s;
    expectConvergence(p, [&](int n) {
        s = std::make_unique<Scene>(dir, "",
                                    "AttributeBegin\nSurface \"occ\" \"float samples\" [" + std::to_string(n) + "]\n" +
                                        floorSquare(1e5) + "AttributeEnd\n" + wall(1, alpha));
        return [&, base = origin(*s)](int x, int y) {
            VxRtSurfacePoint at = base;
            at.key = {x, y, 0, 0};
            return double(s->shade(at).x);
        };
    });
}

// A mirror floor shows a red ball above it where a ball mirrored below the
// floor would be, by trace and by environment("raytrace") alike.
TEST_F(SlvmTrace, AMirrorShowsTheObjectAtTheMirroredPosition)
{
    install("tracemirror",
            "surface tracemirror() { Ci = trace(P, reflect(I, faceforward(normalize(N), I))); Oi = 1; }\n");
    install("envmirror", "surface envmirror() {\n"
                         "  Ci = environment(\"raytrace\", reflect(I, faceforward(normalize(N), I))); Oi = 1; }\n");
    const VxVec3 eye(0, 1, -3), centre(0, 2, 3), mirrored(0, -2, 3);
    const float radius = 0.5f;
    for (const char* shader : {"tracemirror", "envmirror"}) {
        SCOPED_TRACE(shader);
        Scene s(dir, "",
                "AttributeBegin\nSurface \"" + std::string(shader) + "\"\n" + floorSquare(100) +
                    "AttributeEnd\nAttributeBegin\nSurface \"constant\"\nColor 1 0 0\nTranslate 0 2 3\n"
                    "Sphere 0.5 -0.5 0.5 360\nAttributeEnd\n");
        int seen = 0, missed = 0;
        for (int i = -12; i <= 12; ++i)
            for (int j = -6; j <= 6; ++j) {
                const VxVec3 P(0.05f * float(i), 0, -1 + 0.05f * float(j));
                // Whether the line from the eye through P passes within the radius of the mirrored centre.
                const VxVec3 D = normalize(P - eye);
                const float miss = length(eye + D * dot(mirrored - eye, D) - mirrored);
                if (std::fabs(miss - radius) < 0.01f)
                    continue; // the silhouette, where rounding decides
                const bool red = miss < radius;
                const VxVec3 Ci = s.shade(s.pointHit(eye, D));
                EXPECT_NEAR(Ci.x, red ? 1 : 0, 1e-5) << P.x << " " << P.z;
                EXPECT_NEAR(Ci.y, 0, 1e-5);
                (red ? seen : missed) += 1;
            }
        EXPECT_GT(seen, 20);
        EXPECT_GT(missed, 20);
    }
    (void)centre;
}

// Through a glass slab of thickness t a ray leaves parallel to how it came,
// displaced by t (tan a - tan b), sin b = sin a / eta (Snell); the floor's
// ruler, Ci = (x, 1, 0), shows where it lands whatever share fresnel passes,
// which is the product of the two faces' transmittances.
TEST_F(SlvmTrace, AGlassSlabDisplacesWhatLiesBehindByTheRefractedOffset)
{
    install("ruler", "surface ruler() { Ci = color(xcomp(P), 1, 0); Oi = 1; }\n");
    // Unpolarised light's share through an interface at incidence ci, transmission ct, from index n1 into n2.
    auto passed = [](double n1, double n2, double ci, double ct) {
        const double rs = (n1 * ci - n2 * ct) / (n1 * ci + n2 * ct), rp = (n2 * ci - n1 * ct) / (n2 * ci + n1 * ct);
        return 1 - (rs * rs + rp * rp) / 2;
    };
    const double top = 1.5, bottom = 1, thickness = top - bottom;
    // The faces' outsides: up for the top, down for the bottom.
    const std::string slab = "Polygon \"P\" [-50 1.5 -50  -50 1.5 50  50 1.5 50  50 1.5 -50]\n"
                             "Polygon \"P\" [-50 1 -50  50 1 -50  50 1 50  -50 1 50]\n";
    const struct
    {
        double degrees, eta;
    } cases[] = {{0, 1.5}, {30, 1.5}, {50, 1.5}, {40, 1.33}, {65, 2.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.degrees) + " degrees, eta " + std::to_string(c.eta));
        Scene s(dir, "Option \"trace\" \"maxdepth\" [4]\n",
                "AttributeBegin\nSurface \"ruler\"\n" + floorSquare(100) +
                    "AttributeEnd\nAttributeBegin\nSurface \"glass\" \"float Ka\" [0] \"float Ks\" [0] \"float Kr\" "
                    "[0] \"float eta\" [" +
                    std::to_string(c.eta) + "]\n" + slab + "AttributeEnd\n");
        const double a = c.degrees * pi / 180, b = std::asin(std::sin(a) / c.eta);
        // Before the camera, which looks down +z.
        const VxVec3 eye(-1, 3, 5), D(float(std::sin(a)), float(-std::cos(a)), 0);
        const VxRtSurfacePoint at = s.pointHit(eye, D);
        ASSERT_NEAR(at.P.y, top, 1e-5);
        ASSERT_GT(at.Ng.y, 0.99f); // the slab's faces face out
        ASSERT_LT(s.pointHit(VxVec3(0, 1.2f, 5), VxVec3(0, -1, 0)).Ng.y, -0.99f);
        const double xTop = at.P.x;
        const double straight = xTop + top * std::tan(a);
        const double expected = straight - thickness * (std::tan(a) - std::tan(b));
        const VxVec3 Ci = s.shade(at);
        ASSERT_GT(Ci.y, 0.01f);
        // Within the rays' lifts off the faces they leave (1e-4 of the coordinates' size each), far below
        // the displacement itself.
        EXPECT_NEAR(Ci.x / Ci.y, expected, 2e-3);
        if (c.degrees > 0) {
            EXPECT_GT(straight - expected, 0.05);
        }
        const double kt = passed(1, c.eta, std::cos(a), std::cos(b)) * passed(c.eta, 1, std::cos(b), std::cos(a));
        EXPECT_NEAR(Ci.y, kt, 1e-4);
    }
}

// Light between two points passes each see-through layer by 1 - its opacity,
// through transmission() and through a compiled light's shadow("raytrace").
TEST_F(SlvmTrace, TransmissionAndTracedShadowsPassLayersByTheirClearness)
{
    install("passes", "surface passes(point to = point(0.5, 0.25, -10); float bias = -1)\n"
                      "{ Ci = transmission(P, to, \"bias\", bias); Oi = 1; }\n");
    install("tracedpoint", "light tracedpoint(point from = point(0.5, 0.25, -10))\n"
                           "{ illuminate(from) Cl = 1 - shadow(\"raytrace\", Ps); }\n");
    install("lit", "surface lit() { Ci = 0; illuminance(P) Ci += Cl; Oi = 1; }\n");
    const std::string grey3 = "Opacity 0.3 0.3 0.3\n";
    struct Case
    {
        const char* what;
        std::string layers, source, passesParameters;
        VxVec3 expected;
    } cases[] = {
        {"no layer", "", "", "", {1, 1, 1}},
        {"one layer of 0.5", layer(-1, "Opacity 0.5 0.5 0.5\n"), "", "", {0.5f, 0.5f, 0.5f}},
        {"three coloured layers",
         layer(-1, "Opacity 0.5 0.25 0.1\n") + layer(-2, "Opacity 0.5 0.5 0.2\n") + layer(-3, "Opacity 0.2 0.4 0.3\n"),
         "",
         "",
         {0.5f * 0.5f * 0.8f, 0.75f * 0.5f * 0.6f, 0.9f * 0.8f * 0.7f}},
        {"four layers of 0.3",
         layer(-1, grey3) + layer(-2, grey3) + layer(-3, grey3) + layer(-4, grey3),
         "",
         "",
         {0.2401f, 0.2401f, 0.2401f}},
        {"an opaque layer", layer(-1, "Opacity 0.5 0.5 0.5\n") + layer(-2, ""), "", "", {0, 0, 0}},
        {"a layer invisible to transmission",
         layer(-1, "Opacity 0.5 0.5 0.5\n") + layer(-2, "Attribute \"visibility\" \"int transmission\" [0]\n"),
         "",
         "",
         {0.5f, 0.5f, 0.5f}},
        {"a layer beyond the destination",
         layer(-1, "Opacity 0.5 0.5 0.5\n") + layer(-20, ""),
         "",
         "",
         {0.5f, 0.5f, 0.5f}},
        {"the first layer within the source's trace bias",
         layer(-1, "Opacity 0.5 0.5 0.5\n") + layer(-2, grey3),
         "Attribute \"trace\" \"bias\" [1.5]\n",
         "",
         {0.7f, 0.7f, 0.7f}},
        {"the first layer within the bias given",
         layer(-1, "Opacity 0.5 0.5 0.5\n") + layer(-2, grey3),
         "",
         "\"float bias\" [1.5]",
         {0.7f, 0.7f, 0.7f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool light : {false, true}) {
            SCOPED_TRACE(light ? "a traced shadow" : "transmission()");
            if (light && !c.passesParameters.empty())
                continue; // a light has no such parameter
            // The source lies on a square of its own in z = 0, seen from before the layers.
            const std::string surface = light ? "LightSource \"tracedpoint\" 1\nSurface \"lit\"\n"
                                              : "Surface \"passes\" " + c.passesParameters + "\n";
            Scene s(dir, "", c.layers + "AttributeBegin\n" + c.source + surface + layer(0, "") + "AttributeEnd\n");
            const VxVec3 Ci = s.shade(s.pointHit({0, 0, -0.5f}, {0, 0, 1}));
            // shadow() gives one share for the three channels, their mean.
            const float mean = (c.expected.x + c.expected.y + c.expected.z) / 3;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(Ci[k], light ? mean : c.expected[k], 1e-5) << k;
        }
    }
}

// Two facing mirrors, each adding the ambient light it reflects to what it
// sees: seen from one, every ray depth up to the limit (Option "trace"
// "maxdepth", or the mirrors' "maxspeculardepth") adds one more mirror, the
// same compiled shader run again one ray deeper, or a built-in one between.
TEST_F(SlvmTrace, FacingMirrorsStopAtTheRayDepthLimit)
{
    install("vmmirror", "surface vmmirror(float Ka = 1)\n"
                        "{ Ci = Ka * ambient() + trace(P, reflect(I, faceforward(normalize(N), I))); Oi = 1; }\n");
    const std::string vm = "Surface \"vmmirror\"\n";
    const std::string builtIn =
        "Surface \"shinymetal\" \"float Ka\" [1] \"float Ks\" [0] \"float Kr\" [1] \"texturename\" [\"raytrace\"]\n";
    struct Case
    {
        const char* what;
        std::string options, attributes, facing;
        int depth;
    } cases[] = {
        {"no option: 2", "", "", vm, 2},
        {"maxdepth 0", "Option \"trace\" \"maxdepth\" [0]\n", "", vm, 0},
        {"maxdepth 1", "Option \"trace\" \"maxdepth\" [1]\n", "", vm, 1},
        {"maxdepth 5", "Option \"trace\" \"maxdepth\" [5]\n", "", vm, 5},
        {"maxdepth 9", "Option \"trace\" \"maxdepth\" [9]\n", "", vm, 9},
        {"maxdepth 5, maxspeculardepth 3", "Option \"trace\" \"maxdepth\" [5]\n",
         "Attribute \"trace\" \"maxspeculardepth\" [3]\n", vm, 3},
        {"a built-in mirror facing, maxdepth 6", "Option \"trace\" \"maxdepth\" [6]\n", "", builtIn, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(dir, c.options,
                "LightSource \"ambientlight\" 1 \"intensity\" [0.1]\n" + c.attributes + "AttributeBegin\n" + vm +
                    "Polygon \"P\" [-5 -5 -1  5 -5 -1  5 5 -1  -5 5 -1]\nAttributeEnd\nAttributeBegin\n" + c.facing +
                    "Polygon \"P\" [-5 -5 1  5 -5 1  5 5 1  -5 5 1]\nAttributeEnd\n");
        const VxVec3 Ci = s.shade(s.pointHit({0, 0, 0}, {0, 0, -1}));
        // The mirror seen, and one more at each depth.
        EXPECT_NEAR(Ci.x, 0.1f * float(c.depth + 1), 1e-5);
    }
}

// What trace and transmission rays from a compiled shader see follows their
// own visibility, not the camera's.
TEST_F(SlvmTrace, TracedRaysFollowTheirOwnVisibility)
{
    install("looks", "surface looks() { Ci = trace(P, vector(0, 1, 0)); Oi = transmission(P, point(0, 10, 0)); }\n");
    struct Case
    {
        const char* what;
        std::string attributes;
        float seen, passed;
    } cases[] = {
        {"visible", "", 1, 0},
        {"hidden from the camera", "Attribute \"visibility\" \"int camera\" [0]\n", 1, 0},
        {"hidden from trace rays", "Attribute \"visibility\" \"int trace\" [0]\n", 0, 0},
        {"hidden from transmission rays", "Attribute \"visibility\" \"int transmission\" [0]\n", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(dir, "",
                "AttributeBegin\nSurface \"looks\"\n" + floorSquare(10) + "AttributeEnd\nAttributeBegin\n" +
                    c.attributes +
                    "Surface \"constant\"\nColor 1 0 0\nTranslate 0 3 0\nSphere 1 -1 1 360\n"
                    "AttributeEnd\n");
        VxVec3 Oi;
        const VxVec3 Ci = s.shade(origin(s), &Oi);
        EXPECT_NEAR(Ci.x, c.seen, 1e-5);
        EXPECT_NEAR(Oi.x, c.passed, 1e-5);
    }
}

// gather's rays over the hemisphere of a floor point beside a wall: the share
// that hits is the wall's, (1 - cos a) / 2 for the cosine distribution and
// a / pi for the uniform one; each hit gives the wall's colour, a point on the
// wall where its direction and length lead; a miss goes up.
TEST_F(SlvmTrace, GatherHitsTheWallInItsShareWithWhatItFound)
{
    install("gathering",
            "surface gathering(float samples = 1024; string distribution = \"cosine\"; float maxdist = 1e30;\n"
            "                  float alpha = 1)\n"
            "{\n"
            "  float hits = 0, misses = 0, off = 0, len = 0;\n"
            "  color seen = 0, c = 0;\n"
            "  vector d = 0;\n"
            "  point hp = 0;\n"
            "  vector across = vector(-sin(alpha), cos(alpha), 0);\n"
            "  gather(\"illuminance\", P, vector(0, 1, 0), 1.5707963, samples, \"distribution\", distribution,\n"
            "         \"maxdist\", maxdist, \"surface:Ci\", c, \"ray:length\", len, \"ray:direction\", d,\n"
            "         \"primitive:P\", hp) {\n"
            "    hits += 1;\n"
            "    seen += c;\n"
            "    if (len < 10)\n"
            "      off = max(off, abs((hp - point(1, 0, 0)) . across), distance(hp, P + d * len));\n"
            "  } else {\n"
            "    misses += 1;\n"
            "    if (ycomp(d) < 0) off += 1;\n"
            "  }\n"
            "  Ci = color(hits / samples, misses / samples, off);\n"
            "  Oi = hits > 0 ? seen / hits : 0;\n"
            "}\n");
    struct Case
    {
        const char* what;
        std::string options, parameters;
        double alpha, share;
    } cases[] = {
        {"cosine, an upright wall", "", "", pi / 2, 0.5},
        {"cosine, a wall at 60 degrees", "", "", pi / 3, (1 - std::cos(pi / 3)) / 2},
        {"uniform, a wall at 60 degrees", "", "\"string distribution\" [\"uniform\"]", pi / 3, 1.0 / 3},
        {"uniform, a wall at 135 degrees", "", "\"string distribution\" [\"uniform\"]", 3 * pi / 4, 0.75},
        {"beyond maxdist", "", "\"float maxdist\" [0.5]", pi / 2, 0},
        {"past the ray-depth limit", "Option \"trace\" \"maxdepth\" [0]\n", "", pi / 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s(dir, c.options,
                "AttributeBegin\nSurface \"gathering\" \"float alpha\" [" + number(c.alpha) + "] " + c.parameters +
                    "\n" + floorSquare(1e5) +
                    "AttributeEnd\nAttributeBegin\nSurface \"constant\"\nColor 0.2 0.4 0.6\n" + wall(1, c.alpha) +
                    "AttributeEnd\n");
        VxVec3 Oi;
        const VxVec3 Ci = s.shade(origin(s), &Oi);
        EXPECT_NEAR(Ci.x, c.share, 0.01);
        EXPECT_NEAR(Ci.x + Ci.y, 1, 1e-6);
        EXPECT_LT(Ci.z, 1e-2); // a wall reaching 1e5 away has hits that precise
        if (c.share > 0) {
            EXPECT_NEAR(Oi.x, 0.2, 1e-5);
            EXPECT_NEAR(Oi.y, 0.4, 1e-5);
            EXPECT_NEAR(Oi.z, 0.6, 1e-5);
        }
    }
}

// Rays of known outcome per point: of point i (at P.x = i / 4), ray k hits
// when k + i is even, at a length of k + 10 i.
class KnownRays : public vxshading::TestServices
{
public:
    void gather(int, const float P[3], const float*, const VxSlCone&, int k, bool, VxSlGatherRay& ray) override
    {
        const int i = int(std::lround(P[0] * 4));
        ray.hit = (k + i) % 2 == 0;
        ray.length = float(k + 10 * i);
    }
};

// A gather loop runs its body per point for each of its rays that hit and its
// else for each that missed, as many rays as the point's own sample count;
// break leaves the loop for that point alone.
TEST(SlvmGather, EachPointRunsItsOwnRays)
{
    KnownRays services;
    struct Case
    {
        const char* what;
        const char* body;
        std::array<vxshading::Rgb, 4> expected;
    } cases[] = {
        {"four rays each",
         "gather(\"\", P, N, 1, 4, \"ray:length\", len) total += len; else count += 1;",
         {{{0 + 2, 2, 0}, {11 + 13, 2, 0}, {20 + 22, 2, 0}, {31 + 33, 2, 0}}}},
        {"1 + 4 s rays, leaving past a length of 21",
         "gather(\"\", P, N, 1, 1 + 4 * s, \"ray:length\", len) { if (len > 21) break; total += len; }\n"
         "else count += 1;",
         {{{0, 0, 0}, {11, 1, 0}, {20, 1, 0}, {0, 1, 0}}}},
        {"continue skips the rest of one ray's body",
         "gather(\"\", P, N, 1, 4, \"ray:length\", len) { if (len < 12) continue; total += len; }",
         {{{0, 0, 0}, {13, 0, 0}, {42, 0, 0}, {64, 0, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got =
            vxshading::shadeFourPoints(std::string("surface t() { float total = 0, count = 0, len = 0;\n") + c.body +
                                           "\nCi = color(total, count, 0); }\n",
                                       services);
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(got[size_t(i)][size_t(k)], c.expected[size_t(i)][size_t(k)]) << i << " " << k;
    }
}

TEST(SlvmGather, WrongUsesAreRefusedWhenCompiled)
{
    const struct
    {
        const char* source;
        const char* message;
    } cases[] = {
        {"uniform float l = 0; gather(\"\", P, N, 1, 4, \"ray:length\", l) ;", "to a varying variable"},
        {"color c = 0; gather(\"\", P, N, 1, 4, \"ray:length\", c) ;", "to a variable of its type"},
        {"color c = 0; gather(\"\", P, N, 1, 4, \"surface:Cs\", c) ;", "no parameter or output \"surface:Cs\""},
        {"gather(\"\", P, N, 1, 4) gather(\"\", P, N, 1, 4) ;", "'gather' within 'gather'"},
        {"gather(\"\", P, N, 1) ;", "'gather'"},
        {"Ci = occlusion(P, N, 16, \"adaptive\", 1);", "'occlusion' has no parameter \"adaptive\""},
        {"Ci = transmission(P, N, \"samples\", 4);", "'transmission' has no parameter \"samples\""},
        {"Ci = indirectdiffuse(P, N, 16, \"maxdist\");", "pairs of a parameter's name and its value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const VxSlCompileResult r =
            vxSlCompileText("t.sl", std::string("surface t() {\n") + c.source + "\n}\n", {}, false);
        EXPECT_FALSE(r.ok && r.description.hasProgram);
        // The source is sound; its program cannot be made, which the compiler warns of.
        bool said = false;
        for (const auto* list : {&r.diagnostics, &r.warnings})
            for (const VxSlDiagnostic& d : *list)
                said = said || d.format().find(c.message) != std::string::npos;
        EXPECT_TRUE(said) << (r.warnings.empty() ? "no warning" : r.warnings[0].format());
    }
}

} // namespace
