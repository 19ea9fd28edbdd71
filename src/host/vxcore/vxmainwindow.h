#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QMainWindow>

class VxFileFilter;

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

    // Asks for a file to open (open true: it must exist) or to save to, from
    // folder on, among the filter's files. True with the chosen path in
    // result, and the filter's index when asked; false if the user cancelled.
    // A saved file without an extension gets the filter's first.
    bool doFileDialog(bool open, const QString& title, const QString& folder, const VxFileFilter& filter,
                      QString& result, int* filterIndex = nullptr, QWidget* parent = nullptr);

private:
    VxViewportMgr* m_viewports;
};
