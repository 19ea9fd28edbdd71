/*
 * Drives the main window with real renders of one small scene. The fixture gives each test a new
 * scene, renderer and window, but the render manager and its options belong to the process, so
 * they are reset around each test. Tests act through actions, mouse and keys, let the event loop
 * run until a render ends or settles, then look at the image, the call trace, the options, the
 * camera or the settings file. A test that changes the settings path has to restore it itself, as
 * the fixture does not.
 */
#include "testsupport.h"

#include "mainwindow.h"
#include "propertypanel.h"
#include "renderview.h"
#include "scenefile.h"
#include "scenereader.h"
#include "vexohost.h"

#include "vx3delightdll.h"
#include "vxapp.h"
#include "vxcamera.h"
#include "vxiprrenderhandler.h"
#include "vxoptionsframe.h"
#include "vxpluginmgr.h"
#include "vxprogress.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxslider.h"

#include <QAction>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>

#include <cmath>
#include <memory>

namespace {

// One window over the test scene, with the renderer the host would create.
class WindowTest : public ::testing::Test
{
protected:
    // The order matters: defaults first, the scene's settings over them, then the renderer made
    // active, and the window last because it is built on renderer and scene. A failed ASSERT
    // leaves early, so later members may still be null in TearDown.
    void SetUp() override
    {
        QString error;
        scene = VexoSceneReader::readFile(QStringLiteral(VX_WINDOW_TESTS "/scenes/ball.json"), &error);
        ASSERT_TRUE(scene) << error.toStdString();
        // The options outlive a test, so they are cleared before the scene's settings go on top.
        options()->restoreDefaults();
        scene->renderSettings().applyTo(*options());
        renderer.reset(vexoCreateRenderer(plugins, &error));
        ASSERT_TRUE(renderer) << error.toStdString();
        vxApp->getRenderMgr()->addRenderer(renderer.get());
        vxApp->getRenderMgr()->setActiveRenderer(renderer.get());
        window = std::make_unique<VexoMainWindow>(renderer.get(), scene.get());
        window->resize(1100, 720);
        window->show();
        // The tests click at positions and read geometry, which needs a window that is really on
        // the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // The window goes first because it was given plain pointers to the renderer and the scene.
        // The manager must then let go of the renderer before it is deleted, or it would keep a
        // dangling pointer. The renderer is null here if SetUp stopped early.
        window.reset();
        if (renderer) {
            vxApp->getRenderMgr()->setActiveRenderer(nullptr);
            vxApp->getRenderMgr()->removeRenderer(renderer.get());
        }
        renderer.reset();
        options()->restoreDefaults();
    }

    static VxRenderOptions* options() { return vxApp->getRenderMgr()->getRenderOptions(); }

    // The fixture's renderer as its 3Delight class, with the call trace turned on. The fixture
    // still owns it, so the pointer is good until TearDown.
    Vx3DelightDll* traced()
    {
        auto* dll = qobject_cast<Vx3DelightDll*>(renderer.get());
        EXPECT_NE(dll, nullptr);
        dll->enableTrace(true);
        return dll;
    }

    // Renders from the Render action, as a user would, and waits for the end.
    bool render()
    {
        // Counting finished renders, and not looking at a flag, tells this render's end from that
        // of an earlier one. The trigger is queued and fires once waitFor runs the event loop. A
        // stopped render counts as finished too, but gives false.
        const int before = window->rendersFinished();
        QTimer::singleShot(0, window->renderAction(), &QAction::trigger);
        EXPECT_TRUE(vxtest::waitFor([&] { return window->rendersFinished() > before; }, 60000));
        return window->lastRenderSucceeded();
    }

    // Clicks the check box in a group's title. A click in the middle of the group would miss it,
    // so the style is asked where it draws the box. The option is filled by hand because
    // QGroupBox::initStyleOption() is protected.
    static void clickCheckOf(QGroupBox* group)
    {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.subControls = QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel;
        option.text = group->title();
        option.features = QStyleOptionFrame::None;
        const QRect box =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, group);
        QTest::mouseClick(group, Qt::LeftButton, Qt::NoModifier, box.center());
    }

    // Replaces a field's text as a user would: Ctrl+A selects the old text so that the keys
    // overwrite it, and Return commits the edit.
    static void type(QWidget* field, const QString& text)
    {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Members are destroyed in reverse order, so the plugin manager the renderer was created with
    // outlives it.
    VxPluginMgr plugins;
    std::unique_ptr<VexoScene> scene;
    std::unique_ptr<VxRenderer> renderer;
    std::unique_ptr<VexoMainWindow> window;
};

// The sample times of the first motion block on the trace; empty without one.
QStringList motionTimes(const std::vector<std::string>& trace)
{
    for (const std::string& line : trace) {
        const QString l = QString::fromStdString(line);
        const int at = l.indexOf(QLatin1String("MotionBegin ["));
        if (at < 0)
            continue;
        // "MotionBegin [0 0.5 1]" gives "0", "0.5" and "1". The search starts at the request, so a
        // bracket earlier in the line does no harm.
        const int open = l.indexOf(QLatin1Char('['), at), close = l.indexOf(QLatin1Char(']'), open);
        return l.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return {};
}

// True when a line contains the text anywhere, so a request can be given with just its first
// arguments.
bool traceHas(const std::vector<std::string>& trace, const QString& request)
{
    for (const std::string& line : trace)
        if (QString::fromStdString(line).contains(request))
            return true;
    return false;
}

} // namespace

TEST_F(WindowTest, PanelAndPropertyEditsReachTheNextRender)
{
    Vx3DelightDll* dll = traced();
    ASSERT_TRUE(render());
    // The starting point: no motion blur and the scene's 2 x 2 samples. What differs in the second
    // render comes from the edits below.
    EXPECT_TRUE(motionTimes(dll->traceLines()).isEmpty());
    EXPECT_TRUE(traceHas(dll->traceLines(), QStringLiteral("PixelSamples 2 2")));

    VxOptionsFrame* frame = window->optionsFrame();
    ASSERT_NE(frame, nullptr);
    auto* motion = frame->findChild<QGroupBox*>(QStringLiteral("ThreeDelightFrameMotionBlurBox"));
    ASSERT_NE(motion, nullptr);
    clickCheckOf(motion);
    EXPECT_TRUE(motion->isChecked());
    auto* samples = frame->findChild<VxIntSlider*>(QStringLiteral("ThreeDelightFrameMotionSamplesSldr"));
    type(samples->field(), QStringLiteral("3"));
    EXPECT_EQ(samples->getValue(), 3);
    auto* amount = frame->findChild<VxFloatSlider*>(QStringLiteral("ThreeDelightFrameMotionPctSldr"));
    type(amount->field(), QStringLiteral("50"));
    EXPECT_FLOAT_EQ(amount->getValue(), 0.5f);
    EXPECT_FALSE(options()->useMotionBlur()); // nothing is written before Apply

    auto* pixelSamples = qobject_cast<QSpinBox*>(window->propertyPanel()->editor(QStringLiteral("Pixel Samples X")));
    ASSERT_NE(pixelSamples, nullptr);
    type(pixelSamples, QStringLiteral("5"));
    EXPECT_EQ(options()->getXPixelSamples(), 5); // a property is written at once

    auto* apply = window->findChild<QPushButton*>(QStringLiteral("VexoApplyButton"));
    ASSERT_NE(apply, nullptr);
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_TRUE(options()->useMotionBlur());
    EXPECT_EQ(options()->getMotionBlurSamples(), 3);
    // The slider holds a fraction and the option a whole percentage, so 0.5 arrives as 50.
    EXPECT_EQ(options()->getMotionBlurPct(), 50);

    dll->enableTrace(false);
    dll->enableTrace(true);
    ASSERT_TRUE(render());
    const auto trace = dll->traceLines();
    // The 5 was typed into the property panel; the 2 is still the scene's value for the other
    // axis.
    EXPECT_TRUE(traceHas(trace, QStringLiteral("PixelSamples 5 2")));
    // Frame 1 at 30 frames a second is 160 ticks; half a frame open is 80 more, in seconds.
    EXPECT_TRUE(traceHas(trace, QStringLiteral("Shutter 0.033333335 0.05"))) << trace.size();
    // One time for each of the three motion samples. For the shutter above, 160 ticks a frame at
    // 30 frames is 4800 a second, so it opens at 160 / 4800 = 0.0333 and closes at 240 / 4800 =
    // 0.05.
    EXPECT_EQ(motionTimes(trace).size(), 3);
}

TEST_F(WindowTest, ViewShowsTheRenderAndTheWindowItsParts)
{
    ASSERT_TRUE(render());
    const QImage image = window->view()->image();
    EXPECT_EQ(image.size(), QSize(160, 120));
    // The backdrop at a corner, the lit ball in the middle.
    const QColor corner = image.pixelColor(0, 0), middle = image.pixelColor(80, 60);
    EXPECT_EQ(corner.alpha(), 255);
    // An 8-bit channel moves in steps of 1/255, about 0.004, so 0.01 leaves room for rounding but
    // not for another colour.
    EXPECT_NEAR(corner.redF(), 0.1, 0.01);
    EXPECT_NEAR(corner.blueF(), 0.15, 0.01);
    // The exact shade of the ball depends on the lighting, so it only has to be clearly brighter
    // than the backdrop.
    EXPECT_GT(middle.red(), corner.red() + 40);
    EXPECT_EQ(window->progressBar()->value(), 100);
    EXPECT_FALSE(window->messageLabel()->text().isEmpty());

    EXPECT_TRUE(window->iprAction()->isEnabled()) << "the renderer has an interactive render";
    EXPECT_TRUE(window->iprAction()->isCheckable());
    EXPECT_FALSE(window->stopAction()->isEnabled());
    for (const char* name : {"ThreeDelightFrameMotionBlurBox", "ThreeDelightFrameRenderToRIBGrpBox"}) {
        auto* group = window->findChild<QGroupBox*>(QLatin1String(name));
        ASSERT_NE(group, nullptr) << name;
        EXPECT_TRUE(group->isVisible()) << name;
    }
    // The property panel follows the element: progressive rendering hides the filter.
    QWidget* filter = window->propertyPanel()->editor(QStringLiteral("Pixel Filter"));
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->isVisible());
    auto* progressive = window->propertyPanel()->editor(QStringLiteral("Progressive Rendering"));
    // Clicks near the left edge at half height, where a check box has its indicator, as the widget
    // may be wider than the part that reacts.
    QTest::mouseClick(progressive, Qt::LeftButton, Qt::NoModifier, QPoint(5, progressive->height() / 2));
    EXPECT_FALSE(filter->isVisible());
    QTest::mouseClick(progressive, Qt::LeftButton, Qt::NoModifier, QPoint(5, progressive->height() / 2));
    // The pointer was fetched before the first click, so the editor has to be hidden and shown
    // again, not deleted and rebuilt.
    EXPECT_TRUE(filter->isVisible());
}

TEST_F(WindowTest, RegionToolDrawsTheRegionOfTheNextRender)
{
    ASSERT_TRUE(render());
    VexoRenderView* view = window->view();
    const QImage full = view->image();
    window->regionAction()->trigger();
    ASSERT_TRUE(view->isRegionTool());
    // The image's corner within the view. At zoom 1, adding a pixel's position to it gives the
    // point to click for that pixel.
    const QPoint origin = view->imageRect().topLeft().toPoint();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, origin + QPoint(20, 10));
    QTest::mouseMove(view, origin + QPoint(60, 40));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, origin + QPoint(60, 40));
    // A QRect made from two points includes both, so this region is 41 x 31 pixels.
    EXPECT_EQ(view->region(), QRect(QPoint(20, 10), QPoint(60, 40)));

    // The region render repaints only its pixels: outside them the last image stays.
    options()->setGain(2.0);
    ASSERT_TRUE(render());
    const QImage regional = view->image();
    // (5, 5) and (100, 100) lie outside the region on either side, and (40, 25) is its middle.
    // Without the doubled gain the repainted pixels could equal the old ones and the check would
    // prove nothing.
    EXPECT_EQ(regional.pixel(5, 5), full.pixel(5, 5));
    EXPECT_EQ(regional.pixel(100, 100), full.pixel(100, 100));
    EXPECT_NE(regional.pixel(40, 25), full.pixel(40, 25));

    // A click clears it.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, origin + QPoint(5, 5));
    EXPECT_TRUE(view->region().isNull());
}

TEST_F(WindowTest, WheelZoomsAboutTheCursorAndDragPans)
{
    ASSERT_TRUE(render());
    VexoRenderView* view = window->view();
    const QRectF before = view->imageRect();
    // At zoom 1 this point lies over image pixel (40, 30).
    const QPointF at = before.topLeft() + QPointF(40, 30);
    // An angle of 120 is one notch of a usual wheel, which zooms by a factor of 1.25.
    QWheelEvent wheel(at, view->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.25);
    const QRectF after = view->imageRect();
    // Pixel (40, 30) is still under the cursor.
    EXPECT_NEAR(after.left() + 40 * 1.25, at.x(), 1e-6);
    EXPECT_NEAR(after.top() + 30 * 1.25, at.y(), 1e-6);

    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(view, QPoint(30, 25));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(30, 25));
    // The image follows the drag one to one: from (10, 10) to (30, 25) is 20 across and 15 down.
    EXPECT_NEAR(view->imageRect().left() - after.left(), 20, 1e-6);
    EXPECT_NEAR(view->imageRect().top() - after.top(), 15, 1e-6);
    window->findChild<QAction*>(QStringLiteral("VexoActualSizeAction"))->trigger();
    // The action has to undo the pan as well as the zoom, or the rectangle would be off by the
    // drag.
    EXPECT_EQ(view->imageRect(), before);
}

TEST_F(WindowTest, StopEndsTheRenderEarly)
{
    // Large and finely sampled, so that the render is still running when the timer fires after 200
    // ms.
    options()->setImageSize(QSize(1600, 1200));
    options()->setXPixelSamples(8);
    options()->setYPixelSamples(8);
    bool stopped = false;
    // Set up before render(), which does not return until the render has ended, so the stop has to
    // come from the event loop it runs. The state is noted before the trigger, as stopping changes
    // it.
    QTimer::singleShot(200, window.get(), [&] {
        stopped = window->isRendering() && window->stopAction()->isEnabled();
        window->stopAction()->trigger();
    });
    // A stopped render still ends and is counted, but does not report success.
    EXPECT_FALSE(render());
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(window->isRendering());
    EXPECT_TRUE(window->renderAction()->isEnabled());
    // The next render starts afresh.
    options()->setImageSize(QSize(160, 120));
    // Back at the small size, the render can run to its end. It must not inherit the stop request
    // of the one before.
    EXPECT_TRUE(render());
}

namespace {

// The process's threads by name, but for Qt's pool, whose idle threads end on a timer of their own.
QStringList threads()
{
    QStringList names = vxtest::threadNames();
    names.removeAll(QStringLiteral("Thread (pooled)"));
    return names;
}

int threadCount() { return threads().size(); }

// Waits until the view's image has not changed for a while: the render has refined.
bool waitForStill(VexoRenderView* view, int timeoutMs)
{
    // Each new image restarts the clock, and so does a null one, so the time before the first
    // pixels is not taken for stillness. The result is true after more than 500 ms without a
    // change and false if that does not happen within timeoutMs.
    QImage last = view->image();
    QElapsedTimer still;
    still.start();
    return vxtest::waitFor(
        [&] {
            const QImage now = view->image();
            if (now.isNull() || now != last) {
                last = now;
                still.restart();
                return false;
            }
            return still.elapsed() > 500;
        },
        timeoutMs);
}

TEST_F(WindowTest, InIPRModeADragOrbitsTheCameraTheWheelMovesItAndStopLeavesNothingRunning)
{
    VexoRenderView* view = window->view();
    ASSERT_TRUE(window->iprAction()->isEnabled());
    // Once through first, restart and all, so that the thread pools the libraries keep for good exist.
    window->iprAction()->trigger();
    ASSERT_TRUE(window->isIPRRendering());
    ASSERT_TRUE(waitForStill(view, 60000));
    // A changed option restarts the running render, so this first round goes through a restart too
    // before the threads are counted.
    options()->setXPixelSamples(3);
    ASSERT_TRUE(vxtest::waitFor([&] { return window->iprRestarts() == 1; }, 10000));
    ASSERT_TRUE(waitForStill(view, 60000));
    window->stopAction()->trigger();
    // Set back after the stop, when there is no interactive render left to restart; the next
    // restart counted is the one this test causes later.
    options()->setXPixelSamples(2);
    const int threadsBefore = threadCount();

    window->iprAction()->trigger();
    ASSERT_TRUE(window->isIPRRendering());
    EXPECT_TRUE(window->iprAction()->isChecked());
    EXPECT_FALSE(window->renderAction()->isEnabled());
    EXPECT_TRUE(view->isOrbitMode());
    ASSERT_TRUE(waitForStill(view, 60000));
    const QImage before = view->image();

    VxCamera* camera = scene->activeCamera();
    // Mapping the origin through the camera's transform gives its position in the world at time 0.
    const QVector3D eye = camera->getWorldTransform(0).map(QVector3D());
    const QVector3D pivot(-0.5f, 0, 0); // the ball, where its first key puts it
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(view, QPoint(160, 100));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(160, 100));
    const QVector3D orbited = camera->getWorldTransform(0).map(QVector3D());
    // About the vertical axis through the ball: height and distance kept, the angle turned.
    EXPECT_NEAR(orbited.y(), eye.y(), 1e-4);
    EXPECT_NEAR((orbited - pivot).length(), (eye - pivot).length(), 1e-4);
    const double turned = std::acos(QVector3D::dotProduct((eye - pivot).normalized(), (orbited - pivot).normalized()));
    // The drag is 60 pixels wide and turns 0.4 degrees a pixel, which makes 24 degrees.
    EXPECT_NEAR(turned * 180 / M_PI, 60 * 0.4, 0.01);
    // The new picture comes in while the render runs on, so the test waits for a difference too
    // large to be noise.
    EXPECT_TRUE(vxtest::waitFor(
        [&] { return vxtest::largestDifference(view->image(), before) > vxtest::tolerance::Obvious; }, 60000))
        << "the view shows the orbited camera";

    // A vertical drag tilts the camera about its own side axis through the ball: down lifts it, up lowers it.
    const QMatrix4x4 level = camera->getWorldTransform(0);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(view, QPoint(100, 150));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 150));
    const QMatrix4x4 tilted = camera->getWorldTransform(0);
    // A camera looks along its own negative z axis, so this is the viewing direction before the
    // tilt.
    const QVector3D forward = level.mapVector(QVector3D(0, 0, -1)).normalized();
    const QVector3D tiltedForward = tilted.mapVector(QVector3D(0, 0, -1)).normalized();
    // 50 pixels down at the same 0.4 degrees a pixel is a tilt of 20 degrees.
    EXPECT_NEAR(std::acos(QVector3D::dotProduct(forward, tiltedForward)) * 180 / M_PI, 50 * 0.4, 0.01);
    EXPECT_GT(tilted.map(QVector3D()).y(), orbited.y() + 0.5) << "the camera rose";
    EXPECT_LT(tiltedForward.y(), forward.y()) << "and looks down";
    EXPECT_NEAR((tilted.map(QVector3D()) - pivot).length(), (orbited - pivot).length(), 1e-4);
    // Two unit vectors with a dot product of 1 point the same way, so the tilt has added no roll.
    EXPECT_NEAR(QVector3D::dotProduct(tilted.mapVector(QVector3D(1, 0, 0)).normalized(),
                                      level.mapVector(QVector3D(1, 0, 0)).normalized()),
                1.0, 1e-5)
        << "the side axis stays";

    // The same single notch that zooms the view in the wheel test; in orbit mode it has to go to
    // the camera instead.
    QWheelEvent wheel(QPointF(50, 50), view->mapToGlobal(QPoint(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_LT((camera->getWorldTransform(0).map(QVector3D()) - pivot).length(), (orbited - pivot).length())
        << "the wheel moves the camera nearer";
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0) << "and does not zoom the view";

    // New options restart the render, which reads them when it starts.
    options()->setXPixelSamples(3);
    // The count carries on from the first round: one restart there and one here. The orbit, the
    // tilt and the wheel must not have added to it.
    EXPECT_TRUE(vxtest::waitFor([&] { return window->iprRestarts() == 2; }, 10000));
    EXPECT_TRUE(window->isIPRRendering());
    EXPECT_TRUE(waitForStill(view, 60000));

    window->stopAction()->trigger();
    EXPECT_FALSE(window->isIPRRendering());
    EXPECT_FALSE(window->iprAction()->isChecked());
    EXPECT_FALSE(renderer->getIPRRenderHandler()->isRendering());
    EXPECT_TRUE(window->renderAction()->isEnabled());
    EXPECT_FALSE(view->isOrbitMode());
    // Embree's task scheduler may still start workers it keeps for the process, one fewer than the
    // cores; the render's own threads, one a core, would not fit in that.
    const int schedulerWorkers = int(std::max(2u, std::thread::hardware_concurrency())) - 1;
    // With 8 cores up to 7 more threads are allowed, so 8 left over from the render would fail.
    // hardware_concurrency() may return 0 when it cannot tell, which the max turns into 2. The
    // check waits because threads may take a moment to end.
    EXPECT_TRUE(vxtest::waitFor([&] { return threadCount() <= threadsBefore + schedulerWorkers; }))
        << threads().join(QLatin1Char(',')).toStdString() << "; " << threadsBefore << " before";
    // A batch render follows as before.
    EXPECT_TRUE(render());
}

TEST_F(WindowTest, KeepsOnlyTheSettingsTheUserChanges)
{
    // The scene's render settings (2 x 2 samples, a box filter 1 wide) are in the options, not the user's.
    const QString file = vxtest::makeTempDir(QStringLiteral("kept")) + QStringLiteral("/s.ini");
    const QString userFile = vxApp->getSettingsFile();
    vxApp->setSettingsFile(file);
    // Turned on after SetUp has put the scene's settings into the options, so those are not
    // written to the file.
    options()->setKeepInSettings(true);
    auto* gain = qobject_cast<QDoubleSpinBox*>(window->propertyPanel()->editor(QStringLiteral("Gain")));
    ASSERT_NE(gain, nullptr);
    gain->setValue(2.5);
    auto* motion = window->optionsFrame()->findChild<QGroupBox*>(QStringLiteral("ThreeDelightFrameMotionBlurBox"));
    ASSERT_NE(motion, nullptr);
    clickCheckOf(motion);
    // The spin box has written its property already; the motion blur box is written by Apply.
    // Apply goes over the whole panel, but settings that stay the same must not reach the file.
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("VexoApplyButton")), Qt::LeftButton);
    // Keeping goes off before the path goes back, so that nothing from this test can land in the
    // user's own file.
    options()->setKeepInSettings(false);
    vxApp->setSettingsFile(userFile);

    QSettings kept(file, QSettings::IniFormat);
    // The whole list is compared, so one extra key from the scene or the panel fails the test.
    EXPECT_EQ(kept.allKeys(),
              QStringList({QStringLiteral("RenderOptions/Gain"), QStringLiteral("RenderOptions/MotionBlur")}));
    EXPECT_EQ(kept.value(QStringLiteral("RenderOptions/Gain")).toString(), QStringLiteral("2.5"));
    EXPECT_EQ(kept.value(QStringLiteral("RenderOptions/MotionBlur")).toBool(), true);

    // A change that cannot be kept is said on the status line.
    QFile blocker(vxtest::makeTempDir(QStringLiteral("unkept")) + QStringLiteral("/plain"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path lies below a plain file, so no folder can be made for it and the write has to fail.
    vxApp->setSettingsFile(blocker.fileName() + QStringLiteral("/s.ini"));
    options()->setKeepInSettings(true);
    // It has to differ from the 2.5 already set, as an unchanged value would cause no write.
    gain->setValue(3.5);
    // Lets a report that is still queued reach the label before its text is read.
    QCoreApplication::processEvents();
    options()->setKeepInSettings(false);
    vxApp->setSettingsFile(userFile);
    EXPECT_TRUE(window->messageLabel()->text().contains(QLatin1String("cannot be written")))
        << window->messageLabel()->text().toStdString();
}

TEST_F(WindowTest, AtFullHDTheDockShowsEverySettingAndASmallWindowKeepsAUsableView)
{
    window->resize(1920, 1080);
    // Gives the resize and the layout time to settle before anything is measured.
    QTest::qWait(300);
    // If the screen does not grant the full size, the measurements below would mean nothing, so
    // the test stops here.
    ASSERT_EQ(window->size(), QSize(1920, 1080));
    auto* scroll = window->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A scroll bar with a maximum of 0 has nowhere to go: the whole panel fits into the dock.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0)
        << "the panel needs " << window->propertyPanel()->sizeHint().height() << " pixels, the dock gives "
        << scroll->viewport()->height() << "; options " << window->optionsFrame()->height();
    // The options panel below it is not squeezed either.
    VxOptionsFrame* frame = window->optionsFrame();
    EXPECT_GE(frame->height(), frame->minimumSizeHint().height());

    // However small it is asked to be, the window keeps the view wide enough to show a render.
    window->resize(200, 200);
    QTest::qWait(300);
    // Counts just the part of the view inside the window, as a view pushed past the edge would
    // still report its full size.
    const QRect shown = window->view()->geometry() & window->rect();
    EXPECT_GE(shown.width(), 320) << window->width() << "x" << window->height();
    EXPECT_GE(shown.height(), 240) << window->width() << "x" << window->height();
}

TEST_F(WindowTest, TheBarShowsAFinishedRenderWholeEvenAfterWorkOfUnknownLength)
{
    // Work of unknown length (the driver's own progress, between its frames) shows the bar busy while the
    // render runs; here it is kept on for as long as the render lasts, so that the bar's poll sees it.
    options()->setImageSize(QSize(640, 480));
    // With the larger image this makes the render last long enough for the bar to be polled while
    // it runs.
    options()->setXPixelSamples(6);
    options()->setYPixelSamples(6);
    std::unique_ptr<VxProgress> unknown;
    bool sawBusy = false;
    QTimer watch;
    watch.setInterval(10);
    // Fires while render() waits in its event loop. The lambda uses the locals by reference, which
    // is sound because the timer is declared after them and so destroyed first.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The newest progress is the one the bar follows: made again whenever the render's own is newer.
        if (window->isRendering() && (!unknown || VxProgress::current() != unknown.get()))
            unknown = std::make_unique<VxProgress>(QStringLiteral("unknown"), 0, true, true);
        // A progress bar whose minimum and maximum are both 0 shows Qt's busy display. Once seen
        // it stays noted, so one tick at the right moment is enough.
        sawBusy = sawBusy || (window->isRendering() && window->progressBar()->maximum() == 0);
    });
    watch.start();
    ASSERT_TRUE(render());
    watch.stop();
    // Ends the extra work, which may still be alive when the render finishes.
    unknown.reset();
    EXPECT_TRUE(sawBusy) << "the render ended before the bar showed the work of unknown length";
    EXPECT_EQ(window->progressBar()->minimum(), 0);
    // The bar has to leave the busy state with its range restored; a value of 100 means a full bar
    // only if the maximum is 100 again.
    EXPECT_EQ(window->progressBar()->maximum(), 100);
    EXPECT_EQ(window->progressBar()->value(), 100);
}

} // namespace
