#pragma once

#include "vxcore_export.h"

#include <QString>
#include <QStringList>

// A kind of file offered by the host's file dialogs: a description and its
// extensions, given without dots and separated by spaces, commas or semicolons.
class VXCORE_EXPORT VxFileFilter
{
public:
    VxFileFilter(const QString& description = QString(), const QString& extensions = QString());

    QString getDescription() const { return m_description; }
    QStringList getExtensions() const { return m_extensions; }
    // "RIB Files (*.rib)"; every file when there is no extension.
    QString toDialogFilter() const;
    // Whether the file's extension is one of the filter's, in any case.
    bool matches(const QString& fileName) const;

private:
    QString m_description;
    QStringList m_extensions;
};
