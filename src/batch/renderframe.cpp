#include "delightmessages.h"
#include "delightoptions.h"
#include "delightrenderer.h"
#include "framescope.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxlight.h"
#include "vxnode.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxscene.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>

namespace {

// The check made before each node: false when the render is to stop.
bool goOn()
{
    if (stopRequested)
        return false;
    if (currentProgress && currentProgress->isCancelled()) {
        stopRequested = true;
        return false;
    }
    return true;
}

} // namespace

bool VxDelightRenderer::renderFrame(VxRenderHandler* handler, VxCamera* camera, VxLightIterator& lights,
                                    VxNodeIterator& nodes, VxRenderOptions* options)
{
    // The frame's maps leave the temporary folder however the frame ends,
    // unless they stay beside the RIB file that names them.
    struct ShadowFiles
    {
        explicit ShadowFiles(VxDelightRenderer* renderer) : renderer(renderer) {}
        VxDelightRenderer* renderer;
        QStringList maps;
        bool keep = false;
        ~ShadowFiles()
        {
            if (!keep)
                renderer->removeShadowFiles(maps);
            else if (vxApp)
                vxApp->keepTempFiles(maps); // the RIB file names them: not the host's to remove
        }
    } shadows(this);
    if (!createShadowMaps(handler, camera, lights, nodes, shadows.maps, options))
        return false;
    if (!goOn())
        return true;

    const bool toRIB = isRenderToRIB(options, handler);
    VxRenderSettings settings(this, options);
    settings.setShadowPass(false);
    settings.setBackgroundColor(handler->getBackgroundColor());

    const QByteArray ribFile = toRIB ? QFile::encodeName(gDelightOptions->getRIBFilename()) : QByteArray();
    VxFrameContext context(this, toRIB ? ribFile.constData() : nullptr);
    if (!toRIB)
        ViErrorHandler(renderMessageHandler);

    emitFrameOptions(options, handler);

    emitBackdropAndCamera(settings, handler, camera);

    ViWorldBegin();
    context.worldBegun();
    emitEnvironmentSpace();
    camera->renderCameraWorld(settings);
    emitLights(lights, shadows.maps, camera, settings, nullptr);
    // A stopped frame is dropped unrendered: an unfinished RIB file is not kept.
    if (!emitNodes(nodes, settings, nullptr))
        return true;

    bool result;
    {
        const bool region = handler->isRegionRender();
        const QSize size = handler->getImageSize();
        qint64 pixels = qint64(size.width()) * size.height();
        if (region) {
            const QRect r = handler->getRegion();
            pixels = qint64(r.width()) * r.height();
        }
        VxCurrentProgress progress(tr("Rendering..."), pixels, true, !region);
        result = renderWorld(handler);
        context.rendered();
    }

    // The package takes the maps the file names, so they go only after it is made.
    if (toRIB && gDelightOptions->getRIBCollectAll())
        collectRIBDependencies(gDelightOptions->getRIBFilename());
    shadows.keep = toRIB && gDelightOptions->getRIBKeepShadows();
    return result;
}

void VxDelightRenderer::emitLights(VxLightIterator& lights, const QStringList& shadowMaps, VxCamera* camera,
                                   VxRenderSettings& settings, VxProgress* progress)
{
    lights.toFront();
    const bool hasLights = lights.hasNext();
    if (camera->shouldDoHeadLight(hasLights, true)) {
        if (VxLight* headlight = camera->getHeadlight())
            headlight->renderLight(settings, QStringLiteral(""));
    }
    for (int k = 0; lights.hasNext(); ++k) {
        VxLight* light = lights.next();
        if (progress)
            progress->step(1);
        light->renderLight(settings, k < shadowMaps.size() ? shadowMaps.at(k) : QString());
    }
}

QList<VxNode*> VxDelightRenderer::collectNodes(VxNodeIterator& nodes)
{
    QList<VxNode*> list;
    nodes.toFront();
    while (nodes.hasNext())
        list.append(nodes.next());
    std::stable_sort(list.begin(), list.end(),
                     [](VxNode* a, VxNode* b) { return a->getRenderPriority() > b->getRenderPriority(); });
    return list;
}

bool VxDelightRenderer::emitNodes(VxNodeIterator& nodes, VxRenderSettings& settings, VxProgress* progress)
{
    const QList<VxNode*> list = collectNodes(nodes);
    // currentNode names the node being emitted, and none once emission ends, stopped or not.
    struct ClearCurrentNode
    {
        VxNode*& node;
        ~ClearCurrentNode() { node = nullptr; }
    } clearCurrentNode{currentNode};
    const VxRenderOptions* options = settings.getRenderOptions();
    const bool sampling =
        options && !settings.isShadowPass() && options->useMotionBlur() && options->getMotionBlurSamples() >= 2;

    if (sampling) {
        const int t0 = vxScene->getTime();
        const int step = vxScene->getTimeStep();
        const int t1 = int(float(options->getMotionBlurPct()) / 100.0f * float(step) + float(t0));
        const int interval = std::abs(t1 - t0) / (options->getMotionBlurSamples() - 1);
        const bool down = t1 >= t0;
        // Would t, moved on, be past t0 in the walk's direction?
        auto past = [&](int t) { return down ? t < t0 : t > t0; };

        int t = t1;
        for (;;) {
            vxScene->setTime(t < 0 ? 0 : t);
            for (VxNode* node : list) {
                if (!goOn())
                    return false;
                currentNode = node;
                node->addMotionSample(settings);
            }
            if (t == t0)
                break;
            const int next = down ? t - interval : t + interval;
            // A shutter shorter than the samples gives no interval: the walk
            // then ends with a last sample at t0 rather than standing still.
            if (interval == 0 || next == t0 || past(down ? next - interval : next + interval))
                t = t0;
            else if (past(next))
                break;
            else
                t = next;
        }
        vxScene->setTime(t0);
    }

    for (VxNode* node : list) {
        if (!goOn())
            return false;
        currentNode = node;
        node->renderNode(settings);
        if (sampling)
            node->clearMotionSamples();
        if (progress)
            progress->step(1);
    }
    return true;
}
