/*
 * Renders the baked image of one material per call. After the disk space and time step checks,
 * doBake hands VxBakeHostState::run two callbacks: one makes shadow maps, the other calls
 * bakeFrame, which sets the options, frames the camera, opens the world, emits the lights and
 * leaves the objects to renderBakeWorld. The list of map files outlives the call, so material 0
 * has to be baked before the later ones that light with its maps. A cancel travels through
 * stopRequested, which bakeFrame reads and sets and doBake turns into a false result.
 */
#include "bakescope.h"
#include "delightmessages.h"
#include "delightrenderer.h"
#include "displaydata.h"
#include "framescope.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxmainwindow.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxscene.h"
#include "vxundostack.h"

#include <QPointer>

namespace {

// The maps of the first material's bake, reused by the later materials of the
// same bake. They go when the next bake's first material makes its own, and
// when the process ends.
struct BakeShadowMaps
{
    QStringList maps;
    ~BakeShadowMaps() { removeMaps(); }
    void removeMaps()
    {
        // The files go before the list is cleared, since the list is the only record here of their
        // names.
        VxDelightRenderer::removeShadowFiles(maps);
        maps.clear();
    }
};

BakeShadowMaps* bakeShadowMaps = nullptr;

} // namespace

bool VxDelightRenderer::bake(VxRenderHandler* handler, VxCamera* camera, VxLightIterator lights, VxNodeIterator nodes,
                             VxBakerOptions* options)
{
    return doBake(handler, camera, lights, nodes, options);
}

bool VxDelightRenderer::doBake(VxRenderHandler* handler, VxCamera* camera, VxLightIterator lights, VxNodeIterator nodes,
                               VxBakerOptions* options)
{
    if (!bakeShadowMaps) {
        // Built on the first bake that gets here and destroyed at process exit, when its
        // destructor deletes the last maps. The pointer lets the code outside this block reach it.
        static BakeShadowMaps maps;
        bakeShadowMaps = &maps;
    }
    if (!checkDiskSpace())
        return false;
    if (!checkTimeStep(QStringLiteral("bake")))
        return false;

    VxBakeHostState state(this, QStringLiteral("Baking"));
    bool result = state.run(
        handler, QStringLiteral("Error processing images in VxDelightRenderer::doBake()"),
        QStringLiteral("Baking image"), QStringLiteral("Baking frame %1"),
        [&] {
            // Later materials of the same bake light with the first one's maps.
            const int baker = options->getBakerType();
            // Only baker types 0 and 2 make maps, and only at material index 0. For index 1 of a
            // type 0 bake this returns at once and leaves the list as index 0 filled it.
            if (options->getCurBakeMaterial() != 0 || (baker != 0 && baker != 2))
                return true;
            bakeShadowMaps->removeMaps();
            // Takes the whole scene rather than the nodes being baked, so that objects outside the
            // bake can still cast shadows on it.
            VxNodeIterator all = vxScene->nodeListIterator();
            return createShadowMaps(handler, camera, lights, all, bakeShadowMaps->maps, options);
        },
        [&] { return bakeFrame(handler, camera, lights, nodes, options, bakeShadowMaps->maps); });
    // A stop overrides whatever run returned, so a cancelled bake does not count as a success.
    if (stopRequested) {
        vxApp->statusLine(QStringLiteral("Bake Cancelled"), true);
        result = false;
    }
    return result;
}

bool VxDelightRenderer::bakeFrame(VxRenderHandler* handler, VxCamera* camera, VxLightIterator& lights,
                                  VxNodeIterator& nodes, VxBakerOptions* options, const QStringList& shadowMaps)
{
    const bool oneTexture = options->getBakeAsOneTexture();
    const bool together = options->getBakeSimultaneously();
    const int materials = options->getBakeMaterialsCount();
    // One pass covers all materials when they share a texture or bake together; otherwise each
    // material is a pass, so 4 separate materials give 4.
    passCount = oneTexture || together ? 1 : materials;
    const QString name =
        !oneTexture && together && materials > 1 ? QStringLiteral("surfaces") : options->getBakeMaterialName();

    VxRenderSettings settings(this, options);
    settings.setShadowPass(false);
    settings.setBackgroundColor(handler->getBackgroundColor());

    VxFrameContext context(this, nullptr);
    ViErrorHandler(renderMessageHandler);
    emitFrameOptions(options, handler);

    const QSize size = handler->getImageSize();
    setupBakeCamera(camera, settings, nodes, float(size.width()), float(size.height()));
    // Both early returns come before ViWorldBegin, so leaving here opens no world block.
    if (stopRequested)
        return false;
    if (currentProgress && currentProgress->isCancelled()) {
        stopRequested = true;
        return false;
    }

    ViWorldBegin();
    context.worldBegun();
    emitEnvironmentSpace();
    emitLights(lights, shadowMaps, camera, settings, nullptr);

    const QString text = QStringLiteral("Baking %1...").arg(name);
    passPixelCount = size.width() * size.height();
    VxCurrentProgress progress(text, 1000, true, true);
    // The bar starts at the share of the materials already baked.
    const float done = materials > 0 ? float(options->getCurBakeMaterial()) / float(materials) * 1000.0f : 0.0f;
    // With 4 materials and current index 2, done is 2 / 4 * 1000 = 500, half of the bar; a
    // material count of 0 starts it at 0.
    currentProgress->step(int(done));

    return renderBakeWorld(this, context, handler, nodes, settings, text);
}

void VxDelightRenderer::setupBakeCamera(VxCamera* camera, VxRenderSettings& settings, VxNodeIterator& nodes,
                                        float width, float height)
{
    // Framing the camera moves it in every viewport; they wait until it is done.
    struct Redraws
    {
        // Stays null without a main window and becomes null if the manager is destroyed meanwhile,
        // so the destructor unlocks only a manager that still exists.
        QPointer<VxViewportMgr> viewports;
        Redraws()
        {
            if (VxMainWindow* window = vxApp->getInterface()) {
                viewports = window->getViewportMgr();
                if (viewports)
                    viewports->lockRedraws();
            }
        }
        ~Redraws()
        {
            if (viewports)
                viewports->unlockRedraws();
        }
    } redraws;

    const VxBoundingBox box = widenedBounds(nodes);
    VxUndoStackHold hold;
    // The aspect is width over height, 2 for 1024 x 512; a height of 0 falls back to 1 instead of
    // dividing by zero. The undo hold has to exist before this call changes the camera.
    camera->frameBox(box, height > 0.0f ? width / height : 1.0f);
    camera->renderCamera(settings, width, height);
    // The bake's framing is no edit of the user's.
    hold.cancel();
}
