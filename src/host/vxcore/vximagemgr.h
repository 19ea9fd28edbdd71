#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QList>
#include <QPointer>
#include <QSet>

class QImage;
class VxRenderer;
class VxTexture;

// The images of the scene. Preparing an image asks a renderer to turn it
// into a file the renderer reads; the renderer answers through its
// imagePrepared notice, which the manager records on the texture.
class VXCORE_EXPORT VxImageMgr : public VxBase
{
    Q_OBJECT

public:
    explicit VxImageMgr(QObject* parent = nullptr);
    ~VxImageMgr() override;

    // The manager does not own the textures.
    void addImage(VxTexture* texture);
    void removeImage(VxTexture* texture);
    int getNumImages() const;
    // Null when the texture at that index has gone.
    VxTexture* getImage(int index) const;

    // Asks the renderer to prepare every image it has not prepared yet and
    // returns once each has been answered, processing events meanwhile with a
    // progress bar. A cancel of that progress stops the asking renderer's
    // render (requestStop) and returns at once.
    void prepareAllImages(const VxRenderer* renderer);
    // Asks the active renderer to prepare the texture again.
    void rePrepImage(VxTexture* texture);

    // 0 on success; 1 when the file cannot be read, 512 when it cannot be
    // written. maxSize -1 keeps the image's own size.
    unsigned loadImage(const QString& fileName, QImage& image, int maxSize);
    unsigned saveImage(const QString& fileName, const QImage& image, int quality);

Q_SIGNALS:
    void imagePrepared(VxTexture* texture, const QString& preparedFile);

private Q_SLOTS:
    void recordPreparedImage(const VxTexture* texture, const QString& preparedFile);

private:
    // Listens to the renderer's answers before asking it.
    void askToPrepare(VxRenderer* renderer, VxTexture* texture);

    QList<QPointer<VxTexture>> m_images;
    // Asked for and not answered yet.
    QSet<const VxTexture*> m_waiting;
};
