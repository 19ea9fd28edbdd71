/*
 * Runs the tdlmake program on small images made on the spot and reads its output back through
 * OpenImageIO, so the tests see the file as any other reader would. The fixture writes a colour
 * ramp into a fresh folder for each test, and runTdlmake starts the tool and hands back its exit
 * code and error text. Expected texels are worked out here from the ramp's formula and the curve
 * each option asks for. The last test covers bad input, where the tool must report one line and
 * leave no file.
 */
#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <vector>

namespace {

struct ToolRun
{
    // Stays at -1 for a run that did not start, took too long or crashed, so neither a check for 0
    // nor one for a positive code accepts it.
    int exitCode = -1;
    QString stdErr;
};

ToolRun runTdlmake(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(VX_TDLMAKE), arguments);
    ToolRun run;
    // Also false when the tool could not be started. A tool still running after 30 seconds is
    // killed by the destructor of QProcess.
    if (!tool.waitForFinished(30000))
        return run;
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.stdErr = QString::fromUtf8(tool.readAllStandardError());
    return run;
}

// An opaque 8-bit image whose red runs along x and green along y.
QString writeRamp(const QString& dir)
{
    // The factors keep each channel within a byte: 15 * 17 is 255 and 7 * 36 is 252. RGB32 carries
    // no alpha, so the texture made from it has three channels.
    QImage ramp(16, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ramp.setPixel(x, y, qRgb(x * 17, y * 36, 200));
    const QString file = dir + QStringLiteral("/ramp.png");
    // An empty name reports a failed save, which SetUp turns into a failure of the test.
    return ramp.save(file, "PNG") ? file : QString();
}

// The sRGB decoding curve: a straight line up to 0.04045 and a power above it. A byte of 200 is
// 0.784 and comes out at about 0.58.
float srgbToLinear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

class Tdlmake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = vxtest::makeTempDir(QStringLiteral("tdlmake"));
        input = writeRamp(dir);
        ASSERT_FALSE(input.isEmpty());
    }
    QString dir, input;
};

TEST_F(Tdlmake, WritesATiledMipMappedTextureWithLinearTexels)
{
    const struct
    {
        const char* name;
        QStringList options;
        // The curve the texels must have gone through, worked out independently of the tool.
        // Lambdas without captures convert to this plain pointer.
        float (*linear)(float);
        // The mode along s comes first, then the one along t; a single -mode sets both.
        const char* wrapmodes;
    } cases[] = {
        {"srgb",
         {"-colorspace", "srgb", "-smode", "periodic", "-tmode", "clamp", "-deflate"},
         srgbToLinear,
         "periodic,clamp"},
        {"gamma",
         {"-gamma", "2.2", "-mode", "black", "-deflate"},
         [](float v) { return std::pow(v, 2.2f); },
         "black,black"},
        {"rgbagamma",
         {"-rgbagamma", "2.2", "2.2", "2.2", "1.0", "-mode", "clamp"},
         [](float v) { return std::pow(v, 2.2f); },
         "clamp,clamp"},
        {"linear", {"-mode", "periodic", "-deflate"}, [](float v) { return v; }, "periodic,periodic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = dir + QStringLiteral("/") + QLatin1String(c.name) + QStringLiteral(".tdl");
        const ToolRun run = runTdlmake(c.options + QStringList{input, output});
        ASSERT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
        EXPECT_TRUE(run.stdErr.isEmpty());

        auto in = OIIO::ImageInput::open(output.toStdString());
        ASSERT_TRUE(in);
        EXPECT_EQ(in->format_name(), std::string("tiff"));
        std::vector<std::pair<int, int>> levels;
        // Ends when the seek fails, which happens one past the last mip level.
        for (int level = 0; in->seek_subimage(0, level); ++level) {
            levels.emplace_back(in->spec().width, in->spec().height);
            // A width of 0 would mean that the level is stored in scanlines and not in tiles.
            EXPECT_GT(in->spec().tile_width, 0);
        }
        // Each side halves down to a minimum of 1, so 2 by 1 is followed by 1 by 1.
        EXPECT_EQ(levels, (std::vector<std::pair<int, int>>{{16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}}));
        // The loop has run to the smallest level; the attributes and texels below are those of the
        // full-size one.
        ASSERT_TRUE(in->seek_subimage(0, 0));
        const OIIO::ImageSpec& spec = in->spec();
        EXPECT_EQ(spec.get_string_attribute("wrapmodes"), c.wrapmodes);
        const bool deflate = c.options.contains(QStringLiteral("-deflate"));
        // OpenImageIO calls deflate compression in a TIFF file zip.
        EXPECT_EQ(spec.get_string_attribute("compression"), deflate ? "zip" : "none");
        ASSERT_EQ(spec.nchannels, 3);
        std::vector<float> texels(size_t(spec.width * spec.height * 3));
        ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, texels.data()));
        // Pairs of x and y. For {9, 4} the texel begins at float (4 * 16 + 9) * 3 = 219; its red
        // is 153 / 255 = 0.6 and its green 144 / 255, each before the curve.
        for (const auto& at : {std::pair<int, int>{0, 0}, {3, 1}, {9, 4}, {15, 7}}) {
            const float* t = &texels[size_t((at.second * 16 + at.first) * 3)];
            EXPECT_NEAR(t[0], c.linear(at.first * 17 / 255.0f), 2e-4f) << at.first << "," << at.second;
            EXPECT_NEAR(t[1], c.linear(at.second * 36 / 255.0f), 2e-4f) << at.first << "," << at.second;
            EXPECT_NEAR(t[2], c.linear(200 / 255.0f), 2e-4f);
        }
    }
}

TEST_F(Tdlmake, AppliesTheCurveToTheColourOfTranslucentTexelsBeforeAlpha)
{
    // Stored unassociated, as PNG keeps colour: (1, .035, .035) at alpha .502.
    QImage texel(4, 4, QImage::Format_ARGB32);
    texel.fill(qRgba(255, 9, 9, 128));
    const QString png = dir + QStringLiteral("/translucent.png");
    ASSERT_TRUE(texel.save(png, "PNG"));
    // The byte values of the image as fractions, with a for the alpha and c for green and blue.
    const float a = 128 / 255.0f, c = 9 / 255.0f;
    const struct
    {
        const char* name;
        QStringList options;
        float (*linear)(float);
    } cases[] = {
        {"gamma", {"-gamma", "2.2"}, [](float v) { return std::pow(v, 2.2f); }},
        {"rgbagamma", {"-rgbagamma", "2.2", "2.2", "2.2", "1.0"}, [](float v) { return std::pow(v, 2.2f); }},
        {"srgb", {"-colorspace", "srgb"}, srgbToLinear},
    };
    // Red shows the order of the steps. With gamma 2.2, 1 stays 1 and times alpha gives 0.502,
    // while a curve applied after the multiplication would give about 0.22.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const QString output = dir + QStringLiteral("/translucent.tdl");
        const ToolRun run = runTdlmake(k.options + QStringList{png, output});
        ASSERT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
        auto in = OIIO::ImageInput::open(output.toStdString());
        ASSERT_TRUE(in);
        ASSERT_EQ(in->spec().nchannels, 4);
        float t[4 * 16];
        ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, t));
        // Texels are stored premultiplied: the linear colour times alpha.
        EXPECT_NEAR(t[0], k.linear(1.0f) * a, 1e-4f);
        // At 0.035 this colour lies below 0.04045, so the srgb case goes through the straight part
        // of its curve.
        EXPECT_NEAR(t[1], k.linear(c) * a, 1e-4f);
        EXPECT_NEAR(t[2], k.linear(c) * a, 1e-4f);
        // Alpha itself is not curved in any of the cases.
        EXPECT_NEAR(t[3], a, 1e-4f);
    }
}

TEST_F(Tdlmake, OneWrapModeLeavesTheOtherAtItsDefault)
{
    const struct
    {
        QStringList options;
        const char* wrapmodes;
    } cases[] = {
        {{"-smode", "periodic"}, "periodic,black"},
        {{"-tmode", "clamp"}, "black,clamp"},
        {{"-smode", "clamp", "-tmode", "periodic"}, "clamp,periodic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        // The cases share this name, so the exit code is checked before reading: after a failed
        // run the file of an earlier case might be read instead.
        const QString output = dir + QStringLiteral("/modes.tdl");
        const ToolRun run = runTdlmake(c.options + QStringList{input, output});
        ASSERT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
        auto in = OIIO::ImageInput::open(output.toStdString());
        ASSERT_TRUE(in);
        // The direction that was not given must come out as black.
        EXPECT_EQ(in->spec().get_string_attribute("wrapmodes"), c.wrapmodes);
    }
}

TEST_F(Tdlmake, MakesLatLongEnvironmentMaps)
{
    // An angular map is square.
    const QString probe = dir + QStringLiteral("/probe.png");
    // Cuts the left 8 by 8 texels out of the 16 by 8 ramp.
    ASSERT_TRUE(QImage(input).copy(0, 0, 8, 8).save(probe, "PNG"));
    for (const char* option : {"-envlatl", "-lightprobe"}) {
        SCOPED_TRACE(option);
        const QString output = dir + QStringLiteral("/env.tdl");
        // Looks at the letter after the dash, l for -lightprobe and e for -envlatl.
        const bool lightProbe = option[1] == 'l';
        const ToolRun run =
            runTdlmake({QLatin1String(option), QStringLiteral("-deflate"), lightProbe ? probe : input, output});
        ASSERT_EQ(run.exitCode, 0) << run.stdErr.toStdString();
        auto in = OIIO::ImageInput::open(output.toStdString());
        ASSERT_TRUE(in);
        EXPECT_EQ(in->spec().get_string_attribute("textureformat"), "LatLong Environment");
        // A light probe of any size becomes a map twice as wide as it is high.
        if (lightProbe) {
            EXPECT_EQ(in->spec().width, 2 * in->spec().height);
        }
    }
}

TEST_F(Tdlmake, FailsWithOneLineAndLeavesNoFile)
{
    const QString output = dir + QStringLiteral("/out.tdl");
    const struct
    {
        const char* name;
        // The paths are only put together here; the text file that one of the cases needs is
        // written below, before the loop.
        QStringList arguments;
    } cases[] = {
        {"missing input", {"-mode", "periodic", dir + "/none.png", output}},
        {"not an image", {dir + "/ramp.tdl.txt", output}},
        {"unknown option", {"-sharpen", input, output}},
        {"bad gamma", {"-gamma", "abc", input, output}},
        {"bad mode", {"-mode", "mirror", input, output}},
        {"unwritable output", {input, dir + "/no/such/folder/out.tdl"}},
        {"no files", {"-deflate"}},
    };
    {
        QFile text(dir + "/ramp.tdl.txt");
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("plain words");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = runTdlmake(c.arguments);
        // Greater than 0 and not merely different from it, so that a crash or a timeout, reported
        // as -1, does not pass as a proper failure.
        EXPECT_GT(run.exitCode, 0);
        // The case without files has a single argument, and for it the form of the message is left
        // open.
        if (c.arguments.size() > 1) {
            EXPECT_TRUE(run.stdErr.startsWith(QStringLiteral("tdlmake: "))) << run.stdErr.toStdString();
            EXPECT_EQ(run.stdErr.count(QLatin1Char('\n')), 1) << run.stdErr.toStdString();
        }
        EXPECT_FALSE(QFile::exists(output));
        // The two files are ramp.png and ramp.tdl.txt. Counting them also catches a temporary left
        // under some other name, which the check on output would miss.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2) << QDir(dir).entryList().join(' ').toStdString();
    }
}

} // namespace
