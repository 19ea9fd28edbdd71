#pragma once

#include "vxcore_export.h"

#include <QObject>

// Root of the host's object hierarchy.
class VXCORE_EXPORT VxBase : public QObject
{
    Q_OBJECT

public:
    explicit VxBase(QObject* parent = nullptr);
    ~VxBase() override;
};
