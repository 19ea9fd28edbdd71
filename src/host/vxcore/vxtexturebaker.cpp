/*
 * Registers texture bakers and converter templates under two managers that look them up by name.
 * Each manager takes its items as QObject children but lists them through QPointer, so an item
 * deleted elsewhere turns null and is skipped by the lookups. A template ties a node to its
 * materials in the same weak way and derives a distinct texture name for each material.
 */
#include "vxtexturebaker.h"

#include "vxfileio.h"
#include "vxmaterial.h"
#include "vxnode.h"

#include <QDir>

VxTextureBaker::VxTextureBaker(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}
VxTextureBaker::~VxTextureBaker() = default;

void VxTextureBaker::saveFileFinished()
{
    // Counted before the signal, so a directly connected slot that reads getSavedFileCount sees
    // the new total.
    ++m_saved;
    Q_EMIT fileSaved();
}

VxTextureBakerMgr::VxTextureBakerMgr(QObject* parent) : QObject(parent) {}
VxTextureBakerMgr::~VxTextureBakerMgr() = default;

void VxTextureBakerMgr::addBaker(VxTextureBaker* baker)
{
    // The parent link is what gives the manager ownership; the list entry is only a weak
    // reference. The baker must not be null, since it is used unchecked.
    baker->setParent(this);
    m_bakers.append(baker);
}

VxTextureBaker* VxTextureBakerMgr::findBaker(const QString& name) const
{
    for (const QPointer<VxTextureBaker>& baker : m_bakers)
        if (baker && baker->getName() == name)
            return baker;
    return nullptr;
}

VxTextureConverterTemplate::VxTextureConverterTemplate(const QString& name, QObject* parent)
    : QObject(parent), m_name(name)
{}
VxTextureConverterTemplate::~VxTextureConverterTemplate() = default;

VxNode* VxTextureConverterTemplate::getNode() const { return m_node.data(); }
void VxTextureConverterTemplate::setNode(VxNode* node) { m_node = node; }

QList<VxMaterial*> VxTextureConverterTemplate::getMaterials() const
{
    QList<VxMaterial*> list;
    for (const QPointer<VxMaterial>& material : m_materials)
        if (material)
            list.append(material);
    return list;
}

QString VxTextureConverterTemplate::getTextureName(const VxMaterial* material) const
{
    // One snapshot of the live materials serves both the names and the index, so position i means
    // the same material in each. This relies on getDistinctSafeFileNames returning one name per
    // input, in input order.
    const QList<VxMaterial*> materials = getMaterials();
    QStringList names;
    for (const VxMaterial* m : materials)
        names.append(m->getName());
    // The cast is there because the list holds non-const pointers; the material is compared by
    // address and not changed.
    const int index = materials.indexOf(const_cast<VxMaterial*>(material));
    return index < 0 ? QString() : VxFileIO::getDistinctSafeFileNames(names).at(index);
}

void VxTextureConverterTemplate::addMaterial(VxMaterial* material) { m_materials.append(material); }

VxTextureConvertorMgr::VxTextureConvertorMgr(const QString& tempPath, QObject* parent)
    : QObject(parent), m_tempPath(tempPath)
{}
VxTextureConvertorMgr::~VxTextureConvertorMgr() = default;

QString VxTextureConvertorMgr::getTempTextureConvertPath() const
{
    QDir().mkpath(m_tempPath);
    return m_tempPath;
}

void VxTextureConvertorMgr::setTempTextureConvertPath(const QString& path) { m_tempPath = path; }

void VxTextureConvertorMgr::addTemplate(VxTextureConverterTemplate* converterTemplate)
{
    converterTemplate->setParent(this);
    m_templates.append(converterTemplate);
}

VxTextureConverterTemplate* VxTextureConvertorMgr::findTemplate(const QString& name) const
{
    // On equal names the template added first is returned.
    for (const QPointer<VxTextureConverterTemplate>& t : m_templates)
        if (t && t->getName() == name)
            return t;
    return nullptr;
}

QList<VxTextureConverterTemplate*> VxTextureConvertorMgr::getTemplates() const
{
    QList<VxTextureConverterTemplate*> list;
    for (const QPointer<VxTextureConverterTemplate>& t : m_templates)
        if (t)
            list.append(t);
    return list;
}
