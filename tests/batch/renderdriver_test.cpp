/*
 * Drives whole renders through customRender with mock scene objects and checks what the host can
 * see of them. A recording handler, the status lines and the scene clock are compared after each
 * render, and expectHostRestored then looks at what the driver has to put back. The hook of the
 * mock node is how a test acts or looks around in the middle of a frame. The last test drives a
 * renderer of its own instead, to follow how foreign textures are handed back.
 */
#include "testsupport.h"

#include "batchsupport.h"
#include "scenemocks.h"

#include "vxapp.h"
#include "vximagemgr.h"
#include "vxmainwindow.h"
#include "vxrenderhandler.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxtexture.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vxtest;
using Lines = std::vector<std::string>;

namespace {

// Notes the handler's side of a render and the scene time of every frame.
class SequenceHandler : public VxRenderHandler
{
public:
    void beginRender() override { events.push_back("beginRender"); }
    void endRender() override { events.push_back("endRender"); }
    void beginFrame(int index) override
    {
        // The clock is read at the moment of the call, so the entry also proves that the scene was
        // moved to the frame's time before beginFrame.
        events.push_back("beginFrame " + std::to_string(index) + " at " + std::to_string(vxScene->getTime()));
    }
    void endFrame() override { events.push_back("endFrame"); }
    std::vector<std::string> events;
};

class DriverTest : public ::testing::Test
{
protected:
    // Also called by hand between the cases of a table, so it assigns the lists instead of
    // appending to them. It leaves handler.events alone; a test that renders more than once clears
    // those itself.
    void SetUp() override
    {
        resetDelightOptions();
        stopRequested = false;
        // 123 differs from the start times the tests set, 0 and 480, so a clock left at a frame's
        // time cannot pass for a restored one.
        vxScene->setTime(123);
        vxScene->setTimeStep(160);
        handler.setImageSize(QSize(16, 16));
        vxApp->clearMessages();
        VxProgress::setDrawing(false);
        lights = {&light};
        nodes = {&node};
        // A camera other than the one render() passes, so that expectHostRestored can tell putting
        // back from leaving in place.
        renderer.setRenderCamera(&previousCamera);
    }
    void TearDown() override { stopRequested = false; }

    bool render() { return renderer.customRender(&handler, &camera, lights, nodes, &options); }

    // Status texts the driver showed, without the renderer's messages.
    QStringList statusTexts() const
    {
        QStringList texts;
        for (const QString& s : vxApp->getStatusLines())
            if (!s.startsWith(QStringLiteral("3Delight message")))
                texts << s;
        return texts;
    }

    void expectHostRestored()
    {
        EXPECT_EQ(renderer.getRenderCamera(), &previousCamera);
        EXPECT_EQ(vxScene->getTime(), 123);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(renderer.isRendering());
    }

    // Declared ahead of the mocks, which keep a reference to it.
    SceneLog log;
    VxDelightRenderer renderer;
    VxRenderOptions options;
    SequenceHandler handler;
    MockCamera camera{log};
    MockCamera previousCamera{log};
    MockLight light{log, QStringLiteral("Key")};
    MockNode node{log, QStringLiteral("ball")};
    QList<VxLight*> lights;
    QList<VxNode*> nodes;
};

} // namespace

TEST_F(DriverTest, FramesOfASequence)
{
    // Frame times are the start plus the index times the step of 160, so 480 gives 480, 640 and
    // 800. The status counts frames from the scene's start, 480 / 160 = 3, while the handler's
    // index starts at 0. A single frame is called an image, and a count of 0 still gets its begin
    // and end and succeeds.
    const struct
    {
        int start, count;
        Lines events;
        QStringList status;
    } cases[] = {
        {0,
         1,
         {"beginRender", "beginFrame 0 at 0", "endFrame", "endRender"},
         {"Rendering Image", "Finished Rendering"}},
        {480,
         3,
         {"beginRender", "beginFrame 0 at 480", "endFrame", "beginFrame 1 at 640", "endFrame", "beginFrame 2 at 800",
          "endFrame", "endRender"},
         {"Rendering Frame 3", "Rendering Frame 4", "Rendering Frame 5", "Finished Rendering"}},
        {480, 0, {"beginRender", "endRender"}, {"Finished Rendering"}},
    };
    for (const auto& c : cases) {
        SetUp();
        handler.events.clear();
        handler.setStartTime(c.start);
        handler.setFrameCount(c.count);
        EXPECT_TRUE(render()) << c.count;
        EXPECT_EQ(handler.events, c.events);
        EXPECT_EQ(statusTexts(), c.status);
        expectHostRestored();
    }
}

TEST_F(DriverTest, CancelDuringTheSecondFrameEndsItAndBeginsNoOther)
{
    handler.setStartTime(480);
    handler.setFrameCount(3);
    // 640 is the second frame, 480 + 160. The frame cut short still gets its endFrame, and the one
    // at 800 is not begun.
    node.onRender = [&](VxRenderSettings&) {
        if (vxScene->getTime() == 640)
            Q_EMIT handler.killRender(); // the host's stop button
    };
    EXPECT_FALSE(render());
    EXPECT_EQ(handler.events, (Lines{"beginRender", "beginFrame 0 at 480", "endFrame", "beginFrame 1 at 640",
                                     "endFrame", "endRender"}));
    EXPECT_EQ(statusTexts().last(), QStringLiteral("Render Cancelled"));
    expectHostRestored();

    // The stop stays asked for until the next render starts.
    EXPECT_TRUE(stopRequested);
    handler.events.clear();
    handler.setFrameCount(1);
    node.onRender = nullptr;
    EXPECT_TRUE(render());
    // beginRender, beginFrame, endFrame and endRender: the old stop did not cut the new render
    // short.
    EXPECT_EQ(handler.events.size(), 4u);
}

TEST_F(DriverTest, LowDiskSpaceAnsweredWithCancelRendersNothing)
{
    vxApp->setDiskSpaceOverride(1 << 30, 100 << 20);
    // Arranged before render(), because the box opens inside that call and waits for its answer.
    clickInNextMessageBox(QStringLiteral("&Cancel"));
    EXPECT_FALSE(render());
    vxApp->clearDiskSpaceOverride();
    EXPECT_TRUE(handler.events.empty());
    EXPECT_TRUE(log.events.empty());
    expectHostRestored();
}

TEST_F(DriverTest, RedrawsAreLockedWhileRenderingAndUnlockedAfter)
{
    VxMainWindow window;
    vxApp->setInterface(&window);
    bool lockedDuringFrame = false;
    // The lock has to be read from inside the frame, since it is gone again once render() returns.
    node.onRender = [&](VxRenderSettings&) { lockedDuringFrame = window.getViewportMgr()->areRedrawsLocked(); };
    EXPECT_TRUE(render());
    vxApp->setInterface(nullptr);
    EXPECT_TRUE(lockedDuringFrame);
    EXPECT_FALSE(window.getViewportMgr()->areRedrawsLocked());
}

namespace {

// Notes which textures the host asked it to prepare.
class PreparingRenderer : public VxDelightRenderer
{
public:
    // Answers at once with a .tdl name, after which the texture counts as this renderer's own and
    // the next render does not ask for it.
    void prepareImage(VxTexture* texture, const QString& file) override
    {
        asked << texture->getFilename();
        imagePrepared(texture, file + QStringLiteral(".tdl"));
    }
    QStringList asked;
};

} // namespace

TEST_F(DriverTest, TexturesOfAnotherRendererAreHandedBackOnceAfterEachChange)
{
    PreparingRenderer r;
    vxApp->getRenderMgr()->addRenderer(&r);
    vxApp->getRenderMgr()->setActiveRenderer(&r);
    VxTexture ours(QStringLiteral("ours.png")), theirs(QStringLiteral("theirs.png")), bare(QStringLiteral("bare.png"));
    ours.setTempFilename(QStringLiteral("/tmp/ours.tdl"));
    theirs.setTempFilename(QStringLiteral("/tmp/theirs.tex"));
    // A prepared name without an extension counts as foreign too, just like .tex.
    bare.setTempFilename(QStringLiteral("/tmp/bare"));
    VxImageMgr* images = vxApp->getImageMgr();
    images->addImage(&ours);
    images->addImage(&theirs);
    images->addImage(&bare);
    auto rendered = [&]() {
        r.asked.clear();
        r.customRender(&handler, &camera, lights, nodes, &options);
        return r.asked;
    };
    // A new renderer starts by handing back what another one prepared.
    EXPECT_EQ(rendered(), QStringList({QStringLiteral("theirs.png"), QStringLiteral("bare.png")}));
    EXPECT_TRUE(rendered().isEmpty());
    // The foreign name alone is not enough; the change of active renderer below sets off the new
    // check. Only this texture comes back, as bare got its .tdl name in the first round.
    theirs.setTempFilename(QStringLiteral("/tmp/theirs.tex"));
    vxApp->getRenderMgr()->setActiveRenderer(nullptr);
    vxApp->getRenderMgr()->setActiveRenderer(&r);
    EXPECT_EQ(rendered(), QStringList({QStringLiteral("theirs.png")}));
    EXPECT_TRUE(rendered().isEmpty());
    // The managers were given the addresses of locals, so these are taken out before they go out
    // of scope.
    images->removeImage(&ours);
    images->removeImage(&theirs);
    images->removeImage(&bare);
    vxApp->getRenderMgr()->removeRenderer(&r);
}
