#include "vxcamera.h"

#include "vxemit_p.h"
#include "vxlight.h"
#include "vxrenderer.h"
#include "vxrendersettings.h"
#include "vxscene.h"
#include "vxundostack.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {
int currentTime() { return vxScene ? vxScene->getTime() : 0; }
} // namespace

VxCamera::VxCamera(const QString& name, QObject* parent) : VxNode(name, parent)
{
    // A child node at the camera's origin follows the camera wherever it goes.
    m_headlight = new VxLight(name + QStringLiteral(" headlight"), VxLight::DistantLight, this);
    m_headlight->setNodeParent(this);
    connect(this, &VxElement::nameChanged, m_headlight,
            [this](const QString& newName) { m_headlight->setName(newName + QStringLiteral(" headlight")); });
}

VxCamera::~VxCamera() = default;

double VxCamera::getFieldOfView() const { return m_fov; }
void VxCamera::setFieldOfView(double degrees)
{
    if (degrees == m_fov)
        return;
    m_fov = degrees;
    Q_EMIT projectionChanged();
}
double VxCamera::getNearClip() const { return m_near; }
double VxCamera::getFarClip() const { return m_far; }

void VxCamera::setClipping(double nearClip, double farClip)
{
    if (nearClip == m_near && farClip == m_far)
        return;
    m_near = nearClip;
    m_far = farClip;
    Q_EMIT projectionChanged();
}

VxCamera::HeadlightMode VxCamera::getHeadlightMode() const { return m_headlightMode; }
void VxCamera::setHeadlightMode(HeadlightMode mode)
{
    if (mode == m_headlightMode)
        return;
    m_headlightMode = mode;
    Q_EMIT drawnDataChanged();
}

// Only the mode and hasLights decide; the second argument has no effect here.
bool VxCamera::shouldDoHeadLight(bool hasLights, bool) const
{
    switch (m_headlightMode) {
    case HeadlightAlways:
        return true;
    case HeadlightWhenNoLights:
        return !hasLights;
    case HeadlightOff:
        break;
    }
    return false;
}

VxLight* VxCamera::getHeadlight() const { return m_headlight; }

void VxCamera::frameBox(const VxBoundingBox& box, float aspect)
{
    if (box.isEmpty())
        return;
    const QMatrix4x4 world = getWorldTransform(currentTime());
    // The camera looks along -Z, so its world Z axis points backwards; normalising removes any
    // scale.
    const QVector3D back = QVector3D(world.column(2)).normalized();
    const QVector3D center = box.center();
    // Half the box's diagonal is the radius of a sphere around it. The lower limit keeps a
    // single-point box from giving distance zero.
    const float radius = std::max((box.max - box.min).length() * 0.5f, 1e-4f);
    // The field of view spans the smaller side of the image.
    float half = float(qDegreesToRadians(m_fov)) * 0.5f;
    if (aspect > 0.0f && aspect < 1.0f)
        half = std::atan(std::tan(half) * aspect);
    // The sine, not the tangent, makes the sides of the view touch the sphere. Radius 1 at 45
    // degrees and aspect 1 gives 1 / sin(22.5 degrees), about 2.61.
    const float distance = radius / std::sin(half);
    const QVector3D eye = center + back * distance;

    // The new place is in the parent's space, which the node's own transform is given in.
    QMatrix4x4 parentWorld;
    if (VxNode* parent = getNodeParent())
        parentWorld = parent->getWorldTransform(currentTime());
    QMatrix4x4 placed = world;
    // Only the translation column changes, so rotation and scale stay.
    placed.setColumn(3, QVector4D(eye, 1.0f));
    setTransform(parentWorld.inverted() * placed);
    // With distance 2.61 and radius 1 the planes land near 0.81 and 5.42. The lower limit keeps
    // the near plane in front of the eye.
    setClipping(std::max(double(distance - radius) * 0.5, 1e-3), double(distance + radius) * 1.5);
    VxUndoStack::push(QStringLiteral("Frame Camera"));
}

void VxCamera::renderCamera(VxRenderSettings& settings, float width, float height)
{
    VxRenderer* ri = settings.renderEngine();
    ri->ViFormat(VtInt(width), VtInt(height), 1.0f);
    float fov = float(m_fov);
    ri->ViProjection("perspective", "fov", &fov, VI_NULL);
    // The field of view spans the smaller side, as RenderMan's default screen window does.
    const float aspect = height > 0 ? width / height : 1.0f;
    // The smaller side runs from -1 to 1: 640 by 480 gives x from -1.333 to 1.333, while 480 by
    // 640 gives y that range.
    if (aspect >= 1.0f)
        ri->ViScreenWindow(-aspect, aspect, -1, 1);
    else
        ri->ViScreenWindow(-1, 1, -1 / aspect, 1 / aspect);
    ri->ViClipping(float(m_near), float(m_far));
    vxemit::RiMatrix m(vxemit::worldToView(getWorldTransform(currentTime())));
    ri->ViConcatTransform(m.m);
}

void VxCamera::renderCameraWorld(VxRenderSettings& settings)
{
    VxRenderer* ri = settings.renderEngine();
    // An attribute block: the transform mirrors, which flips the current
    // orientation, and TransformEnd would leave it flipped.
    ri->ViAttributeBegin();
    // Undoes the world-to-camera transform of renderCamera.
    vxemit::RiMatrix m(getWorldTransform(currentTime()) * vxemit::flipZ());
    ri->ViConcatTransform(m.m);
    ri->ViCoordinateSystem("vexocamera");
    ri->ViAttributeEnd();
}
