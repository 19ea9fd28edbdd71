// Images written by the "file" display, and textures read by paintedplastic.

#include "render_support.h"
#include "ribsupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <OpenImageIO/imagebuf.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A display named after a pipe (or a device such as /dev/null) writes into
// it: renaming a finished image over the name would replace the pipe with a
// plain file, for every program that uses it.
TEST(Vx3DelightRenderFiles, FileDisplayWritesIntoAPipeAndLeavesItAPipe)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("render-pipe"));
    const std::string pipe = QFile::encodeName(dir + QStringLiteral("/image.tif")).toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A reader that drains the pipe, so that no write waits for one.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char buffer[4096];
        while (!done)
            if (::read(reader, buffer, sizeof buffer) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });

    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    orthographic(ri);
    ri.ViDisplay(pipe.c_str(), VI_FILE, VI_RGBA, VI_NULL);
    ri.ViWorldBegin();
    ri.ViSurface("constant", VI_NULL);
    float p[12] = {0, -50, 5, 0, 50, 5, 50, 50, 5, 50, -50, 5};
    ri.ViPolygon(4, VI_P, p, VI_NULL);
    ri.ViWorldEnd();
    ri.ViEnd();
    done = true;
    drain.join();
    ::close(reader);

    struct stat st;
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced by a file";
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1) << "a partial file was left";
}

// What a TIFF keeps besides its pixels: the crop window's place in the full
// image, how alpha is stored, and a float depth channel.
TEST(Vx3DelightRenderFiles, TiffKeepsTheCropAlphaAndDepth)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("render-tiff"));
    struct Case
    {
        const char* mode;
        int associate;
        int channels;
        OIIO::TypeDesc type;
    };
    const Case cases[] = {{"rgba", 1, 4, OIIO::TypeDesc::UINT8},
                          {"rgba", 0, 4, OIIO::TypeDesc::UINT8},
                          {"rgbaz", 1, 5, OIIO::TypeDesc::FLOAT}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.mode) + " associatealpha " + std::to_string(c.associate);
        // A name per case: OpenImageIO's cache would give back the first file read under a name.
        const std::string path = QFile::encodeName(dir + QStringLiteral("/crop-") + c.mode +
                                                   QString::number(c.associate) + QStringLiteral(".tif"))
                                     .toStdString();
        vx3dtest::reported().clear();
        Vx3DelightDll ri;
        ri.ViErrorHandler(vx3dtest::recordError);
        ri.ViBegin(nullptr);
        orthographic(ri);
        // Columns ceil(16 x 0.25) = 4 to ceil(16 x 0.75) - 1 = 11, rows ceil(8 x 0.5) = 4 to 7.
        ri.ViCropWindow(0.25f, 0.75f, 0.5f, 1.0f);
        int associate = c.associate;
        ri.ViDisplay(path.c_str(), VI_FILE, c.mode, "int associatealpha", &associate, VI_NULL);
        ri.ViWorldBegin();
        float half[3] = {0.5f, 0.5f, 0.5f};
        ri.ViColor(half);
        ri.ViOpacity(half);
        ri.ViSurface("constant", VI_NULL);
        float p[12] = {-50, -50, 5, -50, 50, 5, 50, 50, 5, 50, -50, 5};
        ri.ViPolygon(4, VI_P, p, VI_NULL);
        ri.ViWorldEnd();
        ri.ViEnd();
        EXPECT_TRUE(vx3dtest::reported().empty()) << label;

        // Read as stored: OpenImageIO would otherwise multiply unassociated colour by alpha.
        OIIO::ImageSpec config;
        config.attribute("oiio:UnassociatedAlpha", 1);
        OIIO::ImageBuf image(path, 0, 0, nullptr, &config);
        ASSERT_TRUE(image.read()) << label << ": " << image.geterror();
        const OIIO::ImageSpec& spec = image.spec();
        EXPECT_EQ(spec.width, 8) << label;
        EXPECT_EQ(spec.height, 4) << label;
        EXPECT_EQ(spec.x, 4) << label;
        EXPECT_EQ(spec.y, 4) << label;
        EXPECT_EQ(spec.full_width, 16) << label;
        EXPECT_EQ(spec.full_height, 8) << label;
        ASSERT_EQ(spec.nchannels, c.channels) << label;
        EXPECT_EQ(spec.format, c.type) << label;
        EXPECT_EQ(spec.alpha_channel, 3) << label;
        EXPECT_EQ(spec.get_int_attribute("oiio:UnassociatedAlpha", 0), c.associate ? 0 : 1) << label;
        // Half opaque, half bright: 0.25 associated, 0.5 unassociated; 8-bit files hold n / 255.
        const float tolerance = c.type == OIIO::TypeDesc::FLOAT ? 1e-6f : 1.0f / 255;
        EXPECT_NEAR(image.getchannel(8, 6, 0, 0), c.associate ? 0.25f : 0.5f, tolerance) << label;
        EXPECT_NEAR(image.getchannel(8, 6, 0, 3), 0.5f, tolerance) << label;
        if (c.channels == 5) {
            EXPECT_NEAR(image.getchannel(8, 6, 0, 4), 5.0f, 1e-4f) << label;
        }
    }
}

// Quarters of 2 x 2 texels: red, green / blue, white, as an image reads (row 0 at the top).
const float texels[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

// The quarters as a texture file in a folder of its own; empty when it cannot be written.
std::string writeQuarters(const char* folder)
{
    const QString dir = vxtest::makeTempDir(QString::fromLatin1(folder));
    const std::string texture = QFile::encodeName(dir + QStringLiteral("/checker.tif")).toStdString();
    OIIO::ImageBuf checker(OIIO::ImageSpec(4, 4, 3, OIIO::TypeDesc::UINT8));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            checker.setpixel(x, y, texels[(y / 2) * 2 + x / 2]);
    return checker.write(texture) ? texture : std::string();
}

// A mesh's st given per face and per face corner: two quads side by side
// share their middle edge, yet each face reads a quarter of its own.
TEST(Vx3DelightRenderFiles, MeshStPerFaceAndPerCornerReachTheirOwnFaces)
{
    const std::string texture = writeQuarters("render-mesh-st");
    ASSERT_FALSE(texture.empty());
    // The quarters' centres: red (0.25, 0.25), green (0.75, 0.25), blue (0.25, 0.75), white (0.75, 0.75).
    const float centre[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
    struct Case
    {
        const char* declaration;
        int left, right; // the quarters of the left and the right face
    };
    for (const Case& c : {Case{"uniform float[2]", 1, 2}, Case{"facevarying float[2]", 3, 0}}) {
        std::vector<float> st;
        const bool uniform = std::string(c.declaration).find("uniform") == 0;
        for (int quarter : {c.left, c.right})
            for (int k = 0; k < (uniform ? 1 : 4); ++k)
                st.insert(st.end(), {centre[quarter][0], centre[quarter][1]});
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
        // Six points, the middle two shared: the left face covers camera x < 0, the right one x > 0.
        float p[18] = {-8, 4, 5, 0, 4, 5, 8, 4, 5, -8, -4, 5, 0, -4, 5, 8, -4, 5};
        int nverts[2] = {4, 4}, verts[8] = {0, 1, 4, 3, 1, 2, 5, 4};
        const std::string stName = std::string(c.declaration) + " st";
        ri.ViPointsPolygons(2, nverts, verts, VI_P, p, stName.c_str(), st.data(), VI_NULL);
        ri.ViWorldEnd();
        ri.ViEnd();
        EXPECT_TRUE(vx3dtest::reported().empty()) << c.declaration << ": " << vx3dtest::reported().front().text;

        const vxrender::Image image = vxrender::assemble(vxrender::takeBuckets(), 16, 8);
        for (const auto& [x, quarter] : {std::make_pair(3, c.left), std::make_pair(12, c.right)}) {
            const unsigned char* px = image.at(x, 4);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(px[k] / 255.0f, texels[quarter][k], 1.0f / 255)
                    << c.declaration << " column " << x << " channel " << k;
        }
    }
}

TEST(Vx3DelightRenderFiles, PaintedPlasticReadsItsTexture)
{
    const std::string texture = writeQuarters("render-texture");
    ASSERT_FALSE(texture.empty());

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
