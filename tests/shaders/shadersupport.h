#pragma once

// What the shader tests share: running shaderdl, writing sources.

#include <QString>
#include <QStringList>

namespace vxshaders {

struct ToolRun
{
    int exitCode = -1; // -1 when the tool did not finish normally
    QString out;
    QString err;
};

ToolRun shaderdl(const QStringList& args);
ToolRun run(const QString& program, const QStringList& args, const QString& delightHome = QString());
void writeText(const QString& path, const QByteArray& text);
QByteArray readText(const QString& path);

} // namespace vxshaders
