/*
 * Checks the requests that the renderer emits for one frame's options by recording its call trace
 * and comparing it with expected text. The frame cases name an options object, a settings change
 * and a handler, and a shared builder assembles the stream they must give, so one wrong, extra or
 * misplaced line fails the case. Other tests look at single settings, the crop window, the shader
 * search path, the environment space and the callback that stops a render. The settings store, the
 * scene time and the stop state are shared by the whole process, so the tests reset them around
 * their work.
 */
#include "testsupport.h"

#include "batchsupport.h"
#include "displaydata.h"
#include "frameoptions.h"

#include "vxapp.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxscene.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using Lines = std::vector<std::string>;

namespace {

// One row of the FrameStreams table. The members are functions so that nothing is built or changed
// until the row's turn, after the shared settings have been reset.
struct FrameCase
{
    const char* name;
    // Returns a new object that the caller owns; the loop hands it to a unique_ptr.
    std::function<VxRenderOptions*()> makeOptions;
    std::function<void(VxDelightOptions&, VxRenderOptions&)> setUp;
    // True renders through a VxSpotRenderHandler instead of a plain VxRenderHandler. With RIB
    // output and a file name both set, this choice alone decides between the file display and the
    // host's display.
    bool spotHandler;
    std::function<Lines()> expected;
};

const std::string searchPath = "Option \"searchpath\" \"string shader\" [\"&\"]";
// Left out of the expected stream for both kinds of bake, but present for a texture conversion.
const std::string buckets[] = {"Option \"render\" \"bucketorder\" [\"horizontal\"]",
                               "Option \"limits\" \"bucketsize\" [16 16]"};
// The three depths of 2 come from the default ray trace depth. A changed default in
// VxRenderOptions has to be followed here and in the other constants, since every frame case
// compares whole streams.
const std::string depthAndBias[] = {"Option \"render\" \"integer standardatmosphere\" [0]",
                                    "Option \"trace\" \"maxdepth\" [2]", "Attribute \"trace\" \"maxdiffusedepth\" [2]",
                                    "Attribute \"trace\" \"maxspeculardepth\" [2]",
                                    "Attribute \"trace\" \"bias\" [0.01]"};
const std::string look[] = {"Exposure 1 1", "ShadingRate 1", "PixelSamples 4 4"};
const std::string bakeAttributes[] = {"Attribute \"cull\" \"hidden\" [0]", "Attribute \"cull\" \"backfacing\" [0]",
                                      "Attribute \"dice\" \"rasterorient\" [0]"};

// The callback's address differs from one run to the next, so the text is made from the running
// function rather than written out.
std::string stopper() { return "Option \"render\" \"stopper_function\" [" + vxtest::address(stopperCallback) + "]"; }

// Expected display line for pixels delivered to a callback in this process. It is a function
// because the home path comes from vxApp at run time; a constant at namespace scope would ask for
// it during static initialisation. The function passed in tells a bake, which reports through
// bakeProgressCallback, from other renders, which use displayDataCallback.
template <typename F> std::string hostDisplay(F* function)
{
    return "Display \"Vexo Studio\" \"" + vxApp->getHomePath().toStdString() +
           "/displays/bitmap.dpy\" \"rgba\" \"function\" [" + vxtest::address(function) +
           "] \"int associatealpha\" [0]";
}

// Used where the frame goes to a file instead of a callback: a RIB written under a given name, and
// an auto bake.
const std::string fileDisplay = "Display \"render.tiff\" \"file\" \"rgba\"";

// Builds a frame's expected stream from its parts, in the order the frame emits them.
Lines frame(bool bucketOptions, bool withStopper, const Lines& hider, const std::string& filter, const Lines& tail,
            const std::string& display, bool bake)
{
    Lines l{searchPath};
    if (bucketOptions)
        l.insert(l.end(), std::begin(buckets), std::end(buckets));
    l.insert(l.end(), std::begin(depthAndBias), std::end(depthAndBias));
    // Only the case that really writes a RIB file goes without the stopper.
    if (withStopper)
        l.push_back(stopper());
    l.insert(l.end(), hider.begin(), hider.end());
    l.push_back(filter);
    l.insert(l.end(), std::begin(look), std::end(look));
    l.insert(l.end(), tail.begin(), tail.end());
    l.push_back(display);
    if (bake)
        l.insert(l.end(), std::begin(bakeAttributes), std::end(bakeAttributes));
    return l;
}

const std::string sinc = "PixelFilter \"sinc\" 6 6";
// Progressive rendering replaces the default sinc filter with this one, for bakes and conversions
// too.
const std::string box1 = "PixelFilter \"box\" 1 1";
// Expected for a progressive render with plain options only; bakes and conversions get the box
// filter without this hider.
const Lines progressiveHider{"Hider \"raytrace\" \"int progressive\" [1]"};

VxRenderOptions* plainOptions() { return new VxRenderOptions; }
VxRenderOptions* bakeOptions(bool autoBake)
{
    auto* o = new VxBakerOptions;
    o->setAutoBakeMode(autoBake);
    return o;
}

class FrameOptionsTest : public ::testing::Test
{
protected:
    // Also called by hand before each row of FrameStreams, because rows change the process's
    // settings and the scene time. The time step of 160 is what the shutter values below are
    // worked out from.
    void SetUp() override
    {
        vxtest::resetDelightOptions();
        vxScene->setTime(0);
        vxScene->setTimeStep(160);
    }
    void TearDown() override { vxtest::resetDelightOptions(); }

    // Returns the requests between Begin and End. The trace is cleared first, since the fixture's
    // renderer is reused from row to row and requestsAfter starts at the first Begin it finds.
    Lines emit(VxRenderOptions* options, VxRenderHandler* handler)
    {
        renderer.clearTrace();
        renderer.enableTrace(true);
        renderer.ViBegin(nullptr);
        renderer.emitFrameOptions(options, handler);
        renderer.ViEnd();
        Lines l = vxtest::requestsAfter(renderer, "Begin");
        l.pop_back(); // End
        return l;
    }

    // Unlike emit, this keeps the closing End, so a handler without a crop window gives exactly
    // one line and not an empty list, which a trace that recorded nothing would give as well.
    Lines cropOf(VxRenderHandler* handler)
    {
        renderer.clearTrace();
        renderer.enableTrace(true);
        renderer.ViBegin(nullptr);
        renderer.emitCropWindow(handler);
        renderer.ViEnd();
        return vxtest::requestsAfter(renderer, "Begin");
    }

    VxDelightRenderer renderer;
};

} // namespace

TEST_F(FrameOptionsTest, FrameStreams)
{
    auto noTail = Lines{};
    const FrameCase cases[] = {
        {"plain", plainOptions, [](VxDelightOptions&, VxRenderOptions&) {}, false,
         [&] { return frame(true, true, {}, sinc, {"Sides 2"}, hostDisplay(displayDataCallback), false); }},
        {"progressive plain", plainOptions, [](VxDelightOptions& d, VxRenderOptions&) { d.setProgressiveRender(true); },
         false,
         [&] {
             return frame(true, true, progressiveHider, box1, {"Sides 2"}, hostDisplay(displayDataCallback), false);
         }},
        {"progressive bake", [] { return bakeOptions(false); },
         [](VxDelightOptions& d, VxRenderOptions&) { d.setProgressiveRender(true); }, false,
         [&] { return frame(false, true, {}, box1, {"Sides 2"}, hostDisplay(bakeProgressCallback), true); }},
        {"progressive conversion", [] { return new VxTextureConvertorOptions; },
         [](VxDelightOptions& d, VxRenderOptions&) { d.setProgressiveRender(true); }, false,
         [&] { return frame(true, true, {}, box1, {"Sides 2"}, hostDisplay(displayDataCallback), false); }},
        {"rib with file name", plainOptions,
         [](VxDelightOptions& d, VxRenderOptions&) {
             // Both settings are needed for a RIB file: the next row sets only the first and
             // expects an ordinary render.
             d.setRenderToRIB(true);
             d.setRIBFilename(QStringLiteral("/tmp/frame.rib"));
         },
         false, [&] { return frame(true, false, {}, sinc, {"Sides 2"}, fileDisplay, false); }},
        {"rib without file name", plainOptions, [](VxDelightOptions& d, VxRenderOptions&) { d.setRenderToRIB(true); },
         false, [&] { return frame(true, true, {}, sinc, {"Sides 2"}, hostDisplay(displayDataCallback), false); }},
        {"rib with region handler", plainOptions,
         [](VxDelightOptions& d, VxRenderOptions&) {
             d.setRenderToRIB(true);
             d.setRIBFilename(QStringLiteral("/tmp/frame.rib"));
         },
         true, [&] { return frame(true, true, {}, sinc, {"Sides 2"}, hostDisplay(displayDataCallback), false); }},
        {"rib is never a bake's", [] { return bakeOptions(false); },
         [](VxDelightOptions& d, VxRenderOptions&) {
             // The same settings that write a file for plain options; with bake options the stream
             // keeps the stopper and the bake's callback.
             d.setRenderToRIB(true);
             d.setRIBFilename(QStringLiteral("/tmp/frame.rib"));
         },
         false, [&] { return frame(false, true, {}, sinc, {"Sides 2"}, hostDisplay(bakeProgressCallback), true); }},
        {"auto bake", [] { return bakeOptions(true); }, [](VxDelightOptions&, VxRenderOptions&) {}, false,
         [&] { return frame(false, true, {}, sinc, {"Sides 2"}, fileDisplay, true); }},
        {"motion blur 50%", plainOptions,
         [](VxDelightOptions&, VxRenderOptions& o) {
             o.setUseMotionBlur(true);
             o.setMotionBlurPct(50);
             vxScene->setTime(4800);
         },
         false,
         [&] {
             // Time 4800 is 1 second, so a step of 160 is 1/30 second. Half of it is 1/60, and the
             // shutter closes at 1 + 0.0166667.
             return frame(true, true, {}, sinc, {"Sides 2", "Shutter 1 1.0166667"}, hostDisplay(displayDataCallback),
                          false);
         }},
        {"motion blur backwards from 0", plainOptions,
         [](VxDelightOptions&, VxRenderOptions& o) {
             o.setUseMotionBlur(true);
             o.setMotionBlurPct(-50);
         },
         false,
         [&] {
             // Half a step back from 0 would open the shutter at -1/60; the opening time is held
             // at 0, which leaves both times equal.
             return frame(true, true, {}, sinc, {"Sides 2", "Shutter 0 0"}, hostDisplay(displayDataCallback), false);
         }},
        {"motion blur backwards", plainOptions,
         [](VxDelightOptions&, VxRenderOptions& o) {
             o.setUseMotionBlur(true);
             o.setMotionBlurPct(-100);
             vxScene->setTime(480);
         },
         false,
         [&] {
             // Time 480 is 0.1 second and a whole step back is 0.0333333, so the shutter opens at
             // 0.0666667. The earlier time comes first even though the percentage is negative.
             return frame(true, true, {}, sinc, {"Sides 2", "Shutter 0.06666667 0.1"}, hostDisplay(displayDataCallback),
                          false);
         }},
        {"single sided", plainOptions, [](VxDelightOptions&, VxRenderOptions& o) { o.setDoubleSided(false); }, false,
         [&] { return frame(true, true, {}, sinc, {"Sides 1"}, hostDisplay(displayDataCallback), false); }},
    };
    for (const FrameCase& c : cases) {
        // Without this, a row would inherit the progressive, RIB or time changes of the rows
        // before it.
        SetUp();
        std::unique_ptr<VxRenderOptions> options(c.makeOptions());
        c.setUp(*gDelightOptions, *options);
        std::unique_ptr<VxRenderHandler> handler(c.spotHandler ? new VxSpotRenderHandler : new VxRenderHandler);
        EXPECT_EQ(emit(options.get(), handler.get()), c.expected()) << c.name;
    }
}

TEST_F(FrameOptionsTest, SettingsAndOptionsReachTheirRequests)
{
    // The values for x and y, and for gain and gamma, differ from each other so that a swapped
    // pair shows up.
    gDelightOptions->setBucketOrder(3);
    gDelightOptions->setBucketSize(32);
    VxRenderOptions options;
    options.setRayTraceDepth(5);
    options.setPixelFilter(VxRenderOptions::GaussianFilter);
    options.setXFilterWidth(2.5);
    options.setYFilterWidth(3);
    options.setGain(2);
    options.setGamma(2.2);
    options.setShadingRate(0.5);
    options.setXPixelSamples(3);
    options.setYPixelSamples(5);
    VxRenderHandler handler;
    const Lines l = emit(&options, &handler);
    // Looks for each line anywhere in the stream; FrameStreams is what checks the order. The
    // single bucket size appears twice, and the one ray depth reaches both the trace option and
    // the specular limit.
    for (const char* expected :
         {"Option \"render\" \"bucketorder\" [\"spiral\"]", "Option \"limits\" \"bucketsize\" [32 32]",
          "Option \"trace\" \"maxdepth\" [5]", "Attribute \"trace\" \"maxspeculardepth\" [5]",
          "PixelFilter \"gaussian\" 2.5 3", "Exposure 2 2.2", "ShadingRate 0.5", "PixelSamples 3 5"})
        EXPECT_NE(std::find(l.begin(), l.end(), expected), l.end()) << expected;
}

TEST_F(FrameOptionsTest, CropWindowOfARegion)
{
    const struct
    {
        // Both corners are inclusive, so x from 50 to 149 is 100 pixels wide and in a width of 200
        // gives 50 / 200 = 0.25 to 150 / 200 = 0.75. A start below 0 is held at 0 while the region
        // keeps its full width: from -20 to 79 the window ends at 100 / 200 = 0.5. An end past the
        // image is held at 1. A right or bottom edge one less than its opposite makes an empty
        // region.
        QRect region;
        QSize size;
        const char* crop; // null: no crop window
    } cases[] = {
        {QRect(QPoint(0, 0), QPoint(99, 190)), QSize(200, 200), "CropWindow 0 0.5 0 1"},
        {QRect(QPoint(0, 0), QPoint(99, 170)), QSize(200, 200), "CropWindow 0 0.5 0 0.855"},
        {QRect(QPoint(0, 0), QPoint(99, 180)), QSize(200, 200), "CropWindow 0 0.5 0 1"}, // past 0.9: to the bottom
        {QRect(QPoint(50, 20), QPoint(149, 79)), QSize(200, 100), "CropWindow 0.25 0.75 0.2 0.8"},
        {QRect(QPoint(-20, -10), QPoint(79, 39)), QSize(200, 100), "CropWindow 0 0.5 0 0.5"},
        {QRect(QPoint(150, 0), QPoint(249, 49)), QSize(200, 100), "CropWindow 0.75 1 0 0.5"},
        {QRect(QPoint(0, 0), QPoint(199, 99)), QSize(200, 100), "CropWindow 0 1 0 1"},
        {QRect(QPoint(10, 10), QPoint(9, 30)), QSize(200, 100), nullptr},
        {QRect(QPoint(10, 10), QPoint(30, 9)), QSize(200, 100), nullptr},
    };
    for (const auto& c : cases) {
        VxSpotRenderHandler handler;
        handler.setRegion(c.region);
        handler.setImageSize(c.size);
        const Lines expected = c.crop ? Lines{c.crop, "End"} : Lines{"End"};
        EXPECT_EQ(cropOf(&handler), expected) << c.region.left() << "," << c.region.bottom();
    }
    // A handler that is not a region handler must emit no crop window at all.
    VxRenderHandler whole;
    EXPECT_EQ(cropOf(&whole), Lines{"End"});
}

TEST_F(FrameOptionsTest, ShaderSearchPathAndEnvironmentSpace)
{
    const struct
    {
        // Entries are joined with semicolons, backslashes become slashes, and the & always comes
        // last, even when there are no entries.
        QStringList entries;
        const char* path;
    } cases[] = {{{}, "&"},
                 {{QStringLiteral("C:\\a"), QStringLiteral("D:/b")}, "C:/a;D:/b;&"},
                 {{QStringLiteral("/opt/shaders")}, "/opt/shaders;&"}};
    for (const auto& c : cases) {
        renderer.setShaderSearchPaths(c.entries);
        EXPECT_EQ(renderer.buildShaderSearchPath(), QString::fromLatin1(c.path));
    }

    renderer.clearTrace();
    renderer.enableTrace(true);
    renderer.ViBegin(nullptr);
    renderer.emitEnvironmentSpace();
    renderer.ViEnd();
    Lines l = vxtest::requestsAfter(renderer, "Begin");
    // The attribute block keeps the scale and the matrix, which swaps y and z, from affecting what
    // is emitted after it.
    EXPECT_EQ(l, (Lines{"AttributeBegin", "Scale 1 1 -1", "Transform [1 0 0 0 0 0 1 0 0 1 0 0 0 0 0 1]",
                        "CoordinateSystem \"3DLEnvSpace\"", "AttributeEnd", "End"}));
}

// Covers the states in turn: no progress at all, a stop flag, a running progress and a cancelled
// one.
TEST(Stopper, AnswersFromTheStopFlagAndTheFramesProgress)
{
    stopRequested = false;
    currentProgress = nullptr;
    EXPECT_EQ(stopperCallback(), 0);
    stopRequested = true;
    EXPECT_EQ(stopperCallback(), 1);

    stopRequested = false;
    VxProgress::setDrawing(false);
    VxProgress progress(QStringLiteral("Rendering..."), 100, true, true);
    // Points at a local object, so it has to be cleared again before the test returns.
    currentProgress = &progress;
    EXPECT_EQ(stopperCallback(), 0);
    VxProgress::cancelAll();
    EXPECT_EQ(stopperCallback(), 1);
    // A cancelled progress is also recorded in the stop flag, not just answered once.
    EXPECT_TRUE(stopRequested);
    // cancelAll is static and not tied to this progress object, so the cancel is taken back for
    // the tests that follow.
    VxProgress::resetCancel();
    currentProgress = nullptr;
    stopRequested = false;
}
