#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace vexotest {

struct VexoRun {
    int exitCode = -1; // -1: crashed or hung
    QString out;
    QString err;
};

// The environment that gives vexo the test run's own home, temporary folder and settings file.
QProcessEnvironment vexoEnvironment();

// Runs vexo with the test run's own home, temporary folder and settings file.
VexoRun vexo(const QStringList& args);

// Writes text to file (a failure fails the test) and returns file, for a scene or a script in one line.
QString writeFile(const QString& file, const QByteArray& text);

// An image as 8-bit RGBA, whatever its format on disk.
QImage readImage(const QString& file);

} // namespace vexotest
