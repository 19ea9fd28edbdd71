#pragma once

#include <QString>
#include <QStringList>

namespace vexotest {

struct VexoRun {
    int exitCode = -1; // -1: crashed or hung
    QString out;
    QString err;
};

// Runs vexo with the test run's own home, temporary folder and settings file.
VexoRun vexo(const QStringList& args);

} // namespace vexotest
