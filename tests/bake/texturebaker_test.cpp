/*
 * Runs the renderer's bake conversions against a small program that plays tdlmake, and checks its
 * command lines, the files left behind and what is told to the baker and the log. The fixture sets
 * environment variables, which the tool reads for its log, its delay and the image it hands back,
 * so they must be in place before a conversion starts. Two paths are covered: convertBakeFile,
 * waited for or in the background, and saveConvertedTextures, which works through the bake files
 * in the convert folder. Stops and cancels come from timers, so they rely on events being handled
 * during a conversion.
 */
#include "testsupport.h"

#include "bakesupport.h"
#include "texturebaker.h"

#include "vxapp.h"
#include "vxrenderoptions.h"
#include "vxtexturebaker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vxtest;

namespace {

// The baker is looked up in the application's manager and not made anew for a test, so tests
// compare its saved count with one read beforehand, not with zero.
class TextureBakerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = makeTempDir(QStringLiteral("texturebaker"));
        toolLog = dir + QStringLiteral("/tool.log");
        qputenv("FAKE_BAKE_LOG", QFile::encodeName(toolLog));
        qunsetenv("FAKE_BAKE_SLEEP");
        // The tool copies this file byte for byte, so its output holds a 4 x 2 red PNG whatever
        // name or resolution was asked for. Any other size seen in a test comes from the
        // renderer's own scaling.
        QImage source(4, 2, QImage::Format_RGB32);
        source.fill(Qt::red);
        sourceImage = dir + QStringLiteral("/source.png");
        source.save(sourceImage);
        qputenv("FAKE_BAKE_IMAGE", QFile::encodeName(sourceImage));
        VxProgress::setDrawing(false);
        // Cancelling is state of the whole process: without the reset a cancel from an earlier
        // test could end this one's conversions.
        VxProgress::resetCancel();
        // Added only when missing, so that running several tests in one process does not register
        // the same name twice.
        if (!vxApp->getTextureBakerMgr()->findBaker(QStringLiteral("Vx3DelightTextureBaker")))
            vxApp->getTextureBakerMgr()->addBaker(new VxTextureBaker(QStringLiteral("Vx3DelightTextureBaker")));
        baker = vxApp->getTextureBakerMgr()->findBaker(QStringLiteral("Vx3DelightTextureBaker"));
        convertDir = dir + QStringLiteral("/convert");
        vxApp->getTextureConvertorMgr()->setTempTextureConvertPath(convertDir);
        // Some tests count lines in the log entries, which must not include those of an earlier
        // test.
        vxApp->clearMessages();
    }
    void TearDown() override
    {
        VxProgress::resetCancel();
        qunsetenv("FAKE_BAKE_SLEEP");
    }

    // One entry per run, in the order the tools wrote them. The tool logs before it sleeps or
    // copies, so an entry proves that a run began, not that it ended. Without a log file no tool
    // has run, and the list is empty.
    QStringList toolRuns() const
    {
        QFile f(toolLog);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The files are empty, which is enough because the tool never opens its input. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    void makeBakeFiles(const QStringList& names)
    {
        QDir().mkpath(convertDir);
        for (const QString& name : names) {
            QFile f(convertDir + QStringLiteral("/") + name + QStringLiteral(".bake"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    QStringList convertFolder() const { return QDir(convertDir).entryList(QDir::Files, QDir::Name); }

    QString dir, toolLog, sourceImage, convertDir;
    ToolRenderer renderer;
    VxTextureBaker* baker = nullptr;
};

} // namespace

TEST(BakeText, ElapsedTimeAndResolution)
{
    // 75360 ms is 1 min 15.36 s: tenths are cut off, not rounded. The next case shows why: 59999
    // ms rounded would read 0 min 60.0 sec.
    EXPECT_EQ(bakeElapsedText(75360), QStringLiteral("Image created in 1 min 15.3 sec."));
    EXPECT_EQ(bakeElapsedText(59999), QStringLiteral("Image created in 0 min 59.9 sec."));
    const struct
    {
        QSize size;
        int resolution;
    } cases[] = {{{1024, 1024}, 1024}, {{1000, 600}, 1024}, {{600, 3000}, 4096},
                 {{1, 1}, 1},          {{512, 8}, 512},     {{0, 0}, 1}};
    // The larger side counts, raised to the next power of two unless it is one already: 600 x 3000
    // gives 4096, 512 x 8 stays 512. An empty size still gives 1.
    for (const auto& c : cases)
        EXPECT_EQ(bakeResolution(c.size), c.resolution) << c.size.width() << "x" << c.size.height();
}

TEST_F(TextureBakerTest, BackgroundBakeTellsTheBakerOnce)
{
    VxBakerOptions options;
    options.setImageSize(QSize(512, 256));
    options.setBakerFilename(dir + QStringLiteral("/skin.bake"));
    options.setRenderImgFilename(dir + QStringLiteral("/skin.png"));
    const int saved = baker->getSavedFileCount();
    renderer.convertBakeFile(&options, false);
    // The call does not wait for the tool, so the baker's count is the sign that the run is over;
    // the log and the image are looked at only after it.
    ASSERT_TRUE(waitFor([&] { return baker->getSavedFileCount() == saved + 1; }));
    EXPECT_EQ(toolRuns(),
              QStringList{QStringLiteral("-ushort -bakeres 512 -nomipmap %1/skin.bake %1/skin.png").arg(dir)});
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/skin.png")));
}

TEST_F(TextureBakerTest, NormalMapBesideTheImage)
{
    VxBakerOptions options;
    options.setImageSize(QSize(256, 256));
    options.setBakerFilename(dir + QStringLiteral("/skin.bake"));
    options.setNormalBakerFilename(dir + QStringLiteral("/skinN.bake"));
    options.setBakeNormalMap(true);
    options.setRenderImgFilename(dir + QStringLiteral("/skin.PNG"));

    // Waited for: both runs, one log line each.
    renderer.convertBakeFile(&options, true);
    QStringList runs = toolRuns();
    ASSERT_EQ(runs.size(), 2);
    // The normal map's image goes to the same folder with normal_ before the name, and the
    // extension keeps its capitals.
    EXPECT_EQ(runs[1], QStringLiteral("-ushort -bakeres 256 -nomipmap %1/skinN.bake %1/normal_skin.PNG").arg(dir));
    int timeLines = 0;
    for (const QString& line : vxApp->getLogEntries())
        timeLines +=
            QRegularExpression(QStringLiteral("^Image created in 0 min \\d+\\.\\d sec\\.$")).match(line).hasMatch();
    EXPECT_EQ(timeLines, 2);

    // In the background only the normal map's run tells the baker.
    const int saved = baker->getSavedFileCount();
    renderer.convertBakeFile(&options, false);
    // Four log lines are the two waited-for runs plus the two in the background. The lines alone
    // show only that the tools started, hence the count as well.
    ASSERT_TRUE(waitFor([&] { return toolRuns().size() == 4 && baker->getSavedFileCount() == saved + 1; }));
    // The condition never holds, so this just lets 200 ms pass, in which a second, unwanted notice
    // would raise the count.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(baker->getSavedFileCount(), saved + 1);
}

TEST_F(TextureBakerTest, AStopWhileAConversionIsWaitedForEndsTheToolAndLeavesNoImage)
{
    VxBakerOptions options;
    options.setImageSize(QSize(64, 64));
    options.setBakerFilename(dir + QStringLiteral("/skin.bake"));
    options.setNormalBakerFilename(dir + QStringLiteral("/skinN.bake"));
    options.setBakeNormalMap(true);
    options.setRenderImgFilename(dir + QStringLiteral("/skin.png"));
    // The stop comes at 200 ms, well inside the tool's 3000 ms sleep. The tool copies its image
    // only after sleeping, so one ended early leaves none. The 2000 ms limit also fails if the
    // normal map's run is still carried out in full after the stop.
    qputenv("FAKE_BAKE_SLEEP", "3000");
    stopRequested = false;
    QTimer::singleShot(200, [] { stopRequested = true; });
    QElapsedTimer waited;
    waited.start();
    renderer.convertBakeFile(&options, true);
    const qint64 took = waited.elapsed();
    // The flag is shared beyond this test, so it is cleared before the checks.
    stopRequested = false;
    EXPECT_LT(took, 2000) << "the tool was waited for to its end";
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/skin.png")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/normal_skin.png")));
}

TEST_F(TextureBakerTest, SavedTexturesArePowerOfTwoBakesScaledToTheSize)
{
    makeBakeFiles({QStringLiteral("skin"), QStringLiteral("bump")});
    const QString out = makeTempDir(QStringLiteral("converted"));
    VxTextureConvertorOptions options;
    options.setImageSize(QSize(1000, 600));
    options.setConvertImgPath(out);
    options.setImageType(QStringLiteral("png"));
    EXPECT_TRUE(renderer.saveConvertedTextures(&options));

    QStringList runs = toolRuns();
    // The order in which the folder's files are converted is not part of the check.
    runs.sort();
    // The larger side, 1000, becomes 1024 for the tool. Its .tif is an intermediate beside the
    // bake file; the PNG at 1000 x 600 is made from that.
    EXPECT_EQ(runs, (QStringList{
                        QStringLiteral("-ushort -bakeres 1024 -nomipmap %1/bump.bake %1/bump.tif").arg(convertDir),
                        QStringLiteral("-ushort -bakeres 1024 -nomipmap %1/skin.bake %1/skin.tif").arg(convertDir)}));
    for (const QString& name : {QStringLiteral("skin"), QStringLiteral("bump")}) {
        const QImage image(out + QStringLiteral("/") + name + QStringLiteral(".png"));
        EXPECT_EQ(image.size(), QSize(1000, 600)) << name.toStdString();
        EXPECT_EQ(image.pixelColor(500, 300), QColor(Qt::red));
    }
    // Both the bake files and the intermediate images are gone after a successful save.
    EXPECT_TRUE(convertFolder().isEmpty());
}

TEST_F(TextureBakerTest, NoBakeFilesNothingToDo)
{
    VxTextureConvertorOptions options;
    options.setImageSize(QSize(64, 64));
    options.setConvertImgPath(dir);
    // The convert folder was never created here; that counts as success, and no tool is started.
    EXPECT_TRUE(renderer.saveConvertedTextures(&options));
    EXPECT_TRUE(toolRuns().isEmpty());
}

TEST_F(TextureBakerTest, CancelDuringTheSecondOfThreeFiles)
{
    makeBakeFiles({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Long enough for the cancel, 150 ms after the second file is announced, to fall while that
    // file's tool still sleeps.
    qputenv("FAKE_BAKE_SLEEP", "400");
    QStringList order;
    const auto connection = QObject::connect(vxApp, &VxApp::statusLineShown, [&](const QString& text) {
        if (!text.startsWith(QStringLiteral("Saving textures: ")))
            return;
        // The prefix is 17 characters long, so this takes the first letter of the file's name,
        // which is the whole name here.
        order << text.mid(17, 1);
        if (order.size() == 2)
            QTimer::singleShot(150, [] { VxProgress::cancelAll(); });
    });
    VxTextureConvertorOptions options;
    options.setImageSize(QSize(16, 16));
    options.setConvertImgPath(makeTempDir(QStringLiteral("cancelled")));
    EXPECT_FALSE(renderer.saveConvertedTextures(&options));
    // The lambda holds a reference to the local list, so the connection must not outlive the test.
    QObject::disconnect(connection);

    ASSERT_EQ(order.size(), 2);
    // The first file is done, the second is gone with its image, the third waits.
    QStringList third{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // Which file comes first is left open, so the untouched one is found by striking out the two
    // announced.
    third.removeAll(order[0]);
    third.removeAll(order[1]);
    ASSERT_EQ(third.size(), 1);
    EXPECT_EQ(convertFolder(), QStringList{third[0] + QStringLiteral(".bake")});
}

TEST_F(TextureBakerTest, ATargetThatCannotBeWrittenIsSaidAndTheRestGoesOn)
{
    makeBakeFiles({QStringLiteral("a"), QStringLiteral("b")});
    VxTextureConvertorOptions options;
    options.setImageSize(QSize(8, 8));
    options.setConvertImgPath(dir + QStringLiteral("/no/such/folder"));
    options.setImageType(QStringLiteral("png"));
    vxApp->setAnswerMessageBoxes(true);
    const bool saved = renderer.saveConvertedTextures(&options);
    vxApp->setAnswerMessageBoxes(false);
    // A failed write is reported per file but does not make the whole save fail, unlike a cancel.
    EXPECT_TRUE(saved);
    QStringList boxes;
    for (const QString& line : vxApp->getLogEntries())
        if (line.startsWith(QStringLiteral("Error Saving: ")))
            boxes << line;
    ASSERT_EQ(boxes.size(), 2);
    // Compared only up to the folder, as either file may be reported first.
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("Unable to open file \"%1/no/such/folder/").arg(dir)));
    EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("\" for writing! The texture could not be saved.")));
    // Both images were made and loaded, so neither bake file nor intermediate image is left.
    EXPECT_TRUE(convertFolder().isEmpty());
}
