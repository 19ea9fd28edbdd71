// How the image reaches the display: bucket order and size, crop window,
// stopping, progressive passes and progress.

#include "render/renderer.h"
#include "render_support.h"
#include "ribsupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

namespace {

using vxrender::Bucket;

// A lit sphere filling the middle of a 64 x 48 image.
void emitFrame(Vx3DelightDll& ri, int threads, int bucketWidth, int bucketHeight, const char* order = nullptr)
{
    ri.ViOption("limits", "integer threads", &threads, VI_NULL);
    int size[2] = {bucketWidth, bucketHeight};
    ri.ViOption("limits", "bucketsize", size, VI_NULL);
    if (order)
        ri.ViOption("render", "bucketorder", &order, VI_NULL);
    ri.ViFormat(64, 48, 1);
    ri.ViPixelSamples(2, 2);
    float fov = 45;
    ri.ViProjection(VI_PERSPECTIVE, VI_FOV, &fov, VI_NULL);
    vxrender::displayToRecorder(ri);
    ri.ViTranslate(0, 0, 4);
    ri.ViWorldBegin();
    ri.ViLightSource("ambwhitelight", VI_NULL);
    float from[3] = {-3, 3, -3};
    float intensity = 20;
    ri.ViLightSource("pointlight", VI_FROM, from, VI_INTENSITY, &intensity, VI_NULL);
    ri.ViSurface("plastic", VI_NULL);
    ri.ViSphere(1.2f, -1.2f, 1.2f, 360, VI_NULL);
    ri.ViWorldEnd();
}

std::vector<Bucket> render(const std::function<void(Vx3DelightDll&)>& options, int threads, int bw, int bh,
                           const char* order = nullptr)
{
    vxrender::takeBuckets();
    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    if (options)
        options(ri);
    emitFrame(ri, threads, bw, bh, order);
    ri.ViEnd();
    return vxrender::takeBuckets();
}

std::vector<std::pair<int, int>> cells(const std::vector<Bucket>& buckets, int bw, int bh)
{
    std::vector<std::pair<int, int>> out;
    for (const Bucket& b : buckets)
        out.emplace_back(b.x / bw, b.y / bh);
    return out;
}

struct OrderCase
{
    const char* order;
    std::vector<std::pair<int, int>> cells; // column, row
};

// 64 x 48 in 16 x 16 buckets: 4 columns, 3 rows, centre bucket (1, 1).
const OrderCase orderCases[] = {
    {"horizontal", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}},
    {"vertical", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}}},
    {"zigzag", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}},
    // Right, down, left twice, up twice, right three times, down three times.
    {"spiral", {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}},
    // Squared distances of the centres from the image centre: 64, 320, 576, 832.
    {"circle", {{1, 1}, {2, 1}, {1, 0}, {2, 0}, {1, 2}, {2, 2}, {0, 1}, {3, 1}, {0, 0}, {3, 0}, {0, 2}, {3, 2}}},
};

TEST(Vx3DelightRenderBuckets, AreHandedOutInTheRequestedOrderAndEachReachesTheDisplayOnce)
{
    for (const OrderCase& c : orderCases) {
        vx3dtest::reported().clear();
        // One thread delivers in the order it was handed the buckets.
        EXPECT_EQ(cells(render(nullptr, 1, 16, 16, c.order), 16, 16), c.cells) << c.order;
        // Several deliver as they finish: every bucket once, in any order.
        EXPECT_THAT(cells(render(nullptr, 6, 16, 16, c.order), 16, 16), testing::UnorderedElementsAreArray(c.cells))
            << c.order;
        EXPECT_TRUE(vx3dtest::reported().empty()) << c.order;
    }
}

TEST(Vx3DelightRenderBuckets, HonourTheBucketSizeAndTileTheImageOnce)
{
    const std::vector<Bucket> buckets = render(nullptr, 3, 20, 12);
    // 64 = 20 + 20 + 20 + 4, 48 = 4 * 12.
    ASSERT_EQ(buckets.size(), 16u);
    std::vector<int> covered(64 * 48, 0);
    for (const Bucket& b : buckets) {
        EXPECT_EQ(b.width, b.x == 60 ? 4 : 20) << b.x;
        EXPECT_EQ(b.height, 12);
        EXPECT_EQ(b.x % 20, 0);
        EXPECT_EQ(b.y % 12, 0);
        EXPECT_EQ(b.divisor, 1);
        for (int y = b.y; y < b.y + b.height; ++y)
            for (int x = b.x; x < b.x + b.width; ++x)
                ++covered[size_t(y) * 64 + size_t(x)];
    }
    EXPECT_THAT(covered, testing::Each(1));
}

TEST(Vx3DelightRenderBuckets, CropWindowDeliversOnlyItsPartRelativeToItsCorner)
{
    const vxrender::Image full = vxrender::assemble(render(nullptr, 4, 16, 16), 64, 48);
    // Columns 16 to 47 and rows 24 to 47 of the full image.
    const std::vector<Bucket> buckets =
        render([](Vx3DelightDll& ri) { ri.ViCropWindow(0.25f, 0.75f, 0.5f, 1.0f); }, 4, 16, 16);
    for (const Bucket& b : buckets) {
        EXPECT_GE(b.x, 0);
        EXPECT_GE(b.y, 0);
        EXPECT_LE(b.x + b.width, 32);
        EXPECT_LE(b.y + b.height, 24);
    }
    const vxrender::Image crop = vxrender::assemble(buckets, 32, 24);
    int pixels = 0;
    for (const Bucket& b : buckets)
        pixels += b.width * b.height;
    EXPECT_EQ(pixels, 32 * 24);
    // The same pixels as the full frame: samples beyond the crop still feed its filter.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_TRUE(std::equal(crop.at(x, y), crop.at(x, y) + 4, full.at(x + 16, y + 24))) << x << "," << y;
}

int stopAfterThirdBucket() { return vxrender::bucketsDelivered() >= 3 ? 1 : 0; }

TEST(Vx3DelightRenderBuckets, StopperEndsTheRenderWithinABucketPerThread)
{
    // 8 x 8 buckets: 48 of them.
    for (int threads : {1, 4}) {
        const std::vector<Bucket> buckets = render(
            [](Vx3DelightDll& ri) {
                void* stopper = reinterpret_cast<void*>(&stopAfterThirdBucket);
                ri.ViOption("render", "stopper_function", &stopper, VI_NULL);
            },
            threads, 8, 8);
        // Each thread asks before every bucket: after the third, at most the ones already taken follow.
        EXPECT_GE(buckets.size(), 3u) << threads;
        EXPECT_LE(buckets.size(), size_t(3 + threads - 1)) << threads;
        // And they are the first ones handed out: horizontal, 8 buckets a row.
        for (const auto& [column, row] : cells(buckets, 8, 8))
            EXPECT_LT(row * 8 + column, 3 + threads - 1) << threads;
        if (threads == 1) {
            EXPECT_EQ(cells(buckets, 8, 8)[0], std::make_pair(0, 0));
        }
    }
}

TEST(Vx3DelightRenderBuckets, PixelsAreTheSameForEveryThreadCountAndBucketSize)
{
    const std::function<void(Vx3DelightDll&)> progressive = [](Vx3DelightDll& ri) {
        int on = 1;
        ri.ViHider("raytrace", "int progressive", &on, VI_NULL);
    };
    for (bool refined : {false, true}) {
        const std::function<void(Vx3DelightDll&)> options = refined ? progressive : nullptr;
        const vxrender::Image reference = vxrender::assemble(render(options, 1, 16, 16), 64, 48);
        ASSERT_GT(std::count_if(reference.rgba.begin(), reference.rgba.end(), [](unsigned char v) { return v > 0; }),
                  64 * 48)
            << "the sphere must show";
        const struct
        {
            int threads, width, height;
        } cases[] = {{1, 7, 5}, {8, 16, 16}, {8, 7, 5}, {15, 16, 16}, {15, 7, 5}};
        for (const auto& c : cases) {
            const std::vector<Bucket> buckets = render(options, c.threads, c.width, c.height);
            const int perPass = ((64 + c.width - 1) / c.width) * ((48 + c.height - 1) / c.height);
            ASSERT_EQ(buckets.size(), size_t(perPass * (refined ? 4 : 1)));
            // Each pass tiles the image once before the next pass's first bucket comes.
            for (size_t first = 0; first < buckets.size(); first += size_t(perPass)) {
                std::vector<int> covered(64 * 48, 0);
                for (size_t i = first; i < first + size_t(perPass); ++i)
                    for (int y = buckets[i].y; y < buckets[i].y + buckets[i].height; ++y)
                        for (int x = buckets[i].x; x < buckets[i].x + buckets[i].width; ++x)
                            ++covered[size_t(y) * 64 + size_t(x)];
                EXPECT_THAT(covered, testing::Each(1)) << c.threads << " threads, from bucket " << first;
            }
            EXPECT_TRUE(vxrender::assemble(buckets, 64, 48).rgba == reference.rgba)
                << c.threads << " threads, " << c.width << " x " << c.height << (refined ? ", progressive" : "");
        }
    }
}

std::mutex progressMutex;
std::vector<float> progressSeen;

void recordProgress(float percent)
{
    std::lock_guard<std::mutex> lock(progressMutex);
    progressSeen.push_back(percent);
}

TEST(Vx3DelightRenderBuckets, ProgressiveDeliversEveryBucketOncePerPassAndReportsProgress)
{
    const vxrender::Image batch = vxrender::assemble(render(nullptr, 4, 16, 16), 64, 48);
    progressSeen.clear();
    const std::vector<Bucket> buckets = render(
        [](Vx3DelightDll& ri) {
            int progressive = 1;
            ri.ViHider("raytrace", "int progressive", &progressive, VI_NULL);
            void* progress = reinterpret_cast<void*>(&recordProgress);
            ri.ViOption("statistics", "progresscallback", &progress, VI_NULL);
        },
        4, 16, 16);
    constexpr int passes = 4; // documented in vx3delightdll.h
    ASSERT_EQ(buckets.size(), size_t(12 * passes));
    // Passes in order, each with every bucket once.
    for (int pass = 0; pass < passes; ++pass) {
        const std::vector<Bucket> ofPass(buckets.begin() + pass * 12, buckets.begin() + (pass + 1) * 12);
        EXPECT_THAT(cells(ofPass, 16, 16), testing::UnorderedElementsAreArray(orderCases[0].cells)) << pass;
        for (const Bucket& b : ofPass)
            EXPECT_EQ(b.divisor, passes);
    }
    // The last pass has all the samples: the batch image, give or take the
    // rounding of sums added in another order (one level of 255).
    const vxrender::Image last = vxrender::assemble(buckets, 64, 48);
    for (size_t i = 0; i < last.rgba.size(); ++i)
        ASSERT_NEAR(int(last.rgba[i]), int(batch.rgba[i]), 1) << i;

    ASSERT_EQ(progressSeen.size(), buckets.size());
    EXPECT_TRUE(std::is_sorted(progressSeen.begin(), progressSeen.end()));
    EXPECT_GT(progressSeen.front(), 0.0f);
    EXPECT_FLOAT_EQ(progressSeen.back(), 100.0f);
}

} // namespace

// A pixel c (centre c + 0.5) takes a sample at x when c + 0.5 - half <= x < c + 0.5 + half:
// on the edge between two pixels of a width-1 box the sample is the right one's only.
TEST(Vx3DelightRenderBuckets, ASampleOnAPixelEdgeBelongsToOnePixelOfAUnitBox)
{
    const struct
    {
        float at, half;
        int first, last;
    } cases[] = {
        {3.0f, 0.5f, 3, 3},   {3.25f, 0.5f, 3, 3}, {3.999f, 0.5f, 3, 3},  {0.0f, 0.5f, 0, 0},
        {3.0f, 1.0f, 2, 3},   {3.5f, 1.0f, 3, 4},  {3.25f, 1.0f, 2, 3},   {3.0f, 0.25f, 3, 2},
        {3.75f, 0.25f, 4, 3}, {3.5f, 1.5f, 2, 4},  {-1.0f, 0.5f, -1, -1},
    };
    for (const auto& c : cases) {
        int first = 0, last = 0;
        vxRtSplatRange(c.at, c.half, first, last);
        EXPECT_EQ(first, c.first) << c.at << " " << c.half;
        EXPECT_EQ(last, c.last) << c.at << " " << c.half;
    }
}

std::atomic<int> stopperCalls{0};
int countStopperCalls()
{
    ++stopperCalls;
    return 0;
}

// The stopper is asked every VxRtStopPollSamples samples inside a bucket, not
// only between buckets: one 64 x 48 bucket of 2 x 2 samples traces 12288
// samples of its own and, with the default 2 x 2 Gaussian's one-pixel margin,
// 66 x 50 x 4 = 13200 in all.
TEST(Vx3DelightRenderBuckets, TheStopperIsAskedEveryFixedNumberOfSamples)
{
    stopperCalls = 0;
    render(
        [](Vx3DelightDll& ri) {
            void* stopper = reinterpret_cast<void*>(&countStopperCalls);
            ri.ViOption("render", "stopper_function", &stopper, VI_NULL);
        },
        1, 64, 48);
    const int own = 64 * 48 * 4, all = 66 * 50 * 4;
    // Once before the bucket, once more before looking for the next, and once per run of samples.
    EXPECT_GE(stopperCalls.load(), 1 + own / VxRtStopPollSamples);
    EXPECT_LE(stopperCalls.load(), 2 + all / VxRtStopPollSamples);
}
