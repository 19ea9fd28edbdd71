#include "vxnode.h"

VxNode::VxNode(const QString& name, QObject* parent) : VxElement(name, parent) {}

VxNode::~VxNode() = default;
