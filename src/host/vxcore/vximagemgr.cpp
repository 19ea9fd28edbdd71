/*
 * Turns scene textures into files the renderer can read, sharing one preparation among textures
 * with the same identity. askToPrepare joins a matching preparation, takes the file from the
 * cache, or asks the renderer with a request texture. The renderer's answer comes back through
 * recordPreparedImage or recordCancelledImage, possibly before prepareImage returns, and
 * answerUsers passes the result to the waiting textures. m_preparations owns the preparations,
 * while m_used maps a texture to the one it uses, so the two must be changed together. Releasing a
 * preparation also removes the temporary files it made.
 */
#include "vximagemgr.h"

#include "vxapp.h"
#include "vxfilewrite.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxtexture.h"
#include "vxtexturecache.h"

#include "vxprogress.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>

// One shared piece of work and its result. It starts as Asked and moves once, to Prepared or
// Failed; a repeated preparation gets a new object instead of resetting this one.
struct VxImageMgr::Preparation
{
    // What makes two textures share it: image file, gamma, type, tool and gamma correction.
    QString identity;
    QString source;
    QPointer<VxRenderer> renderer;
    // The manager's own texture the renderer is asked with; it outlives any scene texture.
    VxTexture* request = nullptr;
    enum State { Asked, Prepared, Failed } state = Asked;
    // Given up by a cancel or a fresh request: no texture joins it any more.
    bool abandoned = false;
    QString file;
    // The temporary names handed out while the renderer prepared it: [namesFrom, namesTo).
    int namesFrom = 0;
    // -1 while the range is still open, in which case names() is empty and no file is removed on
    // its behalf. A preparation answered from the cache keeps -1 for good.
    int namesTo = -1;
    QString cacheKey;
    VxTextureCache::Lease lease;
    QList<QPointer<VxTexture>> users;

    QStringList names() const
    {
        if (!vxApp || namesTo <= namesFrom)
            return {};
        return vxApp->getTempFilenames(namesFrom).mid(0, namesTo - namesFrom);
    }
    // The first call fixes the end, later ones change nothing. With a count of 5 before asking and
    // 7 now, the range is [5, 7), two names; names handed out afterwards belong to other work.
    void closeNames()
    {
        if (namesTo < 0)
            namesTo = vxApp ? vxApp->getTempFilenameCount() : namesFrom;
    }
    // The name the file was made under, if it is one of ours.
    QString ownerOf(const QString& path) const
    {
        const QFileInfo info(path);
        // The renderer may add a suffix to the name it was given, so a prefix match is enough,
        // except before a digit: "tex1.tdl" belongs to "tex1", but "tex12.tdl" does not.
        for (const QString& name : names()) {
            const QFileInfo owner(name);
            const QString rest = info.fileName().mid(owner.fileName().size());
            if (info.absolutePath() == owner.absolutePath() && info.fileName().startsWith(owner.fileName()) &&
                (rest.isEmpty() || !rest.at(0).isDigit()))
                return name;
        }
        return QString();
    }
    void prune() { users.removeAll(QPointer<VxTexture>()); }
};

namespace {

// Part of a preparation's identity and cache key, so a changed correction leads to a new file. The
// value is truncated to an integer, and 0 stands in when there are no render options.
int gammaCorrection()
{
    VxRenderMgr* renderMgr = vxApp ? vxApp->getRenderMgr() : nullptr;
    VxRenderOptions* options = renderMgr ? renderMgr->getRenderOptions() : nullptr;
    return options ? int(options->getGammaCorrection()) : 0;
}

} // namespace

VxImageMgr::VxImageMgr(QObject* parent) : VxBase(parent) {}

// The request textures are not deleted here: they are children of the manager and go with it in
// the QObject destructor.
VxImageMgr::~VxImageMgr()
{
    for (Preparation* preparation : m_preparations) {
        if (vxApp)
            vxApp->removeTempFiles(preparation->names());
        delete preparation;
    }
}

void VxImageMgr::addImage(VxTexture* texture)
{
    if (!texture || m_images.contains(QPointer<VxTexture>(texture)))
        return;
    m_images.append(texture);
    // askToPrepare makes the same connection, for textures that were never added; the unique flag
    // keeps the slot from running twice.
    connect(texture, &QObject::destroyed, this, &VxImageMgr::textureDestroyed, Qt::UniqueConnection);
}

void VxImageMgr::removeImage(VxTexture* texture)
{
    m_images.removeAll(QPointer<VxTexture>(texture));
    detach(texture);
}

int VxImageMgr::getNumImages() const { return m_images.size(); }

VxTexture* VxImageMgr::getImage(int index) const
{
    return index >= 0 && index < m_images.size() ? m_images.at(index).data() : nullptr;
}

void VxImageMgr::setTextureCache(const VxTextureCache* cache) { m_cache = cache; }
const VxTextureCache* VxImageMgr::getTextureCache() const { return m_cache; }

// Only the preparation is let go. The entry in m_images stays as a null guard, so the indices of
// the other images do not shift and getNumImages still counts it.
void VxImageMgr::textureDestroyed(QObject* texture) { detach(texture); }

VxImageMgr::Preparation* VxImageMgr::findByRequest(const VxTexture* request) const
{
    // Preparations answered from the cache have a null request, so a null argument must not match
    // them.
    for (Preparation* preparation : m_preparations)
        if (request && preparation->request == request)
            return preparation;
    return nullptr;
}

bool VxImageMgr::isWaiting(const VxTexture* texture) const
{
    const Preparation* preparation = m_used.value(texture);
    return preparation && preparation->state == Preparation::Asked && !preparation->abandoned;
}

// Does nothing for a null texture or one without a preparation. The preparation may be deleted
// here, so callers must not use a pointer to it afterwards.
void VxImageMgr::detach(const QObject* texture)
{
    Preparation* preparation = m_used.take(texture);
    if (!preparation)
        return;
    // A texture being destroyed is only a QObject by now, and its guards are null.
    preparation->users.erase(std::remove_if(preparation->users.begin(), preparation->users.end(),
                                            [texture](const QPointer<VxTexture>& user) {
                                                return !user || static_cast<const QObject*>(user.data()) == texture;
                                            }),
                             preparation->users.end());
    // One still being made is released when its answer comes.
    if (preparation->users.isEmpty() && preparation->state != Preparation::Asked)
        release(preparation);
}

void VxImageMgr::release(Preparation* preparation)
{
    m_preparations.removeAll(preparation);
    // A failed or cancelled preparation can still have textures mapped to it; entries left behind
    // would point to freed memory.
    for (auto it = m_used.begin(); it != m_used.end();)
        it = it.value() == preparation ? m_used.erase(it) : std::next(it);
    if (vxApp)
        vxApp->removeTempFiles(preparation->names());
    if (preparation->request)
        preparation->request->deleteLater(); // the renderer may still be telling of it
    delete preparation;
}

void VxImageMgr::answerUsers(Preparation* preparation)
{
    // File and users are copied first because a slot connected to imagePrepared may detach
    // textures and so delete the preparation in the middle of the loop. A failure is passed on as
    // an empty name.
    const QString file = preparation->state == Preparation::Prepared ? preparation->file : QString();
    const QList<QPointer<VxTexture>> users = preparation->users;
    for (const QPointer<VxTexture>& user : users) {
        if (!user)
            continue;
        user->setTempFilename(file);
        Q_EMIT imagePrepared(user.data(), file);
    }
}

void VxImageMgr::askToPrepare(VxRenderer* renderer, VxTexture* texture, bool fresh)
{
    connect(texture, &QObject::destroyed, this, &VxImageMgr::textureDestroyed, Qt::UniqueConnection);
    // Kept only to be compared below: detach may already have deleted the preparation.
    const Preparation* previous = m_used.value(texture);
    detach(texture);
    const QString tool = renderer->getTextureUtilityPath();
    const int correction = gammaCorrection();
    // Lists everything that may alter the prepared file, so textures differing in any one part are
    // prepared separately.
    const QString identity = QStringLiteral("%1\n%2\n%3\n%4\n%5")
                                 .arg(texture->getFilename())
                                 .arg(double(texture->getGamma()), 0, 'g', 9)
                                 .arg(texture->getTextureType())
                                 .arg(tool)
                                 .arg(correction);
    for (Preparation* shared : qAsConst(m_preparations)) {
        if (shared->abandoned || shared->renderer != renderer || shared->identity != identity)
            continue;
        // Asked afresh for its own texture, or its file has gone: made again.
        if (shared->state == Preparation::Prepared && ((fresh && shared == previous) || !QFile::exists(shared->file))) {
            // Textures already using it keep it and its file until they detach; this one goes on
            // to a new preparation.
            shared->abandoned = true;
            continue;
        }
        shared->users.append(texture);
        m_used.insert(texture, shared);
        // Already answered, so no notice will follow and the texture is told now. A failed
        // preparation still held by others answers with an empty name.
        if (shared->state != Preparation::Asked) {
            const QString file = shared->state == Preparation::Prepared ? shared->file : QString();
            texture->setTempFilename(file);
            Q_EMIT imagePrepared(texture, file);
        }
        return;
    }

    auto* preparation = new Preparation;
    preparation->identity = identity;
    preparation->source = texture->getFilename();
    preparation->renderer = renderer;
    preparation->users.append(texture);
    m_preparations.append(preparation);
    m_used.insert(texture, preparation);

    // A hit is complete at once: no request is created and no temporary names are recorded, so a
    // later release has no files to remove. The lease is kept in the preparation for as long as
    // its textures use the file.
    if (m_cache) {
        preparation->cacheKey = VxTextureCache::makeKey(preparation->source, texture->getGamma(),
                                                        texture->getTextureType(), correction, tool);
        preparation->lease = m_cache->find(preparation->cacheKey);
        if (preparation->lease.isValid()) {
            preparation->state = Preparation::Prepared;
            preparation->file = preparation->lease.file();
            if (vxApp)
                vxApp->log(QStringLiteral("Texture %1 came from the texture cache (%2)")
                               .arg(preparation->source, preparation->file));
            answerUsers(preparation);
            return;
        }
    }

    // Connected before prepareImage, which may answer straight away. The unique flag matters
    // because this runs for each new request to the same renderer, and a second connection would
    // deliver every notice twice.
    connect(renderer, &VxRenderer::textureImagePrepared, this, &VxImageMgr::recordPreparedImage, Qt::UniqueConnection);
    connect(renderer, &VxRenderer::textureImagePreparationCancelled, this, &VxImageMgr::recordCancelledImage,
            Qt::UniqueConnection);
    preparation->request = new VxTexture(preparation->source, this);
    preparation->request->setGamma(texture->getGamma());
    preparation->request->setTextureType(texture->getTextureType());
    // Read just before asking, so the names handed out during prepareImage fall into this
    // preparation's range.
    preparation->namesFrom = vxApp ? vxApp->getTempFilenameCount() : 0;
    VxTexture* request = preparation->request;
    // The answer may come before this returns.
    renderer->prepareImage(request, preparation->source);
    // Looked up again instead of using the local pointer: an answer given during the call may have
    // released the preparation.
    if (Preparation* asked = findByRequest(request))
        asked->closeNames();
}

void VxImageMgr::prepareAllImages(const VxRenderer* renderer)
{
    if (!renderer)
        return;
    // Guarded because the renderer may be destroyed while events are processed; both loops below
    // test it.
    QPointer<VxRenderer> asker(const_cast<VxRenderer*>(renderer));
    // A copy: a renderer may add or drop images while it prepares.
    QList<QPointer<VxTexture>> asked, toAsk;
    for (const QPointer<VxTexture>& texture : qAsConst(m_images)) {
        if (!texture)
            continue;
        const Preparation* preparation = m_used.value(texture.data());
        // Asked already (rePrepImage): waited for, or, when it failed, not asked twice.
        if (isWaiting(texture.data())) {
            asked.append(texture);
            continue;
        }
        // A non-empty temporary file name means the texture already has its prepared file. Failed
        // ones are passed over here and released at the end of this call.
        if ((preparation && preparation->state == Preparation::Failed) || !texture->getTempFilename().isEmpty())
            continue;
        asked.append(texture);
        toAsk.append(texture);
    }

    if (!asked.isEmpty()) {
        VxProgress progress(tr("Preparing textures"), asked.size(), true, true);
        // Tested again for each texture, since preparing an earlier one may have destroyed this
        // one or filled in its file name.
        for (const QPointer<VxTexture>& texture : qAsConst(toAsk))
            if (texture && asker && texture->getTempFilename().isEmpty())
                askToPrepare(asker, texture.data(), false);
        // Tool runs end through the event loop; waiting for events keeps the main
        // thread idle while they run.
        auto pending = [&] {
            int count = 0;
            // Counts textures, not preparations: two textures sharing one preparation count as
            // two. With 5 asked and 2 still waiting, the progress shows 3.
            for (const QPointer<VxTexture>& texture : qAsConst(asked))
                count += texture && isWaiting(texture.data());
            return count;
        };
        for (int left = pending(); left > 0 && asker; left = pending()) {
            progress.update(asked.size() - left);
            if (progress.isCancelled()) {
                asker->requestStop();
                break;
            }
            // Blocks until some event arrives, so the pending count and the cancel flag are looked
            // at again after each batch of events.
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        progress.update(asked.size() - pending());
        // After a cancel nothing is waited for any more: a later call asks again.
        for (const QPointer<VxTexture>& texture : qAsConst(asked)) {
            // Also reached when the renderer has gone. Marking the preparation first keeps later
            // requests from joining work that was given up; detach leaves it alive while Asked, so
            // a late answer can still clean up its files.
            if (texture && isWaiting(texture.data())) {
                m_used.value(texture.data())->abandoned = true;
                detach(texture.data());
            }
        }
    }
    // A failure is told once a call; the next call tries again.
    const QList<Preparation*> preparations = m_preparations;
    // Walks the copy because release edits m_preparations. Releasing also clears the textures'
    // entries in m_used, which is what lets the next call ask for them again.
    for (Preparation* preparation : preparations)
        if (preparation->state == Preparation::Failed)
            release(preparation);
}

void VxImageMgr::rePrepImage(VxTexture* texture)
{
    VxRenderer* renderer = vxApp ? vxApp->getRenderMgr()->getActiveRenderer() : nullptr;
    if (texture && renderer)
        askToPrepare(renderer, texture, true);
}

void VxImageMgr::recordPreparedImage(const VxTexture* texture, const QString& preparedFile)
{
    Preparation* preparation = findByRequest(texture);
    // Passes over notices about textures that are not requests of this manager, and a second
    // answer to the same request.
    if (!preparation || preparation->state != Preparation::Asked)
        return;
    preparation->closeNames();
    preparation->prune();
    preparation->state = preparedFile.isEmpty() ? Preparation::Failed : Preparation::Prepared;
    preparation->file = preparedFile;
    // Nobody waits for it any more: what it made goes at once.
    if (preparation->users.isEmpty()) {
        release(preparation);
        return;
    }
    if (preparedFile.isEmpty()) {
        if (vxApp)
            vxApp->log(
                QStringLiteral("Warning: texture %1 could not be prepared; it is rendered from its original file.")
                    .arg(preparation->source));
        vxApp->removeTempFiles(preparation->names());
    } else {
        // Worked out while the names are still known, and empty when the renderer put the file
        // somewhere else. The cache is told which of the two cases it is.
        const QString owner = preparation->ownerOf(preparedFile);
        if (m_cache && !preparation->cacheKey.isEmpty()) {
            QString error;
            preparation->lease = m_cache->store(preparation->cacheKey, preparedFile, !owner.isEmpty(), &error);
            if (preparation->lease.isValid())
                preparation->file = preparation->lease.file();
            else if (vxApp)
                vxApp->log(QStringLiteral("Warning: texture %1 could not be kept in the texture cache: %2")
                               .arg(preparation->source, error));
        }
        // The converted intermediates go now; the prepared file with its textures.
        QStringList made = preparation->names();
        // Without a valid lease the textures read the temporary file itself, so its name is spared
        // until release. With one they read the cached file, and the temporary name goes with the
        // rest.
        if (!preparation->lease.isValid())
            made.removeAll(owner);
        if (vxApp)
            vxApp->removeTempFiles(made);
    }
    answerUsers(preparation);
}

// No imagePrepared is sent and the textures' file names stay as they are. Dropping their m_used
// entries ends their waiting, so the loop in prepareAllImages can finish.
void VxImageMgr::recordCancelledImage(const VxTexture* texture)
{
    Preparation* preparation = findByRequest(texture);
    if (!preparation || preparation->state != Preparation::Asked)
        return;
    preparation->closeNames();
    // Its textures are left unprepared, to be asked again.
    release(preparation);
}

unsigned VxImageMgr::loadImage(const QString& fileName, QImage& image, int maxSize)
{
    QImage read;
    if (!read.load(fileName))
        return 1;
    // Only ever shrinks, keeping the proportions: with maxSize 1000, a 4000 x 1000 image becomes
    // 1000 x 250. On a failed load the caller's image is left untouched.
    if (maxSize > 0 && (read.width() > maxSize || read.height() > maxSize))
        read = read.scaled(maxSize, maxSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = read;
    return 0;
}

unsigned VxImageMgr::saveImage(const QString& fileName, const QImage& image, int quality)
{
    // The format follows the name's extension, which the writer's name keeps.
    VxFileWrite output(QFile::encodeName(fileName).toStdString());
    std::string why;
    // The order matters: the image is written to output.path() between begin and commit, and a
    // failed step skips those after it, so a half-written image is never committed.
    const bool saved = output.begin(why) && image.save(QFile::decodeName(output.path().c_str()), nullptr, quality) &&
                       output.commit(why);
    return saved ? 0 : 512;
}
