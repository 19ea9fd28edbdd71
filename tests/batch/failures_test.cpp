// Every way out of a batch render: scene objects and handlers that throw at
// each step. Whatever fails, the render reports failure, nothing escapes the
// driver, the host and the renderer are as before, nothing is left in the
// temporary folder, and the next render gets only its own blocks.

#include "testsupport.h"

#include "batchsupport.h"
#include "displaydata.h"
#include "scenemocks.h"

#include "vxapp.h"
#include "vxrenderdata.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"

#include <QApplication>
#include <QDir>
#include <QMutexLocker>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vxtest;

namespace {

struct Failure : std::runtime_error
{
    Failure() : std::runtime_error("injected") {}
};

// Throws from the one operation named by throwAt; counts the pixels it receives.
class ThrowingHandler : public VxRenderHandler
{
public:
    std::string throwAt;
    int throwAtBlock = 5; // for "receiveBlock": the block that throws, counted from 1
    qint64 pixels = 0;
    int blocks = 0;
    bool outside = false; // a block reached past the image

    void beginRender() override { maybeThrow("beginRender"); }
    void endRender() override { maybeThrow("endRender"); }
    void beginFrame(int) override { maybeThrow("beginFrame"); }
    void endFrame() override { maybeThrow("endFrame"); }
    void receiveBlock(const VxRenderData& block) override
    {
        ++blocks;
        if (throwAt == "receiveBlock" && blocks == throwAtBlock)
            throw Failure();
        pixels += qint64(block.getWidth()) * block.getHeight();
        const QSize size = VxRenderHandler::getImageSize();
        outside = outside || block.getX() < 0 || block.getY() < 0 || block.getX() + block.getWidth() > size.width() ||
                  block.getY() + block.getHeight() > size.height();
    }
    QColor getBackgroundColor() const override
    {
        maybeThrow("getBackgroundColor");
        return VxRenderHandler::getBackgroundColor();
    }
    QSize getImageSize() const override
    {
        maybeThrow("getImageSize");
        return VxRenderHandler::getImageSize();
    }

private:
    void maybeThrow(const char* step) const
    {
        if (throwAt == step)
            throw Failure();
    }
};

class FailureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDelightOptions();
        stopRequested = false;
        VxProgress::setDrawing(false);
        vxScene->setTime(123);
        vxScene->setTimeStep(160);
        options.setXPixelSamples(1);
        options.setYPixelSamples(1);
        renderer.setRenderCamera(&previousCamera);
        renderer.enableTrace(true);
    }
    void TearDown() override { stopRequested = false; }

    void failAt(const char* step);

    QStringList tempEntries() const
    {
        return QDir(vxApp->getTempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    int traced(const std::string& request) const
    {
        int n = 0;
        for (const std::string& line : renderer.traceLines()) {
            const std::string r = line.substr(line.find(' ') + 1);
            n += r == request || r.rfind(request + ' ', 0) == 0;
        }
        return n;
    }

    SceneLog log;
    VxDelightRenderer renderer;
    VxRenderOptions options;
    MockCamera camera{log};
    MockCamera previousCamera{log};
};

// A camera and a light that throw where a test says.
class ThrowingCamera : public MockCamera
{
public:
    using MockCamera::MockCamera;
    std::string throwAt;
    void renderCamera(VxRenderSettings& settings, float w, float h) override
    {
        if (throwAt == "renderCamera")
            throw Failure();
        MockCamera::renderCamera(settings, w, h);
    }
    void renderCameraWorld(VxRenderSettings& settings) override
    {
        if (throwAt == "renderCameraWorld")
            throw Failure();
        MockCamera::renderCameraWorld(settings);
    }
};

class ThrowingLight : public MockLight
{
public:
    ThrowingLight(SceneLog& log) : MockLight(log, QStringLiteral("Key"), VxLight::ShadowMap) {}
    std::string throwAt;
    void renderShadowCamera(VxRenderSettings& settings, VxCamera* camera) override
    {
        if (throwAt == "renderShadowCamera")
            throw Failure();
        MockLight::renderShadowCamera(settings, camera);
    }
    void renderLight(VxRenderSettings& settings, const QString& map) override
    {
        if (throwAt == "renderLight")
            throw Failure();
        MockLight::renderLight(settings, map);
    }
};

} // namespace

namespace {

// Renders with a failure injected at step, then checks what the render left
// behind and that the next render is whole.
void FailureTest::failAt(const char* step)
{
    SCOPED_TRACE(step);
    const QStringList tempBefore = tempEntries();
    const std::string at = step;
    ThrowingHandler handler;
    handler.setImageSize(at == "receiveBlock" ? QSize(1024, 1024) : QSize(64, 48));
    handler.setStartTime(480);
    handler.setFrameCount(2);
    handler.throwAt = at;
    ThrowingCamera throwingCamera(log);
    throwingCamera.throwAt = at;
    ThrowingLight light(log);
    light.throwAt = at;
    MockNode node(log, QStringLiteral("ball"));
    bool sawMap = false;
    node.onRender = [&](VxRenderSettings& settings) {
        if (at == "node in the shadow pass" && settings.isShadowPass())
            throw Failure();
        if (settings.isShadowPass())
            return;
        // The frame's map exists while the frame emits; it must be gone after the failure.
        sawMap = !QDir(vxApp->getTempPath()).entryList({QStringLiteral("*.shd")}).isEmpty();
        if (at == "node after a stop")
            stopRequested = true;
        if (at == "node in the frame" || at == "node after a stop")
            throw Failure();
    };
    vxApp->clearMessages();

    bool result = true;
    EXPECT_NO_THROW(result = renderer.customRender(&handler, &throwingCamera, {&light}, {&node}, &options));
    EXPECT_FALSE(result);
    EXPECT_TRUE(vxApp->getLogEntries().contains(QStringLiteral("Unknown error occurred in 3Delight while rendering!")));
    if (at == "node in the frame") {
        EXPECT_TRUE(sawMap);
    }

    // The host as before.
    EXPECT_FALSE(renderer.isRendering());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(vxScene->getTime(), 123);
    EXPECT_EQ(renderer.getRenderCamera(), &previousCamera);
    stopRequested = false;
    Q_EMIT handler.killRender();
    EXPECT_FALSE(stopRequested) << "the stop button is still connected";
    // The renderer as before: no context, progress, node, timer or block left.
    EXPECT_EQ(traced("Begin"), traced("End"));
    EXPECT_EQ(renderer.ViGetContext(), nullptr);
    EXPECT_EQ(currentProgress, nullptr);
    EXPECT_EQ(renderer.getCurrentNode(), nullptr);
    EXPECT_FALSE(renderer.errorTimer->isActive());
    {
        QMutexLocker lock(&gRenderBlockLock);
        EXPECT_EQ(gRenderBlocks.count(), 0);
    }
    EXPECT_EQ(tempEntries(), tempBefore);

    // The next render is whole, and gets its own blocks only.
    ThrowingHandler next;
    next.setImageSize(QSize(64, 64));
    MockNode plain(log, QStringLiteral("plain"));
    // A light, so that the shadow pass looks at the progress a failure may have left.
    MockLight plainLight(log, QStringLiteral("Fill"));
    EXPECT_TRUE(renderer.customRender(&next, &camera, {&plainLight}, {&plain}, &options));
    EXPECT_EQ(next.pixels, 64 * 64);
    EXPECT_EQ(next.blocks, 16) << "16 buckets of 16 x 16";
    EXPECT_FALSE(next.outside);
    EXPECT_EQ(tempEntries(), tempBefore);
}

} // namespace

TEST_F(FailureTest, AHandlerThatThrowsAtAnyStepFailsTheRenderAndLeavesNothingBehind)
{
    for (const char* step :
         {"beginRender", "beginFrame", "endFrame", "endRender", "receiveBlock", "getBackgroundColor", "getImageSize"})
        failAt(step);
}

TEST_F(FailureTest, ASceneObjectThatThrowsAtAnyStepFailsTheRenderAndLeavesNothingBehind)
{
    for (const char* step : {"renderCamera", "renderCameraWorld", "renderShadowCamera", "renderLight",
                             "node in the shadow pass", "node in the frame", "node after a stop"})
        failAt(step);
}
