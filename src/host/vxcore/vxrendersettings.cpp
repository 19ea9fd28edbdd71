/*
 * Ties a pass to a renderer and options it does not delete.
 */
#include "vxrendersettings.h"

VxRenderSettings::VxRenderSettings(VxRenderer* renderer, const VxRenderOptions* options)
    : m_renderer(renderer), m_options(options)
{
}

VxRenderSettings::~VxRenderSettings() = default;
