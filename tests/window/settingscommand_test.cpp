/*
 * Runs vexo with its settings command and checks the output, the exit code and the settings file
 * it leaves. Each test has a file path in a temporary folder of its own, so runs within a test
 * share their state through that file and tests share nothing. Without arguments the command lists
 * the properties, with a name it shows one, and with a name and a value it sets one. What was kept
 * is then read back with QSettings or by a further run.
 */
#include "testsupport.h"
#include "vexorun.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// vexo settings with a settings file of the test's own.
vexotest::VexoRun settings(const QString& file, QStringList args)
{
    // The file option goes before the command name: {"Gain", "2.5"} becomes --settings FILE
    // settings Gain 2.5.
    return vexotest::vexo(QStringList{QStringLiteral("--settings"), file, QStringLiteral("settings")} + args);
}

} // namespace

TEST(SettingsCommand, ListsEveryPropertyWithValueLabelGroupAndRange)
{
    const QString file = vxtest::makeTempDir(QStringLiteral("list")) + QStringLiteral("/s.ini");
    const vexotest::VexoRun r = settings(file, {});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One heading, then two lines for each of 14 properties, 29 in all. Adding or removing a
    // property changes this number.
    ASSERT_EQ(lines.size(), 1 + 14 * 2);
    EXPECT_EQ(lines[0], QStringLiteral("3Delight Options"));
    EXPECT_EQ(lines[1], QStringLiteral("Progressive Rendering = false"));
    // The newline at the end of the text is part of the check: a hidden property would have ";
    // hidden" before it.
    EXPECT_TRUE(r.out.contains(QLatin1String("Pixel Samples X = 4\n    label: Pixel Samples (X); group: /Sampling; "
                                             "1 to 64, step 1\n")));
    EXPECT_TRUE(r.out.contains(QLatin1String("Pixel Filter = Sinc\n    label: Pixel Filter; group: /Filter; Box (0), "
                                             "Triangle (1), Catmull-Rom (2), Gaussian (3), Sinc (4)\n")));
}

TEST(SettingsCommand, SetsThroughTheElementIntoTheRightGroup)
{
    const QString file = vxtest::makeTempDir(QStringLiteral("set")) + QStringLiteral("/s.ini");
    // The cases run in order on one file and add up, so the checks after the loop depend on them.
    // The stored form differs by setting: the bucket order is kept as a word, the pixel filter as
    // its number, 3 for Gaussian. The 500 is beyond the limit of 64, yet the run succeeds with the
    // clamped value.
    const struct
    {
        const char* name;
        const char* value;
        const char* shown;
        const char* key;
        const char* stored;
    } cases[] = {
        {"Bucket Size", "32", "Bucket Size = 32", "3Delight/BucketSize", "32"},
        {"Bucket Order", "spiral", "Bucket Order = Spiral", "3Delight/RenderStyle", "spiral"},
        {"Progressive Rendering", "on", "Progressive Rendering = true", "3Delight/ProgressiveRender", "true"},
        {"Gain", "2.5", "Gain = 2.5", "RenderOptions/Gain", "2.5"},
        {"Pixel Filter", "gaussian", "Pixel Filter = Gaussian", "RenderOptions/PixelFilter", "3"},
        {"Shadow Samples", "500", "Shadow Samples = 64", "RenderOptions/ShadowSamples", "64"}, // clamped
    };
    for (const auto& c : cases) {
        const vexotest::VexoRun r = settings(file, {QLatin1String(c.name), QLatin1String(c.value)});
        ASSERT_EQ(r.exitCode, 0) << c.name << r.err.toStdString();
        // Only the start is compared, as the line with label, group and range follows.
        EXPECT_TRUE(r.out.startsWith(QLatin1String(c.shown))) << r.out.toStdString();
        EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QLatin1String(c.key)).toString(), QLatin1String(c.stored))
            << c.key;
    }
    // The next run starts from what was kept, and the filter is hidden while progressive is on.
    const vexotest::VexoRun r = settings(file, {QStringLiteral("Pixel Filter")});
    // Progressive rendering was turned on before the filter was set, so being hidden stops neither
    // setting a property nor showing it.
    EXPECT_EQ(r.out, QStringLiteral("Pixel Filter = Gaussian\n    label: Pixel Filter; group: /Filter; Box (0), "
                                    "Triangle (1), Catmull-Rom (2), Gaussian (3), Sinc (4); hidden\n"));
    EXPECT_TRUE(settings(file, {QStringLiteral("Gain")}).out.startsWith(QLatin1String("Gain = 2.5\n")));
}

TEST(SettingsCommand, RefusesUnknownNamesAndValues)
{
    const QString file = vxtest::makeTempDir(QStringLiteral("bad")) + QStringLiteral("/s.ini");
    // Covers a misspelt name, text that is no number, a NaN, a number that belongs to no item, and
    // one argument too many.
    const struct
    {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("Gian")}, "no property \"Gian\""},
        {{QStringLiteral("Gain"), QStringLiteral("lots")}, "\"lots\" is no value of Gain (0 to 10, step 0.1)"},
        {{QStringLiteral("Gain"), QStringLiteral("nan")}, "is no value of Gain"},
        {{QStringLiteral("Bucket Order"), QStringLiteral("7")}, "is no value of Bucket Order"},
        {{QStringLiteral("Gain"), QStringLiteral("1"), QStringLiteral("2")}, "at most a NAME and a VALUE"},
    };
    for (const auto& c : cases) {
        const vexotest::VexoRun r = settings(file, c.args);
        EXPECT_NE(r.exitCode, 0) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
    }
    // None of the refused runs may leave a value behind, not even the last, whose first value
    // would have been valid alone.
    EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("RenderOptions/Gain")));
}

TEST(SettingsCommand, AWriteThatDoesNotReachTheFileFailsWithOneLine)
{
    // A settings file below a plain file: no folder can be made for it, not even by root.
    const QString dir = vxtest::makeTempDir(QStringLiteral("unwritable"));
    QFile blocker(dir + QStringLiteral("/plain"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString file = blocker.fileName() + QStringLiteral("/s.ini");
    // The two names are kept in different groups, RenderOptions and 3Delight, so both ways to the
    // file have to report the failure.
    for (const char* name : {"Gain", "Bucket Size"}) {
        const vexotest::VexoRun r = settings(file, {QLatin1String(name), QStringLiteral("32")});
        EXPECT_EQ(r.exitCode, 1) << name << ": " << r.out.toStdString();
        // The new value must not be shown as if it had been set; the error goes to the error
        // output alone.
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QLatin1String("vexo: settings: cannot write "))) << r.err.toStdString();
    }
    // Reading needs no write.
    EXPECT_EQ(settings(file, {QStringLiteral("Gain")}).exitCode, 0);
    EXPECT_EQ(settings(file, {}).exitCode, 0);
}
