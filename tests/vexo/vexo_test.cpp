/*
 * Runs the vexo program as a child process and checks how it exits and what it prints. The first
 * test covers a run that must succeed and describe the renderer's plug-in; the second walks a
 * table of argument lists that must be refused, each with its own message. Both go through vexo(),
 * whose result holds the exit code and the two output streams.
 */
#include "testsupport.h"
#include "vexorun.h"
#include "vxapp.h"

#include <gtest/gtest.h>

using vexotest::VexoRun;
using vexotest::vexo;

TEST(VexoPlugins, LoadsThePluginFolderAndDescribesTheRenderer)
{
    const VexoRun r = vexo({QStringLiteral("plugins")});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Plug-in: 3Delight Renderer"))) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Renderer: 3Delight\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Shader compiler: %1/shaderdl\n").arg(vxApp->getUtilitiesPath())));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Texture utility: %1/tdlmake\n").arg(vxApp->getUtilitiesPath())));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Shader extension: sdl\n")));
}

TEST(VexoPlugins, RefusesWhatIsNotAPluginOfItsSDK)
{
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("plugins"), QStringLiteral(VX_FIXTURE_NOTAPLUGIN)}, "is not a Vexo Studio plug-in"},
        {{QStringLiteral("plugins"), QStringLiteral(VX_FIXTURE_OTHERSDK)}, "was built for SDK"},
        {{QStringLiteral("plugins"), QStringLiteral("/nonexistent/libx.so")}, "Cannot load plug-in"},
        {{QStringLiteral("plugins")}, "no plug-ins in"},
        {{QStringLiteral("frobnicate")}, "unknown command"},
    };
    for (const auto& c : cases) {
        VexoRun r;
        // The bare "plugins" case must find no plug-ins, but the default home is the one where the
        // first test finds the renderer. It therefore runs with --home pointing at a new empty
        // folder.
        if (c.args.size() == 1 && c.args.first() == QLatin1String("plugins")) {
            const QString empty = vxtest::makeTempDir(QStringLiteral("emptyhome"));
            r = vexo({QStringLiteral("--home"), empty, QStringLiteral("plugins")});
        } else {
            r = vexo(c.args);
        }
        EXPECT_NE(r.exitCode, 0) << qPrintable(c.args.join(' '));
        // A crash or timeout gives -1, which would also pass the check for a nonzero code.
        EXPECT_NE(r.exitCode, -1) << "crashed or hung: " << qPrintable(c.args.join(' '));
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << qPrintable(r.err);
    }
}
