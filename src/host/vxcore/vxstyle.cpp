/*
 * Answers the panels' own metrics with fixed pixel sizes and leaves the rest to the proxied style.
 */
#include "vxstyle.h"

#include <QApplication>

VxStyle::VxStyle() = default;
VxStyle::~VxStyle() = default;

int VxStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_PanelMargin)
        return 4;
    if (metric == PM_PanelIndent)
        return 12;
    if (metric == PM_BrowseButtonWidth)
        return 28;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void VxStyle::install()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // A second call keeps the style already in place, since setting a new one would delete it.
    if (qobject_cast<VxStyle*>(QApplication::style()))
        return;
    QApplication::setStyle(new VxStyle); // the application owns it
}
