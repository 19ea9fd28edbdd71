#pragma once

#include "vxcore_export.h"
#include "vxobject.h"

#include <QList>
#include <QPointer>
#include <QScopedPointer>
#include <QVector2D>
#include <QVector3D>

class VxMaterial;

// Geometry a shape emits: a sphere, or a polygon mesh whose faces each use
// a material slot.
class VXCORE_EXPORT VxGeometry
{
public:
    enum Kind { Sphere, Mesh };
    Kind kind = Mesh;
    float radius = 1.0f;                  // Sphere
    QList<QVector3D> points;              // Mesh: vertex positions
    QList<QVector3D> normals;             // Mesh: per vertex, or empty
    QList<QVector2D> st;                  // Mesh: per vertex, or empty
    QList<int> faceSizes;                 // Mesh: vertices of each face
    QList<int> faceVertices;              // Mesh: vertex indices, face after face
    QList<int> faceMaterials;             // Mesh: slot of each face, or empty for slot 0

    VxBoundingBox bounds() const;
};

// An object made of geometry and the materials of its slots.
class VXCORE_EXPORT VxShape : public VxObject
{
    Q_OBJECT

public:
    explicit VxShape(const QString& name = QString(), QObject* parent = nullptr);
    ~VxShape() override;

    // Null for a shape without geometry.
    VxGeometry* getGeometry() const;
    void setGeometry(const VxGeometry& geometry);

    int getNumMaterials() const;
    VxMaterial* getMaterial(int slot) const;
    void setMaterial(int slot, VxMaterial* material);

    // The shape a node shows, or null.
    static VxShape* getCurrentShapeForNode(VxNode* node);

    // The exact scope name of a material's attribute block on this shape.
    QString materialScopeName(const VxMaterial* material) const;

    VxBoundingBox getLocalBoundingBox() const override;
    // Tells the renderer the shape begins (shapeRenderBeginning), then emits
    // one attribute block per used material slot, scoped by materialScopeName.
    void renderObject(VxRenderSettings& settings, VxNode* node) override;

Q_SIGNALS:
    void materialListChanged();

private:
    QScopedPointer<VxGeometry> m_geometry;
    QList<QPointer<VxMaterial>> m_materials;
};
