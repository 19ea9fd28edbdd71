#include "iprsupport.h"

#include "displaydata.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>

using namespace vxtest;

namespace {

// Notes when each flush came, by the region question every flush asks first.
class TimedView : public VxRenderHandler
{
public:
    TimedView() { clock.start(); }
    bool isRegionRender() const override
    {
        flushes.push_back(clock.elapsed());
        return false;
    }
    void receiveBlock(const VxRenderData&) override
    {
        ++blocks;
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    }
    QElapsedTimer clock;
    mutable std::vector<qint64> flushes;
    int blocks = 0;
    bool onMainThread = true;
};

} // namespace

TEST(IPRFlushChain, FlushesWhatArrivesAtMostEveryTenMillisecondsOnTheMainThread)
{
    VxDelightRenderer renderer;
    TimedView view;
    renderer.renderHandler = &view;
    renderer.rendering = true;
    std::atomic<bool> stop{false};
    std::atomic<int> stored{0};
    // A bucket every millisecond, as a busy render delivers them.
    std::thread buckets([&] {
        while (!stop) {
            displayDataCallback(0, 0, 1, 1, nullptr, 1);
            ++stored;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QCoreApplication::postEvent(&renderer, new VxFlushDataEvent);
    waitFor([&] { return view.flushes.size() >= 12; }, 10000);
    stop = true;
    buckets.join();
    renderer.rendering = false;
    ASSERT_TRUE(waitFor([&] { return view.blocks == stored.load(); }, 5000)) << "every bucket is shown";
    EXPECT_TRUE(view.onMainThread);
    ASSERT_GE(view.flushes.size(), 12u);
    for (size_t i = 2; i < view.flushes.size(); ++i)
        EXPECT_GE(view.flushes[i] - view.flushes[i - 1], 9) << "flush " << i;
    // The flush that follows the end, if the last blocks came before it, and then none.
    QTest::qWait(100);
    const size_t flushes = view.flushes.size();
    QTest::qWait(100);
    EXPECT_EQ(view.flushes.size(), flushes) << "the chain ends with the render";
    renderer.renderHandler = nullptr;
}

TEST(IPRFlushChain, AnIdleRenderIsPolledNotSpun)
{
    VxDelightRenderer renderer;
    TimedView view;
    renderer.renderHandler = &view;
    renderer.rendering = true;
    QCoreApplication::postEvent(&renderer, new VxFlushDataEvent);
    QTest::qWait(300);
    const qint64 ended = view.clock.elapsed();
    renderer.rendering = false;
    QTest::qWait(100);
    // Nothing arrives: one flush about every 50 ms, never one per pass of the event
    // loop. The render's end is flushed at the next look, whenever that is.
    std::vector<qint64> running;
    for (qint64 t : view.flushes)
        if (t < ended)
            running.push_back(t);
    ASSERT_GE(running.size(), 2u);
    for (size_t i = 1; i < running.size(); ++i)
        EXPECT_GE(running[i] - running[i - 1], 35) << "flush " << i;
    EXPECT_EQ(view.flushes.size(), running.size() + 1) << "one flush after the end";
    renderer.renderHandler = nullptr;
}
