/*
 * Checks how a shader bake divides its work between a worker thread and the main thread. The
 * worker calls shaderBakeRender while the main thread keeps turning its event loop, because scene
 * work is handed over as events and the worker waits for each to be handled. The mocks note the
 * thread they were called on, and the renderer's trace labels each request with its thread.
 * Further tests cover an empty node list, a long run of hand-offs and an event of another kind.
 */
#include "testsupport.h"

#include "bakesupport.h"
#include "batchsupport.h"
#include "shaderbakereventhandler.h"

#include "vxapp.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>
#include <QWaitCondition>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace vxtest;

namespace {

// Runs work on a thread of its own while the main thread turns its event loop.
void onWorker(const std::function<void()>& work)
{
    // Set as the worker's last act and polled by the main thread. A timeout is reported with
    // EXPECT, not ASSERT, so that wait() is still reached: a QThread must not be destroyed while
    // it runs.
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        work();
        done = true;
    }));
    worker->start();
    EXPECT_TRUE(waitFor([&] { return done.load(); }, 15000));
    worker->wait();
}

// The thread label of the first trace line whose request starts with request.
std::string threadOf(const Vx3DelightDll& r, const std::string& request)
{
    for (const std::string& line : r.traceLines()) {
        // A trace line is a label, a space and the request. For "T1 Begin" the space is at 2, so
        // the comparison starts at 3 and the label is the first two characters.
        const size_t space = line.find(' ');
        if (line.compare(space + 1, request.size(), request) == 0)
            return line.substr(0, space);
    }
    return "none";
}

class ShaderBakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDelightOptions();
        stopRequested = false;
        handler.setImageSize(QSize(4, 4));
        VxProgress::setDrawing(false);
    }

    SceneLog log;
    VxDelightRenderer renderer;
    VxRenderOptions options;
    VxRenderHandler handler;
    FramingCamera camera;
};

} // namespace

TEST_F(ShaderBakeTest, RendererWorkOnTheWorkerSceneWorkOnTheMainThread)
{
    BoxNode ball(log, QStringLiteral("ball"), {-1, -1, -1}, {1, 1, 1});
    QList<VxNode*> nodes{&ball};
    QSignalSpy about(&renderer, SIGNAL(aboutToRender(VxRenderer*)));
    QSignalSpy finished(&renderer, SIGNAL(renderFinished(VxRenderer*)));
    renderer.enableTrace(true);
    bool result = false;
    // The result is written on the worker and read only after onWorker has joined it.
    onWorker([&] { result = renderer.shaderBakeRender(&handler, &camera, {}, VxNodeIterator(nodes), &options); });

    EXPECT_TRUE(result);
    EXPECT_EQ(ball.renderThread, QThread::currentThread());
    EXPECT_EQ(camera.framedThread, QThread::currentThread());
    EXPECT_EQ(threadOf(renderer, "Begin"), "T1");
    EXPECT_EQ(threadOf(renderer, "LightSource \"ambwhitelight\""), "T1");
    // Format belongs to the camera setup, which reads the scene and so runs on the main thread in
    // the middle of the worker's requests.
    EXPECT_EQ(threadOf(renderer, "Format 4 4"), "main");
    EXPECT_EQ(threadOf(renderer, "WorldEnd"), "T1");
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(renderer.isRendering());
    // The camera is set up before the world, the nodes after the light.
    const auto lines = requestsAfter(renderer, "WorldBegin");
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Format 4 4 1"), lines.end());
}

TEST_F(ShaderBakeTest, NoNodesNoRender)
{
    QSignalSpy about(&renderer, SIGNAL(aboutToRender(VxRenderer*)));
    renderer.enableTrace(true);
    // Called straight from the main thread, with no worker: an empty node list returns true before
    // anything is signalled or traced.
    EXPECT_TRUE(renderer.shaderBakeRender(&handler, &camera, {}, VxNodeIterator(QList<VxNode*>()), &options));
    EXPECT_EQ(about.count(), 0);
    EXPECT_TRUE(renderer.traceLines().empty());
}

TEST_F(ShaderBakeTest, AThousandHandOffsNeverHang)
{
    VxRenderSettings settings(&renderer, &options);
    const QList<VxNode*> none;
    int handedOff = 0;
    onWorker([&] {
        // The events carry pointers to these locals, so they are declared outside the loop and
        // outlive every hand-off.
        QWaitCondition waitCondition;
        QMutex mutex;
        bool handled = false;
        for (int i = 0; i < 1000; ++i) {
            // Reset for each round, so that a count of 1000 proves every handOff returned only
            // after its own event was handled. A lost wake-up would show as onWorker's timeout.
            handled = false;
            gShaderBakerEventHandler.handOff(new VxShaderBakerEvent(VxShaderBakerEvent::NodesStage, &handler, &renderer,
                                                                    &camera, VxNodeIterator(none), &waitCondition,
                                                                    &settings, &mutex, &handled));
            if (handled)
                ++handedOff;
        }
    });
    EXPECT_EQ(handedOff, 1000);
}

TEST_F(ShaderBakeTest, OtherEventsAreNotTheReceivers)
{
    QEvent other(QEvent::User);
    EXPECT_FALSE(gShaderBakerEventHandler.event(&other));
}
