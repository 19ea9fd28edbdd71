/*
 * Follows an interactive render from its start to its end: the progress it shows, the options it
 * sends, and how it is stopped, killed, refused or fails. The tests call start() or the handler's
 * render functions and then look at the renderer's trace, the handler's signals, the application's
 * status line and the flags rendering and iprRendering. Stops are triggered from inside the start,
 * through callbacks that run while nodes are emitted, events are handled or the world ends. The
 * last part covers the progress callback, which the renderer may call from another thread, and
 * starts made under special conditions.
 */
#include "iprsupport.h"

#include "displaydata.h"
#include "frameoptions.h"
#include "iprprogress.h"

#include "vxapp.h"
#include "vxbackdrop.h"

#include <QWindow>

#include <thread>

using namespace vxtest;

namespace {

// Notes where the start's progress stands whenever the scene is asked to emit itself.
class ProgressLight : public VxLight
{
public:
    using VxLight::VxLight;
    // Reads the progress before handing on to the base class, so the value is the one at the
    // beginning of this light's emission. Without a current progress it notes -1.
    void renderLight(VxRenderSettings& settings, const QString& map) override
    {
        seen.push_back(VxProgress::current() ? VxProgress::current()->getDone() : -1);
        steps = VxProgress::current() ? VxProgress::current()->getSteps() : -1;
        VxLight::renderLight(settings, map);
    }
    // Static, because the lights of a case are created and destroyed with it while the test reads
    // the values through the class. The list has to be cleared before each case.
    static std::vector<qint64> seen;
    static qint64 steps;
};
std::vector<qint64> ProgressLight::seen;
qint64 ProgressLight::steps = 0;

class IPRDriverTest : public IPRTest
{
protected:
    // The trace between the renderer's error handler and the imager: the options of the frame.
    Lines optionLines() const
    {
        const Lines all = requestsAfter(renderer, "Begin");
        Lines out;
        bool on = false;
        for (const std::string& l : all) {
            // The Imager line ends the part and is left out. The ErrorHandler line is left out
            // too, since the flag is set only after the push; without such a line the result is
            // empty.
            if (startsWith(l, "Imager"))
                break;
            if (on)
                out.push_back(l);
            if (startsWith(l, "ErrorHandler"))
                on = true;
        }
        return out;
    }
};

} // namespace

TEST_F(IPRDriverTest, ProgressHasAThirdOfTheExtraStepsTwiceAroundTheScene)
{
    const struct
    {
        int lights, nodes;
        // Steps less lights and nodes leaves 3, 25 and 3 extra steps, and a chunk is a third of
        // them, rounded down: 25 / 3 = 8. Even an empty scene has three extra steps and so a chunk
        // of 1.
        qint64 steps, chunk;
    } cases[] = {{2, 10, 15, 1}, {40, 60, 125, 8}, {0, 0, 3, 1}};
    for (const auto& c : cases) {
        QList<VxLight*> lights;
        QList<VxNode*> nodes;
        // Owns the lights and nodes of one case; the two lists hold plain pointers into it.
        std::vector<std::unique_ptr<VxNode>> keep;
        for (int i = 0; i < c.lights; ++i) {
            lights.append(new ProgressLight(QStringLiteral("l%1").arg(i)));
            lights.last()->setOn(false);
            keep.emplace_back(lights.last());
        }
        for (int i = 0; i < c.nodes; ++i) {
            nodes.append(new VxNode(QStringLiteral("n%1").arg(i)));
            keep.emplace_back(nodes.last());
        }
        ProgressLight::seen.clear();
        qint64 atWorldEnd = -1;
        qint64 stepsAtWorldEnd = -1;
        // Read from inside the world's end, because the progress no longer exists once
        // customRender() has returned. With 40 lights and 60 nodes it stands at 8 + 100 = 108 of
        // 125.
        renderer.atWorldEnd = [&] {
            atWorldEnd = VxProgress::current()->getDone();
            stepsAtWorldEnd = VxProgress::current()->getSteps();
        };
        ASSERT_TRUE(handler->customRender(&view, &camera, lights, nodes, options)) << c.lights;
        EXPECT_EQ(stepsAtWorldEnd, c.steps) << c.lights;
        // One chunk before the lights, one step per light and node, and the last chunk after the world.
        EXPECT_EQ(atWorldEnd, c.chunk + c.lights + c.nodes) << c.lights;
        if (c.lights > 0) {
            // A light's step is counted before the light is emitted, so the first one sees the
            // chunk plus one: 2 in the first case and 9 in the second.
            EXPECT_EQ(ProgressLight::seen.front(), c.chunk + 1) << c.lights;
            EXPECT_EQ(ProgressLight::steps, c.steps);
        }
        // The render has to end before keep destroys its lights and nodes at the end of the pass.
        // A stop request left set would cancel the start of the next case.
        renderer.killRender();
        stopRequested = false;
    }
    EXPECT_EQ(VxProgress::current(), nullptr) << "the start's progress lives only as long as the start";
}

// Checks the options twice: against a list written out here, and against the batch frame made from
// the same settings. The second check fails when an option is changed for only one of the two
// kinds of render.
TEST_F(IPRDriverTest, OptionsStreamIsTheBatchFramesWithProgressEditableHiderAndBoxFilter)
{
    const std::string display = "Display \"Vexo Studio\" \"" + vxApp->getHomePath().toStdString() +
                                "/displays/bitmap.dpy\" \"rgba\" \"function\" [" + address(displayDataCallback) +
                                "] \"int associatealpha\" [0]";
    const Lines common{"Option \"searchpath\" \"string shader\" [\"&\"]",
                       "Option \"render\" \"bucketorder\" [\"horizontal\"]",
                       "Option \"limits\" \"bucketsize\" [16 16]",
                       "Option \"render\" \"integer standardatmosphere\" [0]",
                       "Option \"trace\" \"maxdepth\" [2]",
                       "Attribute \"trace\" \"maxdiffusedepth\" [2]",
                       "Attribute \"trace\" \"maxspeculardepth\" [2]",
                       "Attribute \"trace\" \"bias\" [0.01]",
                       "Option \"render\" \"stopper_function\" [" + address(stopperCallback) + "]"};
    const Lines look{"Exposure 1 1", "ShadingRate 1", "PixelSamples 4 4", "Sides 2"};
    const struct
    {
        const char* name;
        std::function<void()> setUp;
        Lines shutter;
    } cases[] = {
        {"progressive off", [] {}, {}},
        {"progressive on", [] { gDelightOptions->setProgressiveRender(true); }, {}},
        {"motion blur 50% at 4800",
         [this] {
             options.setUseMotionBlur(true);
             options.setMotionBlurPct(50);
             // Time 4800 is 1 second. The shutter stays open for half a frame of 1/30 second, from
             // 1 to 1 + 0.0166667.
             vxScene->setTime(4800);
         },
         {"Shutter 1 1.0166667"}},
        {"motion blur backwards from 480",
         [this] {
             options.setUseMotionBlur(true);
             options.setMotionBlurPct(-100);
             // A negative percentage opens the shutter before the frame's time: 480 is 0.1 second,
             // less a whole frame of 1/30 second gives 0.0666667.
             vxScene->setTime(480);
         },
         {"Shutter 0.06666667 0.1"}},
        {"motion blur backwards from 0",
         [this] {
             options.setUseMotionBlur(true);
             // Half a frame before time 0 would be negative, so the opening is held at 0 and the
             // interval is empty.
             options.setMotionBlurPct(-50);
         },
         {"Shutter 0 0"}},
    };
    for (const auto& c : cases) {
        // The options and the scene's time outlast a case, so each one starts again from the
        // defaults.
        resetDelightOptions();
        options.restoreDefaults();
        vxScene->setTime(0);
        c.setUp();
        renderer.clearTrace();
        ASSERT_TRUE(start()) << c.name;
        Lines expected{"Option \"statistics\" \"progresscallback\" [" + address(iprProgressCallback) + "]"};
        expected.insert(expected.end(), common.begin(), common.end());
        expected.push_back("Hider \"raytrace\" \"int editable\" [1] \"int progressive\" [1]");
        expected.push_back("PixelFilter \"box\" 1 1");
        expected.insert(expected.end(), look.begin(), look.end());
        expected.insert(expected.end(), c.shutter.begin(), c.shutter.end());
        expected.push_back(display);
        EXPECT_EQ(optionLines(), expected) << c.name;
        renderer.killRender();

        // The batch frame of the same settings: no progress callback, and its own hider and filter.
        renderer.clearTrace();
        renderer.ViBegin(nullptr);
        renderer.emitFrameOptions(&options, &view);
        renderer.ViEnd();
        Lines batch = requestsAfter(renderer, "Begin");
        // Drops the End that ViEnd() adds, which the expected options do not have.
        batch.pop_back();
        Lines fromIPR(expected.begin() + 1, expected.end());
        // In expected, the progress callback is at index 0 and the nine common lines at 1 to 9, so
        // the hider is at index 10. The copy starts one line later, hence the search by value.
        const auto hider = std::find(fromIPR.begin(), fromIPR.end(), expected[1 + common.size()]);
        // With progressive rendering on, the batch frame keeps a hider, without the editable flag,
        // and the box filter. With it off, it has no hider line and uses the sinc filter.
        if (gDelightOptions->getProgressiveRender()) {
            *hider = "Hider \"raytrace\" \"int progressive\" [1]";
        } else {
            // Erasing invalidates the iterator, so the filter is looked up from the beginning
            // again.
            fromIPR.erase(hider);
            *std::find(fromIPR.begin(), fromIPR.end(), "PixelFilter \"box\" 1 1") = "PixelFilter \"sinc\" 6 6";
        }
        EXPECT_EQ(batch, fromIPR) << c.name;
    }
    resetDelightOptions();
}

TEST_F(IPRDriverTest, WithoutABackdropTheFrameHasAnEmptyImagerAndWithOneTheBackdropsOwn)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(countStartingWith(requestsAfter(renderer, "Begin"), "Imager \"\""), 1);
    renderer.killRender();

    vxScene->setBackdrop(new VxBackdrop);
    // Empties the trace, so that the counts below belong to the second start alone.
    renderer.clearTrace();
    ASSERT_TRUE(start());
    const Lines lines = requestsAfter(renderer, "Begin");
    EXPECT_EQ(countStartingWith(lines, "Imager \"\""), 0);
    EXPECT_EQ(countStartingWith(lines, "Imager \"background\""), 1);
}

TEST_F(IPRDriverTest, ARunningRenderShowsItsBlocksOnTheMainThreadUntilItIsKilled)
{
    addLight(QStringLiteral("key"));
    addBall(QStringLiteral("ball"));
    QSignalSpy started(handler, &VxIPRRenderHandler::renderStarted);
    QSignalSpy finished(handler, &VxIPRRenderHandler::renderFinished);
    ASSERT_TRUE(start());
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(renderer.isIPRRendering());
    EXPECT_TRUE(handler->isRendering());
    EXPECT_EQ(renderer.renderHandler.data(), &view);
    ASSERT_NE(renderer.iprContext, nullptr);
    EXPECT_EQ(renderer.iprContext->getIPRHandler(), handler);
    EXPECT_EQ(view.rendersBegun, 1);
    EXPECT_EQ(view.framesBegun, std::vector<int>{0});
    EXPECT_EQ(vxApp->getLastStatusLine(), QStringLiteral("Finished IPR Render"));

    // The blocks arrive while events are handled, so the test has to wait with the event loop
    // running. The view notes whether they came on the main thread.
    ASSERT_TRUE(waitFor([&] { return view.blocks > 0; }));
    EXPECT_TRUE(view.onMainThread);

    renderer.clearTrace();
    EXPECT_TRUE(handler->stopRendering());
    EXPECT_EQ(requestsAfter(renderer, "End"), Lines{});
    // Nothing follows the End, and the trace has one line in all, so that line is the End itself:
    // stopping sends no further edits.
    EXPECT_EQ(renderer.traceLines().size(), 1u) << "the render's End and nothing else";
    EXPECT_FALSE(renderer.isIPRRendering());
    EXPECT_EQ(view.framesEnded, 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(renderer.iprContext, nullptr);
}

TEST_F(IPRDriverTest, AStopDuringNodeEmissionIsACancelledStartThatLeavesNoContextOpen)
{
    addBall(QStringLiteral("first"));
    addBall(QStringLiteral("second"));
    // The first node emitted asks for the stop, as a host's stop request from elsewhere would.
    QObject::connect(&renderer, &VxRenderer::shapeRenderBeginning, [&](VxShape*) { stopRequested = true; });
    QSignalSpy started(handler, &VxIPRRenderHandler::renderStarted);
    QSignalSpy progress(handler, &VxIPRRenderHandler::renderProgress);
    EXPECT_FALSE(start());
    // The start was already announced when the stop came in, so listeners learn of the
    // cancellation from a progress of -1 instead.
    EXPECT_EQ(started.count(), 1);
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0).at(0).toFloat(), -1.0f);
    EXPECT_EQ(vxApp->getLastStatusLine(), QStringLiteral("IPR Render Cancelled"));
    EXPECT_FALSE(renderer.iprRendering);
    EXPECT_FALSE(renderer.rendering) << "the start ended the context it opened";
    const Lines lines = requestsAfter(renderer, "Begin");
    EXPECT_EQ(countStartingWith(lines, "WorldEnd"), 0);
    ASSERT_FALSE(lines.empty());
    // The world is left unfinished, yet the context still has to be closed, by exactly one End as
    // the last request.
    EXPECT_EQ(lines.back(), "End");
    EXPECT_EQ(countStartingWith(lines, "End"), 1);
    EXPECT_EQ(renderer.renderHandler.data(), nullptr);
}

TEST_F(IPRDriverTest, AStopWhileTheStartHandlesEventsCancelsItBeforeAnythingIsOpened)
{
    addBall(QStringLiteral("ball"));
    // A timer of 0 ms fires the first time the start handles events, which is before it opens a
    // context. That is why the trace stays empty here, while a stop during emission leaves a Begin
    // and an End.
    QTimer::singleShot(0, &renderer, [this] { renderer.requestStop(); });
    QSignalSpy progress(handler, &VxIPRRenderHandler::renderProgress);
    EXPECT_FALSE(start());
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0).at(0).toFloat(), -1.0f);
    EXPECT_EQ(vxApp->getLastStatusLine(), QStringLiteral("IPR Render Cancelled"));
    EXPECT_FALSE(renderer.rendering);
    EXPECT_FALSE(renderer.iprRendering);
    EXPECT_TRUE(renderer.traceLines().empty()) << "no context was opened";
}

TEST_F(IPRDriverTest, AKillDuringNodeEmissionEndsTheContextOnce)
{
    addBall(QStringLiteral("first"));
    addBall(QStringLiteral("second"));
    QObject::connect(&renderer, &VxRenderer::shapeRenderBeginning, [&](VxShape*) {
        // Once the kill has cleared the flag, a further shape would not ask for it again. The kill
        // runs inside the start that is emitting the node, so both could close the context; a
        // single End shows that only one of them does.
        if (renderer.iprRendering)
            Q_EMIT view.killRender();
    });
    QSignalSpy progress(handler, &VxIPRRenderHandler::renderProgress);
    EXPECT_FALSE(start());
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0).at(0).toFloat(), -1.0f);
    EXPECT_EQ(vxApp->getLastStatusLine(), QStringLiteral("IPR Render Cancelled"));
    EXPECT_FALSE(renderer.rendering);
    const Lines lines = requestsAfter(renderer, "Begin");
    EXPECT_EQ(countStartingWith(lines, "WorldEnd"), 0);
    EXPECT_EQ(countStartingWith(lines, "End"), 1);
}

TEST_F(IPRDriverTest, AFailingWorldEndIsLoggedAndEndsTheStart)
{
    addBall(QStringLiteral("ball"));
    // Thrown from the end of the world, after the whole scene has been emitted. The start has to
    // catch it, log it and still close the context.
    renderer.atWorldEnd = [] { throw std::runtime_error("renderer failed"); };
    QSignalSpy progress(handler, &VxIPRRenderHandler::renderProgress);
    vxApp->clearMessages();
    EXPECT_FALSE(start());
    EXPECT_EQ(vxApp->getLogEntries(), QStringList(QStringLiteral("Error in IPR Render")));
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0).at(0).toFloat(), -1.0f);
    EXPECT_EQ(vxApp->getLastStatusLine(), QStringLiteral("Finished IPR Render")) << "no status line of its own";
    EXPECT_FALSE(renderer.iprRendering);
    EXPECT_FALSE(renderer.rendering);
    EXPECT_EQ(renderer.renderHandler.data(), nullptr);
    const std::vector<std::string> all = renderer.traceLines();
    // A trace line has a prefix up to its first space; the request is what follows it.
    EXPECT_EQ(all.back().substr(all.back().find(' ') + 1), "End") << "the failed context is not left open";
    // Either answer from stopRendering() will do after a failed start, as long as the renderer is
    // not left rendering.
    EXPECT_FALSE(handler->stopRendering() && renderer.isRendering());
}

TEST_F(IPRDriverTest, LowDiskSpaceDeclinedStartsNothing)
{
    // The LL suffix makes the product 64 bits wide; its value of about 1.07 * 10^12 would overflow
    // a 32-bit int.
    vxApp->setDiskSpaceOverride(1000LL * 1024 * 1024 * 1024, 1);
    // Has to be arranged before the start, which does not return until its message box has been
    // answered.
    clickInNextMessageBox(QStringLiteral("&Cancel"));
    QSignalSpy started(handler, &VxIPRRenderHandler::renderStarted);
    // The result is kept and checked later, so that the pending answer and the disk space override
    // are removed before any check is made.
    const bool result = start();
    cancelModalAnswers();
    vxApp->clearDiskSpaceOverride();
    EXPECT_FALSE(result);
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(renderer.rendering);
    EXPECT_FALSE(renderer.iprRendering);
    EXPECT_EQ(countStartingWith(requestsAfter(renderer, ""), "Begin"), 0);
}

TEST_F(IPRDriverTest, AStartWithoutARenderHandlerOrCameraIsRefused)
{
    // Tracing has to be on for the empty trace below to mean that no context was opened.
    renderer.enableTrace(true);
    EXPECT_FALSE(handler->render(nullptr, &camera, options));
    EXPECT_FALSE(handler->render(&view, nullptr, options));
    EXPECT_FALSE(renderer.rendering);
    EXPECT_TRUE(renderer.traceLines().empty());
}

TEST(IPRProgressCallback, ReachesTheHandlerOnItsOwnThreadAndNothingOnceItIsGone)
{
    auto* target = new VxDelightIPRRenderHandler;
    QSignalSpy progress(target, &VxIPRRenderHandler::renderProgress);
    setProgressTarget(target);
    bool onMain = false;
    // Connected without a receiver object, so the lambda runs on the thread that emits the signal.
    // It therefore shows that the emission itself took place on the main thread, although the
    // callback was called from the worker.
    QObject::connect(target, &VxIPRRenderHandler::renderProgress,
                     [&](float) { onMain = QThread::currentThread() == qApp->thread(); });
    std::thread worker([] { iprProgressCallback(42.5f); });
    worker.join();
    // The worker's call is passed on through the event loop, so it has not arrived when join()
    // returns; waitFor() lets it through.
    ASSERT_TRUE(waitFor([&] { return progress.count() == 1; }));
    EXPECT_EQ(progress.at(0).at(0).toFloat(), 42.5f);
    EXPECT_TRUE(onMain);

    // On the handler's own thread the call is direct: a receiver may even delete the handler.
    QObject::connect(target, &VxIPRRenderHandler::renderProgress, target, [target](float) { delete target; });
    // The handler is deleted before this call returns, so the callback must not touch it after
    // emitting.
    iprProgressCallback(60.0f);
    EXPECT_TRUE(progressTarget.isNull());
    std::thread late([] { iprProgressCallback(50.0f); });
    late.join();
    // Would deliver a call queued by the late thread. With the target gone, there must be none.
    QCoreApplication::processEvents();
}

TEST_F(IPRDriverTest, WhileAMouseButtonIsHeldTheStartWaitsWithEventsHandledAndNoProgress)
{
    QWindow window;
    window.resize(20, 20);
    window.show();
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_NE(QGuiApplication::mouseButtons(), Qt::NoButton);
    // Starts as true, so the test also fails if the timer has not run by the time the start
    // returns.
    bool progressWhileHeld = true;
    bool released = false;
    // The button is released only from here, so the start gets through its wait only if it handles
    // events meanwhile.
    QTimer::singleShot(100, [&] {
        progressWhileHeld = VxProgress::current() != nullptr;
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        released = true;
    });
    bool releasedAtStart = false;
    // Notes the state at the moment the render is announced. Reading released after start() would
    // not tell which of the two came first.
    QObject::connect(handler, &VxIPRRenderHandler::renderStarted, [&] { releasedAtStart = released; });
    ASSERT_TRUE(start());
    EXPECT_TRUE(releasedAtStart);
    EXPECT_FALSE(progressWhileHeld);
}

TEST_F(IPRDriverTest, AStartWhileAnInteractiveRenderRunsEndsThatRenderFirst)
{
    addBall(QStringLiteral("ball"));
    QSignalSpy finished(handler, &VxIPRRenderHandler::renderFinished);
    ASSERT_TRUE(start());
    // Becomes null when the first context is destroyed. Comparing plain pointers would not prove
    // this, since the new context could get the old address.
    QPointer<VxDelightIPRContext> first(renderer.iprContext);
    renderer.clearTrace();
    ASSERT_TRUE(start());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(view.framesEnded, 1);
    ASSERT_FALSE(renderer.traceLines().empty());
    // The trace was cleared while the first render was running, so its End has to be the first
    // line, ahead of anything the second start sends.
    const std::string firstLine = renderer.traceLines().front();
    EXPECT_EQ(firstLine.substr(firstLine.find(' ') + 1), "End") << "the running render ends before the new one begins";
    EXPECT_TRUE(renderer.isIPRRendering());
}
