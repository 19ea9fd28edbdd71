#pragma once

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

} // namespace vexotest
