/*
 * Helpers for GUI and image tests that run under a live application object. Modal dialogs are
 * answered by polling timers owned by the application, so an answer has to be armed before the
 * call that opens the dialog and blocks. Waiting also pumps the event loop, which lets timers and
 * queued calls run meanwhile. The image comparisons turn a size mismatch into a large result
 * instead of reading past the shorter buffer.
 */
#include "testsupport.h"

#include "vxapp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vxtest {

QString makeTempDir(const QString& name)
{
    // Eight hex digits of a fresh UUID keep folders apart when tests reuse a name.
    const QString path = vxApp->getTempPath() + QStringLiteral("/") + name + QStringLiteral("-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(path);
    return path;
}

void answerNextModal(std::function<void(QWidget*)> answer)
{
    // The parent and object name are how cancelModalAnswers finds timers that never met a dialog.
    auto timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("vxtest-modal-answer"));
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer]() {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Retired before answering, because the answer may spin a nested event loop in which
            // this timer would fire again. Deletion is deferred since its own slot is still
            // running.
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
        // Without an exact text match the box is still dismissed, so the blocked caller returns.
        box->reject();
    });
}

bool waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last check after the deadline counts work finished by the final round of events.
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
        // A thread may end between the listing and this open; it is then left out.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    names.sort();
    return names;
}

int largestDifference(const QImage& a, const QImage& b, const std::function<bool(int x, int y)>& keep)
{
    if (a.size() != b.size())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888), y = b.convertToFormat(QImage::Format_RGBA8888);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int col = 0; col < x.width(); ++col) {
            if (keep && !keep(col, row))
                continue;
            for (int c = 4 * col; c < 4 * col + 4; ++c)
                largest = std::max(largest, std::abs(int(p[c]) - int(q[c])));
        }
    }
    return largest;
}

int largestDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    if (a.size() != b.size())
        return 255;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

int pixelsDiffering(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    if (a.size() != b.size())
        return int(std::max(a.size(), b.size()) / 4);
    int n = 0;
    // Whole RGBA pixels only: 10 bytes compare as two pixels, and the last two bytes are ignored.
    for (size_t i = 0; i + 4 <= a.size(); i += 4)
        n += !std::equal(a.begin() + long(i), a.begin() + long(i) + 4, b.begin() + long(i));
    return n;
}

} // namespace vxtest
