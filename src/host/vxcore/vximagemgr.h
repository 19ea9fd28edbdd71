#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <memory>

class QImage;
class VxRenderer;
class VxTexture;
class VxTextureCache;

// The images of the scene. Preparing an image asks a renderer to turn it
// into a file the renderer reads; the renderer answers through its
// imagePrepared notice, which the manager records on the texture.
//
// Textures of one image file, gamma and texture type share one preparation,
// asked for once through a texture of the manager's own. The files a
// preparation made (names from vxApp->getTempFilename()) are removed when the
// last texture using it is released, or as soon as the preparation ends when
// none is left; with a texture cache the prepared file goes into the cache,
// and an image the cache holds is answered from it without asking the renderer.
class VXCORE_EXPORT VxImageMgr : public VxBase
{
    Q_OBJECT

public:
    explicit VxImageMgr(QObject* parent = nullptr);
    ~VxImageMgr() override;

    // The manager does not own the textures; removing one releases its prepared file.
    void addImage(VxTexture* texture);
    void removeImage(VxTexture* texture);
    int getNumImages() const;
    // Null when the texture at that index has gone.
    VxTexture* getImage(int index) const;

    // Asks the renderer to prepare every image it has not prepared yet and
    // returns once each has been answered, processing events meanwhile with a
    // progress bar. A cancel of that progress stops the asking renderer's
    // render (requestStop) and returns at once. A preparation that failed
    // since the previous call (through rePrepImage) is not asked again.
    void prepareAllImages(const VxRenderer* renderer);
    // Asks the active renderer to prepare the texture again.
    void rePrepImage(VxTexture* texture);

    // Where prepared files are kept between runs; null (the default) keeps none.
    // The manager does not own the cache, which must outlive it.
    void setTextureCache(const VxTextureCache* cache);
    const VxTextureCache* getTextureCache() const;

    // 0 on success; 1 when the file cannot be read, 512 when it cannot be
    // written. maxSize -1 keeps the image's own size.
    unsigned loadImage(const QString& fileName, QImage& image, int maxSize);
    unsigned saveImage(const QString& fileName, const QImage& image, int quality);

Q_SIGNALS:
    void imagePrepared(VxTexture* texture, const QString& preparedFile);

private Q_SLOTS:
    void recordPreparedImage(const VxTexture* texture, const QString& preparedFile);
    void recordCancelledImage(const VxTexture* texture);
    void textureDestroyed(QObject* texture);

private:
    struct Preparation;

    // Prepares the texture through its preparation: shared, from the cache, or asked of the renderer.
    // fresh asks anew rather than take again the answered preparation the texture had.
    void askToPrepare(VxRenderer* renderer, VxTexture* texture, bool fresh);
    // Takes the texture off its preparation, releasing the preparation when none is left.
    void detach(const QObject* texture);
    void release(Preparation* preparation);
    void answerUsers(Preparation* preparation);
    // Whether the texture waits for its preparation.
    bool isWaiting(const VxTexture* texture) const;
    Preparation* findByRequest(const VxTexture* request) const;

    QList<QPointer<VxTexture>> m_images;
    const VxTextureCache* m_cache = nullptr;
    // Every preparation alive, and the one each scene texture uses or waits for.
    QList<Preparation*> m_preparations;
    QHash<const QObject*, Preparation*> m_used;
};
