// The display data path with the built-in renderer behind it: buckets made
// on the renderer's threads, delivered by bitmap.dpy to displayDataCallback.

#include "testsupport.h"

#include "batchsupport.h"
#include "displaydata.h"

#include "vxprogress.h"
#include "vxrenderdata.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"

#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Counts how often each pixel of the image arrives, and from which threads.
class CoverageHandler : public VxRenderHandler
{
public:
    explicit CoverageHandler(QSize size) : counts(size_t(size.width()) * size.height(), 0) { setImageSize(size); }
    void receiveBlock(const VxRenderData& b) override
    {
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        const int w = getImageSize().width(), h = getImageSize().height();
        for (int y = b.getY(); y < b.getY() + b.getHeight(); ++y)
            for (int x = b.getX(); x < b.getX() + b.getWidth(); ++x) {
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
    currentProgress = &progress;

    renderer.ViBegin(nullptr);
    renderer.emitFrameOptions(&options, &handler);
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
    EXPECT_EQ(handler.blocks, long((3840 / 32) * ((2160 + 31) / 32)));
    long wrong = 0;
    for (unsigned short c : handler.counts)
        wrong += c != 1;
    EXPECT_EQ(wrong, 0) << "pixels lost or delivered twice";
    EXPECT_EQ(progress.getDone(), qint64(size.width()) * size.height());
}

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
    struct Keep : VxSpotRenderHandler {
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
    EXPECT_EQ(handler.pixels.size(), size_t(50 * 40));
}
