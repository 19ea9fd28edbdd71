#pragma once

#include "vxcore_export.h"
#include "vxelement.h"
#include "vxnode.h"

class VxNode;
class VxRenderSettings;

// What a node places in the scene. Kinds of objects emit themselves inside
// the node's attribute block, in the node's space.
class VXCORE_EXPORT VxObject : public VxElement
{
    Q_OBJECT

public:
    explicit VxObject(const QString& name = QString(), QObject* parent = nullptr);
    ~VxObject() override;

    // Bounds in the object's own space; empty for an object without geometry.
    virtual VxBoundingBox getLocalBoundingBox() const;
    virtual void renderObject(VxRenderSettings& settings, VxNode* node);

Q_SIGNALS:
    void objectChanged();
    // Points, faces or their connectivity changed.
    void shapeTopologyChanged();
    // The object now shows another of its shapes.
    void currentShapeSwitched();
    // Geometry cached from the object is stale.
    void cachedGeomInvalidated();
    // The texture coordinates changed; the nodes that place the object pass it on.
    void uvsChanged();
};
