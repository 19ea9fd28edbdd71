/*
 * Starts a tool as a child process and gathers its exit code and output, and reads and writes
 * whole files for the shader tests. The shaderdl function is run with the path of the built tool,
 * and it leaves the child's environment as inherited.
 */
#include "shadersupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace vxshaders {

ToolRun run(const QString& program, const QStringList& args, const QString& delightHome)
{
    QProcess process;
    if (!delightHome.isEmpty()) {
        // Starts from a copy of the system environment, because setProcessEnvironment replaces the
        // whole environment of the child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DELIGHT"), delightHome);
        process.setProcessEnvironment(env);
    }
    process.start(program, args);
    ToolRun r;
    // A guard against a hang, not a measure: a sanitized tool on a loaded machine is slow.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = process.exitCode();
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

ToolRun shaderdl(const QStringList& args) { return run(QStringLiteral(VX_SHADERDL), args); }

void writeText(const QString& path, const QByteArray& text)
{
    // QFile does not create missing folders, so the path to the file is made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace vxshaders
