/*
 * Carries renderer messages to the user and warns before a render when temporary space runs low.
 * The handler only queues text under gRenderMessageLock; postErrorEvent() later shows and empties
 * the queue.
 */
#include "delightmessages.h"

#include "delightmutexlocker.h"
#include "delightrenderer.h"
#include "delighttext.h"
#include "displaydata.h"

#include "vxapp.h"

#include <QMessageBox>
#include <QPushButton>

namespace {
const qint64 lowDiskSpace = 536870912; // 512 MiB
}

void renderMessageHandler(int code, int severity, const char* message)
{
    VxDelightMutexLocker lock(&gRenderMessageLock);
    gRenderMessages.append(QStringLiteral("3Delight message #%1 (Severity %2): %3")
                               .arg(code)
                               .arg(severity)
                               .arg(decodeRendererText(message)));
    // Released before the wake-up, so a woken thread does not run into a lock still held here.
    lock.unlock();
    wakeRenderWait(); // a frame rendering on its thread shows it at the next pump
}

// The status line gets just the oldest message, the log all of them. Clearing under the same lock
// means no message can arrive between the join and the clear and be lost.
void VxDelightRenderer::postErrorEvent()
{
    VxDelightMutexLocker lock(&gRenderMessageLock);
    if (gRenderMessages.isEmpty())
        return;
    vxApp->statusLine(gRenderMessages.first(), false);
    vxApp->log(gRenderMessages.join(QLatin1Char('\n')));
    gRenderMessages.clear();
}

bool VxDelightRenderer::checkDiskSpace()
{
    qint64 total = 0;
    qint64 available = 0;
    // A volume whose space cannot be told is not reported as full.
    if (!vxApp->getDiskSpace(vxApp->getTempPath(), &total, &available) || available >= lowDiskSpace)
        return true;

    QMessageBox box(QMessageBox::Warning, tr("Low Disk Space"),
                    tr("Your disk space is getting low! You may not have enough\ndisk space available for "
                       "temporary files during rendering."),
                    QMessageBox::NoButton, vxApp->getDialogParent());
    QPushButton* goOn = box.addButton(tr("Contin&ue"), QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(tr("&Cancel"), QMessageBox::ActionRole);
    box.setDefaultButton(cancel);
    box.exec();
    // True lets the render go on. Closing the box without choosing Continue counts as cancelling.
    return box.clickedButton() == goOn;
}
