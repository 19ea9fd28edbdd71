/*
 * Checks path and file name helpers, the bookkeeping of prepared textures and the loading and
 * saving of image files. For textures, VxImageMgr asks a renderer to prepare a file, the renderer
 * answers later through imagePrepared, and the manager stores the result in the texture and
 * announces it with a signal of its own. PreparingRenderer splits the request from the answer, so
 * a test can look at the state in between. File tests write to a temporary folder and compare the
 * numeric codes returned.
 */
#include "testsupport.h"

#include "vxapp.h"
#include "vxfileio.h"
#include "vximagemgr.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxtexture.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(FileIO, SplitsAndChangesPaths)
{
    // The extension starts at the last dot of the file name. Dots in folders do not count ("b.c"),
    // nor does a leading dot (".profile"). A path ending in a slash has an empty name, so changing
    // its extension appends ".tdl" after the slash.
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
    // An empty extension takes the dot away too.
    EXPECT_EQ(VxFileIO::changeFileExtension(QStringLiteral("/a/pic.tif"), QString()), QStringLiteral("/a/pic"));
}

TEST(FileIO, SafeNamesKeepLettersOfAnyScriptAndNothingThatSeparates)
{
    // Each rejected character becomes exactly one underscore, even the last symbol in the table,
    // which takes two UTF-16 units. Dots, hyphens, underscores and spaces are kept.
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
    EXPECT_EQ(VxFileIO::getSafeFileName(long2), QString(64, QChar(0x00e4)));
    EXPECT_EQ(VxFileIO::getSafeFileName(QString(200, QLatin1Char('x'))), QString(128, QLatin1Char('x')));
}

// Prepares on request and answers later, when told to, the way a renderer's
// texture tool answers when its process ends.
class PreparingRenderer : public VxRenderer
{
public:
    // Requests in the order they came in; answer picks one by its index.
    QList<QPair<VxTexture*, QString>> requests;

    void prepareImage(VxTexture* texture, const QString& fileName) override
    {
        requests.append(qMakePair(texture, fileName));
    }
    // The index must refer to an entry still in the list, so it is valid only until a test clears
    // or replaces requests. An empty file name reports a failure.
    void answer(int request, const QString& preparedFile) { imagePrepared(requests.at(request).first, preparedFile); }
};

// A manager with three textures, of which only "done" has a prepared file. The manager is declared
// first and so destroyed last: it is still there when the textures go.
struct ImageSet
{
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
    ImageSet set;
    EXPECT_EQ(set.images.getNumImages(), 3);
    PreparingRenderer renderer;
    // Needed before the spy can store the texture pointer of the signal in a QVariant.
    qRegisterMetaType<VxTexture*>();
    QSignalSpy prepared(&set.images, &VxImageMgr::imagePrepared);

    set.images.prepareAllImages(&renderer);
    // Three textures are kept but only two are asked for, in the order they were added; the
    // prepared one is skipped.
    ASSERT_EQ(renderer.requests.size(), 2);
    EXPECT_EQ(renderer.requests[0], qMakePair(set.wood.get(), QStringLiteral("/maps/wood.png")));
    EXPECT_EQ(renderer.requests[1], qMakePair(set.stone.get(), QStringLiteral("/maps/stone.jpg")));

    renderer.answer(0, QStringLiteral("/tmp/wood.tdl"));
    renderer.answer(1, QString()); // a failure: nothing prepared, asked again next time
    EXPECT_EQ(set.wood->getTempFilename(), QStringLiteral("/tmp/wood.tdl"));
    EXPECT_TRUE(set.stone->getTempFilename().isEmpty());
    // The failed answer is announced as well, so there are two signals for two answers.
    ASSERT_EQ(prepared.count(), 2);
    EXPECT_EQ(prepared[0][0].value<VxTexture*>(), set.wood.get());
    EXPECT_EQ(prepared[0][1].toString(), QStringLiteral("/tmp/wood.tdl"));

    renderer.requests.clear();
    set.images.prepareAllImages(&renderer);
    // Without a renderer this does nothing, so the count below stays at the one request for stone.
    set.images.prepareAllImages(nullptr);
    ASSERT_EQ(renderer.requests.size(), 1);
    EXPECT_EQ(renderer.requests[0].first, set.stone.get());
    renderer.answer(0, QStringLiteral("/tmp/stone.tdl"));
    // One answer is recorded once, however often the manager asked this renderer.
    EXPECT_EQ(prepared.count(), 3);
}

TEST(ImageMgr, RePreparesThroughTheActiveRendererAndForgetsTexturesThatWent)
{
    ImageSet set;
    PreparingRenderer active, other;
    VxRenderMgr* renderers = vxApp->getRenderMgr();
    renderers->addRenderer(&other);
    renderers->addRenderer(&active);
    renderers->setActiveRenderer(&active);

    // This texture already has a prepared file, which prepareAllImages would skip; rePrepImage
    // asks again regardless, and the answer replaces the old file name.
    set.images.rePrepImage(set.done.get());
    ASSERT_EQ(active.requests.size(), 1);
    EXPECT_TRUE(other.requests.isEmpty());
    active.answer(0, QStringLiteral("/tmp/done2.tdl"));
    EXPECT_EQ(set.done->getTempFilename(), QStringLiteral("/tmp/done2.tdl"));

    // Answers about a texture the manager does not keep change nothing.
    VxTexture stranger(QStringLiteral("/maps/x.png"));
    QSignalSpy prepared(&set.images, &VxImageMgr::imagePrepared);
    // The request is put in by hand, because the manager would never ask about a texture it does
    // not keep.
    active.requests = {qMakePair(&stranger, QString())};
    active.answer(0, QStringLiteral("/tmp/x.tdl"));
    EXPECT_EQ(prepared.count(), 0);
    EXPECT_TRUE(stranger.getTempFilename().isEmpty());

    // The render manager belongs to the application, and both renderers live on this stack, so
    // they are deactivated and removed before they go.
    renderers->setActiveRenderer(nullptr);
    renderers->removeRenderer(&active);
    renderers->removeRenderer(&other);
    set.images.rePrepImage(set.done.get()); // no active renderer: nothing to ask

    // Destroying a texture leaves its place empty rather than moving the others: index 1 gives
    // null and index 0 still gives wood. Index 3 is past the end and gives null too.
    set.stone.reset();
    EXPECT_EQ(set.images.getImage(1), nullptr);
    EXPECT_EQ(set.images.getImage(0), set.wood.get());
    EXPECT_EQ(set.images.getImage(3), nullptr);
}

TEST(ImageMgr, LoadsAndSavesImagesWithTheirCodes)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("images"));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    VxImageMgr images;
    // Only the size is compared after reading back, since JPEG does not keep pixel values exactly.
    for (const char* extension : {"png", "jpg", "tif"}) {
        const QString file = dir + QStringLiteral("/pic.") + QLatin1String(extension);
        ASSERT_EQ(images.saveImage(file, image, 100), 0u) << extension;
        QImage read;
        ASSERT_EQ(images.loadImage(file, read, -1), 0u) << extension;
        EXPECT_EQ(read.size(), QSize(40, 20)) << extension;
        // The last argument limits the longer side, and -1 keeps the full size. With a limit of
        // 10, 40 x 20 shrinks to 10 x 5.
        ASSERT_EQ(images.loadImage(file, read, 10), 0u) << extension;
        EXPECT_EQ(read.size(), QSize(10, 5)) << extension; // the longer side fits, the shape stays
    }
    QImage untouched(1, 1, QImage::Format_RGB32);
    // A failed load returns 1 and leaves the caller's image as it was, here still 1 x 1.
    EXPECT_EQ(images.loadImage(dir + QStringLiteral("/missing.png"), untouched, -1), 1u);
    EXPECT_EQ(untouched.size(), QSize(1, 1));
    // Saving does not create missing folders; it returns 512, a different code from a failed load.
    EXPECT_EQ(images.saveImage(dir + QStringLiteral("/no/such/folder/pic.png"), image, -1), 512u);
}

} // namespace
