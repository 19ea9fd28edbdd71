/*
 * Tracks renderers through guarded pointers, so it neither owns them nor keeps a dangling address
 * when one is destroyed.
 */
#include "vxrendermgr.h"

#include "vxrenderer.h"
#include "vxrenderoptions.h"

VxRenderMgr::VxRenderMgr(QObject* parent) : VxBase(parent), m_options(new VxRenderOptions(this)) {}

VxRenderMgr::~VxRenderMgr() = default;

VxRenderOptions* VxRenderMgr::getRenderOptions() const { return m_options; }

void VxRenderMgr::addRenderer(VxRenderer* renderer)
{
    if (renderer && !getRenderers().contains(renderer))
        m_renderers.append(renderer);
}

void VxRenderMgr::removeRenderer(VxRenderer* renderer)
{
    // Passing null here drops the entries of destroyed renderers.
    m_renderers.removeAll(renderer);
    if (m_active == renderer)
        setActiveRenderer(nullptr);
}

QList<VxRenderer*> VxRenderMgr::getRenderers() const
{
    QList<VxRenderer*> list;
    // Entries of destroyed renderers have turned null and are skipped.
    for (const QPointer<VxRenderer>& r : m_renderers)
        if (r)
            list.append(r);
    return list;
}

VxRenderer* VxRenderMgr::getActiveRenderer() const { return m_active.data(); }

void VxRenderMgr::setActiveRenderer(VxRenderer* renderer)
{
    if (renderer == m_active)
        return;
    // Stored before the signal, so slots that ask getActiveRenderer() get the new one.
    m_active = renderer;
    Q_EMIT activeRendererChanged(renderer);
}
