// The standard shaders' compiled programs, run by the VM, against the
// renderer's built-in versions of them: the same scenes shaded both ways,
// point by point, within 1e-4 in every channel.

#include "render/geometry/geometry.h"
#include "render/shading/shading.h"
#include "shadingsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// The standard shaders come from the build's home, as a render finds them.
class SlvmEquivalence : public ::testing::Test
{
protected:
    // The member is built before the test body and destroyed after it, so DELIGHT still names that
    // home while both shadings are made and run.
    vxshading::BuildHome home;
};

// A label shown on failure, and the RIB that frame() puts between WorldBegin and WorldEnd.
struct Case
{
    const char* what;
    std::string world;
};

// A perspective camera at the origin looking down +z; the world between.
std::string frame(const std::string& world)
{
    // Projection and clipping are options, so they come before WorldBegin. WorldEnd is appended
    // directly, so the world text has to end in white space.
    return "Projection \"perspective\" \"fov\" [60]\nClipping 1 20\nWorldBegin\n" + world + "WorldEnd\n";
}

// No Surface is set here, so the objects take the one a case puts before them. The transform
// blocks keep the spheres' translations off the floor polygon, whose Opacity differs in each
// channel and so shows in the comparison of Oi.
const std::string objects = "Color [0.8 0.5 0.3]\n"
                            "TransformBegin\nTranslate -1 0 6\nSphere 1 -1 1 360\nTransformEnd\n"
                            "TransformBegin\nTranslate 1.2 0.3 7\nSphere 1.2 -1.2 1.2 360\nTransformEnd\n"
                            "Color [0.4 0.6 0.9]\nOpacity [0.7 0.8 0.9]\n"
                            "Polygon \"P\" [-6 -2 3  6 -2 3  6 -2 12  -6 -2 12]\n";

// A light shines only on objects that follow it in the RIB, so this text leads a case. Point and
// spot lights fall off with the squared distance: the spotlight is 6 from its target, which gets
// 20 / 36, about 0.56.
const std::string lights =
    "LightSource \"ambientlight\" 1 \"intensity\" [0.2]\n"
    "LightSource \"distantlight\" 2 \"from\" [0 5 0] \"to\" [1 0 5] \"intensity\" [0.7]\n"
    "LightSource \"pointlight\" 3 \"from\" [2 3 3] \"intensity\" [9] \"lightcolor\" [1 0.9 0.8]\n"
    "LightSource \"spotlight\" 4 \"from\" [-3 4 2] \"to\" [-1 0 6] \"intensity\" [20] "
    "\"coneangle\" [0.35] \"conedeltaangle\" [0.1]\n";

// Max |built-in - compiled| over a grid of camera rays.
double difference(const std::string& rib, int* shaded)
{
    vxshading::Scene s(frame(rib));
    for (const std::string& e : s.errors)
        ADD_FAILURE() << e;
    std::vector<std::string> messages;
    // The sink keeps a reference to messages, which is declared first so that it outlives the
    // geometry and both shadings.
    const VxRiErrorSink sink = [&](int, int, const char* text) { messages.push_back(text); };
    VxRtGeometry geometry(s.scene(), sink, 1);
    // Both shadings share one geometry, and below one surface point for each ray, so a difference
    // can come only from how they shade.
    VxRtShading builtIn(s.scene(), geometry, sink, false);
    VxRtShading compiled(s.scene(), geometry, sink, true);
    for (const std::string& m : messages)
        ADD_FAILURE() << m;
    double worst = 0;
    *shaded = 0;
    const int n = 48;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const VxVec3 org(0, 0, 0);
            // The ray goes through the centre of its cell on the z = 1 plane, so x and y there run
            // from -0.5875 to 0.5875.
            const VxVec3 dir = normalize(VxVec3(-0.6f + 1.2f * (x + 0.5f) / n, -0.6f + 1.2f * (y + 0.5f) / n, 1));
            VxRtHit hit;
            if (!geometry.intersect(org, dir, 0, 100, 0, hit))
                continue;
            const VxRtSurfacePoint sp = geometry.surfacePoint(hit, org, dir, 0);
            VxVec3 Ci[2], Oi[2];
            builtIn.shade(sp, 0, Ci[0], Oi[0]);
            compiled.shade(sp, 0, Ci[1], Oi[1]);
            ++*shaded;
            // Opacity is compared along with colour, so a shader that gets only Oi wrong fails as
            // well.
            const float a[6] = {Ci[0].x, Ci[0].y, Ci[0].z, Oi[0].x, Oi[0].y, Oi[0].z};
            const float b[6] = {Ci[1].x, Ci[1].y, Ci[1].z, Oi[1].x, Oi[1].y, Oi[1].z};
            for (int k = 0; k < 6; ++k)
                worst = std::max(worst, std::fabs(double(a[k]) - double(b[k])));
        }
    return worst;
}

TEST_F(SlvmEquivalence, TheCompiledStandardShadersShadeAsTheBuiltInOnes)
{
    const Case cases[] = {
        {"matte", lights + "Surface \"matte\" \"Kd\" [0.8]\n" + objects},
        {"plastic", lights + "Surface \"plastic\" \"roughness\" [0.2] \"specularcolor\" [1 0.5 0.5]\n" + objects},
        {"plastic with its defaults", lights + "Surface \"plastic\"\n" + objects},
        {"metal", lights + "Surface \"metal\" \"Ks\" [0.7]\n" + objects},
        {"shinymetal without a map", lights + "Surface \"shinymetal\"\n" + objects},
        {"shinymetal tracing its reflections",
         lights + "Surface \"shinymetal\" \"Kr\" [0.8] \"texturename\" [\"raytrace\"]\n" + objects},
        {"paintedplastic without a map", lights + "Surface \"paintedplastic\" \"Kd\" [0.6]\n" + objects},
        {"constant", lights + "Surface \"constant\"\n" + objects},
        {"defaultsurface", "Surface \"defaultsurface\"\n" + objects},
        {"fog",
         lights + "Atmosphere \"fog\" \"distance\" [5] \"background\" [0.1 0.2 0.3]\nSurface \"plastic\"\n" + objects},
        {"depthcue", lights +
                         "Atmosphere \"depthcue\" \"mindistance\" [0.2] \"maxdistance\" [0.6] "
                         "\"background\" [0.3 0.2 0.1]\nSurface \"matte\"\n" +
                         objects},
        {"raytraced shadows of every light",
         "LightSource \"distantlight\" 2 \"from\" [0 5 0] \"to\" [0.5 0 5] \"shadowname\" \"raytrace\"\n"
         "LightSource \"pointlight\" 3 \"from\" [2 3 3] \"intensity\" [9] \"shadowname\" \"raytrace\"\n"
         "LightSource \"spotlight\" 4 \"from\" [-3 4 2] \"to\" [-1 0 6] \"intensity\" [20] \"coneangle\" [0.6] "
         "\"shadowname\" \"raytrace\"\nSurface \"plastic\"\n" +
             objects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int shaded = 0;
        EXPECT_LE(difference(c.world, &shaded), 1e-4);
        // With no hits the worst difference would stay 0 and the check above would pass. The floor
        // gives enough: rows y = 0 to 15 meet its plane at z = 3.4 to 9.4, which makes 16 * 48 =
        // 768 rays that hit it or a sphere before it.
        EXPECT_GT(shaded, 500); // the scene is in view
    }
}

} // namespace
