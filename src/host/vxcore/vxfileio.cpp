/*
 * Splits paths by plain string work, without touching the disk, and turns names typed by a user
 * into usable file names. The path functions rest on two positions, the start of the last
 * component and its extension dot, so they agree on where a name and its extension begin.
 * getDistinctSafeFileNames builds on getSafeFileName and compares the results in lower case.
 */
#include "vxfileio.h"

#include <QFile>
#include <QSet>
#include <QVector>

namespace {

int nameStart(const QString& path) { return path.lastIndexOf(QLatin1Char('/')) + 1; }

// Index of the dot before the extension, or -1. A leading dot ("/a/.profile") starts a name, not an extension.
int extensionDot(const QString& path)
{
    const int start = nameStart(path);
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name lies before start: "/a/b.c/pic" has start 7 and dot 4, so it has no
    // extension.
    return dot > start ? dot : -1;
}

} // namespace

QString VxFileIO::getFileExtension(const QString& path)
{
    const int dot = extensionDot(path);
    return dot < 0 ? QString() : path.mid(dot + 1);
}

QString VxFileIO::getBaseFileName(const QString& path)
{
    const int start = nameStart(path);
    const int dot = extensionDot(path);
    return path.mid(start, dot < 0 ? -1 : dot - start);
}

QString VxFileIO::getFilePath(const QString& path)
{
    const int start = nameStart(path);
    if (start == 0)
        return QString();
    // The root keeps its slash so that the result is still a folder.
    return start == 1 ? QStringLiteral("/") : path.left(start - 1);
}

QString VxFileIO::getShortFileName(const QString& path) { return path.mid(nameStart(path)); }

QString VxFileIO::changeFileExtension(const QString& path, const QString& extension)
{
    const int dot = extensionDot(path);
    const QString stem = dot < 0 ? path : path.left(dot);
    return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

QString VxFileIO::getSafeFileName(const QString& name)
{
    QString safe;
    int bytes = 0;
    // By code point, so that a letter outside the basic plane is kept whole.
    for (const uint c : name.toUcs4()) {
        const bool keep =
            QChar::isLetterOrNumber(c) || QChar::isMark(c) || c == ' ' || c == '-' || c == '_' || c == '.';
        const QString part = keep ? QString::fromUcs4(&c, 1) : QStringLiteral("_");
        bytes += QFile::encodeName(part).size();
        // Tested before appending, so a character that takes several bytes is dropped whole rather
        // than cut in the middle.
        if (bytes > maxSafeNameBytes)
            break;
        safe += part;
    }
    return safe;
}

// The first pass gives each safe name to its first claimant, the second numbers the rest while
// avoiding the own names of later entries too. For "a", "A", "a_2" the second entry finds "A_2"
// reserved and becomes "A_3".
QStringList VxFileIO::getDistinctSafeFileNames(const QStringList& names)
{
    QStringList result;
    QSet<QString> own, taken;
    for (const QString& name : names)
        own.insert(getSafeFileName(name).toLower());
    QVector<int> later;
    for (int i = 0; i < names.size(); ++i) {
        const QString safe = getSafeFileName(names[i]);
        result.append(safe);
        if (taken.contains(safe.toLower()))
            later.append(i);
        else
            taken.insert(safe.toLower());
    }
    for (const int i : qAsConst(later)) {
        for (int n = 2;; ++n) {
            const QString candidate = result[i] + QStringLiteral("_%1").arg(n);
            if (!own.contains(candidate.toLower()) && !taken.contains(candidate.toLower())) {
                result[i] = candidate;
                taken.insert(candidate.toLower());
                break;
            }
        }
    }
    return result;
}
