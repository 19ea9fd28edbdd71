#pragma once

#include "vxiprrenderhandler.h"

class VxDelightRenderer;
class VxDelightIPRRenderHandlerPrivate;

// This renderer's IPR handler: the host and its scripts start, pause,
// restart, stop and query interactive renders through it.
class VxDelightIPRRenderHandler : public VxIPRRenderHandler
{
    Q_OBJECT

public:
    explicit VxDelightIPRRenderHandler(QObject* parent = nullptr);
    ~VxDelightIPRRenderHandler() override;

    void destroy() override;
    // Keeps the renderer if it is a VxDelightRenderer; anything else leaves none.
    void setRenderer(VxRenderer* renderer) override;
    bool render(VxRenderHandler* renderHandler, VxCamera* camera, const VxRenderOptions& options) override;
    bool customRender(VxRenderHandler* renderHandler, VxCamera* camera, const QList<VxLight*>& lights,
                      const QList<VxNode*>& nodes, const VxRenderOptions& options) override;

Q_SIGNALS:
    void lightAdded(VxLight* light);
    void nodeAdded(VxNode* node);

public Q_SLOTS:
    void addNode(VxNode* node) override;
    void addLight(VxLight* light) override;
    void activeCameraChanged(VxCamera* newCamera) override;
    bool isRendering() override;
    bool stopRendering() override;
    // Pauses nest: only the outermost pair suspends and resumes the render.
    bool pauseRendering() override;
    bool restartRendering() override;
    bool isPaused() override;
    VxDelightRenderer* getRenderer();

protected:
    bool event(QEvent* event) override;

private:
    Q_DECLARE_PRIVATE(VxDelightIPRRenderHandler)
    VxDelightIPRRenderHandlerPrivate* d_ptr;
};
