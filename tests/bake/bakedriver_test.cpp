/*
 * Drives the renderer's bake with a mock light and mock nodes and checks what it leaves behind:
 * logged scene events, status lines, shadow map files and pass counts. Progress exists only during
 * a bake, so a hook in the node's render copies it for later checks. The scene, the application,
 * the stop flag and the settings are shared by the whole process, which is why the fixture resets
 * them before each test. The last test skips the bake and calls the camera setup directly.
 */
#include "testsupport.h"

#include "bakesupport.h"
#include "batchsupport.h"
#include "displaydata.h"

#include "vxapp.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxundostack.h"

#include <QApplication>
#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vxtest;

namespace {

class BakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDelightOptions();
        stopRequested = false;
        vxScene->setTime(0);
        // A frame lasts 160 time units here, so time 640 is frame 4.
        vxScene->setTimeStep(160);
        handler.setImageSize(QSize(8, 8));
        handler.setStartTime(0);
        handler.setFrameCount(1);
        vxApp->clearMessages();
        VxProgress::setDrawing(false);
        options.setImageSize(QSize(8, 8));
        options.setBakeMaterialName(QStringLiteral("skin"));
        // Runs in the middle of a bake. A recorded -1 means the node rendered without a progress
        // object; the initial -2 means it never rendered.
        node.onRender = [this](VxRenderSettings&) {
            progressAtNodes = currentProgress ? currentProgress->getDone() : -1;
            progressText = currentProgress ? currentProgress->getText() : QString();
        };
    }
    // Lowers the flag that the cancelling test raises, so that it cannot stop a render in a later
    // test.
    void TearDown() override { stopRequested = false; }

    bool bake()
    {
        // Only the events are cleared, so madeShadowMap() speaks of the latest bake alone; options
        // and status lines carry over from one call to the next.
        log.events.clear();
        QList<VxLight*> lights{&light};
        QList<VxNode*> nodes{&node};
        return renderer.bake(&handler, &camera, VxLightIterator(lights), VxNodeIterator(nodes), &options);
    }
    bool madeShadowMap() const { return std::count(log.events.begin(), log.events.end(), "shadow camera Key") > 0; }

    // Declared before the light and the node, which are constructed with it; members are destroyed
    // in reverse order, so the log outlives both.
    SceneLog log;
    VxDelightRenderer renderer;
    VxBakerOptions options;
    VxRenderHandler handler;
    FramingCamera camera;
    MockLight light{log, QStringLiteral("Key"), VxLight::ShadowMap};
    MockNode node{log, QStringLiteral("ball")};
    qint64 progressAtNodes = -2;
    QString progressText;
};

} // namespace

TEST_F(BakeTest, MaterialsOneByOneShareTheFirstMaterialsShadowMaps)
{
    options.setBakeMaterialsCount(3);
    const struct
    {
        int material;
        bool shadowPass;
        // Progress expected when the node renders: the material's share of 1000 in integer
        // division, giving 0, 333 and 666 for three materials.
        qint64 startStep;
    } cases[] = {{0, true, 0}, {1, false, 1000 / 3}, {2, false, 2000 / 3}};
    for (const auto& c : cases) {
        options.setCurBakeMaterial(c.material);
        EXPECT_TRUE(bake()) << c.material;
        EXPECT_EQ(madeShadowMap(), c.shadowPass) << c.material;
        // Later materials still light with the first material's map.
        EXPECT_NE(std::find(log.events.begin(), log.events.end(), "light Key [map]"), log.events.end());
        EXPECT_EQ(progressAtNodes, c.startStep) << c.material;
        EXPECT_EQ(progressText, QStringLiteral("Baking skin..."));
        // Each call bakes one material, yet the count covers all three. The 64 pixels are the 8 by
        // 8 image from SetUp().
        EXPECT_EQ(passCount, 3);
        EXPECT_EQ(passPixelCount, 64);
        EXPECT_EQ(currentProgress, nullptr);
    }
    // One frame at number 0: "Baking image", then the frame's own text, and no closing text.
    const QStringList status = vxApp->getStatusLines();
    // Three bakes of one frame each; the lines add up because messages are cleared only in
    // SetUp().
    EXPECT_EQ(status.count(QStringLiteral("Baking image")), 3);
    EXPECT_EQ(status.last(), QStringLiteral("Baking skin..."));
    EXPECT_FALSE(renderer.isRendering());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(BakeTest, TheFirstMaterialOfTheNextBakeRemovesThePreviousBakesMaps)
{
    const QDir temp(vxApp->getTempPath());
    auto maps = [&] {
        const QStringList names = temp.entryList({QStringLiteral("*_Key.shd")}, QDir::Files);
        return QSet<QString>(names.begin(), names.end());
    };
    // Maps already in the shared temporary folder are subtracted from each later listing, so
    // leftovers of other runs do not count.
    const QSet<QString> before = maps();
    options.setBakeMaterialsCount(2);
    options.setCurBakeMaterial(0);
    ASSERT_TRUE(bake());
    const QSet<QString> first = maps() - before;
    ASSERT_EQ(first.size(), 1);
    options.setCurBakeMaterial(1);
    ASSERT_TRUE(bake());
    // Equality shows two things at once: the second material made no map of its own and did not
    // remove the first one's.
    EXPECT_EQ(maps() - before, first) << "the second material lights with the first one's map";

    options.setCurBakeMaterial(0);
    ASSERT_TRUE(bake());
    const QSet<QString> second = maps() - before;
    // Had the earlier map survived beside the new one, the size would be 2. The differing name
    // then proves that the remaining map is the new one.
    ASSERT_EQ(second.size(), 1);
    EXPECT_NE(second, first) << "the earlier bake's map is gone, the new one is there";
}

TEST_F(BakeTest, ShadowMapsOnlyForBakerTypesThatLight)
{
    const struct
    {
        int bakerType;
        bool shadowPass;
    } cases[] = {{0, true}, {1, false}, {2, true}};
    for (const auto& c : cases) {
        // Later materials make no maps whatever the type, so the first is chosen to leave the
        // baker type as the only cause of a missing shadow pass.
        options.setCurBakeMaterial(0);
        options.setBakerType(c.bakerType);
        EXPECT_TRUE(bake());
        EXPECT_EQ(madeShadowMap(), c.shadowPass) << c.bakerType;
    }
}

TEST_F(BakeTest, NameAndPassesOfWhatIsBaked)
{
    // Several materials baked together are called "surfaces", but a single one keeps its name.
    // Only separate textures baked one after another need a pass per material, hence 4 in the last
    // row.
    const struct
    {
        bool oneTexture, together;
        int materials;
        QString text;
        int passes;
    } cases[] = {
        {false, true, 4, QStringLiteral("Baking surfaces..."), 1},
        {false, true, 1, QStringLiteral("Baking skin..."), 1},
        {true, false, 4, QStringLiteral("Baking skin..."), 1},
        {false, false, 4, QStringLiteral("Baking skin..."), 4},
    };
    // Baker type 1 makes no shadow maps, which this test does not need.
    options.setBakerType(1);
    for (const auto& c : cases) {
        options.setBakeAsOneTexture(c.oneTexture);
        options.setBakeSimultaneously(c.together);
        options.setBakeMaterialsCount(c.materials);
        EXPECT_TRUE(bake());
        EXPECT_EQ(progressText, c.text);
        EXPECT_EQ(passCount, c.passes);
    }
}

TEST_F(BakeTest, FramesAreNamedByTheirNumber)
{
    // Time 640 divided by the step of 160 makes the first frame 4, and three frames end at 6.
    handler.setStartTime(4 * 160);
    handler.setFrameCount(3);
    options.setBakerType(1);
    EXPECT_TRUE(bake());
    QStringList frames;
    // The single-image title is collected too, so its wrong use in a sequence would make the
    // comparison fail.
    for (const QString& s : vxApp->getStatusLines())
        if (s.startsWith(QStringLiteral("Baking frame")) || s == QStringLiteral("Baking image"))
            frames << s;
    EXPECT_EQ(frames, (QStringList{QStringLiteral("Baking frame 4"), QStringLiteral("Baking frame 5"),
                                   QStringLiteral("Baking frame 6")}));
    // The frames move the scene's time; the bake has to put back the 0 set in SetUp().
    EXPECT_EQ(vxScene->getTime(), 0);
}

TEST_F(BakeTest, AStopDuringTheNodesCancelsTheBake)
{
    MockNode second(log, QStringLiteral("second"));
    // Replaces the fixture's hook. The stop arrives while the first node renders, so the bake must
    // notice it before going on to the second.
    node.onRender = [](VxRenderSettings&) { stopRequested = true; };
    // Without lights there is no shadow map to make, which leaves the node pass as the place where
    // the stop is met.
    QList<VxLight*> lights;
    QList<VxNode*> nodes{&node, &second};
    EXPECT_FALSE(renderer.bake(&handler, &camera, VxLightIterator(lights), VxNodeIterator(nodes), &options));
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "node second"), 0);
    EXPECT_EQ(currentProgress, nullptr);
    EXPECT_EQ(vxApp->getLastStatusLine(), QStringLiteral("Bake Cancelled"));
    EXPECT_FALSE(renderer.isRendering());
}

TEST_F(BakeTest, TheCameraIsFramedOnTheWidenedBoxWithoutAnUndoStep)
{
    // Neither box alone gives the expected result: the first supplies the lower corner and the
    // height of 20, the second the limits 10 in x and 30 in z.
    BoxNode a(log, QStringLiteral("a"), {0, 0, 0}, {4, 20, 10});
    BoxNode b(log, QStringLiteral("b"), {6, 2, 12}, {10, 5, 30});
    QList<VxNode*> nodes{&a, &b};
    VxNodeIterator it(nodes);
    VxBakerOptions bakeOptions;
    VxRenderSettings settings(&renderer, &bakeOptions);
    const QStringList undoBefore = VxUndoStack::steps();
    // Tracing is switched on before the first request, and the camera is set up before the world
    // begins, so the Format request can be found in the trace below.
    renderer.enableTrace(true);
    renderer.ViBegin(nullptr);
    renderer.setupBakeCamera(&camera, settings, it, 32, 24);
    renderer.ViWorldBegin();
    renderer.ViEnd();

    // The joint box (0,0,0)-(10,20,30), widened by a fifth of its extent on every side.
    EXPECT_EQ(camera.framed.min, QVector3D(-2, -4, -6));
    // The extents 10, 20 and 30 give margins of 2, 4 and 6, added here to (10, 20, 30) and
    // subtracted from the origin for the lower corner.
    EXPECT_EQ(camera.framed.max, QVector3D(12, 24, 36));
    EXPECT_FLOAT_EQ(camera.framedAspect, 32.0f / 24.0f);
    // Framing uses the iterator up; a caller that wants the nodes again has to rewind it or take a
    // new one.
    EXPECT_FALSE(it.hasNext());
    EXPECT_EQ(VxUndoStack::steps(), undoBefore);
    // The camera now sees the box: its centre lies straight ahead.
    const QMatrix4x4 view = camera.getWorldTransform(0).inverted();
    // The point (5, 10, 15) is the middle of the joint box and, as the margins are equal on
    // opposite sides, of the widened one too. The view looks along negative z, so a point ahead
    // has z below 0.
    const QVector3D centre = view.map(QVector3D(5, 10, 15));
    EXPECT_NEAR(centre.x(), 0, 1e-3);
    EXPECT_NEAR(centre.y(), 0, 1e-3);
    EXPECT_LT(centre.z(), 0);
    const auto lines = requestsAfter(renderer, "Begin");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Format 32 24 1"), lines.end());
}
