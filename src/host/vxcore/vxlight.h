#pragma once

#include "vxcore_export.h"
#include "vxnode.h"

#include <QColor>

class VxCamera;
class VxRenderSettings;

// A light of the scene. It shines along its node's -Z axis (spot and
// distant lights) from its node's origin.
class VXCORE_EXPORT VxLight : public VxNode
{
    Q_OBJECT

public:
    enum LightType { AmbientLight, DistantLight, PointLight, SpotLight };
    Q_ENUM(LightType)
    // 1 is the shadow-map kind; 2 asks for ray-traced shadows.
    enum ShadowType { NoShadow = 0, ShadowMap = 1, RayTracedShadow = 2 };
    Q_ENUM(ShadowType)

    explicit VxLight(const QString& name = QString(), LightType type = PointLight, QObject* parent = nullptr);
    ~VxLight() override;

    LightType getLightType() const;
    void setLightType(LightType type);
    bool isOn() const;
    void setOn(bool on);
    int getShadowType() const;
    void setShadowType(int type);
    double getIntensity() const;
    void setIntensity(double intensity);
    QColor getColor() const;
    void setColor(const QColor& color);
    // Full cone angle and the width of its soft edge, in degrees.
    double getConeAngle() const;
    void setConeAngle(double degrees);
    double getPenumbraAngle() const;
    void setPenumbraAngle(double degrees);

    // The handle the light is declared under in a render; unique in the process.
    QString getLightID() const;

    // Declares the light under getLightID(), in world space, on or off as
    // isOn() says; shadowMap names the map it reads, or is empty. A light of
    // the ray-traced kind given no map names "raytrace".
    virtual void renderLight(VxRenderSettings& settings, const QString& shadowMap);
    // The light's view for its shadow map: projection and transform.
    virtual void renderShadowCamera(VxRenderSettings& settings, VxCamera* camera);

private:
    LightType m_type;
    bool m_on = true;
    int m_shadowType = NoShadow;
    double m_intensity = 1.0;
    QColor m_color = QColor(255, 255, 255);
    double m_coneAngle = 60.0;
    double m_penumbraAngle = 5.0;
};
