#include "vximagemgr.h"

#include "vxapp.h"
#include "vxfilewrite.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxtexture.h"

#include "vxprogress.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>

VxImageMgr::VxImageMgr(QObject* parent) : VxBase(parent) {}
VxImageMgr::~VxImageMgr() = default;

void VxImageMgr::addImage(VxTexture* texture)
{
    if (texture && !m_images.contains(QPointer<VxTexture>(texture)))
        m_images.append(texture);
}

void VxImageMgr::removeImage(VxTexture* texture) { m_images.removeAll(QPointer<VxTexture>(texture)); }

int VxImageMgr::getNumImages() const { return m_images.size(); }

VxTexture* VxImageMgr::getImage(int index) const
{
    return index >= 0 && index < m_images.size() ? m_images.at(index).data() : nullptr;
}

void VxImageMgr::askToPrepare(VxRenderer* renderer, VxTexture* texture)
{
    connect(renderer, &VxRenderer::textureImagePrepared, this, &VxImageMgr::recordPreparedImage, Qt::UniqueConnection);
    // Before asking: the answer may come at once.
    m_waiting.insert(texture);
    renderer->prepareImage(texture, texture->getFilename());
}

void VxImageMgr::prepareAllImages(const VxRenderer* renderer)
{
    if (!renderer)
        return;
    QPointer<VxRenderer> asker(const_cast<VxRenderer*>(renderer));
    // A copy: a renderer may add or drop images while it prepares.
    // A texture already asked for (rePrepImage) is waited for, not asked again.
    QList<QPointer<VxTexture>> asked, toAsk;
    for (const QPointer<VxTexture>& texture : qAsConst(m_images)) {
        if (!texture)
            continue;
        const bool inFlight = m_waiting.contains(texture.data());
        if (!inFlight && !texture->getTempFilename().isEmpty())
            continue;
        asked.append(texture);
        if (!inFlight)
            toAsk.append(texture);
    }
    if (asked.isEmpty())
        return;

    VxProgress progress(tr("Preparing textures"), asked.size(), true, true);
    for (const QPointer<VxTexture>& texture : qAsConst(toAsk))
        if (texture && asker)
            askToPrepare(asker, texture.data());
    // Tool runs end through the event loop; waiting for events keeps the main
    // thread idle while they run.
    auto pending = [&] {
        int count = 0;
        for (const QPointer<VxTexture>& texture : qAsConst(asked))
            count += texture && m_waiting.contains(texture.data());
        return count;
    };
    for (int left = pending(); left > 0 && asker; left = pending()) {
        progress.update(asked.size() - left);
        if (progress.isCancelled()) {
            asker->requestStop();
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    progress.update(asked.size() - pending());
    // After a cancel nothing is waited for any more: a later call asks again.
    for (const QPointer<VxTexture>& texture : qAsConst(asked))
        m_waiting.remove(texture.data());
}

void VxImageMgr::rePrepImage(VxTexture* texture)
{
    VxRenderer* renderer = vxApp ? vxApp->getRenderMgr()->getActiveRenderer() : nullptr;
    if (texture && renderer)
        askToPrepare(renderer, texture);
}

void VxImageMgr::recordPreparedImage(const VxTexture* texture, const QString& preparedFile)
{
    for (const QPointer<VxTexture>& image : qAsConst(m_images)) {
        if (image.data() != texture)
            continue;
        image->setTempFilename(preparedFile);
        m_waiting.remove(texture);
        if (preparedFile.isEmpty() && vxApp)
            vxApp->log(
                QStringLiteral("Warning: texture %1 could not be prepared; it is rendered from its original file.")
                    .arg(image->getFilename()));
        Q_EMIT imagePrepared(image.data(), preparedFile);
        return;
    }
}

unsigned VxImageMgr::loadImage(const QString& fileName, QImage& image, int maxSize)
{
    QImage read;
    if (!read.load(fileName))
        return 1;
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
    const bool saved = output.begin(why) && image.save(QFile::decodeName(output.path().c_str()), nullptr, quality) &&
                       output.commit(why);
    return saved ? 0 : 512;
}
