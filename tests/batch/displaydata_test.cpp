/*
 * Follows rendered pixels from the render threads to the handler. displayDataCallback() stores
 * each bucket in the process-wide gRenderBlocks and steps currentProgress, and flushRenderData()
 * hands the stored blocks to a handler on the main thread. Some tests call these directly; others
 * run renderWorld() with a ViWorldEnd() that calls them from the render thread. The block store,
 * the stop flag and the current progress outlive a test, so DataPathTest drains or resets them,
 * and CollectingHandler records what arrives.
 */
#include "testsupport.h"

#include "batchsupport.h"
#include "delightmessages.h"
#include "displaydata.h"

#include "vxapp.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"

#include <QApplication>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Keeps every block it receives, and notes on which thread it came.
class CollectingHandler : public VxSpotRenderHandler
{
public:
    bool region = false;
    // A flush asks this once, so the calls serve as a count of flushes; the method is const, hence
    // the mutable counter.
    bool isRegionRender() const override
    {
        ++flushes;
        return region;
    }
    void receiveBlock(const VxRenderData& block) override
    {
        blocks.push_back(block);
        // Once false it stays false, so a single block on the wrong thread is enough to fail the
        // check.
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    }
    std::vector<VxRenderData> blocks;
    mutable int flushes = 0;
    bool onMainThread = true;
};

class DataPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CollectingHandler drain;
        renderer.flushRenderData(&drain); // leftovers of an earlier test
        stopRequested = false;
        currentProgress = nullptr;
        VxProgress::setDrawing(false);
        VxProgress::resetCancel();
    }
    // A test's progress lives on its stack and is gone by now, so the pointer to it must not stay
    // behind for the next callback.
    void TearDown() override
    {
        stopRequested = false;
        currentProgress = nullptr;
        VxProgress::resetCancel();
    }

    VxDelightRenderer renderer;
};

// Four bytes per pixel, so 4 x 2 makes 32 bytes. The casts come before the multiplication, so it
// is not done in int.
std::vector<unsigned char> pixels(int w, int h, unsigned char value)
{
    return std::vector<unsigned char>(size_t(w) * size_t(h) * 4, value);
}

} // namespace

TEST_F(DataPathTest, BlocksFromManyThreadsReachTheHandlerOnceEach)
{
    CollectingHandler handler;
    // The thread number becomes x and the turn becomes y, which gives each of the 1600 blocks a
    // position of its own.
    const int threads = 8, perThread = 200;
    std::atomic<int> running{threads};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &running]() {
            for (int i = 0; i < perThread; ++i) {
                // These pixels are freed at the end of the turn, possibly before a flush, so the
                // data check below holds only if the store keeps its own copy.
                const auto px = pixels(4, 2, static_cast<unsigned char>(t));
                displayDataCallback(t, i, 4, 2, px.data(), 1);
            }
            // Counted down after the last block is stored, so zero means that nothing more will
            // come.
            --running;
        });
    // Flushing while the workers still store is the point of the test: both sides compete for the
    // store.
    while (running > 0)
        renderer.flushRenderData(&handler);
    for (std::thread& w : workers)
        w.join();
    // Picks up blocks stored between the last flush of the loop and the end of the workers.
    renderer.flushRenderData(&handler);

    // The total rules out lost blocks, and the count of distinct positions below rules out one
    // block standing in for another.
    ASSERT_EQ(handler.blocks.size(), size_t(threads * perThread));
    std::map<std::pair<int, int>, int> seen;
    for (const VxRenderData& b : handler.blocks) {
        ++seen[{b.getX(), b.getY()}];
        ASSERT_EQ(b.getByteCount(), 4 * 2 * 4);
        EXPECT_EQ(b.data()[5], b.getX()); // the pixels of the block's own thread
    }
    EXPECT_EQ(seen.size(), size_t(threads * perThread));
    EXPECT_TRUE(handler.onMainThread);
    EXPECT_EQ(gRenderBlocks.capacity() % 8, 0);
}

TEST_F(DataPathTest, RegionOffsetMovesTheHandedBlockNotTheStoredOne)
{
    CollectingHandler handler;
    handler.region = true;
    // QRect includes both corners, so this region is 100 x 100 with its origin at (100, 40).
    handler.setRegion(QRect(QPoint(100, 40), QPoint(199, 139)));
    const auto px = pixels(16, 16, 7);
    displayDataCallback(0, 0, 16, 16, px.data(), 1);
    struct Peek : CollectingHandler
    {
        // Runs in the middle of the flush, the moment when the stored block and the one handed
        // over can be compared.
        void receiveBlock(const VxRenderData& block) override
        {
            storedX = gRenderBlocks[0].getX(); // the flush holds the lock on this thread
            storedY = gRenderBlocks[0].getY();
            CollectingHandler::receiveBlock(block);
        }
        // -1 differs from the expected 0, so a block that never arrived cannot pass for an unmoved
        // one.
        int storedX = -1, storedY = -1;
    } peek;
    peek.region = true;
    peek.setRegion(handler.getRegion());
    renderer.flushRenderData(&peek);
    ASSERT_EQ(peek.blocks.size(), 1u);
    EXPECT_EQ(peek.blocks[0].getX(), 100);
    EXPECT_EQ(peek.blocks[0].getY(), 40);
    EXPECT_EQ(peek.storedX, 0);
    EXPECT_EQ(peek.storedY, 0);
    EXPECT_EQ(peek.blocks[0].data()[0], 7);
}

TEST_F(DataPathTest, ProgressStepsByPixelsOverTheDivisor)
{
    const struct
    {
        int divisor;
        // Divisors below 1 count as 1, and the division drops the remainder: 2048 / 3 gives 682.
        qint64 steps;
    } cases[] = {{1, 64 * 32}, {0, 64 * 32}, {-3, 64 * 32}, {4, 64 * 32 / 4}, {3, 64 * 32 / 3}};
    for (const auto& c : cases) {
        // The total is far above 2048, so no case comes near the end of the progress.
        VxProgress progress(QStringLiteral("Rendering..."), 1 << 20, true, true);
        currentProgress = &progress;
        EXPECT_TRUE(displayDataCallback(0, 0, 64, 32, nullptr, c.divisor));
        EXPECT_EQ(progress.getDone(), c.steps) << c.divisor;
    }
    // The last progress went out of scope with its turn of the loop, so the pointer must be
    // cleared.
    currentProgress = nullptr;
    CollectingHandler handler;
    renderer.flushRenderData(&handler);
    ASSERT_EQ(handler.blocks.size(), 5u);
    EXPECT_EQ(handler.blocks[0].getByteCount(), 64 * 32 * 4); // no pixels given: a blank block
}

TEST_F(DataPathTest, CancellingTheProgressStopsAtTheNextBucket)
{
    VxProgress progress(QStringLiteral("Rendering..."), 1000, true, true);
    currentProgress = &progress;
    displayDataCallback(0, 0, 8, 8, nullptr, 1);
    EXPECT_FALSE(stopRequested);
    // The callback is what turns a cancel into the stop flag, so a further bucket has to arrive
    // before it can be seen.
    VxProgress::cancelAll();
    displayDataCallback(8, 0, 8, 8, nullptr, 1);
    EXPECT_TRUE(stopRequested);
    EXPECT_EQ(progress.getDone(), 128); // the step is made all the same
}

TEST_F(DataPathTest, BakeProgressAddsUpToWholeStepsPerPass)
{
    passCount = 2;
    // With two passes over 1000 steps, the 10000 pixels of a pass are worth 500 steps.
    passPixelCount = 100 * 100;
    VxProgress progress(QStringLiteral("Baking"), 1000, true, true);
    currentProgress = &progress;
    std::vector<qint64> afterPass;
    for (int pass = 0; pass < 2; ++pass) {
        // 100 is 6 * 16 + 4, so the last bucket each way is cut to 4 pixels. A full bucket is
        // worth 256 / 10000 * 500 = 12.8 steps; if each bucket dropped its fraction, a pass would
        // end at 468 instead of 500.
        for (int y = 0; y < 100; y += 16)
            for (int x = 0; x < 100; x += 16)
                bakeProgressCallback(x, y, std::min(16, 100 - x), std::min(16, 100 - y), nullptr, 1);
        afterPass.push_back(progress.getDone());
    }
    EXPECT_NEAR(double(afterPass[0]), 500.0, 1.0);
    EXPECT_NEAR(double(afterPass[1]), 1000.0, 1.0);
    CollectingHandler handler;
    renderer.flushRenderData(&handler);
    EXPECT_TRUE(handler.blocks.empty()); // a bake stores no pixels
    // The fixture does not reset these two, so the test has to.
    passCount = passPixelCount = 1;
}

namespace {

// A renderer whose world fails as a test says, or reports messages while it renders.
class FailingRenderer : public VxDelightRenderer
{
public:
    enum Failure { None, Memory, Other } failure = None;
    // Written on the render thread and read on the main thread.
    std::atomic<bool> renderedOffMain{false};
    void ViWorldEnd() override
    {
        renderedOffMain = QThread::currentThread() != qApp->thread();
        // The message and the block come before the throw, so the test can check that both survive
        // the failure.
        renderMessageHandler(5, 1, "late message");
        displayDataCallback(0, 0, 2, 2, nullptr, 1);
        if (failure == Memory)
            throw std::bad_alloc();
        if (failure == Other)
            throw std::runtime_error("boom");
    }
};

} // namespace

TEST_F(DataPathTest, FailuresInsideTheWorldAreShownOnceAndTheFrameCounts)
{
    const struct
    {
        FailingRenderer::Failure failure;
        const char* text; // null: no box
    } cases[] = {
        {FailingRenderer::None, nullptr},
        {FailingRenderer::Other, "An unknown error occurred during rendering."},
        {FailingRenderer::Memory, "The renderer encountered a memory error and the program has become "
                                  "unstable.\nPlease close and restart Vexo Studio as soon as possible.\n"},
    };
    for (const auto& c : cases) {
        FailingRenderer r;
        r.failure = c.failure;
        vxApp->clearMessages();
        QStringList boxes;
        QStringList buttons;
        // renderWorld() does not return while a message box is open, so the answer must be set up
        // beforehand.
        vxtest::answerNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // A failed ASSERT leaves only this lambda, not the test.
            ASSERT_NE(box, nullptr);
            boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            if (box->defaultButton())
                box->defaultButton()->click();
            else
                box->buttons().first()->click();
        });
        CollectingHandler handler;
        r.ViBegin(nullptr);
        // A failure inside the world still returns true: the error is shown, but the frame counts
        // as rendered.
        EXPECT_TRUE(r.renderWorld(&handler)) << c.failure;
        // The case without a failure opens no box; its unused answer must not wait for some later
        // one.
        vxtest::cancelModalAnswers();
        EXPECT_TRUE(r.renderedOffMain);
        if (c.text) {
            // Comparing with a list of one entry also proves that the box came up only once.
            EXPECT_EQ(boxes, QStringList(QStringLiteral("Rendering Error: ") + QString::fromLatin1(c.text)));
        } else {
            EXPECT_TRUE(boxes.isEmpty());
        }
        if (c.failure == FailingRenderer::Other) {
            EXPECT_EQ(buttons, QStringList(QStringLiteral("&OK")));
        }
        EXPECT_EQ(handler.blocks.size(), 1u) << "blocks received before the failure are still shown";
        EXPECT_EQ(vxApp->getLogEntries(),
                  QStringList(QStringLiteral("3Delight message #5 (Severity 1): late message")));
        EXPECT_FALSE(r.errorTimer->isActive());
    }
}

TEST_F(DataPathTest, InteractiveFlushChainEndsOnceRenderingStops)
{
    CollectingHandler handler;
    // Sets the state of an interactive render by hand, so that no render thread is needed.
    renderer.renderHandler = &handler;
    renderer.rendering = true;
    QCoreApplication::postEvent(&renderer, new VxFlushDataEvent);
    // Only one event was posted, so reaching five flushes shows that each flush posts the next
    // while rendering is set.
    vxtest::waitFor([&]() { return handler.flushes >= 5; });
    EXPECT_GE(handler.flushes, 5);

    // Stored before rendering ends, so the last flush of the chain still has to deliver it.
    displayDataCallback(0, 0, 4, 4, nullptr, 1);
    renderer.rendering = false; // as killRender leaves it
    vxtest::waitFor([&]() { return !handler.blocks.empty(); });
    const int flushes = handler.flushes;
    // An event posted by the last flush would be handled in these two rounds and raise the count.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(handler.flushes, flushes) << "no event may follow the last flush";
    EXPECT_EQ(handler.blocks.size(), 1u);
    // The handler is local while the renderer belongs to the fixture and outlives it.
    renderer.renderHandler = nullptr;
}

namespace {

// A world that stores a block every millisecond, or none, for a while.
class SteadyRenderer : public VxDelightRenderer
{
public:
    int blocks = 0;
    int stored = 0; // read once the render thread ended
    std::chrono::milliseconds length{300};
    void ViWorldEnd() override
    {
        const auto end = std::chrono::steady_clock::now() + length;
        // At 1 ms or more per turn, 300 ms allow about 300 turns, so a limit of 1000 keeps blocks
        // coming until the end.
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            if (i < blocks) {
                displayDataCallback(i % 64, i / 64, 1, 1, nullptr, 1);
                ++stored;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

} // namespace

TEST_F(DataPathTest, TheMainThreadSleepsBetweenPumpsYetWakesToShowBlocks)
{
    const struct
    {
        int blocks;
        const char* what;
    } cases[] = {{1000, "a block every millisecond"}, {0, "no block at all"}};
    for (const auto& c : cases) {
        SteadyRenderer r;
        r.blocks = c.blocks;
        r.ViBegin(nullptr);
        CollectingHandler handler;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(r.renderWorld(&handler));
        // The pump limit uses the measured time, so it grows on a slow machine: 300 ms allow 31
        // pumps, however many blocks came in.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // isRegionRender is asked once before the loop and once by each flush; the last flush follows the loop.
        const int pumps = handler.flushes - 2;
        // Never more than one pump in 10 ms, however much arrives (the 1 ms error timer included)...
        EXPECT_LE(pumps, int(elapsed / std::chrono::milliseconds(10)) + 1) << c.what;
        // ...and one in 50 ms at least when nothing does: 300 ms make 6, a loaded machine fewer.
        EXPECT_GE(pumps, 3) << c.what;
        // Sleeping between pumps must not cost a block: all that the render thread stored has
        // arrived.
        EXPECT_EQ(int(handler.blocks.size()), r.stored) << c.what;
        // Makes sure that the busy case did store blocks; otherwise the comparison above would
        // hold with zero on both sides.
        EXPECT_EQ(r.stored > 0, c.blocks > 0) << c.what;
    }
}
