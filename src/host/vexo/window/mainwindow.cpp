/*
 * Runs one-shot and interactive renders of the scene's camera into the view, and lets mouse input
 * and option edits steer the interactive one. A ViewHandler carries image data from the renderer
 * to the view. m_rendering and m_iprRunning exclude each other: both starts check both flags, and
 * stopping, closing and restarting choose their path by them. A one-shot render blocks inside
 * startRender() while timers and clicks still arrive, so stopping it only asks for an end and
 * startRender() cleans up. An interactive one outlives startIPR() and is torn down in stopIPR().
 */
#include "mainwindow.h"

#include "editscript.h"
#include "propertypanel.h"
#include "renderview.h"
#include "scenefile.h"
#include "vexohost.h"

#include "vxapp.h"
#include "vxappsettings.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vxiprrenderhandler.h"
#include "vxnode.h"
#include "vxoptionsframe.h"
#include "vxprogress.h"
#include "vxproperty.h"
#include "vxrenderer.h"
#include "vxrenderhandler.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxscene.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

// Brings a render's frames into the view.
template <typename Base> class ViewHandler : public Base
{
public:
    explicit ViewHandler(VexoRenderView* view) : m_view(view) {}

    // The Base:: prefix is required: Base is a template parameter, so an unqualified
    // getImageSize() would not be looked up in it.
    void beginFrame(int) override { m_view->beginImage(Base::getImageSize()); }
    void receiveBlock(const VxRenderData& block) override { m_view->addBlock(block); }
    void endFrame() override { m_view->endImage(); }

private:
    VexoRenderView* m_view;
};

VxRenderOptions* renderOptions() { return vxApp->getRenderMgr()->getRenderOptions(); }

// What the camera orbits: the middle of what the scene renders.
QVector3D sceneCentre()
{
    // Only nodes visible both in the scene and in renders count. If the box is still empty after
    // the loop, the origin serves as the pivot.
    VxBoundingBox box;
    for (QListIterator<VxNode*> it = vxScene->nodeListIterator(); it.hasNext();) {
        const VxNode* node = it.next();
        if (node->isVisible() && node->isVisibleInRender())
            box.add(node->getBoundingBox());
    }
    return box.isEmpty() ? QVector3D() : box.center();
}

// Degrees of orbit per pixel of drag, and the share of the way to the centre one wheel step moves.
const double orbitPerPixel = 0.4;
// Degrees above or below the pivot's horizon that a vertical drag takes the camera to at most.
const double maxElevation = 85.0;
const double dollyPerStep = 0.15;

} // namespace

VexoMainWindow::VexoMainWindow(VxRenderer* renderer, VexoScene* scene, QWidget* parent)
    : VxMainWindow(parent), m_renderer(renderer), m_scene(scene), m_view(new VexoRenderView(this))
{
    setObjectName(QStringLiteral("VexoMainWindow"));
    setWindowTitle(tr("Vexo Studio - %1").arg(renderer ? renderer->getName() : QString()));
    setCentralWidget(m_view);
    // The window's smallest size keeps this much of the view beside the docks.
    m_view->setMinimumSize(320, 240);

    QToolBar* tools = addToolBar(tr("Render"));
    tools->setObjectName(QStringLiteral("VexoRenderToolBar"));
    tools->setMovable(false);
    m_render = tools->addAction(tr("Render"), this, &VexoMainWindow::startRender);
    m_render->setObjectName(QStringLiteral("VexoRenderAction"));
    m_render->setShortcut(QKeySequence(Qt::Key_F7));
    m_ipr = tools->addAction(tr("IPR"));
    m_ipr->setObjectName(QStringLiteral("VexoIPRAction"));
    m_ipr->setCheckable(true);
    m_iprRenderer = renderer ? renderer->getIPRRenderHandler() : nullptr;
    m_ipr->setEnabled(m_iprRenderer);
    m_ipr->setToolTip(m_iprRenderer
                          ? tr("Render interactively: drag in the view to orbit the camera, turn the wheel to move it")
                          : tr("Interactive rendering is not available"));
    // triggered() fires on user activation but not on setChecked(), so startIPR() and stopIPR()
    // can correct the check mark without being called again through this connection.
    connect(m_ipr, &QAction::triggered, this, [this](bool on) { on ? startIPR() : stopIPR(); });
    if (m_iprRenderer)
        // Restarted once the update that could not be applied is over.
        connect(
            m_iprRenderer, &VxIPRRenderHandler::unsupportedEdit, this,
            [this] { restartIPR(tr("The scene changed in a way IPR cannot follow: IPR restarted")); },
            Qt::QueuedConnection);
    connect(m_view, &VexoRenderView::orbitDragged, this, &VexoMainWindow::orbit);
    connect(m_view, &VexoRenderView::dollied, this, &VexoMainWindow::dolly);
    // An interactive render reads the options when it starts: a change restarts it, once per burst of changes.
    m_optionsRestart = new QTimer(this);
    // Starting a running timer begins its interval again: changes at 0, 100 and 200 ms give one
    // restart at about 500 ms.
    m_optionsRestart->setSingleShot(true);
    m_optionsRestart->setInterval(300);
    connect(m_optionsRestart, &QTimer::timeout, this,
            [this] { restartIPR(tr("Render options changed: IPR restarted")); });
    // Connects each signal the options' own class declares, whatever its name. methodOffset()
    // skips inherited ones such as QObject's destroyed(). The slot takes no arguments, which lets
    // a signal of any signature connect to it. It must stay declared as a slot under this exact
    // name, or indexOfSlot() finds nothing.
    const QMetaObject* meta = renderOptions()->metaObject();
    const QMetaMethod changed = metaObject()->method(metaObject()->indexOfSlot("renderOptionsChanged()"));
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            connect(renderOptions(), meta->method(i), this, changed);
    m_stop = tools->addAction(tr("Stop"), this, &VexoMainWindow::stopRender);
    m_stop->setObjectName(QStringLiteral("VexoStopAction"));
    m_stop->setShortcut(QKeySequence(Qt::Key_Escape));
    m_stop->setEnabled(false);
    tools->addSeparator();
    m_regionTool = tools->addAction(tr("Region"));
    m_regionTool->setObjectName(QStringLiteral("VexoRegionAction"));
    m_regionTool->setCheckable(true);
    m_regionTool->setToolTip(tr("Draw the region of the next render; a click clears it"));
    connect(m_regionTool, &QAction::toggled, m_view, &VexoRenderView::setRegionTool);
    QAction* actual = tools->addAction(tr("1:1"), m_view, &VexoRenderView::resetView);
    actual->setObjectName(QStringLiteral("VexoActualSizeAction"));

    VxElementList elements = vexoRenderElements(renderer);
    if (!elements.isEmpty()) {
        auto* dock = new QDockWidget(tr("Render Settings"), this);
        dock->setObjectName(QStringLiteral("VexoRenderSettingsDock"));
        dock->setFeatures(QDockWidget::DockWidgetMovable);
        auto* scroll = new QScrollArea(dock);
        scroll->setWidgetResizable(true);
        m_properties = new VexoPropertyPanel(elements.first(), scroll);
        // Checked once the edit has been written through, after the signal that carried it.
        for (VxProperty* property : elements.first()->getProperties())
            connect(property, &VxProperty::currentValueChanged, this, &VexoMainWindow::checkSettingsKept,
                    Qt::QueuedConnection);
        scroll->setWidget(m_properties);
        dock->setWidget(scroll);
        addDockWidget(Qt::RightDockWidgetArea, dock);
    }

    if (renderer)
        m_frame = renderer->getOptionsFrame();
    if (m_frame) {
        auto* dock = new QDockWidget(tr("%1 Options").arg(m_frame->getName()), this);
        dock->setObjectName(QStringLiteral("VexoOptionsDock"));
        dock->setFeatures(QDockWidget::DockWidgetMovable);
        auto* holder = new QWidget(dock);
        // As tall as the panel needs: the render settings above take the rest.
        holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        auto* column = new QVBoxLayout(holder);
        m_frame->setParent(holder); // the host owns the panel from here on
        column->addWidget(m_frame, 1);
        auto* buttons = new QDialogButtonBox(holder);
        QPushButton* apply = buttons->addButton(tr("Apply"), QDialogButtonBox::ApplyRole);
        apply->setObjectName(QStringLiteral("VexoApplyButton"));
        QPushButton* reset = buttons->addButton(tr("Reset"), QDialogButtonBox::ResetRole);
        reset->setObjectName(QStringLiteral("VexoResetButton"));
        QPushButton* defaults = buttons->addButton(tr("Restore Defaults"), QDialogButtonBox::ResetRole);
        defaults->setObjectName(QStringLiteral("VexoRestoreDefaultsButton"));
        connect(apply, &QPushButton::clicked, this, &VexoMainWindow::applyOptions);
        connect(reset, &QPushButton::clicked, this, &VexoMainWindow::resetOptions);
        connect(defaults, &QPushButton::clicked, this, &VexoMainWindow::restoreDefaults);
        column->addWidget(buttons);
        dock->setWidget(holder);
        addDockWidget(Qt::RightDockWidgetArea, dock);
    }

    m_message = new QLabel(statusBar());
    m_message->setObjectName(QStringLiteral("VexoStatusMessage"));
    statusBar()->addWidget(m_message, 1);
    m_progress = new QProgressBar(statusBar());
    m_progress->setObjectName(QStringLiteral("VexoProgressBar"));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setMaximumWidth(220);
    statusBar()->addPermanentWidget(m_progress);
    connect(vxApp, &VxApp::statusLineShown, m_message, &QLabel::setText);

    m_poll = new QTimer(this);
    m_poll->setInterval(100);
    connect(m_poll, &QTimer::timeout, this, [this]() {
        if (const VxProgress* progress = VxProgress::current())
            showProgress(progress->getDone(), progress->getSteps());
    });
    vxApp->setInterface(this);
    // The baseline for checkSettingsKept(): failures counted before the window existed are not
    // reported as new ones.
    m_failedWrites = VxAppSettings::failedWrites();
    m_message->setText(tr("Ready"));
}

VexoMainWindow::~VexoMainWindow()
{
    // Must run here, while the view, the actions and the message label still exist: stopIPR() uses
    // them, and the QWidget base destructor deletes them later. It also ends the render before
    // m_iprHandler, whose ViewHandler points at the view, is destroyed.
    stopIPR();
    if (vxApp && vxApp->getInterface() == this)
        vxApp->setInterface(nullptr);
}

// Maps done out of steps onto 0 to 100: 50 of 200 gives 25, and done beyond steps stays at 100.
// Without a step count, the range 0 to 0 makes the bar show a busy state.
void VexoMainWindow::showProgress(qint64 done, qint64 steps)
{
    if (!m_rendering)
        return;
    if (steps <= 0) {
        m_progress->setRange(0, 0);
        return;
    }
    m_progress->setRange(0, 100);
    m_progress->setValue(int(qMin(done, steps) * 100 / steps));
}

// The handler lives just as long as the render() call needs it. m_rendering is set before that
// call and cleared after it, so a click or shortcut delivered by the event loop in between cannot
// start a second render.
void VexoMainWindow::startRender()
{
    if (m_rendering || m_iprRunning || !m_renderer)
        return;
    VxCamera* camera = m_scene ? m_scene->activeCamera() : nullptr;
    if (!camera) {
        m_message->setText(tr("The scene has no camera"));
        return;
    }
    VxRenderOptions* options = renderOptions();
    const QSize size = options->getImageSize();
    const QRect region = m_view->region();
    std::unique_ptr<VxRenderHandler> handler;
    if (region.isNull())
        handler = std::make_unique<ViewHandler<VxRenderHandler>>(m_view);
    else
        handler = std::make_unique<ViewHandler<VxSpotRenderHandler>>(m_view);
    handler->setImageSize(size);
    // The scene's first frame, or 1 when it names none, sets both the handler's start time and the
    // scene's time: frame 5 with a time step of 2 renders at time 10.
    const int first = m_scene->renderSettings().firstFrame.value_or(1);
    handler->setStartTime(first * m_scene->timeStep());
    handler->setFrameCount(1);
    if (!region.isNull())
        handler->setRegion(region);
    if (VxBackdrop* backdrop = vxScene->getBackdrop())
        handler->setBackgroundColor(backdrop->getColor());
    m_handler = handler.get();

    m_rendering = true;
    m_render->setEnabled(false);
    m_stop->setEnabled(true);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    VxProgress::resetCancel();
    vxScene->setTime(first * m_scene->timeStep());
    m_poll->start();
    const bool rendered = m_renderer->render(handler.get(), camera, options);
    handler.reset();
    m_poll->stop();
    m_rendering = false;
    m_succeeded = rendered;
    ++m_finished;
    m_render->setEnabled(true);
    m_stop->setEnabled(false);
    // A progress without steps may have left the bar busy, whatever its value says.
    const bool busy = m_progress->maximum() == 0;
    m_progress->setRange(0, 100);
    if (rendered || busy)
        m_progress->setValue(rendered ? 100 : 0);
    // Emitted after the flags, the counter and the actions are up to date, so a directly connected
    // slot already sees the render as over.
    Q_EMIT renderFinished(rendered);
    if (m_closeWhenDone)
        close();
}

// The handler moves to m_iprHandler only once the render has started; after a failed start the
// local pointer destroys it on return.
void VexoMainWindow::startIPR()
{
    VxCamera* camera = m_scene ? m_scene->activeCamera() : nullptr;
    if (m_iprRunning || m_rendering || !m_iprRenderer || !camera) {
        if (!camera)
            m_message->setText(tr("The scene has no camera"));
        // A click has already flipped the checkable action, so a refused start sets it back to the
        // real state.
        m_ipr->setChecked(m_iprRunning);
        return;
    }
    VxRenderOptions* options = renderOptions();
    auto handler = std::make_unique<ViewHandler<VxRenderHandler>>(m_view);
    handler->setImageSize(options->getImageSize());
    if (VxBackdrop* backdrop = vxScene->getBackdrop())
        handler->setBackgroundColor(backdrop->getColor());
    // orbit() and dolly() move the scene's active camera, so it has to be the one being rendered.
    vxScene->setActiveCamera(camera);
    // Fixed for this run: objects moved later do not shift the orbit centre until IPR is started
    // again.
    m_pivot = sceneCentre();
    if (!m_iprRenderer->render(handler.get(), camera, *options)) {
        m_ipr->setChecked(false);
        m_message->setText(tr("The interactive render did not start"));
        return;
    }
    m_iprHandler = std::move(handler);
    m_iprRunning = true;
    m_ipr->setChecked(true);
    m_render->setEnabled(false);
    m_stop->setEnabled(true);
    m_view->setOrbitMode(true);
    m_message->setText(tr("IPR: drag in the view to orbit the camera, turn the wheel to move it"));
}

// May be called when nothing runs, as the destructor and closeEvent() can do; it then only clears
// a pending restart and the check mark and leaves the message alone.
void VexoMainWindow::stopIPR()
{
    // Without this, a restart timer started shortly before could fire into a new interactive
    // render begun within its 300 ms.
    m_optionsRestart->stop();
    if (!m_iprRunning) {
        m_ipr->setChecked(false);
        return;
    }
    m_iprRunning = false;
    // The render ends the handler's frame before it returns; the handler goes after it.
    if (m_iprRenderer)
        m_iprRenderer->stopRendering();
    m_iprHandler.reset();
    m_view->setOrbitMode(false);
    m_ipr->setChecked(false);
    m_render->setEnabled(true);
    m_stop->setEnabled(false);
    m_message->setText(tr("IPR stopped"));
}

// stopIPR() and startIPR() write their own messages, so the reason is shown last. If the new start
// fails, its message stays on the status line and the restart is not counted.
void VexoMainWindow::restartIPR(const QString& why)
{
    if (!m_iprRunning)
        return;
    stopIPR();
    startIPR();
    if (m_iprRunning) {
        ++m_iprRestarts;
        m_message->setText(why);
    }
}

void VexoMainWindow::renderOptionsChanged()
{
    if (m_iprRunning)
        m_optionsRestart->start();
}

// Applies a horizontal turn and then a limited tilt to the camera, both about m_pivot. A dx of 100
// pixels gives a turn of -40 degrees.
void VexoMainWindow::orbit(double dx, double dy)
{
    VxCamera* camera = vxScene->getActiveCamera();
    if (!m_iprRunning || !camera)
        return;
    const QMatrix4x4 world = camera->getWorldTransform(vxScene->getTime());
    const QMatrix4x4 turn = vexoOrbit(-dx * orbitPerPixel, m_pivot);
    // Then a tilt about the camera's side axis through the pivot, stopped short
    // of straight above or below, where the turn's axis would be the view's.
    const QVector3D side = turn.mapVector(world.mapVector(QVector3D(1, 0, 0))).normalized();
    // Taken after the turn, as is the side axis, because the tilt comes on top of it: in tilt *
    // turn the right factor acts first.
    const QVector3D toEye = turn.map(world.map(QVector3D())) - m_pivot;
    const double length = toEye.length();
    // The camera's angle above the pivot's horizontal plane. qBound() keeps rounding from pushing
    // the ratio outside the domain of asin(), and a camera sitting on the pivot counts as level.
    const double elevation = length > 0 ? std::asin(qBound(-1.0, double(toEye.y()) / length, 1.0)) * 180 / M_PI : 0;
    // At 80 degrees, a dy of 20 asks for 88 and gets 85, so the tilt below turns by 80 - 85 = -5
    // degrees; a negative angle about the side axis lifts the camera. A camera that starts beyond
    // the limit is brought back to it by the first drag.
    const double raised = qBound(-maxElevation, elevation + dy * orbitPerPixel, maxElevation);
    QMatrix4x4 tilt;
    tilt.translate(m_pivot);
    tilt.rotate(float(elevation - raised), side);
    tilt.translate(-m_pivot);
    QString why;
    if (!vexoMoveInWorld(camera, tilt * turn, &why))
        m_message->setText(why);
}

// Each step covers 15% of the depth left, so steps compound: from depth 10, one step moves 1.5 and
// two move 2.775, the same as two single ones. A negative count moves the camera back.
void VexoMainWindow::dolly(double steps)
{
    VxCamera* camera = vxScene->getActiveCamera();
    if (!m_iprRunning || !camera)
        return;
    const QMatrix4x4 world = camera->getWorldTransform(vxScene->getTime());
    const QVector3D eye = world.map(QVector3D());
    // The camera looks down its local -Z axis. Depth is measured along that direction, and its
    // floor of 0.01 keeps the movement from reversing when the pivot lies beside or behind the
    // camera.
    const QVector3D view = world.mapVector(QVector3D(0, 0, -1)).normalized();
    // Nearer by a share of the way to the pivot's depth, never past it.
    const float depth = std::max(QVector3D::dotProduct(m_pivot - eye, view), 0.01f);
    QMatrix4x4 move;
    move.translate(view * depth * float(1.0 - std::pow(1.0 - dollyPerStep, steps)));
    QString why;
    if (!vexoMoveInWorld(camera, move, &why))
        m_message->setText(why);
}

void VexoMainWindow::stopRender()
{
    if (m_iprRunning) {
        stopIPR();
        return;
    }
    if (!m_rendering)
        return;
    VxProgress::cancelAll();
    if (m_handler)
        Q_EMIT m_handler->killRender();
}

void VexoMainWindow::applyOptions()
{
    if (!m_frame)
        return;
    m_frame->applyOptions();
    // Does nothing unless IPR runs. As it goes through stopIPR(), it also drops a delayed restart
    // that option signals may have scheduled during applyOptions(), so one Apply need not restart
    // twice.
    restartIPR(tr("Options applied: IPR restarted"));
    checkSettingsKept();
}

void VexoMainWindow::resetOptions()
{
    if (m_frame)
        m_frame->resetOptions();
}

void VexoMainWindow::restoreDefaults()
{
    if (m_frame) {
        m_frame->restoreDefaults(renderOptions());
        checkSettingsKept();
    }
}

// The count matters only as a difference: a move from 2 to 3 is reported once and remembered, and
// a later call that still finds 3 leaves the status line alone.
void VexoMainWindow::checkSettingsKept()
{
    const int failed = VxAppSettings::failedWrites();
    if (failed == m_failedWrites)
        return;
    m_failedWrites = failed;
    m_message->setText(
        tr("The settings file %1 cannot be written: the change is not kept").arg(VxAppSettings::settingsFile()));
}

void VexoMainWindow::closeEvent(QCloseEvent* event)
{
    // The render's loop runs inside startRender: the window goes once it has returned.
    if (m_rendering) {
        m_closeWhenDone = true;
        stopRender();
        event->ignore();
        return;
    }
    stopIPR();
    VxMainWindow::closeEvent(event);
}
