/*
 * Renders a sequence of frames and puts the host application back afterwards. Both public entries
 * lead to doRender, which checks its preconditions, builds a HostRenderState, then moves the scene
 * time frame by frame and calls renderFrame between the handler's beginFrame and endFrame. The
 * shared flag stopRequested, cleared when the state is built, ends the loop after the current
 * frame and turns the result to false. Exceptions from the loop are caught, so endRender, the
 * scene's restoration and renderFinished still follow in that order.
 */
#include "delightrenderer.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxmainwindow.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"
#include "vxscene.h"

#include <QApplication>
#include <QPointer>

#include <memory>

namespace {

// What doRender changes in the host, put back however the render ends: the
// stop button's connection, locked redraws, the render camera, the scene
// time, the rendering flag, the busy cursor and the render's progress.
class HostRenderState
{
public:
    HostRenderState(VxDelightRenderer* renderer, VxRenderHandler* handler, VxCamera* camera)
        : renderer(renderer), handler(handler), savedCamera(renderer->getRenderCamera()), savedTime(vxScene->getTime())
    {
        QObject::connect(handler, SIGNAL(killRender()), renderer, SLOT(killRender()));
        if (VxMainWindow* window = vxApp->getInterface()) {
            viewports = window->getViewportMgr();
            if (viewports)
                viewports->lockRedraws();
        }
        renderer->setRenderCamera(camera);
        // A stop left over from an earlier render would end this one at its first frame.
        stopRequested = false;
        renderer->rendering = true;
        VxApp::setBusyCursor();
    }

    // After a normal run doRender has called restoreScene already, and the call here does nothing.
    // The progress is reset by hand because members are destroyed only after this body, when
    // redraws would already be unlocked.
    ~HostRenderState()
    {
        restoreScene();
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::restoreOverrideCursor();
        // A handler deleted during the render has cleared this guarded pointer, and Qt dropped its
        // connections with it.
        if (handler)
            QObject::disconnect(handler, SIGNAL(killRender()), renderer, SLOT(killRender()));
        progress.reset();
        if (viewports)
            viewports->unlockRedraws();
    }

    // The scene time, the rendering flag and the render camera, once.
    void restoreScene()
    {
        if (sceneRestored)
            return;
        sceneRestored = true;
        vxScene->setTime(savedTime);
        renderer->rendering = false;
        // If the saved camera was deleted meanwhile, data() gives null rather than a dangling
        // pointer.
        renderer->setRenderCamera(savedCamera.data());
    }

    std::unique_ptr<VxProgress> progress;

private:
    VxDelightRenderer* renderer;
    QPointer<VxRenderHandler> handler;
    QPointer<VxCamera> savedCamera;
    const int savedTime;
    QPointer<VxViewportMgr> viewports;
    bool sceneRestored = false;
};

void logRenderFailure() { vxApp->log(QStringLiteral("Unknown error occurred in 3Delight while rendering!")); }

} // namespace

bool VxDelightRenderer::render(VxRenderHandler* handler, VxCamera* camera, VxRenderOptions* options)
{
    return doRender(handler, camera, vxScene->lightListIterator(), vxScene->nodeListIterator(), options);
}

bool VxDelightRenderer::customRender(VxRenderHandler* handler, VxCamera* camera, const QList<VxLight*>& lights,
                                     const QList<VxNode*>& nodes, VxRenderOptions* options)
{
    return doRender(handler, camera, VxLightIterator(lights), VxNodeIterator(nodes), options);
}

bool VxDelightRenderer::doRender(VxRenderHandler* handler, VxCamera* camera, VxLightIterator lights,
                                 VxNodeIterator nodes, VxRenderOptions* options)
{
    // Both checks come before the state is built, so a refusal has nothing to put back and emits
    // neither signal.
    if (!checkDiskSpace())
        return false;
    // Without a frame length the frames cannot be told apart.
    if (vxScene->getTimeStep() == 0) {
        vxApp->statusLine(tr("Cannot render: the scene's time step is 0."), true);
        return false;
    }

    bool result = true;
    HostRenderState state(this, handler, camera);
    state.progress.reset(new VxProgress(tr("Rendering in 3Delight"), 0, true, true));
    // Nothing the host or a scene object throws leaves the driver: the render
    // ends where it failed, reports failure, and the state puts the host back.
    bool begun = false;
    try {
        prepareImages(QStringLiteral("Error processing images in VxDelightRenderer::doRender()"));

        Q_EMIT aboutToRender(this);

        const int step = vxScene->getTimeStep();
        int time = handler->getStartTime();
        // With a start time of 800 and a step of 160, the first label of a sequence says frame 5.
        int frameNumber = time / step;
        handler->beginRender();
        // Set only once beginRender has returned, so endRender is not called for a begin that
        // threw.
        begun = true;
        const int count = handler->getFrameCount();
        if (count < 2)
            frameNumber = 0;

        for (int index = 0; index < count; ++index) {
            QString text;
            if (count == 1)
                text = tr("Rendering Image");
            else
                text = tr("Rendering Frame %1").arg(frameNumber++);
            vxApp->statusLine(text, true);
            vxScene->setTime(time);
            QCoreApplication::processEvents();
            handler->beginFrame(index);
            try {
                result = renderFrame(handler, camera, lights, nodes, options);
            } catch (...) {
                // A frame that throws ends the sequence like a frame that failed.
                logRenderFailure();
                result = false;
            }
            QCoreApplication::processEvents();
            handler->endFrame();
            // renderFrame returns true for a stopped frame, so the flag has to be tested beside
            // the result.
            if (!result || stopRequested)
                break;
            time += step;
        }
    } catch (...) {
        logRenderFailure();
        result = false;
    }

    try {
        if (begun)
            handler->endRender();
    } catch (...) {
        logRenderFailure();
        result = false;
    }
    // Slots of renderFinished thus find the old time and camera and a cleared rendering flag; the
    // progress, cursor and redraw lock wait for the state's destructor.
    state.restoreScene();
    try {
        Q_EMIT renderFinished(this);
        if (stopRequested) {
            vxApp->statusLine(tr("Render Cancelled"), true);
            result = false;
        } else {
            vxApp->statusLine(tr("Finished Rendering"), true);
        }
    } catch (...) {
        logRenderFailure();
        result = false;
    }
    return result;
}
