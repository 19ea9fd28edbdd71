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

// What doRender changes in the host, put back however the render ends.
class HostRenderState
{
public:
    HostRenderState(VxDelightRenderer* renderer, VxCamera* camera) : renderer(renderer), savedCamera(renderer->getRenderCamera())
    {
        if (VxMainWindow* window = vxApp->getInterface()) {
            viewports = window->getViewportMgr();
            if (viewports)
                viewports->lockRedraws();
        }
        renderer->setRenderCamera(camera);
    }

    ~HostRenderState()
    {
        restoreCamera();
        progress.reset();
        if (viewports)
            viewports->unlockRedraws();
    }

    void restoreCamera()
    {
        if (!cameraRestored) {
            renderer->setRenderCamera(savedCamera.data());
            cameraRestored = true;
        }
    }

    std::unique_ptr<VxProgress> progress;

private:
    VxDelightRenderer* renderer;
    QPointer<VxCamera> savedCamera;
    QPointer<VxViewportMgr> viewports;
    bool cameraRestored = false;
};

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
    if (!checkDiskSpace())
        return false;
    // Without a frame length the frames cannot be told apart.
    if (vxScene->getTimeStep() == 0) {
        vxApp->statusLine(tr("Cannot render: the scene's time step is 0."), true);
        return false;
    }

    connect(handler, SIGNAL(killRender()), this, SLOT(killRender()));
    bool result = true;
    {
        HostRenderState state(this, camera);
        stopRequested = false;
        rendering = true;
        VxApp::setBusyCursor();
        state.progress.reset(new VxProgress(tr("Rendering in 3Delight"), 0, true, true));

        prepareImages(QStringLiteral("Error processing images in VxDelightRenderer::doRender()"));

        Q_EMIT aboutToRender(this);

        const int savedTime = vxScene->getTime();
        const int step = vxScene->getTimeStep();
        int time = handler->getStartTime();
        int frameNumber = time / step;
        handler->beginRender();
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
                vxApp->log(QStringLiteral("Unknown error occurred in 3Delight while rendering!"));
                result = false;
            }
            QCoreApplication::processEvents();
            handler->endFrame();
            if (!result || stopRequested)
                break;
            time += step;
        }

        handler->endRender();
        vxScene->setTime(savedTime);
        rendering = false;
        state.restoreCamera();
        Q_EMIT renderFinished(this);

        if (stopRequested) {
            vxApp->statusLine(tr("Render Cancelled"), true);
            result = false;
        } else {
            vxApp->statusLine(tr("Finished Rendering"), true);
        }
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::restoreOverrideCursor();
        disconnect(handler, SIGNAL(killRender()), this, SLOT(killRender()));
    }
    return result;
}
