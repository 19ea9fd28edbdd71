#include "vxcamera.h"

#include "vxemit_p.h"
#include "vxlight.h"
#include "vxrenderer.h"
#include "vxrendersettings.h"
#include "vxscene.h"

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
void VxCamera::setFieldOfView(double degrees) { m_fov = degrees; }
double VxCamera::getNearClip() const { return m_near; }
double VxCamera::getFarClip() const { return m_far; }

void VxCamera::setClipping(double nearClip, double farClip)
{
    m_near = nearClip;
    m_far = farClip;
}

VxCamera::HeadlightMode VxCamera::getHeadlightMode() const { return m_headlightMode; }
void VxCamera::setHeadlightMode(HeadlightMode mode) { m_headlightMode = mode; }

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

void VxCamera::renderCamera(VxRenderSettings& settings, float width, float height)
{
    VxRenderer* ri = settings.renderEngine();
    ri->ViFormat(VtInt(width), VtInt(height), 1.0f);
    float fov = float(m_fov);
    ri->ViProjection("perspective", "fov", &fov, VI_NULL);
    // The field of view spans the smaller side, as RenderMan's default screen window does.
    const float aspect = height > 0 ? width / height : 1.0f;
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
    ri->ViTransformBegin();
    // Undoes the world-to-camera transform of renderCamera.
    vxemit::RiMatrix m(getWorldTransform(currentTime()) * vxemit::flipZ());
    ri->ViConcatTransform(m.m);
    ri->ViCoordinateSystem("vexocamera");
    ri->ViTransformEnd();
}
