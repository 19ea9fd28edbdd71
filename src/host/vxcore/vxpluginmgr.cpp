/*
 * Loads shared libraries as plug-ins and answers lookups over the class factories in their
 * records. loadPlugin() goes through loading, symbol lookup, version check and record, and stores
 * library and record only once all have passed. The factory queries gather from the records on
 * every call, so a factory added to a record later is found too.
 */
#include "vxpluginmgr.h"

#include "vxclassfactory.h"
#include "vxplugin.h"

#include <QDir>
#include <QLibrary>

VxPluginMgr::VxPluginMgr(QObject* parent) : VxBase(parent) {}

// Deleting a QLibrary object does not unload its library; only unload() does. The plug-in records
// are left alone because the plug-ins own them.
VxPluginMgr::~VxPluginMgr() { qDeleteAll(m_libraries); }

VxPlugin* VxPluginMgr::loadPlugin(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) -> VxPlugin* {
        if (error)
            *error = why;
        return nullptr;
    };

    auto* library = new QLibrary(path);
    if (!library->load()) {
        // The message has to be copied before the object that holds it is deleted.
        const QString why = library->errorString();
        delete library;
        return fail(QStringLiteral("Cannot load plug-in %1: %2").arg(path, why));
    }
    auto getVersion = reinterpret_cast<VxGetSDKVersionFunction>(library->resolve(VX_GET_SDK_VERSION_SYMBOL));
    auto getDefinition =
        reinterpret_cast<VxGetPluginDefinitionFunction>(library->resolve(VX_GET_PLUGIN_DEFINITION_SYMBOL));
    if (!getVersion || !getDefinition) {
        library->unload();
        delete library;
        return fail(QStringLiteral("%1 is not a Vexo Studio plug-in: it does not export %2 and %3")
                        .arg(path, QLatin1String(VX_GET_SDK_VERSION_SYMBOL),
                             QLatin1String(VX_GET_PLUGIN_DEFINITION_SYMBOL)));
    }
    // The version is checked before the record is asked for, so an incompatible library never gets
    // to hand over a record.
    const VxVersion version = getVersion();
    if (!vxIsCompatibleSDKVersion(version)) {
        library->unload();
        delete library;
        return fail(QStringLiteral("Plug-in %1 was built for SDK %2; this host provides SDK %3")
                        .arg(path, version.toString(), VX_SDK_VERSION.toString()));
    }
    VxPlugin* plugin = getDefinition();
    if (!plugin) {
        library->unload();
        delete library;
        return fail(QStringLiteral("Plug-in %1 gave no plug-in record").arg(path));
    }
    // From here on the library must stay loaded, since the record and its factories live in it. A
    // plug-in already in the list is not looked for, so loading it again appends again.
    m_libraries.append(library);
    m_plugins.append(plugin);
    return plugin;
}

QStringList VxPluginMgr::findPluginFiles(const QString& folder) const
{
    QStringList files;
    // Sorting by name gives a repeatable order. Subfolders are not searched, a missing folder
    // gives an empty list, and isLibrary() judges the name only, not the contents.
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        if (QLibrary::isLibrary(name))
            files.append(dir.absoluteFilePath(name));
    return files;
}

QList<VxPlugin*> VxPluginMgr::getPlugins() const { return m_plugins; }

QList<VxClassFactory*> VxPluginMgr::getClassFactories() const
{
    QList<VxClassFactory*> factories;
    for (VxPlugin* plugin : m_plugins)
        factories += plugin->getClassFactories();
    return factories;
}

VxClassFactory* VxPluginMgr::findClassFactory(const QString& className) const
{
    // When several plug-ins offer the same class name, the one loaded first wins.
    for (VxClassFactory* factory : getClassFactories())
        if (factory->getClassName() == className)
            return factory;
    return nullptr;
}

void VxPluginMgr::registerClasses(QScriptEngine* engine) const
{
    for (VxClassFactory* factory : getClassFactories())
        factory->registerClass(engine);
}
