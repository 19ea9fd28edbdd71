#pragma once

#include "vxcore_export.h"

#include <QProxyStyle>

// The host's look: the platform's style, plus the metrics of the host's own
// panels, which Qt's styles know nothing of and answer with 0.
class VXCORE_EXPORT VxStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Margins and spacing of a panel's grids.
    static constexpr PixelMetric PM_PanelMargin = PixelMetric(PM_CustomBase + 0);
    // Indent of a group's contents.
    static constexpr PixelMetric PM_PanelIndent = PixelMetric(PM_CustomBase + 1);
    // Width of the "..." button beside a file field.
    static constexpr PixelMetric PM_BrowseButtonWidth = PixelMetric(PM_CustomBase + 2);

    VxStyle();
    ~VxStyle() override;

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

    // Makes the host's style the application's, once; needs a QApplication.
    static void install();
};
