#include "vxtarray.h"

#include <QtGlobal>

void reportArrayError(const char* file, unsigned line, const QString& message)
{
    QString where = QString::fromUtf8(file ? file : "");
    // Source paths are shortened from their source-tree folder on, whichever
    // separator the compiler wrote them with.
    int at = where.lastIndexOf(QStringLiteral("\\src\\"));
    if (at < 0)
        at = where.lastIndexOf(QStringLiteral("/src/"));
    if (at > 0)
        where = where.mid(at);
    const QString text = QStringLiteral("%1(%2): %3").arg(where).arg(line).arg(message);
    qWarning("%s", text.toUtf8().constData());
}
