#pragma once

#include "vxpluginmgr.h"

#include <QString>
#include <QTimer>

#include <memory>

class VxRenderer;

// The 3Delight renderer loaded for one command (render, ipr, bake, convert): the host's active
// renderer while this lives. Ctrl-C cancels the progress shown and asks the
// renderer to stop.
class VexoRendererRun
{
public:
    VexoRendererRun();
    ~VexoRendererRun();

    // Loads the plug-in and creates the renderer; false with a reason.
    bool start(QString* error);
    VxRenderer* renderer() const { return m_renderer.get(); }

private:
    VexoRendererRun(const VexoRendererRun&) = delete;
    VexoRendererRun& operator=(const VexoRendererRun&) = delete;

    VxPluginMgr m_plugins;
    std::unique_ptr<VxRenderer> m_renderer;
    QTimer m_watch;
};
