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

Q_SIGNALS:
    void lightAdded(VxLight* light);
    void nodeAdded(VxNode* node);

public Q_SLOTS:
    VxDelightRenderer* getRenderer();

private:
    Q_DECLARE_PRIVATE(VxDelightIPRRenderHandler)
    VxDelightIPRRenderHandlerPrivate* d_ptr;
};
