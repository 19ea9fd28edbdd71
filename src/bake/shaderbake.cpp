/*
 * Renders a shader bake on the calling thread while the work on scene objects goes to the main
 * thread. The frame is written here directly, with two hand-offs in fixed places: the camera
 * before ViWorldBegin, the nodes inside the world. Both use the same lock, wait condition and
 * flag, and block until the main thread has answered.
 */
#include "delightmessages.h"
#include "delightrenderer.h"
#include "shaderbakereventhandler.h"

#include "vxapp.h"
#include "vxrenderhandler.h"
#include "vxrendersettings.h"

#include <QMutex>
#include <QWaitCondition>

bool VxDelightRenderer::shaderBakeRender(VxRenderHandler* handler, VxCamera* camera, const QList<VxLight*>&,
                                         VxNodeIterator nodes, VxRenderOptions* options)
{
    // Rewound so the caller's position does not matter. With no nodes this succeeds before any
    // signal or beginRender.
    nodes.toFront();
    if (!nodes.hasNext())
        return true;

    stopRequested = false;
    rendering = true;
    Q_EMIT aboutToRender(this);
    handler->beginRender();

    QWaitCondition waitCondition;
    QMutex mutex;
    bool handled = false;
    VxRenderSettings settings(this, options);
    settings.setShadowPass(false);
    settings.setBackgroundColor(handler->getBackgroundColor());

    // Scene work goes to the main thread; this thread waits meanwhile, so the
    // two never touch the scene at once.
    auto handOff = [&](VxShaderBakerEvent::Stage stage) {
        // Cleared for each stage; left true by the camera stage, it would let the nodes stage
        // return without waiting.
        handled = false;
        gShaderBakerEventHandler.handOff(
            new VxShaderBakerEvent(stage, handler, this, camera, nodes, &waitCondition, &settings, &mutex, &handled));
    };

    bool result = true;
    try {
        ViBegin(nullptr);
        ViErrorHandler(renderMessageHandler);
        emitFrameOptions(options, handler);
        handOff(VxShaderBakerEvent::CameraStage);
        ViWorldBegin();
        emitEnvironmentSpace();
        ViLightSource("ambwhitelight", VI_NULL);
        handOff(VxShaderBakerEvent::NodesStage);
        ViWorldEnd();
        ViEnd();
        flushRenderData(handler);
    } catch (...) {
        vxApp->log(QStringLiteral("Unknown error occurred in 3Delight while rendering!"));
        result = false;
    }

    // Exceptions were caught above, so the handler and the signal's receivers get their end after
    // a failure as well.
    handler->endRender();
    rendering = false;
    Q_EMIT renderFinished(this);
    return result;
}
