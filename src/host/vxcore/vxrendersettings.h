#pragma once

#include "vxcore_export.h"

#include <QColor>

class VxRenderer;
class VxRenderOptions;

// What one render pass is: the renderer it is for, the options it renders
// with, whether it is a shadow pass or an interactive render, and its
// background. Scene objects emit themselves through it.
class VXCORE_EXPORT VxRenderSettings
{
public:
    VxRenderSettings(VxRenderer* renderer, const VxRenderOptions* options);
    ~VxRenderSettings();

    // The renderer the settings were made for; scene objects emit to it.
    VxRenderer* renderEngine() const { return m_renderer; }
    const VxRenderOptions* getRenderOptions() const { return m_options; }

    bool isShadowPass() const { return m_shadowPass; }
    void setShadowPass(bool on) { m_shadowPass = on; }
    bool isIPRRender() const { return m_iprRender; }
    void setIPRRender(bool on) { m_iprRender = on; }
    QColor getBackgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor& color) { m_background = color; }

private:
    VxRenderSettings(const VxRenderSettings&) = delete;
    VxRenderSettings& operator=(const VxRenderSettings&) = delete;

    VxRenderer* m_renderer;
    const VxRenderOptions* m_options;
    bool m_shadowPass = false;
    bool m_iprRender = false;
    QColor m_background = QColor(0, 0, 0, 255);
};
