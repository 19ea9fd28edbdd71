// Compiled shaders found along the shader search path: a plane facing an
// orthographic camera at depth 5, colour 0.5, the probe at camera (0.5, -0.5),
// where the eye looks straight at the plane (I parallel to N).

#include "render_support.h"
#include "ribsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Writes shader descriptions into a temporary folder, renders with a search path and checks one
// pixel's grey and the errors recorded. A test first puts down the .sdl files it needs, then calls
// renderPlane, which runs one whole render and hands back the probe. The callback given to
// renderPlane picks lights and surface. Recorded errors live outside the fixture and add up over
// the renders of one test, so SetUp empties them.
void writeDescription(const QString& path, const char* kind, const char* name, const char* parameters, int count)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The parameter lines go in last, so a percent sign in them is not taken for a place marker.
    // They must end in a newline, because "end" follows directly, and count must equal their
    // number.
    file.write(QStringLiteral("vxsdl 1\nkind %1\nname \"%2\"\nparameters %3\n%4end\n")
                   .arg(kind, name)
                   .arg(count)
                   .arg(parameters)
                   .toUtf8());
}

float renderPlane(const QByteArray& searchPath, const std::function<void(Vx3DelightDll&)>& world)
{
    // Drops buckets left by an earlier render, so that the image assembled at the end holds this
    // one's only.
    vxrender::takeBuckets();
    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    const char* path = searchPath.constData();
    ri.ViOption("searchpath", "string shader", &path, VI_NULL);
    vxrender::centredSampleFrame(ri);
    ri.ViWorldBegin();
    float half[3] = {0.5f, 0.5f, 0.5f};
    ri.ViColor(half);
    // Runs after the colour is set and before the polygons, so its lights and surface apply to
    // both.
    world(ri);
    float p[12] = {-20, -20, 5, -20, 20, 5, 20, 20, 5, 20, -20, 5};
    ri.ViPolygon(4, VI_P, p, VI_NULL);
    // Lies one unit behind the first plane and is hidden by it. It is there as a second object
    // with the same surface.
    float q[12] = {-20, -20, 6, -20, 20, 6, 20, 20, 6, 20, -20, 6};
    ri.ViPolygon(4, VI_P, q, VI_NULL);
    ri.ViWorldEnd();
    ri.ViEnd();
    return vxrender::assemble(vxrender::takeBuckets(), 16, 8).grey(8, 4);
}

class ShaderPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = vxtest::makeTempDir(QStringLiteral("shaderpath"));
        vx3dtest::reported().clear();
    }

    QString dir;
};

TEST_F(ShaderPath, AnUnimplementedCompiledShaderIsSaidOnceAndShadesAsDefaultsurface)
{
    // Ka 5 would give 0.5 * (5 + 0.8) = 2.9 if it were used, far from the 0.5 expected.
    writeDescription(dir + "/wood.sdl", "surface", "wood", "parameter \"Ka\" uniform float 0 \"\" const 5\n", 1);
    // Two objects share the shader; no light: defaultsurface shows Cs * (Ka + Kd * |I.N|) = 0.5 * (0.2 + 0.8),
    // whatever the shader's own Ka.
    const float grey = renderPlane(dir.toUtf8(), [](Vx3DelightDll& ri) { ri.ViSurface("wood", VI_NULL); });
    EXPECT_NEAR(grey, 0.5f, 0.6f / 255);
    // ASSERT, since the next check reads element 0.
    ASSERT_EQ(vx3dtest::reported().size(), 1u);
    EXPECT_NE(vx3dtest::reported()[0].text.find("Surface \"wood\": the built-in renderer has no implementation"),
              std::string::npos)
        << vx3dtest::reported()[0].text;
}

TEST_F(ShaderPath, AStandardShaderTakesTheDefaultsOfItsDescription)
{
    writeDescription(dir + "/matte.sdl", "surface", "matte",
                     "parameter \"Ka\" uniform float 0 \"\" const 0.25\n"
                     "parameter \"Kd\" uniform float 0 \"\" const 1\n",
                     2);
    const auto ambient = [](Vx3DelightDll& ri) { ri.ViLightSource("ambientlight", VI_NULL); };
    // matte under an ambient light of 1: Cs * Ka.
    EXPECT_NEAR(renderPlane(dir.toUtf8(),
                            [&](Vx3DelightDll& ri) {
                                ambient(ri);
                                ri.ViSurface("matte", VI_NULL);
                            }),
                0.5f * 0.25f, 0.6f / 255);
    // What the render gives wins over the description.
    EXPECT_NEAR(renderPlane(dir.toUtf8(),
                            [&](Vx3DelightDll& ri) {
                                ambient(ri);
                                float ka = 0.5f;
                                ri.ViSurface("matte", VI_KA, &ka, VI_NULL);
                            }),
                0.5f * 0.5f, 0.6f / 255);
    // Without the description along the path, the built-in default Ka = 1 holds.
    EXPECT_NEAR(renderPlane((dir + "/elsewhere").toUtf8(),
                            [&](Vx3DelightDll& ri) {
                                ambient(ri);
                                ri.ViSurface("matte", VI_NULL);
                            }),
                0.5f, 0.6f / 255);
    // Covers all three renders, as nothing clears the list between them.
    EXPECT_TRUE(vx3dtest::reported().empty());
}

TEST_F(ShaderPath, AnUnknownNameIsStillReportedAndShadesAsMatte)
{
    // No description is written here, so the search folder holds nothing for this name.
    const float grey = renderPlane(dir.toUtf8(), [](Vx3DelightDll& ri) {
        ri.ViLightSource("ambientlight", VI_NULL);
        ri.ViSurface("nosuchshader", VI_NULL);
    });
    EXPECT_NEAR(grey, 0.5f, 0.6f / 255);
    ASSERT_EQ(vx3dtest::reported().size(), 1u);
    EXPECT_NE(vx3dtest::reported()[0].text.find("no such shader"), std::string::npos);
}

} // namespace
