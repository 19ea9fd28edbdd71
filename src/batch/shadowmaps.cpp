/*
 * Renders one depth map for each light that casts a mapped shadow, before the frame itself is
 * emitted. Each map has its own renderer context, in which the nodes are seen from the light and
 * written to a temporary file. The file names go back to renderFrame, which hands them to
 * emitLights and sees to their removal. A stop counts as success here, since the caller tests
 * stopRequested itself.
 */
#include "shadowmaps.h"

#include "delightmessages.h"
#include "delightrenderer.h"
#include "frameoptions.h"
#include "framescope.h"

#include "vxapp.h"
#include "vxfileio.h"
#include "vxlight.h"
#include "vxprogress.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxritokens.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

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
    // Steps are half percents, matching the total of 200 given to the map's progress: 50.5 percent
    // becomes 101. Calls that stay within one step update nothing.
    const int value = int(percent * 2);
    if (value != shadowProgress) {
        if (currentProgress)
            currentProgress->update(value);
        shadowProgress = value;
    }
}

bool VxDelightRenderer::createShadowMaps(VxRenderHandler*, VxCamera* camera, VxLightIterator& lights,
                                         VxNodeIterator& nodes, QStringList& shadowMaps, VxRenderOptions* options)
{
    VxRenderSettings settings(this, options);
    // This also keeps emitNodes from taking motion samples, so the map shows the nodes at the
    // frame's time only.
    settings.setShadowPass(true);
    settings.setBackgroundColor(QColor(0, 0, 0, 255));
    const QByteArray driver = QFile::encodeName(vxApp->getHomePath() + QStringLiteral("/displays/dsm.dpy"));

    lights.toFront();
    while (lights.hasNext()) {
        VxLight* light = lights.next();
        if (stopRequested)
            return true;
        if (currentProgress && currentProgress->isCancelled()) {
            stopRequested = true;
            return true;
        }
        if (!castsShadowMap(light)) {
            // emitLights pairs maps with lights by position: if only the first and third light
            // cast maps, the second still needs its empty entry.
            shadowMaps.append(QString());
            continue;
        }

        shadowProgress = 0;
        VxCurrentProgress progress(QStringLiteral("Creating shadow map for \"%1\"").arg(light->getName()), 200, true,
                                   true);

        // The light's name is the user's: only a safe form of it goes into the file name.
        const QString mapFile = vxApp->getTempFilename() + QLatin1Char('_') +
                                VxFileIO::getSafeFileName(light->getName()) + QStringLiteral(".shd");
        // Listed before it is rendered, so that the caller also removes the file of a stopped or
        // failed map.
        shadowMaps.append(mapFile);

        // With no RIB file named, the map is rendered at once even when the frame goes to RIB.
        VxFrameContext context(this, nullptr);
        ViErrorHandler(renderMessageHandler);
        // The option takes the address of its value, so the function pointer needs a variable to
        // stand in.
        VtStopperFunc stopper = stopperCallback;
        ViOption("render", "stopper_function", &stopper, VI_NULL);
        VtProgressFunc progressFunction = shadowProgressCallback;
        ViOption("statistics", "progresscallback", &progressFunction, VI_NULL);
        int zero = 0;
        ViOption("render", "integer standardatmosphere", &zero, VI_NULL);
        emitShaderSearchPath();
        // A box one pixel wide keeps the samples of neighbouring pixels out of each other.
        ViPixelFilter(ViBoxFilter, 1.0f, 1.0f);
        ViShadingRate(float(options->getShadingRate()));
        ViPixelSamples(float(options->getXPixelSamples()), float(options->getYPixelSamples()));
        ViSides(2);
        const QByteArray file = QFile::encodeName(mapFile);
        ViDisplay(file.constData(), driver.constData(), VI_RGBA, VI_NULL);
        ViFormat(1024, 1024, 1.0f);
        // The view must be set before ViWorldBegin, which fixes the camera.
        light->renderShadowCamera(settings, camera);

        ViWorldBegin();
        context.worldBegun();
        emitEnvironmentSpace();
        if (!emitNodes(nodes, settings, nullptr))
            return true;

        const bool rendered = renderWorld(nullptr);
        context.rendered();
        // A light without its map would silently cast no shadow: the frame
        // fails instead, and the renderer's messages say why.
        if (!rendered || (!stopRequested && !QFileInfo(mapFile).isFile()))
            return false;
    }
    return true;
}

// Empty entries stand for lights without a map. A listed file that was never written is no error:
// the result of the removal is ignored.
void VxDelightRenderer::removeShadowFiles(const QStringList& shadowMaps)
{
    for (const QString& file : shadowMaps)
        if (!file.isEmpty())
            QFile::remove(file);
}
