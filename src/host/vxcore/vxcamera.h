#pragma once

#include "vxcore_export.h"
#include "vxnode.h"

class VxLight;

// A perspective camera looking along its node's -Z axis, with the
// headlight it lends a scene that needs one.
class VXCORE_EXPORT VxCamera : public VxNode
{
    Q_OBJECT

public:
    enum HeadlightMode { HeadlightOff, HeadlightWhenNoLights, HeadlightAlways };
    Q_ENUM(HeadlightMode)

    explicit VxCamera(const QString& name = QString(), QObject* parent = nullptr);
    ~VxCamera() override;

    // Field of view across the smaller side of the image, in degrees.
    double getFieldOfView() const;
    void setFieldOfView(double degrees);
    double getNearClip() const;
    double getFarClip() const;
    void setClipping(double nearClip, double farClip);

    HeadlightMode getHeadlightMode() const;
    void setHeadlightMode(HeadlightMode mode);
    // Whether the camera's headlight lights a render (forRender) or the
    // viewport, given whether the scene has lights of its own.
    virtual bool shouldDoHeadLight(bool hasLights, bool forRender) const;
    // A distant light pointing where the camera looks; owned by the camera.
    VxLight* getHeadlight() const;

    // Turns nothing and moves the camera back along its view until the box fits
    // the view of an image of that aspect (width / height), with clipping planes
    // around it. One undo step.
    virtual void frameBox(const VxBoundingBox& box, float aspect);

    // Before the world: image format, projection, clipping and the world-to-camera transform.
    virtual void renderCamera(VxRenderSettings& settings, float width, float height);
    // Inside the world: the camera's own coordinate system, "vexocamera".
    virtual void renderCameraWorld(VxRenderSettings& settings);

Q_SIGNALS:
    // Field of view or clipping changed.
    void projectionChanged();

private:
    double m_fov = 45.0;
    double m_near = 0.1;
    double m_far = 10000.0;
    HeadlightMode m_headlightMode = HeadlightWhenNoLights;
    VxLight* m_headlight = nullptr;
};
