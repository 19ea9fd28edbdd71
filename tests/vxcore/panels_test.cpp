/*
 * Checks the value classes behind the panels: properties that clamp and parse text, the nesting
 * undo lock, the style's metrics, file filters, sliders, and render options that write themselves
 * to a settings file. A test builds its object, drives it through setters or child widgets and
 * reads the result back, often with a signal spy counting the changes announced. Two tests lean on
 * the running application: the style test needs the installed application style, and the render
 * options test points the shared vxApp at a temporary settings file and puts the old path back at
 * its end.
 */
#include "testsupport.h"

#include "vxapp.h"
#include "vxappsettings.h"
#include "vxfilefilter.h"
#include "vxproperty.h"
#include "vxrenderoptions.h"
#include "vxslider.h"
#include "vxstyle.h"
#include "vxundostack.h"

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Properties, NumbersClampOnlyWhenAskedAndAnnounceRealChanges)
{
    VxIntProperty i(QStringLiteral("n"), false, false, 5);
    i.setMinMax(1, 10);
    QSignalSpy changes(&i, &VxProperty::currentValueChanged);
    i.setValue(50);
    EXPECT_EQ(i.getValue(), 50); // not clamped yet
    i.setIsClamped(true);
    i.setValue(50);
    EXPECT_EQ(i.getValue(), 10);
    i.setValue(10);
    // Two signals so far: 5 to 50 and 50 to 10. Setting 10 again changes nothing, so it announces
    // nothing.
    EXPECT_EQ(changes.count(), 2);
    // The spaces are ignored and -3 is then clamped to the minimum of 1. True means the text was a
    // whole number, not that it was stored as typed.
    EXPECT_TRUE(i.setValueText(QStringLiteral(" -3 ")));
    EXPECT_EQ(i.getValue(), 1);
    EXPECT_FALSE(i.setValueText(QStringLiteral("3.5")));

    VxFloatProperty f(QStringLiteral("f"), false, false, 1.0f);
    f.setMinMax(0.01f, 10.0f);
    f.setIsClamped(true);
    f.setValue(0.0f);
    // The limit is held as a float, and 0.01f widened is not the double 0.01, so the expected
    // value has to pass through float too.
    EXPECT_EQ(f.getValue(), double(0.01f));
    // NaN compares false with both limits, so a clamp by comparison could not catch it; the text
    // itself has to be refused.
    EXPECT_FALSE(f.setValueText(QStringLiteral("nan")));
    EXPECT_FALSE(f.setValueText(QStringLiteral("1,5")));
    EXPECT_TRUE(f.setValueText(QStringLiteral("1e9")));
    EXPECT_EQ(f.getValue(), 10.0);
    EXPECT_EQ(f.getValueText(), QStringLiteral("10"));
}

TEST(Properties, EnumItemsTakeTheNextFreeValueAndRefuseOthers)
{
    VxEnumProperty e(QStringLiteral("e"), false, false);
    // -1 asks for a value one above the highest so far: the first item gets 0, and C, coming after
    // 5, gets 6 and not 1.
    e.addItem(QStringLiteral("A"), -1);
    e.addItem(QStringLiteral("B"), 5);
    e.addItem(QStringLiteral("C"), -1);
    EXPECT_EQ(e.getItems(), (QList<QPair<QString, int>>{{"A", 0}, {"B", 5}, {"C", 6}}));
    EXPECT_EQ(e.getValue(), 0); // the first item's until one is set
    QSignalSpy changes(&e, &VxProperty::currentValueChanged);
    // No item has the value 3, so the call leaves the value alone and sends no signal.
    e.setValue(3);
    EXPECT_EQ(e.getValue(), 0);
    // Names match in any case, and the number of an item is accepted as text as well.
    EXPECT_TRUE(e.setValueText(QStringLiteral("c")));
    EXPECT_EQ(e.getValue(), 6);
    EXPECT_TRUE(e.setValueText(QStringLiteral("5")));
    EXPECT_EQ(e.getValueText(), QStringLiteral("B"));
    EXPECT_FALSE(e.setValueText(QStringLiteral("D")));
    // "c" and "5" each changed the value; the refused 3 and "D" add no signal.
    EXPECT_EQ(changes.count(), 2);
    // Setting the default moves the current value along with it, here from 5 to 6.
    e.setDefaultValue(6);
    EXPECT_EQ(e.getValue(), 6);
    EXPECT_EQ(e.getDefaultValue(), 6);
}

TEST(Properties, DefinitionIsWhatRestoreReturnsTo)
{
    VxBoolProperty b(QStringLiteral("b"), true, false, false);
    EXPECT_TRUE(b.isAnimatable());
    EXPECT_FALSE(b.restoreDefinition());
    b.setLabel(QStringLiteral("Label"));
    b.setPath(QStringLiteral("/Group"));
    b.setBoolValue(true);
    // Takes the label, the visibility and the value together; the three edits that follow must all
    // be undone by the restore.
    b.setCurrentAttributesAsDefinition();
    b.setLabel(QStringLiteral("Other"));
    b.setHidden(true);
    b.setBoolValue(false);
    EXPECT_TRUE(b.restoreDefinition());
    EXPECT_EQ(b.getLabel(), QStringLiteral("Label"));
    EXPECT_FALSE(b.isHidden());
    EXPECT_TRUE(b.getBoolValue());
    for (const char* text : {"on", "TRUE", "1"}) {
        // Back to false each round, or a text that was ignored would pass on the true left by the
        // one before.
        b.setBoolValue(false);
        EXPECT_TRUE(b.setValueText(QLatin1String(text))) << text;
        EXPECT_TRUE(b.getBoolValue()) << text;
    }
    EXPECT_FALSE(b.setValueText(QStringLiteral("yes please")));
}

TEST(Panels, UndoStackLocksNest)
{
    EXPECT_FALSE(VxUndoStackLock::isLocked());
    {
        const VxUndoStackLock outer;
        {
            const VxUndoStackLock inner;
            EXPECT_TRUE(VxUndoStackLock::isLocked());
        }
        // The end of the inner lock must not release the outer one, so a plain flag cleared by the
        // destructor would not do.
        EXPECT_TRUE(VxUndoStackLock::isLocked());
    }
    EXPECT_FALSE(VxUndoStackLock::isLocked());
}

TEST(Panels, HostStyleAnswersThePanelMetrics)
{
    // A widget with no style of its own takes the application's, so w.style() below is this
    // VxStyle.
    ASSERT_NE(qobject_cast<VxStyle*>(QApplication::style()), nullptr);
    QWidget w;
    EXPECT_EQ(w.style()->pixelMetric(QStyle::PixelMetric(QStyle::PM_CustomBase + 0)), 4);
    EXPECT_EQ(w.style()->pixelMetric(QStyle::PixelMetric(QStyle::PM_CustomBase + 2)), 28);
    // Qt's own metrics still come from the platform's style.
    EXPECT_EQ(w.style()->pixelMetric(QStyle::PM_ButtonMargin),
              static_cast<QProxyStyle*>(w.style())->baseStyle()->pixelMetric(QStyle::PM_ButtonMargin));
}

TEST(Panels, FileFilterNamesItsExtensions)
{
    // Extensions may be split by spaces, commas or semicolons and may start with a dot. Matching
    // ignores case, and an empty list matches even a name without an extension.
    const struct
    {
        const char* description;
        const char* extensions;
        const char* dialog;
        const char* file;
        bool matches;
    } cases[] = {
        {"RIB Files", "rib", "RIB Files (*.rib)", "/a/b.RIB", true},
        {"Images", ".tif; png,exr", "Images (*.tif *.png *.exr)", "x.png", true},
        {"Images", "tif png", "Images (*.tif *.png)", "x.jpg", false},
        {"Anything", "", "Anything (*)", "x", true},
    };
    for (const auto& c : cases) {
        const VxFileFilter f(QLatin1String(c.description), QLatin1String(c.extensions));
        EXPECT_EQ(f.toDialogFilter(), QLatin1String(c.dialog));
        EXPECT_EQ(f.matches(QLatin1String(c.file)), c.matches) << c.file;
    }
}

TEST(Panels, SlidersKeepTypedValuesUnlessClamped)
{
    VxIntSlider i(nullptr, QStringLiteral("ints"));
    EXPECT_EQ(i.objectName(), QStringLiteral("ints"));
    i.setMinMax(2, 64);
    i.setTextEditable(true);
    QSignalSpy changes(&i, &VxIntSlider::valueChanged);
    i.field()->setText(QStringLiteral("100"));
    // setText() does not emit editingFinished, so the test sends the signal that ends a user's
    // typing.
    Q_EMIT i.field()->editingFinished();
    EXPECT_EQ(i.getValue(), 100);
    // The handle stops at the end of its range while the value stays 100; the handle's 64 must not
    // be written back.
    EXPECT_EQ(i.slider()->value(), 64);
    i.setClamped(true);
    EXPECT_EQ(i.getValue(), 64);
    i.field()->setText(QStringLiteral("1"));
    Q_EMIT i.field()->editingFinished();
    EXPECT_EQ(i.getValue(), 2);
    i.field()->setText(QStringLiteral("many"));
    Q_EMIT i.field()->editingFinished();
    EXPECT_EQ(i.field()->text(), QStringLiteral("2"));
    // The changes were to 100, to 64 and to 2. "many" only puts the old text back.
    EXPECT_EQ(changes.count(), 3);

    VxFloatSlider f;
    f.setDisplayAsPercent(true);
    f.setTextEditable(true);
    f.setValue(0.37f);
    EXPECT_EQ(f.field()->text(), QStringLiteral("37%"));
    // The handle has 10000 steps for 0 to 1, so 0.37 stands at 3700 and a drag to 2500 gives 0.25.
    EXPECT_EQ(f.slider()->value(), 3700);
    for (const char* typed : {"50", "50%", " 50 % "}) {
        f.setValue(0.0f);
        f.field()->setText(QLatin1String(typed));
        Q_EMIT f.field()->editingFinished();
        EXPECT_FLOAT_EQ(f.getValue(), 0.5f) << typed;
    }
    f.slider()->setValue(2500); // a drag
    EXPECT_FLOAT_EQ(f.getValue(), 0.25f);
    EXPECT_EQ(f.field()->text(), QStringLiteral("25%"));
}

TEST(Panels, RenderOptionsAreKeptInTheirOwnGroupWhenAsked)
{
    const QString file = vxtest::makeTempDir(QStringLiteral("options")) + QStringLiteral("/s.ini");
    // The path is shared by the whole process. The checks here are EXPECTs, so a failed one still
    // reaches the last line, which restores it.
    const QString saved = vxApp->getSettingsFile();
    vxApp->setSettingsFile(file);
    {
        VxRenderOptions options;
        options.setGain(2.5);
        EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("RenderOptions/Gain")));
        options.setKeepInSettings(true);
        options.setShadingRate(0.1); // not a binary fraction: read back to the last bit
        options.setPixelFilter(VxRenderOptions::GaussianFilter);
        options.setUseMotionBlur(true);
        options.setImageSize(QSize(33, 44));
        options.setKeepInSettings(false);
        options.setXPixelSamples(9);
    }
    {
        QSettings s(file, QSettings::IniFormat);
        // Only what changed while kept: the gain set before is not the user's to keep.
        EXPECT_FALSE(s.contains(QStringLiteral("RenderOptions/Gain")));
        EXPECT_FALSE(s.contains(QStringLiteral("RenderOptions/XPixelSamples")));
        EXPECT_FALSE(s.contains(QStringLiteral("RenderOptions/ImageSize")));
        // Three values that must not load: a word for a number, an infinity, and a 7 that is no
        // gamma correction. They reach the file at the latest when s is destroyed, before the
        // options are loaded.
        s.setValue(QStringLiteral("RenderOptions/YPixelSamples"), QStringLiteral("many"));
        s.setValue(QStringLiteral("RenderOptions/Gamma"), QStringLiteral("inf"));
        s.setValue(QStringLiteral("RenderOptions/GammaCorrection"), 7);
    }
    VxRenderOptions loaded;
    loaded.loadSettings();
    EXPECT_EQ(loaded.getGain(), 1.0);
    EXPECT_EQ(loaded.getShadingRate(), 0.1);
    EXPECT_EQ(loaded.getPixelFilter(), VxRenderOptions::GaussianFilter);
    EXPECT_TRUE(loaded.useMotionBlur());
    EXPECT_EQ(loaded.getXPixelSamples(), 4); // changed after keeping stopped
    // Unreadable values keep the defaults.
    EXPECT_EQ(loaded.getYPixelSamples(), 4);
    EXPECT_EQ(loaded.getGamma(), 1.0);
    EXPECT_EQ(loaded.getGammaCorrection(), VxRenderOptions::GammaCorrectionOff);
    EXPECT_EQ(loaded.getImageSize(), QSize(640, 480));
    vxApp->setSettingsFile(saved);
}
