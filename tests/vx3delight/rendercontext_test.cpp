/*
 * Drives a Vx3DelightDll through its Vi calls and checks the scene it records, fetched with
 * renderScene under the handle that ViBegin returned. The first test builds a world from options,
 * a camera, lights, nested blocks and motion; the second looks only at the order in which
 * transformations combine. Both map points through the recorded matrices and compare them within a
 * tolerance. The scene has to be inspected before ViEnd, after which the lookup gives null.
 */
#include "ribsupport.h"

#include "render/scene/riscene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

void displayCallback() {}

// A point through a recorded transformation (row vector times matrix).
std::array<float, 3> apply(const VxRiMatrix& m, float x, float y, float z)
{
    std::array<float, 3> r{};
    // Row 3 of the matrix holds the translation. There is no division by w, so the result is right
    // only for matrices whose last column is 0, 0, 0, 1, not for a perspective projection.
    for (int j = 0; j < 3; ++j)
        r[j] = x * m.m[0][j] + y * m.m[1][j] + z * m.m[2][j] + m.m[3][j];
    return r;
}

// The tolerance is needed because a rotation by 90 degrees can leave tiny float remainders where
// the exact answer is 0.
MATCHER_P3(IsPoint, x, y, z, "")
{
    return std::abs(arg[0] - x) < 1e-5f && std::abs(arg[1] - y) < 1e-5f && std::abs(arg[2] - z) < 1e-5f;
}

TEST(Vx3DelightRenderContext, RecordsOptionsCameraLightsShadersAndGeometry)
{
    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    // The error list is shared state, so it is emptied first; otherwise the later check that it is
    // empty could fail on errors recorded earlier.
    vx3dtest::reported().clear();
    VtContextHandle context = ri.ViBegin(nullptr);

    int threads = 2;
    float fov = 40;
    void* function = reinterpret_cast<void*>(&displayCallback);
    const char* keyName = "key";
    float intensity = 3;
    float red[3] = {1, 0, 0};
    float kd = 0.7f;
    // Four corners of a unit square at z = 0, used by both the mesh and the polygon. The two
    // triangles below share the corners 0 and 2, and their highest index, 3, asks for 4 points,
    // thus 12 floats.
    float p[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    int nverts[2] = {3, 3};
    int verts[6] = {0, 1, 2, 0, 2, 3};
    float st[8] = {0, 0, 1, 0, 1, 1, 0, 1}; // varying: one pair per point

    ri.ViOption("limits", "integer threads", &threads, VI_NULL);
    ri.ViFormat(320, 240, 1);
    ri.ViPixelFilter(ViCatmullRomFilter, 4, 4);
    ri.ViPixelSamples(4, 4);
    ri.ViProjection(VI_PERSPECTIVE, VI_FOV, &fov, VI_NULL);
    ri.ViDisplay("out.tif", "framebuffer", "rgba", "function", &function, VI_NULL);
    // Given before ViWorldBegin, this goes to the camera alone: the sphere's origin is later
    // expected at 0, 0, 0 and not at 0, 0, 5.
    ri.ViTranslate(0, 0, 5); // world to camera
    ri.ViWorldBegin();
    VtLightHandle key = ri.ViLightSource("spotlight", VI_HANDLEID, &keyName, VI_INTENSITY, &intensity, VI_NULL);
    VtLightHandle fill = ri.ViLightSource("ambientlight", VI_NULL);
    ri.ViAttributeBegin();
    ri.ViColor(red);
    // Switched off inside the attribute block, so the mesh sees only "key", while the polygon
    // after ViAttributeEnd sees both lights again.
    ri.ViIlluminate(fill, 0);
    ri.ViSurface("plastic", VI_KD, &kd, VI_NULL);
    ri.ViTransformBegin();
    ri.ViTranslate(1, 2, 3);
    ri.ViPointsPolygons(2, nverts, verts, VI_P, p, VI_ST, st, VI_NULL);
    ri.ViTransformEnd();
    ri.ViSphere(1, -1, 1, 360, VI_NULL);
    ri.ViAttributeEnd();
    // The two translations are samples of one motion, at times 0 and 1, and do not add up. The
    // polygon that follows must carry both matrices.
    ri.ViMotionBegin(2, 0.0, 1.0);
    ri.ViTranslate(0, 0, 0);
    ri.ViTranslate(2, 0, 0);
    ri.ViMotionEnd();
    ri.ViPolygon(4, VI_P, p, VI_NULL);
    p[0] = 99; // the scene keeps its own copy
    ri.ViWorldEnd();

    const VxRiScene* scene = ri.renderScene(context);
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(vx3dtest::reported().empty());
    EXPECT_EQ(scene->worldsEnded, 1);
    EXPECT_FALSE(scene->inWorld);

    const VxRiOptions& o = scene->options;
    EXPECT_EQ(o.xResolution, 320);
    EXPECT_EQ(o.yResolution, 240);
    EXPECT_EQ(o.filter, &ViCatmullRomFilter);
    EXPECT_EQ(o.pixelSamples[0], 4);
    EXPECT_EQ(o.projection.name, "perspective");
    ASSERT_NE(o.projection.params.find("fov"), nullptr);
    EXPECT_EQ(o.projection.params.find("fov")->floats, std::vector<float>{40});
    ASSERT_EQ(o.named.count("limits"), 1u);
    EXPECT_EQ(o.named.at("limits").find("threads")->ints, std::vector<int>{2});
    ASSERT_EQ(o.displays.size(), 1u);
    // The render context keeps the callback the file would lose.
    EXPECT_EQ(o.displays[0].params.find("function")->pointers, std::vector<void*>{function});
    EXPECT_THAT(apply(scene->worldToCamera.samples[0], 0, 0, 0), IsPoint(0, 0, 5));

    ASSERT_EQ(scene->lights.size(), 2u);
    EXPECT_STREQ(key, "key");
    EXPECT_STREQ(fill, "1");
    EXPECT_EQ(scene->lights[0].handle, "key");
    EXPECT_EQ(scene->lights[0].shader.name, "spotlight");
    // The handle parameter names the light and must not stay behind among the shader's own
    // parameters.
    EXPECT_EQ(scene->lights[0].shader.params.find("__handleid"), nullptr);
    EXPECT_EQ(scene->lights[0].shader.params.find("intensity")->floats, std::vector<float>{3});

    ASSERT_EQ(scene->primitives.size(), 3u);
    const VxRiPrimitive& mesh = scene->primitives[0];
    EXPECT_EQ(mesh.kind, VxRiPrimitiveKind::PointsPolygons);
    EXPECT_EQ(mesh.samples[0].verts, std::vector<int>(verts, verts + 6));
    EXPECT_EQ(mesh.samples[0].primvars.find("P")->floats.size(), 12u);
    EXPECT_EQ(mesh.samples[0].primvars.find("st")->floats, std::vector<float>(st, st + 8));
    EXPECT_EQ(mesh.samples[0].primvars.find("st")->storageClass, VxRiClass::Varying);
    EXPECT_THAT(apply(mesh.objectToWorld.samples[0], 0, 0, 0), IsPoint(1, 2, 3));
    EXPECT_EQ(mesh.attributes->color[0], 1);
    EXPECT_EQ(mesh.attributes->color[1], 0);
    EXPECT_EQ(mesh.attributes->surface.name, "plastic");
    EXPECT_EQ(mesh.attributes->lightsOn, std::vector<std::string>{"key"});

    const VxRiPrimitive& sphere = scene->primitives[1];
    EXPECT_EQ(sphere.kind, VxRiPrimitiveKind::Sphere);
    EXPECT_THAT(apply(sphere.objectToWorld.samples[0], 0, 0, 0), IsPoint(0, 0, 0));
    // Only transformation calls lie between the mesh and the sphere, so their attributes must be
    // equal although their matrices differ.
    EXPECT_EQ(sphere.attributes, mesh.attributes);

    // After AttributeEnd: the colour, surface and lights are as before the block.
    const VxRiPrimitive& polygon = scene->primitives[2];
    EXPECT_EQ(polygon.attributes->color[1], 1);
    EXPECT_TRUE(polygon.attributes->surface.name.empty());
    EXPECT_EQ(polygon.attributes->lightsOn, (std::vector<std::string>{"key", "1"}));
    EXPECT_EQ(polygon.samples[0].primvars.find("P")->floats[0], 0);
    EXPECT_EQ(polygon.objectToWorld.times, (std::vector<float>{0, 1}));
    ASSERT_EQ(polygon.objectToWorld.samples.size(), 2u);
    EXPECT_THAT(apply(polygon.objectToWorld.samples[1], 0, 0, 0), IsPoint(2, 0, 0));

    ri.ViEnd();
    EXPECT_EQ(ri.renderScene(context), nullptr);
}

TEST(Vx3DelightRenderContext, ComposesTransformationsTheRenderManWay)
{
    Vx3DelightDll ri;
    VtContextHandle context = ri.ViBegin(nullptr);
    ri.ViWorldBegin();
    ri.ViTranslate(1, 0, 0);
    ri.ViRotate(90, 0, 0, 1);
    ri.ViScale(2, 2, 2);
    // Stores the current transformation under a name, so it can be read without a primitive.
    // Traced for the point 1, 0, 0: the scale gives 2, 0, 0, the rotation 0, 2, 0 and the
    // translation 1, 2, 0. The opposite order would end at 0, 4, 0.
    ri.ViCoordinateSystem("object");
    ri.ViWorldEnd();
    const VxRiScene* scene = ri.renderScene(context);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->coordinateSystems.count("object"), 1u);
    // The last transformation given applies first: scale, rotate, then translate.
    EXPECT_THAT(apply(scene->coordinateSystems.at("object").samples[0], 1, 0, 0), IsPoint(1, 2, 0));
    ri.ViEnd();
}

} // namespace
