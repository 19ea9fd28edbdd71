/*
 * Checks how a single frame is put together, either by calling the renderer's steps one by one or
 * through renderFrame. Shadow maps come first: createShadowMaps fills a list of file names
 * parallel to the lights, emitLights reads it by position, and removeShadowFiles deletes the
 * files. Nodes are then emitted by priority, sampled for motion blur if asked. The tests read the
 * result from the mocks' log, from the traced requests and from the temporary folder, and they
 * also stop a frame halfway and make a map fail.
 */
#include "testsupport.h"

#include "batchsupport.h"
#include "scenemocks.h"

#include "delightmessages.h"
#include "frameoptions.h"
#include "shadowmaps.h"

#include "vxapp.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

using namespace vxtest;
using Lines = std::vector<std::string>;

namespace {

class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDelightOptions();
        stopRequested = false;
        vxScene->setTime(0);
        vxScene->setTimeStep(160);
        handler.setImageSize(QSize(32, 24));
        VxProgress::setDrawing(false);
    }
    void TearDown() override { stopRequested = false; }

    // Emits the nodes in the frame's way, with motion blur as the options say.
    void sample(std::vector<MockNode*> nodes)
    {
        QList<VxNode*> list(nodes.begin(), nodes.end());
        VxNodeIterator it(list);
        VxRenderSettings settings(&renderer, &options);
        renderer.emitNodes(it, settings, nullptr);
    }

    // Sees all maps in the shared temporary folder, not just those of one test, so a test that
    // calls createShadowMaps itself also removes the files.
    std::vector<std::string> shadowMapFiles() const
    {
        std::vector<std::string> files;
        for (const QString& f : QDir(vxApp->getTempPath()).entryList({QStringLiteral("*.shd")}, QDir::Files))
            files.push_back(f.toStdString());
        return files;
    }

    SceneLog log;
    VxDelightRenderer renderer;
    VxRenderOptions options;
    VxRenderHandler handler;
};

} // namespace

TEST_F(FrameTest, LightsGetTheirShadowMapsByPosition)
{
    MockLight first(log, QStringLiteral("Key"));
    MockLight second(log, QStringLiteral("Fill"), VxLight::ShadowMap);
    MockLight third(log, QStringLiteral("Rim"));
    MockCamera camera(log);
    QList<VxLight*> lights{&first, &second, &third};
    QList<VxNode*> nodes;
    VxLightIterator lightIt(lights);
    VxNodeIterator nodeIt(nodes);

    // Switched on before the maps are made, so that their requests are there to be read below.
    renderer.enableTrace(true);
    QStringList maps;
    renderer.createShadowMaps(&handler, &camera, lightIt, nodeIt, maps, &options);
    ASSERT_EQ(maps.size(), 3);
    // Lights without a map keep an empty entry. Without it the Fill map would move to index 0 and
    // be given to the Key light.
    EXPECT_TRUE(maps[0].isEmpty());
    EXPECT_TRUE(maps[1].endsWith(QStringLiteral("_Fill.shd")));
    EXPECT_TRUE(maps[1].startsWith(vxApp->getTempPath()));
    EXPECT_TRUE(maps[2].isEmpty());
    // Noted by the mock while its map was being rendered. The progress object is gone once
    // createShadowMaps returns, which is why currentProgress is null below.
    EXPECT_EQ(second.mapProgressSteps, 200);
    EXPECT_EQ(second.mapProgressText, QStringLiteral("Creating shadow map for \"Fill\""));
    EXPECT_EQ(currentProgress, nullptr);

    const Lines map = requestsAfter(renderer, "Begin");
    const std::string display = "Display \"" + maps[1].toStdString() + "\" \"" + vxApp->getHomePath().toStdString() +
                                "/displays/dsm.dpy\" \"rgba\"";
    // Only the start of the stream is compared, up to WorldBegin. The Projection line comes from
    // MockLight::renderShadowCamera, which shows that the light's camera is asked for after Format
    // and before the world opens.
    const Lines expectedStart{"ErrorHandler " + address(renderMessageHandler),
                              "Option \"render\" \"stopper_function\" [" + address(stopperCallback) + "]",
                              "Option \"statistics\" \"progresscallback\" [" + address(shadowProgressCallback) + "]",
                              "Option \"render\" \"integer standardatmosphere\" [0]",
                              "Option \"searchpath\" \"string shader\" [\"&\"]",
                              "PixelFilter \"box\" 1 1",
                              "ShadingRate 1",
                              "PixelSamples 4 4",
                              "Sides 2",
                              display,
                              "Format 1024 1024 1",
                              "Projection \"perspective\"",
                              "WorldBegin"};
    ASSERT_GE(map.size(), expectedStart.size());
    EXPECT_EQ(Lines(map.begin(), map.begin() + long(expectedStart.size())), expectedStart);
    EXPECT_EQ(map.back(), "End");

    // Rewound so that the walk starts at the first light again, in step with maps[0].
    lightIt.toFront();
    // The temporary settings object lives until the end of the full expression, so it outlasts the
    // call.
    renderer.emitLights(lightIt, maps, &camera, *std::make_unique<VxRenderSettings>(&renderer, &options), nullptr);
    EXPECT_EQ(first.lastShadowMap, QString());
    EXPECT_EQ(second.lastShadowMap, maps[1]);
    EXPECT_EQ(third.lastShadowMap, QString());
    EXPECT_TRUE(QFile::exists(maps[1])) << "the shadow display writes the map";
    renderer.removeShadowFiles(maps);
    EXPECT_FALSE(QFile::exists(maps[1]));
}

// The first four lights each miss one condition: switched on, visible, visible in renders, and of
// the shadow map type. They still take up places, so the maps of A and B are at 4 and 5.
TEST_F(FrameTest, OnlyShadowMapLightsThatShowInRendersGetMaps)
{
    MockLight off(log, QStringLiteral("Off"), VxLight::ShadowMap);
    off.setOn(false);
    MockLight hidden(log, QStringLiteral("Hidden"), VxLight::ShadowMap);
    hidden.setVisible(false);
    MockLight notInRender(log, QStringLiteral("NotInRender"), VxLight::ShadowMap);
    notInRender.setVisibleInRender(false);
    MockLight traced(log, QStringLiteral("Traced"), VxLight::RayTracedShadow);
    MockLight a(log, QStringLiteral("A"), VxLight::ShadowMap);
    MockLight b(log, QStringLiteral("B"), VxLight::ShadowMap);
    MockCamera camera(log);
    QList<VxLight*> lights{&off, &hidden, &notInRender, &traced, &a, &b};
    QList<VxNode*> nodes;
    VxLightIterator lightIt(lights);
    VxNodeIterator nodeIt(nodes);
    QStringList maps;
    renderer.createShadowMaps(&handler, &camera, lightIt, nodeIt, maps, &options);
    ASSERT_EQ(maps.size(), 6);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(maps[i].isEmpty()) << i;
    EXPECT_TRUE(maps[4].endsWith(QStringLiteral("_A.shd")));
    EXPECT_TRUE(maps[5].endsWith(QStringLiteral("_B.shd")));
    // The skipped lights were not even asked for a shadow camera.
    EXPECT_EQ(log.events, (Lines{"shadow camera A", "shadow camera B"}));
    renderer.removeShadowFiles(maps);
}

TEST_F(FrameTest, NodesGoByPriorityAndKeepTheirOrderOnTies)
{
    MockNode low(log, QStringLiteral("low"), 1), high(log, QStringLiteral("high"), 5),
        tieA(log, QStringLiteral("tieA"), 3), tieB(log, QStringLiteral("tieB"), 3);
    // Handed over out of order: 5 goes first, the two 3s stay as given, and 1 comes last. A sort
    // that is not stable could swap tieA and tieB.
    sample({&low, &tieA, &high, &tieB});
    EXPECT_EQ(log.events, (Lines{"node high", "node tieA", "node tieB", "node low"}));
    EXPECT_EQ(renderer.getCurrentNode(), nullptr);
}

TEST_F(FrameTest, MotionSamplesWalkFromTheClosingTimeToTheFrame)
{
    // The closing time is the frame time plus step * pct / 100. For 200 and 50 that is 100; four
    // samples leave three gaps of 33 in whole numbers, giving 100, 67 and 34, and the last sample
    // lands on the frame itself, not on 1. A negative percentage closes before the frame: 480 -
    // 160 = 320. With an interval of 1 the gap rounds down to 0, and only the two ends are
    // sampled.
    const struct
    {
        int time, step, pct, samples;
        std::vector<int> times; // scene times of the samples, in order
    } cases[] = {
        {0, 200, 50, 4, {100, 67, 34, 0}},
        {0, 200, 50, 3, {100, 50, 0}},
        {480, 160, -100, 3, {320, 400, 480}},
        {0, 160, -50, 3, {0, 0, 0}}, // negative times are sampled at 0
        {0, 100, 1, 4, {1, 0}},      // no interval: the walk still ends
        {4800, 160, 50, 2, {4880, 4800}},
        {0, 200, 50, 1, {}}, // one sample: no sampling at all
    };
    for (const auto& c : cases) {
        vxScene->setTime(c.time);
        vxScene->setTimeStep(c.step);
        options.setUseMotionBlur(true);
        options.setMotionBlurPct(c.pct);
        options.setMotionBlurSamples(c.samples);
        MockNode a(log, QStringLiteral("a")), b(log, QStringLiteral("b"));
        sample({&a, &b});
        EXPECT_EQ(a.sampleTimes, c.times) << c.pct << " " << c.samples;
        EXPECT_EQ(b.sampleTimes, c.times);
        // Old samples are dropped once per frame, not once per sample, or the earlier ones would
        // be lost.
        EXPECT_EQ(a.clears, c.samples >= 2 ? 1 : 0);
        // Sampling moves the scene clock, so it has to be back at the frame's time afterwards.
        EXPECT_EQ(vxScene->getTime(), c.time);
    }
}

TEST_F(FrameTest, AStopDuringNodeEmissionRendersNoWorldAndLeavesNothingBehind)
{
    MockLight light(log, QStringLiteral("Spot"), VxLight::ShadowMap);
    MockCamera camera(log);
    MockNode first(log, QStringLiteral("first"), 2), second(log, QStringLiteral("second"), 1);
    // Both start at the value the checks below reject, so the test fails if the hook does not run.
    bool progressDuringEmission = true;
    size_t mapsDuringEmission = 0;
    first.onRender = [&](VxRenderSettings& settings) {
        // Nodes are emitted for the shadow map as well. A stop there would end the map, and the
        // frame's own emission would not be reached.
        if (!settings.isShadowPass()) {
            stopRequested = true;
            progressDuringEmission = currentProgress != nullptr;
            mapsDuringEmission = shadowMapFiles().size();
        }
    };
    QList<VxLight*> lights{&light};
    QList<VxNode*> nodes{&second, &first};
    VxLightIterator lightIt(lights);
    VxNodeIterator nodeIt(nodes);
    renderer.enableTrace(true);
    // A stop is not a failure at this level, so the result is true; it is customRender that
    // reports a stopped render as false.
    EXPECT_TRUE(renderer.renderFrame(&handler, &camera, lightIt, nodeIt, &options));

    EXPECT_FALSE(progressDuringEmission);
    EXPECT_EQ(mapsDuringEmission, 1u);
    EXPECT_EQ(currentProgress, nullptr);
    const Lines frame = requestsAfter(renderer, "Display \"Vexo Studio\"");
    // WorldEnd is the request that makes the renderer compute the image, so a stopped frame must
    // leave it out. End still has to come, to close the context.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), "WorldEnd"), 0);
    EXPECT_EQ(frame.back(), "End");
    EXPECT_EQ(log.events.back(), "node first"); // second never emitted
    EXPECT_TRUE(shadowMapFiles().empty());
}

TEST_F(FrameTest, AMapIsNamedFromASafeFormOfItsLightsNameAndOneNotWrittenFailsTheFrame)
{
    MockLight slashed(log, QStringLiteral("key/a"), VxLight::ShadowMap);
    MockLight underscored(log, QStringLiteral("key_a"), VxLight::ShadowMap);
    MockCamera camera(log);
    QList<VxLight*> lights{&slashed, &underscored};
    QList<VxNode*> none;
    VxLightIterator lightIt(lights);
    VxNodeIterator nodeIt(none);
    QStringList maps;
    EXPECT_TRUE(renderer.createShadowMaps(&handler, &camera, lightIt, nodeIt, maps, &options));
    ASSERT_EQ(maps.size(), 2);
    // Both light names turn into key_a, so the part of the file name before it must keep the two
    // maps apart. A slash left in place would point into a subfolder, which the path check below
    // rules out.
    EXPECT_NE(maps[0], maps[1]);
    for (const QString& map : maps) {
        EXPECT_EQ(QFileInfo(map).path(), vxApp->getTempPath());
        EXPECT_TRUE(map.endsWith(QStringLiteral("_key_a.shd"))) << map.toStdString();
        EXPECT_TRUE(QFileInfo(map).isFile()) << "written: " << map.toStdString();
    }
    renderer.removeShadowFiles(maps);

    // A map whose file cannot be written: its place is taken by a folder
    // while the map's scene is emitted, after its display was named.
    MockNode node(log, QStringLiteral("ball"));
    QString blocked;
    node.onRender = [&](VxRenderSettings& settings) {
        // The filled path doubles as a marker that the folder has been made, so the hook does its
        // work once.
        if (!settings.isShadowPass() || !blocked.isEmpty())
            return;
        // Later matches overwrite earlier ones, so the newest Display request wins. The text
        // between its first two quotes is the map's path: Display "/tmp/x_key_a.shd" "..." gives
        // /tmp/x_key_a.shd.
        for (const std::string& line : renderer.traceLines())
            if (line.find(" Display \"") != std::string::npos)
                blocked = QString::fromStdString(line.substr(line.find('"') + 1)).section(QLatin1Char('"'), 0, 0);
        QDir().mkpath(blocked);
    };
    QList<VxLight*> one{&slashed};
    QList<VxNode*> nodes{&node};
    VxLightIterator oneIt(one);
    VxNodeIterator withNode(nodes);
    renderer.enableTrace(true);
    vxApp->clearMessages();
    // Unlike a stop, a map that was not written fails the frame.
    EXPECT_FALSE(renderer.renderFrame(&handler, &camera, oneIt, withNode, &options));
    ASSERT_FALSE(blocked.isEmpty());
    EXPECT_TRUE(blocked.endsWith(QStringLiteral("_key_a.shd")));
    EXPECT_FALSE(vxApp->getLogEntries().filter(QStringLiteral("Display \"") + blocked).isEmpty())
        << vxApp->getLogEntries().join(QLatin1Char('\n')).toStdString();
    // The count matches whole entries, so "shadow camera key/a" is not taken for the frame's own
    // "camera".
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "camera"), 0) << "the frame itself is not begun";
    QDir().rmdir(blocked);
}
