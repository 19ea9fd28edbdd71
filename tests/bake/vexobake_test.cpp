// The host application's bake and convert commands, end to end: scene file,
// plug-in, built-in renderer, bake files and tdlmake.

#include "testsupport.h"
#include "vexorun.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using vexotest::vexo;

namespace {

const QString scenes = QStringLiteral(VX_BAKE_TESTS "/scenes");

} // namespace

TEST(VexoBake, TheFloorCarriesItsLightAndShadow)
{
    const QString out = vxtest::makeTempDir(QStringLiteral("vexobake"));
    // The images are called white although the object is floor: the names do not follow the
    // object. The normal map is asked for in the same run and lands beside the colour image.
    const auto run = vexo({QStringLiteral("bake"), scenes + QStringLiteral("/halfshadow.json"),
                           QStringLiteral("--object"), QStringLiteral("floor"), QStringLiteral("--size"),
                           QStringLiteral("32x32"), QStringLiteral("-o"), out, QStringLiteral("--normal-map")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QImage image(out + QStringLiteral("/white.png"));
    // A missing or unreadable file loads as a null image of size 0 x 0, so it fails here, before
    // pixel() is asked for positions outside it.
    ASSERT_EQ(image.size(), QSize(32, 32));
    // Half the floor lies under the roof. Matte white, Ka = Kd = 1, the sun straight
    // above: 0.2 + 0.6 in the light, 0.2 in the shadow, a ratio of 4.
    std::vector<int> values;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            values.push_back(qRed(image.pixel(x, y)));
    // Sorting makes the check independent of which side the shadow falls on. Of 1024 values, index
    // 256 lies in the middle of the darker half and index 768 in the middle of the brighter one,
    // so blended texels along the shadow's edge, which sort between the two, do not matter.
    std::sort(values.begin(), values.end());
    const double shadow = values[values.size() / 4], lit = values[3 * values.size() / 4];
    // The tolerance is about 5 of 255 levels: 204 is expected in the light and 51 in the shadow.
    // Both values are doubles, so the ratio below is not cut to a whole number.
    EXPECT_NEAR(lit / 255.0, 0.8, 0.02);
    EXPECT_NEAR(shadow / 255.0, 0.2, 0.02);
    EXPECT_NEAR(lit / shadow, 4.0, 0.3);

    // The floor faces +Y everywhere: (N + 1) / 2 is (0.5, 1, 0.5).
    const QImage normals(out + QStringLiteral("/normal_white.png"));
    ASSERT_EQ(normals.size(), QSize(32, 32));
    // One texel in the middle is enough for a flat floor. A component of 0 is stored as about 128
    // and a component of 1 as 255.
    const QRgb n = normals.pixel(16, 16);
    EXPECT_NEAR(qRed(n), 128, 2);
    EXPECT_NEAR(qGreen(n), 255, 2);
    EXPECT_NEAR(qBlue(n), 128, 2);
}

TEST(VexoBake, TheBakesShadowMapsGoWhenVexoEnds)
{
    // The sun of the scene casts a shadow map; the bake keeps it only while it runs. vexo's temporary
    // folder is this test's own.
    const QDir temp(vexotest::vexoEnvironment().value(QStringLiteral("VEXO_TEMP")));
    // The list is taken before the run and compared afterwards, instead of expecting an empty
    // folder, so maps already lying there do not fail the test.
    const QStringList before = temp.entryList({QStringLiteral("*.shd")}, QDir::Files);
    const QString out = vxtest::makeTempDir(QStringLiteral("bakemaps"));
    const auto run =
        vexo({QStringLiteral("bake"), scenes + QStringLiteral("/halfshadow.json"), QStringLiteral("--object"),
              QStringLiteral("floor"), QStringLiteral("--size"), QStringLiteral("16x16"), QStringLiteral("-o"), out});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Shows that the bake really produced something; without it, a run that did nothing would pass
    // the comparison below.
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/white.png")));
    EXPECT_EQ(temp.entryList({QStringLiteral("*.shd")}, QDir::Files), before);
}

TEST(VexoBake, TheShaderBakerBakesFromItsWorkerThread)
{
    const QString out = vxtest::makeTempDir(QStringLiteral("vexoshaderbake"));
    // The same scene and object as in the shadow test, so the result differs through --shader-bake
    // and not through the geometry.
    const auto run = vexo({QStringLiteral("bake"), scenes + QStringLiteral("/halfshadow.json"),
                           QStringLiteral("--object"), QStringLiteral("floor"), QStringLiteral("--size"),
                           QStringLiteral("16x16"), QStringLiteral("-o"), out, QStringLiteral("--shader-bake")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QImage image(out + QStringLiteral("/white.png"));
    // Steps of 5 over 16 texels visit 0, 5, 10 and 15, so both edges and both halves are sampled;
    // a shadow over half the floor would show in some of these 16 points.
    ASSERT_EQ(image.size(), QSize(16, 16));
    // Under the one white ambient light of intensity 1, Ka = 1: white everywhere, no shadow.
    for (int y = 0; y < 16; y += 5)
        for (int x = 0; x < 16; x += 5)
            EXPECT_NEAR(qRed(image.pixel(x, y)), 255, 2) << x << "," << y;
}

TEST(VexoBake, ConversionGivesTexturesAtTheRequestedSize)
{
    // The second case is not square, so a swapped width and height, or a texture left square,
    // fails the size check. It also takes the other file type through the same path.
    const struct
    {
        const char* size;
        QSize expected;
        const char* type;
    } cases[] = {{"64x64", {64, 64}, "png"}, {"64x32", {64, 32}, "tif"}};
    for (const auto& c : cases) {
        const QString out = vxtest::makeTempDir(QStringLiteral("vexoconvert"));
        const auto run =
            vexo({QStringLiteral("convert"), scenes + QStringLiteral("/swatches.json"), QStringLiteral("--template"),
                  QStringLiteral("teal card"), QStringLiteral("--size"), QLatin1String(c.size),
                  QStringLiteral("--type"), QLatin1String(c.type), QStringLiteral("-o"), out});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QImage image(out + QStringLiteral("/teal.") + QLatin1String(c.type));
        // Also catches a file that is missing or cannot be read, which loads with size 0 x 0.
        ASSERT_EQ(image.size(), c.expected) << c.size;
        // A constant surface converts to its colour.
        const QRgb p = image.pixel(c.expected.width() / 2, c.expected.height() / 2);
        // The colour is expected as plain 8-bit fractions, with no gamma applied: 25.5, 153 and
        // 127.5. The margin of 2 covers rounding to whole levels.
        EXPECT_NEAR(qRed(p), 0.1 * 255, 2);
        EXPECT_NEAR(qGreen(p), 0.6 * 255, 2);
        EXPECT_NEAR(qBlue(p), 0.5 * 255, 2);
        // The other material is no template's: nothing of it.
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/ground.") + QLatin1String(c.type)));
    }
}

TEST(VexoBake, MaterialsWhoseFileNamesCollideEachKeepTheirOwn)
{
    // "a/b" and "a_b" are both a_b as file names: the first keeps it, the second is a_b_2, and a line says so.
    const struct
    {
        const char* command;
        QStringList args;
        const char* type;
    } cases[] = {
        {"bake",
         {QStringLiteral("--object"), QStringLiteral("pair"), QStringLiteral("--size"), QStringLiteral("16x16")},
         "png"},
        {"convert",
         {QStringLiteral("--template"), QStringLiteral("pair card"), QStringLiteral("--size"), QStringLiteral("16x16"),
          QStringLiteral("--type"), QStringLiteral("png")},
         "png"},
    };
    // Both commands must settle the clash in the same way, so the same message and the same two
    // files are checked for each.
    for (const auto& c : cases) {
        const QString out = vxtest::makeTempDir(QStringLiteral("namesakes"));
        const auto run = vexo(QStringList{QLatin1String(c.command), scenes + QStringLiteral("/namesakes.json")} +
                              c.args + QStringList{QStringLiteral("-o"), out});
        ASSERT_EQ(run.exitCode, 0) << c.command << ": " << run.err.toStdString();
        // The message names the command that ran, the material that had to give way and the one
        // that holds the plain name. The closing line break is part of the match, so nothing may
        // follow on that line.
        EXPECT_TRUE(run.err.contains(QStringLiteral("vexo: %1: \"a_b\" is written as a_b_2.png: a_b.png is \"a/b\"'s\n")
                                         .arg(QLatin1String(c.command))))
            << run.err.toStdString();
        // Constant red for "a/b", constant blue for "a_b", each in a texture of its own.
        const struct
        {
            const char* file;
            QRgb colour;
        } images[] = {{"a_b.png", qRgb(255, 0, 0)}, {"a_b_2.png", qRgb(0, 0, 255)}};
        // The names alone would not reveal two textures swapped or one written over the other; the
        // colours do, since red and blue are then off by 255.
        for (const auto& image : images) {
            const QImage texture(out + QStringLiteral("/") + QLatin1String(image.file));
            ASSERT_EQ(texture.size(), QSize(16, 16)) << c.command << " " << image.file;
            // Three points along the diagonal, near two corners and in the middle, so a texture
            // filled only in part is noticed.
            for (const QPoint& p : {QPoint(2, 2), QPoint(8, 8), QPoint(13, 13)}) {
                const QRgb got = texture.pixel(p);
                EXPECT_NEAR(qRed(got), qRed(image.colour), 2) << c.command << " " << image.file;
                EXPECT_NEAR(qBlue(got), qBlue(image.colour), 2) << c.command << " " << image.file;
            }
        }
    }
}

TEST(VexoBake, RefusesWhatItCannotDo)
{
    // One output folder serves all the cases, since each of them is expected to be refused.
    const QString out = vxtest::makeTempDir(QStringLiteral("vexorefuse"));
    const QString scene = scenes + QStringLiteral("/swatches.json");
    const struct
    {
        QStringList args;
        // The codes tell two kinds of refusal apart. 2 is for arguments wrong in themselves, such
        // as the size 8 without a height or the type gif; 1 is for well-formed ones that the scene
        // cannot meet, such as an object or template name it does not offer.
        int code;
    } cases[] = {
        {{QStringLiteral("bake"), scene, QStringLiteral("--object"), QStringLiteral("nothing"),
          QStringLiteral("--size"), QStringLiteral("8x8"), QStringLiteral("-o"), out},
         1},
        {{QStringLiteral("bake"), scene, QStringLiteral("--object"), QStringLiteral("board"), QStringLiteral("--size"),
          QStringLiteral("8x8"), QStringLiteral("-o"), out},
         1},
        {{QStringLiteral("bake"), scene, QStringLiteral("--size"), QStringLiteral("8"), QStringLiteral("-o"), out}, 2},
        {{QStringLiteral("convert"), scene, QStringLiteral("--template"), QStringLiteral("none"),
          QStringLiteral("--size"), QStringLiteral("8x8"), QStringLiteral("-o"), out},
         1},
        {{QStringLiteral("convert"), scene, QStringLiteral("--template"), QStringLiteral("teal card"),
          QStringLiteral("--size"), QStringLiteral("8x8"), QStringLiteral("--type"), QStringLiteral("gif"),
          QStringLiteral("-o"), out},
         2},
        {{QStringLiteral("convert"), scenes + QStringLiteral("/twotemplates.json"), QStringLiteral("--template"),
          QStringLiteral("card"), QStringLiteral("--size"), QStringLiteral("8x8"), QStringLiteral("-o"), out},
         1},
    };
    for (const auto& c : cases) {
        const auto run = vexo(c.args);
        EXPECT_EQ(run.exitCode, c.code) << c.args.join(QLatin1Char(' ')).toStdString();
        // Trimming removes the final line break, so any left over would mean a message of more
        // than one line.
        EXPECT_EQ(run.err.trimmed().count(QLatin1Char('\n')), 0) << run.err.toStdString();
    }
}
