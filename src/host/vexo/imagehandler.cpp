#include "imagehandler.h"

#include "vxfileio.h"

#include <OpenImageIO/imageio.h>

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

VexoImageWriter::VexoImageWriter(const QString& output, const QSize& size, int firstFrame, bool sequence,
                                 const QRect& region)
    : m_output(output), m_size(size), m_firstFrame(firstFrame), m_sequence(sequence),
      m_region(region.isNull() ? QRect(QPoint(0, 0), size) : region)
{
}

QString VexoImageWriter::fileName(int frame) const
{
    if (!m_sequence)
        return m_output;
    const QString ext = VxFileIO::getFileExtension(m_output);
    return VxFileIO::changeFileExtension(m_output, QString()) +
           QStringLiteral(".%1.").arg(frame, 4, 10, QLatin1Char('0')) + ext;
}

void VexoImageWriter::beginFrame(int frameIndex)
{
    QMutexLocker lock(&m_lock);
    m_frame = frameIndex;
    m_image = QImage(m_size, QImage::Format_RGBA8888);
    m_image.fill(Qt::transparent);
}

void VexoImageWriter::receiveBlock(const VxRenderData& block)
{
    QMutexLocker lock(&m_lock);
    if (block.isNull() || m_image.isNull())
        return;
    // Blocks are placed in full-image pixels; what falls outside the image or the region is dropped.
    const QRect target = QRect(block.getX(), block.getY(), block.getWidth(), block.getHeight()) & m_region;
    for (int y = target.top(); y <= target.bottom(); ++y) {
        const uchar* from = block.data() + ((y - block.getY()) * block.getWidth() + (target.left() - block.getX())) * 4;
        std::memcpy(m_image.scanLine(y) + target.left() * 4, from, size_t(target.width()) * 4);
    }
}

void VexoImageWriter::endFrame()
{
    QMutexLocker lock(&m_lock);
    // No output: the frame was written elsewhere (a RIB export), or cancelled.
    if (m_image.isNull() || m_cancelled || m_output.isEmpty()) {
        m_image = QImage();
        return;
    }
    QString why;
    const QString file = fileName(m_firstFrame + m_frame);
    if (save(m_image, file, &why))
        ++m_saved;
    else if (m_error.isEmpty())
        m_error = QStringLiteral("cannot write %1: %2").arg(file, why);
    m_image = QImage();
}

void VexoImageWriter::cancel()
{
    QMutexLocker lock(&m_lock);
    m_cancelled = true;
}

namespace {

// The mode a newly created file gets under the process's umask; a temporary
// file is made private, the image it becomes should not be.
mode_t newFileMode()
{
    // umask can only be read by setting it: once, on the first image.
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

bool writeImage(const QImage& rgba, const QString& file, const QString& ext, QString* error)
{
    if (ext != QLatin1String("exr")) {
        // Qt picks the format from the name, which is a temporary one here.
        const QByteArray format = ext == QLatin1String("png") ? "PNG" : "TIFF";
        if (rgba.save(file, format.constData()))
            return true;
        if (error)
            *error = QStringLiteral("the file cannot be written");
        return false;
    }
    const std::string name = QFile::encodeName(file).toStdString();
    auto out = OIIO::ImageOutput::create("exr");
    if (!out) {
        if (error)
            *error = QString::fromStdString(OIIO::geterror());
        return false;
    }
    OIIO::ImageSpec spec(rgba.width(), rgba.height(), 4, OIIO::TypeDesc::HALF);
    spec.alpha_channel = 3;
    const bool ok = out->open(name, spec) &&
                    out->write_image(OIIO::TypeDesc::UINT8, rgba.constBits(), 4, rgba.bytesPerLine()) && out->close();
    if (!ok && error)
        *error = QString::fromStdString(out->geterror());
    return ok;
}

} // namespace

bool VexoImageWriter::save(const QImage& image, const QString& file, QString* error)
{
    // Written beside the final name and renamed over it, so that a run killed
    // while writing never leaves a partial image under that name.
    const QFileInfo info(file);
    const QString ext = VxFileIO::getFileExtension(file).toLower();
    QTemporaryFile temp(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        if (error)
            *error = temp.errorString();
        return false;
    }
    temp.close();
    if (!writeImage(image.convertToFormat(QImage::Format_RGBA8888), temp.fileName(), ext, error))
        return false;
    const QByteArray tempName = QFile::encodeName(temp.fileName());
    if (::chmod(tempName.constData(), newFileMode()) != 0 ||
        ::rename(tempName.constData(), QFile::encodeName(file).constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    temp.setAutoRemove(false);
    return true;
}
