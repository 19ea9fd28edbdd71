/*
 * Drives a Vx3DelightDll directly and compares the text lines it records with expectations written
 * by hand. A recorded line holds a thread label, the call's name without its Vi prefix and then
 * the arguments. Function pointers and contexts appear as addresses, so those expectations are
 * built at run time with hexOf. The trace and the RIB file are separate results of the same calls,
 * and the first test reads the file back to compare the two. Recording runs between
 * enableTrace(true) and enableTrace(false), while the recorded lines stay readable until
 * clearTrace.
 */
#include "ribsupport.h"

#include "testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using vx3dtest::hexOf;

namespace {

// The first test compares these functions by address, so the bodies do no more than fit the
// signatures.
void bucketCallback() {}
int stopper() { return 0; }
float customFilter(float, float, float, float) { return 1.0f; }

TEST(Vx3DelightTrace, RecordsCallsAsRibWithPointerAddresses)
{
    const QString path = vxtest::makeTempDir(QStringLiteral("trace")) + QStringLiteral("/t.rib");
    const QByteArray file = QFile::encodeName(path);

    Vx3DelightDll ri;
    ri.enableTrace(true);
    int bucket[2] = {16, 16};
    // Parameter values are passed by pointer, so each address needs a variable of its own whose
    // address can go into the call.
    void* function = reinterpret_cast<void*>(&bucketCallback);
    void* stop = reinterpret_cast<void*>(&stopper);
    const char* handle = "light-7";
    // 0.1f has no exact binary form; the expected line wants the short [0.1], not a longer run of
    // digits.
    float intensity = 0.1f;

    VtContextHandle context = ri.ViBegin(file.constData());
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViErrorHandler(nullptr);
    ri.ViDeclare("gain", "uniform float");
    ri.ViOption("limits", "bucketsize", bucket, VI_NULL);
    ri.ViDisplay("+out", "framebuffer", "rgba", "function", &function, VI_NULL);
    ri.ViHider("hidden", "stopper_function", &stop, VI_NULL);
    // A filter the renderer knows is traced by its name, "gaussian"; one supplied by the caller
    // can only be traced by its address.
    ri.ViPixelFilter(ViGaussianFilter, 2, 2);
    ri.ViPixelFilter(customFilter, 1, 1);
    ri.ViWorldBegin();
    // The handle is lifted out of the parameter list: the trace shows "light-7" right after the
    // shader name, and ViIlluminate then refers to the light by that same name.
    VtLightHandle light = ri.ViLightSource("spotlight", VI_HANDLEID, &handle, VI_INTENSITY, &intensity, VI_NULL);
    ri.ViIlluminate(light, 1);
    ri.ViReadArchive("a.rib", function, VI_NULL);
    ri.ViWorldEnd();
    ri.ViErrorHandler(vx3dtest::recordError);
    // A null matrix is still traced, as a remark in place of numbers, but must leave no Transform
    // in the file.
    ri.ViTransform(nullptr);
    EXPECT_EQ(ri.ViGetContext(), context);
    ri.ViContext(context);
    ri.ViEnd();
    // With a null name the trace shows a bare Begin, without an empty pair of quotes.
    ri.ViBegin(nullptr);
    ri.ViEnd();

    const std::vector<std::string> expected = {
        "main Begin \"" + file.toStdString() + "\"",
        "main ErrorHandler " + hexOf(reinterpret_cast<const void*>(&vx3dtest::recordError)),
        "main ErrorHandler 0x0",
        "main Declare \"gain\" \"uniform float\"",
        "main Option \"limits\" \"bucketsize\" [16 16]",
        "main Display \"+out\" \"framebuffer\" \"rgba\" \"function\" [" +
            hexOf(reinterpret_cast<const void*>(&bucketCallback)) + "]",
        "main Hider \"hidden\" \"stopper_function\" [" + hexOf(reinterpret_cast<const void*>(&stopper)) + "]",
        "main PixelFilter \"gaussian\" 2 2",
        "main PixelFilter " + hexOf(reinterpret_cast<const void*>(&customFilter)) + " 1 1",
        "main WorldBegin",
        "main LightSource \"spotlight\" \"light-7\" \"intensity\" [0.1]",
        "main Illuminate \"light-7\" 1",
        "main ReadArchive \"a.rib\" " + hexOf(reinterpret_cast<const void*>(&bucketCallback)),
        "main WorldEnd",
        "main ErrorHandler " + hexOf(reinterpret_cast<const void*>(&vx3dtest::recordError)),
        "main Transform # no matrix",
        "main GetContext",
        "main Context " + hexOf(context),
        "main End",
        "main Begin",
        "main End",
    };
    EXPECT_EQ(ri.traceLines(), expected);
    // The trace does not change what the file gets.
    const std::string rib = vx3dtest::readFile(path);
    // An address means nothing outside this process, so the file gets a remark instead of the
    // callback parameter, and Display keeps its other arguments.
    EXPECT_NE(rib.find("# Display: callback parameter \"function\" left out\nDisplay \"+out\" \"framebuffer\" "
                       "\"rgba\"\n"),
              std::string::npos)
        << rib;
    EXPECT_EQ(rib.find("Transform"), std::string::npos);
}

TEST(Vx3DelightTrace, LabelsThreadsByFirstAppearance)
{
    Vx3DelightDll ri;
    ri.ViBegin(nullptr);
    ri.ViSides(1); // before the trace: not recorded
    ri.enableTrace(true);
    ri.ViWorldBegin();
    // Each thread is joined before the next call, which fixes the order of the lines. This one is
    // the first besides the main thread to make a traced call, so it becomes T1.
    std::thread([&] { ri.ViSphere(1, -1, 1, 360, VI_NULL); }).join();
    ri.ViAttributeBegin();
    // Two calls from one thread share the label T2.
    std::thread([&] {
        ri.ViTranslate(0.5f, 0, 0);
        ri.ViAttributeEnd();
    }).join();
    // A new thread gets a new label, T3, even though the earlier ones have ended and the system
    // may reuse their ids.
    std::thread([&] { ri.ViWorldEnd(); }).join();
    // Stopping the trace keeps the lines recorded so far; the ViEnd that follows is not among
    // those expected.
    ri.enableTrace(false);
    ri.ViEnd();

    const std::vector<std::string> expected = {
        "main WorldBegin", "T1 Sphere 1 -1 1 360", "main AttributeBegin", "T2 Translate 0.5 0 0",
        "T2 AttributeEnd", "T3 WorldEnd",
    };
    EXPECT_EQ(ri.traceLines(), expected);
    ri.clearTrace();
    EXPECT_TRUE(ri.traceLines().empty());
}

TEST(Vx3DelightTrace, RecordsCallsWithoutAContextAndConcurrentCalls)
{
    Vx3DelightDll ri;
    ri.enableTrace(true);
    ri.ViErrorHandler(vx3dtest::recordError);
    float kd = 0.5f;
    ri.ViSurface("matte", "Kd", &kd, VI_NULL);
    // There was no ViBegin, yet all three calls must be traced.
    ri.ViEnd();

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                ri.ViShadingRate(1);
        });
    for (std::thread& t : threads)
        t.join();

    const std::vector<std::string> lines = ri.traceLines();
    // Three calls from the main thread, then 4 threads with 200 calls each: a lost line would make
    // the count fall short of 803.
    ASSERT_EQ(lines.size(), 3u + 800u);
    EXPECT_EQ(lines[1], "main Surface \"matte\" \"Kd\" [0.5]");
    EXPECT_EQ(lines[2], "main End");
    // The threads interleave freely, so the label is cut off at the first space. The rest must
    // match exactly, which also catches lines mixed into each other.
    for (size_t i = 3; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(lines[i].find(' ')), " ShadingRate 1");
}

} // namespace
