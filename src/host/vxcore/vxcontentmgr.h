#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <functional>

// The host's content loading; announces when a load script runs.
class VXCORE_EXPORT VxContentMgr : public VxBase
{
    Q_OBJECT

public:
    explicit VxContentMgr(QObject* parent = nullptr);
    ~VxContentMgr() override;

    // Runs a load script: announced before it starts and after it ends,
    // whether it succeeds or throws. Returns the script's result.
    bool runLoadScript(const std::function<bool()>& script);

Q_SIGNALS:
    void loadScriptStarting();
    void loadScriptFinished();
};
