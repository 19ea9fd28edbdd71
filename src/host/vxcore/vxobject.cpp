#include "vxobject.h"

VxObject::VxObject(const QString& name, QObject* parent) : VxElement(name, parent) {}
VxObject::~VxObject() = default;

VxBoundingBox VxObject::getLocalBoundingBox() const { return VxBoundingBox(); }
void VxObject::renderObject(VxRenderSettings&, VxNode*) {}
