// vexo bake: the host's texture baker. Bakes the lighting of one object's
// materials into images, one material after another, through the renderer's
// bake and its bake-file conversion; --shader-bake renders through the
// shader baker's worker thread instead, under a white ambient light.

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
#include "vxshape.h"
#include "vxtexturebaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

// The command line once read. bake() uses the fields without checking them again, so parse must
// refuse what it cannot work with; an empty material stands for all materials of the object.
struct BakeRequest
{
    QString scene, object, material, outDir;
    QSize size;
    bool normalMap = false;
    bool shaderBake = false;

    bool parse(const QStringList& args, QString* error)
    {
        // takeOptionValue moves i on to the value, so a value is not looked at as an option
        // itself: "--object --size" takes "--size" as the object's name.
        for (int i = 0; i < args.size(); ++i) {
            const QString& a = args.at(i);
            QString text;
            if (a == QLatin1String("--object")) {
                if (!takeOptionValue(args, i, object, error))
                    return false;
            } else if (a == QLatin1String("--material")) {
                if (!takeOptionValue(args, i, material, error))
                    return false;
            } else if (a == QLatin1String("-o")) {
                if (!takeOptionValue(args, i, outDir, error))
                    return false;
            } else if (a == QLatin1String("--size")) {
                if (!takeOptionValue(args, i, text, error) || !parseImageSize(text, &size, error))
                    return false;
            } else if (a == QLatin1String("--normal-map")) {
                normalMap = true;
            } else if (a == QLatin1String("--shader-bake")) {
                shaderBake = true;
            } else if (a.startsWith(QLatin1Char('-')) || !scene.isEmpty()) {
                *error = QStringLiteral("unexpected argument \"%1\"").arg(a);
                // An unknown option and a second word without a dash end here alike, since scene
                // is filled by the first such word.
                return false;
            } else {
                scene = a;
            }
        }
        // A QSize starts as -1 by -1, which isEmpty counts as empty, so a missing --size is caught
        // here too.
        if (scene.isEmpty() || object.isEmpty() || outDir.isEmpty() || size.isEmpty()) {
            *error = QStringLiteral("usage: vexo bake SCENE --object NAME [--material NAME] --size WxH -o DIR "
                                    "[--normal-map] [--shader-bake]");
            return false;
        }
        return true;
    }
};

// Walks the global scene's nodes one by one; the first whose name matches exactly, case included,
// is taken, and nullptr means none did.
VxNode* findNode(const QString& name)
{
    QListIterator<VxNode*> nodes = vxScene->nodeListIterator();
    while (nodes.hasNext()) {
        VxNode* node = nodes.next();
        if (node->getName() == name)
            return node;
    }
    return nullptr;
}

// The shader baker's render: from a worker thread, while this thread serves
// the scene work the renderer hands it.
bool shaderBake(VxRenderer* renderer, VxRenderHandler* handler, VxCamera* camera, const QList<VxNode*>& nodes,
                VxBakerOptions* options)
{
    // Atomic because the worker sets it while this thread polls it. result can stay a plain bool:
    // it is written before done is set and read after done was seen.
    std::atomic<bool> done{false};
    bool result = false;
    // The function captures this frame's variables by reference, so shaderBake must not return
    // before the thread has ended.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = renderer->shaderBakeRender(handler, camera, {}, QListIterator<VxNode*>(nodes), options);
        done = true;
    }));
    worker->start();
    // Ctrl-C reaches the render through the run's watch while this loop turns.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // done is set a moment before the thread itself is over, and destroying a QThread that still
    // runs aborts the program.
    worker->wait();
    return result;
}

// Gives the exit code: 0, 1 after a message, or cancelledCode without one. Scene, object, material
// and folder are checked before the renderer starts, so a mistyped name costs no start.
int bake(const BakeRequest& request)
{
    QString error;
    std::unique_ptr<VexoScene> scene = VexoSceneReader::readFile(request.scene, &error);
    if (!scene)
        return failure(error);
    VxNode* node = findNode(request.object);
    if (!node)
        return failure(QStringLiteral("%1: no node is called \"%2\"").arg(request.scene, request.object));
    // Null for an object that is not a shape; the loop below then ends at once and the empty list
    // gives the "no material" message.
    auto* shape = qobject_cast<VxShape*>(node->getObject());
    QList<VxMaterial*> materials;
    // Slots are read from 0 up to the first empty one. A material in several slots is baked once:
    // slots A, B, A give the list A, B.
    for (int slot = 0; shape && shape->getMaterial(slot); ++slot) {
        VxMaterial* material = shape->getMaterial(slot);
        if (!materials.contains(material) && (request.material.isEmpty() || material->getName() == request.material))
            materials.append(material);
    }
    if (materials.isEmpty())
        return failure(request.material.isEmpty()
                           ? QStringLiteral("\"%1\" has no material to bake").arg(request.object)
                           : QStringLiteral("\"%1\" has no material \"%2\"").arg(request.object, request.material));
    if (!QDir().mkpath(request.outDir))
        return failure(QStringLiteral("cannot make the folder %1").arg(request.outDir));

    VexoRendererRun run;
    if (!run.start(&error))
        return failure(error);
    VxRenderer* renderer = run.renderer();
    renderer->setShaderSearchPaths(scene->shaderPaths());
    VxRenderMgr* renderers = vxApp->getRenderMgr();
    // Added only when no baker of this name is registered yet, so that there are not two.
    if (!vxApp->getTextureBakerMgr()->findBaker(QStringLiteral("Vx3DelightTextureBaker")))
        vxApp->getTextureBakerMgr()->addBaker(new VxTextureBaker(QStringLiteral("Vx3DelightTextureBaker")));

    // The bake frames the camera on the object: a camera of the bake's own,
    // so that the scene's cameras stay where they are.
    VxCamera camera(QStringLiteral("bake camera"));
    camera.setHeadlightMode(VxCamera::HeadlightOff);
    VxRenderHandler handler;
    handler.setImageSize(request.size);
    handler.setStartTime(vxScene->getTime());
    handler.setFrameCount(1);
    const QList<VxNode*> nodes{node};

    // materials, names and files run in step: index k means the same material in all three.
    QStringList names;
    for (const VxMaterial* material : qAsConst(materials))
        names.append(material->getName());
    const QStringList files = distinctFileNames(QStringLiteral("bake"), names, QStringLiteral("png"));

    int code = 0;
    // Ends at the first failure or cancel: if the second of three materials fails, the first one's
    // image stays and the third is not baked.
    for (int k = 0; k < materials.size() && code == 0; ++k) {
        const QString name = names[k];
        const QString safe = files[k];
        // Made anew from the scene's render options for each material, so that no file name or
        // index of the one before is carried over.
        VxBakerOptions options;
        options.copyFrom(*renderers->getRenderOptions());
        options.setImageSize(request.size);
        options.setBakeMaterialsCount(materials.size());
        options.setCurBakeMaterial(k);
        options.setBakeMaterialName(name);
        // The name is kept in options alone; the check after the bake and the removal at the end
        // read it back from there.
        options.setBakerFilename(vxApp->getTempFilename() + QStringLiteral(".bake"));
        options.setBakeNormalMap(request.normalMap);
        if (request.normalMap)
            options.setNormalBakerFilename(vxApp->getTempFilename() + QStringLiteral(".bake"));
        options.setRenderImgFilename(request.outDir + QStringLiteral("/") + safe + QStringLiteral(".png"));

        const bool baked = request.shaderBake ? shaderBake(renderer, &handler, &camera, nodes, &options)
                                              : renderer->bake(&handler, &camera, vxScene->lightListIterator(),
                                                               QListIterator<VxNode*>(nodes), &options);
        // Looked at before the result, because a bake that was stopped may also report failure or
        // lack its file, and that is a cancel, not a failed bake.
        if (interrupted) {
            code = cancelledCode;
        } else if (!baked || !QFileInfo(options.getBakerFilename()).isFile()) {
            code = failure(QStringLiteral("the bake of \"%1\" failed").arg(name));
        } else {
            // No result is taken from the conversion; whether the image file exists decides below.
            renderer->convertBakeFile(&options, true);
            const QString image = options.getRenderImgFilename();
            if (interrupted) {
                // A cancelled bake leaves no image, even one the tool finished before the stop reached it.
                code = cancelledCode;
                QFile::remove(image);
                // The normal map lies beside the image under a prefixed name: out/wood.png has
                // out/normal_wood.png.
                if (request.normalMap)
                    QFile::remove(QFileInfo(image).path() + QStringLiteral("/normal_") + QFileInfo(image).fileName());
            } else if (!QFileInfo(image).isFile())
                code = failure(QStringLiteral("no image was made of the bake of \"%1\"").arg(name));
        }
        // Success, failure and cancel all come through here, because the branches above set code
        // instead of returning. Removing a file that was not made does nothing.
        QFile::remove(options.getBakerFilename());
        if (request.normalMap)
            QFile::remove(options.getNormalBakerFilename());
    }
    return code;
}

} // namespace

int vexoBake(const QStringList& args)
{
    const InterruptGuard guard;
    BakeRequest request;
    QString error;
    // A command line mistake ends with 2, a failed bake with 1.
    if (!request.parse(args, &error))
        return failure(QStringLiteral("bake: ") + error, 2);
    const int code = bake(request);
    // The flag is tested as well as the code, so a signal that came after bake()'s last look still
    // ends as cancelled.
    if (code == cancelledCode || interrupted)
        return failure(QStringLiteral("bake cancelled"), cancelledCode);
    return code;
}
