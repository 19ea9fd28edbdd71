/*
 * Sets up and tears down the renderer object, ends its renders on demand, and answers the host's
 * small queries about names, tool paths and state. The constructor wires timers and host signals
 * to slots, then builds the options helper and installs an interactive handler. Stopping works
 * through the shared stopRequested flag, which the renderer's callbacks read; only an interactive
 * render is also closed down here, because it runs on after the call that started it has returned.
 */
#include "delightrenderer.h"

#include "delightiprcontext.h"
#include "delightiprrenderhandler.h"
#include "delightoptions.h"
#include "delightoptionsframe.h"
#include "delightprocess.h"
#include "delightrenderoptionshelper.h"

#include "vxapp.h"
#include "vxiprrenderhandler.h"
#include "vxplatform.h"
#include "vxrenderhandler.h"
#include "vxrendermgr.h"
#include "vxscene.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <new>

namespace {
// Only the first renderer of the process hands the store to the host and sets DELIGHT.
bool firstRendererConstructed = false;
} // namespace

VxDelightRenderer::VxDelightRenderer()
    : rendering(false), iprRendering(false), iprEditing(false), imagesNeedRePrep(true), currentNode(nullptr),
      runningProcCount(0), pendingProcTimer(nullptr), errorTimer(nullptr), iprContext(nullptr), optionsHelper(nullptr),
      flushTimer(nullptr)
{
    VxRendererMode& mode = getRendererMode();
    mode.setSupportedLaunguages(QStringList() << QStringLiteral("RSL"));
    mode.setRenderManCompliant(true);
    mode.setUsesCatmarkLimitSurface(true);
    mode.setBiased(true);

    // Without an application object, options stays null and the signal of the render manager is
    // left unconnected.
    VxRenderMgr* renderMgr = vxApp ? vxApp->getRenderMgr() : nullptr;
    VxRenderOptions* options = renderMgr ? renderMgr->getRenderOptions() : nullptr;

    if (!firstRendererConstructed) {
        firstRendererConstructed = true;
        vxRegisterStaticObject(gDelightOptions);
        if (vxApp)
            qputenv("DELIGHT", QFile::encodeName(vxApp->getHomePath()));
    }

    pendingProcTimer = new QTimer(this);
    errorTimer = new QTimer(this);
    flushTimer = new QTimer(this);
    // Single shot, because each wait of the flush chain is armed anew; precise, because its limits
    // are only 10 and 50 ms.
    flushTimer->setSingleShot(true);
    flushTimer->setTimerType(Qt::PreciseTimer);
    connect(flushTimer, &QTimer::timeout, this, [this]() { flushTimerFired(); });

    connect(pendingProcTimer, SIGNAL(timeout()), this, SLOT(startPendingProc()));
    if (vxScene)
        connect(vxScene, SIGNAL(sceneCleared()), this, SLOT(clearPendingProcs()));
    connect(errorTimer, SIGNAL(timeout()), this, SLOT(postErrorEvent()));
    if (renderMgr)
        connect(renderMgr, SIGNAL(activeRendererChanged(VxRenderer*)), this, SLOT(handleActiveRenderChanged()));

    optionsHelper = new (std::nothrow) VxDelightRenderOptionsHelper(options, gDelightOptions);

    resetIPRHandler();
}

// The timers are not deleted here: they are children of this object, so QObject frees them after
// this body has run.
VxDelightRenderer::~VxDelightRenderer()
{
    delete optionsHelper;
    optionsHelper = nullptr;
    cancelImagePreparation();
    delete iprContext;
    iprContext = nullptr;
    renderHandler.clear();
    pendingProcs = QList<VxDelightProcess*>();
}

void VxDelightRenderer::resetIPRHandler() { setIPRRenderHandler(new VxDelightIPRRenderHandler); }

void VxDelightRenderer::addRenderElements(VxElementList& list)
{
    // The helper is null if its allocation failed. The renderer keeps ownership and deletes it in
    // the destructor.
    if (optionsHelper)
        list.append(optionsHelper);
}

VxOptionsFrame* VxDelightRenderer::getOptionsFrame() { return new (std::nothrow) VxDelightOptionsFrame; }

void VxDelightRenderer::killRender()
{
    stopRequested = true;
    cancelImagePreparation();
    // A batch render goes no further: it ends by itself once it sees the flag.
    if (!iprRendering)
        return;

    // An open edit block lies inside the context, so it is closed before ViEnd closes the context.
    if (iprEditing)
        ViEditEnd();
    ViEnd();
    // The flags are cleared and the chain ended before processEvents, since code run from there
    // may call back: isRendering is then already false, and a nested killRender returns early.
    rendering = false;
    iprRendering = false;
    iprEditing = false;
    endFlushChain();
    QCoreApplication::processEvents();

    // Tested only now, as the QPointer turns null if the handler was destroyed while events ran.
    if (renderHandler)
        renderHandler->endFrame();

    if (iprContext) {
        if (VxIPRRenderHandler* handler = iprContext->getIPRHandler()) {
            // Emitted before the delete, so receivers connected directly still find the context
            // alive.
            Q_EMIT handler->renderFinished();
            delete iprContext;
            iprContext = nullptr;
        }
    }
}

void VxDelightRenderer::requestStop()
{
    // Unlike killRender, this leaves the context and the state flags alone, even for an
    // interactive render.
    stopRequested = true;
    cancelImagePreparation();
}

QString VxDelightRenderer::getShaderCompilerPath() const
{
    // The suffix macro must be a string literal, as the compiler joins it to the name: ".exe"
    // would give "/shaderdl.exe".
    return vxApp->getUtilitiesPath() + QStringLiteral("/shaderdl" VX_EXECUTABLE_SUFFIX);
}

QString VxDelightRenderer::getTextureUtilityPath() const
{
    return vxApp->getUtilitiesPath() + QStringLiteral("/tdlmake" VX_EXECUTABLE_SUFFIX);
}

QString VxDelightRenderer::getRIBDependsPath() const
{
    return vxApp->getUtilitiesPath() + QStringLiteral("/ribdepends" VX_EXECUTABLE_SUFFIX);
}

QString VxDelightRenderer::getShaderExtension() const { return QStringLiteral("sdl"); }
bool VxDelightRenderer::isRendering() const { return rendering; }
QString VxDelightRenderer::getName() const { return QStringLiteral("3Delight"); }
VxNode* VxDelightRenderer::getCurrentNode() const { return currentNode; }
bool VxDelightRenderer::isIPRRendering() const { return iprRendering && rendering; }

VtFilterFunc VxDelightRenderer::getFilterFunction(int filter) const
{
    switch (filter) {
    case 0:
        return ViBoxFilter;
    case 1:
        return ViTriangleFilter;
    case 2:
        return ViCatmullRomFilter;
    case 3:
        return ViGaussianFilter;
    // Any other number, such as 4 or -1, gets the sinc filter, so the result is never null.
    default:
        return ViSincFilter;
    }
}
