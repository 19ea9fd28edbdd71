#include "delightmessages.h"
#include "delightoptions.h"
#include "delightrenderer.h"

#include "vxapp.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vxlight.h"
#include "vxnode.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxscene.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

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
    QStringList shadowMaps;
    createShadowMaps(handler, camera, lights, nodes, shadowMaps, options);
    if (!goOn()) {
        removeShadowFiles(shadowMaps);
        return true;
    }

    const bool toRIB = isRenderToRIB(options, handler);
    VxRenderSettings settings(this, options);
    settings.setShadowPass(false);
    settings.setBackgroundColor(handler->getBackgroundColor());

    if (toRIB) {
        const QByteArray file = gDelightOptions->getRIBFilename().toUtf8();
        ViBegin(file.constData());
    } else {
        ViBegin(nullptr);
        ViErrorHandler(renderMessageHandler);
    }

    emitFrameOptions(options, handler);

    const QSize size = handler->getImageSize();
    if (VxBackdrop* backdrop = vxScene->getBackdrop())
        backdrop->renderBackdrop(settings, size.width(), size.height());
    else
        ViImager("", VI_NULL);

    camera->renderCamera(settings, float(size.width()), float(size.height()));
    if (handler->isRegionRender())
        emitCropWindow(handler);

    ViWorldBegin();
    emitEnvironmentSpace();
    camera->renderCameraWorld(settings);
    emitLights(lights, shadowMaps, camera, settings, nullptr);
    if (!emitNodes(nodes, settings, nullptr)) {
        // A stopped frame leaves nothing behind: its context is dropped unrendered
        // (an unfinished RIB file is not kept) and its maps are removed.
        ViEnd();
        removeShadowFiles(shadowMaps);
        return true;
    }

    std::unique_ptr<VxProgress> progress;
    if (handler->isRegionRender()) {
        const QRect r = handler->getRegion();
        progress.reset(new VxProgress(tr("Rendering..."), qint64(r.width()) * r.height(), true, false));
    } else {
        progress.reset(new VxProgress(tr("Rendering..."), qint64(size.width()) * size.height(), true, true));
    }
    currentProgress = progress.get();
    const bool result = renderWorld(handler);
    currentProgress = nullptr;
    progress.reset();

    if (!(toRIB && gDelightOptions->getRIBKeepShadows()))
        removeShadowFiles(shadowMaps);
    if (toRIB && gDelightOptions->getRIBCollectAll())
        collectRIBDependencies(gDelightOptions->getRIBFilename());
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
    struct ClearCurrentNode {
        VxNode*& node;
        ~ClearCurrentNode() { node = nullptr; }
    } clearCurrentNode{currentNode};
    const VxRenderOptions* options = settings.getRenderOptions();
    const bool sampling = options && !settings.isShadowPass() && options->useMotionBlur() &&
                          options->getMotionBlurSamples() >= 2;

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
