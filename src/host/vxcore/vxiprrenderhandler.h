#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QList>

class VxCamera;
class VxLight;
class VxNode;
class VxRenderer;
class VxRenderHandler;
class VxRenderOptions;

// The host's door to a renderer's interactive render. Each renderer hands the
// host one handler (VxRenderer::setIPRRenderHandler); the host and its scripts
// start, pause, restart and stop interactive renders through it.
class VXCORE_EXPORT VxIPRRenderHandler : public VxBase
{
    Q_OBJECT

public:
    explicit VxIPRRenderHandler(QObject* parent = nullptr);
    ~VxIPRRenderHandler() override;

    virtual void destroy();
    virtual void setRenderer(VxRenderer* renderer);
    virtual bool render(VxRenderHandler* renderHandler, VxCamera* camera, const VxRenderOptions& options);
    virtual bool customRender(VxRenderHandler* renderHandler, VxCamera* camera, const QList<VxLight*>& lights,
                              const QList<VxNode*>& nodes, const VxRenderOptions& options);

public Q_SLOTS:
    virtual void addNode(VxNode* node);
    virtual void addLight(VxLight* light);
    virtual void activeCameraChanged(VxCamera* newCamera);
    virtual bool isRendering();
    virtual bool stopRendering();
    virtual bool pauseRendering();
    virtual bool restartRendering();
    virtual bool isPaused();
    // Lets a renderer's callbacks report progress from any thread.
    void emitRenderProgress(float percent);

Q_SIGNALS:
    void renderStarted();
    void renderProgress(float percent);
    void renderFinished();
    void unsupportedEdit();
};
