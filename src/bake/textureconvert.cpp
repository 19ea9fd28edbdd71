/*
 * Renders a node hierarchy through an orthographic camera fitted to the nodes' bounds and then has
 * the result saved as textures. Control runs from textureConvert, which gathers root nodes,
 * through doTextureConversion, which does the checks and the saving, to convertFrame, which emits
 * options and camera before the world and the nodes inside it. The flag stopRequested, shared with
 * the render callbacks, decides whether saving is attempted at all.
 */
#include "bakescope.h"
#include "delightmessages.h"
#include "delightrenderer.h"
#include "framescope.h"

#include "vxapp.h"
#include "vxnode.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxscene.h"
#include "vxtexturebaker.h"

namespace {

// Climbs to the root of the node's hierarchy; a node without a parent is returned itself. The node
// must not be null.
VxNode* topMost(VxNode* node)
{
    while (VxNode* parent = node->getNodeParent())
        node = parent;
    return node;
}

void logConvertFailure() { vxApp->log(QStringLiteral("Unknown error occurred in 3Delight while rendering!")); }

} // namespace

bool VxDelightRenderer::textureConvert(VxRenderHandler* handler, VxCamera* camera, VxTextureConvertorOptions* options)
{
    // Order counts: convertFrame renders the first root, so the template's node goes in ahead of
    // the selection. Two selected nodes under one parent share a root, which is added once.
    QList<VxNode*> roots;
    if (VxTextureConverterTemplate* converterTemplate = options->getTemplate()) {
        if (VxNode* node = converterTemplate->getNode())
            roots.append(topMost(node));
    }
    VxNodeIterator selected = vxScene->selectedNodeListIterator();
    while (selected.hasNext()) {
        VxNode* root = topMost(selected.next());
        if (!roots.contains(root))
            roots.append(root);
    }
    if (roots.isEmpty())
        return false;
    return doTextureConversion(handler, camera, VxNodeIterator(roots), options);
}

bool VxDelightRenderer::doTextureConversion(VxRenderHandler* handler, VxCamera* camera, VxNodeIterator nodes,
                                            VxTextureConvertorOptions* options)
{
    nodes.toFront();
    if (!nodes.hasNext())
        return true;
    if (!checkDiskSpace())
        return false;
    if (!checkTimeStep(QStringLiteral("convert")))
        return false;

    VxBakeHostState state(this, QStringLiteral("Converting in 3Delight"));
    bool result = state.run(
        handler, QStringLiteral("Error processing images in VxDelightRenderer::doTextureConversion()"),
        QStringLiteral("Converting image"), QStringLiteral("Converting frame %1"), [] { return true; },
        [&] { return convertFrame(handler, camera, nodes, options); });

    bool cancelled = false;
    try {
        // Saving is skipped once a stop was requested, and a false return from it is taken as a
        // cancel.
        cancelled = !stopRequested && !saveConvertedTextures(options);
    } catch (...) {
        logConvertFailure();
        result = false;
    }
    if (stopRequested || cancelled) {
        vxApp->statusLine(QStringLiteral("Convert Cancelled"), true);
        result = false;
    } else {
        vxApp->statusLine(QStringLiteral("Finished Converting"), true);
    }
    return result;
}

bool VxDelightRenderer::convertFrame(VxRenderHandler* handler, VxCamera*, VxNodeIterator& nodes,
                                     VxTextureConvertorOptions* options)
{
    VxRenderSettings settings(this, options);
    settings.setShadowPass(false);
    settings.setBackgroundColor(handler->getBackgroundColor());

    VxFrameContext context(this, nullptr);
    ViErrorHandler(renderMessageHandler);
    emitFrameOptions(options, handler);
    ViDeclare("secondU", "varying float");
    ViDeclare("secondV", "varying float");

    const QSize size = handler->getImageSize();
    setupConversionCamera(settings, nodes, float(size.width()), float(size.height()));

    ViWorldBegin();
    // Must directly follow ViWorldBegin: if a later step throws, the context's destructor would
    // otherwise open a second world before ending it.
    context.worldBegun();
    emitEnvironmentSpace();

    // Only the first root's hierarchy is rendered; the others only widen the view.
    nodes.toFront();
    VxNode* first = nodes.next();
    QList<VxNode*> list;
    first->getNodeChildren(list, true);
    list.append(first);

    const QString text = QStringLiteral("Converting texture with %1...").arg(options->getTemplateName());
    // Steps are pixels, as displayDataCallback counts them. The cast comes before the
    // multiplication, so 65536 by 65536 pixels do not overflow int.
    VxCurrentProgress progress(text, qint64(size.width()) * size.height(), true, true);
    VxNodeIterator emitted(list);
    return renderBakeWorld(this, context, handler, emitted, settings, text);
}

void VxDelightRenderer::setupConversionCamera(VxRenderSettings& settings, VxNodeIterator& nodes, float width,
                                              float height)
{
    const VxBoundingBox box = widenedBounds(nodes);
    VxRenderer* ri = settings.renderEngine();
    const float margin = 1e-10f;
    ri->ViFormat(VtInt(width), VtInt(height), 1.0f);
    ri->ViProjection("orthographic", VI_NULL);
    ri->ViScreenWindow(box.min.x(), box.max.x(), box.min.y(), box.max.y());
    ri->ViClipping(margin, (box.max.z() - box.min.z()) + margin);
    ri->ViIdentity();
    // Transforms apply last to first: z is moved by the box's top, then negated, so the view looks
    // down from the largest z. With z from 2 to 5, a point at 5 lands at about 0 and one at 2 at
    // about 3, the far plane.
    ri->ViScale(1.0f, 1.0f, -1.0f);
    ri->ViTranslate(0.0f, 0.0f, -(box.max.z() + margin));
}
