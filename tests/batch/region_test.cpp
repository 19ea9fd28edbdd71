// Region renders: the crop window the frame options emit, the pixels the
// renderer makes of it, and what the flush hands to the handler.

#include "testsupport.h"

#include "batchsupport.h"
#include "displaydata.h"

#include "render/renderer.h"
#include "vxprogress.h"
#include "vxrenderdata.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// ceil(num / den) for positive den, in integers.
int ceilDiv(long long num, long long den) { return int(num >= 0 ? (num + den - 1) / den : -((-num) / den)); }

// The pixel range [first, end) along one axis of the region [lo, hi] (inclusive)
// of size pixels, from the standard rule ceil(size * min) .. ceil(size * max) - 1
// applied to the exact fractions the region stands for: min = lo / size,
// max = (hi + 1) / size, and along y a max past 9/10 is the whole height.
struct Range
{
    int first, end;
};

Range expectedRange(int lo, int hi, int size, bool snapsPastNineTenths)
{
    long long maxNum = hi + 1, maxDen = size;
    if (snapsPastNineTenths && maxNum * 10 > 9LL * size)
        maxNum = maxDen = 1;
    return {ceilDiv(size * (long long)lo, size), ceilDiv(size * maxNum, maxDen)};
}

class CropTable : public ::testing::Test
{
protected:
    // The crop window the frame options emit for the region, as the render context keeps it.
    std::vector<float> cropOf(const QRect& region, const QSize& size)
    {
        VxSpotRenderHandler handler;
        handler.setRegion(region);
        handler.setImageSize(size);
        renderer.ViBegin(nullptr);
        renderer.emitCropWindow(&handler);
        const VxRiScene* scene = renderer.renderScene(renderer.ViGetContext());
        std::vector<float> crop =
            scene ? std::vector<float>(scene->options.cropWindow, scene->options.cropWindow + 4) : std::vector<float>();
        renderer.ViEnd();
        return crop;
    }

    VxDelightRenderer renderer;
};

} // namespace

TEST_F(CropTable, EveryColumnAndRowMapsBackToTheRegionsPixels)
{
    // One-pixel regions at every x and every y: each pixel is once the
    // region's first and once its last, so both edges are checked everywhere.
    int checked = 0;
    for (int w : {100, 200, 480, 1920})
        for (int x = 0; x < w; ++x) {
            const std::vector<float> c = cropOf(QRect(QPoint(x, 0), QPoint(x, 9)), QSize(w, 10));
            ASSERT_EQ(c.size(), 4u);
            const Range want = expectedRange(x, x, w, false);
            EXPECT_EQ(vxRtCropEdge(c[0], w), want.first) << "width " << w << " x " << x;
            EXPECT_EQ(vxRtCropEdge(c[1], w), want.end) << "width " << w << " x " << x;
            ++checked;
        }
    for (int h : {200, 320, 1080})
        for (int y = 0; y < h; ++y) {
            const std::vector<float> c = cropOf(QRect(QPoint(0, y), QPoint(9, y)), QSize(10, h));
            ASSERT_EQ(c.size(), 4u);
            const Range want = expectedRange(y, y, h, true);
            EXPECT_EQ(vxRtCropEdge(c[2], h), want.first) << "height " << h << " y " << y;
            EXPECT_EQ(vxRtCropEdge(c[3], h), want.end) << "height " << h << " y " << y;
            ++checked;
        }
    EXPECT_EQ(checked, 100 + 200 + 480 + 1920 + 200 + 320 + 1080);
    // The rule itself, away from whole pixels: a window edge inside a pixel takes the next one.
    EXPECT_EQ(vxRtCropEdge(0.2501f, 100), 26);
    EXPECT_EQ(vxRtCropEdge(0.2499f, 100), 25);
    EXPECT_EQ(vxRtCropEdge(0.0f, 100), 0);
    EXPECT_EQ(vxRtCropEdge(1.0f, 100), 100);
}

namespace {

// Keeps every pixel it receives in a full-size image, with how often each came.
class PixelHandler : public VxSpotRenderHandler
{
public:
    PixelHandler(QSize size, const QRect* region)
        : rgba(size_t(size.width()) * size.height() * 4, 0), counts(size_t(size.width()) * size.height(), 0),
          region(region != nullptr)
    {
        setImageSize(size);
        if (region)
            setRegion(*region);
    }
    bool isRegionRender() const override { return region; }
    void receiveBlock(const VxRenderData& b) override
    {
        const int w = getImageSize().width(), h = getImageSize().height();
        for (int y = 0; y < b.getHeight(); ++y)
            for (int x = 0; x < b.getWidth(); ++x) {
                const int ix = b.getX() + x, iy = b.getY() + y;
                if (ix < 0 || iy < 0 || ix >= w || iy >= h) {
                    ++outside;
                    continue;
                }
                const size_t at = size_t(iy) * w + ix;
                ++counts[at];
                std::memcpy(&rgba[at * 4], b.data() + (size_t(y) * b.getWidth() + x) * 4, 4);
            }
    }
    std::vector<unsigned char> rgba;
    std::vector<int> counts;
    long outside = 0;
    bool region;
};

// Opaque cells of 8 x 8 pixels, each of its own colour, over the whole image
// and a cell beyond (the filter reaches past the edge), seen straight on: a
// pixel's colour says where it is.
void renderCells(VxDelightRenderer& renderer, VxRenderHandler& handler, QSize size, VxProgress& progress)
{
    VxRenderOptions options;
    renderer.ViBegin(nullptr);
    renderer.emitFrameOptions(&options, &handler);
    renderer.ViFormat(size.width(), size.height(), 1);
    renderer.ViProjection("orthographic", VI_NULL);
    renderer.ViScreenWindow(0, float(size.width()), 0, float(size.height()));
    renderer.emitCropWindow(&handler);
    renderer.ViWorldBegin();
    renderer.ViSurface("constant", VI_NULL);
    const int cols = (size.width() + 7) / 8, rows = (size.height() + 7) / 8;
    for (int j = -1; j <= rows; ++j)
        for (int i = -1; i <= cols; ++i) {
            const float x0 = 8.0f * i, x1 = x0 + 8, y0 = 8.0f * j, y1 = y0 + 8;
            float colour[3] = {float(i + 1) / float(cols + 1), float(j + 1) / float(rows + 1),
                               float((i * 7 + j * 13 + 64) % 16) / 15};
            float P[12] = {x0, y0, 5, x1, y0, 5, x1, y1, 5, x0, y1, 5};
            renderer.ViAttributeBegin();
            renderer.ViColor(colour);
            renderer.ViPolygon(4, "P", P, VI_NULL);
            renderer.ViAttributeEnd();
        }
    currentProgress = &progress;
    EXPECT_TRUE(renderer.renderWorld(&handler));
    currentProgress = nullptr;
}

} // namespace

TEST(RegionRender, TheHandlerGetsExactlyTheRegionsPixelsAsTheFullRenderHasThem)
{
    vxtest::resetDelightOptions();
    stopRequested = false;
    VxProgress::setDrawing(false);
    struct Case
    {
        QSize size;
        QRect region;
    };
    const Case cases[] = {
        {QSize(480, 320), QRect(QPoint(241, 100), QPoint(300, 200))},
        // Corners whose fractions x / 200 come back a hair past the pixel as floats.
        {QSize(200, 200), QRect(QPoint(15, 27), QPoint(64, 80))},
        {QSize(200, 200), QRect(QPoint(27, 30), QPoint(90, 99))},
        {QSize(200, 200), QRect(QPoint(54, 60), QPoint(120, 140))},
        {QSize(200, 200), QRect(QPoint(60, 15), QPoint(99, 54))},
        // Past 90% of the height the crop window reaches the bottom row.
        {QSize(200, 200), QRect(QPoint(0, 0), QPoint(99, 180))},
    };
    VxDelightRenderer renderer;
    for (const QSize size : {QSize(480, 320), QSize(200, 200)}) {
        PixelHandler full(size, nullptr);
        VxProgress fullProgress(QStringLiteral("Rendering..."), qint64(size.width()) * size.height(), true, true);
        renderCells(renderer, full, size, fullProgress);
        for (int c : full.counts)
            ASSERT_EQ(c, 1);
        for (const Case& c : cases) {
            if (c.size != size)
                continue;
            SCOPED_TRACE(testing::Message()
                         << size.width() << "x" << size.height() << " region " << c.region.left() << ","
                         << c.region.top() << " - " << c.region.right() << "," << c.region.bottom());
            PixelHandler part(size, &c.region);
            const qint64 regionPixels = qint64(c.region.width()) * c.region.height();
            VxProgress progress(QStringLiteral("Rendering..."), regionPixels, true, false);
            renderCells(renderer, part, size, progress);
            EXPECT_EQ(part.outside, 0);
            long outsideRegion = 0, missing = 0, twice = 0, different = 0, transparent = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x) {
                    const size_t at = size_t(y) * size.width() + x;
                    const int n = part.counts[at];
                    if (!c.region.contains(x, y)) {
                        outsideRegion += n;
                        continue;
                    }
                    missing += n == 0;
                    twice += n > 1;
                    different += std::memcmp(&part.rgba[at * 4], &full.rgba[at * 4], 4) != 0;
                    transparent += part.rgba[at * 4 + 3] != 255;
                }
            EXPECT_EQ(outsideRegion, 0);
            EXPECT_EQ(missing, 0);
            EXPECT_EQ(twice, 0);
            EXPECT_EQ(different, 0);
            EXPECT_EQ(transparent, 0);
            EXPECT_EQ(progress.getDone(), regionPixels);
        }
    }
}
