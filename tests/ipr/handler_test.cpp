/*
 * Drives the interactive render handler by direct calls, by slot name and from script, and
 * compares its answers with the requests the renderer traces. A fixture test starts a render of
 * the small scene, calls mark(), acts, and then reads requests(), which holds whatever was traced
 * since the mark, so the mark has to come right before the action under test. The pause count
 * belongs to the handler and outlives a render, which is why the fixture brings it back to none
 * around each test. The tests outside the fixture use a handler with no renderer, or a renderer
 * that renders nothing.
 */
#include "iprsupport.h"

#include "delightrendererfactory.h"

#include <QScriptEngine>

using namespace vxtest;

namespace {

class IPRHandlerTest : public IPRTest
{
protected:
    void SetUp() override
    {
        // The base has to run first: it fetches the handler that the loop below calls.
        IPRTest::SetUp();
        // Whatever an earlier test left, pauses start from none.
        while (handler->isPaused())
            handler->restartRendering();
    }
    void TearDown() override
    {
        // Each restart takes one pause off, so two open pauses need two passes. This comes before
        // the base kills a render that is still running and clears the scene.
        while (handler->isPaused())
            handler->restartRendering();
        IPRTest::TearDown();
    }
    bool call(const char* slot)
    {
        // Going through the meta-object also proves that the slot can be found by name and returns
        // bool. Handler and caller share a thread, so the call is direct and the result is there
        // on return; a failed lookup leaves it false and reports the slot's name.
        bool result = false;
        EXPECT_TRUE(QMetaObject::invokeMethod(handler, slot, Q_RETURN_ARG(bool, result))) << slot;
        return result;
    }
};

} // namespace

TEST(IPRHandlerMetaObject, SignalsThenSlotsInTheirOrder)
{
    // Counting from methodOffset() leaves out inherited methods. The whole list is compared, so a
    // slot that is added, removed or moved fails the test just as a renamed one does.
    const QMetaObject& meta = VxDelightIPRRenderHandler::staticMetaObject;
    EXPECT_STREQ(meta.className(), "VxDelightIPRRenderHandler");
    QStringList own;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        own << QString::fromLatin1(meta.method(i).methodSignature());
    EXPECT_EQ(own, QStringList({"lightAdded(VxLight*)", "nodeAdded(VxNode*)", "addNode(VxNode*)", "addLight(VxLight*)",
                                "activeCameraChanged(VxCamera*)", "isRendering()", "stopRendering()",
                                "pauseRendering()", "restartRendering()", "isPaused()", "getRenderer()"}));
    // A signature does not contain the return type, so that is checked on its own.
    EXPECT_EQ(meta.method(meta.indexOfMethod("getRenderer()")).typeName(), QByteArray("VxDelightRenderer*"));
}

TEST(IPRHandlerAlone, WithoutARendererEveryOperationDeclines)
{
    VxDelightIPRRenderHandler handler;
    VxRenderHandler view;
    VxCamera camera;
    VxRenderOptions options;
    // The spies show that a declined addNode or addLight is not announced either.
    QSignalSpy nodes(&handler, &VxDelightIPRRenderHandler::nodeAdded);
    QSignalSpy lights(&handler, &VxDelightIPRRenderHandler::lightAdded);
    EXPECT_FALSE(handler.render(&view, &camera, options));
    EXPECT_FALSE(handler.customRender(&view, &camera, {}, {}, options));
    EXPECT_FALSE(handler.isRendering());
    EXPECT_FALSE(handler.stopRendering());
    EXPECT_FALSE(handler.pauseRendering());
    EXPECT_FALSE(handler.isPaused()) << "a pause without a renderer does not count";
    EXPECT_FALSE(handler.restartRendering());
    EXPECT_FALSE(handler.isPaused());
    VxNode node;
    VxLight light;
    handler.addNode(&node);
    handler.addLight(&light);
    handler.activeCameraChanged(&camera);
    EXPECT_EQ(nodes.count(), 0);
    EXPECT_EQ(lights.count(), 0);
    EXPECT_EQ(handler.getRenderer(), nullptr);
}

TEST(IPRHandlerScript, ScriptsReachTheSlotsAndGetTheRendererAsAnObject)
{
    VxDelightRenderer renderer;
    auto* handler = qobject_cast<VxDelightIPRRenderHandler*>(renderer.getIPRRenderHandler());
    ASSERT_NE(handler, nullptr);
    VxDelightIPRRenderHandler orphan;

    QScriptEngine engine;
    // Has to precede the scripts: it teaches this engine to turn a renderer pointer into a script
    // object.
    VxDelightRendererFactory::instance()->registerClass(&engine);
    engine.globalObject().setProperty(QStringLiteral("h"), engine.newQObject(handler));
    engine.globalObject().setProperty(QStringLiteral("orphan"), engine.newQObject(&orphan));

    QScriptValue r = engine.evaluate(QStringLiteral("h.getRenderer()"));
    ASSERT_FALSE(engine.hasUncaughtException()) << qPrintable(r.toString());
    EXPECT_EQ(r.toQObject(), &renderer);
    EXPECT_EQ(engine.evaluate(QStringLiteral("typeof h.getRenderer().resetIPRHandler")).toString(),
              QStringLiteral("function"))
        << "the renderer arrives as the script object of its class";
    // A null renderer arrives as script null, not as an object wrapped around nothing.
    EXPECT_TRUE(engine.evaluate(QStringLiteral("orphan.getRenderer()")).isNull());

    EXPECT_FALSE(engine.evaluate(QStringLiteral("h.isRendering()")).toBool());
    // False means only that no render was suspended. The pause still counts, from 0 to 1, and the
    // restart below takes it back to 0.
    EXPECT_FALSE(engine.evaluate(QStringLiteral("h.pauseRendering()")).toBool()) << "nothing renders";
    EXPECT_TRUE(engine.evaluate(QStringLiteral("h.isPaused()")).toBool());
    EXPECT_FALSE(engine.evaluate(QStringLiteral("h.restartRendering()")).toBool());
    EXPECT_FALSE(engine.evaluate(QStringLiteral("h.isPaused()")).toBool());
    EXPECT_TRUE(engine.evaluate(QStringLiteral("h.stopRendering()")).toBool());
    EXPECT_FALSE(engine.hasUncaughtException());
    // The stop request is shared with other tests and would otherwise carry over into them.
    stopRequested = false;
}

// The count goes 0, 1, 2, 1, 0. Only the step from 0 to 1 opens the suspending edit and only the
// step from 1 to 0 closes it; the two steps between send nothing.
TEST_F(IPRHandlerTest, PausesNestAndOnlyTheOutermostPairSuspendsAndResumes)
{
    ASSERT_TRUE(start());
    mark();
    EXPECT_TRUE(call("pauseRendering"));
    EXPECT_TRUE(call("pauseRendering"));
    EXPECT_EQ(requests(), Lines{"EditBegin \"suspendrendering\""});
    EXPECT_TRUE(renderer.iprEditing);
    EXPECT_FALSE(call("restartRendering")) << "an outer pause is still active";
    EXPECT_EQ(requests(), Lines{"EditBegin \"suspendrendering\""});
    EXPECT_TRUE(call("isPaused"));
    EXPECT_TRUE(call("restartRendering"));
    EXPECT_EQ(requests(), (Lines{"EditBegin \"suspendrendering\"", "EditEnd"}));
    EXPECT_FALSE(call("isPaused"));
    EXPECT_FALSE(renderer.iprEditing);
}

TEST_F(IPRHandlerTest, StopWhileSuspendedClosesTheSuspensionFirstAndThePauseOutlivesTheRender)
{
    ASSERT_TRUE(start());
    EXPECT_TRUE(handler->pauseRendering());
    mark();
    EXPECT_TRUE(call("stopRendering"));
    // The suspending edit is still open at the stop, so it has to be closed before the render it
    // belongs to.
    EXPECT_EQ(requests(), (Lines{"EditEnd", "End"}));
    EXPECT_FALSE(renderer.iprEditing);
    EXPECT_TRUE(handler->isPaused());

    // The next render starts unsuspended and the pause still holds its updates back.
    ASSERT_TRUE(start());
    EXPECT_FALSE(renderer.iprEditing);
    VxLight* light = addLight(QStringLiteral("late"));
    mark();
    handler->addLight(light);
    // The fixture sets an update interval of 20 ms, so 150 ms would let about seven updates
    // through if the pause did not hold them.
    QTest::qWait(150);
    EXPECT_EQ(requests(), Lines{}) << "no edit while paused";
    // The count drops to 0, but this render was never suspended, so there is no edit to close and
    // the answer is false.
    EXPECT_FALSE(handler->restartRendering()) << "no suspending edit is open";
    EXPECT_FALSE(handler->isPaused());
    // The light added during the pause is kept, and the first update after it sends the light
    // once.
    const Lines edits = nextUpdate();
    EXPECT_EQ(countStartingWith(edits, "EditBegin \"attribute\""), 1);
}

TEST_F(IPRHandlerTest, KillDuringASuspendedRenderEndsTheEditBeforeTheRender)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(handler->pauseRendering());
    mark();
    // The view's signal acts before the emit returns, so the trace can be read at once.
    Q_EMIT view.killRender();
    EXPECT_EQ(requests(), (Lines{"EditEnd", "End"}));
    EXPECT_FALSE(renderer.isIPRRendering());
    EXPECT_FALSE(renderer.iprEditing);
    EXPECT_EQ(view.framesEnded, 1);
}

// The count goes from 0 to -1 and the pause brings it back to 0, so nothing is suspended and
// nothing is sent.
TEST_F(IPRHandlerTest, ARestartWithoutAPauseOnlyCancelsTheNextPause)
{
    ASSERT_TRUE(start());
    mark();
    EXPECT_FALSE(handler->restartRendering());
    EXPECT_FALSE(handler->isPaused());
    EXPECT_TRUE(handler->pauseRendering()) << "back to no pause";
    EXPECT_FALSE(handler->isPaused());
    EXPECT_EQ(requests(), Lines{});
}

TEST_F(IPRHandlerTest, StopDuringABatchRenderAsksForTheStopAndIsNoInteractiveRender)
{
    renderer.rendering = true; // as doRender sets it
    EXPECT_FALSE(handler->isRendering());
    EXPECT_FALSE(handler->pauseRendering()) << "a batch frame is never suspended";
    EXPECT_TRUE(handler->restartRendering() == false);
    EXPECT_TRUE(handler->stopRendering());
    EXPECT_TRUE(stopRequested);
    EXPECT_TRUE(renderer.rendering) << "the batch render ends itself";
    // No render is behind the flag to lower it, and teardown would take it for a running one.
    renderer.rendering = false;
}

TEST_F(IPRHandlerTest, ActiveCameraChangesReachOnlyARunningRender)
{
    VxCamera other(QStringLiteral("other"));
    // start() normally turns the trace on, but this part runs before any start.
    renderer.enableTrace(true);
    mark();
    handler->activeCameraChanged(&other);
    EXPECT_EQ(requests(), Lines{});

    ASSERT_TRUE(start());
    mark();
    handler->activeCameraChanged(&other);
    const Lines edit = requests();
    // Guards the access to the second to last entry below.
    ASSERT_GE(edit.size(), 3u);
    EXPECT_EQ(edit.front(), "EditBegin \"option\"");
    EXPECT_EQ(edit[edit.size() - 2], "Camera \"world\"");
    EXPECT_EQ(edit.back(), "EditEnd");
    EXPECT_EQ(data()->camera.data(), &other) << "the new camera is tracked from now on";
}

TEST_F(IPRHandlerTest, AddedNodesAndLightsAreAnnounced)
{
    // The spies store the arguments as variants, which needs both pointer types registered.
    qRegisterMetaType<VxNode*>();
    qRegisterMetaType<VxLight*>();
    QSignalSpy nodes(handler, &VxDelightIPRRenderHandler::nodeAdded);
    QSignalSpy lights(handler, &VxDelightIPRRenderHandler::lightAdded);
    VxNode node;
    VxLight light;
    // No render is running: the announcement does not depend on one.
    handler->addNode(&node);
    handler->addLight(&light);
    ASSERT_EQ(nodes.count(), 1);
    ASSERT_EQ(lights.count(), 1);
    EXPECT_EQ(nodes.at(0).at(0).value<VxNode*>(), &node);
    EXPECT_EQ(lights.at(0).at(0).value<VxLight*>(), &light);
}
