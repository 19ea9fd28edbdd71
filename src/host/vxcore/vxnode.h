#pragma once

#include "vxcore_export.h"
#include "vxelement.h"

// A node of the scene graph. Transforms, geometry and emission come with the
// scene objects that derive from it.
class VXCORE_EXPORT VxNode : public VxElement
{
    Q_OBJECT

public:
    explicit VxNode(const QString& name = QString(), QObject* parent = nullptr);
    ~VxNode() override;
};
