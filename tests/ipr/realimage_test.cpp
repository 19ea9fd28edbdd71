// The interactive render's image against the batch render of the same scene:
// after each scripted edit has refined, the picture is the one a batch render
// with the IPR's options (box filter 1 by 1, the same samples, the
// progressive passes) makes of the edited scene. The scene has no shadow
// maps, which an interactive render does not make.

#include "iprsupport.h"
#include "testsupport.h"

#include "displaydata.h"
#include "vx3delightdll.h"

#include <atomic>
#include <cstdlib>

using namespace vxtest;

namespace {

// The image as its blocks arrive, 8 bits per channel.
class ImageView : public VxRenderHandler
{
public:
    explicit ImageView(QSize size) : pixels(size_t(size.width()) * size.height() * 4, 0) { setImageSize(size); }
    void receiveBlock(const VxRenderData& b) override
    {
        ++blocks;
        const int w = getImageSize().width();
        for (int row = 0; row < b.getHeight(); ++row)
            std::copy(b.data() + size_t(row) * b.getWidth() * 4, b.data() + size_t(row + 1) * b.getWidth() * 4,
                      pixels.begin() + (size_t(b.getY() + row) * w + b.getX()) * 4);
    }
    std::vector<unsigned char> pixels;
    int blocks = 0;
};

// The generation of the last bucket that completed the last pass, as the renderer tells it.
std::atomic<int> refinedGeneration{-1};

void noteDelivery(void*, int generation, int pass, int passes, bool passComplete)
{
    if (passComplete && pass == passes)
        refinedGeneration.store(generation);
}

class IPRImageTest : public IPRTest
{
protected:
    void SetUp() override
    {
        IPRTest::SetUp();
        refinedGeneration = -1;
        Vx3DelightDll::setDeliveryObserver(noteDelivery, nullptr);
        options.setXPixelSamples(2);
        options.setYPixelSamples(2);
        // The batch frame's progressive setting gives it the IPR's filter and passes.
        gDelightOptions->setProgressiveRender(true);
        camera.setHeadlightMode(VxCamera::HeadlightOff);
    }
    void TearDown() override
    {
        if (renderer.isRendering())
            renderer.killRender();
        Vx3DelightDll::setDeliveryObserver(nullptr, nullptr);
        resetDelightOptions();
        IPRTest::TearDown();
    }

    VxLight* brightLight(const QString& name)
    {
        VxLight* light = addLight(name);
        light->setIntensity(25);
        return light;
    }

    Ball placedBall(const QString& name, float x, const QColor& color)
    {
        Ball b = addBall(name);
        QMatrix4x4 at;
        at.translate(x, 0, 0);
        b.node->setTransform(at);
        b.material->setShaderName(QStringLiteral("matte"));
        b.material->setColor(color);
        return b;
    }

    // Runs until every edit sent so far has refined and its last buckets are shown.
    void waitRefined()
    {
        ASSERT_TRUE(waitFor([&] { return !data()->updateTimer->isActive(); }, 10000));
        const int generation = generations;
        ASSERT_TRUE(waitFor([&] { return refinedGeneration.load() >= generation; }, 30000))
            << "generation " << generation << ", refined " << refinedGeneration.load();
        // No bucket comes after the last pass: once the array is empty the view has them all.
        ASSERT_TRUE(waitFor(
            [] {
                QMutexLocker lock(&gRenderBlockLock);
                return gRenderBlocks.count() == 0;
            },
            10000));
    }

    // Starts the interactive render and waits for its first image.
    void startAndRefine()
    {
        ASSERT_TRUE(handler->render(&ipr, &camera, options));
        generations = 0;
        waitRefined();
    }

    // Lets the next update run; every edit block it sends starts a generation.
    void applyUpdate()
    {
        mark();
        ASSERT_TRUE(waitFor([&] { return countStartingWith(requests(), "EditEnd") > 0; }, 10000));
        QTest::qWait(100);
        generations += int(countStartingWith(requests(), "EditEnd"));
        waitRefined();
    }

    std::vector<unsigned char> batchImage()
    {
        renderer.killRender();
        stopRequested = false;
        ImageView batch(size);
        EXPECT_TRUE(renderer.render(&batch, &camera, &options));
        EXPECT_GT(*std::max_element(batch.pixels.begin(), batch.pixels.end()), 60) << "a lit scene";
        return batch.pixels;
    }

    const QSize size{48, 32};
    ImageView ipr{size};
    int generations = 0;
};

} // namespace

TEST_F(IPRImageTest, ALightColourChangeRefinesToTheBatchImageOfTheEditedScene)
{
    renderer.enableTrace(true);
    VxLight* key = brightLight(QStringLiteral("key"));
    placedBall(QStringLiteral("ball"), 0, QColor(200, 200, 200));
    startAndRefine();
    const std::vector<unsigned char> before = ipr.pixels;
    key->setColor(QColor(255, 60, 20));
    applyUpdate();
    EXPECT_GT(vxtest::largestDifference(before, ipr.pixels), vxtest::tolerance::Visible)
        << "the colour changed the image";
    EXPECT_LE(vxtest::largestDifference(ipr.pixels, batchImage()), vxtest::tolerance::Rounded);
}

TEST_F(IPRImageTest, ALightSwitchedOffLeavesTheImageOfTheOtherLightAlone)
{
    renderer.enableTrace(true);
    brightLight(QStringLiteral("key"));
    VxLight* fill = brightLight(QStringLiteral("fill"));
    QMatrix4x4 left;
    left.translate(-3, 1, 3);
    fill->setTransform(left);
    placedBall(QStringLiteral("ball"), 0, QColor(200, 200, 200));
    startAndRefine();
    const std::vector<unsigned char> both = ipr.pixels;
    fill->setOn(false);
    applyUpdate();
    EXPECT_GT(vxtest::largestDifference(both, ipr.pixels), vxtest::tolerance::Visible)
        << "the fill's contribution is gone";
    EXPECT_LE(vxtest::largestDifference(ipr.pixels, batchImage()), vxtest::tolerance::Rounded);
}

TEST_F(IPRImageTest, AMaterialChangeTouchesOnlyThatMaterialsPixels)
{
    renderer.enableTrace(true);
    brightLight(QStringLiteral("key"));
    camera.setFieldOfView(60);
    Ball left = placedBall(QStringLiteral("left"), -1.5f, QColor(200, 200, 200));
    placedBall(QStringLiteral("right"), 1.5f, QColor(200, 200, 200));
    startAndRefine();
    const std::vector<unsigned char> before = ipr.pixels;
    left.material->setColor(QColor(40, 200, 40));
    applyUpdate();
    // The left ball lies in the left half of the image, the right ball in the other.
    int changedLeft = 0, changedRight = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = (size_t(y) * size.width() + x) * 4 + c;
                if (std::abs(int(before[i]) - int(ipr.pixels[i])) > 1)
                    ++(x < size.width() / 2 ? changedLeft : changedRight);
            }
    EXPECT_GT(changedLeft, 0);
    EXPECT_EQ(changedRight, 0);
    EXPECT_LE(vxtest::largestDifference(ipr.pixels, batchImage()), vxtest::tolerance::Rounded);
}

TEST_F(IPRImageTest, AnOrbitOfTheCameraMovesTheView)
{
    renderer.enableTrace(true);
    brightLight(QStringLiteral("key"));
    placedBall(QStringLiteral("ball"), 0, QColor(200, 200, 200));
    startAndRefine();
    const std::vector<unsigned char> before = ipr.pixels;
    QMatrix4x4 orbit;
    orbit.rotate(25, 0, 1, 0);
    orbit.translate(1.5f, 0, 5);
    camera.setTransform(orbit);
    applyUpdate();
    EXPECT_GT(vxtest::largestDifference(before, ipr.pixels), vxtest::tolerance::Visible);
    EXPECT_LE(vxtest::largestDifference(ipr.pixels, batchImage()), vxtest::tolerance::Rounded);
}

TEST_F(IPRImageTest, AStoppedRenderHandsItsHandlerNothingOfTheNextRender)
{
    brightLight(QStringLiteral("key"));
    placedBall(QStringLiteral("ball"), 0, QColor(200, 200, 200));
    startAndRefine();
    // A flush just before the stop leaves the chain waiting on its timer.
    VxFlushDataEvent flush;
    QCoreApplication::sendEvent(&renderer, &flush);
    renderer.killRender();
    const int blocksAtStop = ipr.blocks;

    // A block the next render stores (a batch render flushes to its own handler).
    const unsigned char pixel[4] = {1, 2, 3, 255};
    storeRenderData(0, 0, 1, 1, pixel);
    QTest::qWait(100);
    int waiting;
    {
        QMutexLocker lock(&gRenderBlockLock);
        waiting = gRenderBlocks.count();
        gRenderBlocks.clear();
    }
    EXPECT_EQ(ipr.blocks, blocksAtStop) << "the stopped render's handler took the next render's block";
    EXPECT_EQ(waiting, 1);
}
