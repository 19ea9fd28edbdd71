/*
 * Loads the built plugin by its two entry points, as a host does, and follows what they hand over:
 * the SDK version, then one record, its single factory and the renderers that factory makes. The
 * script tests register the renderer class with engines of their own and pass renderers into
 * script and back. The factory instance and its meta type id are shared by the whole process, so
 * tests compare the id with its earlier value and expect no particular number.
 */
#include "delightrenderer.h"
#include "delightrendererfactory.h"

#include "testsupport.h"
#include "vxclassfactory.h"
#include "vxplugin.h"
#include "vxversion.h"

#include <QLibrary>
#include <QPointer>
#include <QScriptEngine>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The two entry points, found by their plain names as the host finds them.
struct Entry
{
    VxGetSDKVersionFunction getSDKVersion = nullptr;
    VxGetPluginDefinitionFunction getPluginDefinition = nullptr;
};

Entry resolveEntry()
{
    // The library stays loaded when this object goes out of scope, since QLibrary unloads only on
    // request, so the returned pointers remain valid.
    QLibrary library(QStringLiteral(VX_DELIGHT_PLUGIN));
    Entry e;
    // A name that is not exported in plain form resolves to null, which the caller asserts on.
    e.getSDKVersion = reinterpret_cast<VxGetSDKVersionFunction>(library.resolve("getSDKVersion"));
    e.getPluginDefinition = reinterpret_cast<VxGetPluginDefinitionFunction>(library.resolve("getPluginDefinition"));
    return e;
}

} // namespace

TEST(PluginEntry, ExportsUndecoratedEntryPointsAndOneRecord)
{
    const Entry e = resolveEntry();
    ASSERT_NE(e.getSDKVersion, nullptr);
    ASSERT_NE(e.getPluginDefinition, nullptr);
    EXPECT_EQ(e.getSDKVersion(), VX_SDK_VERSION);

    VxPlugin* record = e.getPluginDefinition();
    ASSERT_NE(record, nullptr);
    // Asking again gives the same record, not a new one.
    EXPECT_EQ(e.getPluginDefinition(), record);
    EXPECT_EQ(record->getName(), QStringLiteral("3Delight Renderer"));
    EXPECT_FALSE(record->getAuthor().isEmpty());
    EXPECT_TRUE(record->getDescription().startsWith(QStringLiteral("<p>")));
    EXPECT_NE(record->getVersion(), VxVersion(0, 0, 0, 0));

    ASSERT_EQ(record->getClassFactories().size(), 1);
    VxClassFactory* factory = record->getClassFactories().first();
    // The loaded plugin and this test see the same factory, so they also share its static data.
    EXPECT_EQ(factory, VxDelightRendererFactory::instance());
    EXPECT_EQ(factory->getClassName(), QStringLiteral("VxDelightRenderer"));
    EXPECT_EQ(factory->getGuid(), gDelightRendererGuid);
    EXPECT_FALSE(gDelightRendererGuid.isNull());
    EXPECT_EQ(factory->getOwnership(), QScriptEngine::QtOwnership);

    // The caller owns what the factory creates; createObject below accepts arguments but makes the
    // same kind of object.
    std::unique_ptr<QObject> object(factory->createInstance());
    EXPECT_NE(qobject_cast<VxDelightRenderer*>(object.get()), nullptr);
    std::unique_ptr<QObject> other(factory->createObject({QStringLiteral("ignored")}));
    EXPECT_NE(qobject_cast<VxDelightRenderer*>(other.get()), nullptr);
}

TEST(PluginEntry, MetaTypeIsRegisteredAtLoad)
{
    // Needed beside the next check: Qt answers 0 for an unknown type name, so two zeros would
    // compare equal there.
    EXPECT_NE(VxDelightRendererFactory::metaTypeId, 0);
    EXPECT_EQ(QMetaType::type("VxDelightRenderer*"), VxDelightRendererFactory::metaTypeId);
}

TEST(PluginScript, ANullEngineGetsNothingAsFromTheBaseClass)
{
    const int id = VxDelightRendererFactory::metaTypeId;
    VxDelightRendererFactory::instance()->registerClass(nullptr);
    EXPECT_EQ(VxDelightRendererFactory::metaTypeId, id);
}

TEST(PluginScript, ConstructingByGlobalNameGivesAQtOwnedRenderer)
{
    // Becomes null if the object is deleted, which shows whether the engine took the renderer with
    // it.
    QPointer<QObject> made;
    {
        QScriptEngine engine;
        VxDelightRendererFactory::instance()->registerClass(&engine);
        QScriptValue value = engine.evaluate(QStringLiteral("new VxDelightRenderer()"));
        ASSERT_FALSE(engine.hasUncaughtException()) << qPrintable(value.toString());
        ASSERT_TRUE(value.isQObject());
        made = value.toQObject();
        ASSERT_NE(qobject_cast<VxDelightRenderer*>(made.data()), nullptr);
        engine.collectGarbage();
    }
    // The engine is gone and the object lives on: scripts never delete it.
    ASSERT_FALSE(made.isNull());
    // With Qt ownership and no parent, nobody else deletes it.
    delete made.data();
}

TEST(PluginScript, ConversionsOnEverySecondEngineReuseTheTypeId)
{
    const int id = VxDelightRendererFactory::metaTypeId;
    VxDelightRenderer renderer;
    // The second round meets a type that is already registered: the id has to stay, yet the new
    // engine needs its own conversions.
    for (int round = 0; round < 2; ++round) {
        QScriptEngine engine;
        VxDelightRendererFactory::instance()->registerClass(&engine);
        EXPECT_EQ(VxDelightRendererFactory::metaTypeId, id);

        QScriptValue wrapped = engine.toScriptValue(&renderer);
        EXPECT_EQ(wrapped.toQObject(), &renderer);
        EXPECT_EQ(qscriptvalue_cast<VxDelightRenderer*>(wrapped), &renderer);

        QObject plain;
        QScriptValue other = engine.newQObject(&plain);
        // A script value that holds some other QObject, or a number, converts to null and not to a
        // wrongly typed pointer.
        EXPECT_EQ(qscriptvalue_cast<VxDelightRenderer*>(other), nullptr);
        EXPECT_EQ(qscriptvalue_cast<VxDelightRenderer*>(QScriptValue(3)), nullptr);
    }
}
