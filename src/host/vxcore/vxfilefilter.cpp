/*
 * Splits an extension list into bare extensions, then uses them for the dialog's filter text and
 * for matching file names; an empty list stands for every file in both.
 */
#include "vxfilefilter.h"

#include "vxfileio.h"

#include <QRegularExpression>

VxFileFilter::VxFileFilter(const QString& description, const QString& extensions) : m_description(description)
{
    // ".rib, tif;;exr" gives rib, tif and exr: a run of separators counts as one, and one leading
    // dot is dropped.
    for (QString e : extensions.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts)) {
        if (e.startsWith(QLatin1Char('.')))
            e.remove(0, 1);
        if (!e.isEmpty())
            m_extensions << e;
    }
}

QString VxFileFilter::toDialogFilter() const
{
    QStringList patterns;
    for (const QString& e : m_extensions)
        patterns << QStringLiteral("*.") + e;
    if (patterns.isEmpty())
        patterns << QStringLiteral("*");
    return QStringLiteral("%1 (%2)").arg(m_description, patterns.join(QLatin1Char(' ')));
}

bool VxFileFilter::matches(const QString& fileName) const
{
    if (m_extensions.isEmpty())
        return true;
    // The part after the last dot is what counts, so "a.tar.gz" is tested as "gz".
    return m_extensions.contains(VxFileIO::getFileExtension(fileName), Qt::CaseInsensitive);
}
