/*
 * Keeps a tree of transforms and emits each node's object to the renderer. A local transform comes
 * from the keys when there are any, else from the fixed matrix, and the world transform multiplies
 * it up the parent chain for one scene time. For motion, samples are recorded before renderNode(),
 * which sends them as a motion block, or the transform at the current time when there are fewer
 * than two. Parent and child point at each other, so setNodeParent() and the destructor update
 * both sides. Setters signal only real changes.
 */
#include "vxnode.h"

#include "vxemit_p.h"
#include "vxobject.h"
#include "vxrenderer.h"
#include "vxrendersettings.h"
#include "vxscene.h"

#include <QQuaternion>

#include <algorithm>

void VxBoundingBox::add(const QVector3D& p)
{
    // The first point must replace the inverted default corners. Merging (5, 5, 5) with them would
    // give a box from 1 to 5 instead of a single point.
    if (isEmpty()) {
        min = max = p;
        return;
    }
    min = QVector3D(qMin(min.x(), p.x()), qMin(min.y(), p.y()), qMin(min.z(), p.z()));
    max = QVector3D(qMax(max.x(), p.x()), qMax(max.y(), p.y()), qMax(max.z(), p.z()));
}

void VxBoundingBox::add(const VxBoundingBox& box)
{
    // The corners of an empty box are placeholders, and adding them would enlarge this box.
    if (box.isEmpty())
        return;
    add(box.min);
    add(box.max);
}

VxBoundingBox VxBoundingBox::transformed(const QMatrix4x4& m) const
{
    VxBoundingBox out;
    if (isEmpty())
        return out;
    // Each bit of the counter picks min or max on one axis: corner 5 is max x, min y, max z. All
    // eight are needed because a rotation can make any of them the outermost. The result encloses
    // the turned box and may be larger than the geometry.
    for (int corner = 0; corner < 8; ++corner)
        out.add(m.map(
            QVector3D(corner & 1 ? max.x() : min.x(), corner & 2 ? max.y() : min.y(), corner & 4 ? max.z() : min.z())));
    return out;
}

namespace {

int currentTime() { return vxScene ? vxScene->getTime() : 0; }

QQuaternion rotationOf(const QVector3D& degrees)
{
    // X first, then Y, then Z.
    return QQuaternion::fromAxisAndAngle(0, 0, 1, degrees.z()) * QQuaternion::fromAxisAndAngle(0, 1, 0, degrees.y()) *
           QQuaternion::fromAxisAndAngle(1, 0, 0, degrees.x());
}

QMatrix4x4 compose(const QVector3D& t, const QQuaternion& r, const QVector3D& s)
{
    // Each call multiplies on the right, so a point is scaled first, then rotated, then moved: x =
    // 1 with scale 2, no rotation and translation 10 lands at 12.
    QMatrix4x4 m;
    m.translate(t);
    m.rotate(r);
    m.scale(s);
    return m;
}

} // namespace

VxNode::VxNode(const QString& name, QObject* parent) : VxElement(name, parent) {}

VxNode::~VxNode()
{
    // This must happen while the node is still a live QObject, when the guarded pointer in the
    // parent's list still compares equal to it. The children are not deleted here; they become
    // roots and keep their local transforms.
    if (m_parent)
        m_parent->m_children.removeAll(QPointer<VxNode>(this));
    for (const QPointer<VxNode>& child : qAsConst(m_children))
        if (child)
            child->m_parent = nullptr;
}

void VxNode::setTransform(const QMatrix4x4& transform)
{
    // The matrix is stored even when keys exist, but getLocalTransform() then ignores it.
    if (transform == m_transform)
        return;
    m_transform = transform;
    Q_EMIT transformChanged();
    Q_EMIT drawnDataChanged();
}

void VxNode::setTransformKey(int ticks, const QVector3D& translation, const QVector3D& rotationDegrees,
                             const QVector3D& scale)
{
    const auto known = m_keys.find(ticks);
    if (known != m_keys.end() && known->second.translation == translation &&
        known->second.rotation == rotationDegrees && known->second.scale == scale)
        return;
    // A key already at this time is replaced.
    m_keys[ticks] = Key{translation, rotationDegrees, scale};
    Q_EMIT transformChanged();
    Q_EMIT drawnDataChanged();
}

bool VxNode::isAnimated() const { return !m_keys.empty(); }

QMatrix4x4 VxNode::composeTransform(const QVector3D& translation, const QVector3D& rotationDegrees,
                                    const QVector3D& scale)
{
    return compose(translation, rotationOf(rotationDegrees), scale);
}

QMatrix4x4 VxNode::getLocalTransform(int ticks) const
{
    if (m_keys.empty())
        return m_transform;
    // Finds the first key at or after the time. If there is none, the time lies past the last key,
    // which then holds; stepping back is valid because the map is not empty.
    auto after = m_keys.lower_bound(ticks);
    if (after == m_keys.end()) {
        const Key& k = std::prev(after)->second;
        return compose(k.translation, rotationOf(k.rotation), k.scale);
    }
    if (after->first == ticks || after == m_keys.begin()) {
        const Key& k = after->second;
        return compose(k.translation, rotationOf(k.rotation), k.scale);
    }
    const auto before = std::prev(after);
    // The time lies strictly between two keys here, so the divisor is not zero and t is between 0
    // and 1. Keys at 0 and 4800 give t = 0.25 at time 1200, and a translation from 0 to 8 gives 2.
    // The rotation takes the shorter arc, so keys of 0 and 270 degrees turn 90 degrees the other
    // way.
    const float t = float(ticks - before->first) / float(after->first - before->first);
    const Key& a = before->second;
    const Key& b = after->second;
    return compose(a.translation + (b.translation - a.translation) * t,
                   QQuaternion::slerp(rotationOf(a.rotation), rotationOf(b.rotation), t),
                   a.scale + (b.scale - a.scale) * t);
}

QMatrix4x4 VxNode::getWorldTransform(int ticks) const
{
    // The whole chain is evaluated at the same time, with the parent's matrix on the left so that
    // the local transform applies first.
    const QMatrix4x4 local = getLocalTransform(ticks);
    return m_parent ? m_parent->getWorldTransform(ticks) * local : local;
}

VxNode* VxNode::getNodeParent() const { return m_parent.data(); }

void VxNode::setNodeParent(VxNode* parent)
{
    if (parent == m_parent)
        return;
    // A node cannot sit below itself.
    for (VxNode* p = parent; p; p = p->getNodeParent())
        if (p == this)
            return;
    // Both sides are relinked before the signals go out, so listeners see the finished tree. The
    // local transform is kept, so the node can move in world space.
    if (m_parent)
        m_parent->m_children.removeAll(QPointer<VxNode>(this));
    m_parent = parent;
    if (parent)
        parent->m_children.append(QPointer<VxNode>(this));
    Q_EMIT transformChanged();
    Q_EMIT drawnDataChanged();
}

void VxNode::getNodeChildren(QList<VxNode*>& children, bool allDescendants) const
{
    // Appends to the caller's list without clearing it. Each child comes before its own
    // descendants, and deleted nodes are skipped.
    for (const QPointer<VxNode>& child : m_children) {
        if (!child)
            continue;
        children.append(child.data());
        if (allDescendants)
            child->getNodeChildren(children, true);
    }
}

VxObject* VxNode::getObject() const { return m_object.data(); }

void VxNode::setObject(VxObject* object)
{
    // An object deleted elsewhere already reads as null, so setting null afterwards returns
    // without a signal.
    VxObject* old = m_object.data();
    if (object == old)
        return;
    // Without this the node would go on relaying texture coordinate changes of an object it no
    // longer places.
    if (old)
        disconnect(old, &VxObject::uvsChanged, this, &VxNode::uvsChanged);
    m_object = object;
    if (object)
        connect(object, &VxObject::uvsChanged, this, &VxNode::uvsChanged);
    Q_EMIT objectChanged(this, old, object);
    Q_EMIT drawnDataChanged();
}

bool VxNode::isVisible() const { return m_visible; }

void VxNode::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    Q_EMIT visibilityChanged();
    Q_EMIT drawnDataChanged();
}

bool VxNode::isVisibleInRender() const { return m_visibleInRender; }

void VxNode::setVisibleInRender(bool visible)
{
    if (visible == m_visibleInRender)
        return;
    m_visibleInRender = visible;
    Q_EMIT visibilityChanged();
    Q_EMIT drawnDataChanged();
}

int VxNode::getRenderPriority() const { return m_priority; }
void VxNode::setRenderPriority(int priority) { m_priority = priority; }

VxBoundingBox VxNode::getBoundingBox() const
{
    if (!m_object)
        return VxBoundingBox();
    return m_object->getLocalBoundingBox().transformed(getWorldTransform(currentTime()));
}

void VxNode::addMotionSample(VxRenderSettings&)
{
    // The time comes from the scene, so the caller moves the scene time between samples. They pile
    // up until clearMotionSamples().
    const int now = currentTime();
    m_motionSamples.append(qMakePair(now, getWorldTransform(now)));
}

void VxNode::clearMotionSamples() { m_motionSamples.clear(); }

int VxNode::getMotionSampleCount() const { return m_motionSamples.size(); }

void VxNode::emitTransform(VxRenderSettings& settings)
{
    VxRenderer* ri = settings.renderEngine();
    // A single sample describes no motion; it is ignored in favour of the current scene time.
    if (m_motionSamples.size() < 2) {
        vxemit::RiMatrix m(getWorldTransform(currentTime()));
        ri->ViConcatTransform(m.m);
        return;
    }
    // Renderers want motion times ascending; samples may come in any order.
    QList<QPair<int, QMatrix4x4>> samples = m_motionSamples;
    std::stable_sort(
        samples.begin(), samples.end(),
        [](const QPair<int, QMatrix4x4>& a, const QPair<int, QMatrix4x4>& b) { return a.first < b.first; });
    std::vector<VtFloat> times;
    // The divisor is a floating-point number, so fractions survive: a sample at 2400 gets the
    // motion time 0.5.
    for (const auto& s : samples)
        times.push_back(VtFloat(s.first / 4800.0));
    ri->ViMotionBeginV(VtInt(times.size()), times.data());
    // The block needs exactly one transform for each time, in the same order.
    for (const auto& s : samples) {
        vxemit::RiMatrix m(s.second);
        ri->ViConcatTransform(m.m);
    }
    ri->ViMotionEnd();
}

void VxNode::renderNode(VxRenderSettings& settings)
{
    // Only this node is skipped. Children are not visited here, so hiding a parent does not by
    // itself hide them.
    if (!isVisible() || !isVisibleInRender())
        return;
    VxRenderer* ri = settings.renderEngine();
    const QByteArray name = getName().toUtf8();
    const char* namePtr = name.constData();
    ri->ViAttributeBegin();
    ri->ViAttribute("identifier", "string name", &namePtr, VI_NULL);
    // The transform must come before the object, which is emitted in the node's space. It is the
    // full world transform, so a node's block must not be nested in its parent's.
    emitTransform(settings);
    if (m_object)
        m_object->renderObject(settings, this);
    ri->ViAttributeEnd();
}
