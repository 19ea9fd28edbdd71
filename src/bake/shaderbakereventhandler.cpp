/*
 * Carries out scene work for the shader bake in the receiver's thread and reports back to the
 * waiting worker. handOff posts an event, event() performs its stage, and signalWorker sets the
 * worker's flag and wakes it. The flag is shared under the worker's mutex, and it alone decides
 * when the wait is over.
 */
#include "shaderbakereventhandler.h"

#include "delightrenderer.h"

#include "vxrenderhandler.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <memory>

// Both stage numbers lie above QEvent::User, clear of Qt's own types. Copying the iterator lets a
// stage read it to the end without moving the worker's, so the next event starts from the same
// position.
VxShaderBakerEvent::VxShaderBakerEvent(Stage stage, VxRenderHandler* handler, VxDelightRenderer* renderer,
                                       VxCamera* camera, const VxNodeIterator& nodes, QWaitCondition* waitCondition,
                                       VxRenderSettings* settings, QMutex* mutex, bool* handled)
    : QEvent(QEvent::Type(stage)), handler(handler), renderer(renderer), camera(camera), nodes(nodes),
      waitCondition(waitCondition), settings(settings), mutex(mutex), handled(handled)
{}

VxShaderBakerEvent::~VxShaderBakerEvent() = default;

VxShaderBakerEventHandler::VxShaderBakerEventHandler() : QObject(nullptr) {}

VxShaderBakerEventHandler::~VxShaderBakerEventHandler() = default;

namespace {

void signalWorker(VxShaderBakerEvent* e)
{
    {
        QMutexLocker lock(e->mutex);
        *e->handled = true;
    }
    e->waitCondition->wakeAll();
}

} // namespace

bool VxShaderBakerEventHandler::event(QEvent* event)
{
    const int type = event->type();
    if (type != VxShaderBakerEvent::CameraStage && type != VxShaderBakerEvent::NodesStage)
        return type < QEvent::User ? QObject::event(event) : false;
    // The type number checked above is all that backs this cast, so nothing else may send this
    // object those two numbers.
    auto* e = static_cast<VxShaderBakerEvent*>(event);
    // The worker waits for the flag whatever happens here.
    try {
        if (type == VxShaderBakerEvent::CameraStage) {
            const QSize size = e->handler->getImageSize();
            e->renderer->setupBakeCamera(e->camera, *e->settings, e->nodes, float(size.width()), float(size.height()));
        } else {
            e->renderer->emitNodes(e->nodes, *e->settings, nullptr);
        }
    } catch (...) {
        qWarning("Unknown error occurred while setting up a shader bake.");
        // The exception must not escape into Qt's event dispatch, so the failure is passed on as a
        // stop.
        stopRequested = true;
    }
    signalWorker(e);
    return true;
}

void VxShaderBakerEventHandler::handOff(VxShaderBakerEvent* event)
{
    if (QThread::currentThread() == thread()) {
        // sendEvent leaves ownership with the caller, whereas postEvent below gives the event to
        // Qt's queue.
        std::unique_ptr<VxShaderBakerEvent> owned(event);
        QCoreApplication::sendEvent(this, event);
        return;
    }
    // Copied first, because the event may already be handled and deleted once it is posted.
    QMutex* mutex = event->mutex;
    QWaitCondition* waitCondition = event->waitCondition;
    bool* handled = event->handled;
    QCoreApplication::postEvent(this, event);
    // The flag is set under the lock before the wake-up, so a receiver that
    // answers before this wait begins is not missed.
    QMutexLocker lock(mutex);
    // wait() releases the mutex so the receiver can set the flag. Waking early or after 500 ms
    // only leads to another look at it.
    while (!*handled)
        waitCondition->wait(mutex, 500);
}
