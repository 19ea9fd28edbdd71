/*
 * Lets a test make folders, wait on the event loop, and have a dialog answered while the call that
 * opened it still blocks. answerNextModal leaves a named polling timer on qApp,
 * clickInNextMessageBox builds on it, and cancelModalAnswers finds waiting timers by that name.
 */
#include "testsupport.h"

#include "vxapp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace vxtest {

QString makeTempDir(const QString& name)
{
    const QString path = vxApp->getTempPath() + QStringLiteral("/") + name + QStringLiteral("-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(path);
    return path;
}

void answerNextModal(std::function<void(QWidget*)> answer)
{
    auto timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("vxtest-modal-answer"));
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer]() {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before answer runs: answer may spin the event loop, and another tick would
            // answer a second time.
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

void cancelModalAnswers()
{
    for (QTimer* timer : qApp->findChildren<QTimer*>(QStringLiteral("vxtest-modal-answer"), Qt::FindDirectChildrenOnly))
        delete timer;
}

void clickInNextMessageBox(const QString& buttonText)
{
    answerNextModal([buttonText](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            w->close();
            return;
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == buttonText) {
                b->click();
                return;
            }
        // No button has this text; without the reject the dialog would stay open and block the
        // test.
        box->reject();
    });
}

bool waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // The last event pass may have made the condition true, so it is tested once more.
        if (deadline.hasExpired())
            return pred();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QStringList threadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        // A thread can end between the listing and the open; it is then left out.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    names.sort();
    return names;
}

} // namespace vxtest
