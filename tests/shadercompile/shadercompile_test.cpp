#include "delightrenderer.h"
#include "testsupport.h"
#include "vxapp.h"
#include "vxmaterial.h"
#include "vxshaderdescription.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Makes the parent folders first, because opening a file for writing does not create them. The
// assertion needs a void function and leaves only this helper, so after a failed open the calling
// test still goes on.
void writeFile(const QString& path, const QByteArray& text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    // A script can only be started as a process with the execute bit set; the other permissions
    // stay as they were.
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// One line of an expected parameter list. A scalar type puts its value in x and expects 0 in y and
// z.
struct ExpectedParameter
{
    const char* name;
    VxShaderParameter::Type type;
    float x, y, z;
};

// Compares by position, so the order of the parameters counts as well as their values. The count
// is asserted first, which keeps the index inside expected. Exact float comparison works here
// because the values used, such as 0.25 and 7.5, have exact binary forms.
void expectParameters(const VxShaderDescription& d, const std::vector<ExpectedParameter>& expected)
{
    ASSERT_EQ(d.getParameterCount(), int(expected.size()));
    for (int i = 0; i < d.getParameterCount(); ++i) {
        const VxShaderParameter* p = d.getParameter(i);
        SCOPED_TRACE(expected[size_t(i)].name);
        EXPECT_EQ(p->getName(), expected[size_t(i)].name);
        EXPECT_EQ(p->getType(), expected[size_t(i)].type);
        EXPECT_EQ(p->getValue(0), expected[size_t(i)].x);
        EXPECT_EQ(p->getValue(1), expected[size_t(i)].y);
        EXPECT_EQ(p->getValue(2), expected[size_t(i)].z);
    }
}

// A renderer whose shader compiler is the one a test names.
class CompilerRenderer : public VxDelightRenderer
{
public:
    // While this is empty the renderer's own choice of compiler applies.
    QString compiler;
    QString getShaderCompilerPath() const override
    {
        return compiler.isEmpty() ? VxDelightRenderer::getShaderCompilerPath() : compiler;
    }
};

TEST(CompileShader, RunsTheCompilerOnTheSourceAndGathersBothChannelsInOrder)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("compile command"));
    // Says whether the old compiled shader was still there, where it ran and its
    // arguments, interleaving the two channels.
    writeFile(dir + "/bin/recorder",
              "#!/bin/sh\n"
              "[ -e \"$3\" ] && echo 'old file present' || echo 'old file gone'\n"
              "echo \"cwd $(pwd)\"\n"
              "echo first error >&2\n"
              "for a in \"$@\"; do echo \"arg $a\"; done\n"
              "echo second error >&2\n"
              "exit 3\n",
              true);
    const QString source = dir + "/shaders/plastic.sl";
    writeFile(source, "surface plastic() { }\n");
    // Without an old compiled file the script would report it gone even if compileShader never
    // removed it.
    writeFile(dir + "/shaders/plastic.sdl", "old");
    CompilerRenderer renderer;
    renderer.compiler = dir + "/bin/recorder";
    // The status lines belong to the application object, so lines left from earlier work would
    // spoil the check of the first one below.
    vxApp->clearMessages();

    QString output;
    EXPECT_EQ(renderer.compileShader(source, output), dir + "/shaders/plastic.sdl");
    // The standard output comes first as a block and the error output after it, although the
    // script writes its first error before the arguments. The process runs in the compiler's own
    // folder, here bin, not in that of the source.
    EXPECT_EQ(output, "old file gone\n"
                      "cwd " +
                          dir +
                          "/bin\n"
                          "arg --embed-encrypted-source\n"
                          "arg -o\n"
                          "arg " +
                          dir +
                          "/shaders/plastic.sdl\n"
                          "arg -d\n"
                          "arg " +
                          dir +
                          "/shaders\n"
                          "arg " +
                          source +
                          "\n"
                          "first error\n"
                          "second error\n");
    // The script writes no file, so nothing may be left once the old one has been removed.
    EXPECT_FALSE(QFile::exists(dir + "/shaders/plastic.sdl"));
    const QStringList status = vxApp->getStatusLines();
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.first(), "Compiling Shader: plastic");
    EXPECT_TRUE(status.last().contains("exited abnormally")) << status.last().toStdString();
}

TEST(CompileShader, AMissingCompilerReturnsTheCompiledNameWithNoFileAndSaysSo)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("missing compiler"));
    writeFile(dir + "/glow.sl", "surface glow() { }\n");
    // The old file has to go even when the compiler cannot be started; otherwise a caller would
    // take it for the new result.
    writeFile(dir + "/glow.sdl", "old");
    CompilerRenderer renderer;
    renderer.compiler = dir + "/nothere/shaderdl";
    vxApp->clearMessages();
    // Text from an earlier call must be cleared, not kept or appended to.
    QString output = "stale";
    EXPECT_EQ(renderer.compileShader(dir + "/glow.sl", output), dir + "/glow.sdl");
    EXPECT_EQ(output, "");
    EXPECT_FALSE(QFile::exists(dir + "/glow.sdl"));
    EXPECT_TRUE(vxApp->getLastStatusLine().contains("Failed to start process"))
        << vxApp->getLastStatusLine().toStdString();
}

TEST(CompileShader, CompilesWithShaderdlAndDescribesTheResult)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("compile real"));
    // Declares seven parameters, one for each type the description has to deal with; five of them
    // are expected back.
    writeFile(dir + "/glow.sl", "surface glow(float gain = 2; color tint = color (1, 0.5, 0.25);\n"
                                "             point centre = point \"world\" (1, 2, 3); string map = \"\";\n"
                                "             matrix m = 1; vector up = vector (0, 1, 0);\n"
                                "             normal facing = normal (0, 0, -1);)\n"
                                "{\n    Ci = gain * tint * Cs;\n}\n");
    VxDelightRenderer renderer;
    QString output;
    const QString compiled = renderer.compileShader(dir + "/glow.sl", output);
    ASSERT_EQ(compiled, dir + "/glow.sdl");
    ASSERT_TRUE(QFile::exists(compiled)) << output.toStdString();

    // The caller owns the returned description, so it goes straight into a smart pointer.
    std::unique_ptr<VxShaderDescription> d(renderer.getShaderDescription(compiled));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getType(), VxShaderDescription::Surface);
    // The matrix and the string have no value a parameter can show.
    expectParameters(*d, {
                             {"gain", VxShaderParameter::Float, 2, 0, 0},
                             {"tint", VxShaderParameter::Color, 1, 0.5f, 0.25f},
                             {"centre", VxShaderParameter::Point, 1, 2, 3},
                             {"up", VxShaderParameter::Vector, 0, 1, 0},
                             {"facing", VxShaderParameter::Normal, 0, 0, -1},
                         });

    // A failed compile: no compiled file, and the compiler's own message with line and column.
    writeFile(dir + "/glow.sl", "surface glow()\n{\n    Ci = nothing;\n}\n");
    EXPECT_EQ(renderer.compileShader(dir + "/glow.sl", output), compiled);
    EXPECT_FALSE(QFile::exists(compiled));
    // Line and column count from one: after four spaces, "Ci = " fills columns 5 to 9 and the
    // unknown name starts at 10.
    EXPECT_TRUE(output.contains(dir + "/glow.sl:3:10: error: use of undeclared identifier 'nothing'"))
        << output.toStdString();
    // With the compiled file gone there is nothing to describe, and the result is null.
    EXPECT_EQ(renderer.getShaderDescription(compiled), nullptr);
}

// Every argument is declared as a render names it, shown or not; a material shows the
// numeric parameters with its own values where it gives them ones they take.
TEST(CompileShader, DeclaresEveryArgumentAndAMaterialShowsTheNumericOnes)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("compile declared"));
    writeFile(dir + "/glaze.sl", "surface glaze(uniform float gain = 2; varying color tint = 1; string map = \"\";\n"
                                 "              matrix m = 1; float w[3] = {4, 5, 6}; output varying float o = 0;\n"
                                 "              point centre = point (1, 2, 3);)\n"
                                 "{\n    o = gain;\n    Ci = gain * tint * Cs;\n}\n");
    VxDelightRenderer renderer;
    QString output;
    ASSERT_TRUE(QFile::exists(renderer.compileShader(dir + "/glaze.sl", output))) << output.toStdString();
    renderer.setShaderSearchPaths({dir});
    EXPECT_EQ(renderer.getShaderPath(QStringLiteral("glaze")), dir + "/glaze.sdl");

    VxMaterial material(QStringLiteral("paint"));
    material.setShaderName(QStringLiteral("glaze"));
    std::shared_ptr<const VxShaderDescription> d = material.describeShader(&renderer);
    ASSERT_TRUE(d);
    const struct
    {
        const char* name;
        const char* declaration;
    } declared[] = {
        {"gain", "uniform float gain"},     {"tint", "varying color tint"}, {"map", "uniform string map"},
        {"m", "uniform matrix m"},          {"w", "uniform float[3] w"},    {"o", "varying float o"},
        {"centre", "uniform point centre"},
    };
    ASSERT_EQ(d->getDeclarations().size(), int(std::size(declared)));
    for (int i = 0; i < int(std::size(declared)); ++i) {
        EXPECT_EQ(d->getDeclarations()[i].inlineDeclaration(), declared[i].declaration);
        const VxShaderDeclaration* found = d->findDeclaration(QString::fromLatin1(declared[i].name));
        ASSERT_TRUE(found) << declared[i].name;
        EXPECT_EQ(found->inlineDeclaration(), declared[i].declaration);
    }
    EXPECT_EQ(d->findDeclaration(QStringLiteral("gainz")), nullptr);

    material.setParameter(QStringLiteral("gain"), 5.0);
    material.setParameter(QStringLiteral("tint"), QColor::fromRgbF(0.25, 0.5, 1));
    material.setParameter(QStringLiteral("centre"), QStringLiteral("not a point"));
    material.setParameter(QStringLiteral("map"), QStringLiteral("x.tdl"));
    const QList<VxShaderParameter> shown = material.getShaderParameters(&renderer);
    const struct
    {
        const char* name;
        VxShaderParameter::Type type;
        float x, y, z;
        const char* storage;
    } expected[] = {
        {"gain", VxShaderParameter::Float, 5, 0, 0, "uniform"},
        {"tint", VxShaderParameter::Color, 0.25f, 0.5f, 1, "varying"},
        {"w", VxShaderParameter::Float, 4, 0, 0, "uniform"},
        {"o", VxShaderParameter::Float, 0, 0, 0, "output varying"},
        {"centre", VxShaderParameter::Point, 1, 2, 3, "uniform"},
    };
    ASSERT_EQ(shown.size(), int(std::size(expected)));
    for (int i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(shown[i].getName(), expected[i].name);
        EXPECT_EQ(shown[i].getType(), expected[i].type);
        EXPECT_EQ(shown[i].getStorage(), expected[i].storage);
        // A colour keeps 16 bits a component.
        EXPECT_NEAR(shown[i].getValue(0), expected[i].x, 1e-4);
        EXPECT_NEAR(shown[i].getValue(1), expected[i].y, 1e-4);
        EXPECT_NEAR(shown[i].getValue(2), expected[i].z, 1e-4);
    }

    // A shader compiled again is described again.
    writeFile(dir + "/glaze.sl", "surface glaze(float sheen = 1;) { Ci = sheen * Cs; }\n");
    ASSERT_TRUE(QFile::exists(renderer.compileShader(dir + "/glaze.sl", output))) << output.toStdString();
    d = material.describeShader(&renderer);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getDeclarations().size(), 1);
    EXPECT_TRUE(d->findDeclaration(QStringLiteral("sheen")));

    // The standard shaders are found where a render finds them, after the search paths.
    material.setShaderName(QStringLiteral("matte"));
    d = material.describeShader(&renderer);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->findDeclaration(QStringLiteral("Kd")));
    EXPECT_EQ(d->findDeclaration(QStringLiteral("Kd"))->inlineDeclaration(), "uniform float Kd");
    material.setShaderName(QStringLiteral("nosuchshader"));
    EXPECT_FALSE(material.describeShader(&renderer));
    EXPECT_TRUE(material.getShaderParameters(&renderer).isEmpty());
}

// Compiled-shader queries played from a script, recording how they are called.
class ScriptedRenderer : public VxDelightRenderer
{
public:
    int type = VSLO_TYPE_SURFACE;
    std::vector<vslovissymdef> args;
    QStringList calls;

    int VSlo_SetPath(const char* path) override
    {
        calls << QStringLiteral("SetPath \"%1\"").arg(QString::fromUtf8(path));
        return 0;
    }
    int VSlo_SetShader(const char* name) override
    {
        calls << QStringLiteral("SetShader \"%1\"").arg(QString::fromUtf8(name));
        return 0;
    }
    VSLO_TYPE VSlo_GetType() override { return VSLO_TYPE(type); }
    int VSlo_GetNArgs() override { return int(args.size()); }
    // Argument ids count from one: id 1 gives args[0], while id 0 or one past the size gives null.
    // The pointer leads into the vector, so args must not change while a description is being
    // made.
    const vslovissymdef* VSlo_GetArgById(int id) override
    {
        return id >= 1 && id <= int(args.size()) ? &args[size_t(id - 1)] : nullptr;
    }
    void VSlo_EndShader() override { calls << QStringLiteral("EndShader"); }
};

// Keeps only the pointer to the default values, so the caller's array must outlive the reading of
// the argument. Members not set here are zero.
vslovissymdef arg(const char* name, int type, const float* floats)
{
    vslovissymdef a{};
    a.name = name;
    a.type = VSLO_TYPE(type);
    a.spacename = "";
    a.defaults.floats = floats;
    return a;
}

TEST(ShaderDescription, SplitsThePathIntoSearchPathAndName)
{
    // The path is split at its last slash, but a slash that is the very first character stays in
    // the name and leaves the search path empty. Both endings of my.sdl.sdl are dropped, whereas
    // the upper case .SDL is kept because the match respects case.
    const struct
    {
        const char* path;
        const char* setPath;
        const char* setShader;
    } cases[] = {
        {"plastic.sdl", "", "plastic"},          {"/plastic.sdl", "", "/plastic"},
        {"/a/b/plastic.sdl", "/a/b", "plastic"}, {"rel/dir/my.sdl.sdl", "rel/dir", "my"},
        {"/a/Upper.SDL", "/a", "Upper.SDL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ScriptedRenderer renderer;
        std::unique_ptr<VxShaderDescription> d(renderer.getShaderDescription(c.path));
        EXPECT_EQ(renderer.calls, QStringList({QStringLiteral("SetPath \"%1\"").arg(c.setPath),
                                               QStringLiteral("SetShader \"%1\"").arg(c.setShader), "EndShader"}));
    }
}

TEST(ShaderDescription, MapsTheShaderKindAndClosesTheShaderOnEveryPath)
{
    const struct
    {
        int type;
        int description; // -1: none
    } cases[] = {{0, -1}, {1, -1}, {4, -1}, {5, 0}, {6, 1}, {7, 2}, {8, 3}, {9, -1}, {10, 4}, {11, -1}, {99, -1}};
    // Only the codes 5, 6, 7, 8 and 10 give a description. The gaps at 4, 9 and 11 check the
    // borders of that range, and 99 a code far outside it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ScriptedRenderer renderer;
        renderer.type = c.type;
        std::unique_ptr<VxShaderDescription> d(renderer.getShaderDescription("/s/x.sdl"));
        EXPECT_EQ(d != nullptr, c.description >= 0);
        if (d) {
            EXPECT_EQ(int(d->getType()), c.description);
        }
        // The shader has to be closed exactly once, and last, also when the kind is refused and
        // null comes back.
        EXPECT_EQ(renderer.calls.count("EndShader"), 1);
        EXPECT_EQ(renderer.calls.last(), "EndShader");
    }
}

TEST(ShaderDescription, MakesParametersFromArgumentsInOrderAndSkipsTheRest)
{
    const float triple[] = {0.25f, 0.5f, 0.75f};
    // A negative value shows that the byte is read as signed: it must arrive as -3, not 253.
    const signed char byte[] = {-3};
    const float one[] = {7.5f};
    ScriptedRenderer renderer;
    renderer.type = VSLO_TYPE_LIGHT;
    renderer.args = {arg("f", 3, one), arg("c", 2, triple), arg("skipped", 7, one)};
    vslovissymdef b = arg("b", 4, nullptr);
    b.defaults.bytes = byte;
    renderer.args.push_back(b);
    // Of these types 1, 11, 12 and 13 become p, v, n and i, in that order. The others carry the
    // name x and must leave no parameter behind. Type 13 gets the array with a single float, so
    // only one value may be read for it.
    for (int t : {1, 11, 12, 13, 5, 6, 8, 9, 10, 14, 15, 0, 42})
        renderer.args.push_back(arg(t == 13   ? "i"
                                    : t == 1  ? "p"
                                    : t == 11 ? "v"
                                    : t == 12 ? "n"
                                              : "x",
                                    t, t == 13 ? one : triple));
    std::unique_ptr<VxShaderDescription> d(renderer.getShaderDescription("/s/x.sdl"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->getType(), VxShaderDescription::Light);
    expectParameters(*d, {
                             {"f", VxShaderParameter::Float, 7.5f, 0, 0},
                             {"c", VxShaderParameter::Color, 0.25f, 0.5f, 0.75f},
                             {"b", VxShaderParameter::Float, -3, 0, 0},
                             {"p", VxShaderParameter::Point, 0.25f, 0.5f, 0.75f},
                             {"v", VxShaderParameter::Vector, 0.25f, 0.5f, 0.75f},
                             {"n", VxShaderParameter::Normal, 0.25f, 0.5f, 0.75f},
                             {"i", VxShaderParameter::Float, 7.5f, 0, 0},
                         });
}

} // namespace
