/*
 * Runs the built vexo program as a child process and checks its compile and describe commands by
 * exit code and printed text. The test compiles a shader that needs an include folder, describes
 * the result, then repeats the compile without that folder. The steps build on each other:
 * describe reads the file the first compile wrote, and the last step expects it to be gone.
 */
#include "shadersupport.h"
#include "testsupport.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace vxshaders;

namespace {

// Puts the shared options ahead of the command and points them into the test's folder.
ToolRun vexo(const QString& dir, QStringList args)
{
    args = QStringList{"--temp", dir, "--settings", dir + "/settings.ini"} + args;
    return run(QStringLiteral(VX_BIN_DIR "/vexo"), args);
}

TEST(VexoShaders, CompilesWithIncludeFoldersAndDescribesTheResult)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("vexo shaders"));
    writeText(dir + "/inc/gains.h", "#define GAIN 3\n");
    writeText(dir + "/glow.sl", "#include <gains.h>\n"
                                "surface glow(float gain = GAIN; color tint = color (1, 0.5, 0);\n"
                                "             output varying float glowing = 0; string unseen = \"\";)\n"
                                "{\n    Ci = gain * tint * Cs;\n}\n");
    const ToolRun compiled = vexo(dir, {"compile", dir + "/glow.sl", "-I", dir + "/inc"});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err.toStdString();
    EXPECT_TRUE(compiled.out.endsWith("Compiled: " + dir + "/glow.sdl\n")) << compiled.out.toStdString();

    const ToolRun described = vexo(dir, {"describe", dir + "/glow.sdl"});
    ASSERT_EQ(described.exitCode, 0) << described.err.toStdString();
    // gain shows 3, the value GAIN has in the included header. Of the four declared parameters
    // three are listed; unseen is absent.
    EXPECT_EQ(described.out, "Kind: surface\n"
                             "Name: glow\n"
                             "Parameters: 3\n"
                             "  name     type   storage         default\n"
                             "  gain     float  uniform         3\n"
                             "  tint     color  uniform         1 0.5 0\n"
                             "  glowing  float  output varying  0\n");

    const ToolRun failed = vexo(dir, {"compile", dir + "/glow.sl"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.out.contains(dir + "/glow.sl:1:10: error: cannot find include file 'gains.h'"))
        << failed.out.toStdString();
    EXPECT_EQ(vexo(dir, {"describe", dir + "/glow.sdl"}).exitCode, 1) << "the failed compile removed it";
}

} // namespace
