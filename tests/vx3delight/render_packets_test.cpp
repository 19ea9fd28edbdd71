// Camera rays in packets: Embree's packet kernels find the same hits as its
// single-ray ones, bit for bit, on the benchmark's scenes, and the images the
// renderer makes with packets are those it makes one ray at a time.

#include "render/camera.h"
#include "render/geometry/geometry.h"
#include "render/renderer.h"
#include "render/scene/scenebuilder.h"
#include "render/trace/sampling.h"
#include "render/trace/tracer.h"
#include "ri/ribreader.h"
#include "ribrender_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Width = 96, Height = 54;

std::string lights(bool tracedShadows)
{
    return std::string("LightSource \"ambientlight\" 1 \"intensity\" [0.15]\n"
                       "LightSource \"spotlight\" 2 \"from\" [4 8 -6] \"to\" [0 0 0] \"intensity\" [150] "
                       "\"coneangle\" [1]") +
           (tracedShadows ? " \"string shadowname\" \"raytrace\"" : "") +
           "\nLightSource \"distantlight\" 3 \"from\" [0 0 0] \"to\" [0.3 -0.5 1] \"intensity\" [0.6]\n";
}

// The benchmark's scenes, small: 25 plastic spheres before a matte wall, lit
// by a spot and a distant light (the spot's shadows traced or not); columns
// of 30 see-through layers; a height field of plastic triangles.
struct Scene
{
    const char* name;
    std::string rib; // up to WorldEnd, without a Display
};

std::vector<Scene> scenes()
{
    const std::string perspective = "Format " + std::to_string(Width) + " " + std::to_string(Height) +
                                    " 1\nProjection \"perspective\" \"fov\" [40]\nTranslate 0 0 12\n";
    auto uniform = [&](bool shadows) {
        std::ostringstream out;
        out << perspective << "WorldBegin\n"
            << lights(shadows)
            << "AttributeBegin\nColor [0.7 0.7 0.7]\nSurface \"matte\"\n"
               "Polygon \"P\" [-40 -40 3 -40 40 3 40 40 3 40 -40 3]\nAttributeEnd\n";
        for (int i = 0; i < 25; ++i)
            out << "AttributeBegin\nColor [" << 0.2f + 0.03f * float(i) << " 0.5 " << 0.9f - 0.03f * float(i)
                << "]\nSurface \"plastic\"\nTranslate " << 2.2f * float(i % 5 - 2) << " " << 1.9f * float(i / 5 - 2)
                << " 0\nSphere 0.8 -0.8 0.8 360\nAttributeEnd\n";
        out << "WorldEnd\n";
        return out.str();
    };
    std::ostringstream stripes;
    stripes << "Format " << Width << " " << Height << " 1\nProjection \"orthographic\"\nScreenWindow 0 " << Width << " "
            << -Height << " 0\nWorldBegin\nLightSource \"ambientlight\" 1 \"intensity\" [1]\n"
            << "AttributeBegin\nColor [0.5 0.5 0.5]\nSurface \"matte\"\nPolygon \"P\" [0 0 100 " << Width << " 0 100 "
            << Width << " " << -Height << " 100 0 " << -Height << " 100]\nAttributeEnd\n";
    for (int s = 0; s < 3; ++s) {
        const float x0 = float(32 * s) + 0.5f, x1 = x0 + 15;
        for (int layer = 0; layer < 30; ++layer)
            stripes << "AttributeBegin\nColor [0.9 " << 0.3f + 0.02f * float(layer)
                    << " 0.2]\nOpacity [0.1 0.1 0.1]\nSurface \"matte\"\nPolygon \"P\" [" << x0 << " 0 " << 10 + layer
                    << " " << x1 << " 0 " << 10 + layer << " " << x1 << " " << -Height << " " << 10 + layer << " " << x0
                    << " " << -Height << " " << 10 + layer << "]\nAttributeEnd\n";
    }
    stripes << "WorldEnd\n";
    const int n = 40;
    std::ostringstream mesh;
    mesh << perspective << "WorldBegin\n" << lights(false) << "Surface \"plastic\"\nPointsPolygons [";
    for (int i = 0; i < n * n; ++i)
        mesh << "4 ";
    mesh << "] [";
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i;
            mesh << a << " " << a + 1 << " " << a + n + 2 << " " << a + n + 1 << " ";
        }
    mesh << "] \"P\" [";
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = -9 + 18 * float(i) / float(n), y = -5.5f + 11 * float(j) / float(n);
            mesh << x << " " << y << " " << 0.4f * std::sin(3 * x) * std::cos(2 * y) << " ";
        }
    mesh << "]\nWorldEnd\n";
    return {{"uniform", uniform(false)},
            {"uniform, ray-traced shadows", uniform(true)},
            {"stripes", stripes.str()},
            {"mesh", mesh.str()}};
}

// The scene a RIB text records, kept past its WorldEnd.
struct Recorded
{
    std::vector<std::string> errors;
    VxRiErrorSink sink = [this](int, int, const char* text) { errors.push_back(text); };
    VxRiSceneBuilder builder{sink};

    explicit Recorded(const std::string& rib)
    {
        VxRibReader reader(builder, sink);
        reader.read(rib, "scene.rib");
    }
};

bool same(const VxRtHit& a, const VxRtHit& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// Camera rays through every pixel (four places in each), the rays on through
// the layers behind each hit, and rays from each hit towards the spot light:
// every hit of the packet kernels is the single-ray kernels' hit, bit for bit,
// but for the few rays through an edge two triangles share.
TEST(Vx3DelightRenderPackets, EmbreePacketsAndSingleRaysFindTheSameHits)
{
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        const Recorded recorded(scene.rib);
        ASSERT_TRUE(recorded.errors.empty()) << recorded.errors.front();
        const VxRiScene& s = recorded.builder.scene();
        const VxRtCamera camera(s.options, s.worldToCamera);
        const VxRtGeometry geometry(s, VxRiErrorSink(), 1, &camera);
        std::vector<VxRtRay> rays;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                for (int k = 0; k < 4; ++k) {
                    VxRtRay r;
                    camera.ray(float(x) + 0.25f + 0.5f * float(k % 2), float(y) + 0.25f + 0.5f * float(k / 2), 0, r.org,
                               r.dir);
                    r.tfar = 1e30f;
                    rays.push_back(r);
                }
        size_t hitsCompared = 0, edges = 0;
        for (int round = 0; round < 3; ++round) {
            std::vector<VxRtHit> packed(rays.size()), single(rays.size());
            std::vector<unsigned char> packedFound(rays.size()), singleFound(rays.size());
            geometry.intersect(rays.data(), rays.size(), packed.data(), packedFound.data(), true);
            geometry.intersect(rays.data(), rays.size(), single.data(), singleFound.data(), false);
            std::vector<VxRtRay> next;
            for (size_t i = 0; i < rays.size(); ++i) {
                ASSERT_EQ(bool(packedFound[i]), bool(singleFound[i])) << "ray " << i << " of round " << round;
                if (!singleFound[i])
                    continue;
                const VxRtHit &a = packed[i], &b = single[i];
                if (!same(a, b)) {
                    // A ray through the edge two triangles share may be given
                    // either; it meets both at the edge, at the same distance.
                    auto onEdge = [](const VxRtHit& h) { return std::min({h.u, h.v, 1 - h.u - h.v}) < 1e-6f; };
                    ASSERT_TRUE(a.object == b.object && a.triangle != b.triangle && a.t == b.t && onEdge(a) &&
                                onEdge(b))
                        << "ray " << i << " of round " << round << ": t " << a.t << " / " << b.t << ", u " << a.u
                        << " / " << b.u << ", v " << a.v << " / " << b.v << ", object " << a.object << " / " << b.object
                        << ", triangle " << a.triangle << " / " << b.triangle;
                    ++edges;
                }
                ++hitsCompared;
                const VxRtRay& r = rays[i];
                const VxVec3 P = r.org + r.dir * single[i].t;
                if (round == 0) {
                    VxRtRay shadow;
                    shadow.org = P;
                    shadow.dir = VxVec3(4, 8, -6) - P;
                    shadow.tnear = 1e-4f;
                    shadow.tfar = 0.9999f;
                    next.push_back(shadow);
                }
                VxRtRay behind = r;
                behind.tnear = single[i].t * (1 + 1e-5f) + 1e-6f;
                next.push_back(behind);
            }
            rays = next;
        }
        EXPECT_GT(hitsCompared, size_t(Width * Height));
        EXPECT_LE(edges, hitsCompared / 100); // the wall's diagonal meets the regular places of the pixels
    }
}

// From the point each camera ray hits, 64 directions over its hemisphere
// (with the tracer's own sequence and lift) and a ray towards the spot light:
// Embree's packets block each ray exactly when its single-ray kernel does.
TEST(Vx3DelightRenderPackets, EmbreePacketsAndSingleRaysAgreeOnOcclusion)
{
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        const Recorded recorded(scene.rib);
        ASSERT_TRUE(recorded.errors.empty()) << recorded.errors.front();
        const VxRiScene& s = recorded.builder.scene();
        const VxRtCamera camera(s.options, s.worldToCamera);
        const VxRtGeometry geometry(s, VxRiErrorSink(), 1, &camera);
        std::vector<VxRtRay> rays;
        for (int y = 0; y < Height; y += 2)
            for (int x = 0; x < Width; x += 2) {
                VxVec3 org, dir;
                camera.ray(float(x) + 0.5f, float(y) + 0.5f, 0, org, dir);
                VxRtHit hit;
                if (!geometry.intersect(org, dir, 0, 1e30f, 0, hit))
                    continue;
                VxRtSurfacePoint at = geometry.surfacePoint(hit, org, dir, 0);
                at.key = {x, y, 0, 0};
                const VxRtSequence sequence(at.key, VxRtIntegral::Hemisphere, 0);
                const VxVec3 N = dot(at.Ng, dir) < 0 ? at.Ng : at.Ng * -1.0f;
                for (uint32_t j = 0; j < 64; ++j) {
                    float u, v;
                    sequence.point(j, u, v);
                    const VxVec3 d = vxRtCosineDirection(N, float(M_PI / 2), u, v);
                    rays.push_back(VxRtRay{VxRtTracer::lifted(at, at.P, d), d, 0, 1e30f, 0});
                }
                const VxVec3 toLight = VxVec3(4, 8, -6) - at.P;
                rays.push_back(VxRtRay{VxRtTracer::lifted(at, at.P, toLight), toLight, 0, 0.9999f, 0});
            }
        std::vector<unsigned char> packed(rays.size()), single(rays.size());
        geometry.occluded(rays.data(), rays.size(), packed.data(), true);
        geometry.occluded(rays.data(), rays.size(), single.data(), false);
        size_t blocked = 0;
        for (size_t i = 0; i < rays.size(); ++i) {
            ASSERT_EQ(bool(packed[i]), bool(single[i])) << "ray " << i;
            ASSERT_EQ(bool(single[i]), geometry.occluded(rays[i].org, rays[i].dir, rays[i].tnear, rays[i].tfar, 0))
                << "ray " << i;
            blocked += single[i] ? 1 : 0;
        }
        // Both answers are common, so that the agreement says something.
        EXPECT_GT(rays.size(), size_t(64 * Width * Height / 8));
        EXPECT_GT(blocked, rays.size() / 100);
        EXPECT_LT(blocked, rays.size() - rays.size() / 100);
    }
}

namespace {

// The frame as the "file" display writes it in floats, after a render with the tracing given.
vxribrender::Picture rendered(const Scene& scene, int threads, int bucket, bool packets)
{
    vxRtSetTracing(VxRtTracing{packets, true});
    std::vector<std::string> errors;
    const std::string options = "Option \"limits\" \"integer threads\" [" + std::to_string(threads) +
                                "] \"integer[2] bucketsize\" [" + std::to_string(bucket) + " " +
                                std::to_string(bucket) + "]\n";
    const std::string rib = scene.rib;
    const size_t world = rib.find("WorldBegin\n");
    const vxribrender::Picture p =
        vxribrender::render(options + rib.substr(0, world), rib.substr(world + 11, rib.rfind("WorldEnd") - world - 11),
                            errors, "", "rgbaz");
    vxRtSetTracing(VxRtTracing{});
    EXPECT_TRUE(errors.empty()) << errors.front();
    return p;
}

} // namespace

// Each scene at 1, 8 and every thread, with 16 x 16 and 5 x 5 buckets: the
// same floats with packets as one ray at a time.
TEST(Vx3DelightRenderPackets, ImagesAreTheSameBitForBitAsOneRayAtATime)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (const Scene& scene : scenes())
        for (int threads : {1, 8, cores})
            for (int bucket : {16, 5}) {
                SCOPED_TRACE(std::string(scene.name) + ", " + std::to_string(threads) + " threads, " +
                             std::to_string(bucket) + " pixel buckets");
                const vxribrender::Picture single = rendered(scene, threads, bucket, false);
                const vxribrender::Picture packed = rendered(scene, threads, bucket, true);
                ASSERT_EQ(single.width, Width);
                ASSERT_EQ(packed.width, Width);
                double sum = 0;
                for (float v : single.rgba)
                    sum += v;
                EXPECT_GT(sum / double(single.rgba.size()), 0.02); // something was shaded
                ASSERT_EQ(single.rgba.size(), packed.rgba.size());
                EXPECT_EQ(std::memcmp(single.rgba.data(), packed.rgba.data(), single.rgba.size() * sizeof(float)), 0);
            }
}
