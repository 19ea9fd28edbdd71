#include "displaydata.h"

#include "delightmutexlocker.h"
#include "delightrenderer.h"
#include "renderthread.h"

#include "vxapp.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

namespace {

// An interactive render's flushes: no sooner than this after the last one
// when blocks are waiting, and no later than latestFlush when none are (ms).
const int soonestFlush = 10;
const int latestFlush = 50;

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

// The region of the frame that runWorldOnThread renders, in the coordinates
// the display delivers (relative to its top-left corner); empty for a whole
// image. Set before the render thread starts and cleared after it ended.
QSize progressRegion;

// The part of the block inside the region, moved into full-image pixels.
VxRenderData clipToRegion(const VxRenderData& block, const QRect& region)
{
    const QRect placed(block.getX() + region.left(), block.getY() + region.top(), block.getWidth(), block.getHeight());
    const QRect inside = placed & region;
    if (inside == placed) {
        VxRenderData moved(block);
        moved.setPosition(placed.x(), placed.y());
        return moved;
    }
    if (inside.isEmpty())
        return VxRenderData();
    VxRenderData part(inside.x(), inside.y(), inside.width(), inside.height());
    if (part.data() && block.data())
        for (int row = 0; row < inside.height(); ++row)
            std::memcpy(part.data() + size_t(row) * size_t(inside.width()) * 4,
                        block.data() + (size_t(inside.y() - placed.y() + row) * size_t(placed.width()) +
                                        size_t(inside.x() - placed.x())) *
                                           4,
                        size_t(inside.width()) * 4);
    return part;
}

// What the main thread sleeps on while a frame renders: a stored block, a
// renderer message or the end of the render thread.
struct RenderWake
{
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;
    bool ended = false;

    void notify(bool end)
    {
        bool wake;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Once woken the main thread needs no second call: it waits out
            // its 10 ms and takes everything that came meanwhile.
            wake = !pending || (end && !ended);
            pending = true;
            ended = ended || end;
        }
        if (wake)
            changed.notify_one();
    }

    // Sleeps until woken, but past soonest and not past latest; true once the thread ended.
    bool sleep(std::chrono::steady_clock::time_point soonest, std::chrono::steady_clock::time_point latest)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_until(guard, latest, [this] { return pending || ended; });
        if (!ended && std::chrono::steady_clock::now() < soonest) {
            // Woken early: what else arrives meanwhile goes with this wake-up.
            changed.wait_until(guard, soonest, [this] { return ended; });
        }
        pending = false;
        return ended;
    }

    void reset()
    {
        std::lock_guard<std::mutex> guard(lock);
        pending = ended = false;
    }
} renderWake;

} // namespace

void wakeRenderWait() { renderWake.notify(false); }

void storeRenderData(int x, int y, int width, int height, const unsigned char* pixels)
{
    // The copy is made before taking the lock: the lock guards the array, and
    // renderer threads should not wait on each other's copies.
    VxRenderData block(x, y, width, height);
    if (block.data() && pixels)
        std::memcpy(block.data(), pixels, size_t(width) * size_t(height) * 4);
    VxDelightMutexLocker lock(&gRenderBlockLock);
    // A block that does not fit is dropped; the array says so itself.
    gRenderBlocks.append(std::move(block));
    lock.unlock();
    wakeRenderWait();
}

bool displayDataCallback(int x, int y, int width, int height, const unsigned char* pixels, int divisor)
{
    try {
        storeRenderData(x, y, width, height, pixels);
        stopIfCancelled();
        if (currentProgress) {
            // Only the region's pixels count: the rest never reach the handler.
            const QRect counted = progressRegion.isEmpty()
                                      ? QRect(x, y, width, height)
                                      : QRect(x, y, width, height) & QRect(QPoint(0, 0), progressRegion);
            currentProgress->step((counted.width() * counted.height()) / (divisor < 1 ? 1 : divisor));
        }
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
    // Taken out under the lock and handed over outside it, so that the render
    // threads storing their blocks never wait on the handler. Every block is
    // handed over once at most: after a handler that throws, the rest belong
    // to a failed render and must not reach the next one.
    VxTArray<VxRenderData> blocks(gRenderBlocks.growBy());
    {
        VxDelightMutexLocker lock(&gRenderBlockLock);
        blocks.swap(gRenderBlocks);
    }
    const bool region = handler->isRegionRender();
    const QRect r = region ? handler->getRegion() : QRect();
    for (int i = 0; i < blocks.count(); ++i) {
        const VxRenderData& block = blocks[i];
        if (!region) {
            handler->receiveBlock(block);
            continue;
        }
        // The crop window may reach past the region (to the bottom row when
        // it passes 90% of the height): the handler gets the region alone.
        const VxRenderData part = clipToRegion(block, r);
        if (part.getWidth() > 0 && part.getHeight() > 0)
            handler->receiveBlock(part);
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
    renderWake.notify(true);
}

void VxDelightRenderer::runWorldOnThread(VxRenderHandler* handler)
{
    const VtContextHandle handle = ViGetContext();
    progressRegion = handler && handler->isRegionRender() ? handler->getRegion().size() : QSize();
    std::unique_ptr<VxRenderThread> thread(new VxRenderThread(this, handle));
    renderWake.reset();
    thread->start(QThread::NormalPriority);
    // A failure on this side stops the render; the loop still waits for the
    // thread, keeping the host live, and passes the failure on once it has ended.
    // Between pumps the thread sleeps: a block or a message wakes it, no more
    // often than every 10 ms, and it wakes every 50 ms to poll and to draw.
    std::exception_ptr failure;
    for (;;) {
        const auto pumped = std::chrono::steady_clock::now();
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
        if (!thread->isRunning() ||
            renderWake.sleep(pumped + std::chrono::milliseconds(10), pumped + std::chrono::milliseconds(50)))
            break;
    }
    thread->wait();
    progressRegion = QSize();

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
        VxDelightMutexLocker lock(&gRenderBlockLock);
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
        sinceFlush.start();
        // Re-posted at once, the event would keep the main thread busy for as
        // long as the render runs. One timer: one event of the chain at most is on its way.
        if (rendering && !flushTimer->isActive())
            flushTimer->start(soonestFlush);
    }
    return true;
}

void VxDelightRenderer::endFlushChain()
{
    flushTimer->stop();
    QCoreApplication::removePostedEvents(this, VxFlushDataEvent::eventType);
    if (renderHandler)
        flushRenderData(renderHandler);
    else {
        VxDelightMutexLocker lock(&gRenderBlockLock);
        gRenderBlocks.clear();
    }
}

void VxDelightRenderer::flushTimerFired()
{
    bool stored;
    {
        VxDelightMutexLocker lock(&gRenderBlockLock);
        stored = gRenderBlocks.count() > 0;
    }
    if (stored || !rendering || sinceFlush.elapsed() + soonestFlush > latestFlush)
        QCoreApplication::postEvent(this, new VxFlushDataEvent);
    else
        flushTimer->start(soonestFlush);
}
