/*
 * Runs the ribdepends tool on a scene that uses both standard and user shaders, and checks which
 * compiled shaders end up in the package folder. The user shaders are compiled with shaderdl
 * first, because the scene refers to compiled files found along its search path.
 */
#include "shadersupport.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vxshaders;

namespace {

TEST(RibdependsShaders, PackagesUserShadersButNotTheRenderersStandardOnes)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("package shaders"));
    const QString standard = QStringLiteral(VX_HOME_DIR "/shaders");
    // If the standard shader did not exist, its absence from the package would prove nothing.
    ASSERT_TRUE(QFile::exists(standard + "/plastic.sdl"));
    // A user shader of its own name, and a user copy of a standard one.
    writeText(dir + "/mine/wood.sl", "surface wood(float grain = 4;) { Ci = Cs; }\n");
    writeText(dir + "/override/metal.sl", "surface metal(float Ks = 2;) { Ci = Cs; }\n");
    ASSERT_EQ(shaderdl({"-o", dir + "/mine/wood.sdl", dir + "/mine/wood.sl"}).exitCode, 0);
    ASSERT_EQ(shaderdl({"-o", dir + "/override/metal.sdl", dir + "/override/metal.sl"}).exitCode, 0);
    // The two user folders stand before &, the earlier search path, so metal is found in override
    // first.
    writeText(dir + "/scene.rib", QStringLiteral("Option \"searchpath\" \"shader\" \"%1:%2:&\"\n"
                                                 "WorldBegin\n"
                                                 "LightSource \"spotlight\" 1\n"
                                                 "Surface \"plastic\"\nSphere 1 -1 1 360\n"
                                                 "Surface \"wood\"\nSphere 1 -1 1 360\n"
                                                 "Surface \"metal\"\nSphere 1 -1 1 360\n"
                                                 "WorldEnd\n")
                                      .arg(dir + "/mine", dir + "/override")
                                      .toUtf8());
    const ToolRun r = run(QStringLiteral(VX_RIBDEPENDS), {"-package", dir + "/package", dir + "/scene.rib"},
                          QStringLiteral(VX_HOME_DIR));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The exact list also shows that plastic and spotlight were left out.
    EXPECT_EQ(QDir(dir + "/package/shaders").entryList(QDir::Files, QDir::Name),
              QStringList({"metal.sdl", "wood.sdl"}));
    // Equal bytes prove that the override was packaged, not the standard shader of the same name.
    EXPECT_EQ(readText(dir + "/package/shaders/metal.sdl"), readText(dir + "/override/metal.sdl"));
}

} // namespace
