#include "displaydata.h"

#include "delightrenderer.h"
#include "renderthread.h"

#include "vxapp.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace {

// Step scale and carried fraction of a bake's progress; only the bake callback uses them.
float bakeStepScale = 1.0f;
float bakeStepFraction = 0.0f;

void stopIfCancelled()
{
    if (!stopRequested && currentProgress && currentProgress->isCancelled())
        stopRequested = true;
}

void bucketFailed()
{
    qWarning("Unknown Error occurred while receiving bucket from renderer.");
    stopRequested = true;
}

} // namespace

void storeRenderData(int x, int y, int width, int height, const unsigned char* pixels)
{
    // The copy is made before taking the lock: the lock guards the array, and
    // renderer threads should not wait on each other's copies.
    VxRenderData block(x, y, width, height);
    if (block.data() && pixels)
        std::memcpy(block.data(), pixels, size_t(width) * size_t(height) * 4);
    QMutexLocker lock(&gRenderBlockLock);
    // A block that does not fit is dropped; the array says so itself.
    gRenderBlocks.append(std::move(block));
}

bool displayDataCallback(int x, int y, int width, int height, const unsigned char* pixels, int divisor)
{
    try {
        storeRenderData(x, y, width, height, pixels);
        stopIfCancelled();
        if (currentProgress)
            currentProgress->step((width * height) / (divisor < 1 ? 1 : divisor));
    } catch (...) {
        bucketFailed();
    }
    return true;
}

bool bakeProgressCallback(int x, int y, int width, int height, const unsigned char*, int)
{
    try {
        stopIfCancelled();
        if (x == 0 && y == 0) {
            bakeStepFraction = 0.0f;
            bakeStepScale = 1000.0f / float(passCount);
        }
        bakeStepFraction += float(width) * bakeStepScale * float(height) / float(passPixelCount);
        if (bakeStepFraction >= 1.0f) {
            const int whole = int(bakeStepFraction);
            if (currentProgress)
                currentProgress->step(whole);
            bakeStepFraction -= float(whole);
        }
    } catch (...) {
        bucketFailed();
    }
    return true;
}

void VxDelightRenderer::flushRenderData(VxRenderHandler* handler)
{
    QMutexLocker lock(&gRenderBlockLock);
    // Every block is handed over once at most: after a handler that throws, the
    // rest belong to a failed render and must not reach the next one.
    struct Discard
    {
        ~Discard() { gRenderBlocks.clear(); }
    } discard;
    QPoint offset(0, 0);
    if (handler->isRegionRender())
        offset = handler->getRegion().topLeft();
    for (int i = 0; i < gRenderBlocks.count(); ++i) {
        const VxRenderData& block = gRenderBlocks[i];
        if (offset.isNull()) {
            handler->receiveBlock(block);
        } else {
            VxRenderData moved(block);
            moved.setX(block.getX() + offset.x());
            moved.setY(block.getY() + offset.y());
            handler->receiveBlock(moved);
        }
    }
}

VxRenderThread::VxRenderThread(VxDelightRenderer* r, VtContextHandle h) : errorCode(0), renderer(r), handle(h) {}

VxRenderThread::~VxRenderThread() { wait(); }

void VxRenderThread::run()
{
    // The context is ended even after its world failed, so that none is left open.
    const auto attempt = [this](void (*work)(VxDelightRenderer*, VtContextHandle)) {
        try {
            work(renderer, handle);
        } catch (const std::bad_alloc&) {
            if (errorCode == 0)
                errorCode = MemoryError;
        } catch (...) {
            if (errorCode == 0)
                errorCode = UnknownError;
        }
    };
    attempt([](VxDelightRenderer* r, VtContextHandle h) {
        r->ViContext(h);
        r->ViWorldEnd();
    });
    attempt([](VxDelightRenderer* r, VtContextHandle) { r->ViEnd(); });
}

void VxDelightRenderer::runWorldOnThread(VxRenderHandler* handler)
{
    const VtContextHandle handle = ViGetContext();
    std::unique_ptr<VxRenderThread> thread(new VxRenderThread(this, handle));
    thread->start(QThread::NormalPriority);
    // A failure on this side stops the render; the loop still waits for the
    // thread, keeping the host live, and passes the failure on once it has ended.
    std::exception_ptr failure;
    while (thread->isRunning()) {
        try {
            if (handler && !failure)
                flushRenderData(handler);
            // The host draws progress on this thread only; the renderer's threads just step it.
            if (currentProgress)
                currentProgress->update();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
            stopRequested = true;
        }
    }
    thread->wait();

    if (thread->errorCode != 0) {
        if (thread->errorCode == VxRenderThread::MemoryError) {
            QMessageBox::critical(vxApp->getDialogParent(), tr("Rendering Error"),
                                  tr("The renderer encountered a memory error and the program has become "
                                     "unstable.\nPlease close and restart Vexo Studio as soon as possible.\n"));
        } else {
            QMessageBox box(QMessageBox::Critical, tr("Rendering Error"),
                            tr("An unknown error occurred during rendering."), QMessageBox::NoButton,
                            vxApp->getDialogParent());
            QPushButton* ok = box.addButton(tr("&OK"), QMessageBox::AcceptRole);
            box.setDefaultButton(ok);
            box.exec();
        }
    }

    if (failure) {
        // What arrived after the failure belongs to no one.
        QMutexLocker lock(&gRenderBlockLock);
        gRenderBlocks.clear();
        lock.unlock();
        std::rethrow_exception(failure);
    }
    if (handler)
        flushRenderData(handler);
}

bool VxDelightRenderer::renderWorld(VxRenderHandler* handler)
{
    bool result = true;
    errorTimer->start(1);
    try {
        runWorldOnThread(handler);
    } catch (...) {
        vxApp->log(QStringLiteral("Unknown error occurred in 3Delight while rendering!"));
        result = false;
    }
    errorTimer->stop();
    postErrorEvent();
    return result;
}

bool VxDelightRenderer::event(QEvent* event)
{
    if (event->type() != VxFlushDataEvent::eventType)
        return Vx3DelightDll::event(event);
    if (renderHandler) {
        flushRenderData(renderHandler);
        if (rendering)
            QCoreApplication::postEvent(this, new VxFlushDataEvent);
    }
    return true;
}
