#include "shadowmaps.h"

#include "delightmessages.h"
#include "delightrenderer.h"
#include "frameoptions.h"

#include "vxapp.h"
#include "vxlight.h"
#include "vxprogress.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxritokens.h"

#include <QFile>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {
// The last value handed to the map's progress; one map renders at a time.
std::atomic<int> shadowProgress{0};

bool castsShadowMap(VxLight* light)
{
    return light->isOn() && light->isVisible() && light->isVisibleInRender() &&
           light->getShadowType() == VxLight::ShadowMap;
}
} // namespace

void shadowProgressCallback(float percent)
{
    const int value = int(percent * 2);
    if (value != shadowProgress) {
        if (currentProgress)
            currentProgress->update(value);
        shadowProgress = value;
    }
}

void VxDelightRenderer::createShadowMaps(VxRenderHandler*, VxCamera* camera, VxLightIterator& lights,
                                         VxNodeIterator& nodes, QStringList& shadowMaps, VxRenderOptions* options)
{
    VxRenderSettings settings(this, options);
    settings.setShadowPass(true);
    settings.setBackgroundColor(QColor(0, 0, 0, 255));

    lights.toFront();
    while (lights.hasNext()) {
        VxLight* light = lights.next();
        if (stopRequested)
            return;
        if (currentProgress && currentProgress->isCancelled()) {
            stopRequested = true;
            return;
        }
        if (!castsShadowMap(light)) {
            shadowMaps.append(QString());
            continue;
        }

        shadowProgress = 0;
        std::unique_ptr<VxProgress> progress(
            new VxProgress(QStringLiteral("Creating shadow map for \"%1\"").arg(light->getName()), 200, true, true));
        currentProgress = progress.get();

        const QString mapFile = vxApp->getTempFilename() + QStringLiteral("_%1.shd").arg(light->getName());
        shadowMaps.append(mapFile);

        ViBegin(nullptr);
        ViErrorHandler(renderMessageHandler);
        VtStopperFunc stopper = stopperCallback;
        ViOption("render", "stopper_function", &stopper, VI_NULL);
        VtProgressFunc progressFunction = shadowProgressCallback;
        ViOption("statistics", "progresscallback", &progressFunction, VI_NULL);
        int zero = 0;
        ViOption("render", "integer standardatmosphere", &zero, VI_NULL);
        emitShaderSearchPath();
        ViPixelFilter(ViBoxFilter, 1.0f, 1.0f);
        ViShadingRate(float(options->getShadingRate()));
        ViPixelSamples(float(options->getXPixelSamples()), float(options->getYPixelSamples()));
        ViSides(2);
        const QByteArray file = mapFile.toUtf8();
        const QByteArray driver = (vxApp->getHomePath() + QStringLiteral("/displays/dsm.dpy")).toLatin1();
        ViDisplay(file.constData(), driver.constData(), VI_RGBA, VI_NULL);
        ViFormat(1024, 1024, 1.0f);
        light->renderShadowCamera(settings, camera);

        ViWorldBegin();
        emitEnvironmentSpace();
        if (!emitNodes(nodes, settings, nullptr)) {
            // The map's context is dropped, unrendered, rather than left open.
            ViEnd();
            currentProgress = nullptr;
            return;
        }

        errorTimer->start(1);
        runWorldOnThread(nullptr);
        errorTimer->stop();
        postErrorEvent();

        currentProgress = nullptr;
    }
}

void VxDelightRenderer::removeShadowFiles(const QStringList& shadowMaps)
{
    for (const QString& file : shadowMaps)
        if (!file.isEmpty())
            QFile::remove(file);
}
