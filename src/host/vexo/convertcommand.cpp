// vexo convert: the host's texture converter. Renders a converter template's
// materials into image textures, one per material, named after it.

#include "vexocommands.h"

#include "commandsupport.h"
#include "rendererrun.h"
#include "scenefile.h"
#include "scenereader.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxmaterial.h"
#include "vxpluginmgr.h"
#include "vxprogress.h"
#include "vxrenderer.h"
#include "vxrenderhandler.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxscene.h"
#include "vxtexturebaker.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <memory>

namespace {

// What the command line asks for. type has a default, so --type may be left out although the usage
// line shows it; the other fields must be given.
struct ConvertRequest
{
    QString scene, templateName, outDir;
    QString type = QStringLiteral("png");
    QSize size;

    bool parse(const QStringList& args, QString* error)
    {
        for (int i = 0; i < args.size(); ++i) {
            const QString& a = args.at(i);
            QString text;
            if (a == QLatin1String("--template")) {
                if (!takeOptionValue(args, i, templateName, error))
                    return false;
            } else if (a == QLatin1String("-o")) {
                if (!takeOptionValue(args, i, outDir, error))
                    return false;
            } else if (a == QLatin1String("--size")) {
                if (!takeOptionValue(args, i, text, error) || !parseImageSize(text, &size, error))
                    return false;
            } else if (a == QLatin1String("--type")) {
                if (!takeOptionValue(args, i, type, error))
                    return false;
                // Refused here because type later serves as the file extension that convert()
                // looks for.
                if (type != QLatin1String("png") && type != QLatin1String("tif")) {
                    *error = QStringLiteral("--type: png or tif, not \"%1\"").arg(type);
                    return false;
                }
            } else if (a.startsWith(QLatin1Char('-')) || !scene.isEmpty()) {
                *error = QStringLiteral("unexpected argument \"%1\"").arg(a);
                return false;
            } else {
                scene = a;
            }
        }
        if (scene.isEmpty() || templateName.isEmpty() || outDir.isEmpty() || size.isEmpty()) {
            *error = QStringLiteral("usage: vexo convert SCENE --template NAME --size WxH --type png|tif -o DIR");
            return false;
        }
        return true;
    }
};

// Gives 0 once every material of the template has its image, 1 after a message, or cancelledCode,
// whose message is left to vexoConvert.
int convert(const ConvertRequest& request)
{
    QString error;
    std::unique_ptr<VexoScene> scene = VexoSceneReader::readFile(request.scene, &error);
    if (!scene)
        return failure(error);
    // The template is looked up in the application's manager, not in the returned scene object, so
    // the scene has to be read first.
    VxTextureConvertorMgr* converters = vxApp->getTextureConvertorMgr();
    VxTextureConverterTemplate* converter = converters->findTemplate(request.templateName);
    if (!converter)
        return failure(QStringLiteral("%1: no template is called \"%2\"").arg(request.scene, request.templateName));
    if (!QDir().mkpath(request.outDir))
        return failure(QStringLiteral("cannot make the folder %1").arg(request.outDir));
    // A folder of this run's own, so that no other run's bake files are taken for this one's.
    const QString bakeDir = vxApp->getTempFilename();
    converters->setTempTextureConvertPath(bakeDir);

    // The renderer names the images itself; these names serve to find them afterwards, so they
    // must come out the same as the renderer's. Index k means the same material in names and
    // files.
    QStringList names;
    for (const VxMaterial* material : converter->getMaterials())
        names.append(material->getName());
    // The extension matters here for the message alone; the returned names come without it.
    const QStringList files = distinctFileNames(QStringLiteral("convert"), names, request.type);

    VexoRendererRun run;
    if (!run.start(&error))
        return failure(error);
    VxRenderer* renderer = run.renderer();
    renderer->setShaderSearchPaths(scene->shaderPaths());
    VxRenderMgr* renderers = vxApp->getRenderMgr();

    // The scene's render options are the base, and the setters after copyFrom override them; in
    // the other order the copy could undo the request.
    VxTextureConvertorOptions options;
    options.copyFrom(*renderers->getRenderOptions());
    options.setImageSize(request.size);
    options.setTemplate(converter);
    options.setConvertImgPath(request.outDir);
    options.setImageType(request.type);
    VxRenderHandler handler;
    handler.setImageSize(request.size);
    handler.setStartTime(vxScene->getTime());
    handler.setFrameCount(1);
    VxCamera camera(QStringLiteral("convert camera"));

    vxScene->setSelectedNodes({});
    // The result is kept until the bake folder is gone, so that success, failure and cancel all
    // clear it.
    const bool converted = renderer->textureConvert(&handler, &camera, &options);
    // What a cancel left of the bake files goes with the folder.
    QDir(bakeDir).removeRecursively();

    // Comes before the result is judged: a conversion that was stopped is reported as cancelled
    // and not as failed.
    if (interrupted)
        return cancelledCode;
    if (!converted)
        return failure(QStringLiteral("the conversion of \"%1\" failed").arg(request.templateName));
    // A reported success is not enough: each material must have its file, such as out/wood.tif for
    // "wood" with --type tif. The first one missing ends the command with 1, and the images that
    // were made stay.
    for (int k = 0; k < names.size(); ++k) {
        const QString image = request.outDir + QStringLiteral("/") + files[k] + QStringLiteral(".") + request.type;
        if (!QFileInfo(image).isFile())
            return failure(QStringLiteral("no texture was made of \"%1\"").arg(names[k]));
    }
    return 0;
}

} // namespace

int vexoConvert(const QStringList& args)
{
    // Made before anything else, so that a signal during parsing or reading the scene already sets
    // the flag only.
    const InterruptGuard guard;
    ConvertRequest request;
    QString error;
    // Mistakes on the command line end with 2, so that a caller can tell them from a failed
    // conversion.
    if (!request.parse(args, &error))
        return failure(QStringLiteral("convert: ") + error, 2);
    const int code = convert(request);
    // Also catches a signal that came after convert() last looked, even when it returned 0.
    if (code == cancelledCode || interrupted)
        return failure(QStringLiteral("convert cancelled"), cancelledCode);
    return code;
}
