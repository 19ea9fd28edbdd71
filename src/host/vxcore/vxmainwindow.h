#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QMainWindow>

// Redraws of the host's viewports; locks nest.
class VXCORE_EXPORT VxViewportMgr : public VxBase
{
    Q_OBJECT

public:
    explicit VxViewportMgr(QObject* parent = nullptr);
    ~VxViewportMgr() override;

    void lockRedraws();
    void unlockRedraws();
    bool areRedrawsLocked() const;

private:
    int m_locks = 0;
};

// The host's main window, present only when the host runs with a user interface.
class VXCORE_EXPORT VxMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit VxMainWindow(QWidget* parent = nullptr);
    ~VxMainWindow() override;

    VxViewportMgr* getViewportMgr() const;

private:
    VxViewportMgr* m_viewports;
};
