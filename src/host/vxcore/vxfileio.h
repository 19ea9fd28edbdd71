#pragma once

#include "vxcore_export.h"

#include <QString>
#include <QStringList>

// Path helpers of the host. Paths use "/"; a path that ends in "/" has no file name.
class VXCORE_EXPORT VxFileIO
{
public:
    // "tif" for "/a/b.c/pic.tif"; empty without an extension.
    static QString getFileExtension(const QString& path);
    // "pic" for "/a/b.c/pic.tif".
    static QString getBaseFileName(const QString& path);
    // "/a/b.c" for "/a/b.c/pic.tif"; empty for a bare file name.
    static QString getFilePath(const QString& path);
    // "pic.tif" for "/a/b.c/pic.tif".
    static QString getShortFileName(const QString& path);
    // "/a/b.c/pic.tdl" for ("/a/b.c/pic.tif", "tdl"); the extension is given without a dot.
    static QString changeFileExtension(const QString& path, const QString& extension);
    // name made fit to be part of a file name on any file system, whatever
    // the user typed: letters and digits of any script, marks, space, "-",
    // "_" and "." stay, every other character (separators, ":", "*", control
    // characters, ...) becomes "_", and the result is cut to at most
    // maxSafeNameBytes bytes in the file system's encoding.
    static QString getSafeFileName(const QString& name);
    // The safe names of several things whose files go into one folder, each
    // distinct from the others even where the file system ignores case: the
    // first to claim a safe name keeps it, a later one with the same safe name
    // gets "_2", "_3", ... after it, never a name another one has of its own.
    static QStringList getDistinctSafeFileNames(const QStringList& names);
    static const int maxSafeNameBytes = 128;
};
