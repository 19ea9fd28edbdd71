#include "delightiprcontext.h"

#include "vxiprrenderhandler.h"

VxDelightIPRContext::VxDelightIPRContext(VxIPRRenderHandler* handler, QObject* parent)
    : QObject(parent), iprHandler(handler)
{
}

VxDelightIPRContext::~VxDelightIPRContext() = default;

VxIPRRenderHandler* VxDelightIPRContext::getIPRHandler() const { return iprHandler.data(); }
void VxDelightIPRContext::setIPRHandler(VxIPRRenderHandler* handler) { iprHandler = handler; }
