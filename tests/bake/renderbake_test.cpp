// A square lit by an ambient and a distant light, half of it in the shadow of
// a blocker the camera does not see, baked in texture space and turned into
// an image by tdlmake; then the square again, unlit, with that image as its
// texture, against the lit render.

#include "render_support.h"
#include "testsupport.h"

#include "bakefile.h"

#include <OpenImageIO/imagebuf.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

constexpr int size = 32;
constexpr float ambient = 0.2f, key = 0.6f;

struct ToolRun
{
    int exitCode = -1;
    QString stdErr;
};

ToolRun tdlmake(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(VX_TDLMAKE), arguments);
    tool.waitForFinished(60000);
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromUtf8(tool.readAllStandardError())};
}

// The square (0,0)-(1,1) at z 0, facing the camera 5 units before it, s and t
// along x and y; a camera looking down z at it through a centred sample per pixel.
void frame(Vx3DelightDll& ri)
{
    ri.ViBegin(nullptr);
    ri.ViFormat(size, size, 1);
    ri.ViProjection(VI_ORTHOGRAPHIC, VI_NULL);
    ri.ViScreenWindow(0, 1, 0, 1);
    ri.ViPixelFilter(ViBoxFilter, 1, 1);
    ri.ViPixelSamples(1, 1);
    int jitter = 0;
    ri.ViHider("raytrace", "int jitter", &jitter, VI_NULL);
    vxrender::displayToRecorder(ri);
    ri.ViTranslate(0, 0, 5);
    ri.ViWorldBegin();
}

void square(Vx3DelightDll& ri)
{
    float p[12] = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    float st[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    ri.ViPolygon(4, VI_P, p, "varying float[2] st", st, VI_NULL);
}

vxrender::Image litRender(const std::string& bakeFile)
{
    Vx3DelightDll ri;
    frame(ri);
    const char* fill = "fill";
    float a = ambient, k = key;
    ri.ViLightSource("ambientlight", VI_HANDLEID, &fill, VI_INTENSITY, &a, VI_NULL);
    const char* keyName = "key";
    const char* traced = "raytrace";
    float from[3] = {0, 0, -1}, to[3] = {0, 0, 0};
    ri.ViLightSource("distantlight", VI_HANDLEID, &keyName, VI_INTENSITY, &k, VI_FROM, from, VI_TO, to, VI_SHADOWNAME,
                     &traced, VI_NULL);
    // A blocker over the right half, between the light and the square, that the camera does not see.
    ri.ViAttributeBegin();
    int off = 0;
    ri.ViAttribute("visibility", "int camera", &off, VI_NULL);
    float blocker[12] = {0.5f, -1, -1, 0.5f, 2, -1, 2, 2, -1, 2, -1, -1};
    ri.ViSurface("matte", VI_NULL);
    ri.ViPolygon(4, VI_P, blocker, VI_NULL);
    ri.ViAttributeEnd();

    ri.ViAttributeBegin();
    const char* file = bakeFile.c_str();
    const char* mode = "color";
    ri.ViSurface("matte", "string bakefile", &file, "string bakemode", &mode, VI_NULL);
    square(ri);
    ri.ViAttributeEnd();
    vxrender::takeBuckets();
    ri.ViWorldEnd();
    ri.ViEnd();
    return vxrender::assemble(vxrender::takeBuckets(), size, size);
}

vxrender::Image texturedRender(const std::string& texture)
{
    Vx3DelightDll ri;
    frame(ri);
    // The texture's colour as it is: a white ambient light, no diffuse or specular part.
    const char* white = "white";
    ri.ViLightSource("ambientlight", VI_HANDLEID, &white, VI_NULL);
    const char* file = texture.c_str();
    float one = 1, zero = 0;
    ri.ViSurface("paintedplastic", "texturename", &file, VI_KA, &one, VI_KD, &zero, VI_KS, &zero, VI_NULL);
    square(ri);
    vxrender::takeBuckets();
    ri.ViWorldEnd();
    ri.ViEnd();
    return vxrender::assemble(vxrender::takeBuckets(), size, size);
}

} // namespace

TEST(RenderBake, TheBakeCarriesTheLitColourAndRendersBackAsLit)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("renderbake"));
    const std::string bake = (dir + QStringLiteral("/square.bake")).toStdString();
    const std::string image = (dir + QStringLiteral("/square.tif")).toStdString();
    const vxrender::Image lit = litRender(bake);

    VxBakeData data;
    std::string error;
    ASSERT_TRUE(vxReadBakeFile(bake, data, error)) << error;
    EXPECT_EQ(data.width, size);
    EXPECT_EQ(data.height, size);
    // Every texel centre lies on the square.
    EXPECT_EQ(data.sampleCount(), size_t(size * size));

    const ToolRun run =
        tdlmake({QStringLiteral("-ushort"), QStringLiteral("-bakeres"), QString::number(size),
                 QStringLiteral("-nomipmap"), QString::fromStdString(bake), QString::fromStdString(image)});
    ASSERT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
    OIIO::ImageBuf baked(image);
    ASSERT_TRUE(baked.read());
    EXPECT_EQ(baked.spec().width, size);
    EXPECT_EQ(baked.spec().format, OIIO::TypeDesc::UINT16);

    // Matte under a light straight on: Ka * ambient in the shadow, plus Kd * key in the light.
    float inLight[3], inShadow[3];
    baked.getpixel(size / 4, size / 2, inLight, 3);
    baked.getpixel(3 * size / 4, size / 2, inShadow, 3);
    EXPECT_NEAR(inLight[0], ambient + key, 0.01);
    EXPECT_NEAR(inShadow[0], ambient, 0.01);
    EXPECT_NEAR(inLight[0] / inShadow[0], (ambient + key) / ambient, 0.1);

    // Unlit with the baked texture the square looks as it did lit: within 2 of 255 on
    // average, and within 8 at any pixel but those at the shadow's edge, where the
    // texture's filter reaches across it.
    const vxrender::Image textured = texturedRender(image);
    double total = 0;
    int worst = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int d = std::abs(int(lit.at(x, y)[0]) - int(textured.at(x, y)[0]));
            total += d;
            if (x != size / 2 - 1 && x != size / 2)
                worst = std::max(worst, d);
        }
    EXPECT_LT(total / (size * size), 2.0);
    EXPECT_LE(worst, 8);
    EXPECT_NEAR(lit.at(size / 4, size / 2)[0], (ambient + key) * 255, 2);
}

namespace {

std::atomic<int> stopperCalls{0};
int stopAtTheSecondAsking() { return ++stopperCalls >= 2 ? 1 : 0; }

} // namespace

TEST(RenderBake, AFrameThatOnlyBakesTracesNoImageAndStopsBetweenRunsOfTexels)
{
    // 512 x 512 texels of the square: runs of 65536, so the bake is asked to stop after each quarter.
    constexpr int side = 512;
    const struct
    {
        const char* name;
        bool stop;
    } cases[] = {{"to its end", false}, {"stopped", true}};
    for (const auto& c : cases) {
        const QString dir = vxtest::makeTempDir(QStringLiteral("bakeonly"));
        const std::string bake = (dir + QStringLiteral("/square.bake")).toStdString();
        Vx3DelightDll ri;
        ri.ViBegin(nullptr);
        ri.ViFormat(side, side, 1);
        ri.ViProjection(VI_ORTHOGRAPHIC, VI_NULL);
        ri.ViScreenWindow(0, 1, 0, 1);
        if (c.stop) {
            stopperCalls = 0;
            int (*stopper)() = stopAtTheSecondAsking;
            ri.ViOption("render", "stopper_function", &stopper, VI_NULL);
        }
        vxrender::displayToRecorder(ri);
        // What a texture-space bake asks for, as the plug-in's bake frame does.
        int zero = 0;
        ri.ViAttribute("cull", "hidden", &zero, VI_NULL);
        ri.ViAttribute("dice", "rasterorient", &zero, VI_NULL);
        ri.ViTranslate(0, 0, 5);
        ri.ViWorldBegin();
        const char* fill = "fill";
        ri.ViLightSource("ambientlight", VI_HANDLEID, &fill, VI_NULL);
        const char* file = bake.c_str();
        ri.ViSurface("matte", "string bakefile", &file, VI_NULL);
        square(ri);
        vxrender::takeBuckets();
        ri.ViWorldEnd();
        ri.ViEnd();
        const std::vector<vxrender::Bucket> buckets = vxrender::takeBuckets();

        size_t pixels = 0;
        for (const vxrender::Bucket& b : buckets)
            pixels += size_t(b.width) * size_t(b.height);
        VxBakeData data;
        std::string error;
        if (!c.stop) {
            ASSERT_TRUE(vxReadBakeFile(bake, data, error)) << error;
            EXPECT_EQ(data.sampleCount(), size_t(side * side));
            // The display still gets every pixel, so that progress counted in its pixels ends whole...
            EXPECT_EQ(pixels, size_t(side * side));
            // ...but none of them traced: the square, straight before the camera, is not in them.
            const vxrender::Image image = vxrender::assemble(buckets, side, side);
            EXPECT_EQ(image.at(side / 2, side / 2)[3], 0);
            EXPECT_EQ(image.at(side / 4, side / 4)[3], 0);
        } else {
            EXPECT_EQ(stopperCalls, 2);
            EXPECT_FALSE(QFile::exists(QString::fromStdString(bake))) << "a stopped bake writes no bake file";
            // Half the texels were shaded when the stop came: half the display's pixels came.
            EXPECT_EQ(pixels, size_t(side * side / 2));
        }
    }
}

TEST(RenderBake, TdlmakeFillsTheGapsAndRejectsBrokenBakes)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("bakefill"));
    // A 64 × 32 bake with samples on its left half only: red at the top, blue below.
    std::vector<float> samples;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool top = y < 16;
            samples.insert(samples.end(),
                           {(x + 0.5f) / 64, (y + 0.5f) / 32, top ? 1.0f : 0.0f, 0.0f, top ? 0.0f : 1.0f});
        }
    const std::string bake = (dir + QStringLiteral("/half.bake")).toStdString();
    std::string error;
    ASSERT_TRUE(vxWriteBakeFile(bake, 64, 32, 3, {samples}, error)) << error;
    const QString out = dir + QStringLiteral("/half.tif");
    const ToolRun run = tdlmake({QStringLiteral("-ushort"), QStringLiteral("-bakeres"), QStringLiteral("16"),
                                 QStringLiteral("-nomipmap"), QString::fromStdString(bake), out});
    ASSERT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
    OIIO::ImageBuf image(out.toStdString());
    ASSERT_TRUE(image.read());
    EXPECT_EQ(image.spec().width, 16);
    EXPECT_EQ(image.spec().height, 8);
    // No texel is left black: each one reached from the samples mixes their
    // colours, and takes after the side of its row.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            float rgb[3];
            image.getpixel(x, y, rgb, 3);
            EXPECT_NEAR(rgb[0] + rgb[2], 1, 2e-3) << x << "," << y;
            EXPECT_NEAR(rgb[1], 0, 1e-3);
            if (x >= 8) {
                EXPECT_EQ(rgb[0] > rgb[2], y < 4) << x << "," << y;
            }
        }

    QByteArray whole;
    {
        QFile f(QString::fromStdString(bake));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        whole = f.readAll();
    }
    const struct
    {
        const char* name;
        QByteArray bytes;
    } broken[] = {
        {"truncated", whole.left(whole.size() - 7)},
        {"not a bake", QByteArray("P6 16 16 255\n")},
        {"future version", QByteArray(whole).replace(0, 9, "VXBAKE 9 ")},
        {"empty", QByteArray()},
    };
    for (const auto& b : broken) {
        const QString file = dir + QStringLiteral("/broken.bake");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(b.bytes);
        f.close();
        const ToolRun bad =
            tdlmake({QStringLiteral("-bakeres"), QStringLiteral("16"), file, dir + QStringLiteral("/broken.tif")});
        EXPECT_NE(bad.exitCode, 0) << b.name;
        EXPECT_EQ(bad.stdErr.count(QLatin1Char('\n')), 1) << b.name << ": " << bad.stdErr.toStdString();
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/broken.tif"))) << b.name;
    }
}
