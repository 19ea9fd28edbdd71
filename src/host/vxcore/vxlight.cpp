/*
 * Holds a light's settings and turns them into renderer calls: the light's declaration and, when a
 * shadow map is to be made, the view it is rendered from. Setters pass through one helper that
 * announces real changes. Both render methods take the node's world transform at the current scene
 * time, so the light and its map agree on place and direction as long as that time does not move
 * between them. The map's name is handed in by the caller, and nothing here writes the map.
 */
#include "vxlight.h"

#include "vxemit_p.h"
#include "vxrenderer.h"
#include "vxrendersettings.h"
#include "vxscene.h"

#include <QtMath>

#include <vector>

VxLight::VxLight(const QString& name, LightType type, QObject* parent) : VxNode(name, parent), m_type(type) {}
VxLight::~VxLight() = default;

namespace {

// Sets a field the render shows; a change, and only a change, is announced.
template <typename T> void setDrawn(VxLight* light, T& field, const T& value)
{
    // The comparison is exact, even for doubles, so setting an equal value stays silent.
    if (field == value)
        return;
    // Stored before the signal goes out, so that a directly connected slot already reads the new
    // value.
    field = value;
    Q_EMIT light->drawnDataChanged();
}

} // namespace

VxLight::LightType VxLight::getLightType() const { return m_type; }
void VxLight::setLightType(LightType type) { setDrawn(this, m_type, type); }
bool VxLight::isOn() const { return m_on; }
void VxLight::setOn(bool on) { setDrawn(this, m_on, on); }
int VxLight::getShadowType() const { return m_shadowType; }
void VxLight::setShadowType(int type) { setDrawn(this, m_shadowType, type); }
double VxLight::getIntensity() const { return m_intensity; }
void VxLight::setIntensity(double intensity) { setDrawn(this, m_intensity, intensity); }
QColor VxLight::getColor() const { return m_color; }
void VxLight::setColor(const QColor& color) { setDrawn(this, m_color, color); }
double VxLight::getConeAngle() const { return m_coneAngle; }
void VxLight::setConeAngle(double degrees) { setDrawn(this, m_coneAngle, degrees); }
double VxLight::getPenumbraAngle() const { return m_penumbraAngle; }
void VxLight::setPenumbraAngle(double degrees) { setDrawn(this, m_penumbraAngle, degrees); }

// Built from the element ID and not the name, so renaming a light leaves its handle alone; ID 7
// gives "light_7".
QString VxLight::getLightID() const { return QStringLiteral("light_%1").arg(getElementID()); }

namespace {

// Without a scene the transforms are taken at tick 0.
int currentTime() { return vxScene ? vxScene->getTime() : 0; }

const char* shaderOf(VxLight::LightType type)
{
    // A point light leaves the switch and shares the final return, which also serves a value
    // outside the enumeration.
    switch (type) {
    case VxLight::AmbientLight:
        return "ambientlight";
    case VxLight::DistantLight:
        return "distantlight";
    case VxLight::SpotLight:
        return "spotlight";
    case VxLight::PointLight:
        break;
    }
    return "pointlight";
}

} // namespace

void VxLight::renderLight(VxRenderSettings& settings, const QString& shadowMap)
{
    VxRenderer* ri = settings.renderEngine();
    const QMatrix4x4 world = getWorldTransform(currentTime());
    // Positions are given in world space so that the light does not depend
    // on how the renderer treats a transform around a light.
    const QVector3D fromPoint = world.map(QVector3D(0, 0, 0));
    // Normalizing removes the node's scale, so the target lies one unit along the light's axis: an
    // unrotated light at (0, 5, 0) aims at (0, 5, -1).
    const QVector3D toPoint = fromPoint + world.mapVector(QVector3D(0, 0, -1)).normalized();
    const QByteArray id = getLightID().toUtf8();
    // A traced light names no map: the renderer casts shadow rays toward it.
    const QString shadow = !shadowMap.isEmpty() || m_shadowType != RayTracedShadow || m_type == AmbientLight
                               ? shadowMap
                               : QStringLiteral("raytrace");
    const QByteArray map = shadow.toUtf8();
    // These point into id and map, which must outlive the calls below; idText may even serve as
    // the handle for ViIlluminate.
    const char* idText = id.constData();
    const char* mapText = map.constData();
    float intensity = float(m_intensity);
    vxemit::RiColor color(m_color);
    float from[3] = {fromPoint.x(), fromPoint.y(), fromPoint.z()};
    float to[3] = {toPoint.x(), toPoint.y(), toPoint.z()};
    // The shader takes radians and the half angle, while the field holds the full cone in degrees:
    // 60 becomes 30 degrees, about 0.524. The penumbra is converted but not halved: 5 degrees
    // become about 0.087.
    float cone = float(qDegreesToRadians(m_coneAngle) / 2.0);
    float delta = float(qDegreesToRadians(m_penumbraAngle));
    float beam = 2.0f;

    // The two vectors run in parallel: each token needs its value at the same index. The values
    // are addresses of the locals above, and a string is passed as the address of its char
    // pointer.
    std::vector<VtToken> tokens{"string __handleid", "intensity", "lightcolor"};
    std::vector<VtPointer> values{&idText, &intensity, color.c};
    if (m_type != AmbientLight) {
        tokens.push_back("from");
        values.push_back(from);
    }
    if (m_type == DistantLight || m_type == SpotLight) {
        tokens.push_back("to");
        values.push_back(to);
    }
    if (m_type == SpotLight) {
        tokens.insert(tokens.end(), {"coneangle", "conedeltaangle", "beamdistribution"});
        values.insert(values.end(), {&cone, &delta, &beam});
    }
    if (!shadow.isEmpty()) {
        tokens.push_back("shadowname");
        values.push_back(&mapText);
    }
    // A transform block, not an attribute block: the light must stay on for
    // the geometry that follows.
    ri->ViTransformBegin();
    VtLightHandle handle = ri->ViLightSourceV(shaderOf(m_type), VtInt(tokens.size()), tokens.data(), values.data());
    // If the renderer returns no handle, the light is addressed by the ID it was declared with. A
    // light that is off is still declared, then switched off explicitly.
    ri->ViIlluminate(handle ? handle : idText, m_on ? 1 : 0);
    ri->ViTransformEnd();
}

namespace {

// The bounds of everything the scene renders.
VxBoundingBox sceneBounds()
{
    VxBoundingBox box;
    if (!vxScene)
        return box;
    for (QListIterator<VxNode*> it = vxScene->nodeListIterator(); it.hasNext();) {
        const VxNode* node = it.next();
        // Both flags must be set, so a node hidden only in renders does not widen the shadow view.
        if (node->isVisible() && node->isVisibleInRender())
            box.add(node->getBoundingBox());
    }
    return box;
}

} // namespace

void VxLight::renderShadowCamera(VxRenderSettings& settings, VxCamera*)
{
    VxRenderer* ri = settings.renderEngine();
    const QMatrix4x4 world = getWorldTransform(currentTime());

    if (m_type == DistantLight) {
        // Only the direction matters: look at the scene from outside its bounds.
        VxBoundingBox bounds = sceneBounds();
        // With nothing to render, a cube of side 2 around the origin stands in, so the window and
        // clipping range still have a size.
        if (bounds.isEmpty()) {
            bounds.add(QVector3D(-1, -1, -1));
            bounds.add(QVector3D(1, 1, 1));
        }
        // Half the box's diagonal, with a floor for a scene that is a single point. The eye goes
        // two radii back from the centre; no corner is farther than one radius from it, so the
        // whole box lies ahead of the eye. For the cube above the radius is about 1.73 and the
        // distance about 3.46.
        const float radius = qMax(0.001f, (bounds.max - bounds.min).length() * 0.5f);
        const QVector3D direction = world.mapVector(QVector3D(0, 0, -1)).normalized();
        const QVector3D back = -direction;
        QVector3D side = world.mapVector(QVector3D(1, 0, 0));
        side = side - back * QVector3D::dotProduct(side, back);
        // The node's X axis, less its part along back, vanishes when it is parallel to back or
        // scaled to zero. A world axis then replaces it: X, or Y when back lies nearly along X, so
        // the next step has a usable length to normalize.
        if (side.lengthSquared() < 1e-12f)
            side = qAbs(back.x()) < 0.9f ? QVector3D(1, 0, 0) : QVector3D(0, 1, 0);
        side = (side - back * QVector3D::dotProduct(side, back)).normalized();
        QMatrix4x4 rotation;
        rotation.setColumn(0, QVector4D(side, 0));
        rotation.setColumn(1, QVector4D(QVector3D::crossProduct(back, side), 0));
        rotation.setColumn(2, QVector4D(back, 0));
        QMatrix4x4 eye;
        eye.translate(bounds.center() - direction * (2.0f * radius));
        const QMatrix4x4 view = vxemit::worldToView(eye * rotation);
        const VxBoundingBox seen = bounds.transformed(view);
        // The window is square and centred on the view axis, so the largest offset on either side
        // decides: x from -3 to 2 and y from -1 to 4 give 4, a window from -4 to 4.
        const float extent =
            qMax(qMax(qAbs(seen.min.x()), qAbs(seen.max.x())), qMax(qAbs(seen.min.y()), qAbs(seen.max.y())));
        ri->ViProjection("orthographic", VI_NULL);
        ri->ViScreenWindow(-extent, extent, -extent, extent);
        ri->ViClipping(qMax(0.001f, seen.min.z()), seen.max.z());
        vxemit::RiMatrix m(view);
        ri->ViConcatTransform(m.m);
        return;
    }

    // A spot light's view takes in the cone plus the penumbra, 60 + 5 = 65 degrees with the
    // defaults. Other kinds reaching this point keep 90 degrees and log a warning on every call.
    float fov = 90.0f;
    if (m_type == SpotLight)
        fov = float(m_coneAngle + m_penumbraAngle);
    else
        qWarning("%s: shadow maps are made for spot and distant lights only; rendering a 90 degree view down -Z",
                 qPrintable(getName()));
    ri->ViProjection("perspective", "fov", &fov, VI_NULL);
    vxemit::RiMatrix m(vxemit::worldToView(world));
    ri->ViConcatTransform(m.m);
}
