#pragma once

#include "vxcore_export.h"
#include "vxelement.h"

#include <QList>
#include <QMatrix4x4>
#include <QPointer>
#include <QVector3D>

#include <map>

class VxObject;
class VxRenderSettings;

// An axis-aligned box; an empty box has min above max.
struct VXCORE_EXPORT VxBoundingBox
{
    QVector3D min{1, 1, 1};
    QVector3D max{-1, -1, -1};

    bool isEmpty() const { return min.x() > max.x() || min.y() > max.y() || min.z() > max.z(); }
    void add(const QVector3D& p);
    void add(const VxBoundingBox& box);
    QVector3D center() const { return (min + max) * 0.5f; }
    VxBoundingBox transformed(const QMatrix4x4& m) const;
};

// A node of the scene graph: a transform, animated by keys over scene time,
// relative to its parent; the object it places; how it shows in renders.
class VXCORE_EXPORT VxNode : public VxElement
{
    Q_OBJECT

public:
    explicit VxNode(const QString& name = QString(), QObject* parent = nullptr);
    ~VxNode() override;

    // --- transform ----------------------------------------------------------
    // A key at a scene time (ticks); between keys the transform is
    // interpolated (translation, rotation as a quaternion, scale), outside
    // them it holds. Without keys the node is where setTransform put it.
    void setTransform(const QMatrix4x4& transform);
    void setTransformKey(int ticks, const QVector3D& translation, const QVector3D& rotationDegrees,
                         const QVector3D& scale);
    bool isAnimated() const;
    // Translation, rotation (degrees about X, then Y, then Z) and scale as one
    // matrix, the way keys are turned into transforms.
    static QMatrix4x4 composeTransform(const QVector3D& translation, const QVector3D& rotationDegrees,
                                       const QVector3D& scale);
    // Local and world (with the parents') transform at a scene time.
    QMatrix4x4 getLocalTransform(int ticks) const;
    QMatrix4x4 getWorldTransform(int ticks) const;

    VxNode* getNodeParent() const;
    // The node becomes a child of parent (null: a root node).
    void setNodeParent(VxNode* parent);
    // The children, or with allDescendants every node below this one, depth first.
    void getNodeChildren(QList<VxNode*>& children, bool allDescendants) const;

    // --- what it shows ------------------------------------------------------
    VxObject* getObject() const;
    // The node does not own its object.
    void setObject(VxObject* object);

    bool isVisible() const;
    void setVisible(bool visible);
    bool isVisibleInRender() const;
    void setVisibleInRender(bool visible);

    // Higher priorities are emitted first.
    virtual int getRenderPriority() const;
    void setRenderPriority(int priority);

    // World-space bounds of the node's object at the current scene time.
    virtual VxBoundingBox getBoundingBox() const;

    // --- emission -----------------------------------------------------------
    // Records the node's world transform at the current scene time.
    virtual void addMotionSample(VxRenderSettings& settings);
    virtual void clearMotionSamples();
    int getMotionSampleCount() const;
    // Emits the node: an attribute block with its name, its transform (as a
    // motion block when samples were recorded) and its object.
    virtual void renderNode(VxRenderSettings& settings);

Q_SIGNALS:
    // Something that shows in a render changed (transform, visibility, object).
    void drawnDataChanged();
    void transformChanged();
    void visibilityChanged();
    // The node now places newObject instead of oldObject (either may be null).
    void objectChanged(VxNode* node, VxObject* oldObject, VxObject* newObject);
    // The texture coordinates of what the node shows changed.
    void uvsChanged();
    // Before the node leaves the scene, then once it has left.
    void aboutToBeRemoved();
    void removed();

protected:
    // The node's transform as the renderer receives it: inside motion blocks when samples exist.
    void emitTransform(VxRenderSettings& settings);

private:
    struct Key {
        QVector3D translation;
        QVector3D rotation;
        QVector3D scale;
    };
    QMatrix4x4 m_transform;
    std::map<int, Key> m_keys;
    QPointer<VxNode> m_parent;
    QList<QPointer<VxNode>> m_children;
    QPointer<VxObject> m_object;
    bool m_visible = true;
    bool m_visibleInRender = true;
    int m_priority = 0;
    // Scene time (ticks) and world transform of each recorded sample, in recording order.
    QList<QPair<int, QMatrix4x4>> m_motionSamples;
};
