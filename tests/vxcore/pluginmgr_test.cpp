/*
 * Loads shared libraries through VxPluginMgr and checks both outcomes: a refusal that gives its
 * reason, and a loaded plug-in whose class factory can be looked up by class name.
 */
#include "testsupport.h"
#include "vxclassfactory.h"
#include "vxplugin.h"
#include "vxpluginmgr.h"

#include <gtest/gtest.h>

TEST(PluginMgr, RefusesLibrariesThatAreNotPluginsOfThisSDK)
{
    const struct {
        const char* library;
        const char* reason;
    } cases[] = {
        {VX_FIXTURE_NOTAPLUGIN, "is not a Vexo Studio plug-in"},
        {VX_FIXTURE_OTHERSDK, "was built for SDK 3.0.0.0"},
        {"/nonexistent/libnothing.so", "Cannot load plug-in"},
    };
    for (const auto& c : cases) {
        // A fresh manager for each case, so an empty plug-in list proves that this very library
        // was not kept.
        VxPluginMgr mgr;
        QString error;
        EXPECT_EQ(mgr.loadPlugin(QString::fromUtf8(c.library), &error), nullptr) << c.library;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << qPrintable(error);
        EXPECT_TRUE(mgr.getPlugins().isEmpty());
    }
}

TEST(PluginMgr, LoadsThePluginAndFindsItsFactoryByClassName)
{
    VxPluginMgr mgr;
    QString error;
    VxPlugin* plugin = mgr.loadPlugin(QStringLiteral(VX_DELIGHT_PLUGIN), &error);
    // Has to stop the test on failure, because the pointer is used on the next line.
    ASSERT_NE(plugin, nullptr) << qPrintable(error);
    EXPECT_EQ(plugin->getName(), QStringLiteral("3Delight Renderer"));
    EXPECT_NE(mgr.findClassFactory(QStringLiteral("VxDelightRenderer")), nullptr);
    EXPECT_EQ(mgr.findClassFactory(QStringLiteral("Nothing")), nullptr);
}
