/*
 * Lets the host register renderers and choose the active one, with a signal for each change of
 * choice.
 */
#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QList>
#include <QPointer>

class VxRenderer;
class VxRenderOptions;

// Keeps the host's renderers, the active one and the current render options.
class VXCORE_EXPORT VxRenderMgr : public VxBase
{
    Q_OBJECT

public:
    explicit VxRenderMgr(QObject* parent = nullptr);
    ~VxRenderMgr() override;

    VxRenderOptions* getRenderOptions() const;

    void addRenderer(VxRenderer* renderer);
    void removeRenderer(VxRenderer* renderer);
    QList<VxRenderer*> getRenderers() const;

    VxRenderer* getActiveRenderer() const;
    // Null means that no renderer is active.
    void setActiveRenderer(VxRenderer* renderer);

Q_SIGNALS:
    void activeRendererChanged(VxRenderer* renderer);

private:
    // Created once in the constructor with this manager as its parent, and never replaced.
    VxRenderOptions* m_options;
    QList<QPointer<VxRenderer>> m_renderers;
    QPointer<VxRenderer> m_active;
};
