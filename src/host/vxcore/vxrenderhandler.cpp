/*
 * Gives a render's receiver its default behaviour: the begin, end and block callbacks do nothing,
 * so a subclass overrides those it needs, while plain setters fill the values the getters report.
 * No setter emits a signal.
 */
#include "vxrenderhandler.h"

#include "vxrenderdata.h"

VxRenderHandler::VxRenderHandler(QObject* parent) : VxBase(parent) {}
VxRenderHandler::~VxRenderHandler() = default;

void VxRenderHandler::beginRender() {}
void VxRenderHandler::endRender() {}
void VxRenderHandler::beginFrame(int) {}
void VxRenderHandler::endFrame() {}
void VxRenderHandler::receiveBlock(const VxRenderData&) {}
QColor VxRenderHandler::getBackgroundColor() const { return m_background; }
bool VxRenderHandler::isRegionRender() const { return false; }

QRect VxRenderHandler::getRegion() const
{
    // A null rectangle (width and height both 0) stands for no region set, so the whole image is
    // returned: 640 x 480 gives corners (0, 0) to (639, 479).
    return m_region.isNull() ? QRect(QPoint(0, 0), getImageSize()) : m_region;
}

QSize VxRenderHandler::getImageSize() const { return m_imageSize; }
int VxRenderHandler::getStartTime() const { return m_startTime; }
int VxRenderHandler::getFrameCount() const { return m_frameCount; }

void VxRenderHandler::setBackgroundColor(const QColor& color) { m_background = color; }
void VxRenderHandler::setRegion(const QRect& region) { m_region = region; }
void VxRenderHandler::setImageSize(const QSize& size) { m_imageSize = size; }
void VxRenderHandler::setStartTime(int ticks) { m_startTime = ticks; }
void VxRenderHandler::setFrameCount(int frames) { m_frameCount = frames; }

VxSpotRenderHandler::VxSpotRenderHandler(QObject* parent) : VxRenderHandler(parent) {}
VxSpotRenderHandler::~VxSpotRenderHandler() = default;
// Stays true even when no region was set.
bool VxSpotRenderHandler::isRegionRender() const { return true; }
