#include "vximagemgr.h"

#include "vxapp.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxtexture.h"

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
    connect(renderer, &VxRenderer::textureImagePrepared, this, &VxImageMgr::recordPreparedImage,
            Qt::UniqueConnection);
    renderer->prepareImage(texture, texture->getFilename());
}

void VxImageMgr::prepareAllImages(const VxRenderer* renderer)
{
    if (!renderer)
        return;
    // A copy: an answer may come at once and change nothing here, but a
    // renderer may also add or drop images while it prepares.
    const QList<QPointer<VxTexture>> images = m_images;
    for (const QPointer<VxTexture>& texture : images)
        if (texture && texture->getTempFilename().isEmpty())
            askToPrepare(const_cast<VxRenderer*>(renderer), texture.data());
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
    return image.save(fileName, nullptr, quality) ? 0 : 512;
}
