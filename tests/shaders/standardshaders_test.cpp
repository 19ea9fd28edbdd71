/*
 * Checks the shaders that ship with the program against a table of their names, kinds and
 * parameters. One test loads each compiled shader through the VSlo query functions and compares it
 * with its row. The other compiles each source again with shaderdl and compares the bytes with the
 * shipped description. A change to a shipped shader's interface therefore needs the source, the
 * description and the table changed together.
 */
#include "shadersupport.h"
#include "testsupport.h"
#include "vx3delightdll.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace vxshaders;

namespace {

const QString shadersDir = QStringLiteral(VX_HOME_DIR "/shaders");

// One expected parameter. For a string, value stays empty and text holds the default; for the
// other types text stays null and value holds one float, or three for a color or point.
struct Arg
{
    const char* name;
    VSLO_TYPE type;
    std::vector<float> value;
    const char* space = "";
    const char* text = nullptr; // a string's default
};

// One shipped shader; name is both the file name without its suffix and the name the shader
// declares. The order of args is the order of declaration, as they are compared by position.
struct Standard
{
    const char* name;
    VSLO_TYPE kind;
    std::vector<Arg> args;
};

// The table gives the spotlight's angles in degrees for reading, while the defaults are compared
// in radians: 30 becomes about 0.5236.
float radians(float degrees) { return float(degrees * M_PI / 180.0); }

// The standard shaders as the RenderMan Interface gives them, with defaultsurface and glass, ours.
const Standard standards[] = {
    {"constant", VSLO_TYPE_SURFACE, {}},
    {"matte", VSLO_TYPE_SURFACE, {{"Ka", VSLO_TYPE_FLOAT, {1}}, {"Kd", VSLO_TYPE_FLOAT, {1}}}},
    {"metal",
     VSLO_TYPE_SURFACE,
     {{"Ka", VSLO_TYPE_FLOAT, {1}}, {"Ks", VSLO_TYPE_FLOAT, {1}}, {"roughness", VSLO_TYPE_FLOAT, {0.1f}}}},
    {"shinymetal",
     VSLO_TYPE_SURFACE,
     {{"Ka", VSLO_TYPE_FLOAT, {1}},
      {"Ks", VSLO_TYPE_FLOAT, {1}},
      {"Kr", VSLO_TYPE_FLOAT, {1}},
      {"roughness", VSLO_TYPE_FLOAT, {0.1f}},
      {"texturename", VSLO_TYPE_STRING, {}, "", ""}}},
    {"null", VSLO_TYPE_SURFACE, {}},
    {"plastic",
     VSLO_TYPE_SURFACE,
     {{"Ka", VSLO_TYPE_FLOAT, {1}},
      {"Kd", VSLO_TYPE_FLOAT, {0.5f}},
      {"Ks", VSLO_TYPE_FLOAT, {0.5f}},
      {"roughness", VSLO_TYPE_FLOAT, {0.1f}},
      {"specularcolor", VSLO_TYPE_COLOR, {1, 1, 1}}}},
    {"paintedplastic",
     VSLO_TYPE_SURFACE,
     {{"Ka", VSLO_TYPE_FLOAT, {1}},
      {"Kd", VSLO_TYPE_FLOAT, {0.5f}},
      {"Ks", VSLO_TYPE_FLOAT, {0.5f}},
      {"roughness", VSLO_TYPE_FLOAT, {0.1f}},
      {"specularcolor", VSLO_TYPE_COLOR, {1, 1, 1}},
      {"texturename", VSLO_TYPE_STRING, {}, "", ""}}},
    {"ambientlight",
     VSLO_TYPE_LIGHT,
     {{"intensity", VSLO_TYPE_FLOAT, {1}}, {"lightcolor", VSLO_TYPE_COLOR, {1, 1, 1}}}},
    {"distantlight",
     VSLO_TYPE_LIGHT,
     {{"intensity", VSLO_TYPE_FLOAT, {1}},
      {"lightcolor", VSLO_TYPE_COLOR, {1, 1, 1}},
      {"from", VSLO_TYPE_POINT, {0, 0, 0}, "shader"},
      {"to", VSLO_TYPE_POINT, {0, 0, 1}, "shader"},
      {"shadowname", VSLO_TYPE_STRING, {}, "", ""}}},
    {"pointlight",
     VSLO_TYPE_LIGHT,
     {{"intensity", VSLO_TYPE_FLOAT, {1}},
      {"lightcolor", VSLO_TYPE_COLOR, {1, 1, 1}},
      {"from", VSLO_TYPE_POINT, {0, 0, 0}, "shader"},
      {"shadowname", VSLO_TYPE_STRING, {}, "", ""}}},
    {"spotlight",
     VSLO_TYPE_LIGHT,
     {{"intensity", VSLO_TYPE_FLOAT, {1}},
      {"lightcolor", VSLO_TYPE_COLOR, {1, 1, 1}},
      {"from", VSLO_TYPE_POINT, {0, 0, 0}, "shader"},
      {"to", VSLO_TYPE_POINT, {0, 0, 1}, "shader"},
      {"coneangle", VSLO_TYPE_FLOAT, {radians(30)}},
      {"conedeltaangle", VSLO_TYPE_FLOAT, {radians(5)}},
      {"beamdistribution", VSLO_TYPE_FLOAT, {2}},
      {"shadowname", VSLO_TYPE_STRING, {}, "", ""}}},
    {"bumpy", VSLO_TYPE_DISPLACEMENT, {{"Km", VSLO_TYPE_FLOAT, {1}}, {"texturename", VSLO_TYPE_STRING, {}, "", ""}}},
    {"depthcue",
     VSLO_TYPE_VOLUME,
     {{"mindistance", VSLO_TYPE_FLOAT, {0}},
      {"maxdistance", VSLO_TYPE_FLOAT, {1}},
      {"background", VSLO_TYPE_COLOR, {0, 0, 0}}}},
    {"fog", VSLO_TYPE_VOLUME, {{"distance", VSLO_TYPE_FLOAT, {1}}, {"background", VSLO_TYPE_COLOR, {0, 0, 0}}}},
    {"background", VSLO_TYPE_IMAGER, {{"bgcolor", VSLO_TYPE_COLOR, {1, 1, 1}}}},
    {"defaultsurface", VSLO_TYPE_SURFACE, {{"Ka", VSLO_TYPE_FLOAT, {0.2f}}, {"Kd", VSLO_TYPE_FLOAT, {0.8f}}}},
    {"glass",
     VSLO_TYPE_SURFACE,
     {{"Ka", VSLO_TYPE_FLOAT, {0.2f}},
      {"Kd", VSLO_TYPE_FLOAT, {0}},
      {"Ks", VSLO_TYPE_FLOAT, {0.5f}},
      {"Kr", VSLO_TYPE_FLOAT, {1}},
      {"Kt", VSLO_TYPE_FLOAT, {1}},
      {"roughness", VSLO_TYPE_FLOAT, {0.05f}},
      {"eta", VSLO_TYPE_FLOAT, {1.5f}},
      {"specularcolor", VSLO_TYPE_COLOR, {1, 1, 1}},
      {"transmitcolor", VSLO_TYPE_COLOR, {1, 1, 1}}}},
};

// Goes through the table with a single Vx3DelightDll, opening and closing one shader at a time.
TEST(StandardShaders, ShipAsSourcesWhoseDescriptionsListTheStandardParameters)
{
    // An equal count together with the existence check in the loop makes the match exact in both
    // directions: a shipped source without a row changes the count, and a row without a source
    // fails in the loop.
    EXPECT_EQ(QDir(shadersDir).entryList({"*.sl"}, QDir::Files).size(), int(std::size(standards)))
        << "every shipped source is in the table";
    Vx3DelightDll ri;
    // Must come before the first VSlo_SetShader, which is given bare names and not paths.
    ri.VSlo_SetPath(shadersDir.toUtf8().constData());
    for (const Standard& s : standards) {
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(QFile::exists(shadersDir + "/" + s.name + ".sl"));
        // Zero means the shader was found and opened. The queries below refer to the open shader,
        // so there is no sense in going on without it.
        ASSERT_EQ(ri.VSlo_SetShader(s.name), 0);
        EXPECT_STREQ(ri.VSlo_GetName(), s.name);
        EXPECT_EQ(ri.VSlo_GetType(), s.kind);
        ASSERT_EQ(ri.VSlo_GetNArgs(), int(s.args.size()));
        for (size_t i = 0; i < s.args.size(); ++i) {
            const Arg& e = s.args[i];
            // The ids count from 1 while the table counts from 0, hence the added one.
            const vslovissymdef* a = ri.VSlo_GetArgById(int(i) + 1);
            ASSERT_NE(a, nullptr);
            SCOPED_TRACE(e.name);
            EXPECT_STREQ(a->name, e.name);
            EXPECT_EQ(a->type, e.type);
            EXPECT_EQ(a->storage, VSLO_STORAGE_PARAMETER);
            EXPECT_EQ(a->detail, VSLO_DETAIL_UNIFORM);
            EXPECT_EQ(a->arraylen, 0);
            EXPECT_EQ(a->constant, 1);
            EXPECT_STREQ(a->spacename, e.space);
            // Set only for string parameters, so numeric ones never have their defaults read as
            // strings. An empty text still counts, as the test is for a null pointer.
            if (e.text) {
                EXPECT_STREQ(a->defaults.strings[0], e.text);
            }
            // Runs zero times for a string, whose value list is empty.
            for (size_t k = 0; k < e.value.size(); ++k)
                EXPECT_FLOAT_EQ(a->defaults.floats[k], e.value[k]);
        }
        // Closes this shader before the next turn opens another.
        ri.VSlo_EndShader();
    }
}

// Guards against a source edited without compiling its description again, and also against a
// compiler change that alters the output.
TEST(StandardShaders, EachSourceCompilesAgainToTheShippedDescription)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("standard"));
    for (const Standard& s : standards) {
        SCOPED_TRACE(s.name);
        const QString out = dir + "/" + s.name + ".sdl";
        // The options must be those the shipped files were made with, for an embedded source is
        // part of the bytes compared.
        const ToolRun r = shaderdl({"--embed-encrypted-source", "-o", out, shadersDir + "/" + s.name + ".sl"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The comparison is of whole files, so the compiler's output has to be the same on each
        // run: a time stamp or a random value in it would fail here.
        EXPECT_EQ(readText(out), readText(shadersDir + "/" + s.name + ".sdl"));
    }
}

} // namespace
