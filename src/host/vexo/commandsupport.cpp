/*
 * Turns SIGINT and SIGTERM into one shared flag and gives the commands their common parsing, file
 * naming and error output. The handler only sets interrupted, so a command stops where its own
 * code looks at the flag, and nothing here sets it back. catchInterrupts installs the handler for
 * good, while InterruptGuard puts back what was there before. The parsers write their target on
 * success alone.
 */
#include "commandsupport.h"

#include "vxfileio.h"

#include <QRegularExpression>
#include <QSize>
#include <QStringList>

#include <csignal>
#include <cstdio>

std::atomic<bool> interrupted{false};

namespace {
extern "C" void onInterrupt(int) { interrupted = true; }
} // namespace

int failure(const QString& message, int code)
{
    std::fprintf(stderr, "vexo: %s\n", qPrintable(message));
    return code;
}

void catchInterrupts()
{
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

InterruptGuard::InterruptGuard()
{
    m_previous = std::signal(SIGINT, onInterrupt);
    // A scheduler cancels or requeues a task with SIGTERM.
    m_previousTerm = std::signal(SIGTERM, onInterrupt);
}

InterruptGuard::~InterruptGuard()
{
    // signal returns SIG_ERR when it failed, which is no handler that could be put back.
    std::signal(SIGINT, m_previous == SIG_ERR ? SIG_DFL : m_previous);
    std::signal(SIGTERM, m_previousTerm == SIG_ERR ? SIG_DFL : m_previousTerm);
}

bool parseImageSize(const QString& text, QSize* size, QString* error)
{
    // "640" and "1x2x3" do not give two parts, so okW and okH stay false and the text is refused.
    const QStringList wh = text.split(QLatin1Char('x'));
    bool okW = false, okH = false;
    const int w = wh.size() == 2 ? wh[0].toInt(&okW) : 0;
    const int h = wh.size() == 2 ? wh[1].toInt(&okH) : 0;
    if (!okW || !okH || w < 1 || h < 1 || w > 16384 || h > 16384) {
        *error = QStringLiteral("expected WIDTHxHEIGHT, each from 1 to 16384, not \"%1\"").arg(text);
        return false;
    }
    *size = QSize(w, h);
    return true;
}

bool parseByteSize(const QString& text, qint64* bytes, QString* error)
{
    QString number = text.trimmed().toUpper();
    int shift = 0;
    const QString units = QStringLiteral("KMGT");
    if (!number.isEmpty() && units.contains(number.back())) {
        // K gives 10, M 20, G 30, T 40: 2G is 2 times 2 to the 30th, 2147483648.
        shift = 10 * (units.indexOf(number.back()) + 1);
        number.chop(1);
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    const double scaled = value * double(1LL << shift);
    // The bound lies below the largest qint64, so the cast cannot overflow; !(value > 0) refuses
    // NaN too.
    if (!ok || !(value > 0) || scaled > 9.0e18) {
        *error = QStringLiteral("expected a size such as 500M or 2G, not \"%1\"").arg(text);
        return false;
    }
    *bytes = qint64(scaled);
    return true;
}

bool takeOptionValue(const QStringList& args, int& i, QString& target, QString* error)
{
    if (i + 1 >= args.size()) {
        *error = args.at(i) + QStringLiteral(" needs a value");
        return false;
    }
    target = args.at(++i);
    return true;
}

QStringList distinctFileNames(const QString& command, const QStringList& names, const QString& extension)
{
    const QStringList files = VxFileIO::getDistinctSafeFileNames(names);
    for (int i = 0; i < names.size(); ++i) {
        const QString own = VxFileIO::getSafeFileName(names[i]);
        if (files[i] == own)
            continue;
        // Finds whose file name stands in the way, ignoring case.
        const int holder = files.indexOf(
            QRegularExpression(QRegularExpression::escape(own), QRegularExpression::CaseInsensitiveOption));
        std::fprintf(stderr, "vexo: %s: \"%s\" is written as %s.%s: %s.%s is \"%s\"'s\n", qPrintable(command),
                     qPrintable(names[i]), qPrintable(files[i]), qPrintable(extension), qPrintable(files[holder]),
                     qPrintable(extension), qPrintable(names[holder]));
    }
    return files;
}
