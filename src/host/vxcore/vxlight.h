#pragma once

#include "vxcore_export.h"
#include "vxnode.h"

class VXCORE_EXPORT VxLight : public VxNode
{
    Q_OBJECT

public:
    explicit VxLight(const QString& name = QString(), QObject* parent = nullptr);
    ~VxLight() override;
};
