// The display data path alone: renderer threads hand buckets to
// displayDataCallback, the main thread flushes the block store into a handler
// that copies each block into an image. Beside it, in the same run, a bare
// model of the same work: one mutex, one copy per bucket into a list, the
// same flush loop. Prints buckets per second for both and how long a flush
// holds the block lock.

#include "delightrenderer.h"
#include "displaydata.h"

#include "scenefile.h"
#include "scenereader.h"

#include "vxapp.h"
#include "vxprogress.h"
#include "vxrenderdata.h"
#include "vxrenderhandler.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const int imageWidth = 3840;
const int imageHeight = 2160;

// What a host's image handler does with a block: copy its rows into the image.
void copyIntoImage(std::vector<unsigned char>& image, int x, int y, int w, int h, const unsigned char* pixels)
{
    for (int row = 0; row < h; ++row)
        std::memcpy(&image[(size_t(y + row) * imageWidth + x) * 4], pixels + size_t(row) * w * 4, size_t(w) * 4);
}

class ImageHandler : public VxRenderHandler
{
public:
    ImageHandler() : image(size_t(imageWidth) * imageHeight * 4) {}
    void receiveBlock(const VxRenderData& b) override
    {
        copyIntoImage(image, b.getX(), b.getY(), b.getWidth(), b.getHeight(), b.data());
        ++blocks;
    }
    std::vector<unsigned char> image;
    long blocks = 0;
};

struct Bucket {
    int x, y, w, h;
};

std::vector<Bucket> bucketsOf(int size)
{
    std::vector<Bucket> out;
    for (int y = 0; y < imageHeight; y += size)
        for (int x = 0; x < imageWidth; x += size)
            out.push_back({x, y, std::min(size, imageWidth - x), std::min(size, imageHeight - y)});
    return out;
}

// Renderer threads deliver every bucket once, through deliver(bucket, pixels).
template <typename Deliver>
std::vector<std::thread> startRenderers(int threads, const std::vector<Bucket>& buckets, int size,
                                        std::atomic<size_t>& next, std::atomic<int>& running, Deliver deliver)
{
    std::vector<std::thread> pool;
    running = threads;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, size, deliver]() {
            std::vector<unsigned char> pixels(size_t(size) * size * 4, static_cast<unsigned char>(t + 1));
            for (size_t i; (i = next++) < buckets.size();)
                deliver(buckets[i], pixels.data());
            --running;
        });
    return pool;
}

// The main thread's side, as the renderer's world loop does it: flush, then
// up to 50 ms of events, until the renderer threads are done; a last flush.
template <typename Flush>
void pumpUntilDone(std::vector<std::thread>& pool, const std::atomic<int>& running, Flush flush)
{
    while (running > 0) {
        flush();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    for (std::thread& t : pool)
        t.join();
    flush();
}

struct Result {
    double bucketsPerSecond;
    double meanFlushMs;
    double maxFlushMs;
};

Result runPlugin(VxDelightRenderer& renderer, int threads, int size)
{
    const std::vector<Bucket> buckets = bucketsOf(size);
    ImageHandler handler;
    std::atomic<size_t> next{0};
    std::atomic<int> running{0};
    double flushTotal = 0, flushMax = 0;
    long flushes = 0;
    QElapsedTimer clock;
    clock.start();
    auto pool = startRenderers(threads, buckets, size, next, running, [](const Bucket& b, const unsigned char* px) {
        displayDataCallback(b.x, b.y, b.w, b.h, px, 1);
    });
    auto flush = [&]() {
        QElapsedTimer f;
        f.start();
        const long before = handler.blocks;
        renderer.flushRenderData(&handler);
        if (handler.blocks != before) {
            const double ms = f.nsecsElapsed() / 1e6;
            flushTotal += ms;
            flushMax = std::max(flushMax, ms);
            ++flushes;
        }
    };
    pumpUntilDone(pool, running, flush);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (handler.blocks != long(buckets.size()))
        std::fprintf(stderr, "lost buckets: %ld of %zu\n", handler.blocks, buckets.size());
    return {double(buckets.size()) / seconds, flushes ? flushTotal / flushes : 0, flushMax};
}

Result runBare(int threads, int size)
{
    const std::vector<Bucket> buckets = bucketsOf(size);
    std::vector<unsigned char> image(size_t(imageWidth) * imageHeight * 4);
    struct Stored {
        Bucket b;
        std::vector<unsigned char> pixels;
    };
    std::mutex lock;
    std::vector<Stored> store;
    std::atomic<size_t> next{0};
    std::atomic<int> running{0};
    long received = 0;
    QElapsedTimer clock;
    clock.start();
    auto pool =
        startRenderers(threads, buckets, size, next, running, [&](const Bucket& b, const unsigned char* px) {
            std::vector<unsigned char> copy(px, px + size_t(b.w) * b.h * 4);
            std::lock_guard<std::mutex> guard(lock);
            store.push_back({b, std::move(copy)});
        });
    auto flush = [&]() {
        std::lock_guard<std::mutex> guard(lock);
        for (const Stored& s : store)
            copyIntoImage(image, s.b.x, s.b.y, s.b.w, s.b.h, s.pixels.data());
        received += long(store.size());
        store.clear();
    };
    pumpUntilDone(pool, running, flush);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (received != long(buckets.size()))
        std::fprintf(stderr, "bare model lost buckets\n");
    return {double(buckets.size()) / seconds, 0, 0};
}

// --- the example scene -------------------------------------------------------
// The real render of a scene, through the plug-in's render(), with the time
// spent in the display callback (on the renderer's threads) and in the
// flushes (on the main thread) measured around them.

std::atomic<qint64> callbackNanos{0};
std::atomic<long> callbackCalls{0};
VxDisplayDataFunc wrappedCallback = nullptr;

bool timedCallback(int x, int y, int w, int h, const unsigned char* pixels, int divisor)
{
    QElapsedTimer t;
    t.start();
    const bool goOn = wrappedCallback(x, y, w, h, pixels, divisor);
    callbackNanos += t.nsecsElapsed();
    ++callbackCalls;
    return goOn;
}

// Hands the display a callback that times the plug-in's own.
class TimedRenderer : public VxDelightRenderer
{
public:
    void ViDisplayV(const char* name, VtToken type, VtToken mode, VtInt n, VtToken tokens[],
                    VtPointer params[]) override
    {
        std::vector<VtPointer> values(params, params + n);
        VxDisplayDataFunc timed = timedCallback;
        for (VtInt i = 0; i < n; ++i)
            if (std::strcmp(tokens[i], "function") == 0) {
                wrappedCallback = *static_cast<VxDisplayDataFunc*>(params[i]);
                values[size_t(i)] = &timed;
            }
        VxDelightRenderer::ViDisplayV(name, type, mode, n, tokens, values.data());
    }
};

// A flush asks isRegionRender() first and then hands over its blocks; the
// time from that question to the end of the last block is the flush.
class TimedImageHandler : public ImageHandler
{
public:
    bool isRegionRender() const override
    {
        closeFlush();
        flushClock.start();
        open = true;
        return false;
    }
    void receiveBlock(const VxRenderData& b) override
    {
        ImageHandler::receiveBlock(b);
        lastBlockEnd = flushClock.nsecsElapsed();
    }
    void closeFlush() const
    {
        if (open)
            flushNanos += lastBlockEnd;
        open = false;
        lastBlockEnd = 0;
    }
    mutable QElapsedTimer flushClock;
    mutable bool open = false;
    mutable qint64 lastBlockEnd = 0;
    mutable qint64 flushNanos = 0;
};

void benchExampleScene(const QString& file)
{
    QString error;
    std::unique_ptr<VexoScene> scene = VexoSceneReader::readFile(file, &error);
    if (!scene || !scene->activeCamera()) {
        std::printf("example scene: cannot read %s: %s\n", qPrintable(file), qPrintable(error));
        return;
    }
    VxRenderOptions* options = vxApp->getRenderMgr()->getRenderOptions();
    scene->renderSettings().applyTo(*options);
    TimedRenderer renderer;
    TimedImageHandler handler;
    handler.setImageSize(options->getImageSize());
    handler.setFrameCount(1);
    VxProgress::setDrawing(false);
    vxApp->setConsoleOutput(false);

    QElapsedTimer wall;
    wall.start();
    renderer.render(&handler, scene->activeCamera(), options);
    const double seconds = wall.nsecsElapsed() / 1e9;
    handler.closeFlush();
    const double callbacks = callbackNanos / 1e9, flushes = handler.flushNanos / 1e9;
    std::printf("\nexample scene %s, %dx%d, one frame through render(): %.3f s wall\n", qPrintable(file),
                options->getImageSize().width(), options->getImageSize().height(), seconds);
    std::printf("  display callbacks: %ld, %.4f s in all threads; flushes: %.4f s on the main thread\n",
                callbackCalls.load(), callbacks, flushes);
    std::printf("  share of the wall time, counted as if none of it overlapped: %.3f%%\n",
                100.0 * (callbacks + flushes) / seconds);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int vxRunTestSuite(int, char**)
{
    VxDelightRenderer renderer;
    const int rounds = 5;
    std::printf("display data path, %dx%d frame, best of %d rounds\n", imageWidth, imageHeight, rounds);
    std::printf("%-7s %-8s %14s %14s %7s %14s %14s\n", "bucket", "threads", "plug-in b/s", "bare b/s", "ratio",
                "flush mean ms", "flush max ms");
    for (int size : {16, 64}) {
        for (int threads : {1, 4, 8}) {
            Result best{0, 0, 0}, bare{0, 0, 0};
            for (int round = 0; round < rounds; ++round) {
                const Result p = runPlugin(renderer, threads, size);
                if (p.bucketsPerSecond > best.bucketsPerSecond)
                    best = p;
                const Result b = runBare(threads, size);
                bare.bucketsPerSecond = std::max(bare.bucketsPerSecond, b.bucketsPerSecond);
            }
            std::printf("%-7s %-8d %14.0f %14.0f %7.2f %14.3f %14.3f\n",
                        (std::to_string(size) + "x" + std::to_string(size)).c_str(), threads, best.bucketsPerSecond,
                        bare.bucketsPerSecond, best.bucketsPerSecond / bare.bucketsPerSecond, best.meanFlushMs,
                        best.maxFlushMs);
        }
    }
    benchExampleScene(QStringLiteral(VX_EXAMPLE_SCENE));
    return 0;
}
