/*
 * Wraps a bake or conversion so that the host gets its scene time, rendering flag and cursor back.
 * The constructor saves and sets that state, run() takes the handler through begin, frames and
 * end, and walkBakeFrames moves the scene time for the frames in between. Exceptions end as a
 * logged false, while a stop is left in stopRequested for the caller to read.
 */
#include "bakescope.h"

#include "framescope.h"

#include "vxapp.h"
#include "vxrenderhandler.h"
#include "vxscene.h"

#include <QApplication>

VxBakeHostState::VxBakeHostState(VxDelightRenderer* renderer, const QString& progressText)
    : renderer(renderer), savedTime(vxScene->getTime())
{
    stopRequested = false;
    renderer->rendering = true;
    VxApp::setBusyCursor();
    progress.reset(new VxProgress(progressText, 0, true, true));
}

VxBakeHostState::~VxBakeHostState()
{
    restoreScene();
    // Override cursors belong to QApplication; under a plain QCoreApplication the cast gives null
    // and the call is skipped.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::restoreOverrideCursor();
}

namespace {
void logFailure() { vxApp->log(QStringLiteral("Unknown error occurred in 3Delight while rendering!")); }
} // namespace

bool VxBakeHostState::run(VxRenderHandler* handler, const QString& prepLog, const QString& imageText,
                          const QString& frameText, const std::function<bool()>& beforeFrames,
                          const std::function<bool()>& frame)
{
    bool result = true;
    bool begun = false;
    try {
        renderer->prepareImages(prepLog);
        Q_EMIT renderer->aboutToRender(renderer);
        const int time = handler->getStartTime();
        // A start time of 320 with a step of 160 is frame 2. The step must not be 0, which
        // checkTimeStep rules out beforehand.
        const int frameNumber = time / vxScene->getTimeStep();
        handler->beginRender();
        begun = true;
        if (!beforeFrames())
            result = false;
        else if (!stopRequested)
            result = walkBakeFrames(handler, time, frameNumber, imageText, frameText, [&] {
                // Caught here rather than by the outer handler, so the walk still processes
                // pending events and ends in its normal way.
                try {
                    return frame();
                } catch (...) {
                    logFailure();
                    return false;
                }
            });
    } catch (...) {
        logFailure();
        result = false;
    }
    try {
        // A begun render is ended even after a failure, but endRender is not called if beginRender
        // never returned.
        if (begun)
            handler->endRender();
    } catch (...) {
        logFailure();
        result = false;
    }
    // Done before the signal, so receivers of renderFinished find the original time and a cleared
    // rendering flag.
    restoreScene();
    try {
        Q_EMIT renderer->renderFinished(renderer);
    } catch (...) {
        logFailure();
        result = false;
    }
    return result;
}

void VxBakeHostState::restoreScene()
{
    if (sceneRestored)
        return;
    // The destructor calls this again after run(); the flag keeps that second call from
    // overwriting a scene time set since.
    sceneRestored = true;
    vxScene->setTime(savedTime);
    renderer->rendering = false;
}

bool walkBakeFrames(VxRenderHandler* handler, int time, int frameNumber, const QString& imageText,
                    const QString& frameText, const std::function<bool()>& frame)
{
    const int step = vxScene->getTimeStep();
    const int count = handler->getFrameCount();
    if (count < 2)
        frameNumber = 0;
    bool result = true;
    for (int index = 0; index < count; ++index) {
        const QString text = frameNumber == 0 ? imageText : frameText.arg(frameNumber++);
        vxApp->statusLine(text, true);
        vxScene->setTime(time);
        QCoreApplication::processEvents();
        result = frame();
        // Lets a cancel that came in during the frame reach stopRequested before the next one
        // starts.
        QCoreApplication::processEvents();
        if (!result || stopRequested)
            break;
        time += step;
    }
    return result;
}

bool renderBakeWorld(VxDelightRenderer* renderer, VxFrameContext& context, VxRenderHandler* handler,
                     VxNodeIterator& nodes, VxRenderSettings& settings, const QString& text)
{
    if (!renderer->emitNodes(nodes, settings, nullptr))
        return true;
    vxApp->statusLine(text, true);
    bool result = renderer->renderWorld(handler);
    // Reached whether or not the world rendered well, but not when the nodes were cut short above.
    context.rendered();
    if (stopRequested)
        result = false;
    return result;
}

VxBoundingBox widenedBounds(VxNodeIterator& nodes)
{
    VxBoundingBox box;
    while (nodes.hasNext())
        box.add(nodes.next()->getBoundingBox());
    if (box.isEmpty())
        return box;
    // Taken before either corner moves, so both sides grow equally: 0 to 10 becomes -2 to 12. An
    // empty box has no extent to widen and went back unchanged.
    const QVector3D extent = box.max - box.min;
    box.max += 0.2f * extent;
    box.min -= 0.2f * extent;
    return box;
}

bool checkTimeStep(const QString& what)
{
    if (vxScene->getTimeStep() != 0)
        return true;
    vxApp->statusLine(QStringLiteral("Cannot %1: the scene's time step is 0.").arg(what), true);
    return false;
}
