#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QColor>
#include <QRect>
#include <QSize>

class VxRenderData;

// The host object that receives a render's image: it is told when a render and
// each frame begin and end, receives the image block by block, and says what
// is to be rendered (size, region, frames). killRender() asks the renderer to stop.
class VXCORE_EXPORT VxRenderHandler : public VxBase
{
    Q_OBJECT

public:
    explicit VxRenderHandler(QObject* parent = nullptr);
    ~VxRenderHandler() override;

    virtual void beginRender();
    virtual void endRender();
    virtual void beginFrame();
    virtual void endFrame();
    virtual void receiveBlock(const VxRenderData& block);

    virtual QColor getBackgroundColor() const;
    virtual bool isRegionRender() const;
    // Inclusive corners, in pixels of the full image.
    virtual QRect getRegion() const;
    virtual QSize getImageSize() const;
    // Scene time of the first frame, in ticks.
    virtual int getStartTime() const;
    virtual int getFrameCount() const;

Q_SIGNALS:
    void killRender();
};

// A handler for a render of part of the image (a region render).
class VXCORE_EXPORT VxSpotRenderHandler : public VxRenderHandler
{
    Q_OBJECT

public:
    explicit VxSpotRenderHandler(QObject* parent = nullptr);
    ~VxSpotRenderHandler() override;

    bool isRegionRender() const override;
};
