/*
 * Counts nested redraw locks and asks the user for a single file through a modal Qt dialog. The
 * lock is just a counter to be queried; nothing here repaints. The window owns its viewport
 * manager as a Qt child.
 */
#include "vxmainwindow.h"

#include "vxfilefilter.h"

#include <QFileDialog>

VxViewportMgr::VxViewportMgr(QObject* parent) : VxBase(parent) {}
VxViewportMgr::~VxViewportMgr() = default;

void VxViewportMgr::lockRedraws() { ++m_locks; }

void VxViewportMgr::unlockRedraws()
{
    // A surplus unlock is ignored: at -1, the next lock would only bring the count back to 0 and
    // lock nothing.
    if (m_locks > 0)
        --m_locks;
}

bool VxViewportMgr::areRedrawsLocked() const { return m_locks > 0; }

VxMainWindow::VxMainWindow(QWidget* parent) : QMainWindow(parent), m_viewports(new VxViewportMgr(this)) {}
VxMainWindow::~VxMainWindow() = default;

VxViewportMgr* VxMainWindow::getViewportMgr() const { return m_viewports; }

bool VxMainWindow::doFileDialog(bool open, const QString& title, const QString& folder, const VxFileFilter& filter,
                                QString& result, int* filterIndex, QWidget* parent)
{
    // Qt's own dialog, so that the host looks and behaves the same on every desktop.
    QFileDialog dialog(parent ? parent : this, title, folder, filter.toDialogFilter());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // With the extensions "rib tif", typing "scene" saves to "scene.rib".
    if (!open && !filter.getExtensions().isEmpty())
        dialog.setDefaultSuffix(filter.getExtensions().first());
    // exec blocks until the dialog closes; on a cancel, result and filterIndex keep their values.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    result = dialog.selectedFiles().first();
    // The dialog offers one filter, so its index can only be 0.
    if (filterIndex)
        *filterIndex = 0;
    return true;
}
