#include "vxobject.h"

VxObject::VxObject(const QString& name, QObject* parent) : VxElement(name, parent)
{
    // objectChanged(VxNode*, VxObject*, VxObject*) may be queued or spied on.
    static const int registered = (qRegisterMetaType<VxNode*>(), qRegisterMetaType<VxObject*>());
    Q_UNUSED(registered)
}
VxObject::~VxObject() = default;

VxBoundingBox VxObject::getLocalBoundingBox() const { return VxBoundingBox(); }
void VxObject::renderObject(VxRenderSettings&, VxNode*) {}
