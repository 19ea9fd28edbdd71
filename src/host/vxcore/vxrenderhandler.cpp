#include "vxrenderhandler.h"

#include "vxrenderdata.h"

VxRenderHandler::VxRenderHandler(QObject* parent) : VxBase(parent) {}
VxRenderHandler::~VxRenderHandler() = default;

void VxRenderHandler::beginRender() {}
void VxRenderHandler::endRender() {}
void VxRenderHandler::beginFrame() {}
void VxRenderHandler::endFrame() {}
void VxRenderHandler::receiveBlock(const VxRenderData&) {}
QColor VxRenderHandler::getBackgroundColor() const { return QColor(Qt::black); }
bool VxRenderHandler::isRegionRender() const { return false; }
QRect VxRenderHandler::getRegion() const { return QRect(QPoint(0, 0), getImageSize()); }
QSize VxRenderHandler::getImageSize() const { return QSize(640, 480); }
int VxRenderHandler::getStartTime() const { return 0; }
int VxRenderHandler::getFrameCount() const { return 1; }

VxSpotRenderHandler::VxSpotRenderHandler(QObject* parent) : VxRenderHandler(parent) {}
VxSpotRenderHandler::~VxSpotRenderHandler() = default;
bool VxSpotRenderHandler::isRegionRender() const { return true; }
