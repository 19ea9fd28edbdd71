/*
 * Gathers the pixel blocks of a render into one RGBA image per frame and writes the finished
 * frames to disk. beginFrame allocates m_image, receiveBlock copies blocks into it, and endFrame
 * moves it to m_ended, where it waits until the next beginFrame or finish(true) has saveEnded
 * write it. One mutex guards these images, the cancel flag and the counters while the callbacks
 * run. save() picks an encoder by file extension, lets it write to the path VxFileWrite hands out,
 * and commits only after the encoder succeeded.
 */
#include "imagehandler.h"

#include "framename.h"
#include "vxfileio.h"

#include "render/textures/imagelibrary.h"
#include "vxfilewrite.h"
#include <zlib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// A null region becomes the full image rectangle, so receiveBlock has one rectangle to clip
// against in either case.
VexoImageWriter::VexoImageWriter(const QString& output, const QSize& size, int firstFrame, bool sequence,
                                 const QRect& region)
    : m_output(output), m_size(size), m_firstFrame(firstFrame), m_sequence(sequence),
      m_region(region.isNull() ? QRect(QPoint(0, 0), size) : region)
{}

QString VexoImageWriter::fileName(int frame) const
{
    return QFile::decodeName(vxFrameImageName(QFile::encodeName(m_output).toStdString(), frame, m_sequence).c_str());
}

void VexoImageWriter::beginFrame(int frameIndex)
{
    // Held through saveEnded as well, so blocks, image() and cancel() wait while the previous
    // frame is written.
    QMutexLocker lock(&m_lock);
    // The driver goes on to a frame only after the one before rendered.
    saveEnded();
    m_frame = frameIndex;
    m_image = QImage(m_size, QImage::Format_RGBA8888);
    // A new QImage has uninitialised pixels; without the fill, areas no block covers would hold
    // garbage.
    m_image.fill(Qt::transparent);
}

void VexoImageWriter::receiveBlock(const VxRenderData& block)
{
    QMutexLocker lock(&m_lock);
    // m_image is null outside a frame, so a block that comes before beginFrame or after endFrame
    // is ignored.
    if (block.isNull() || m_image.isNull())
        return;
    // Blocks are placed in full-image pixels; what falls outside the image or the region is dropped.
    const QRect target = QRect(block.getX(), block.getY(), block.getWidth(), block.getHeight()) & m_region;
    // An empty intersection has its bottom above its top, so nothing is copied.
    for (int y = target.top(); y <= target.bottom(); ++y) {
        // The offset counts from the block's own corner. For a 16 pixel wide block at (64, 32)
        // clipped to start at x = 70, row 33 begins at pixel 1 * 16 + 6 = 22, byte 88.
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
    // QImage shares its data, so this hands the frame over without copying pixels.
    m_ended = m_image;
    // The frame index is relative to the first frame: first frame 101 and index 2 give 103.
    m_endedFrame = m_firstFrame + m_frame;
    m_image = QImage();
}

void VexoImageWriter::finish(bool rendered)
{
    QMutexLocker lock(&m_lock);
    if (rendered) {
        saveEnded();
        return;
    }
    // At most one of the two images is set, since beginFrame empties m_ended before it allocates
    // m_image and endFrame clears m_image. With both null, m_failedFrame keeps its value.
    if (!m_ended.isNull() || !m_image.isNull())
        m_failedFrame = m_ended.isNull() ? m_firstFrame + m_frame : m_endedFrame;
    m_ended = QImage();
    m_image = QImage();
}

// The caller must hold m_lock; locking again here would deadlock, as the mutex is not recursive.
// Each path leaves m_ended null, so a frame is written at most once.
void VexoImageWriter::saveEnded()
{
    if (m_ended.isNull())
        return;
    if (m_cancelled) {
        m_ended = QImage();
        return;
    }
    QString why;
    const QString file = fileName(m_endedFrame);
    QElapsedTimer writing;
    writing.start();
    const bool saved = save(m_ended, file, &why);
    m_writeSeconds += double(writing.nsecsElapsed()) / 1e9;
    // Only the first failure's message is kept; later frames are still tried.
    if (saved)
        ++m_saved;
    else if (m_error.isEmpty())
        m_error = QStringLiteral("cannot write %1: %2").arg(file, why);
    m_ended = QImage();
}

void VexoImageWriter::cancel()
{
    QMutexLocker lock(&m_lock);
    // Keeps endFrame from queueing another frame. m_image stays, so image() can still show the
    // partial frame until endFrame.
    m_cancelled = true;
    m_ended = QImage();
}

namespace {

// The image's rows with PNG's "sub" filter, deflated at zlib's fastest level
// in strips on several threads (each strip a run of raw deflate blocks that
// ends on a byte boundary, as pigz does), joined into one zlib stream with the
// strips' checksums combined. Written this way a rendered frame takes about
// as long as an uncompressed TIFF and a tenth of its size.
namespace png {

// Big-endian, as PNG and the zlib trailer require: 258 becomes 00 00 01 02.
void put32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xff));
}

void chunk(std::string& out, const char* type, const std::string& data)
{
    put32(out, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so its start is taken after the
    // length is written.
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start))));
}

// The result of one thread. length counts the uncompressed bytes, filter bytes included, which
// adler32_combine needs; 1 is Adler-32's starting value. ok stays false if deflate cannot be set
// up.
struct Strip
{
    std::string deflated;
    uLong adler = 1;
    size_t length = 0;
    bool ok = false;
};

void deflateRows(const QImage& rgba, int first, int last, bool final, Strip& strip)
{
    z_stream z{};
    // Negative window bits give raw deflate without header or trailer, so that strips can be
    // joined end to end.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    const size_t rowBytes = size_t(rgba.width()) * 4;
    std::vector<unsigned char> filtered(rowBytes + 1);
    std::vector<unsigned char> buffer(deflateBound(&z, uLong(rowBytes + 1)) + 64);
    bool ok = true;
    for (int y = first; y < last && ok; ++y) {
        const unsigned char* row = rgba.constScanLine(y);
        filtered[0] = 1; // sub
        // Each byte is stored as its difference, modulo 256, from the same channel one pixel to
        // the left: red 10 followed by 7 stores 253. The filter never looks at the row above, so
        // strips need nothing from each other.
        for (size_t i = 0; i < rowBytes; ++i)
            filtered[i + 1] = static_cast<unsigned char>(row[i] - (i >= 4 ? row[i - 4] : 0));
        strip.adler = adler32(strip.adler, filtered.data(), uInt(filtered.size()));
        strip.length += filtered.size();
        z.next_in = filtered.data();
        z.avail_in = uInt(filtered.size());
        // Only the image's last strip may finish the stream; a final block in an earlier strip
        // would make readers stop there.
        const int flush = y + 1 == last ? (final ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        // A full output buffer may mean more is pending, so deflate is called again. If nothing
        // was left it reports Z_BUF_ERROR, which is no failure here.
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            const int r = deflate(&z, flush);
            ok = r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR;
            strip.deflated.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (ok && (z.avail_in > 0 || z.avail_out == 0));
    }
    deflateEnd(&z);
    strip.ok = ok;
}

} // namespace png

bool writePng(const QImage& rgba, const QString& file, QString* error)
{
    const int height = rgba.height();
    // At most 8 strips, and at least 16 rows in each when there are several: 100 rows on 12 cores
    // give 6. The outer max covers small images and a core count reported as 0.
    const int strips = std::max(1, std::min({int(std::thread::hardware_concurrency()), 8, height / 16}));
    std::vector<png::Strip> parts(static_cast<size_t>(strips));
    std::vector<std::thread> threads;
    for (int k = 0; k < strips; ++k) {
        // Rounding this way leaves no gap or overlap: 100 rows in 6 strips split at 16, 33, 50, 66
        // and 83.
        const int first = height * k / strips, last = height * (k + 1) / strips;
        // The loop values are captured by copy because they change while threads run. parts
        // already has its full size, so each thread fills its own element without the vector
        // moving.
        auto work = [&, k, first, last] { png::deflateRows(rgba, first, last, k + 1 == strips, parts[size_t(k)]); };
        if (k + 1 == strips)
            work();
        else
            threads.emplace_back(work);
    }
    // The strips may be read only after the threads have ended.
    for (std::thread& t : threads)
        t.join();

    std::string idat("\x78\x01", 2); // deflate, 32K window, fastest
    uLong adler = 1;
    for (const png::Strip& part : parts) {
        if (!part.ok) {
            if (error)
                *error = QStringLiteral("the image cannot be compressed");
            return false;
        }
        idat += part.deflated;
        adler = adler32_combine(adler, part.adler, z_off_t(part.length));
    }
    png::put32(idat, uint32_t(adler));

    std::string header;
    png::put32(header, uint32_t(rgba.width()));
    png::put32(header, uint32_t(height));
    // The explicit length keeps the zero bytes, which would otherwise end the string.
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, adaptive filters, no interlace
    std::string out("\x89PNG\r\n\x1a\n", 8);
    png::chunk(out, "IHDR", header);
    png::chunk(out, "IDAT", idat);
    png::chunk(out, "IEND", std::string());

    FILE* f = std::fopen(QFile::encodeName(file).constData(), "wb");
    if (!f) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Buffered data may reach the disk only on closing, so a failure here counts as a failed
    // write.
    const bool closed = std::fclose(f) == 0;
    if (!(written && closed) && error)
        *error = QStringLiteral("the file cannot be written");
    return written && closed;
}

// ext must be lower case. Whatever is neither png nor exr, an empty extension included, is written
// as TIFF.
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
    VxFileWrite output(QFile::encodeName(file).toStdString());
    std::string why;
    if (!output.begin(why)) {
        if (error)
            *error = QString::fromStdString(why);
        return false;
    }
    // Taken from the requested name, as the path being written is a temporary one. The conversion
    // below matters because the encoders read four bytes per pixel in R, G, B, A order.
    const QString ext = VxFileIO::getFileExtension(file).toLower();
    if (!writeImage(image.convertToFormat(QImage::Format_RGBA8888), QFile::decodeName(output.path().c_str()), ext,
                    error))
        return false;
    if (!output.commit(why)) {
        if (error)
            *error = QString::fromStdString(why);
        return false;
    }
    return true;
}
