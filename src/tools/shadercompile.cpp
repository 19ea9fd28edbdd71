// Shader compilation with shaderdl and the description of compiled shaders
// through the renderer interface's compiled-shader queries.

#include "delightprocess.h"
#include "delightrenderer.h"
#include "vxapp.h"
#include "vxfileio.h"
#include "vxshaderdescription.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

// Runs the compiler on one source file and blocks until it ends, yet keeps handling events, so
// other slots can run before this returns. The result is the path where the compiled shader
// belongs, whether or not compiling worked; since the old file was removed first, a caller can
// tell success by the file's existence. The compiler's messages come back in output, standard
// output first and errors after it.
QString VxDelightRenderer::compileShader(const QString& source, QString& output)
{
    // A failed compile must not leave an old compiled shader looking current.
    const QString compiled = VxFileIO::changeFileExtension(source, QStringLiteral("sdl"));
    if (QFile::exists(compiled))
        QFile::remove(compiled);
    vxApp->statusLine(tr("Compiling Shader: %1").arg(VxFileIO::getBaseFileName(source)), true);

    // The folders are taken before the separators turn native, since the host's
    // path helpers split at "/" only.
    const QString compilerPath = getShaderCompilerPath();
    const QStringList command{QDir::toNativeSeparators(compilerPath),
                              QStringLiteral("--embed-encrypted-source"),
                              QStringLiteral("-o"),
                              compiled,
                              QStringLiteral("-d"),
                              QDir::toNativeSeparators(VxFileIO::getFilePath(source)),
                              QDir::toNativeSeparators(source)};
    VxDelightProcess* process =
        new VxDelightProcess(command, QDir::toNativeSeparators(VxFileIO::getFilePath(compilerPath)));
    // A compiler that never starts ends its run from the event loop, after
    // state() already says NotRunning: wait for the run's end, not the state.
    bool ended = false;
    // Connected before run(), which may end the run before it returns. The lambda writes to a
    // local variable by reference, which holds because the process is deleted before this method
    // returns.
    connect(process, &VxDelightProcess::processFinished, process, [&ended] { ended = true; });
    process->run();
    // WaitForMoreEvents lets the thread sleep between events instead of spinning.
    while (!ended || process->getProcess()->state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // autoDelete is off for this process, so it still exists here, and deleting it is left to this
    // method.
    output = process->getStdOut() + process->getStdErr();
    delete process;
    return compiled;
}

QString VxDelightRenderer::getShaderPath(const QString& name) const
{
    const QString found = VxRenderer::getShaderPath(name);
    const QString home = QFile::decodeName(qgetenv("DELIGHT"));
    if (!found.isEmpty() || home.isEmpty())
        return found;
    // The "&" that ends every shader search path a frame gives.
    const QFileInfo standard(QDir(home + QStringLiteral("/shaders")), getShaderFileName(name));
    return standard.exists() ? standard.absoluteFilePath() : QString();
}

namespace {

// Every argument a render can give a value, shown by the host or not, with the
// storage class and array length a parameter list must declare it with.
void addDeclaration(VxShaderDescription& description, const vslovissymdef& arg)
{
    VxShaderDeclaration d;
    switch (arg.type) {
    case VSLO_TYPE_FLOAT:
        d.type = VxShaderDeclaration::Float;
        break;
    case VSLO_TYPE_COLOR:
        d.type = VxShaderDeclaration::Color;
        break;
    case VSLO_TYPE_POINT:
        d.type = VxShaderDeclaration::Point;
        break;
    case VSLO_TYPE_VECTOR:
        d.type = VxShaderDeclaration::Vector;
        break;
    case VSLO_TYPE_NORMAL:
        d.type = VxShaderDeclaration::Normal;
        break;
    case VSLO_TYPE_MATRIX:
        d.type = VxShaderDeclaration::Matrix;
        break;
    case VSLO_TYPE_STRING:
        d.type = VxShaderDeclaration::String;
        break;
    default:
        return; // the language has no parameters of other types
    }
    if (!arg.name)
        return;
    d.name = QString::fromUtf8(arg.name);
    if (arg.detail == VSLO_DETAIL_UNIFORM || arg.detail == VSLO_DETAIL_VARYING)
        d.storageClass = QString::fromLatin1(Vx3DelightDll::VSlo_DetailtoStr(arg.detail));
    d.arrayLength = std::max(arg.arraylen, 0);
    description.addDeclaration(d);
}

} // namespace

VxShaderDescription* VxDelightRenderer::getShaderDescription(const QString& compiledShader)
{
    const int slash = compiledShader.lastIndexOf(QLatin1Char('/'));
    QString directory, name;
    if (slash <= 0) {
        name = compiledShader;
    } else {
        directory = compiledShader.left(slash);
        name = compiledShader.mid(slash + 1);
    }
    name.remove(QStringLiteral(".sdl"));
    VSlo_SetPath(directory.toUtf8().constData());
    VSlo_SetShader(name.toUtf8().constData());

    VxShaderDescription::Type type;
    switch (VSlo_GetType()) {
    case VSLO_TYPE_SURFACE:
        type = VxShaderDescription::Surface;
        break;
    case VSLO_TYPE_LIGHT:
        type = VxShaderDescription::Light;
        break;
    case VSLO_TYPE_DISPLACEMENT:
        type = VxShaderDescription::Displacement;
        break;
    case VSLO_TYPE_VOLUME:
        type = VxShaderDescription::Volume;
        break;
    case VSLO_TYPE_IMAGER:
        type = VxShaderDescription::Imager;
        break;
    default:
        VSlo_EndShader();
        return nullptr;
    }

    VxShaderDescription* description = new VxShaderDescription(type);
    const int count = VSlo_GetNArgs();
    for (int id = 1; id <= count; ++id) {
        const vslovissymdef* arg = VSlo_GetArgById(id);
        if (!arg)
            continue;
        addDeclaration(*description, *arg);
        const float* f = arg->defaults.floats;
        VxShaderParameter* parameter = nullptr;
        switch (arg->type) {
        case VSLO_TYPE_POINT:
            parameter = new VxShaderParameter(arg->name, f[0], f[1], f[2], VxShaderParameter::Point);
            break;
        case VSLO_TYPE_COLOR:
            parameter = new VxShaderParameter(arg->name, f[0], f[1], f[2], VxShaderParameter::Color);
            break;
        case VSLO_TYPE_VECTOR:
            parameter = new VxShaderParameter(arg->name, f[0], f[1], f[2], VxShaderParameter::Vector);
            break;
        case VSLO_TYPE_NORMAL:
            parameter = new VxShaderParameter(arg->name, f[0], f[1], f[2], VxShaderParameter::Normal);
            break;
        case VSLO_TYPE_FLOAT:
        case VSLO_TYPE_INTEGER:
            parameter = new VxShaderParameter(arg->name, f[0]);
            break;
        case VSLO_TYPE_BOOLEAN:
            parameter = new VxShaderParameter(arg->name, float(arg->defaults.bytes[0]));
            break;
        default:
            break; // shader kinds, matrices and strings have no value a parameter can show
        }
        if (!parameter)
            continue;
        parameter->setStorage(QString::fromLatin1(arg->storage == VSLO_STORAGE_OUTPUTPARAMETER ? "output " : "") +
                              QString::fromLatin1(VSlo_DetailtoStr(arg->detail)));
        description->addParameter(parameter);
    }
    VSlo_EndShader();
    return description;
}
