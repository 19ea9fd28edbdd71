/*
 * Passes the host's interactive render calls on to the renderer set with setRenderer; without one,
 * calls fail or do nothing. Starting, stopping and camera changes go straight to the renderer,
 * while added nodes and lights are announced as signals. Pausing counts its callers and suspends
 * the render through an open edit, which the renderer's iprEditing flag marks until the matching
 * restart closes it.
 */
#include "delightiprrenderhandler.h"

#include "delightiprrenderhandler_p.h"
#include "delightmutexlocker.h"
#include "delightrenderer.h"
#include "iprprogress.h"

VxDelightIPRRenderHandler::VxDelightIPRRenderHandler(QObject* parent)
    : VxIPRRenderHandler(parent), d_ptr(new VxDelightIPRRenderHandlerPrivate)
{}

VxDelightIPRRenderHandler::~VxDelightIPRRenderHandler()
{
    forgetProgressTarget(this);
    delete d_ptr;
}

// The handler must have been made with new, and the caller can't use it after this call.
void VxDelightIPRRenderHandler::destroy() { delete this; }

bool VxDelightIPRRenderHandler::event(QEvent* event)
{
    // The renderer's threads post their progress while they hold the lock
    // (iprProgressCallback): taking it once orders each event after its post
    // for ThreadSanitizer, which does not see Qt's own event queue. Not held
    // while the event is handled, since a receiver may delete this handler.
    {
        VxDelightMutexLocker lock(&gProgressTargetLock);
    }
    return VxIPRRenderHandler::event(event);
}

void VxDelightIPRRenderHandler::setRenderer(VxRenderer* renderer)
{
    Q_D(VxDelightIPRRenderHandler);
    d->renderer = qobject_cast<VxDelightRenderer*>(renderer);
}

bool VxDelightIPRRenderHandler::render(VxRenderHandler* renderHandler, VxCamera* camera, const VxRenderOptions& options)
{
    Q_D(VxDelightIPRRenderHandler);
    return d->renderer && d->renderer->doIPRRenderScene(this, renderHandler, camera, options);
}

bool VxDelightIPRRenderHandler::customRender(VxRenderHandler* renderHandler, VxCamera* camera,
                                             const QList<VxLight*>& lights, const QList<VxNode*>& nodes,
                                             const VxRenderOptions& options)
{
    Q_D(VxDelightIPRRenderHandler);
    return d->renderer && d->renderer->doIPRRenderLists(this, renderHandler, camera, lights, nodes, options);
}

void VxDelightIPRRenderHandler::addNode(VxNode* node)
{
    Q_D(VxDelightIPRRenderHandler);
    // Nothing is added here: whoever listens to the signal does the work.
    if (d->renderer)
        Q_EMIT nodeAdded(node);
}

void VxDelightIPRRenderHandler::addLight(VxLight* light)
{
    Q_D(VxDelightIPRRenderHandler);
    if (d->renderer)
        Q_EMIT lightAdded(light);
}

void VxDelightIPRRenderHandler::activeCameraChanged(VxCamera* newCamera)
{
    Q_D(VxDelightIPRRenderHandler);
    // With no interactive render running the change is ignored, as the next render is handed its
    // own camera.
    if (d->renderer && d->renderer->iprRendering)
        d->renderer->updateIPRCamera(newCamera);
}

bool VxDelightIPRRenderHandler::isRendering()
{
    Q_D(VxDelightIPRRenderHandler);
    return d->renderer && d->renderer->isIPRRendering();
}

bool VxDelightIPRRenderHandler::stopRendering()
{
    Q_D(VxDelightIPRRenderHandler);
    if (!d->renderer)
        return false;
    // True means that a renderer is set, even if nothing was rendering; false is returned only
    // without one.
    if (d->renderer->isRendering())
        d->renderer->killRender();
    return true;
}

bool VxDelightIPRRenderHandler::pauseRendering()
{
    Q_D(VxDelightIPRRenderHandler);
    VxDelightRenderer* renderer = d->renderer;
    if (!renderer)
        return false;
    // The count rises before the render is checked, so isPaused() is true even when the call below
    // returns false, and each pause needs its own restart. An inner pause returns true without
    // touching the render.
    if (d->pauseCount.fetchAndAddOrdered(1) + 1 != 1)
        return true;
    // Only an interactive render can be suspended: a batch frame renders on its own thread.
    if (!renderer->isIPRRendering() || renderer->iprEditing)
        return false;
    renderer->ViEditBegin("suspendrendering", VI_NULL);
    // Marks the edit as open, so that it isn't begun twice and restartRendering knows there is one
    // to end.
    renderer->iprEditing = true;
    return true;
}

bool VxDelightIPRRenderHandler::restartRendering()
{
    Q_D(VxDelightIPRRenderHandler);
    VxDelightRenderer* renderer = d->renderer;
    if (!renderer)
        return false;
    // After two pauses the first restart takes the count from 2 to 1 and returns false with the
    // render still suspended; the second reaches 0 and resumes it.
    if (d->pauseCount.fetchAndAddOrdered(-1) - 1 != 0)
        return false;
    // An edit is ended only if one is open, since the outermost pause may have found no
    // interactive render to suspend.
    if (!renderer->isIPRRendering() || !renderer->iprEditing)
        return false;
    renderer->ViEditEnd();
    renderer->iprEditing = false;
    return true;
}

bool VxDelightIPRRenderHandler::isPaused()
{
    Q_D(VxDelightIPRRenderHandler);
    // Reports the callers' pauses, not whether the renderer is in fact suspended.
    return d->pauseCount.loadAcquire() > 0;
}

VxDelightRenderer* VxDelightIPRRenderHandler::getRenderer()
{
    Q_D(VxDelightIPRRenderHandler);
    return d->renderer;
}
