/*
 * Keeps one colour and hands it to the settings' render engine as an imager parameter, by address;
 * the image's width and height play no part.
 */
#include "vxbackdrop.h"

#include "vxemit_p.h"
#include "vxrenderer.h"
#include "vxrendersettings.h"

VxBackdrop::VxBackdrop(QObject* parent) : VxBase(parent) {}
VxBackdrop::~VxBackdrop() = default;

QColor VxBackdrop::getColor() const { return m_color; }
void VxBackdrop::setColor(const QColor& color) { m_color = color; }

void VxBackdrop::renderBackdrop(VxRenderSettings& settings, int, int)
{
    vxemit::RiColor color(m_color);
    settings.renderEngine()->ViImager("background", "color bgcolor", color.c, VI_NULL);
}
