#include "imagehandler.h"

#include "vxfileio.h"

#include "render/imagelibrary.h"
#include "render/writeinplace.h"
#include <png.h>

#include <QElapsedTimer>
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
{}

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

QImage VexoImageWriter::image() const
{
    QMutexLocker lock(&m_lock);
    return m_image.copy();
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
    QElapsedTimer writing;
    writing.start();
    const bool saved = save(m_image, file, &why);
    m_writeSeconds += double(writing.nsecsElapsed()) / 1e9;
    if (saved)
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

// zlib's fastest level and one cheap row filter: several times faster than
// the defaults, about the speed of an uncompressed TIFF, and still a tenth of
// its size for a rendered frame.
bool writePng(const QImage& rgba, const QString& file, QString* error)
{
    FILE* out = std::fopen(QFile::encodeName(file).constData(), "wb");
    if (!out) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const auto finish = [&](bool written) {
        png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
        const bool closed = std::fclose(out) == 0;
        if (!(written && closed) && error)
            *error = QStringLiteral("the file cannot be written");
        return written && closed;
    };
    if (!info)
        return finish(false);
    // libpng reports a failure by a long jump back here.
    if (setjmp(png_jmpbuf(png)) != 0)
        return finish(false);
    png_init_io(png, out);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(rgba.width()), png_uint_32(rgba.height()), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < rgba.height(); ++y)
        png_write_row(png, rgba.constScanLine(y));
    png_write_end(png, info);
    return finish(true);
}

bool writeImage(const QImage& rgba, const QString& file, const QString& ext, QString* error)
{
    if (ext == QLatin1String("png"))
        return writePng(rgba, file, error);
    if (ext != QLatin1String("exr")) {
        // Qt picks the format from the name, which is a temporary one here.
        if (rgba.save(file, "TIFF"))
            return true;
        if (error)
            *error = QStringLiteral("the file cannot be written");
        return false;
    }
    // OpenImageIO, through the renderer's image module: loaded only when an EXR is written.
    std::string why;
    const VxImageLibrary* library = vxImageLibrary(why);
    VxImageFile image;
    image.width = rgba.width();
    image.height = rgba.height();
    image.channelNames = {"R", "G", "B", "A"};
    image.alphaChannel = 3;
    image.pixelType = VxImageFile::Type::UInt8;
    image.fileType = VxImageFile::Type::Half;
    image.pixels = rgba.constBits();
    image.rowBytes = size_t(rgba.bytesPerLine());
    const bool ok = library && library->write("exr", QFile::encodeName(file).toStdString(), image, why);
    if (!ok && error)
        *error = QString::fromStdString(why);
    return ok;
}

} // namespace

bool VexoImageWriter::save(const QImage& image, const QString& file, QString* error)
{
    // Written beside the final name and renamed over it, so that a run killed
    // while writing never leaves a partial image under that name.
    const QFileInfo info(file);
    const QString ext = VxFileIO::getFileExtension(file).toLower();
    if (vxWritesInPlace(QFile::encodeName(file).toStdString()))
        return writeImage(image.convertToFormat(QImage::Format_RGBA8888), file, ext, error);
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
