#pragma once

#include "vxrenderdata.h"
#include "vxrenderhandler.h"

#include <QImage>
#include <QMutex>
#include <QString>

// Where a render's frames go: a full-size RGBA image per frame, named by
// vxFrameImageName. Pixels outside a region are transparent black. A frame
// that ends is saved once the render is known to have gone past it (the next
// frame begins, or finish() says the render succeeded): the handler is not
// told whether a frame failed, and a failed frame must leave no image.
class VexoImageWriter
{
public:
    VexoImageWriter(const QString& output, const QSize& size, int firstFrame, bool sequence, const QRect& region);

    void beginFrame(int frameIndex);
    void receiveBlock(const VxRenderData& block);
    void endFrame();
    // From now on no frame is saved: a cancelled frame is incomplete.
    void cancel();
    // After the render: the frame that ended last is saved when it rendered,
    // and dropped as the failed frame otherwise.
    void finish(bool rendered);
    // The number of the frame that failed; -1 when none did (or none began).
    int failedFrame() const { return m_failedFrame; }

    // The file of a frame number.
    QString fileName(int frame) const;
    int framesSaved() const { return m_saved; }
    // A copy of the frame as it stands; null outside a frame.
    QImage image() const;
    // Wall time spent writing the frames' images.
    double writeSeconds() const { return m_writeSeconds; }
    // Empty while every frame was saved.
    QString error() const { return m_error; }

    // TIFF through Qt, PNG deflated on several threads through zlib, EXR through OpenImageIO (the renderer's image
    // module); false with a reason otherwise.
    static bool save(const QImage& image, const QString& file, QString* error);

private:
    QString m_output;
    QSize m_size;
    int m_firstFrame;
    bool m_sequence;
    QRect m_region;
    int m_frame = 0;
    QImage m_image;
    // The last frame that ended, not saved yet.
    QImage m_ended;
    int m_endedFrame = 0;
    int m_failedFrame = -1;
    mutable QMutex m_lock;
    int m_saved = 0;
    double m_writeSeconds = 0;
    bool m_cancelled = false;
    QString m_error;

    void saveEnded();
};

// The host's handler for a vexo render; Base is VxRenderHandler, or
// VxSpotRenderHandler for a region render.
template <typename Base> class VexoRenderHandler : public Base
{
public:
    VexoRenderHandler(VexoImageWriter* writer, QObject* parent = nullptr) : Base(parent), m_writer(writer) {}

    void beginFrame(int frameIndex) override { m_writer->beginFrame(frameIndex); }
    void receiveBlock(const VxRenderData& block) override { m_writer->receiveBlock(block); }
    void endFrame() override { m_writer->endFrame(); }

private:
    VexoImageWriter* m_writer;
};
