#pragma once

#include "vxcore_export.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class VxMaterial;
class VxNode;

// One of the host's texture bakers: it turns a renderer's bake into the
// user's image, and hears from the renderer when a file is saved.
class VXCORE_EXPORT VxTextureBaker : public QObject
{
    Q_OBJECT

public:
    explicit VxTextureBaker(const QString& name, QObject* parent = nullptr);
    ~VxTextureBaker() override;

    QString getName() const { return m_name; }
    int getSavedFileCount() const { return m_saved; }

public Q_SLOTS:
    virtual void saveFileFinished();

Q_SIGNALS:
    void fileSaved();

private:
    QString m_name;
    int m_saved = 0;
};

// The host's texture bakers, found by name. Owns the bakers added to it.
class VXCORE_EXPORT VxTextureBakerMgr : public QObject
{
    Q_OBJECT

public:
    explicit VxTextureBakerMgr(QObject* parent = nullptr);
    ~VxTextureBakerMgr() override;

    void addBaker(VxTextureBaker* baker);
    // Null when no baker has that name.
    VxTextureBaker* findBaker(const QString& name) const;

private:
    QList<QPointer<VxTextureBaker>> m_bakers;
};

// A scene node set up with converting materials: rendering it writes the
// materials' looks as bake files into the converter's temporary folder.
class VXCORE_EXPORT VxTextureConverterTemplate : public QObject
{
    Q_OBJECT

public:
    explicit VxTextureConverterTemplate(const QString& name, QObject* parent = nullptr);
    ~VxTextureConverterTemplate() override;

    QString getName() const { return m_name; }
    // Null when the node is gone.
    VxNode* getNode() const;
    void setNode(VxNode* node);
    QList<VxMaterial*> getMaterials() const;
    void addMaterial(VxMaterial* material);
    // The name of the material's bake file and texture, without an extension:
    // its safe file name, made distinct among the template's materials
    // (VxFileIO::getDistinctSafeFileNames); empty for a material not the template's.
    QString getTextureName(const VxMaterial* material) const;

private:
    QString m_name;
    QPointer<VxNode> m_node;
    QList<QPointer<VxMaterial>> m_materials;
};

// The host's texture converter: its templates and the folder where a
// conversion's bake files are written.
class VXCORE_EXPORT VxTextureConvertorMgr : public QObject
{
    Q_OBJECT

public:
    explicit VxTextureConvertorMgr(const QString& tempPath, QObject* parent = nullptr);
    ~VxTextureConvertorMgr() override;

    // Made when asked for, so that it exists while a conversion renders.
    QString getTempTextureConvertPath() const;
    void setTempTextureConvertPath(const QString& path);

    // The manager owns the templates added to it.
    void addTemplate(VxTextureConverterTemplate* converterTemplate);
    VxTextureConverterTemplate* findTemplate(const QString& name) const;
    QList<VxTextureConverterTemplate*> getTemplates() const;

private:
    QString m_tempPath;
    QList<QPointer<VxTextureConverterTemplate>> m_templates;
};
