#pragma once

#include "vxrenderdata.h"
#include "vxrenderhandler.h"

#include <QImage>
#include <QMutex>
#include <QString>

// Where a render's frames go: a full-size RGBA image per frame, saved when
// the frame ends as IMAGE (one frame) or IMAGE's NAME.####.EXT (a sequence,
// numbered by frame). Pixels outside a region are transparent black.
class VexoImageWriter
{
public:
    VexoImageWriter(const QString& output, const QSize& size, int firstFrame, bool sequence, const QRect& region);

    void beginFrame(int frameIndex);
    void receiveBlock(const VxRenderData& block);
    void endFrame();
    // From now on a frame that ends is not saved: a cancelled frame is incomplete.
    void cancel();

    // The file of a frame number.
    QString fileName(int frame) const;
    int framesSaved() const { return m_saved; }
    // A copy of the frame as it stands; null outside a frame.
    QImage image() const;
    // Wall time spent writing the frames' images.
    double writeSeconds() const { return m_writeSeconds; }
    // Empty while every frame was saved.
    QString error() const { return m_error; }

    // TIFF through Qt, PNG deflated on several threads through zlib, EXR through OpenImageIO (the renderer's image module);
    // false with a reason otherwise.
    static bool save(const QImage& image, const QString& file, QString* error);

private:
    QString m_output;
    QSize m_size;
    int m_firstFrame;
    bool m_sequence;
    QRect m_region;
    int m_frame = 0;
    QImage m_image;
    mutable QMutex m_lock;
    int m_saved = 0;
    double m_writeSeconds = 0;
    bool m_cancelled = false;
    QString m_error;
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
