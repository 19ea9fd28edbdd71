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
#include <functional>
#include <memory>

namespace {

// Runs work with the first renderer the plug-ins offer that compiles shaders.
int withShaderRenderer(const std::function<int(VxRenderer&)>& work)
{
    // Declared ahead of the objects the factories make, so the manager outlives the renderer that
    // work runs on.
    VxPluginMgr plugins;
    QString error;
    for (const QString& file : plugins.findPluginFiles(vxApp->getPluginsPath())) {
        QString why;
        // A plug-in that fails to load does not end the search. Its reason is kept and printed
        // only if no renderer turns up.
        if (!plugins.loadPlugin(file, &why))
            error += why + QStringLiteral("; ");
    }
    for (VxClassFactory* factory : plugins.getClassFactories()) {
        // The instance is owned by this round of the loop: one that is no renderer, or has no
        // shader extension, is deleted before the next factory is tried. The chosen one lives
        // until work has returned, so work must not keep a reference to it.
        std::unique_ptr<QObject> object(factory->createInstance());
        auto* renderer = qobject_cast<VxRenderer*>(object.get());
        if (renderer && !renderer->getShaderExtension().isEmpty())
            return work(*renderer);
    }
    std::fprintf(stderr, "vexo: %sno plug-in in %s offers a renderer that compiles shaders\n", qPrintable(error),
                 qPrintable(vxApp->getPluginsPath()));
    return 1;
}

// Seven significant digits hide the noise of widening a float: 0.1f becomes 0.100000001 as a
// double but prints as 0.1. The g format also drops trailing zeros, so 1.0f prints as 1.
QString number(float v) { return QString::number(double(v), 'g', 7); }

// Declared here because the two commands use them before their definitions. They share their names
// with nothing outside this unnamed namespace.
int compile(VxRenderer& renderer, const QString& source);
int describe(VxRenderer& renderer, const QString& compiled);

} // namespace

int vexoCompile(const QStringList& args)
{
    QString source;
    QStringList includes;
    for (int i = 0; i < args.size(); ++i) {
        // A trailing -I with no folder after it fails this test, and the next one because of its
        // dash, so it ends in the usage error. So does a second source.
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
    // The renderer's compile takes no include folders: they reach the compiler through its environment.
    if (!includes.isEmpty())
        qputenv("SHADERDL_INCLUDE_PATH", QDir::toNativeSeparators(includes.join(QDir::listSeparator())).toLocal8Bit());
    // The plug-ins are loaded inside this call, after the include path has been put in the
    // environment. Capturing by reference is fine because the work is done before the call
    // returns.
    return withShaderRenderer([&](VxRenderer& renderer) { return compile(renderer, source); });
}

int vexoDescribe(const QStringList& args)
{
    if (args.size() != 1 || args[0].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: vexo describe COMPILED\n");
        return 2;
    }
    return withShaderRenderer([&](VxRenderer& renderer) { return describe(renderer, args[0]); });
}

namespace {

int compile(VxRenderer& renderer, const QString& source)
{
    QString output;
    // The renderer gets an absolute path with forward slashes, so the result does not hang on how
    // the user typed it.
    const QString compiled =
        renderer.compileShader(QDir::fromNativeSeparators(QFileInfo(source).absoluteFilePath()), output);
    QTextStream out(stdout);
    // The compiler's text is printed whether or not a file came out, since it is what explains a
    // failure.
    out << output;
    // Success is judged by the file at the returned path; an empty path counts as failure. The
    // flush puts the compiler's text out before the error goes to stderr.
    if (!QFileInfo::exists(compiled)) {
        out.flush();
        std::fprintf(stderr, "vexo: %s was not compiled\n", qPrintable(source));
        return 1;
    }
    out << "Compiled: " << compiled << "\n";
    return 0;
}

int describe(VxRenderer& renderer, const QString& compiled)
{
    const QString path = QDir::fromNativeSeparators(compiled);
    // The caller owns the description, and the parameters read below are used while it is alive.
    std::unique_ptr<VxShaderDescription> d(renderer.getShaderDescription(path));
    if (!d) {
        std::fprintf(stderr, "vexo: %s is not a compiled shader the renderer can describe\n", qPrintable(compiled));
        return 1;
    }
    QTextStream out(stdout);
    out << "Kind: " << VxShaderDescription::typeName(d->getType()) << "\n"
        << "Name: " << VxFileIO::getBaseFileName(path) << "\n"
        << "Parameters: " << d->getParameterCount() << "\n";
    const QStringList header{QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("storage"),
                             QStringLiteral("default")};
    // The header is a row like the others, so the column widths allow for its words too.
    QList<QStringList> rows{header};
    for (int i = 0; i < d->getParameterCount(); ++i) {
        const VxShaderParameter* p = d->getParameter(i);
        // A float has one value to show; the other types are printed as three numbers, such as 1
        // 0.5 0.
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
    // Each column but the last is padded to its widest cell plus two spaces: if the longest name
    // has 9 letters, the type starts 11 characters after the name does. The last is left unpadded,
    // so lines carry no trailing blanks.
    for (const QStringList& row : rows) {
        QString line = QStringLiteral("  ");
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[c] + 2) : row[c];
        out << line << "\n";
    }
    return 0;
}

} // namespace
