#include "vxlight.h"

VxLight::VxLight(const QString& name, QObject* parent) : VxNode(name, parent) {}

VxLight::~VxLight() = default;
