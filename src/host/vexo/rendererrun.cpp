/*
 * Creates the plug-in's renderer, registers it and makes it active, then polls the interrupted
 * flag on a timer; the destructor undoes these steps.
 */
#include "rendererrun.h"

#include "commandsupport.h"
#include "vexohost.h"

#include "vxapp.h"
#include "vxprogress.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"

VexoRendererRun::VexoRendererRun() = default;

VexoRendererRun::~VexoRendererRun()
{
    m_watch.stop();
    // Without a renderer start() failed or was not called, and nothing was registered.
    if (!m_renderer)
        return;
    VxRenderMgr* renderers = vxApp->getRenderMgr();
    renderers->setActiveRenderer(nullptr);
    renderers->removeRenderer(m_renderer.get());
    // Deleted after the manager let go of it and before m_plugins, which it was created from.
    m_renderer.reset();
}

bool VexoRendererRun::start(QString* error)
{
    m_renderer.reset(vexoCreateRenderer(m_plugins, error));
    if (!m_renderer)
        return false;
    VxRenderMgr* renderers = vxApp->getRenderMgr();
    renderers->addRenderer(m_renderer.get());
    renderers->setActiveRenderer(m_renderer.get());
    // The event loop, which the renderer keeps turning, passes a Ctrl-C on.
    m_watch.setInterval(50);
    QObject::connect(&m_watch, &QTimer::timeout, [this] {
        if (interrupted) {
            VxProgress::cancelAll();
            m_renderer->requestStop();
        }
    });
    m_watch.start();
    return true;
}
