/*
 * Checks the core objects one by one: GUID parsing, render options, enum registration on script
 * values, the application's paths and messages, the settings store, the scene and progress
 * reporting. The tests that go through vxApp share one application object, so each deals with the
 * state it depends on, such as an earlier message list or a disk-space override. Announcements are
 * counted by QSignalSpy objects attached just before the calls of interest. The progress tests
 * also set static state, the drawing switch and the cancel request, which belongs to no single
 * VxProgress.
 */
#include "testsupport.h"
#include "vxapp.h"
#include "vxappsettings.h"
#include "vxclassfactory.h"
#include "vxguid.h"
#include "vxnode.h"
#include "vxprogress.h"
#include "vxrenderoptions.h"
#include "vxscene.h"

#include <QFile>
#include <QFileInfo>
#include <QScriptEngine>
#include <QSet>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include <unistd.h>

TEST(Guid, ParsesTheHyphenatedFormOnly)
{
    const QString text = QStringLiteral("5b0f3c2e-8d71-4a9e-b6c4-2f17d93a0e58");
    const VxGuid guid = VxGuid::fromString(text);
    EXPECT_FALSE(guid.isNull());
    EXPECT_EQ(guid.toString(), text);
    // Hexadecimal digits are read without regard to case, while toString gives the lower-case form
    // back.
    EXPECT_EQ(VxGuid::fromString(text.toUpper()), guid);

    // In turn: braces, no hyphens, one digit short, an underscore for the last hyphen, a letter
    // that is not hexadecimal, and empty text. Failure is reported as a null GUID.
    for (const char* bad : {"{5b0f3c2e-8d71-4a9e-b6c4-2f17d93a0e58}", "5b0f3c2e8d714a9eb6c42f17d93a0e58",
                            "5b0f3c2e-8d71-4a9e-b6c4-2f17d93a0e5", "5b0f3c2e-8d71-4a9e-b6c4_2f17d93a0e58",
                            "zb0f3c2e-8d71-4a9e-b6c4-2f17d93a0e58", ""})
        EXPECT_TRUE(VxGuid::fromString(QString::fromLatin1(bad)).isNull()) << bad;
}

TEST(RenderOptions, SettersAnnounceOnlyRealChanges)
{
    VxRenderOptions options;
    QSignalSpy gain(&options, &VxRenderOptions::gainChanged);
    QSignalSpy filter(&options, &VxRenderOptions::pixelFilterChanged);
    QSignalSpy xWidth(&options, &VxRenderOptions::xFilterWidthChanged);
    // The gain starts at 1.0, so this call is silent and the first recorded argument is 2.5.
    options.setGain(1.0);
    options.setGain(2.5);
    options.setPixelFilter(VxRenderOptions::GaussianFilter);
    options.setPixelFilter(VxRenderOptions::GaussianFilter);
    options.setXFilterWidth(3.0);
    ASSERT_EQ(gain.count(), 1);
    EXPECT_DOUBLE_EQ(gain.first().first().toDouble(), 2.5);
    EXPECT_EQ(filter.count(), 1);
    EXPECT_EQ(xWidth.count(), 1);
}

TEST(RenderOptions, RestoreDefaultsPutsValuesBackAndAnnounces)
{
    VxRenderOptions options;
    options.setRayTraceDepth(9);
    options.setUseMotionBlur(true);
    options.setMotionBlurPct(40);
    options.setPixelFilter(VxRenderOptions::BoxFilter);
    // Attached after the setters, so it sees the restore alone. The values checked below all
    // differ from those set above, except the X filter width, which was left at its default.
    QSignalSpy restored(&options, &VxRenderOptions::defaultsRestored);
    options.restoreDefaults();
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(options.rayTraceDepth(), 2);
    EXPECT_FALSE(options.useMotionBlur());
    EXPECT_EQ(options.getMotionBlurPct(), 100);
    EXPECT_EQ(options.getPixelFilter(), VxRenderOptions::SincFilter);
    EXPECT_DOUBLE_EQ(options.getXFilterWidth(), 6.0);
}

TEST(ClassFactory, EnumsOfTheClassBecomeScriptProperties)
{
    QScriptEngine engine;
    QScriptValue value = engine.newObject();
    VxClassFactory::registerEnumsOnClass(&engine, &VxRenderOptions::staticMetaObject, value);
    // The enumerators become properties under their bare names, without the enum's name in front.
    EXPECT_EQ(value.property(QStringLiteral("GaussianFilter")).toInt32(), 3);
    EXPECT_EQ(value.property(QStringLiteral("GammaCorrectionOn")).toInt32(), 1);
}

TEST(App, TemporaryNamesAreFreshAndInTheTemporaryFolder)
{
    QSet<QString> names;
    for (int i = 0; i < 50; ++i) {
        const QString name = vxApp->getTempFilename();
        EXPECT_EQ(QFileInfo(name).absolutePath(), QFileInfo(vxApp->getTempPath()).absoluteFilePath());
        // No file is created here, so the fifty names must differ by themselves. A scheme that
        // only looked for a free name on disk could return the same one each time.
        EXPECT_FALSE(QFile::exists(name));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 50);
}

TEST(App, DiskSpaceOverrideAndPaths)
{
    vxApp->setDiskSpaceOverride(1000, 400);
    qint64 total = 0, available = 0;
    ASSERT_TRUE(vxApp->getDiskSpace(QStringLiteral("/"), &total, &available));
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 400);
    vxApp->clearDiskSpaceOverride();
    ASSERT_TRUE(vxApp->getDiskSpace(vxApp->getTempPath(), &total, &available));
    // Any real volume is taken to have a size other than 1000 bytes, so a different total shows
    // that the override is gone.
    EXPECT_NE(total, 1000);

    EXPECT_EQ(vxApp->getUtilitiesPath(), vxApp->getHomePath() + QStringLiteral("/utilities"));
    EXPECT_EQ(vxApp->getHomePath(), QStringLiteral(VX_HOME_DIR));
    EXPECT_TRUE(vxApp->getSettingsFile().startsWith(QFileInfo(vxApp->getTempPath()).path()));
}

TEST(App, StatusLineAndLogKeepTheirTexts)
{
    // Earlier tests may have logged something, and the log is compared below as a whole list.
    vxApp->clearMessages();
    QSignalSpy shown(vxApp, &VxApp::statusLineShown);
    vxApp->statusLine(QStringLiteral("one"), true);
    vxApp->log(QStringLiteral("two"));
    EXPECT_EQ(vxApp->getLastStatusLine(), QStringLiteral("one"));
    // The two channels are separate: the logged text does not replace the status line, and the
    // status text is not among the log entries.
    EXPECT_EQ(vxApp->getLogEntries(), QStringList(QStringLiteral("two")));
    EXPECT_EQ(shown.count(), 1);
}

TEST(AppSettings, ValuesRoundTripThroughTheSettingsFile)
{
    {
        VxAppSettings settings(QStringLiteral("SettingsTest"));
        // Starts as true so that only the call can turn it false.
        bool found = true;
        EXPECT_EQ(settings.getIntValue(QStringLiteral("Missing"), 7, &found), 7);
        EXPECT_FALSE(found);
        EXPECT_TRUE(settings.setIntValue(QStringLiteral("Size"), 64));
        EXPECT_TRUE(settings.setBoolValue(QStringLiteral("On"), true));
        EXPECT_TRUE(settings.setStringValue(QStringLiteral("Name"), QStringLiteral("a/b c")));
    }
    // The first object is gone by now, so these values have to come from the store and not from
    // its members.
    VxAppSettings again(QStringLiteral("SettingsTest"));
    EXPECT_EQ(again.getIntValue(QStringLiteral("Size"), 0), 64);
    EXPECT_TRUE(again.getBoolValue(QStringLiteral("On"), false));
    EXPECT_EQ(again.getStringValue(QStringLiteral("Name"), QString()), QStringLiteral("a/b c"));
    EXPECT_EQ(VxAppSettings::settingsFile(), vxApp->getSettingsFile());
    EXPECT_TRUE(QFile::exists(vxApp->getSettingsFile()));
}

TEST(Scene, ClearAnnouncesAndEmpties)
{
    VxScene scene;
    // Allocated with new because the scene deletes its nodes when it is cleared.
    scene.addNode(new VxNode(QStringLiteral("a")));
    scene.addNode(new VxNode(QStringLiteral("b")));
    QSignalSpy cleared(&scene, &VxScene::sceneCleared);
    QListIterator<VxNode*> it = scene.nodeListIterator();
    int n = 0;
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    EXPECT_EQ(n, 2);
    scene.clear();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(scene.getNumNodes(), 0);
    EXPECT_EQ(scene.getTimeStep(), 160);
}

TEST(Progress, StepsFromManyThreadsAddUpAndCancelReachesOnlyCancellableWork)
{
    VxProgress::setDrawing(false);
    // The third argument makes the work cancellable. It is true here and false for the other
    // object, which is why cancelAll reaches only this one.
    VxProgress frame(QStringLiteral("Rendering..."), 4000, true, true);
    VxProgress fixed(QStringLiteral("Saving"), 10, false, true);
    std::vector<std::thread> threads;
    // Four threads of 1000 steps make 4000. A step that read and wrote the count without
    // synchronisation could lose some and end lower.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&frame]() {
            for (int i = 0; i < 1000; ++i)
                frame.step();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(frame.getDone(), 4000);

    EXPECT_FALSE(frame.isCancelled());
    VxProgress::cancelAll();
    EXPECT_TRUE(frame.isCancelled());
    EXPECT_FALSE(fixed.isCancelled());
    // The request is static and stays in force until it is reset, so it must not be left behind
    // for later work.
    VxProgress::resetCancel();
    EXPECT_FALSE(frame.isCancelled());
}

TEST(Progress, OnlyTheMainThreadDrawsAndAtMostOncePerInterval)
{
    VxProgress::setDrawing(true);
    const int saved = dup(fileno(stderr));
    std::FILE* capture = std::tmpfile();
    // Text still in the buffer has to reach the old destination before the descriptor is switched,
    // or it would end up in the capture.
    std::fflush(stderr);
    dup2(fileno(capture), fileno(stderr));
    {
        VxProgress progress(QStringLiteral("Work"), 100, true, true); // draws 0%
        std::thread([&progress]() {
            progress.update(40); // the renderer's thread: the value only
            progress.update();
        }).join();
        EXPECT_EQ(progress.getDone(), 40);
        // Waits longer than the drawing interval. Without this the 40% would be skipped just as
        // the 60% is after it.
        QThread::msleep(VxProgress::drawInterval + 20);
        progress.update();   // draws 40%
        progress.update(60); // too soon: not drawn
    }                        // draws the last value, 60%, and ends the line
    // Again flushed before switching, this time so that the last drawing lands in the capture and
    // not on the real stderr.
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    VxProgress::setDrawing(false);
    // The duplicated descriptor shares its file position with the capture, so the position is at
    // the end of what was written.
    std::rewind(capture);
    char buffer[4096];
    const size_t n = std::fread(buffer, 1, sizeof buffer, capture);
    std::fclose(capture);
    QStringList percents;
    // Each drawing is set off by a carriage return, so a split gives one piece per drawing. The
    // four characters after "] " are enough for "100%", and trimming reduces shorter figures to
    // "40%".
    for (const QByteArray& draw : QByteArray(buffer, int(n)).split('\r'))
        if (draw.contains("] "))
            percents << QString::fromLatin1(draw.mid(draw.indexOf("] ") + 2, 4).trimmed());
    EXPECT_EQ(percents, QStringList({QStringLiteral("0%"), QStringLiteral("40%"), QStringLiteral("60%")}));
}
