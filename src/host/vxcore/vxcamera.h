#pragma once

#include "vxcore_export.h"
#include "vxnode.h"

class VXCORE_EXPORT VxCamera : public VxNode
{
    Q_OBJECT

public:
    explicit VxCamera(const QString& name = QString(), QObject* parent = nullptr);
    ~VxCamera() override;
};
