// Images written by the "file" display, and textures read by paintedplastic.

#include "render_support.h"
#include "ribsupport.h"
#include "testsupport.h"

#include <QFile>

#include <OpenImageIO/imagebuf.h>

#include <gtest/gtest.h>

namespace {

// 16 x 8 pixels over camera x in [-8, 8], y in [-4, 4], everything at depth 5.
void orthographic(Vx3DelightDll& ri)
{
    ri.ViFormat(16, 8, 1);
    ri.ViScreenWindow(-8, 8, -4, 4);
    ri.ViProjection(VI_ORTHOGRAPHIC, VI_NULL);
    ri.ViPixelSamples(2, 2);
    ri.ViPixelFilter(ViBoxFilter, 1, 1);
}

TEST(Vx3DelightRenderFiles, FileDisplayWritesTheImageByItsExtension)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("render-files"));
    for (const char* extension : {"png", "tif", "exr"}) {
        const std::string path = QFile::encodeName(dir + QStringLiteral("/frame.") + extension).toStdString();
        vx3dtest::reported().clear();
        Vx3DelightDll ri;
        ri.ViErrorHandler(vx3dtest::recordError);
        ri.ViBegin(nullptr);
        orthographic(ri);
        ri.ViDisplay(path.c_str(), VI_FILE, VI_RGBA, VI_NULL);
        ri.ViWorldBegin();
        float half[3] = {0.5f, 0.5f, 0.5f};
        ri.ViColor(half);
        ri.ViSurface("constant", VI_NULL);
        // Covers camera x >= 0: columns 8 to 15.
        float p[12] = {0, -50, 5, 0, 50, 5, 50, 50, 5, 50, -50, 5};
        ri.ViPolygon(4, VI_P, p, VI_NULL);
        ri.ViWorldEnd();
        ri.ViEnd();
        EXPECT_TRUE(vx3dtest::reported().empty()) << extension;

        OIIO::ImageBuf image(path);
        ASSERT_TRUE(image.read()) << path << ": " << image.geterror();
        EXPECT_EQ(image.spec().width, 16) << extension;
        EXPECT_EQ(image.spec().height, 8) << extension;
        ASSERT_EQ(image.spec().nchannels, 4) << extension;
        // 8-bit files hold 128 / 255 for 0.5.
        const float tolerance = std::string(extension) == "exr" ? 1e-6f : 1.0f / 255;
        EXPECT_NEAR(image.getchannel(12, 4, 0, 0), 0.5f, tolerance) << extension;
        EXPECT_NEAR(image.getchannel(12, 4, 0, 3), 1.0f, tolerance) << extension;
        EXPECT_EQ(image.getchannel(3, 4, 0, 3), 0.0f) << extension;
    }
}

TEST(Vx3DelightRenderFiles, PaintedPlasticReadsItsTexture)
{
    // Quarters of 2 x 2 texels: red, green / blue, white, as an image reads (row 0 at the top).
    const QString dir = vxtest::makeTempDir(QStringLiteral("render-texture"));
    const std::string texture = QFile::encodeName(dir + QStringLiteral("/checker.tif")).toStdString();
    OIIO::ImageBuf checker(OIIO::ImageSpec(4, 4, 3, OIIO::TypeDesc::UINT8));
    const float texels[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            checker.setpixel(x, y, texels[(y / 2) * 2 + x / 2]);
    ASSERT_TRUE(checker.write(texture));

    vx3dtest::reported().clear();
    vxrender::takeBuckets();
    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    orthographic(ri);
    vxrender::displayToRecorder(ri);
    ri.ViWorldBegin();
    ri.ViLightSource("ambwhitelight", VI_NULL);
    const char* name = texture.c_str();
    float ka = 1, kd = 0, ks = 0;
    ri.ViSurface("paintedplastic", VI_TEXTURENAME, &name, VI_KA, &ka, VI_KD, &kd, VI_KS, &ks, VI_NULL);
    // The screen, s along x and t downwards, as texture space has it.
    float p[12] = {-8, 4, 5, 8, 4, 5, 8, -4, 5, -8, -4, 5};
    float st[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    ri.ViPolygon(4, VI_P, p, VI_ST, st, VI_NULL);
    ri.ViWorldEnd();
    ri.ViEnd();
    EXPECT_TRUE(vx3dtest::reported().empty()) << vx3dtest::reported().front().text;

    const vxrender::Image image = vxrender::assemble(vxrender::takeBuckets(), 16, 8);
    // These pixels look up texels of one quarter only: bilinear blending stays inside it.
    const int quarters[4][2] = {{3, 1}, {12, 1}, {3, 6}, {12, 6}};
    for (int i = 0; i < 4; ++i) {
        const unsigned char* px = image.at(quarters[i][0], quarters[i][1]);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c] / 255.0f, texels[i][c], 1.0f / 255) << "quarter " << i << " channel " << c;
    }
}

} // namespace
