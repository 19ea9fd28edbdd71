// vexo compile and vexo describe: the host asks its renderer to compile a
// shader source and to describe a compiled shader, as its material editor does.

#include "vexocommands.h"

#include "vxapp.h"
#include "vxclassfactory.h"
#include "vxfileio.h"
#include "vxpluginmgr.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxshaderdescription.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// The first renderer the plug-ins offer that compiles shaders.
std::unique_ptr<VxRenderer> shaderRenderer(VxPluginMgr& plugins, QString* error)
{
    for (const QString& file : plugins.findPluginFiles(vxApp->getPluginsPath())) {
        QString why;
        if (!plugins.loadPlugin(file, &why))
            *error += why + QLatin1Char('\n');
    }
    for (VxClassFactory* factory : plugins.getClassFactories()) {
        std::unique_ptr<QObject> object(factory->createInstance());
        if (auto* renderer = qobject_cast<VxRenderer*>(object.get());
            renderer && !renderer->getShaderExtension().isEmpty()) {
            object.release();
            return std::unique_ptr<VxRenderer>(renderer);
        }
    }
    *error += QStringLiteral("no plug-in in %1 offers a renderer that compiles shaders").arg(vxApp->getPluginsPath());
    return nullptr;
}

QString number(float v) { return QString::number(double(v), 'g', 7); }

} // namespace

int vexoCompile(const QStringList& args)
{
    QString source;
    QStringList includes;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-I") && i + 1 < args.size()) {
            includes << QFileInfo(args[++i]).absoluteFilePath();
        } else if (!args[i].startsWith(QLatin1Char('-')) && source.isEmpty()) {
            source = args[i];
        } else {
            std::fprintf(stderr, "vexo compile: unexpected argument \"%s\"\nusage: vexo compile SOURCE [-I DIR]...\n",
                         qPrintable(args[i]));
            return 2;
        }
    }
    if (source.isEmpty()) {
        std::fprintf(stderr, "usage: vexo compile SOURCE [-I DIR]...\n");
        return 2;
    }
    VxPluginMgr plugins;
    QString error;
    std::unique_ptr<VxRenderer> renderer = shaderRenderer(plugins, &error);
    if (!renderer) {
        std::fprintf(stderr, "vexo: %s\n", qPrintable(error.trimmed()));
        return 1;
    }
    // The renderer's compile takes no include folders: they reach the compiler through its environment.
    if (!includes.isEmpty())
        qputenv("SHADERDL_INCLUDE_PATH", QDir::toNativeSeparators(includes.join(QDir::listSeparator())).toLocal8Bit());
    QString output;
    const QString compiled =
        renderer->compileShader(QDir::fromNativeSeparators(QFileInfo(source).absoluteFilePath()), output);
    QTextStream out(stdout);
    out << output;
    if (!QFileInfo::exists(compiled)) {
        out.flush();
        std::fprintf(stderr, "vexo: %s was not compiled\n", qPrintable(source));
        return 1;
    }
    out << "Compiled: " << compiled << "\n";
    return 0;
}

int vexoDescribe(const QStringList& args)
{
    if (args.size() != 1 || args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: vexo describe COMPILED\n");
        return 2;
    }
    VxPluginMgr plugins;
    QString error;
    std::unique_ptr<VxRenderer> renderer = shaderRenderer(plugins, &error);
    if (!renderer) {
        std::fprintf(stderr, "vexo: %s\n", qPrintable(error.trimmed()));
        return 1;
    }
    const QString path = QDir::fromNativeSeparators(args[0]);
    std::unique_ptr<VxShaderDescription> d(renderer->getShaderDescription(path));
    if (!d) {
        std::fprintf(stderr, "vexo: %s is not a compiled shader the renderer can describe\n", qPrintable(args[0]));
        return 1;
    }
    QTextStream out(stdout);
    out << "Kind: " << VxShaderDescription::typeName(d->getType()) << "\n"
        << "Name: " << VxFileIO::getBaseFileName(path) << "\n"
        << "Parameters: " << d->getParameterCount() << "\n";
    const QStringList header{QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("storage"),
                             QStringLiteral("default")};
    QList<QStringList> rows{header};
    for (int i = 0; i < d->getParameterCount(); ++i) {
        const VxShaderParameter* p = d->getParameter(i);
        const QString value = p->getType() == VxShaderParameter::Float
                                  ? number(p->getValue(0))
                                  : QStringLiteral("%1 %2 %3")
                                        .arg(number(p->getValue(0)), number(p->getValue(1)), number(p->getValue(2)));
        rows << QStringList{p->getName(), VxShaderDescription::parameterTypeName(p->getType()), p->getStorage(), value};
    }
    QVector<int> widths(header.size(), 0);
    for (const QStringList& row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], int(row[c].size()));
    for (const QStringList& row : rows) {
        QString line = QStringLiteral("  ");
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        out << line << "\n";
    }
    return 0;
}
