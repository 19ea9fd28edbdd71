/*
 * Exercises the VSlo calls that open a compiled shader and describe its arguments. The fixture
 * compiles a light shader afresh for each of its tests and builds a search path whose first folder
 * is empty. Queries answer for the shader opened with VSlo_SetShader, so a test sets the path,
 * opens, then asks. A failed open and VSlo_EndShader are both expected to leave an unknown type
 * and no arguments. The last test checks the functions that turn enum values into text.
 */
#include "shadersupport.h"
#include "testsupport.h"
#include "vx3delightdll.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace vxshaders;

namespace {

// A compiled shader in the second of two folders.
class VSlo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = vxtest::makeTempDir(QStringLiteral("vslo"));
        QDir().mkpath(root + "/empty");
        writeText(root + "/lib/glass.sl", R"(
light glass(output varying float shade = 0.5;
            string names[2] = {"first", "second"};
            vector dirs[2] = {vector (1, 0, 0), vector (0, 0, -1)};
            float fromglobal = time;)
{
    Cl = 1;
}
)");
        const ToolRun r = shaderdl({"-o", root + "/lib/glass.sdl", root + "/lib/glass.sl"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The empty folder comes first, so finding glass means that the search went on past a
        // folder without it.
        path = (root + "/empty" + QDir::listSeparator() + root + "/lib").toUtf8();
    }

    QString root;
    QByteArray path;
    Vx3DelightDll ri;
};

TEST_F(VSlo, FindsTheShaderAlongThePathAndDescribesItsArguments)
{
    EXPECT_EQ(ri.VSlo_SetPath(path.constData()), 0);
    ASSERT_EQ(ri.VSlo_SetShader("glass"), 0);
    EXPECT_STREQ(ri.VSlo_GetName(), "glass");
    EXPECT_EQ(ri.VSlo_GetType(), VSLO_TYPE_LIGHT);
    ASSERT_EQ(ri.VSlo_GetNArgs(), 4);
    // Valid ids run from 1 to 4 here; the values just outside, 0 and 5, give null.
    EXPECT_EQ(ri.VSlo_GetArgById(0), nullptr);
    EXPECT_EQ(ri.VSlo_GetArgById(5), nullptr);

    const vslovissymdef* shade = ri.VSlo_GetArgById(1);
    EXPECT_STREQ(shade->name, "shade");
    EXPECT_EQ(shade->storage, VSLO_STORAGE_OUTPUTPARAMETER);
    EXPECT_EQ(shade->detail, VSLO_DETAIL_VARYING);
    EXPECT_EQ(shade->defaults.floats[0], 0.5f);

    const vslovissymdef* names = ri.VSlo_GetArgByName("names");
    ASSERT_EQ(names, ri.VSlo_GetArgById(2));
    EXPECT_EQ(names->type, VSLO_TYPE_STRING);
    EXPECT_EQ(names->arraylen, 2);
    // Elements count from 0, unlike argument ids. Element 1 of the two comes back as a plain
    // argument with arraylen 0, and index 2 is past the end.
    const vslovissymdef* second = ri.VSlo_GetArrayArgElement(names, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->arraylen, 0);
    EXPECT_STREQ(second->defaults.strings[0], "second");
    EXPECT_EQ(ri.VSlo_GetArrayArgElement(names, 2), nullptr);

    const vslovissymdef* dirs = ri.VSlo_GetArgById(3);
    const vslovissymdef* down = ri.VSlo_GetArrayArgElement(dirs, 1);
    // Element 0 is fetched after element 1 and both are read afterwards, so the second call must
    // not overwrite what the first returned.
    const vslovissymdef* right = ri.VSlo_GetArrayArgElement(dirs, 0);
    EXPECT_EQ(std::vector<float>(down->defaults.floats, down->defaults.floats + 3), std::vector<float>({0, 0, -1}));
    EXPECT_EQ(std::vector<float>(right->defaults.floats, right->defaults.floats + 3), std::vector<float>({1, 0, 0}));

    // Its default is the global time, which has no fixed value, so constant is 0 and the float
    // reads 0.
    const vslovissymdef* fromGlobal = ri.VSlo_GetArgById(4);
    EXPECT_EQ(fromGlobal->constant, 0) << "a default that is not constant is reported as such";
    EXPECT_EQ(fromGlobal->defaults.floats[0], 0.0f);
    EXPECT_EQ(ri.VSlo_GetArgByName("absent"), nullptr);

    ri.VSlo_EndShader();
    EXPECT_EQ(ri.VSlo_GetType(), VSLO_TYPE_UNKNOWN);
    EXPECT_EQ(ri.VSlo_GetNArgs(), 0);
}

TEST_F(VSlo, OpensByPathOrNameWithItsExtension)
{
    ri.VSlo_SetPath("");
    EXPECT_EQ(ri.VSlo_SetShader((root + "/lib/glass.sdl").toUtf8().constData()), 0);
    EXPECT_EQ(ri.VSlo_GetType(), VSLO_TYPE_LIGHT);
    ri.VSlo_SetPath(path.constData());
    EXPECT_EQ(ri.VSlo_SetShader("glass.sdl"), 0);
    EXPECT_EQ(ri.VSlo_GetNArgs(), 4);
}

TEST_F(VSlo, AShaderThatCannotBeOpenedIsOfUnknownType)
{
    writeText(root + "/lib/broken.sdl", "vxsdl 1\nkind surface\n");
    writeText(root + "/lib/future.sdl", "vxsdl 2\n");
    ri.VSlo_SetPath(path.constData());
    for (const char* name : {"nosuchshader", "broken", "future", ""}) {
        SCOPED_TRACE(name);
        // Opens glass first, so that anything left over from it would show in the checks after the
        // failed open.
        ASSERT_EQ(ri.VSlo_SetShader("glass"), 0);
        EXPECT_NE(ri.VSlo_SetShader(name), 0);
        EXPECT_EQ(ri.VSlo_GetType(), VSLO_TYPE_UNKNOWN);
        EXPECT_EQ(ri.VSlo_GetNArgs(), 0);
        EXPECT_EQ(ri.VSlo_GetArgById(1), nullptr);
        EXPECT_STREQ(ri.VSlo_GetName(), "");
        ri.VSlo_EndShader();
    }
}

TEST(VSloNames, NameEveryTypeStorageAndDetail)
{
    // The pair for 99, a number outside the listed types, shows that such a value still yields
    // text.
    const std::pair<VSLO_TYPE, const char*> types[] = {
        {VSLO_TYPE_UNKNOWN, "unknown"}, {VSLO_TYPE_POINT, "point"},   {VSLO_TYPE_COLOR, "color"},
        {VSLO_TYPE_FLOAT, "float"},     {VSLO_TYPE_STRING, "string"}, {VSLO_TYPE_SURFACE, "surface"},
        {VSLO_TYPE_LIGHT, "light"},     {VSLO_TYPE_IMAGER, "imager"}, {VSLO_TYPE_VECTOR, "vector"},
        {VSLO_TYPE_NORMAL, "normal"},   {VSLO_TYPE_MATRIX, "matrix"}, {VSLO_TYPE(99), "unknown"},
    };
    for (const auto& t : types)
        EXPECT_STREQ(Vx3DelightDll::VSlo_TypetoStr(t.first), t.second);
    EXPECT_STREQ(Vx3DelightDll::VSlo_StortoStr(VSLO_STORAGE_OUTPUTPARAMETER), "output parameter");
    EXPECT_STREQ(Vx3DelightDll::VSlo_DetailtoStr(VSLO_DETAIL_VARYING), "varying");
}

} // namespace
