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
    // frameIndex counts the frames of the render from 0.
    virtual void beginFrame(int frameIndex);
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

    // What the host sets up before it hands the handler to a renderer.
    void setBackgroundColor(const QColor& color);
    void setRegion(const QRect& region);
    void setImageSize(const QSize& size);
    void setStartTime(int ticks);
    void setFrameCount(int frames);

Q_SIGNALS:
    void killRender();

private:
    QColor m_background = QColor(0, 0, 0, 255);
    QRect m_region;
    QSize m_imageSize = QSize(640, 480);
    int m_startTime = 0;
    int m_frameCount = 1;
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
