/*
 * Sends the renderer the settings that stand ahead of a frame's scene: options, pixel filter,
 * display, backdrop, camera and crop window. What is sent depends on the class of the options
 * object, on the global renderer options and on whether the frame goes to a RIB file. The display
 * carries a callback through which pixels or bake progress come back, and the stopper carries one
 * that the renderer asks whether to go on. That one shares stopRequested and currentProgress with
 * the code that drives the render.
 */
#include "frameoptions.h"

#include "delightoptions.h"
#include "delightrenderer.h"
#include "displaydata.h"

#include "vxapp.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vxprogress.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxritokens.h"
#include "vxscene.h"

#include <QFile>

namespace {

// Decides which settings a frame gets: only Plain may go to a RIB file or use the progressive
// hider, and only Bake drops the bucket options and switches culling off.
enum class FrameKind { Plain, Bake, TextureConversion };

FrameKind frameKind(VxRenderOptions* options)
{
    if (qobject_cast<VxBakerOptions*>(options))
        return FrameKind::Bake;
    if (qobject_cast<VxTextureConvertorOptions*>(options))
        return FrameKind::TextureConversion;
    return FrameKind::Plain;
}

} // namespace

// Answers 1 to end the render and 0 to go on. A cancel in the progress is turned into
// stopRequested, so the loops that watch only that flag end too.
int stopperCallback()
{
    if (stopRequested)
        return 1;
    if (currentProgress && currentProgress->isCancelled()) {
        stopRequested = true;
        return 1;
    }
    return 0;
}

// A handler may be null here. Spot renders are kept out because their result has to reach the
// handler, which a RIB file would not give them.
bool VxDelightRenderer::isRenderToRIB(VxRenderOptions* options, VxRenderHandler* handler)
{
    return frameKind(options) == FrameKind::Plain && gDelightOptions && gDelightOptions->getRenderToRIB() &&
           !gDelightOptions->getRIBFilename().isEmpty() && !(handler && handler->inherits("VxSpotRenderHandler"));
}

void VxDelightRenderer::emitFrameOptions(VxRenderOptions* options, VxRenderHandler* handler)
{
    const FrameKind kind = frameKind(options);
    const bool bake = kind == FrameKind::Bake;
    const bool toRIB = isRenderToRIB(options, handler);
    const bool progressive = gDelightOptions && gDelightOptions->getProgressiveRender();

    emitShaderSearchPath();
    if (!bake)
        emitBucketOptions();
    emitTraceOptions(options->rayTraceDepth());
    // The stopper is a function address in this process and would mean nothing in a RIB file.
    if (!toRIB)
        emitStopper();

    if (progressive && kind == FrameKind::Plain) {
        int on = 1;
        ViHider("raytrace", "int progressive", &on, VI_NULL);
    }

    // This test ignores the kind of frame: with progressive on, a bake or conversion also gets
    // filter 0 at width 1 in place of its own.
    if (progressive)
        ViPixelFilter(getFilterFunction(0), 1.0f, 1.0f);
    else
        ViPixelFilter(getFilterFunction(options->getPixelFilter()), float(options->getXFilterWidth()),
                      float(options->getYFilterWidth()));

    emitImageOptions(*options);

    // The cast is sound because frameKind found this very class, and it is reached only for a
    // bake.
    const bool autoBake = bake && static_cast<VxBakerOptions*>(options)->getAutoBakeMode();
    // With the file display neither callback is installed, so no blocks and no bake progress come
    // back through it.
    if (toRIB || autoBake)
        ViDisplay("render.tiff", "file", VI_RGBA, VI_NULL);
    else
        emitHostDisplay(bake);

    // A bake needs values on surfaces the camera cannot see. Culling would drop them, and
    // raster-oriented dicing would make the result depend on the view.
    if (bake) {
        int zero = 0;
        ViAttribute("cull", "hidden", &zero, VI_NULL);
        ViAttribute("cull", "backfacing", &zero, VI_NULL);
        ViAttribute("dice", "rasterorient", &zero, VI_NULL);
    }
}

void VxDelightRenderer::emitBucketOptions()
{
    if (!gDelightOptions)
        return;
    // Must outlive the ViOption call, since orderText points into its buffer.
    const QByteArray order = gDelightOptions->getBucketOrderName().toLatin1();
    const char* orderText = order.constData();
    ViOption("render", "bucketorder", &orderText, VI_NULL);
    int size[2] = {gDelightOptions->getBucketSize(), gDelightOptions->getBucketSize()};
    ViOption("limits", "bucketsize", size, VI_NULL);
}

void VxDelightRenderer::emitTraceOptions(int depth)
{
    int zero = 0;
    ViOption("render", "integer standardatmosphere", &zero, VI_NULL);
    ViOption("trace", "maxdepth", &depth, VI_NULL);
    ViAttribute("trace", "maxdiffusedepth", &depth, VI_NULL);
    ViAttribute("trace", "maxspeculardepth", &depth, VI_NULL);
    // Moves a ray's start off the surface, so that it does not hit the surface it leaves.
    float bias = 0.01f;
    ViAttribute("trace", "bias", &bias, VI_NULL);
}

void VxDelightRenderer::emitStopper()
{
    VtStopperFunc stopper = stopperCallback;
    ViOption("render", "stopper_function", &stopper, VI_NULL);
}

void VxDelightRenderer::emitImageOptions(const VxRenderOptions& options)
{
    ViExposure(float(options.getGain()), float(options.getGamma()));
    ViShadingRate(float(options.getShadingRate()));
    ViPixelSamples(float(options.getXPixelSamples()), float(options.getYPixelSamples()));
    ViSides(options.getDoubleSided() ? 2 : 1);

    if (options.useMotionBlur()) {
        int t0 = vxScene->getTime();
        const int step = vxScene->getTimeStep();
        const int pct = options.getMotionBlurPct();
        // The shutter runs from the scene time over a percentage of one time step: time 4800, step
        // 160 and 50 percent give 4800 to 4880, sent as 1.0 to about 1.0167. A negative percentage
        // puts the end before the start, hence the swap.
        int t1 = int(float(pct) / 100.0f * float(step) + float(t0));
        if (t1 < t0)
            std::swap(t0, t1);
        if (t0 < 0)
            t0 = 0;
        ViShutter(float(t0) / 4800.0f, float(t1) / 4800.0f);
    }
}

void VxDelightRenderer::emitHostDisplay(bool bakeProgress)
{
    const QByteArray driver = QFile::encodeName(vxApp->getHomePath() + QStringLiteral("/displays/bitmap.dpy"));
    // The bake callback only counts pixels for the progress, while the other also stores each
    // block for the handler.
    VxDisplayDataFunc function = bakeProgress ? bakeProgressCallback : displayDataCallback;
    int zero = 0;
    ViDisplay("Vexo Studio", driver.constData(), VI_RGBA, "function", &function, "int associatealpha", &zero, VI_NULL);
}

void VxDelightRenderer::emitShaderSearchPath()
{
    // Folders, so in the file system's encoding, as the renderer opens them.
    const QByteArray path = QFile::encodeName(buildShaderSearchPath());
    const char* text = path.constData();
    ViOption("searchpath", "string shader", &text, VI_NULL);
}

// Gives "C:/shaders;D:/lib;&" for the folders C:\shaders and D:\lib. By RenderMan convention the
// closing & stands for the path set before, so these folders are added in front of it.
QString VxDelightRenderer::buildShaderSearchPath() const
{
    QString path;
    for (const QString& entry : getShaderSearchPaths())
        path += entry + QLatin1Char(';');
    path += QLatin1Char('&');
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

void VxDelightRenderer::emitEnvironmentSpace()
{
    // Swaps y and z: the point (1, 2, 3) becomes (1, 3, 2).
    VtMatrix m = {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
    // An attribute block: the mirror flips the current orientation, which TransformEnd would leave flipped.
    ViAttributeBegin();
    ViScale(1, 1, -1);
    ViTransform(m);
    ViCoordinateSystem("3DLEnvSpace");
    ViAttributeEnd();
}

void VxDelightRenderer::emitBackdropAndCamera(VxRenderSettings& settings, VxRenderHandler* handler, VxCamera* camera)
{
    // The whole image's size even for a region, so that the view stays the same and the crop
    // window alone narrows what is rendered.
    const QSize size = handler->getImageSize();
    if (VxBackdrop* backdrop = vxScene->getBackdrop())
        backdrop->renderBackdrop(settings, size.width(), size.height());
    else
        ViImager("", VI_NULL);
    camera->renderCamera(settings, float(size.width()), float(size.height()));
    if (handler->isRegionRender())
        emitCropWindow(handler);
}

void VxDelightRenderer::emitCropWindow(VxRenderHandler* handler)
{
    if (!handler->isRegionRender())
        return;
    const QRect r = handler->getRegion();
    // An empty region sends no crop window, which leaves the whole image to be rendered.
    if (r.right() - r.left() + 1 < 1 || r.bottom() - r.top() + 1 < 1)
        return;
    const QSize size = handler->getImageSize();
    const float w = float(size.width());
    const float h = float(size.height());
    // The region's corners are inclusive: its right and bottom edges lie one
    // pixel past x2 and y2, or the last column and row would not be rendered.
    float xmin = float(r.left()) / w;
    // Columns 100 to 199 of 800 give 0.125 to 0.25.
    float xmax = float(r.right() + 1) / w;
    float ymin = float(r.top()) / h;
    float ymax = float(r.bottom() + 1) / h;
    if (xmin < 0) {
        xmax = xmax - xmin;
        xmin = 0;
    }
    if (ymin < 0) {
        ymax = ymax - ymin;
        ymin = 0;
    }
    if (xmax > 1.0f)
        xmax = 1.0f;
    // Past nine tenths of the height the window is taken to the bottom row: an edge at row 950 of
    // 1000 becomes 1.0, not 0.95. flushRenderData cuts the surplus rows off again, so the two
    // belong together.
    if (ymax > 0.9f)
        ymax = 1.0f;
    ViCropWindow(xmin, xmax, ymin, ymax);
}
