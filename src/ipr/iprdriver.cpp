#include "delightiprcontext.h"
#include "delightiprrenderhandler.h"
#include "delightmessages.h"
#include "delightmutexlocker.h"
#include "delightrenderer.h"
#include "displaydata.h"
#include "iprprogress.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxiprrenderhandler.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxscene.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>

void iprProgressCallback(float progress)
{
    VxDelightMutexLocker lock(&gProgressTargetLock);
    VxIPRRenderHandler* target = progressTarget.data();
    if (!target)
        return;
    // On the handler's own thread the call is direct, and a receiver that
    // deletes the handler takes the lock again.
    if (target->thread() == QThread::currentThread())
        lock.unlock();
    QMetaObject::invokeMethod(target, "emitRenderProgress", Qt::AutoConnection, Q_ARG(float, progress));
}

void setProgressTarget(VxIPRRenderHandler* handler)
{
    VxDelightMutexLocker lock(&gProgressTargetLock);
    progressTarget = handler;
}

void forgetProgressTarget(VxIPRRenderHandler* handler)
{
    VxDelightMutexLocker lock(&gProgressTargetLock);
    if (progressTarget.data() == handler)
        progressTarget.clear();
}

bool VxDelightRenderer::doIPRRenderScene(VxIPRRenderHandler* iprHandler, VxRenderHandler* handler, VxCamera* camera,
                                         const VxRenderOptions& options)
{
    return doIPRRender(iprHandler, handler, camera, vxScene->getNumLights(), vxScene->lightListIterator(),
                       vxScene->getNumNodes(), vxScene->nodeListIterator(), options);
}

bool VxDelightRenderer::doIPRRenderLists(VxIPRRenderHandler* iprHandler, VxRenderHandler* handler, VxCamera* camera,
                                         const QList<VxLight*>& lights, const QList<VxNode*>& nodes,
                                         const VxRenderOptions& options)
{
    return doIPRRender(iprHandler, handler, camera, lights.size(), VxLightIterator(lights), nodes.size(),
                       VxNodeIterator(nodes), options);
}

void VxDelightRenderer::emitIPROptions(const VxRenderOptions& options)
{
    VtProgressFunc progress = iprProgressCallback;
    ViOption("statistics", "progresscallback", &progress, VI_NULL);
    emitShaderSearchPath();
    emitBucketOptions();
    emitTraceOptions(options.rayTraceDepth());
    emitStopper();
    int on = 1;
    ViHider("raytrace", "int editable", &on, "int progressive", &on, VI_NULL);
    ViPixelFilter(getFilterFunction(0), 1.0f, 1.0f);
    emitImageOptions(options);
    emitHostDisplay(false);
}

namespace {

// Waits, handling events, while the user holds a mouse button: a start in the
// middle of a drag would render a scene that is about to change.
void waitForMouseRelease()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (QApplication::mouseButtons() == Qt::NoButton)
        return;
    // Woken by the release itself, or by the timer at the latest.
    QTimer wake;
    wake.start(50);
    while (QApplication::mouseButtons() != Qt::NoButton)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

bool VxDelightRenderer::doIPRRender(VxIPRRenderHandler* iprHandler, VxRenderHandler* handler, VxCamera* camera,
                                    int lightCount, VxLightIterator lights, int nodeCount, VxNodeIterator nodes,
                                    const VxRenderOptions& options)
{
    // Every step below shows the image through the handler and views it through the camera.
    if (!handler || !camera)
        return false;
    if (!checkDiskSpace())
        return false;
    // A render left running would go on filling the shared block array and never be ended.
    if (isIPRRendering())
        killRender();
    if (handler)
        connect(handler, SIGNAL(killRender()), this, SLOT(killRender()), Qt::UniqueConnection);
    stopRequested = false;
    rendering = true;
    iprRendering = true;

    const int extra = std::max((lightCount + nodeCount) / 4, 3);
    const int chunk = extra / 3;
    waitForMouseRelease();

    VxProgress progress(tr("Preparing 3Delight IPR..."), lightCount + nodeCount + extra, true, true);

    // The context this start opened, until the render runs or the start has ended it.
    bool contextOpen = false;
    const auto endStart = [&]() {
        iprRendering = false;
        // killRender has ended the context and cleared the flags when the stop came through it.
        if (rendering) {
            if (contextOpen) {
                try {
                    ViEnd();
                } catch (...) {
                }
            }
            rendering = false;
        }
        if (iprHandler)
            Q_EMIT iprHandler->renderProgress(-1.0f);
    };
    const auto cancelled = [&]() {
        endStart();
        vxApp->statusLine(tr("IPR Render Cancelled"), true);
        return false;
    };
    const auto failed = [&]() {
        vxApp->log(QStringLiteral("Error in IPR Render"));
        endStart();
        return false;
    };

    try {
        prepareImages(QStringLiteral("Error processing images in VxDelightRenderer::doIPRRender()"));

        Q_EMIT aboutToRender(this);
        if (iprHandler)
            Q_EMIT iprHandler->renderStarted();
        progress.step(chunk);

        handler->beginRender();
        vxApp->statusLine(tr("Rendering IPR Image"), true);
        QCoreApplication::processEvents();
        // A stop while the start handled events: nothing is open yet to end.
        if (stopRequested || !iprRendering)
            return cancelled();
        handler->beginFrame(0);

        VxRenderSettings settings(this, &options);
        settings.setShadowPass(false);
        settings.setIPRRender(true);
        settings.setBackgroundColor(handler->getBackgroundColor());

        ViBegin(nullptr);
        contextOpen = true;
        ViErrorHandler(renderMessageHandler);
        setProgressTarget(iprHandler);

        emitIPROptions(options);

        emitBackdropAndCamera(settings, handler, camera);

        ViWorldBegin();
        emitEnvironmentSpace();
        camera->renderCameraWorld(settings);
        emitLights(lights, QStringList(), camera, settings, &progress);

        delete iprContext;
        iprContext = new VxDelightIPRContext;
        connect(this, SIGNAL(shapeRenderBeginning(VxShape*)), iprContext, SLOT(registerShape(VxShape*)));

        if (!emitNodes(nodes, settings, &progress))
            return cancelled();

        vxApp->statusLine(tr("Finished IPR Render"), true);
    } catch (...) {
        return failed();
    }

    try {
        ViWorldEnd();
    } catch (...) {
        return failed();
    }

    renderHandler = handler;
    if (auto* ours = qobject_cast<VxDelightIPRRenderHandler*>(iprHandler)) {
        connect(ours, SIGNAL(lightAdded(VxLight*)), iprContext, SLOT(handleLightAdded(VxLight*)));
        connect(ours, SIGNAL(nodeAdded(VxNode*)), iprContext, SLOT(handleNodeAdded(VxNode*)));
    }
    iprContext->setIPRHandler(iprHandler);
    iprContext->trackCamera(camera);
    iprContext->setRenderOptions(options);
    iprContext->setImageSize(handler->getImageSize());
    iprContext->setBackgroundColor(handler->getBackgroundColor());
    iprContext->trackLights(lights, camera);
    iprContext->trackNodes(nodes);

    progress.step(chunk);
    QCoreApplication::postEvent(this, new VxFlushDataEvent);
    return true;
}
