#include "vxmainwindow.h"

VxViewportMgr::VxViewportMgr(QObject* parent) : VxBase(parent) {}
VxViewportMgr::~VxViewportMgr() = default;

void VxViewportMgr::lockRedraws() { ++m_locks; }

void VxViewportMgr::unlockRedraws()
{
    if (m_locks > 0)
        --m_locks;
}

bool VxViewportMgr::areRedrawsLocked() const { return m_locks > 0; }

VxMainWindow::VxMainWindow(QWidget* parent) : QMainWindow(parent), m_viewports(new VxViewportMgr(this)) {}
VxMainWindow::~VxMainWindow() = default;

VxViewportMgr* VxMainWindow::getViewportMgr() const { return m_viewports; }
