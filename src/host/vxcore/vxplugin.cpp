/*
 * Holds a plug-in's descriptive fields and the list of its class factories, in the order they were
 * added. It keeps only pointers to the factories and deletes none of them.
 */
#include "vxplugin.h"

VxPlugin::VxPlugin(const QString& name, const QString& author, const QString& description, const VxVersion& version)
    : m_name(name), m_author(author), m_description(description), m_version(version)
{
}

VxPlugin::~VxPlugin() = default;

QString VxPlugin::getName() const { return m_name; }
QString VxPlugin::getAuthor() const { return m_author; }
void VxPlugin::setAuthor(const QString& author) { m_author = author; }
QString VxPlugin::getDescription() const { return m_description; }
void VxPlugin::setDescription(const QString& description) { m_description = description; }
VxVersion VxPlugin::getVersion() const { return m_version; }
void VxPlugin::setVersion(const VxVersion& version) { m_version = version; }

void VxPlugin::addClassFactory(VxClassFactory* factory)
{
    // Null is dropped, so readers may call through the entries. A factory added twice is listed
    // twice.
    if (factory)
        m_factories.append(factory);
}

QList<VxClassFactory*> VxPlugin::getClassFactories() const { return m_factories; }
