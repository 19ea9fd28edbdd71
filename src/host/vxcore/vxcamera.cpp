#include "vxcamera.h"

VxCamera::VxCamera(const QString& name, QObject* parent) : VxNode(name, parent) {}

VxCamera::~VxCamera() = default;
