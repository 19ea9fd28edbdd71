// The display data path with the built-in renderer behind it: buckets made
// on the renderer's threads, delivered by bitmap.dpy to displayDataCallback.

#include "testsupport.h"

#include "batchsupport.h"
#include "displaydata.h"

#include "vxcamera.h"
#include "vxprogress.h"
#include "vxrenderdata.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"

#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include <unistd.h>

namespace {

// Counts how often each pixel of the image arrives, and from which threads.
class CoverageHandler : public VxRenderHandler
{
public:
    // The counts are sized from the argument because the image size is not set until the body
    // runs. The cast comes before the multiplication, so the product is computed in size_t.
    explicit CoverageHandler(QSize size) : counts(size_t(size.width()) * size.height(), 0) { setImageSize(size); }
    void receiveBlock(const VxRenderData& b) override
    {
        // Once false it stays false, so a single block from another thread is enough to fail the
        // check.
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        const int w = getImageSize().width(), h = getImageSize().height();
        for (int y = b.getY(); y < b.getY() + b.getHeight(); ++y)
            for (int x = b.getX(); x < b.getX() + b.getWidth(); ++x) {
                // Stray pixels are counted and skipped; indexing with them would write outside the
                // vector or onto a pixel of another row.
                if (x < 0 || y < 0 || x >= w || y >= h) {
                    ++outside;
                    continue;
                }
                ++counts[size_t(y) * w + x];
            }
        ++blocks;
    }
    std::vector<unsigned short> counts;
    long outside = 0;
    long blocks = 0;
    bool onMainThread = true;
};

} // namespace

// Renders a 3840 x 2160 frame on several threads and checks that no pixel is lost, repeated or
// delivered off the main thread.
TEST(RealRenderDataPath, EveryPixelOfA4KFrameArrivesExactlyOnce)
{
    vxtest::resetDelightOptions();
    gDelightOptions->setBucketSize(32);
    stopRequested = false;
    VxDelightRenderer renderer;
    VxRenderOptions options;
    options.setXPixelSamples(1);
    options.setYPixelSamples(1);
    options.setPixelFilter(VxRenderOptions::BoxFilter);
    options.setXFilterWidth(1);
    options.setYFilterWidth(1);
    const QSize size(3840, 2160);
    CoverageHandler handler(size);
    VxProgress::setDrawing(false);
    VxProgress progress(QStringLiteral("Rendering..."), qint64(size.width()) * size.height(), true, true);
    // The global has to be set before the render, since the last check reads what was counted into
    // this object, and cleared before the object goes out of scope.
    currentProgress = &progress;

    renderer.ViBegin(nullptr);
    renderer.emitFrameOptions(&options, &handler);
    // Eight threads finish buckets in parallel and in no fixed order, while receiveBlock() must
    // still run on the main thread.
    int threads = 8;
    renderer.ViOption("limits", "integer threads", &threads, VI_NULL);
    renderer.ViFormat(size.width(), size.height(), 1);
    renderer.ViProjection("perspective", VI_NULL);
    renderer.ViWorldBegin();
    renderer.ViTranslate(0, 0, 5);
    renderer.ViSphere(1, -1, 1, 360, VI_NULL);
    EXPECT_TRUE(renderer.renderWorld(&handler));
    currentProgress = nullptr;

    EXPECT_TRUE(handler.onMainThread);
    EXPECT_EQ(handler.outside, 0);
    // 3840 / 32 is 120 columns. 2160 / 32 is 67.5, so the height is rounded up: 2191 / 32 gives 68
    // rows, the last one half high. That makes 8160 blocks.
    EXPECT_EQ(handler.blocks, long((3840 / 32) * ((2160 + 31) / 32)));
    long wrong = 0;
    for (unsigned short c : handler.counts)
        wrong += c != 1;
    EXPECT_EQ(wrong, 0) << "pixels lost or delivered twice";
    EXPECT_EQ(progress.getDone(), qint64(size.width()) * size.height());
}

// A cropped render must report blocks at their place in the full image, not relative to the corner
// of the region.
TEST(RealRenderDataPath, ARegionComesBackInFullImageCoordinates)
{
    vxtest::resetDelightOptions();
    stopRequested = false;
    VxDelightRenderer renderer;
    VxRenderOptions options;
    options.setXPixelSamples(1);
    options.setYPixelSamples(1);
    VxSpotRenderHandler region;
    const QSize size(200, 100);
    region.setImageSize(size);
    region.setRegion(QRect(QPoint(100, 40), QPoint(149, 79)));
    struct Keep : VxSpotRenderHandler
    {
        // A set, so a pixel delivered twice is stored once: this test shows coverage, not repeats.
        std::set<std::pair<int, int>> pixels;
        void receiveBlock(const VxRenderData& b) override
        {
            for (int y = b.getY(); y < b.getY() + b.getHeight(); ++y)
                for (int x = b.getX(); x < b.getX() + b.getWidth(); ++x)
                    pixels.insert({x, y});
        }
    } handler;
    handler.setImageSize(size);
    handler.setRegion(region.getRegion());

    renderer.ViBegin(nullptr);
    renderer.emitFrameOptions(&options, &handler);
    renderer.ViFormat(size.width(), size.height(), 1);
    // Emitted after the format and before the world begins, as the crop is an option of the frame.
    // Here it is 0.5 to 0.75 across and 0.4 to 0.8 down.
    renderer.emitCropWindow(&handler);
    renderer.ViWorldBegin();
    EXPECT_TRUE(renderer.renderWorld(&handler));

    ASSERT_FALSE(handler.pixels.empty());
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
    for (const auto& p : handler.pixels) {
        minX = std::min(minX, p.first);
        maxX = std::max(maxX, p.first);
        minY = std::min(minY, p.second);
        maxY = std::max(maxY, p.second);
    }
    // Exactly the region, corners included.
    EXPECT_EQ(minX, 100);
    EXPECT_EQ(minY, 40);
    EXPECT_EQ(maxX, 149);
    EXPECT_EQ(maxY, 79);
    // Together with the four bounds, 2000 distinct pixels mean that the rectangle has no holes.
    EXPECT_EQ(handler.pixels.size(), size_t(50 * 40));
}

namespace {

// What the host draws on the terminal while it lives: standard error, into a file.
class CapturedStderr
{
public:
    // Keeps a duplicate of the original descriptor, then points standard error at the temporary
    // file. The flush comes first, so that text written earlier does not land in the file.
    CapturedStderr() : file(std::tmpfile()), saved(dup(fileno(stderr)))
    {
        std::fflush(stderr);
        dup2(fileno(file), fileno(stderr));
    }
    // Call it exactly once: it is what restores standard error, and it closes both the saved
    // descriptor and the file.
    QByteArray finish()
    {
        std::fflush(stderr);
        dup2(saved, fileno(stderr));
        close(saved);
        QByteArray text;
        // Needed because the redirected descriptor shares its offset with the file, which stands
        // at the end after the writing.
        std::rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, int(n));
        std::fclose(file);
        return text;
    }

private:
    std::FILE* file;
    int saved;
};

// Slow enough that the render spans several of the host's redraws.
class SlowHandler : public VxRenderHandler
{
public:
    // One call per bucket: 256 x 256 pixels in 16 x 16 buckets are 256 calls, and 256 x 3 ms is
    // 768 ms.
    void receiveBlock(const VxRenderData&) override { QThread::msleep(3); }
};

} // namespace

TEST(TerminalProgress, TheFramesBarAdvancesWhileBucketsArrive)
{
    vxtest::resetDelightOptions();
    stopRequested = false;
    VxDelightRenderer renderer;
    VxRenderOptions options;
    // One thread taking a while over each bucket, so that the render outlasts
    // several of the main thread's polls however fast the machine.
    options.setXPixelSamples(4);
    options.setYPixelSamples(4);
    const int threads = Vx3DelightDll::defaultThreadCount();
    Vx3DelightDll::setDefaultThreadCount(1);
    // Puts the global thread count back in its destructor, so it is restored even when the ASSERT
    // below leaves the test early.
    struct RestoreThreads
    {
        int threads;
        ~RestoreThreads() { Vx3DelightDll::setDefaultThreadCount(threads); }
    } restore{threads};
    SlowHandler handler;
    handler.setImageSize(QSize(256, 256)); // 256 buckets: at least 768 ms of flushing
    VxCamera camera(QStringLiteral("cam"));

    // Drawing must be on before the render creates its bar, or there would be nothing to capture.
    // It is switched off again afterwards for the tests that follow.
    VxProgress::setDrawing(true);
    CapturedStderr captured;
    const bool result = renderer.customRender(&handler, &camera, {}, {}, &options);
    const QByteArray text = captured.finish();
    VxProgress::setDrawing(false);
    EXPECT_TRUE(result);

    // Each redraw of the frame's bar: "\r[####......] 42% Rendering..."
    std::vector<int> percents;
    // The number is read from the three characters after "] ", so it relies on a field padded to
    // three: " 42" gives 42 and "100" gives 100. Other text on standard error is skipped by the
    // two contains() checks.
    for (const QByteArray& draw : text.split('\r'))
        if (draw.contains("] ") && draw.contains("Rendering..."))
            percents.push_back(draw.mid(draw.indexOf("] ") + 2, 3).trimmed().toInt());
    ASSERT_GE(percents.size(), 3u) << text.toStdString();
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // Repeated values are allowed, going backwards is not. The check after it asks for at least
    // one value strictly between 0 and 100, which a bar that jumps straight to the end would not
    // give.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }))
        << text.toStdString();
}
