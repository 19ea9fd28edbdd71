#include "testsupport.h"

#include "vxapp.h"
#include "vxfileio.h"
#include "vximagemgr.h"
#include "vxprogress.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxtexture.h"
#include "vxtexturecache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

TEST(FileIO, SplitsAndChangesPaths)
{
    // The extension starts at the last dot of the last path component. Dots in folder names do not
    // count, nor does a dot that begins the name, so .profile is all base name. Without an
    // extension the new one is appended: /a/b.c/pic becomes /a/b.c/pic.tdl.
    const struct
    {
        const char* path;
        const char* extension;
        const char* base;
        const char* folder;
        const char* shortName;
        const char* asTdl;
    } cases[] = {
        {"/a/b.c/pic.tif", "tif", "pic", "/a/b.c", "pic.tif", "/a/b.c/pic.tdl"},
        {"/a/b.c/pic", "", "pic", "/a/b.c", "pic", "/a/b.c/pic.tdl"},
        {"/a/b.c/pic.old.tif", "tif", "pic.old", "/a/b.c", "pic.old.tif", "/a/b.c/pic.old.tdl"},
        {"pic.tif", "tif", "pic", "", "pic.tif", "pic.tdl"},
        {"/pic.tif", "tif", "pic", "/", "pic.tif", "/pic.tdl"},
        {"/a/b/", "", "", "/a/b", "", "/a/b/.tdl"},
        {"/home/u/.profile", "", ".profile", "/home/u", ".profile", "/home/u/.profile.tdl"},
        {"", "", "", "", "", ".tdl"},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(VxFileIO::getFileExtension(path), QString::fromUtf8(c.extension)) << c.path;
        EXPECT_EQ(VxFileIO::getBaseFileName(path), QString::fromUtf8(c.base)) << c.path;
        EXPECT_EQ(VxFileIO::getFilePath(path), QString::fromUtf8(c.folder)) << c.path;
        EXPECT_EQ(VxFileIO::getShortFileName(path), QString::fromUtf8(c.shortName)) << c.path;
        EXPECT_EQ(VxFileIO::changeFileExtension(path, QStringLiteral("tdl")), QString::fromUtf8(c.asTdl)) << c.path;
    }
    // An empty extension takes the dot away as well.
    EXPECT_EQ(VxFileIO::changeFileExtension(QStringLiteral("/a/pic.tif"), QString()), QStringLiteral("/a/pic"));
}

TEST(FileIO, SafeNamesKeepLettersOfAnyScriptAndNothingThatSeparates)
{
    // Each character that is not allowed becomes one underscore, so the seven after "up" give
    // seven. A symbol beyond the basic plane takes two UTF-16 units but still gives a single
    // underscore.
    const struct
    {
        const char16_t* name;
        const char16_t* safe;
    } cases[] = {
        {u"Spot 1", u"Spot 1"},
        {u"key/a", u"key_a"},
        {u"..\\up:*?\"<>|", u".._up_______"},
        {u"tab\there\nline", u"tab_here_line"},
        {u"m\u00e4tt\u00eb \u5149-_.", u"m\u00e4tt\u00eb \u5149-_."},
        {u"a\u0308", u"a\u0308"},                  // a combining mark stays with its letter
        {u"\U00020000\U0001F600", u"\U00020000_"}, // a letter beyond the basic plane, a symbol
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VxFileIO::getSafeFileName(QString::fromUtf16(c.name)), QString::fromUtf16(c.safe))
            << QString::fromUtf16(c.name).toStdString();

    // Long names are cut by bytes, never inside a character: 64 two-byte letters fill the budget.
    const QString long2 = QString(100, QChar(0x00e4));
    // The limit is 128 bytes of UTF-8: 64 letters of two bytes here, 128 of one byte in the next
    // check.
    EXPECT_EQ(VxFileIO::getSafeFileName(long2), QString(64, QChar(0x00e4)));
    EXPECT_EQ(VxFileIO::getSafeFileName(QString(200, QLatin1Char('x'))), QString(128, QLatin1Char('x')));
}

// Prepares on request and answers later, when told to, the way a renderer's
// texture tool answers when its process ends.
class PreparingRenderer : public VxRenderer
{
public:
    // In the order they were asked; answer() takes an index into this list.
    QList<QPair<VxTexture*, QString>> requests;

    // Answers to give from the event loop, by image file; other files get none.
    QMap<QString, QString> answers;
    bool stopAsked = false;

    // Only records the request if answers has no entry for the file, which leaves the caller
    // waiting. An entry with an empty string is an answer too: it reports a failure.
    void prepareImage(VxTexture* texture, const QString& fileName) override
    {
        requests.append(qMakePair(texture, fileName));
        if (!answers.contains(fileName))
            return;
        // The texture may be destroyed before the timer fires; the guarded pointer then reads as
        // null and no answer is given.
        QPointer<VxTexture> asked(texture);
        // Taken now, so a later change of answers does not alter a reply that is already on its
        // way.
        const QString file = answers.value(fileName);
        // The answer can arrive only while an event loop runs, so prepareAllImages has to run one
        // while it waits. With the renderer as context, the timer's call is dropped if the
        // renderer is destroyed.
        QTimer::singleShot(10, this, [this, asked, file] {
            if (asked)
                imagePrepared(asked, file);
        });
    }
    void requestStop() override { stopAsked = true; }
    // Answers at once, within the call, without going through the event loop.
    void answer(int request, const QString& preparedFile) { imagePrepared(requests.at(request).first, preparedFile); }
};

// A manager of its own with two textures still to prepare and one already done. They take the
// indices 0, 1 and 2 in the order they are added.
struct ImageSet
{
    // Declared before the textures and therefore destroyed after them, so the manager is still
    // there when they go.
    VxImageMgr images;
    std::unique_ptr<VxTexture> wood = std::make_unique<VxTexture>(QStringLiteral("/maps/wood.png"));
    std::unique_ptr<VxTexture> stone = std::make_unique<VxTexture>(QStringLiteral("/maps/stone.jpg"));
    std::unique_ptr<VxTexture> done = std::make_unique<VxTexture>(QStringLiteral("/maps/done.tif"));

    ImageSet()
    {
        done->setTempFilename(QStringLiteral("/tmp/done.tdl"));
        images.addImage(wood.get());
        images.addImage(stone.get());
        images.addImage(done.get());
        images.addImage(wood.get()); // once is enough
    }
};

TEST(ImageMgr, PreparesWhatIsNotPreparedAndRecordsTheAnswers)
{
    // The log belongs to the application and holds what earlier tests wrote; the warnings are
    // counted below.
    vxApp->clearMessages();
    ImageSet set;
    EXPECT_EQ(set.images.getNumImages(), 3);
    PreparingRenderer renderer;
    qRegisterMetaType<VxTexture*>();
    QSignalSpy prepared(&set.images, &VxImageMgr::imagePrepared);

    renderer.answers = {{QStringLiteral("/maps/wood.png"), QStringLiteral("/tmp/wood.tdl")},
                        {QStringLiteral("/maps/stone.jpg"), QString()}}; // a failure: asked again next time
    // The third texture already has a prepared file, so only two requests are expected.
    set.images.prepareAllImages(&renderer);
    // Returns only once both have been answered.
    // Each through a texture of the manager's own that carries the image's file.
    ASSERT_EQ(renderer.requests.size(), 2);
    EXPECT_EQ(renderer.requests[0].second, QStringLiteral("/maps/wood.png"));
    EXPECT_EQ(renderer.requests[0].first->getFilename(), QStringLiteral("/maps/wood.png"));
    EXPECT_EQ(renderer.requests[1].second, QStringLiteral("/maps/stone.jpg"));
    EXPECT_EQ(renderer.requests[1].first->getFilename(), QStringLiteral("/maps/stone.jpg"));
    EXPECT_EQ(set.wood->getTempFilename(), QStringLiteral("/tmp/wood.tdl"));
    EXPECT_TRUE(set.stone->getTempFilename().isEmpty());
    // The failed preparation is announced as well, which makes two signals for one success and one
    // failure.
    ASSERT_EQ(prepared.count(), 2);
    EXPECT_EQ(prepared[0][0].value<VxTexture*>(), set.wood.get());
    EXPECT_EQ(prepared[0][1].toString(), QStringLiteral("/tmp/wood.tdl"));
    // One warning for the texture that is rendered from its own file.
    const QStringList warnings = vxApp->getLogEntries().filter(QStringLiteral("Warning: texture"));
    EXPECT_EQ(warnings,
              QStringList(QStringLiteral(
                  "Warning: texture /maps/stone.jpg could not be prepared; it is rendered from its original file.")));
    EXPECT_FALSE(renderer.stopAsked);

    renderer.requests.clear();
    renderer.answers[QStringLiteral("/maps/stone.jpg")] = QStringLiteral("/tmp/stone.tdl");
    // The first texture is prepared by now, so only the one that failed is asked for again.
    set.images.prepareAllImages(&renderer);
    // Without a renderer the call returns and asks for nothing.
    set.images.prepareAllImages(nullptr);
    ASSERT_EQ(renderer.requests.size(), 1);
    EXPECT_EQ(renderer.requests[0].second, set.stone->getFilename());
    // One answer is recorded once, however often the manager asked this renderer.
    EXPECT_EQ(prepared.count(), 3);

    // A texture handed back for preparation is waited for, not asked for twice.
    renderer.requests.clear();
    renderer.answers[QStringLiteral("/maps/wood.png")] = QStringLiteral("/tmp/wood2.tdl");
    // An empty prepared name marks the texture as unprepared again.
    set.wood->setTempFilename(QString());
    set.images.rePrepImage(set.wood.get()); // no active renderer here: nothing asked
    vxApp->getRenderMgr()->addRenderer(&renderer);
    vxApp->getRenderMgr()->setActiveRenderer(&renderer);
    set.images.rePrepImage(set.wood.get());
    // The request made by rePrepImage is still unanswered here. It must be waited for, which is
    // why one request in all is expected and the new name is recorded by the time the call
    // returns.
    set.images.prepareAllImages(&renderer);
    // The render manager outlives this test while the renderer is a local, so it is deactivated
    // and taken out before it is destroyed.
    vxApp->getRenderMgr()->setActiveRenderer(nullptr);
    vxApp->getRenderMgr()->removeRenderer(&renderer);
    EXPECT_EQ(renderer.requests.size(), 1);
    EXPECT_EQ(set.wood->getTempFilename(), QStringLiteral("/tmp/wood2.tdl"));
}

TEST(ImageMgr, StopsWaitingOnACancelOrWhenTheTextureGoes)
{
    // Both passes leave two requests open for good, so prepareAllImages can return only through
    // the event that the timer brings.
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "texture deleted");
        ImageSet set;
        PreparingRenderer renderer; // never answers
        if (cancel)
            QTimer::singleShot(50, [] { VxProgress::cancelAll(); });
        else
            QTimer::singleShot(50, [&] {
                // These are the two textures being waited for. Once both are gone there is nothing
                // left to wait for, although no answer came.
                set.wood.reset();
                set.stone.reset();
            });
        set.images.prepareAllImages(&renderer);
        // The cancel state is global; left set, it would reach into the next pass and into later
        // tests.
        VxProgress::resetCancel();
        EXPECT_EQ(renderer.requests.size(), 2);
        // The renderer is told to stop only on a cancel. Textures that vanish end the wait without
        // it.
        EXPECT_EQ(renderer.stopAsked, cancel);
    }
}

TEST(ImageMgr, RePreparesThroughTheActiveRendererAndForgetsTexturesThatWent)
{
    ImageSet set;
    PreparingRenderer active, other;
    VxRenderMgr* renderers = vxApp->getRenderMgr();
    // Registered but not active, to show that being known to the render manager is not enough to
    // be asked.
    renderers->addRenderer(&other);
    renderers->addRenderer(&active);
    renderers->setActiveRenderer(&active);

    // This texture already has a prepared file; handing it back asks for a new one all the same.
    set.images.rePrepImage(set.done.get());
    ASSERT_EQ(active.requests.size(), 1);
    EXPECT_TRUE(other.requests.isEmpty());
    active.answer(0, QStringLiteral("/tmp/done2.tdl"));
    EXPECT_EQ(set.done->getTempFilename(), QStringLiteral("/tmp/done2.tdl"));

    // Answers about a texture the manager does not keep change nothing.
    VxTexture stranger(QStringLiteral("/maps/x.png"));
    QSignalSpy prepared(&set.images, &VxImageMgr::imagePrepared);
    // Swaps the recorded request, so that answer(0) speaks of a texture this manager was never
    // given.
    active.requests = {qMakePair(&stranger, QString())};
    active.answer(0, QStringLiteral("/tmp/x.tdl"));
    EXPECT_EQ(prepared.count(), 0);
    EXPECT_TRUE(stranger.getTempFilename().isEmpty());

    renderers->setActiveRenderer(nullptr);
    renderers->removeRenderer(&active);
    renderers->removeRenderer(&other);
    set.images.rePrepImage(set.done.get()); // no active renderer: nothing to ask

    set.stone.reset();
    // The index of a deleted texture gives null and the later texture does not move up into its
    // place. An index past the end gives null as well.
    EXPECT_EQ(set.images.getImage(1), nullptr);
    EXPECT_EQ(set.images.getImage(0), set.wood.get());
    EXPECT_EQ(set.images.getImage(3), nullptr);
}

// Prepares the way a renderer with a texture tool does: a converted
// intermediate and an output under fresh temporary names, the output written
// and answered later from the event loop; a ".bmp" fails at once.
class FileMakingRenderer : public VxRenderer
{
public:
    explicit FileMakingRenderer(const QString& tool) : tool(tool) {}
    // Reported as the path of the texture tool. The cache test points it at a real file whose
    // change must lead to a new preparation.
    QString tool;
    QStringList asked;
    // Guarded, because a test may finish or cancel a request after its texture has been deleted.
    QList<QPointer<VxTexture>> requests;
    QStringList intermediates, outputs;
    // When set, no timer is started and the test itself calls finish() or cancel().
    bool answerLater = false;

    QString getTextureUtilityPath() const override { return tool; }
    void prepareImage(VxTexture* texture, const QString& fileName) override
    {
        asked << fileName;
        requests << texture;
        if (fileName.endsWith(QLatin1String(".bmp"))) {
            // Answers before prepareImage has returned, so the manager must cope with a failure
            // that arrives while it is still asking. No files are made in this case.
            imagePrepared(texture, QString());
            return;
        }
        // Each call hands out a fresh name, so the intermediate and the output do not share one
        // and are told apart from those of other requests.
        const QString intermediate = vxApp->getTempFilename() + QStringLiteral(".jpg");
        const QString output = vxApp->getTempFilename() + QStringLiteral("_x.tdl");
        write(intermediate, "converted");
        intermediates << intermediate;
        outputs << output;
        if (answerLater)
            return;
        QPointer<VxTexture> guard(texture);
        QTimer::singleShot(5, this, [this, guard, output] { finish(guard, output); });
    }
    // Writes the output before answering, because the receiver may move or remove the file as soon
    // as it hears of it. The texture can be null if it has gone in the meantime; the answer then
    // still names the file.
    void finish(VxTexture* texture, const QString& output)
    {
        write(output, "prepared texture");
        imagePrepared(texture, output);
    }
    void cancel(VxTexture* texture) { imagePreparationCancelled(texture); }
    static void write(const QString& file, const QByteArray& text)
    {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
    }
};

// Makes the renderer the active one while it lives.
struct ActiveRenderer
{
    explicit ActiveRenderer(VxRenderer* renderer) : renderer(renderer)
    {
        vxApp->getRenderMgr()->addRenderer(renderer);
        vxApp->getRenderMgr()->setActiveRenderer(renderer);
    }
    // Undoes the constructor in reverse order. The tests declare this object after the renderer it
    // points to, so it runs while that renderer still exists.
    ~ActiveRenderer()
    {
        vxApp->getRenderMgr()->setActiveRenderer(nullptr);
        vxApp->getRenderMgr()->removeRenderer(renderer);
    }
    VxRenderer* renderer;
};

// What a render's image step does: textures handed back first, then all prepared.
void imageStep(VxImageMgr& images, VxRenderer& renderer)
{
    // Indices of deleted textures give null and are skipped; only textures without a prepared file
    // are handed back.
    for (int i = 0; i < images.getNumImages(); ++i)
        if (VxTexture* texture = images.getImage(i))
            if (texture->getTempFilename().isEmpty())
                images.rePrepImage(texture);
    images.prepareAllImages(&renderer);
}

std::unique_ptr<VxTexture> makeTexture(const QString& file, float gamma = 1.0f)
{
    auto texture = std::make_unique<VxTexture>(file);
    texture->setGamma(gamma);
    return texture;
}

TEST(ImageMgr, EachDistinctPreparationIsMadeAndWarnedOncePerStep)
{
    vxApp->clearMessages();
    const QString dir = vxtest::makeTempDir(QStringLiteral("distinct"));
    FileMakingRenderer renderer(QString{});
    ActiveRenderer active(&renderer);
    VxImageMgr images;
    // Two materials of one image, the same image at another gamma, and an image that fails at once twice.
    auto a1 = makeTexture(dir + QStringLiteral("/a.png")), a2 = makeTexture(dir + QStringLiteral("/a.png"));
    auto b = makeTexture(dir + QStringLiteral("/a.png"), 2.2f);
    auto bad1 = makeTexture(dir + QStringLiteral("/bad.bmp")), bad2 = makeTexture(dir + QStringLiteral("/bad.bmp"));
    for (VxTexture* t : {a1.get(), a2.get(), b.get(), bad1.get(), bad2.get()})
        images.addImage(t);
    qRegisterMetaType<VxTexture*>();
    QSignalSpy prepared(&images, &VxImageMgr::imagePrepared);

    imageStep(images, renderer);
    // Five textures make three requests: one for the two that share file and gamma, one for the
    // other gamma and one for the two failing ones. The failure is already known when the second
    // failing texture is handed back and when prepareAllImages runs, yet it is not tried again
    // within the step.
    EXPECT_EQ(renderer.asked, QStringList({dir + QStringLiteral("/a.png"), dir + QStringLiteral("/a.png"),
                                           dir + QStringLiteral("/bad.bmp")}));
    ASSERT_EQ(renderer.outputs.size(), 2);
    EXPECT_EQ(a1->getTempFilename(), renderer.outputs[0]);
    EXPECT_EQ(a2->getTempFilename(), renderer.outputs[0]);
    EXPECT_EQ(b->getTempFilename(), renderer.outputs[1]);
    EXPECT_TRUE(bad1->getTempFilename().isEmpty());
    EXPECT_EQ(prepared.count(), 5); // every texture hears once
    // Two textures failed, but they stand for one preparation and give one warning.
    EXPECT_EQ(vxApp->getLogEntries().filter(QStringLiteral("Warning: texture")).size(), 1);

    // The next step tries the failed one again, once.
    renderer.asked.clear();
    imageStep(images, renderer);
    EXPECT_EQ(renderer.asked, QStringList(dir + QStringLiteral("/bad.bmp")));
    // The log was not cleared in between: one warning from each step.
    EXPECT_EQ(vxApp->getLogEntries().filter(QStringLiteral("Warning: texture")).size(), 2);
}

TEST(ImageMgr, RemovesWhatAPreparationMadeWhenItsTexturesAreReleased)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("released"));
    FileMakingRenderer renderer(QString{});
    ActiveRenderer active(&renderer);
    VxImageMgr images;
    auto a1 = makeTexture(dir + QStringLiteral("/a.png")), a2 = makeTexture(dir + QStringLiteral("/a.png"));
    images.addImage(a1.get());
    images.addImage(a2.get());
    images.prepareAllImages(&renderer);
    ASSERT_EQ(renderer.outputs.size(), 1);
    const QString output = renderer.outputs[0];
    // The intermediate goes once the tool has ended; the prepared file stays while a texture uses it.
    EXPECT_FALSE(QFile::exists(renderer.intermediates[0]));
    EXPECT_TRUE(QFile::exists(output));
    // Both textures use the same prepared file, so it may go only with the last of them. The first
    // leaves by being deleted, the second by being removed from the manager.
    a1.reset();
    EXPECT_TRUE(QFile::exists(output));
    images.removeImage(a2.get());
    EXPECT_FALSE(QFile::exists(output));

    // An answer that comes when no texture is left: its files go at once.
    renderer.answerLater = true;
    auto gone = makeTexture(dir + QStringLiteral("/gone.png"));
    images.addImage(gone.get());
    // Fires while prepareAllImages waits below and ends that wait by deleting the texture.
    QTimer::singleShot(20, [&] { gone.reset(); });
    images.prepareAllImages(&renderer);
    ASSERT_EQ(renderer.outputs.size(), 2);
    // The request has not been answered yet, so its intermediate may still be in use and must
    // stay.
    EXPECT_TRUE(QFile::exists(renderer.intermediates[1]));
    // requests[1] reads as null by now. The late answer is still needed, as it is what lets the
    // manager clear away both files.
    renderer.finish(renderer.requests[1], renderer.outputs[1]);
    EXPECT_FALSE(QFile::exists(renderer.outputs[1]));
    EXPECT_FALSE(QFile::exists(renderer.intermediates[1]));

    // A preparation the renderer gives up: its files go, its texture is asked again next time.
    auto cancelled = makeTexture(dir + QStringLiteral("/c.png"));
    images.addImage(cancelled.get());
    QTimer::singleShot(20, [&] { renderer.cancel(renderer.requests[2]); });
    images.prepareAllImages(&renderer);
    EXPECT_FALSE(QFile::exists(renderer.intermediates[2]));
    EXPECT_TRUE(cancelled->getTempFilename().isEmpty());
    renderer.answerLater = false;
    images.prepareAllImages(&renderer);
    // The four requests are a.png, gone.png and c.png twice, once cancelled and once answered.
    EXPECT_EQ(renderer.asked.size(), 4);
    EXPECT_EQ(cancelled->getTempFilename(), renderer.outputs[3]);
}

TEST(TempFiles, TheHostRemovesOnlyWhatStartsWithTheNamesItHandedOut)
{
    const QString temp = vxApp->getTempPath();
    const QString name = vxApp->getTempFilename();
    // Names handed out later, one of which has the first as its prefix in text.
    QString longer;
    // A plain prefix test would mistake a name ending in 10 for one ending in 1, so a later name
    // that begins with the first is looked for. If none turns up in 20 tries, the last name serves
    // as just another one.
    for (int i = 0; i < 20 && !longer.startsWith(name); ++i)
        longer = vxApp->getTempFilename();
    const QString mine[] = {name, name + QStringLiteral(".jpg"), name + QStringLiteral("_skin.tdl"),
                            name + QStringLiteral("_skin.tdl.temp.part77")};
    // Must all survive: a file of a longer name, one unrelated to any name, and one with the same
    // number after the underscore but another beginning.
    const QString others[] = {longer + QStringLiteral("_other.tdl"), temp + QStringLiteral("/unrelated.tdl"),
                              temp + QStringLiteral("/vx1_") + QFileInfo(name).fileName().section('_', 1) +
                                  QStringLiteral(".tdl")};
    for (const QString& file : mine)
        FileMakingRenderer::write(file, "x");
    for (const QString& file : others)
        FileMakingRenderer::write(file, "x");
    // A folder with something in it, to show that removal covers whole directories and not just
    // files.
    QDir().mkpath(name + QStringLiteral("_dir/inner"));
    vxApp->removeTempFiles({name, temp + QStringLiteral("/vx1_999999")});
    for (const QString& file : mine)
        EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
    EXPECT_FALSE(QFileInfo::exists(name + QStringLiteral("_dir")));
    for (const QString& file : others) {
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
        QFile::remove(file);
    }

    // A file its user keeps (a shadow map a RIB file names) is not the host's any more.
    const QString map = vxApp->getTempFilename() + QStringLiteral("_key.shd");
    FileMakingRenderer::write(map, "x");
    vxApp->keepTempFiles({map});
    // The map starts with a name from this list and would be removed if it had not been marked as
    // kept.
    vxApp->removeTempFiles(vxApp->getTempFilenames(0));
    EXPECT_TRUE(QFile::exists(map));
    QFile::remove(map);
}

TEST(TextureCache, AnUnchangedTextureComesFromTheCacheAndAChangeOfSourceOrToolPreparesAgain)
{
    vxApp->clearMessages();
    const QString dir = vxtest::makeTempDir(QStringLiteral("cache"));
    const QString source = dir + QStringLiteral("/wood.png");
    const QString tool = dir + QStringLiteral("/tdlmake");
    FileMakingRenderer::write(source, "image");
    FileMakingRenderer::write(tool, "tool");
    // The bound is 2^30 bytes, far above the few bytes stored here, so nothing is evicted during
    // this test.
    VxTextureCache cache(dir + QStringLiteral("/cache"), 1 << 30);
    FileMakingRenderer renderer(tool);
    ActiveRenderer active(&renderer);

    // Each run of a host: a manager of its own with the scene's texture.
    auto run = [&](float gamma = 1.0f) {
        VxImageMgr images;
        images.setTextureCache(&cache);
        auto texture = makeTexture(source, gamma);
        images.addImage(texture.get());
        images.prepareAllImages(&renderer);
        const QString file = texture->getTempFilename();
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("prepared texture"));
        return file;
    };
    const QString first = run();
    ASSERT_EQ(renderer.asked.size(), 1);
    EXPECT_EQ(QFileInfo(first).absolutePath(), cache.getFolder());
    EXPECT_TRUE(first.endsWith(QStringLiteral(".tdl")));
    EXPECT_FALSE(QFile::exists(renderer.outputs[0])); // moved into the cache, not copied
    EXPECT_FALSE(QFile::exists(renderer.intermediates[0]));

    EXPECT_EQ(run(), first);
    EXPECT_EQ(renderer.asked.size(), 1);
    EXPECT_EQ(vxApp->getLogEntries().filter(QStringLiteral("came from the texture cache")),
              QStringList(QStringLiteral("Texture %1 came from the texture cache (%2)").arg(source, first)));

    // Another gamma is another texture.
    EXPECT_NE(run(2.2f), first);
    EXPECT_EQ(renderer.asked.size(), 2);

    const struct
    {
        const char* what;
        QString file;
    } changes[] = {{"source", source}, {"tool", tool}};
    // Two requests so far, one for each gamma. Each change below must add exactly one.
    int asked = 2;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        QFile f(change.file);
        // Opened for writing but not truncated or written to, so the content stays the same and
        // only the time stamp differs.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // A change of a nanosecond counts.
        struct timespec times[2];
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(change.file).constData(), &st), 0);
        times[0] = st.st_atim;
        times[1] = st.st_mtim;
        // Index 0 is the access time, kept as it was, and index 1 the modification time. The
        // remainder keeps the nanoseconds below one second: 999999999 wraps to 0.
        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000L;
        ASSERT_EQ(::futimens(f.handle(), times), 0);
        f.close();
        const QString again = run();
        EXPECT_EQ(renderer.asked.size(), ++asked);
        EXPECT_NE(again, first);
        // The new preparation is cached in its turn, so a second run asks for nothing.
        EXPECT_EQ(run(), again);
        EXPECT_EQ(renderer.asked.size(), asked);
    }
}

TEST(TextureCache, EvictsTheLeastRecentlyUsedButNeverAnEntryInUse)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("evict"));
    const QByteArray kilobyte(1000, 'x');
    auto prepared = [&](const QString& name) {
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".tdl");
        FileMakingRenderer::write(file, kilobyte);
        return file;
    };
    // Entries are 1000 bytes each, so 2500 leaves room for two; each third one forces something
    // out.
    VxTextureCache cache(dir + QStringLiteral("/cache"), 2500);
    QString error;
    // The lease is held in a variable of the whole test, which keeps this entry in use while the
    // next two are stored.
    VxTextureCache::Lease a = cache.store(QStringLiteral("a"), prepared(QStringLiteral("a")), true, &error);
    ASSERT_TRUE(a.isValid()) << error.toStdString();
    QString bFile, cFile;
    {
        // Its lease ends with the block, after which the entry may be evicted.
        VxTextureCache::Lease b = cache.store(QStringLiteral("b"), prepared(QStringLiteral("b")), false, &error);
        ASSERT_TRUE(b.isValid()) << error.toStdString();
        bFile = b.file();
    }
    {
        VxTextureCache::Lease c = cache.store(QStringLiteral("c"), prepared(QStringLiteral("c")), true, &error);
        cFile = c.file();
    }
    // Three kilobytes in a bound of 2.5: b, the oldest not in use, went; a, the oldest, is held.
    EXPECT_TRUE(QFile::exists(a.file()));
    EXPECT_FALSE(QFile::exists(bFile));
    EXPECT_TRUE(QFile::exists(cFile));
    EXPECT_FALSE(cache.find(QStringLiteral("b")).isValid());
    const QString aFile = a.file();
    // Assigning an empty lease gives up the old one, so the entry is no longer protected.
    a = VxTextureCache::Lease();
    // c used since: a is now the least recently used.
    EXPECT_TRUE(cache.find(QStringLiteral("c")).isValid());
    VxTextureCache::Lease d = cache.store(QStringLiteral("d"), prepared(QStringLiteral("d")), true, &error);
    EXPECT_FALSE(QFile::exists(aFile));
    EXPECT_TRUE(QFile::exists(cFile));
    EXPECT_TRUE(QFile::exists(d.file()));
    // Nothing but whole entries: no copy left under another name.
    EXPECT_EQ(QDir(cache.getFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(ImageMgr, LoadsAndSavesImagesWithTheirCodes)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("images"));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    VxImageMgr images;
    for (const char* extension : {"png", "jpg", "tif"}) {
        const QString file = dir + QStringLiteral("/pic.") + QLatin1String(extension);
        ASSERT_EQ(images.saveImage(file, image, 100), 0u) << extension;
        QImage read;
        // A size of -1 reads the image as it is; a positive size bounds the longer side, so 40 x
        // 20 with 10 gives 10 x 5.
        ASSERT_EQ(images.loadImage(file, read, -1), 0u) << extension;
        EXPECT_EQ(read.size(), QSize(40, 20)) << extension;
        ASSERT_EQ(images.loadImage(file, read, 10), 0u) << extension;
        EXPECT_EQ(read.size(), QSize(10, 5)) << extension; // the longer side fits, the shape stays
    }
    QImage untouched(1, 1, QImage::Format_RGB32);
    // A failed load returns a nonzero code and leaves the caller's image as it was.
    EXPECT_EQ(images.loadImage(dir + QStringLiteral("/missing.png"), untouched, -1), 1u);
    EXPECT_EQ(untouched.size(), QSize(1, 1));
    // The folder does not exist and is not created: saving reports its own code, 512, distinct
    // from the 1 of a missing file.
    EXPECT_EQ(images.saveImage(dir + QStringLiteral("/no/such/folder/pic.png"), image, -1), 512u);
}

} // namespace
