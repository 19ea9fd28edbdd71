/*
 * Checks the RIB reader by what its targets receive. Text goes through VxRibReader into the
 * writer, into a player that drives a renderer context, or into small targets that record a
 * callback, and the result is compared with the expected text or values. writerOf covers the first
 * path and playedRib the second, which starts from a file and so also shows how archives and file
 * names are resolved. In both, a message fails the test unless the caller passes a list to collect
 * it. Expected texts are in the exact form the writer prints, down to spaces and line ends.
 */
#include "ribsupport.h"

#include "ri/ribreader.h"
#include "ri/ribwriter.h"
#include "ribplayer.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const std::string header = "##RenderMan RIB\nversion 3.04\n";

// Every request the writer prints, in the form it prints them.
const std::string richRib =
    "Declare \"myfloats\" \"uniform float[2]\"\n"
    "Option \"limits\" \"integer threads\" [4] \"bucketsize\" [16 32]\n"
    "Option \"searchpath\" \"shader\" [\"/opt/shaders:&\"]\n"
    "Format 640 480 1\n"
    "ScreenWindow -1.3333334 1.3333334 -1 1\n"
    "Clipping 0.1 1000\n"
    "CropWindow 0 0.5 0.25 1\n"
    "Projection \"perspective\" \"fov\" [45]\n"
    "PixelSamples 3 3\n"
    "PixelFilter \"gaussian\" 2 2.5\n"
    "PixelFilter \"catmull-rom\" 3 3\n"
    "Exposure 1 2.2\n"
    "ShadingRate 0.5\n"
    "Shutter 0 0.5\n"
    "Hider \"hidden\" \"int progressive\" [1]\n"
    "Display \"+out.tif\" \"file\" \"rgba\" \"quantize\" [0 255 0 255]\n"
    "Imager \"background\" \"bgcolor\" [0.1 0.2 0.3]\n"
    "Camera \"world\"\n"
    "Identity\n"
    "Transform [1 0 0 0 0 2 0 0 0 0 3 0 0.5 -1 4 1]\n"
    "ConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 -5 1]\n"
    "Translate 1 -2.5 0.1\n"
    "Rotate 90 0 0 1\n"
    "Scale 2 2 -1\n"
    "CoordinateSystem \"shadowcam\"\n"
    "WorldBegin\n"
    "LightSource \"spotlight\" \"key\" \"intensity\" [2] \"from\" [0 5 0] \"to\" [0 0 0]\n"
    "LightSource \"pointlight\" 1\n"
    "Illuminate \"key\" 0\n"
    "Illuminate 1 1\n"
    "AttributeBegin\n"
    "Attribute \"identifier\" \"string name\" [\"a\\\"b\\\\c\\nd\\te\\001g\\177\"]\n"
    "Attribute \"user\" \"uniform string[2] maps\" [\"x.tex\" \"y.tex\"]\n"
    "Surface \"plastic\" \"myfloats\" [0.5 0.25] \"Kd\" [0.8] \"texturename\" [\"\"]\n"
    "Color [1 0 0]\n"
    "Opacity [0.5 0.5 0.5]\n"
    "Sides 2\n"
    "TransformBegin\n"
    "MotionBegin [0 0.5]\n"
    "Translate 0 0 0\n"
    "Translate 1 0 0\n"
    "MotionEnd\n"
    "TransformEnd\n"
    "Sphere 1 -1 1 360 \"Cs\" [1 1 1 0 0 0 1 1 1 0 0 0]\n"
    "Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0] \"Cs\" [1 0 0 0 1 0 0 0 1 1 1 1]\n"
    "PointsPolygons [3 3] [0 1 2 0 2 3] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0] "
    "\"uniform float f\" [7 8] \"st\" [0 0 1 0 1 1 0 1] "
    "\"facevarying float[2] uv\" [0 0 1 0 1 1 0 0 1 1 0 1] \"constant color c\" [0.25 0.5 0.75]\n"
    "PointsGeneralPolygons [2] [3 1] [0 1 2 3] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
    "SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3] [\"interpolateboundary\" \"crease\"] "
    "[0 0 2 1] [0 1] [2.5] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
    "SubdivisionMesh \"catmull-clark\" [] [] [] [] [] []\n"
    "AttributeEnd\n"
    "ReadArchive \"scene.rib\"\n"
    "EditBegin \"attribute\" \"exactscopename\" [\"key\"]\n"
    "EditEnd\n"
    "EditWorldBegin \"world.rib\"\n"
    "EditWorldEnd\n"
    "WorldEnd\n";

// Makes the missing folders first, so a test can write sub/first.rib straight away. The QFile
// closes when it goes out of scope, which puts the text on disk before the caller reads it.
void writeText(const QString& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text.data(), qint64(text.size()));
}

// The return value of read() is left aside: errors show up as messages, and the text written until
// then is returned either way.
std::string writerOf(const std::string& rib, std::vector<std::string>* errors = nullptr)
{
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    VxRibReader reader(writer, [&](int, int, const char* text) {
        if (errors)
            errors->push_back(text);
        else
            ADD_FAILURE() << text;
    });
    reader.read(rib, "test.rib");
    return writer.buffer();
}

// Plays a file into a fresh RIB context and returns what follows the header.
std::string playedRib(const QString& ribFile, std::vector<std::string>* errors = nullptr)
{
    return vx3dtest::ribOf([&](Vx3DelightDll& ri) {
        vxPlayRibFile(ri, QFile::encodeName(ribFile).toStdString(), [&](int, int, const char* text) {
            if (errors)
                errors->push_back(text);
            else
                ADD_FAILURE() << text;
        });
    });
}

// Keeps the float values of every Attribute parameter.
struct FloatRecorder : VxRiNullTarget
{
    std::vector<float> values;
    std::vector<std::string> strings;
    void attribute(const char*, const VxRiParamList& params) override
    {
        for (int i = 0; i < params.size(); ++i) {
            const VxRiParam& p = params[i];
            // The storage type decides which accessor fits the values; count is the number of
            // stored elements, so the 20 floats of a float[20] parameter arrive as 20 values.
            if (p.decl.storage() == VxRiStorage::Float)
                values.insert(values.end(), p.floats(), p.floats() + p.count);
            if (p.decl.storage() == VxRiStorage::String)
                strings.insert(strings.end(), p.strings(), p.strings() + p.count);
        }
    }
};

// Comparing bits instead of values tells -0 from 0 and lets a NaN match itself, neither of which
// == does. memcpy is the defined way to look at the bytes of a float.
uint32_t bitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

TEST(VxRibReader, WriteReadWriteGivesTheSameText)
{
    // richRib is already in the writer's own form, so reading and writing it must change nothing.
    // A changed print format needs the matching line in richRib adapted.
    EXPECT_EQ(writerOf(header + richRib), richRib);

    // Through the renderer interface: a RIB context writes the text it was played.
    // Archives are passed on here, so that ReadArchive is written too.
    const std::string played = vx3dtest::ribOf([](Vx3DelightDll& ri) {
        // The player has to exist before the reader that feeds it, so it learns of the reader
        // afterwards, and before read() starts. Numbered lights are renumbered on the way; the
        // text stays the same because its first numbered light is already 1.
        VxRibPlayer player(ri);
        VxRibReader reader(player, [](int, int, const char* text) { ADD_FAILURE() << text; });
        player.setReader(&reader);
        reader.read(header + richRib, "rich.rib");
    });
    EXPECT_EQ(played, richRib);
}

TEST(VxRibReader, FloatsReadBackBitExact)
{
    const std::vector<float> values = vx3dtest::awkwardFloats();
    std::string rib = "Attribute \"user\" \"uniform float[" + std::to_string(values.size()) + "] v\" [";
    for (size_t i = 0; i < values.size(); ++i) {
        char text[32];
        // to_chars without a precision gives the shortest digits that read back to the same float.
        // It writes no terminating zero, so the length comes from the returned end pointer.
        rib.append(text, size_t(std::to_chars(text, text + sizeof(text), values[i]).ptr - text));
        rib += i + 1 < values.size() ? " " : "]\n";
    }
    FloatRecorder recorder;
    VxRibReader reader(recorder, [](int, int, const char* text) { ADD_FAILURE() << text; });
    reader.read(rib, "floats.rib");
    ASSERT_EQ(recorder.values.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(bitsOf(recorder.values[i]), bitsOf(values[i])) << "value " << i << " " << values[i];
    // The writer has to choose the same shortest digits as to_chars, with the same spelling of
    // infinities and NaN.
    EXPECT_EQ(writerOf(rib), rib);
}

TEST(VxRibReader, ReadsTheLexicalFormsOfRib)
{
    struct Case
    {
        const char* what;
        std::string rib;
        std::string written;
    };
    // The first text may be written in odd ways; the second is the single form the writer gives
    // it: one request to a line, arrays in brackets, numbers as short as possible. So -.25e1
    // becomes -2.5, 007 becomes 7, and -0 keeps its sign. In strings \101 is A, and \r comes back
    // as \015, in three octal digits. For "Pw", 12 floats at four a point make 3 vertices, which
    // is what the 9 floats of "Cs" need.
    const Case cases[] = {
        {"comments, structural comments, blank lines and CRLF",
         "##RenderMan RIB\r\n# a comment\r\n\r\nSides 2 # trailing\r\n##Frames 1\nWorldBegin", "Sides 2\nWorldBegin\n"},
        {"requests on one line and split over lines", "Translate 1\n 2\n\t3 Rotate 1 0 0 1 Identity",
         "Translate 1 2 3\nRotate 1 0 0 1\nIdentity\n"},
        {"number forms", "Translate +1 .5 -.25e1 Scale 1E3 5. -0 Rotate 1e-3 007 -2 2.5e+1",
         "Translate 1 0.5 -2.5\nScale 1000 5 -0\nRotate 0.001 7 -2 25\n"},
        {"infinities and NaN, bare and in arrays", "Clipping 0.1 inf Translate +inf -inf nan Color [inf -nan 1]",
         "Clipping 0.1 inf\nTranslate inf -inf nan\nColor [inf -nan 1]\n"},
        {"scalars without brackets and arrays as scalars", "Surface \"plastic\" \"Kd\" 0.5 \"texturename\" \"a.tif\"",
         "Surface \"plastic\" \"Kd\" [0.5] \"texturename\" [\"a.tif\"]\n"},
        {"colours and matrices as bare numbers", "Color 1 0.5 0 Transform 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1",
         "Color [1 0.5 0]\nTransform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]\n"},
        {"integers given to floats", "Opacity [1 1 1] Attribute \"user\" \"color c\" [1 2 3]",
         "Opacity [1 1 1]\nAttribute \"user\" \"color c\" [1 2 3]\n"},
        {"an array that turns to floats part way", "Attribute \"user\" \"float[4] f\" [1 2 2.5 3]",
         "Attribute \"user\" \"float[4] f\" [1 2 2.5 3]\n"},
        {"string escapes", "CoordinateSystem \"q\\\"b\\\\s\\n\\t\\r\\b\\f\\101\\60\\7x\"",
         "CoordinateSystem \"q\\\"b\\\\s\\n\\t\\015\\010\\014A0\\007x\"\n"},
        {"a line continued inside a string", "CoordinateSystem \"long\\\nname\"", "CoordinateSystem \"longname\"\n"},
        {"a newline inside a string", "CoordinateSystem \"two\nlines\"", "CoordinateSystem \"two\\nlines\"\n"},
        {"empty arrays", "MotionBegin [] PointsPolygons [] []", "MotionBegin []\nPointsPolygons [] []\n"},
        {"Declare is honoured by later requests", "Declare \"gain\" \"uniform float[2]\" Surface \"s\" \"gain\" [1 2]",
         "Declare \"gain\" \"uniform float[2]\"\nSurface \"s\" \"gain\" [1 2]\n"},
        {"a light without a handle", "LightSource \"ambientlight\" \"intensity\" [0.2]",
         "LightSource \"ambientlight\" \"intensity\" [0.2]\n"},
        {"the version line is read and not passed on", "version 3.04 Sides 1", "Sides 1\n"},
        {"Pw gives a polygon its vertex count", "Polygon \"Pw\" [0 0 0 1 1 0 0 1 0 1 0 1] \"Cs\" [1 0 0 0 1 0 0 0 1]",
         "Polygon \"Pw\" [0 0 0 1 1 0 0 1 0 1 0 1] \"Cs\" [1 0 0 0 1 0 0 0 1]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(writerOf(c.rib), c.written);
    }
}

TEST(VxRibReader, ReportsStructuralFacts)
{
    // A string handle reaches the target among the parameters as well.
    struct Lights : VxRiNullTarget
    {
        std::vector<std::string> seen;
        void lightSource(const char*, VxRiLightHandle handle, const VxRiParamList& params) override
        {
            // find gives null when the parameter is absent, as for the light numbered 12 and the
            // one without a handle. A named light gives key/key, the number 12 gives 12#/-, and no
            // handle, where text is null, gives -/-.
            const VxRiParam* id = params.find("__handleid");
            seen.push_back(std::string(handle.text ? handle.text : "-") + (handle.numbered ? "#" : "") + "/" +
                           (id ? id->strings()[0] : "-"));
        }
    } lights;
    VxRibReader reader(lights, [](int, int, const char* text) { ADD_FAILURE() << text; });
    reader.read("LightSource \"spotlight\" \"key\"\nLightSource \"pointlight\" 12\nLightSource \"ambientlight\"",
                "lights.rib");
    EXPECT_EQ(lights.seen, (std::vector<std::string>{"key/key", "12#/-", "-/-"}));

    // Where a string stands, so that a tool can rewrite it in place.
    struct Ranges : VxRiNullTarget
    {
        VxRibReader* reader = nullptr;
        std::vector<std::pair<size_t, size_t>> ranges;
        void surface(const char* name, const VxRiParamList& params) override
        {
            size_t b = 0, e = 0;
            // The lookup is made during the callback with the very pointer the reader passed in; a
            // string from elsewhere has no range.
            EXPECT_TRUE(reader->sourceRange(name, b, e));
            ranges.emplace_back(b, e);
            EXPECT_TRUE(reader->sourceRange(params[0].strings()[0], b, e));
            ranges.emplace_back(b, e);
            EXPECT_FALSE(reader->sourceRange("elsewhere", b, e));
            EXPECT_EQ(reader->line(), 2);
            // Sides 1 and its newline take 8 bytes and the indent one more, so Surface starts at
            // offset 9, counted from 0.
            EXPECT_EQ(reader->requestOffset(), 9u);
        }
    } ranges;
    VxRibReader located(ranges, [](int, int, const char* text) { ADD_FAILURE() << text; });
    ranges.reader = &located;
    const std::string text = "Sides 1\n Surface \"pa\\\"int\" \"texturename\" [\"a b.tif\"]";
    located.read(text, "ranges.rib");
    ASSERT_EQ(ranges.ranges.size(), 2u);
    // The range covers the quotes and the escapes as they stand in the source: 9 characters for a
    // name that is 6 long once read. The end is exclusive, so end minus begin is the length.
    EXPECT_EQ(text.substr(ranges.ranges[0].first, ranges.ranges[0].second - ranges.ranges[0].first), "\"pa\\\"int\"");
    EXPECT_EQ(text.substr(ranges.ranges[1].first, ranges.ranges[1].second - ranges.ranges[1].first), "\"a b.tif\"");
}

TEST(VxRibReader, OtherShaderRequestsGoToTheirHookOrAreSkipped)
{
    std::vector<std::string> seen;
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    VxRibReader reader(writer, [&](int, int severity, const char* text) {
        seen.push_back(std::string(severity == VI_E_WARNING ? "warning " : "error ") + text);
    });
    const std::string rib = "Displacement \"bumpy\" \"float Km\" [1]\nAtmosphere \"fog\"\nSides 1\n";
    EXPECT_TRUE(reader.read(rib, "shaders.rib")); // warnings are no errors
    EXPECT_EQ(seen, (std::vector<std::string>{"warning shaders.rib:1: Displacement: not supported, skipped",
                                              "warning shaders.rib:2: Atmosphere: not supported, skipped"}));
    EXPECT_EQ(writer.buffer(), "Sides 1\n");

    // The first read ran without a hook. From here a warning and a hook call would land in the
    // same list, so the exact comparison also shows that a hooked request gives no warning.
    seen.clear();
    reader.setShaderHook([&](const char* request, const char* name, const VxRiParamList& params) {
        seen.push_back(std::string(request) + " " + name + " " + std::to_string(params.size()));
    });
    reader.read("Interior \"water\" \"float ior\" [1.33]\nExterior \"glass\"\nDeformation \"twist\"", "x.rib");
    EXPECT_EQ(seen, (std::vector<std::string>{"Interior water 1", "Exterior glass 0", "Deformation twist 0"}));
}

TEST(VxRibReader, PlaysArchivesInPlaceAlongTheSearchPath)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("archives"));
    writeText(dir + QStringLiteral("/main.rib"), "Option \"searchpath\" \"archive\" [\"lib:&\"]\n"
                                                 "WorldBegin\nReadArchive \"sub/first.rib\"\n"
                                                 "ReadArchive \"shared.rib\"\nWorldEnd\n");
    // Relative to the archive's own folder first.
    writeText(dir + QStringLiteral("/sub/first.rib"), "Sides 1\nReadArchive \"second.rib\"\n");
    // Found through sub/, the folder of the archive that names it: neither the folder of main.rib
    // nor lib has a second.rib.
    writeText(dir + QStringLiteral("/sub/second.rib"), "Sides 2\n");
    writeText(dir + QStringLiteral("/lib/shared.rib"), "Sides 3\n");
    const std::string lib = QDir(dir + QStringLiteral("/lib")).absolutePath().toStdString();
    // The archives' requests stand where the ReadArchive lines were. The relative lib in the
    // search path has become absolute, while & is passed on.
    EXPECT_EQ(playedRib(dir + QStringLiteral("/main.rib")),
              "Option \"searchpath\" \"archive\" [\"" + lib +
                  ":&\"]\nWorldBegin\nSides 1\nSides 2\nSides 3\nWorldEnd\n");

    // An archive that reads itself stops at the depth limit, with one message.
    writeText(dir + QStringLiteral("/loop.rib"), "Sides 1\nReadArchive \"loop.rib\"\n");
    std::vector<std::string> errors;
    std::string played = playedRib(dir + QStringLiteral("/loop.rib"), &errors);
    std::string expected;
    // The file played first counts as a level, so with a limit of 16 there are 16 lines and the
    // ReadArchive in the 16th level is refused. The message below spells the number out and has to
    // follow if the limit changes.
    for (int i = 0; i < VxRibReader::MaxArchiveDepth; ++i)
        expected += "Sides 1\n";
    EXPECT_EQ(played, expected);
    const std::string loop = QString(dir + QStringLiteral("/loop.rib")).toStdString();
    EXPECT_EQ(errors, (std::vector<std::string>{loop + ":2: ReadArchive: archives nested deeper than 16, "
                                                       "\"loop.rib\" not read"}));

    errors.clear();
    writeText(dir + QStringLiteral("/missing.rib"), "\nReadArchive \"nowhere.rib\"\nSides 1\n");
    EXPECT_EQ(playedRib(dir + QStringLiteral("/missing.rib"), &errors), "Sides 1\n");
    const std::string missing = QString(dir + QStringLiteral("/missing.rib")).toStdString();
    EXPECT_EQ(errors, (std::vector<std::string>{missing + ":2: ReadArchive: cannot find \"nowhere.rib\""}));
}

TEST(VxRibReader, PlayerResolvesFileNamesAndMapsNumberedLights)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("player"));
    // The contents do not matter here, since the test is about the name; the file has to exist to
    // be found on the texture path.
    writeText(dir + QStringLiteral("/maps/wood.tif"), "not really a tiff");
    writeText(dir + QStringLiteral("/scene.rib"),
              "Option \"searchpath\" \"texture\" [\"maps\"] \"shader\" [\"/abs:shaders:&\"]\n"
              "Display \"out.tif\" \"file\" \"rgb\"\n"
              "WorldBegin\n"
              "LightSource \"pointlight\" 7\nLightSource \"spotlight\" \"key\"\nLightSource \"distantlight\" 3\n"
              "Illuminate 3 0\nIlluminate 7 0\nIlluminate \"key\" 0\n"
              "Surface \"paintedplastic\" \"texturename\" [\"wood.tif\"] \"string other\" [\"notafile\"]\n"
              "WorldEnd\n");
    const std::string abs = QDir(dir).absolutePath().toStdString();
    // Numbered lights get new numbers in the order they are created: 7 becomes 1 and 3 becomes 2,
    // and the named light between them uses none up. Illuminate follows the same mapping, so
    // Illuminate 3 turns into Illuminate 2. The absolute entry and the & in the shader path stay
    // as they are, as does the string "notafile".
    EXPECT_EQ(playedRib(dir + QStringLiteral("/scene.rib")),
              "Option \"searchpath\" \"texture\" [\"" + abs + "/maps\"] \"shader\" [\"/abs:" + abs +
                  "/shaders:&\"]\n"
                  // What the file writes lands beside it too.
                  "Display \"" + abs + "/out.tif\" \"file\" \"rgb\"\n"
                  "WorldBegin\n"
                  "LightSource \"pointlight\" 1\nLightSource \"spotlight\" \"key\"\nLightSource \"distantlight\" 2\n"
                  "Illuminate 2 0\nIlluminate 1 0\nIlluminate \"key\" 0\n"
                  "Surface \"paintedplastic\" \"texturename\" [\"" +
                  abs +
                  "/maps/wood.tif\"] \"string other\" [\"notafile\"]\n"
                  "WorldEnd\n");
}

} // namespace

TEST(VxRibSearchPathsFiles, FileReferencesAreMapParametersOrMapFiles)
{
    // Two things make a reference: a parameter name known to hold a map, whatever the value, or a
    // value with a map file's ending, whatever the parameter. The ending is matched without regard
    // to case, as grain.TDL shows, and the dot in ball.v2/head belongs to a folder and does not
    // count as one.
    const struct {
        const char* parameter;
        const char* value;
        bool file;
    } cases[] = {
        {"texturename", "wood", true},      {"shadowname", "key", true},  {"t", "grain.TDL", true},
        {"other", "maps/outside.tif", true}, {"name", "ball", false},      {"name", "ball.v2/head", false},
        {"t", "plain", false},              {"far", "C:\\maps\\a.exr", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VxRibSearchPaths::isFileReference(c.parameter, c.value), c.file) << c.parameter << " " << c.value;
}
