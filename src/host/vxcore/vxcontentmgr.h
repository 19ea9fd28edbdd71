#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

// The host's content loading; announces when a load script runs.
class VXCORE_EXPORT VxContentMgr : public VxBase
{
    Q_OBJECT

public:
    explicit VxContentMgr(QObject* parent = nullptr);
    ~VxContentMgr() override;

Q_SIGNALS:
    void loadScriptStarting();
    void loadScriptFinished();
};
