// What goes wrong reaches the error handler with a code and a severity,
// and the render goes on where it can.

#include "render_support.h"
#include "ribsupport.h"
#include "testsupport.h"

#include "ribplayer.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using vx3dtest::reported;

// The parts of the test scene a case may change. Both hooks may be left empty, and render() then
// skips them, so Frame{nullptr, nullptr, "matte"} is the plain scene.
struct Frame
{
    // Runs before the world begins and after the recorder is set up as display. A display name
    // with a leading "+" is therefore added beside the recorder, and a projection set here comes
    // after the perspective one.
    std::function<void(Vx3DelightDll&)> options = nullptr;
    // Runs inside the world, after the two lights and before the surface and sphere that render()
    // adds. A surface set here applies only to geometry the hook makes itself.
    std::function<void(Vx3DelightDll&)> world = nullptr;
    // Set after the world hook, so it is the shader of the main sphere whatever the hook did.
    const char* surface = "matte";
};

struct Rendered
{
    vxrender::Image image;
    // Counted apart from the image, to tell a bucket that never came from one that came dark. For
    // 32 x 24 it is 2 columns by 2 rows, the second row being only 8 pixels high.
    size_t buckets = 0;
};

// A sphere in a 32 x 24 image of 16 x 16 buckets (4 of them), delivered to the recorder.
Rendered render(const Frame& frame, bool handler = true)
{
    // The result is dropped on purpose: buckets left over from an earlier render would otherwise
    // be added to this one's count.
    vxrender::takeBuckets();
    Vx3DelightDll ri;
    // Installed before ViBegin, so that reports are recorded from the start of the context.
    // Without it the context keeps its default way of reporting.
    if (handler)
        ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    ri.ViFormat(32, 24, 1);
    float fov = 45;
    ri.ViProjection(VI_PERSPECTIVE, VI_FOV, &fov, VI_NULL);
    vxrender::displayToRecorder(ri);
    if (frame.options)
        frame.options(ri);
    // Given before ViWorldBegin, this places the whole world in front of the camera: the unit
    // sphere spans depths 2 to 4.
    ri.ViTranslate(0, 0, 3);
    ri.ViWorldBegin();
    ri.ViLightSource("ambwhitelight", VI_NULL);
    // In world coordinates, so on the camera's side of the sphere: 4 units from its nearest point,
    // at z = -1.
    float from[3] = {0, 0, -5};
    float intensity = 25;
    ri.ViLightSource("pointlight", VI_FROM, from, VI_INTENSITY, &intensity, VI_NULL);
    if (frame.world)
        frame.world(ri);
    ri.ViSurface(frame.surface, VI_NULL);
    ri.ViSphere(1, -1, 1, 360, VI_NULL);
    ri.ViWorldEnd();
    ri.ViEnd();
    const std::vector<vxrender::Bucket> buckets = vxrender::takeBuckets();
    return {vxrender::assemble(buckets, 32, 24), buckets.size()};
}

// A regular file standing where a folder should be: not writable even as root.
QString blockedFolder()
{
    // Static, so the folder is made once and every path built from it in this process shares the
    // same blocker.
    static const QString dir = vxtest::makeTempDir(QStringLiteral("render-errors"));
    QFile blocker(dir + QStringLiteral("/notafolder"));
    // Opening for writing is what creates the empty file. Later calls find it there and leave it
    // alone.
    if (!blocker.exists() && blocker.open(QIODevice::WriteOnly))
        blocker.close();
    return dir + QStringLiteral("/notafolder");
}

// A path that cannot be created, since its parent is a file, in the encoding the file system uses.
std::string inBlocked(const char* name) { return QFile::encodeName(blockedFolder() + '/' + name).toStdString(); }

// One mistake and the single report it must cause. The text picks the report out, then code and
// severity are compared with it.
struct ErrorCase
{
    const char* name;
    Frame frame;
    int code;
    int severity;
    const char* text; // the message names it
};

std::vector<ErrorCase> errorCases()
{
    // Static because the lambdas below use these strings without capturing them and run only after
    // errorCases() has returned. They also keep the characters alive that c_str() hands to
    // ViDisplay.
    static std::string png = "+" + inBlocked("out.png");
    static std::string shd = "+" + inBlocked("map.shd");
    return {
        {"missing display driver",
         {[](Vx3DelightDll& ri) { ri.ViDisplay("+missing", "/nonexistent/displays/missing.dpy", "rgba", VI_NULL); }},
         VI_E_NOFILE,
         VI_E_ERROR,
         "missing.dpy"},
        {"driver that fails to open",
         {[](Vx3DelightDll& ri) { ri.ViDisplay("+nofunction", vxrender::bitmapDisplay(), "rgba", VI_NULL); }},
         VI_E_SYSTEM,
         VI_E_ERROR,
         "\"function\""},
        {"unwritable image",
         {[](Vx3DelightDll& ri) { ri.ViDisplay(png.c_str(), "file", "rgba", VI_NULL); }},
         VI_E_SYSTEM,
         VI_E_ERROR,
         "notafolder/out.png"},
        {"unwritable shadow map",
         {[](Vx3DelightDll& ri) { ri.ViDisplay(shd.c_str(), vxrender::dsmDisplay(), "rgba", VI_NULL); }},
         VI_E_SYSTEM,
         VI_E_ERROR,
         "notafolder/map.shd"},
        {"unknown display type",
         {[](Vx3DelightDll& ri) { ri.ViDisplay("+x", "x11", "rgba", VI_NULL); }},
         VI_E_UNIMPLEMENT,
         VI_E_ERROR,
         "x11"},
        {"unsupported display mode",
         {[](Vx3DelightDll& ri) { ri.ViDisplay("+n.exr", "file", "diffuse", VI_NULL); }},
         VI_E_UNIMPLEMENT,
         VI_E_ERROR,
         "\"diffuse\""},
        {"unknown surface shader", {nullptr, nullptr, "nosuchsurface"}, VI_E_NOFILE, VI_E_ERROR, "nosuchsurface"},
        {"unknown light shader",
         {nullptr, [](Vx3DelightDll& ri) { ri.ViLightSource("nosuchlight", VI_NULL); }},
         VI_E_NOFILE,
         VI_E_ERROR,
         "nosuchlight"},
        {"malformed parameter list",
         {nullptr,
          [](Vx3DelightDll& ri) {
              // The name carries no inline type, unlike "integer nosuchoption" further down, so
              // the list cannot be read and the code is that of a bad token.
              float kd = 0.5f;
              ri.ViSurface("matte", "undeclared", &kd, VI_NULL);
          }},
         VI_E_BADTOKEN,
         VI_E_ERROR,
         "undeclared"},
        {"missing shadow map",
         {nullptr,
          [](Vx3DelightDll& ri) {
              // A string parameter is passed as the address of a char pointer, hence &map and not
              // map.
              const char* map = "/nonexistent/T_Spot 1.shd";
              ri.ViLightSource("spotlight", VI_SHADOWNAME, &map, VI_NULL);
          }},
         VI_E_NOFILE,
         VI_E_WARNING,
         "T_Spot 1.shd"},
        {"missing texture",
         {nullptr,
          [](Vx3DelightDll& ri) {
              const char* texture = "/nonexistent/wood.tdl";
              ri.ViSurface("paintedplastic", VI_TEXTURENAME, &texture, VI_NULL);
              // The textured surface needs a sphere of its own, because render() sets another
              // surface before the main one. With radius 0.5 it lies inside the main sphere.
              ri.ViSphere(0.5f, -0.5f, 0.5f, 360, VI_NULL);
          }},
         VI_E_NOFILE,
         VI_E_WARNING,
         "wood.tdl"},
        {"unsupported option",
         {[](Vx3DelightDll& ri) {
             // The type is declared inline, so the list itself is well formed and what gets
             // reported is the unsupported option.
             int on = 1;
             ri.ViOption("render", "integer nosuchoption", &on, VI_NULL);
         }},
         VI_E_UNIMPLEMENT,
         VI_E_WARNING,
         "nosuchoption"},
        {"unsupported attribute",
         {nullptr,
          [](Vx3DelightDll& ri) {
              int on = 1;
              ri.ViAttribute("irradiance", "integer nsamples", &on, VI_NULL);
          }},
         VI_E_UNIMPLEMENT,
         VI_E_WARNING,
         "irradiance"},
        {"unknown bucket order",
         {[](Vx3DelightDll& ri) {
             // Here the option is a known one and its value is not, which gives a bad token
             // instead of an unimplemented feature.
             const char* order = "random";
             ri.ViOption("render", "bucketorder", &order, VI_NULL);
         }},
         VI_E_BADTOKEN,
         VI_E_WARNING,
         "random"},
        {"unsupported projection",
         {[](Vx3DelightDll& ri) { ri.ViProjection("fisheye", VI_NULL); }},
         VI_E_UNIMPLEMENT,
         VI_E_WARNING,
         "fisheye"},
        {"unsupported hider",
         {[](Vx3DelightDll& ri) { ri.ViHider("photon", VI_NULL); }},
         VI_E_UNIMPLEMENT,
         VI_E_WARNING,
         "photon"},
    };
}

TEST(Vx3DelightRenderErrors, ReachTheHandlerAndTheRenderGoesOn)
{
    for (const ErrorCase& c : errorCases()) {
        // The list of reports is shared by all renders, so it is emptied for each case to make the
        // count of one below hold.
        reported().clear();
        const Rendered rendered = render(c.frame);
        const auto it = std::find_if(reported().begin(), reported().end(), [&](const vx3dtest::Reported& r) {
            return r.text.find(c.text) != std::string::npos;
        });
        // Must be an ASSERT, as the next lines dereference the iterator. A failure here ends the
        // test, leaving the remaining cases unrun.
        ASSERT_NE(it, reported().end()) << c.name;
        EXPECT_EQ(it->code, c.code) << c.name << ": " << it->text;
        EXPECT_EQ(it->severity, c.severity) << c.name << ": " << it->text;
        // Exactly one report: a mistake must neither repeat itself for each bucket nor set off
        // further errors.
        EXPECT_EQ(reported().size(), 1u) << c.name;
        // All 4 buckets still reached the display that works.
        EXPECT_EQ(rendered.buckets, 4u) << c.name;
    }
}

// As a surface without a shader: "defaultsurface", which matte is not.
TEST(Vx3DelightRenderErrors, AnUnknownSurfaceShadesAsDefaultsurface)
{
    reported().clear();
    const vxrender::Image unknown = render({nullptr, nullptr, "nosuchsurface"}).image;
    const vxrender::Image standIn = render({nullptr, nullptr, "defaultsurface"}).image;
    const vxrender::Image matte = render({nullptr, nullptr, "matte"}).image;
    // The pixels are compared exactly, so this also relies on two renders of the same scene giving
    // identical results.
    EXPECT_EQ(unknown.rgba, standIn.rgba);
    EXPECT_NE(unknown.rgba, matte.rgba);
    // Pixel (16, 12) is the middle of the image, on the sphere. It shows that the two equal images
    // are not merely both black.
    EXPECT_GT(standIn.grey(16, 12), 0.5f);
}

TEST(Vx3DelightRenderErrors, WithoutAHandlerMessagesGoToStandardError)
{
    testing::internal::CaptureStderr();
    // The false leaves the handler out. The capture has to be running already, as the message is
    // written during this call.
    render({nullptr, nullptr, "nosuchsurface"}, false);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("nosuchsurface"), std::string::npos) << text;
}

TEST(Vx3DelightRenderErrors, WhatThePlugInAlwaysSendsIsAcceptedSilently)
{
    reported().clear();
    const vxrender::Image image =
        render({[](Vx3DelightDll& ri) {
                    int on = 1;
                    ri.ViOption("render", "integer standardatmosphere", &on, VI_NULL);
                    ri.ViImager("", VI_NULL);
                },
                [](Vx3DelightDll& ri) {
                    int off = 0, on = 1;
                    const char* name = "|pSphere1";
                    float bias = 0.1f;
                    ri.ViAttribute("cull", "integer hidden", &off, "integer backfacing", &off, VI_NULL);
                    ri.ViAttribute("dice", "integer rasterorient", &off, VI_NULL);
                    ri.ViAttribute("identifier", "name", &name, VI_NULL);
                    ri.ViAttribute("trace", "bias", &bias, VI_NULL);
                    ri.ViAttribute("visibility", "integer transmission", &on, VI_NULL);
                }})
            .image;
    // The message part is evaluated only when the expectation fails, that is when the list has an
    // entry, so front() is not called on an empty list.
    EXPECT_TRUE(reported().empty()) << reported().front().text;
    EXPECT_GT(image.grey(16, 12), 0.5f);
}

// Exporters give other renderers' options and attributes on every object: a
// render names each once.
TEST(Vx3DelightRenderErrors, OtherRenderersOptionsAndAttributesAreNamedOnce)
{
    reported().clear();
    const vxrender::Image image = render({[](Vx3DelightDll& ri) {
                                              float quality = 1;
                                              // Repeats across both hooks: 2 option calls and 3
                                              // rounds of 2 attribute calls, 8 in all, must give 3
                                              // messages.
                                              for (int i = 0; i < 2; ++i)
                                                  ri.ViOption("vendor", "float quality", &quality, VI_NULL);
                                          },
                                          [](Vx3DelightDll& ri) {
                                              float lod = 1;
                                              int on = 1;
                                              for (int i = 0; i < 3; ++i) {
                                                  ri.ViAttribute("vendor", "float lod", &lod, VI_NULL);
                                                  // The "dice" attribute itself is supported, as
                                                  // "rasterorient" in the test above shows, so the
                                                  // message names the parameter too. For "vendor" the
                                                  // category alone is named.
                                                  ri.ViAttribute("dice", "integer binary", &on, VI_NULL);
                                              }
                                          }})
                                      .image;
    std::vector<std::string> texts;
    for (const vx3dtest::Reported& r : reported()) {
        EXPECT_EQ(r.severity, VI_E_WARNING) << r.text;
        texts.push_back(r.text);
    }
    // Comparing the whole list checks number and order as well as wording: the option comes first
    // because it is set before the world.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Option \"vendor\": not supported by the built-in renderer, ignored",
                         "Attribute \"vendor\": not supported by the built-in renderer, ignored",
                         "Attribute \"dice\" \"binary\": not supported by the built-in renderer, ignored"}));
    EXPECT_GT(image.grey(16, 12), 0.5f);
}

// A RIB file played into a render context, as `vexo render FILE.rib` does:
// the errors of the render, and whether its image was written.
struct RibRender
{
    std::vector<vx3dtest::Reported> errors; // severity error and above
    bool imageWritten = false;
};

// Writes a scene with the given RIB requests at its head, plays it and collects the outcome. The
// checks are EXPECTs because ASSERT cannot be used in a function that returns a value.
RibRender renderRib(const std::string& options)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("hostile"));
    const QString path = dir + "/hostile.rib", image = dir + "/out.tif";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        (options + "\nDisplay \"out.tif\" \"file\" \"rgba\"\nWorldBegin\nSphere 1 -1 1 360\nWorldEnd\n").c_str());
    // Closing flushes the text to disk before the player opens the file by its path.
    file.close();
    reported().clear();
    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    // The RIB names a bare "out.tif", and the full path passed here is where the image is looked
    // for afterwards. The call is expected to return true even for scenes that fail to render:
    // those failures come through the error handler.
    EXPECT_TRUE(vxPlayRibFile(ri, path.toStdString(), VxRiErrorSink(), image.toStdString()));
    ri.ViEnd();
    RibRender out;
    // Warnings are left out, so the callers can count errors alone.
    for (const vx3dtest::Reported& r : reported())
        if (r.severity >= VI_E_ERROR)
            out.errors.push_back(r);
    out.imageWritten = QFile::exists(image);
    return out;
}

TEST(Vx3DelightRenderErrors, SizesPastTheRenderersLimitsFailTheRenderNamingTheRequest)
{
    struct Case
    {
        const char* rib;
        const char* request; // what the error starts with
    };
    // Covers too large, not a number and infinite. NaN compares false with everything, so a plain
    // "greater than the limit" check would let it through. In the last case 2^28 pixels times 2^16
    // samples make 2^44, and the error names PixelSamples, not Format.
    const Case cases[] = {
        {"Format 60000 60000 1", "Format: "},
        {"PixelSamples 100000 100000", "PixelSamples: "},
        {"PixelSamples nan 2", "PixelSamples: "},
        {"PixelFilter \"gaussian\" 1e6 2", "PixelFilter: "},
        {"PixelFilter \"box\" 1 inf", "PixelFilter: "},
        {"Option \"limits\" \"bucketsize\" [2147483647 16]", "Option \"limits\" \"bucketsize\": "},
        {"Option \"limits\" \"threads\" [100000]", "Option \"limits\" \"threads\": "},
        // Each within its own limit, but 2^28 pixels of 65536 samples each are not.
        {"Format 16384 16384 1 PixelSamples 256 256", "PixelSamples: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rib);
        const RibRender r = renderRib(c.rib);
        // Guards the errors[0] accesses below, and checks that one refused request gives one
        // error.
        ASSERT_EQ(r.errors.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(r.errors[0].text.rfind(c.request, 0), 0u) << r.errors[0].text;
        EXPECT_NE(r.errors[0].text.find("nothing is rendered"), std::string::npos) << r.errors[0].text;
        EXPECT_FALSE(r.imageWritten);
    }
    // At the limits a scene renders.
    const RibRender atLimits = renderRib("Format 8 8 1 PixelSamples 256 1 PixelFilter \"box\" 32 32 "
                                         "Option \"limits\" \"bucketsize\" [4096 4096] \"threads\" [2]");
    EXPECT_TRUE(atLimits.errors.empty()) << atLimits.errors[0].text;
    // Shows that the refusals above are not due to the scene or the path: the same scene, with
    // values that are allowed, writes its image.
    EXPECT_TRUE(atLimits.imageWritten);
}

// Stand in for callbacks of the host program. They are passed as void*, so the compiler does not
// check that their signatures match what the caller uses.
bool bucketOutOfMemory(int, int, int, int, const unsigned char*, int) { throw std::bad_alloc(); }
int stopperOutOfMemory() { throw std::bad_alloc(); }

TEST(Vx3DelightRenderErrors, AFailureInsideTheRenderIsReportedNotThrown)
{
    struct Case
    {
        const char* name;
        std::function<void(Vx3DelightDll&)> options;
    };
    const Case cases[] = {
        {"a display that runs out of memory on a renderer thread",
         [](Vx3DelightDll& ri) {
             // The parameter list takes the address of each value, and the value here is itself a
             // pointer, hence &function. Unlike the display without a "function" above, this one
             // can open and fails only when a bucket arrives.
             void* function = reinterpret_cast<void*>(&bucketOutOfMemory);
             ri.ViDisplay("+frame", vxrender::bitmapDisplay(), "rgba", "function", &function, VI_NULL);
         }},
        {"a stopper that runs out of memory",
         [](Vx3DelightDll& ri) {
             void* stopper = reinterpret_cast<void*>(&stopperOutOfMemory);
             ri.ViOption("render", "stopper_function", &stopper, VI_NULL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reported().clear();
        // An exception that escaped on a renderer thread would end the process instead of arriving
        // here, so it has to be caught there and carried over as a report.
        EXPECT_NO_THROW(render({c.options, nullptr, "matte"}));
        // Looked up by severity, since this test does not require the failure to be the only
        // report.
        const auto it = std::find_if(reported().begin(), reported().end(),
                                     [](const vx3dtest::Reported& r) { return r.severity == VI_E_SEVERE; });
        ASSERT_NE(it, reported().end());
        EXPECT_EQ(it->code, VI_E_NOMEM) << it->text;
        EXPECT_NE(it->text.find("out of memory"), std::string::npos) << it->text;
        // The render's failure is reported under WorldEnd, the request that closes the scene, not
        // under the display or option that supplied the callback.
        EXPECT_EQ(it->text.rfind("WorldEnd: ", 0), 0u) << it->text;
    }
}

} // namespace
