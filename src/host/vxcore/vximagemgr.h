#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

// The images of the scene; the operations on them come with texture handling.
class VXCORE_EXPORT VxImageMgr : public VxBase
{
    Q_OBJECT

public:
    explicit VxImageMgr(QObject* parent = nullptr);
    ~VxImageMgr() override;
};
