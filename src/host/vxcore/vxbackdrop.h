#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QColor>

class VxRenderSettings;

// The scene's background.
class VXCORE_EXPORT VxBackdrop : public VxBase
{
    Q_OBJECT

public:
    explicit VxBackdrop(QObject* parent = nullptr);
    ~VxBackdrop() override;

    QColor getColor() const;
    void setColor(const QColor& color);

    // Fills the image's background: an imager "background" with its colour.
    virtual void renderBackdrop(VxRenderSettings& settings, int width, int height);

private:
    QColor m_color = QColor(0, 0, 0);
};
