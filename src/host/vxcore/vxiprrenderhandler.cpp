/*
 * Supplies neutral defaults for the interactive render interface: a subclass that overrides
 * nothing answers each request with false and ignores added nodes, lights and camera changes.
 */
#include "vxiprrenderhandler.h"

VxIPRRenderHandler::VxIPRRenderHandler(QObject* parent) : VxBase(parent) {}

VxIPRRenderHandler::~VxIPRRenderHandler() = default;

// The handler must have been created with new, and no pointer to it may be used afterwards.
void VxIPRRenderHandler::destroy() { delete this; }
void VxIPRRenderHandler::setRenderer(VxRenderer*) {}
bool VxIPRRenderHandler::render(VxRenderHandler*, VxCamera*, const VxRenderOptions&) { return false; }
bool VxIPRRenderHandler::customRender(VxRenderHandler*, VxCamera*, const QList<VxLight*>&, const QList<VxNode*>&,
                                      const VxRenderOptions&)
{
    return false;
}
void VxIPRRenderHandler::addNode(VxNode*) {}
void VxIPRRenderHandler::addLight(VxLight*) {}
void VxIPRRenderHandler::activeCameraChanged(VxCamera*) {}
bool VxIPRRenderHandler::isRendering() { return false; }
bool VxIPRRenderHandler::stopRendering() { return false; }
bool VxIPRRenderHandler::pauseRendering() { return false; }
bool VxIPRRenderHandler::restartRendering() { return false; }
bool VxIPRRenderHandler::isPaused() { return false; }
// With Qt's automatic connections, a signal emitted outside the receiver's thread is queued for
// that thread, so slots need not run on the render thread.
void VxIPRRenderHandler::emitRenderProgress(float percent) { Q_EMIT renderProgress(percent); }
