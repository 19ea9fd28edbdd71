#pragma once

#include "rendersettings.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "vxcamera.h"

// What a scene file gives beyond the scene's nodes, lights and backdrop
// (which go to vxScene): its cameras, which it owns, the active one, the
// frame rate and its render settings.
class VexoScene : public QObject
{
    Q_OBJECT

public:
    explicit VexoScene(QObject* parent = nullptr);
    ~VexoScene() override;

    QList<VxCamera*> cameras() const;
    void addCamera(VxCamera* camera);
    VxCamera* activeCamera() const { return m_active.data(); }
    void setActiveCamera(VxCamera* camera) { m_active = camera; }

    // Ticks of one frame: 4800 / frames per second.
    int timeStep() const { return m_timeStep; }
    void setTimeStep(int ticks) { m_timeStep = ticks; }

    // Where the renderer finds the scene's compiled shaders, ahead of the standard ones.
    QStringList shaderPaths() const { return m_shaderPaths; }
    void setShaderPaths(const QStringList& folders) { m_shaderPaths = folders; }

    // Image size, frame range and render options the scene asks for.
    VexoRenderSettings& renderSettings() { return m_render; }
    const VexoRenderSettings& renderSettings() const { return m_render; }

private:
    QList<QPointer<VxCamera>> m_cameras;
    QPointer<VxCamera> m_active;
    int m_timeStep = 160;
    QStringList m_shaderPaths;
    VexoRenderSettings m_render;
};
