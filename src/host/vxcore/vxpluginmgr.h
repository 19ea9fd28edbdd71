#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QList>
#include <QString>

class QLibrary;
class QScriptEngine;
class VxClassFactory;
class VxPlugin;

// Loads plug-in libraries and keeps the class factories they register.
class VXCORE_EXPORT VxPluginMgr : public VxBase
{
    Q_OBJECT

public:
    explicit VxPluginMgr(QObject* parent = nullptr);
    // Libraries stay loaded: objects they made may outlive this manager.
    ~VxPluginMgr() override;

    // Loads one library, checks its SDK version and registers its factories.
    // On failure returns null and says why in error; the library is unloaded.
    VxPlugin* loadPlugin(const QString& path, QString* error);
    // Every library in the folder whose name looks like a shared library.
    QStringList findPluginFiles(const QString& folder) const;

    QList<VxPlugin*> getPlugins() const;
    QList<VxClassFactory*> getClassFactories() const;
    VxClassFactory* findClassFactory(const QString& className) const;
    void registerClasses(QScriptEngine* engine) const;

private:
    QList<VxPlugin*> m_plugins;
    QList<QLibrary*> m_libraries;
};
