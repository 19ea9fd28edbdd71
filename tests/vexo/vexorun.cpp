/*
 * Runs vexo as a child process that shares the test process's folders and settings, waits for it
 * and collects its exit code and output, with small helpers for the files such runs read and
 * write.
 */
#include "vexorun.h"

#include "vxapp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace vexotest {

QProcessEnvironment vexoEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEXO_HOME"), vxApp->getHomePath());
    env.insert(QStringLiteral("VEXO_TEMP"), vxApp->getTempPath());
    env.insert(QStringLiteral("VEXO_SETTINGS"), vxApp->getSettingsFile());
    return env;
}

VexoRun vexo(const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(vexoEnvironment());
    p.start(QStringLiteral(VX_VEXO), args);
    VexoRun r;
    // After five minutes the child is killed and reaped, and the result keeps its defaults: -1 and
    // no output.
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means nothing after a crash, so -1 stands in for it.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QString writeFile(const QString& file, const QByteArray& text)
{
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(text) == text.size()) << file.toStdString();
    return file;
}

QImage readImage(const QString& file) { return QImage(file).convertToFormat(QImage::Format_RGBA8888); }

} // namespace vexotest
