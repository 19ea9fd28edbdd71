#include "delightiprrenderhandler.h"

#include "delightiprrenderhandler_p.h"
#include "delightrenderer.h"

VxDelightIPRRenderHandler::VxDelightIPRRenderHandler(QObject* parent)
    : VxIPRRenderHandler(parent), d_ptr(new VxDelightIPRRenderHandlerPrivate)
{
}

VxDelightIPRRenderHandler::~VxDelightIPRRenderHandler() { delete d_ptr; }

void VxDelightIPRRenderHandler::destroy() { delete this; }

void VxDelightIPRRenderHandler::setRenderer(VxRenderer* renderer)
{
    Q_D(VxDelightIPRRenderHandler);
    d->renderer = qobject_cast<VxDelightRenderer*>(renderer);
}

VxDelightRenderer* VxDelightIPRRenderHandler::getRenderer()
{
    Q_D(VxDelightIPRRenderHandler);
    return d->renderer;
}
