/*
 * Drives the options panel through its child widgets and checks how values travel between those
 * widgets, the host's render options and the process-wide gDelightOptions store. Edits stay in the
 * widgets until applyOptions() writes them to both sources, and resetOptions() loads them back,
 * dropping what was not applied. A change in the store reaches the panel later, through the event
 * loop. Since both sources outlive a single test, the fixture returns them to their defaults
 * first, and each test then builds its own frame.
 */
#include "delightoptions.h"
#include "delightoptionsframe.h"
#include "testsupport.h"

#include "vxapp.h"
#include "vxfileio.h"
#include "vxmainwindow.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxslider.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts the reloads of a panel.
class CountingFrame : public VxDelightOptionsFrame
{
public:
    // Counts first and then does the normal reload, so the widgets behave as in the plain panel.
    void resetOptions() override
    {
        ++reloads;
        VxDelightOptionsFrame::resetOptions();
    }
    // A virtual call made by the base constructor does not reach the override, so loading during
    // construction is not counted here. Tests still set it to 0 just before the step they measure.
    int reloads = 0;
};

class OptionsFrameTest : public ::testing::Test
{
protected:
    // Resets both shared sources, then runs pending events so that work queued by the resets does
    // not land in the test. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override
    {
        ASSERT_NE(gDelightOptions, nullptr);
        QMetaObject::invokeMethod(gDelightOptions, "resetSettings");
        options()->restoreDefaults();
        QCoreApplication::processEvents();
    }

    static VxRenderOptions* options() { return vxApp->getRenderMgr()->getRenderOptions(); }

    // The search is recursive, so widgets inside the group boxes are found too. Both the object
    // name and the type W have to match, and a miss is reported with the name.
    template <typename W> static W* child(QWidget& frame, const char* name)
    {
        auto* w = frame.findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

} // namespace

TEST_F(OptionsFrameTest, WidgetsCarryTheirNamesTextsAndTheStyleMetrics)
{
    VxDelightOptionsFrame frame;
    EXPECT_EQ(frame.objectName(), QStringLiteral("ThreeDelightFrame"));
    EXPECT_EQ(frame.getName(), QStringLiteral("3Delight"));
    EXPECT_EQ(frame.parent(), nullptr);
    auto* motion = child<QGroupBox>(frame, "ThreeDelightFrameMotionBlurBox");
    auto* rib = child<QGroupBox>(frame, "ThreeDelightFrameRenderToRIBGrpBox");
    EXPECT_EQ(motion->title(), QStringLiteral("Motion Blur"));
    EXPECT_EQ(rib->title(), QStringLiteral("Render To RIB"));
    EXPECT_TRUE(motion->isCheckable() && rib->isCheckable());
    EXPECT_EQ(child<QLabel>(frame, "ThreeDelightFrameMotionSamplesLbl")->text(), QStringLiteral("Motion Samples :"));
    EXPECT_EQ(child<QCheckBox>(frame, "ThreeDelightFrameKeepShadowsCbx")->text(), QStringLiteral("Keep Shadows"));
    EXPECT_EQ(child<QCheckBox>(frame, "ThreeDelightFrameCollectAndLocalizeCbx")->text(),
              QStringLiteral("Collect and Localize"));
    EXPECT_TRUE(child<QLineEdit>(frame, "ThreeDelightFrameRenderToRIBLEdit")->isReadOnly());
    auto* samples = child<VxIntSlider>(frame, "ThreeDelightFrameMotionSamplesSldr");
    // Clamped to 2 through 64, so the samples 5, 6 and 9 used by later tests go in unchanged.
    EXPECT_EQ(samples->getMin(), 2);
    EXPECT_EQ(samples->getMax(), 64);
    EXPECT_TRUE(samples->isClamped());
    EXPECT_TRUE(child<VxFloatSlider>(frame, "ThreeDelightFrameMotionPctSldr")->isDisplayedAsPercent());

    // The host's style answers the panel's metrics; Qt's own would answer 0.
    const int margin = frame.style()->pixelMetric(QStyle::PixelMetric(0xF0000000));
    // Metric numbers from 0xF0000000 upwards are the range Qt leaves to custom styles, so they
    // have no named constant in Qt and are cast from plain integers.
    const int browse = frame.style()->pixelMetric(QStyle::PixelMetric(0xF0000002));
    // Without these two checks, the comparisons below could pass with both sides at 0.
    EXPECT_GT(margin, 0);
    EXPECT_GT(browse, 0);
    auto* button = child<QPushButton>(frame, "ThreeDelightFrameBrowseBtn");
    EXPECT_EQ(button->text(), QStringLiteral("..."));
    // Equal minimum and maximum give the button a fixed width.
    EXPECT_EQ(button->minimumWidth(), browse);
    EXPECT_EQ(button->maximumWidth(), browse);
    auto* grid = qobject_cast<QGridLayout*>(frame.layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->spacing(), margin);
    EXPECT_EQ(grid->contentsMargins(), QMargins(margin, margin, margin, margin));
    // The stretch factors let column 2 and row 2 take up spare room when the panel grows.
    EXPECT_EQ(grid->columnStretch(2), 10);
    EXPECT_EQ(grid->rowStretch(2), 1);
}

TEST_F(OptionsFrameTest, MotionAmountShowsAFractionAndAppliesAPercentage)
{
    // Set before the frame is built, because the panel loads its values at construction: 37 is
    // shown as the fraction 0.37 and the text 37%.
    options()->setMotionBlurPct(37);
    VxDelightOptionsFrame frame;
    auto* amount = child<VxFloatSlider>(frame, "ThreeDelightFrameMotionPctSldr");
    EXPECT_FLOAT_EQ(amount->getValue(), 0.37f);
    EXPECT_EQ(amount->field()->text(), QStringLiteral("37%"));
    amount->setValue(0.5f);
    frame.applyOptions();
    EXPECT_EQ(options()->getMotionBlurPct(), 50);
    // 0.559 stands for 55.9 percent, and dropping the decimals leaves 55.
    amount->setValue(0.559f); // a fraction between percentages is cut, not rounded
    frame.applyOptions();
    EXPECT_EQ(options()->getMotionBlurPct(), 55);

    // Every whole percentage comes back as itself.
    for (int pct = 0; pct <= 200; ++pct) {
        // Guards the cut against float error. For example, 0.29 as a float is slightly below 0.29,
        // so cutting its exact product with 100 would give 28 instead of 29. The reset brings the
        // number into the slider and the apply sends it back. The loop goes past 100, so fractions
        // up to 2.0 have to survive as well.
        options()->setMotionBlurPct(pct);
        frame.resetOptions();
        frame.applyOptions();
        EXPECT_EQ(options()->getMotionBlurPct(), pct);
    }
}

TEST_F(OptionsFrameTest, ApplyWritesNothingUntilAskedAndThenEverySource)
{
    VxDelightOptionsFrame frame;
    // Attached after construction, so loading the widgets is not counted.
    QSignalSpy changed(&frame, &VxOptionsFrame::optionsChanged);
    child<QGroupBox>(frame, "ThreeDelightFrameMotionBlurBox")->setChecked(true);
    child<VxIntSlider>(frame, "ThreeDelightFrameMotionSamplesSldr")->setValue(5);
    child<QGroupBox>(frame, "ThreeDelightFrameRenderToRIBGrpBox")->setChecked(true);
    child<QCheckBox>(frame, "ThreeDelightFrameCollectAndLocalizeCbx")->setChecked(true);
    child<QCheckBox>(frame, "ThreeDelightFrameKeepShadowsCbx")->setChecked(false);
    // One signal for each of the five edits. This depends on every edit being a real change from
    // the defaults, such as unchecking Keep Shadows, which starts checked.
    EXPECT_EQ(changed.count(), 5);
    // One value from each source is looked at to show that edits alone reach neither of them.
    EXPECT_FALSE(options()->useMotionBlur());
    EXPECT_FALSE(gDelightOptions->getRenderToRIB());

    frame.applyOptions();
    EXPECT_TRUE(options()->useMotionBlur());
    EXPECT_EQ(options()->getMotionBlurSamples(), 5);
    EXPECT_TRUE(gDelightOptions->getRenderToRIB());
    EXPECT_TRUE(gDelightOptions->getRIBCollectAll());
    EXPECT_FALSE(gDelightOptions->getRIBKeepShadows());

    // Reset throws edits away.
    child<VxIntSlider>(frame, "ThreeDelightFrameMotionSamplesSldr")->setValue(9);
    frame.resetOptions();
    // The 9 was never applied, so the reset returns to the 5 that applyOptions() wrote.
    EXPECT_EQ(child<VxIntSlider>(frame, "ThreeDelightFrameMotionSamplesSldr")->getValue(), 5);
}

TEST_F(OptionsFrameTest, RestoreDefaultsPutsBackOptionsStoreAndWidgets)
{
    // Everything is moved away from its default before the frame is built, so the panel starts
    // with these values and each later check needs a real restore to pass.
    gDelightOptions->setRenderToRIB(true);
    gDelightOptions->setRIBFilename(QStringLiteral("/tmp/out/frame.rib"));
    gDelightOptions->setRIBCollectAll(true);
    gDelightOptions->setRIBKeepShadows(false);
    gDelightOptions->setProgressiveRender(true);
    gDelightOptions->setBucketOrder(3);
    gDelightOptions->setBucketSize(48);
    options()->setUseMotionBlur(true);
    options()->setMotionBlurSamples(7);
    options()->setMotionBlurPct(40);
    options()->setGain(3.0);
    options()->setPixelFilter(VxRenderOptions::BoxFilter);
    options()->setGammaCorrection(VxRenderOptions::GammaCorrectionOn);
    VxDelightOptionsFrame frame;
    // Runs pending events before the spy is attached, so the count covers restoreDefaults() alone.
    QCoreApplication::processEvents();

    QSignalSpy settings(gDelightOptions, &VxDelightOptions::settingsChanged);
    frame.restoreDefaults(options());
    // Seven store values go back to their defaults, but the four RIB ones send no signal.
    EXPECT_EQ(settings.count(), 3); // progressive, order and size; the RIB settings are silent

    // No events are processed after restoreDefaults(), so these checks require the widgets to be
    // refreshed inside that call and not by a queued reload.
    EXPECT_FALSE(child<QGroupBox>(frame, "ThreeDelightFrameMotionBlurBox")->isChecked());
    EXPECT_EQ(child<VxIntSlider>(frame, "ThreeDelightFrameMotionSamplesSldr")->getValue(), 2);
    // The default of 100 percent shows as the fraction 1.0.
    EXPECT_FLOAT_EQ(child<VxFloatSlider>(frame, "ThreeDelightFrameMotionPctSldr")->getValue(), 1.0f);
    EXPECT_FALSE(child<QGroupBox>(frame, "ThreeDelightFrameRenderToRIBGrpBox")->isChecked());
    EXPECT_TRUE(child<QLineEdit>(frame, "ThreeDelightFrameRenderToRIBLEdit")->text().isEmpty());
    EXPECT_TRUE(child<QCheckBox>(frame, "ThreeDelightFrameKeepShadowsCbx")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(frame, "ThreeDelightFrameCollectAndLocalizeCbx")->isChecked());

    EXPECT_FALSE(gDelightOptions->getRenderToRIB());
    EXPECT_TRUE(gDelightOptions->getRIBFilename().isEmpty());
    EXPECT_FALSE(gDelightOptions->getRIBCollectAll());
    EXPECT_TRUE(gDelightOptions->getRIBKeepShadows());
    EXPECT_FALSE(gDelightOptions->getProgressiveRender());
    EXPECT_EQ(gDelightOptions->getBucketOrder(), 0);
    EXPECT_EQ(gDelightOptions->getBucketSize(), 16);
    // The restore covers the whole render options object, including gain, pixel filter and gamma
    // correction, for which this test looks at no widget.
    EXPECT_EQ(options()->getGain(), 1.0);
    EXPECT_EQ(options()->getPixelFilter(), VxRenderOptions::SincFilter);
    EXPECT_EQ(options()->getGammaCorrection(), VxRenderOptions::GammaCorrectionOff);
    EXPECT_EQ(options()->getMotionBlurPct(), 100);
}

TEST_F(OptionsFrameTest, StoreChangesReloadThePanelOnceFromTheEventLoop)
{
    // Four values are changed so that the reset below sends several signals, which must end in a
    // single reload.
    gDelightOptions->setBucketSize(48);
    gDelightOptions->setRIBKeepShadows(false);
    gDelightOptions->setRIBFilename(QStringLiteral("/tmp/x.rib"));
    gDelightOptions->setRenderToRIB(true);
    CountingFrame frame;
    frame.reloads = 0;
    QMetaObject::invokeMethod(gDelightOptions, "resetSettings");
    EXPECT_EQ(frame.reloads, 0); // never inside the setter
    // The store is already back at its defaults here, while the widget keeps the old state until
    // events run.
    EXPECT_TRUE(child<QGroupBox>(frame, "ThreeDelightFrameRenderToRIBGrpBox")->isChecked());
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.reloads, 1);
    EXPECT_FALSE(child<QGroupBox>(frame, "ThreeDelightFrameRenderToRIBGrpBox")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(frame, "ThreeDelightFrameKeepShadowsCbx")->isChecked());
    // A second pass shows that the first one left no further reload in the queue.
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.reloads, 1);

    // A later change schedules a new reload.
    gDelightOptions->setRIBCollectAll(true);
    // The merging has to be ready again after a reload has run, otherwise this change would never
    // reach the panel.
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.reloads, 2);
    EXPECT_TRUE(child<QCheckBox>(frame, "ThreeDelightFrameCollectAndLocalizeCbx")->isChecked());
}

TEST_F(OptionsFrameTest, PickedFileShowsItsShortNameAndWaitsForApply)
{
    const QString before = vxtest::makeTempDir(QStringLiteral("before"));
    gDelightOptions->setRIBFilename(before + QStringLiteral("/old.rib"));
    VxMainWindow window;
    // The browse button opens its dialog only when the application has a main window. The window
    // is a local, so the pointer is set back to null before the test ends.
    vxApp->setInterface(&window);
    VxDelightOptionsFrame frame;
    child<QGroupBox>(frame, "ThreeDelightFrameRenderToRIBGrpBox")->setChecked(true); // enables the button
    // Attached after the box is checked, since that edit would otherwise be counted too.
    QSignalSpy changed(&frame, &VxOptionsFrame::optionsChanged);
    const QString picked = vxtest::makeTempDir(QStringLiteral("pick")) + QStringLiteral("/frame one.rib");

    QString dialogFolder, dialogTitle;
    // Registered before the click, because a modal dialog keeps click() from returning until it
    // has been answered.
    vxtest::answerNextModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            // Any other kind of modal widget is closed, so the test fails on the checks below
            // instead of waiting forever.
            w->close();
            return;
        }
        dialogTitle = dialog->windowTitle();
        dialogFolder = dialog->directory().absolutePath();
        dialog->selectFile(picked);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    child<QPushButton>(frame, "ThreeDelightFrameBrowseBtn")->click();
    EXPECT_EQ(dialogTitle, QStringLiteral("Render to RIB"));
    // The dialog opens in the folder of the file name held by the store, here the "before"
    // directory.
    EXPECT_EQ(dialogFolder, QDir(before).absolutePath());
    EXPECT_EQ(child<QLineEdit>(frame, "ThreeDelightFrameRenderToRIBLEdit")->text(), QStringLiteral("frame one.rib"));
    EXPECT_EQ(changed.count(), 1);
    // The store keeps the old path until the apply. It then receives the full picked path, so the
    // panel must hold more than the short name it shows.
    EXPECT_EQ(gDelightOptions->getRIBFilename(), before + QStringLiteral("/old.rib"));
    frame.applyOptions();
    EXPECT_EQ(gDelightOptions->getRIBFilename(), picked);

    // A cancelled dialog changes nothing.
    vxtest::answerNextModal([](QWidget* w) {
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
    });
    child<QPushButton>(frame, "ThreeDelightFrameBrowseBtn")->click();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(child<QLineEdit>(frame, "ThreeDelightFrameRenderToRIBLEdit")->text(), QStringLiteral("frame one.rib"));
    vxApp->setInterface(nullptr);

    // Without a main window there is no dialog.
    child<QPushButton>(frame, "ThreeDelightFrameBrowseBtn")->click();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(OptionsFrameTest, WithoutTheStoreOnlyMotionBlurIsLoadedAndApplied)
{
    // The inner block makes the frame live and die while the pointer is null. The pointer has to
    // be put back afterwards, because the fixture and the other tests use the same global.
    VxDelightOptions* saved = gDelightOptions;
    gDelightOptions = nullptr;
    {
        CountingFrame frame;
        child<QGroupBox>(frame, "ThreeDelightFrameMotionBlurBox")->setChecked(true);
        child<VxIntSlider>(frame, "ThreeDelightFrameMotionSamplesSldr")->setValue(6);
        child<VxFloatSlider>(frame, "ThreeDelightFrameMotionPctSldr")->setValue(0.25f);
        // This edit has no store to go to, so the flag is still false once the pointer is back.
        child<QGroupBox>(frame, "ThreeDelightFrameRenderToRIBGrpBox")->setChecked(true);
        frame.applyOptions();
        frame.reloads = 0;
        saved->setRIBCollectAll(true); // not connected: no reload
        QCoreApplication::processEvents();
        EXPECT_EQ(frame.reloads, 0);
    }
    gDelightOptions = saved;
    EXPECT_TRUE(options()->useMotionBlur());
    EXPECT_EQ(options()->getMotionBlurSamples(), 6);
    // The fraction 0.25 arrives as 25 percent, so motion blur works fully without the store.
    EXPECT_EQ(options()->getMotionBlurPct(), 25);
    EXPECT_FALSE(gDelightOptions->getRenderToRIB());
}
