// Compiled imagers on the finished pixels of a render: one sample at each
// pixel's centre through a box filter, a quarter-grey half-plane over camera
// x >= 0 (pixel columns 8 to 15), so that each pixel's value before the
// imager is known; P is the pixel's centre in raster space.

#include "render_support.h"
#include "ribsupport.h"
#include "sl/slcompiler.h"
#include "testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each test installs a shader from source text, renders one fixed scene through it, and checks the
// returned 8-bit pixels and the reported errors. The two helpers meet in the fixture's folder:
// install writes the description there and render puts that folder on the shader search path, so
// install has to run first. Errors collect in a shared list that is emptied only in SetUp, so it
// spans every render of a test.
class RenderImager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = vxtest::makeTempDir(QStringLiteral("imager")).toStdString();
        vx3dtest::reported().clear();
    }

    // A failed ASSERT here leaves only this helper; the calling test still goes on to render.
    void install(const std::string& name, const std::string& source)
    {
        const VxSlCompileResult r = vxSlCompileText(dir + "/" + name + ".sl", source, {}, true);
        ASSERT_TRUE(r.ok && r.description.hasProgram) << (r.diagnostics.empty() ? "" : r.diagnostics[0].format());
        QFile file(QString::fromStdString(dir + "/" + name + ".sdl"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(vxSlWriteDescription(r.description)));
    }

    vxrender::Image render(const char* imager, float gain, int threads)
    {
        // Discards buckets recorded earlier, which would otherwise join this image: one test
        // renders three times.
        vxrender::takeBuckets();
        Vx3DelightDll ri;
        ri.ViErrorHandler(vx3dtest::recordError);
        ri.ViBegin(nullptr);
        const std::string path = dir + ":" + VX_HOME_DIR + "/shaders";
        // The option takes the address of a string pointer, so path has to stay alive across the
        // call.
        const char* p = path.c_str();
        ri.ViOption("searchpath", "string shader", &p, VI_NULL);
        ri.ViOption("limits", "integer threads", &threads, VI_NULL);
        vxrender::centredSampleFrame(ri);
        // With gamma 1, exposure is a plain multiplication by gain.
        ri.ViExposure(gain, 1);
        ri.ViImager(imager, VI_NULL);
        ri.ViWorldBegin();
        float quarter[3] = {0.25f, 0.25f, 0.25f};
        ri.ViColor(quarter);
        ri.ViSurface("constant", VI_NULL);
        float plane[12] = {0, -50, 5, 0, 50, 5, 50, 50, 5, 50, -50, 5};
        ri.ViPolygon(4, VI_P, plane, VI_NULL);
        ri.ViWorldEnd();
        ri.ViEnd();
        return vxrender::assemble(vxrender::takeBuckets(), 16, 8);
    }

    std::string dir;
};

// Clamps before scaling, and rounds halves upwards: 0.375 gives 95.625, so 96, and 0.5 gives
// 127.5, so 128.
int quantized(double v) { return int(std::lround(std::min(1.0, std::max(0.0, v)) * 255)); }

TEST_F(RenderImager, ARampByRasterPositionShowsInEveryPixel)
{
    // Ci takes alpha before the next statement overwrites it; swapped, blue would be 1 everywhere.
    // Column 3 has its centre at 3.5, so red is 3.5 / 16 = 0.21875, stored as 56.
    install("ramp", "imager ramp() { Ci = color(xcomp(P) / 16, ycomp(P) / 8, alpha); alpha = 1; }");
    const vxrender::Image image = render("ramp", 1, 2);
    EXPECT_TRUE(vx3dtest::reported().empty()) << vx3dtest::reported().front().text;
    ASSERT_EQ(image.width, 16);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const unsigned char* px = image.at(x, y);
            EXPECT_NEAR(px[0], quantized((x + 0.5) / 16), 1) << x << " " << y;
            EXPECT_NEAR(px[1], quantized((y + 0.5) / 8), 1) << x << " " << y;
            // The alpha the imager was given: 1 where the plane covers.
            EXPECT_NEAR(px[2], x >= 8 ? 255 : 0, 1) << x << " " << y;
            EXPECT_EQ(px[3], 255);
        }
}

// The imager sees the filtered colour before exposure: (1 - 0.25) * 0.5 where
// the plane is, 1 * 0.5 where nothing is (were exposure first: 1 - 0.125).
TEST_F(RenderImager, InvertingRunsBeforeExposure)
{
    install("invert", "imager invert() { Ci = color(1) - Ci; alpha = 1; }");
    const vxrender::Image image = render("invert", 0.5f, 2);
    EXPECT_TRUE(vx3dtest::reported().empty()) << vx3dtest::reported().front().text;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_NEAR(image.at(x, y)[0], quantized(x >= 8 ? 0.375 : 0.5), 1) << x << " " << y;
            EXPECT_EQ(image.at(x, y)[3], 255);
        }
}

TEST_F(RenderImager, TheImageIsTheSameAtAnyThreadCount)
{
    // The factor 1 - alpha confines the ramp to columns 0 to 7; the covered ones keep their 0.25.
    install("ramp", "imager ramp() { Ci += color(xcomp(P) / 16, ycomp(P) / 8, 0) * (1 - alpha); alpha = 1; }");
    const vxrender::Image one = render("ramp", 1, 1);
    for (const int threads : {2, 5}) {
        const vxrender::Image many = render("ramp", 1, threads);
        // Compares all bytes exactly, with no tolerance, against the single-threaded image.
        EXPECT_EQ(many.rgba, one.rgba) << threads;
    }
}

TEST_F(RenderImager, AShaderOfAnotherKindIsNoImager)
{
    // Valid as a surface, so install succeeds and the complaint comes from the render.
    install("flat", "surface flat() { Ci = 1; }");
    const vxrender::Image image = render("flat", 1, 1);
    // Fatal, because front() below needs an entry.
    ASSERT_FALSE(vx3dtest::reported().empty());
    EXPECT_NE(vx3dtest::reported().front().text.find("Imager \"flat\""), std::string::npos)
        << vx3dtest::reported().front().text;
    // The image is rendered without it.
    EXPECT_NEAR(image.at(12, 4)[0], quantized(0.25), 1);
    // Nothing covers column 2, and no imager has raised its alpha to 1.
    EXPECT_EQ(image.at(2, 4)[3], 0);
}

} // namespace
