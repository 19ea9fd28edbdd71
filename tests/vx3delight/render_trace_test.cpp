// The rays shaders trace, called on the renderer's tracer directly over scenes
// recorded from RIB: occlusion against closed forms and its noise against the
// sample count, mirrors, transmission through layers and the ray-depth limit.

#include "render/geometry/geometry.h"
#include "render/scene/scenebuilder.h"
#include "render/shading/shading.h"
#include "render/trace/tracer.h"
#include "ri/ribreader.h"
#include "ribrender_support.h"
#include "sl/slcompiler.h"
#include "testsupport.h"
#include "tracescenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vxtracescenes;

// A scene from RIB text, with its geometry, shading and tracer.
struct Traced
{
    std::vector<std::string> errors;
    VxRiSceneBuilder builder{[this](int, int, const char* text) { errors.push_back(text); }};
    std::unique_ptr<VxRtGeometry> geometry;
    std::unique_ptr<VxRtShading> shading;

    explicit Traced(const std::string& rib)
    {
        VxRibReader reader(builder, [this](int, int, const char* text) { errors.push_back(text); });
        reader.read(rib, "trace.rib");
        const VxRiErrorSink sink = [this](int, int, const char* text) { errors.push_back(text); };
        geometry = std::make_unique<VxRtGeometry>(builder.scene(), sink, 1);
        shading = std::make_unique<VxRtShading>(builder.scene(), *geometry, sink);
    }
    const VxRtTracer& tracer() const { return shading->tracer(); }

    // The surface point a ray from org along dir reaches first.
    VxRtSurfacePoint pointHit(const VxVec3& org, const VxVec3& dir) const
    {
        VxRtHit hit;
        EXPECT_TRUE(geometry->intersect(org, dir, 0, 1e30f, 0, hit));
        return geometry->surfacePoint(hit, org, dir, 0);
    }
};

// The floor's point at the origin, found from below, where nothing else is.
VxRtSurfacePoint origin(const Traced& t) { return t.pointHit({0, -1, 0}, {0, 1, 0}); }

} // namespace

// From a point of the floor, the cosine-weighted share of the hemisphere that
// a half-plane rising at angle a beside it hides is (1 - cos a) / 2, whatever
// its distance: the view factor of a strip, (sin t2 - sin t1) / 2 in the angle
// t from the normal across it.
TEST(Vx3DelightRenderTrace, OcclusionOfAPointBesideAWallIsTheClosedFormShare)
{
    const double d = 1;
    struct Case
    {
        const char* what;
        std::string occluders;
        std::string floorAttributes;
        VxRtHemisphere cone;
        double expected;
    } cases[] = {
        {"an upright wall", wall(d, pi / 2), "", {1024}, 0.5},
        {"a wall at 45 degrees", wall(d, pi / 4), "", {1024}, (1 - std::cos(pi / 4)) / 2},
        {"a wall at 60 degrees", wall(d, pi / 3), "", {1024}, (1 - std::cos(pi / 3)) / 2},
        {"a wall leaning over at 135 degrees", wall(d, 3 * pi / 4), "", {1024}, (1 - std::cos(3 * pi / 4)) / 2},
        {"an upright wall beyond maxdist", wall(d, pi / 2), "", {256, 0.5f}, 0},
        // Within 30 degrees of the normal a ray crosses the wall's section at more than 60 degrees from the floor.
        {"a wall at 45 degrees outside a cone of 30", wall(d, pi / 4), "", {256, 1e30f, float(pi / 6)}, 0},
        {"a wall at 150 degrees over a cone of 30", wall(d, 5 * pi / 6), "", {256, 1e30f, float(pi / 6)}, 1},
        {"an upright wall halves a cone", wall(d, pi / 2), "", {1024, 1e30f, float(pi / 6)}, 0.5},
        {"a wall invisible to trace rays",
         "Attribute \"visibility\" \"int trace\" [0]\n" + wall(d, pi / 2),
         "",
         {256},
         0},
        {"a half-transparent wall", "Opacity 0.5 0.5 0.5\n" + wall(d, pi / 2), "", {1024}, 0.25},
        // A ceiling at height h is hit at distance h / cos t: past a bias b > h, only where cos t < h / b,
        // a share (h / b)^2 of the cosine-weighted hemisphere.
        {"a ceiling, no bias", "Translate 0 0.5 0\n" + floorSquare(1e5), "", {256}, 1},
        {"a ceiling past the bias given",
         "Translate 0 0.5 0\n" + floorSquare(1e5),
         "",
         {1024, 1e30f, float(pi / 2), 1},
         0.25},
        {"a ceiling past the floor's trace bias",
         "Translate 0 0.5 0\n" + floorSquare(1e5),
         "Attribute \"trace\" \"bias\" [1]\n",
         {1024},
         0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Traced t(world("AttributeBegin\n" + c.floorAttributes + floorSquare(1e5) +
                             "AttributeEnd\nAttributeBegin\n" + c.occluders + "AttributeEnd\n"));
        ASSERT_TRUE(t.errors.empty()) << t.errors.front();
        const VxRtSurfacePoint at = origin(t);
        EXPECT_NEAR(t.tracer().occlusion(at, 0, at.P, VxVec3(0, 1, 0), c.cone), c.expected, 0.01);
    }
}

// Over many pixels, the RMS error of occlusion against the closed form falls at
// least as fast as 1 / sqrt(N) and stays below that of independent random
// directions, sqrt(p (1 - p) / N) for a share p; the mean has no bias.
TEST(Vx3DelightRenderTrace, OcclusionNoiseFallsWithTheSampleCountFasterThanRandomSampling)
{
    const double alpha = pi / 3, p = (1 - std::cos(alpha)) / 2;
    const Traced t(world(floorSquare(1e5) + wall(1, alpha)));
    ASSERT_TRUE(t.errors.empty()) << t.errors.front();
    const VxRtSurfacePoint base = origin(t);
    expectConvergence(p, [&](int n) {
        return [&, n](int x, int y) {
            VxRtSurfacePoint at = base;
            at.key = {x, y, 0, 0};
            return double(t.tracer().occlusion(at, 0, at.P, VxVec3(0, 1, 0), {n}));
        };
    });
}

// A mirror floor reflects a red ball above it where a ball mirrored below the
// floor would be: trace along the mirror direction from a floor point sees red
// exactly where the line from the eye through that point meets the mirrored ball.
TEST(Vx3DelightRenderTrace, TraceAlongTheMirrorDirectionShowsTheObjectAtTheMirroredPosition)
{
    const VxVec3 eye(0, 1, -3), centre(0, 2, 3);
    const float radius = 0.5f;
    const Traced t(world("AttributeBegin\nSurface \"shinymetal\" \"Ka\" [0] \"Ks\" [0] \"Kr\" [1] \"texturename\" "
                         "[\"raytrace\"]\n" +
                         floorSquare(100) +
                         "AttributeEnd\nAttributeBegin\nSurface \"constant\"\nColor 1 0 0\nTranslate 0 2 3\n"
                         "Sphere 0.5 -0.5 0.5 360\nAttributeEnd\n"));
    ASSERT_TRUE(t.errors.empty()) << t.errors.front();
    const VxVec3 mirrored(centre.x, -centre.y, centre.z);
    int seen = 0, missed = 0;
    for (int i = -12; i <= 12; ++i)
        for (int j = -6; j <= 6; ++j) {
            const VxVec3 P(0.05f * float(i), 0, -1 + 0.05f * float(j));
            // Whether the line from the eye through P passes within the radius of the mirrored centre.
            const VxVec3 I = P - eye, D = normalize(I);
            const VxVec3 toCentre = mirrored - eye;
            const VxVec3 closest = eye + D * dot(toCentre, D);
            const float miss = length(closest - mirrored);
            if (std::fabs(miss - radius) < 0.01f)
                continue; // the silhouette, where rounding decides
            const bool red = miss < radius;
            VxRtSurfacePoint at = t.pointHit(eye, D);
            ASSERT_NEAR(at.P.y, 0, 1e-4);
            const VxVec3 R = I - VxVec3(0, 1, 0) * (2 * dot(I, VxVec3(0, 1, 0)));
            const VxVec3 traced = t.tracer().trace(at, 0, at.P, R);
            // And the mirror's own shading, through environment("raytrace").
            VxVec3 Ci, Oi;
            t.shading->shade(at, 0, Ci, Oi);
            SCOPED_TRACE(std::to_string(P.x) + " " + std::to_string(P.z));
            EXPECT_NEAR(traced.x, red ? 1 : 0, 1e-5);
            EXPECT_NEAR(traced.y, 0, 1e-5);
            EXPECT_NEAR(Ci.x, red ? 1 : 0, 1e-5);
            (red ? seen : missed) += 1;
        }
    EXPECT_GT(seen, 20);
    EXPECT_GT(missed, 20);
}

// Light between two points passes each see-through layer by 1 - its opacity;
// layers invisible to transmission rays and what lies beyond take nothing.
TEST(Vx3DelightRenderTrace, TransmissionThroughLayersIsTheProductOfTheirClearness)
{
    struct Case
    {
        const char* what;
        std::string layers;
        VxVec3 expected;
    } cases[] = {
        {"no layer", "", {1, 1, 1}},
        {"one layer of 0.5", layer(1, "Opacity 0.5 0.5 0.5\n"), {0.5f, 0.5f, 0.5f}},
        {"three coloured layers",
         layer(1, "Opacity 0.5 0.25 0.1\n") + layer(2, "Opacity 0.5 0.5 0.2\n") + layer(3, "Opacity 0.2 0.4 0.3\n"),
         {0.5f * 0.5f * 0.8f, 0.75f * 0.5f * 0.6f, 0.9f * 0.8f * 0.7f}},
        {"four layers of 0.3",
         layer(1, "Opacity 0.3 0.3 0.3\n") + layer(2, "Opacity 0.3 0.3 0.3\n") + layer(3, "Opacity 0.3 0.3 0.3\n") +
             layer(4, "Opacity 0.3 0.3 0.3\n"),
         {0.7f * 0.7f * 0.7f * 0.7f, 0.7f * 0.7f * 0.7f * 0.7f, 0.7f * 0.7f * 0.7f * 0.7f}},
        {"an opaque layer", layer(1, "Opacity 0.5 0.5 0.5\n") + layer(2, ""), {0, 0, 0}},
        {"a layer invisible to transmission",
         layer(1, "Opacity 0.5 0.5 0.5\n") + layer(2, "Attribute \"visibility\" \"int transmission\" [0]\n"),
         {0.5f, 0.5f, 0.5f}},
        {"a layer beyond the destination", layer(1, "Opacity 0.5 0.5 0.5\n") + layer(20, ""), {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The source lies on a square of its own in z = 0.
        const Traced t(world(layer(0, "") + c.layers));
        ASSERT_TRUE(t.errors.empty()) << t.errors.front();
        const VxRtSurfacePoint at = t.pointHit({0, 0, -1}, {0, 0, 1});
        const VxVec3 destination(0.5f, 0.25f, 10);
        const VxVec3 passed = t.tracer().transmission(at, 0, at.P, destination);
        const VxVec3 shadowed = t.tracer().shadow(at, 0, at.P, destination);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(passed[k], c.expected[k], 1e-5) << k;
            EXPECT_NEAR(shadowed[k], 1 - c.expected[k], 1e-5) << k;
        }
    }
}

// Two facing mirrors, each adding the ambient light it reflects to what it
// sees: a trace from one of them shades one mirror per ray depth up to the
// limit, Option "trace" "maxdepth" or a mirror's "maxspeculardepth", so it
// sees as many times the ambient light as it takes bounces.
TEST(Vx3DelightRenderTrace, FacingMirrorsStopAtTheRayDepthLimit)
{
    struct Case
    {
        const char* what;
        std::string options, attributes;
        float bounces;
    } cases[] = {
        {"no option: 2", "", "", 2},
        {"maxdepth 0", "Option \"trace\" \"maxdepth\" [0]\n", "", 0},
        {"maxdepth 1", "Option \"trace\" \"maxdepth\" [1]\n", "", 1},
        {"maxdepth 5", "Option \"trace\" \"maxdepth\" [5]\n", "", 5},
        {"maxdepth 9", "Option \"trace\" \"maxdepth\" [9]\n", "", 9},
        // Each depth is a level of recursion on a render thread's stack: at most 64, whatever a file asks.
        {"maxdepth 10000000", "Option \"trace\" \"maxdepth\" [10000000]\n", "", 64},
        {"maxdepth 5, the mirrors' maxspeculardepth 3", "Option \"trace\" \"maxdepth\" [5]\n",
         "Attribute \"trace\" \"maxspeculardepth\" [3]\n", 3},
    };
    const std::string mirror =
        "Surface \"shinymetal\" \"Ka\" [1] \"Ks\" [0] \"Kr\" [1] \"texturename\" [\"raytrace\"]\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Traced t(c.options +
                       world("LightSource \"ambientlight\" 1 \"intensity\" [0.1]\n" + c.attributes + mirror +
                             "Polygon \"P\" [-5 -5 -1  5 -5 -1  5 5 -1  -5 5 -1]\n"
                             "Polygon \"P\" [-5 -5 1  5 -5 1  5 5 1  -5 5 1]\n"));
        ASSERT_TRUE(t.errors.empty()) << t.errors.front();
        const VxRtSurfacePoint at = t.pointHit({0, 0, 0}, {0, 0, -1});
        const VxVec3 seen = t.tracer().trace(at, 0, at.P, VxVec3(0, 0, 1));
        EXPECT_NEAR(seen.x, 0.1f * c.bounces, 1e-5);
        // environment("raytrace") takes the same limit.
        EXPECT_NEAR(t.tracer().environment(at, 0, VxVec3(0, 0, 1)).y, 0.1f * c.bounces, 1e-5);
    }
}

// trace sees what the camera does not, and not what trace rays do not.
TEST(Vx3DelightRenderTrace, TraceRaysFollowTheirOwnVisibility)
{
    struct Case
    {
        const char* what;
        std::string attributes;
        float red;
    } cases[] = {
        {"visible", "", 1},
        {"hidden from the camera", "Attribute \"visibility\" \"int camera\" [0]\n", 1},
        {"hidden from trace rays", "Attribute \"visibility\" \"int trace\" [0]\n", 0},
        {"hidden from transmission rays", "Attribute \"visibility\" \"int transmission\" [0]\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Traced t(world(floorSquare(10) + "AttributeBegin\n" + c.attributes +
                             "Surface \"constant\"\nColor 1 0 0\nTranslate 0 3 0\nSphere 1 -1 1 360\nAttributeEnd\n"));
        ASSERT_TRUE(t.errors.empty()) << t.errors.front();
        const VxRtSurfacePoint at = origin(t);
        EXPECT_NEAR(t.tracer().trace(at, 0, at.P, VxVec3(0, 1, 0)).x, c.red, 1e-5);
        const float open = c.red > 0 ? 1 : 0;
        EXPECT_NEAR(t.tracer().indirectdiffuse(at, 0, at.P, VxVec3(0, 1, 0), {16, 1e30f, 0.01f}).x, open, 1e-5);
    }
}

// Through a whole render: an orthographic camera between the mirrors sees the
// first one and, with each ray depth up to Option "trace" "maxdepth", one more.
TEST(Vx3DelightRenderTrace, ARenderedMirrorShowsOneReflectionPerRayDepth)
{
    for (int depth : {0, 1, 3, 6}) {
        SCOPED_TRACE(depth);
        std::vector<std::string> errors;
        const vxribrender::Picture p = vxribrender::render(
            vxribrender::orthographic(4, 1, 1) + "Option \"trace\" \"maxdepth\" [" + std::to_string(depth) + "]\n",
            "LightSource \"ambientlight\" 1 \"intensity\" [0.1]\n"
            "Surface \"shinymetal\" \"Ka\" [1] \"Ks\" [0] \"Kr\" [1] \"texturename\" [\"raytrace\"]\n"
            "Polygon \"P\" [-5 -5 -1  5 -5 -1  5 5 -1  -5 5 -1]\n"
            "Polygon \"P\" [-5 -5 1  5 -5 1  5 5 1  -5 5 1]\n",
            errors, "");
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(p.width, 4);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p.rgba[k], 0.1f * float(depth + 1), 1.0 / 255) << k; // through 8 bits
    }
}

// An area light's soft shadow, whose samples are seeded from the pixel and
// the sample alone: the same floats at any thread count and bucket size.
TEST(Vx3DelightRenderTrace, AnAreaLightRenderIsTheSameForEveryThreadCountAndBucketSize)
{
    const std::string light = "AttributeBegin\nAttribute \"visibility\" \"int camera\" [0]\n"
                              "AreaLightSource \"arealight\" \"square\" \"intensity\" [4]\n"
                              "Polygon \"P\" [-1 -1 16  1 -1 16  1 1 16  -1 1 16]\nAttributeEnd\n"
                              "Illuminate \"square\" 1\nSurface \"matte\"\n"
                              "Polygon \"P\" [-5 -5 20  5 -5 20  5 5 20  -5 5 20]\n";
    const std::string occluder = "Polygon \"P\" [-0.7 -0.7 18  0.7 -0.7 18  0.7 0.7 18  -0.7 0.7 18]\n";
    auto render = [&](int threads, int bucket, bool occluded = true) {
        std::vector<std::string> errors;
        const vxribrender::Picture p = vxribrender::render(
            vxribrender::orthographic(40, 4, 2) + "Option \"limits\" \"integer threads\" [" + std::to_string(threads) +
                "] \"bucketsize\" [" + std::to_string(bucket) + " " + std::to_string(bucket) + "]\n",
            light + (occluded ? occluder : ""), errors, "");
        EXPECT_TRUE(errors.empty()) << errors.front();
        return p.rgba;
    };
    const std::vector<float> reference = render(1, 16);
    ASSERT_EQ(reference.size(), 40u * 40u * 4u);
    // A penumbra: pixels partly lit, against the floor without the occluder.
    const std::vector<float> open = render(1, 16, false);
    int partly = 0;
    for (size_t k = 0; k < reference.size(); k += 4)
        partly += reference[k] > 0.05f * open[k] && reference[k] < 0.95f * open[k];
    EXPECT_GT(partly, 100);
    const struct
    {
        int threads, bucket;
    } cases[] = {{4, 16}, {4, 5}, {8, 3}, {1, 40}};
    for (const auto& c : cases)
        EXPECT_TRUE(render(c.threads, c.bucket) == reference) << c.threads << " threads, buckets of " << c.bucket;
}

// A compiled shader's occlusion, seeded from the pixel and the sample alone as
// the built-in shading's is: the same floats at any thread count and bucket size.
TEST(Vx3DelightRenderTrace, ACompiledShadersOcclusionIsTheSameForEveryThreadCountAndBucketSize)
{
    const std::string dir = vxtest::makeTempDir(QStringLiteral("vmocclusion")).toStdString();
    const VxSlCompileResult compiled = vxSlCompileText(
        dir + "/vmocc.sl", "surface vmocc() { Ci = 1 - occlusion(P, faceforward(normalize(N), I), 16); Oi = 1; }\n", {},
        true);
    ASSERT_TRUE(compiled.ok && compiled.description.hasProgram);
    {
        std::ofstream out(dir + "/vmocc.sdl", std::ios::binary);
        out << vxSlWriteDescription(compiled.description);
        ASSERT_TRUE(out.good());
    }
    const std::string world = "Surface \"vmocc\"\nPolygon \"P\" [-5 -5 20  5 -5 20  5 5 20  -5 5 20]\n"
                              "TransformBegin\nTranslate 0 0 19.2\nSphere 0.7 -0.7 0.7 360\nTransformEnd\n";
    auto render = [&](int threads, int bucket) {
        std::vector<std::string> errors;
        const vxribrender::Picture p = vxribrender::render(
            "Option \"searchpath\" \"shader\" [\"" + dir + "\"]\n" + vxribrender::orthographic(32, 2, 2) +
                "Option \"limits\" \"integer threads\" [" + std::to_string(threads) + "] \"bucketsize\" [" +
                std::to_string(bucket) + " " + std::to_string(bucket) + "]\n",
            world, errors, "", "rgbaz");
        EXPECT_TRUE(errors.empty()) << errors.front();
        return p.rgba;
    };
    const std::vector<float> reference = render(1, 16);
    ASSERT_EQ(reference.size(), 32u * 32u * 4u);
    // Partly occluded pixels around the ball, whose noise the seeds decide.
    int partly = 0;
    for (size_t k = 0; k < reference.size(); k += 4)
        partly += reference[k] > 0.05f && reference[k] < 0.95f;
    EXPECT_GT(partly, 100);
    const struct
    {
        int threads, bucket;
    } cases[] = {{4, 16}, {4, 5}, {8, 3}};
    for (const auto& c : cases)
        EXPECT_TRUE(render(c.threads, c.bucket) == reference) << c.threads << " threads, buckets of " << c.bucket;
}

// A light whose shadows are traced passes a see-through sheet by 1 - its opacity.
TEST(Vx3DelightRenderTrace, TracedShadowsPassSeeThroughSurfacesByTheirOpacity)
{
    auto lit = [](const std::string& sheet) {
        const Traced t(world("LightSource \"pointlight\" 1 \"intensity\" [10] \"from\" [0 3 0] \"shadowname\" "
                             "[\"raytrace\"]\nAttributeBegin\nSurface \"matte\"\n" +
                             floorSquare(10) + "AttributeEnd\nAttributeBegin\n" + sheet + "AttributeEnd\n"));
        EXPECT_TRUE(t.errors.empty()) << t.errors.front();
        VxVec3 Ci, Oi;
        t.shading->shade(t.pointHit({0, 1, 0.5f}, normalize(VxVec3(0, -1, -0.5f))), 0, Ci, Oi);
        return Ci;
    };
    const VxVec3 open = lit("");
    ASSERT_GT(open.x, 0.1f);
    const struct
    {
        const char* opacity;
        VxVec3 passed;
    } cases[] = {{"0.5 0.5 0.5", {0.5f, 0.5f, 0.5f}}, {"0.25 0.5 0.75", {0.75f, 0.5f, 0.25f}}, {"1 1 1", {0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacity);
        const VxVec3 shadowed = lit(std::string("Opacity ") + c.opacity + "\nTranslate 0 1.5 0\n" + floorSquare(5));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(shadowed[k], open[k] * c.passed[k], 1e-5) << k;
    }
}
