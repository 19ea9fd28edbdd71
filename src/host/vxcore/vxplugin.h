#pragma once

#include "vxcore_export.h"
#include "vxversion.h"

#include <QList>
#include <QString>

class VxClassFactory;

// The record a plug-in library hands the host: who made it, which version it
// is, and the class factories it brings. The plug-in owns the record and its
// factories.
class VXCORE_EXPORT VxPlugin
{
public:
    VxPlugin(const QString& name, const QString& author, const QString& description, const VxVersion& version);
    ~VxPlugin();

    QString getName() const;
    QString getAuthor() const;
    void setAuthor(const QString& author);
    QString getDescription() const;
    void setDescription(const QString& description);
    VxVersion getVersion() const;
    void setVersion(const VxVersion& version);

    void addClassFactory(VxClassFactory* factory);
    QList<VxClassFactory*> getClassFactories() const;

private:
    VxPlugin(const VxPlugin&) = delete;
    VxPlugin& operator=(const VxPlugin&) = delete;

    QString m_name;
    QString m_author;
    QString m_description;
    VxVersion m_version;
    QList<VxClassFactory*> m_factories;
};

// The two functions a plug-in library exports, by these undecorated names.
extern "C" {
typedef VxVersion (*VxGetSDKVersionFunction)();
typedef VxPlugin* (*VxGetPluginDefinitionFunction)();
}
#define VX_GET_SDK_VERSION_SYMBOL "getSDKVersion"
#define VX_GET_PLUGIN_DEFINITION_SYMBOL "getPluginDefinition"
