/*
 * Gathers a render's buckets in memory and writes them as one image file when the display closes.
 * fileOpen decides from the mode which channels are kept and whether they are stored as bytes or
 * floats, fileData converts and stores each bucket, and fileClose has writeImage put the result on
 * disk through writeTiff or the image module. The FileImage behind the handle carries everything
 * between these calls, so they must come in that order, and the handle is gone after the close.
 * Failures come back as a null handle or a nonzero result with a message, since callers reach the
 * functions through a C table.
 */
#include "displayhelpers.h"
#include "displays.h"

#include "imagelibrary.h"
#include "vxfilewrite.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The crop region as it will be written: only the mode's channels, 8-bit or
// float, converted as the buckets arrive.
struct FileImage
{
    std::string name;
    std::string format; // "tiff", or the image module's name of the format
    // Searched for "rgb", 'a' and 'z' both at open and at close, so the two places must read it
    // the same way.
    std::string mode;
    VxDisplayImage image{};
    // False when the "associatealpha" parameter is 0. It steers both the colour conversion in
    // fileData and the kind of alpha the file declares, which have to agree.
    bool associated = true;
    std::vector<int> channels; // indices into the renderer's r, g, b, a, z
    // Parallel to channels: names[i] labels the value stored at position i of each pixel.
    std::vector<std::string> names;
    // Selects the buffer in use: pixels8 when true, pixels32 when false. The other one stays
    // empty.
    bool bytes = false;
    std::vector<unsigned char> pixels8;
    std::vector<float> pixels32;
};

bool endsWith(std::string name, const char* suffix)
{
    // name is a copy, so the caller's string keeps its case; the suffix must be given in lower
    // case. "A.PNG" thus matches ".png". The cast is needed because tolower is undefined for
    // negative char values.
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// The format a display writes: its type's, or for "file" the name's extension's, TIFF when it has none of the others.
std::string formatOf(const std::string& name, VxRtImageFormat format)
{
    switch (format) {
    case VxRtImageFormat::Tiff:
        return "tiff";
    case VxRtImageFormat::Png:
        return "png";
    case VxRtImageFormat::Exr:
        // The same string is compared in fileOpen to choose float storage and handed to the image
        // module as the format, so a change here must reach both.
        return "openexr";
    case VxRtImageFormat::ByName:
        break;
    }
    if (endsWith(name, ".png"))
        return "png";
    if (endsWith(name, ".exr"))
        return "openexr";
    return "tiff";
}

// Returns a FileImage whose ownership passes to the caller through the handle until fileClose
// takes it back; on failure the result is null and message says why. Nothing is written to disk
// yet.
VxDisplayHandle fileOpen(VxRtImageFormat format, const char* name, const VxDisplayImage* image, int nparams,
                         const VxDisplayParam* params, char* message, int size)
{
    if (!name || !*name) {
        vxDisplayMessage(message, size, "no file name");
        return nullptr;
    }
    // A driver's interface is C: nothing may be thrown through it.
    try {
        auto f = std::make_unique<FileImage>();
        f->name = name;
        f->format = formatOf(f->name, format);
        f->mode = image->mode;
        f->image = *image;
        f->associated = vxDisplayInt(nparams, params, "associatealpha", 1) != 0;
        const std::string& mode = f->mode;
        // The order of these three blocks fixes the layout of a pixel: colour, then alpha, then
        // depth. "rgba" gives {0, 1, 2, 3}, "a" gives {3} and "rgbaz" gives {0, 1, 2, 3, 4}.
        // writeImage works out the alpha and depth positions again from this order.
        if (mode.find("rgb") == 0) {
            f->channels = {0, 1, 2};
            f->names = {"R", "G", "B"};
        }
        if (mode.find('a') != std::string::npos) {
            f->channels.push_back(3);
            f->names.push_back("A");
        }
        if (mode.find('z') != std::string::npos) {
            f->channels.push_back(4);
            f->names.push_back("Z");
        }
        // 8-bit for PNG and TIFF colour, float otherwise (OpenEXR, or a depth channel).
        f->bytes = mode.find('z') == std::string::npos && f->format != "openexr";
        // Multiplied as size_t because the product can pass the int range: 40000 x 40000 pixels of
        // rgba are 6.4 billion values. The buffers start at zero, which is what a pixel no bucket
        // covered keeps in the file.
        const size_t values = size_t(image->cropWidth) * size_t(image->cropHeight) * f->channels.size();
        if (f->bytes)
            f->pixels8.assign(values, 0);
        else
            f->pixels32.assign(values, 0.0f);
        return f.release();
    } catch (const std::bad_alloc&) {
        vxDisplayMessage(message, size,
                         "out of memory for " + std::to_string(image->cropWidth) + " x " +
                             std::to_string(image->cropHeight) + " pixels");
        return nullptr;
    }
}

// Takes no lock. A call writes only the elements of its own bucket's pixels, so buckets that do
// not overlap never touch the same element.
int fileData(VxDisplayHandle handle, int x, int y, int width, int height, const float* pixels)
{
    auto* f = static_cast<FileImage*>(handle);
    for (int row = 0; row < height; ++row) {
        // x and y count from the crop corner. Rows and columns falling outside the crop are
        // skipped one by one, so a bucket that overhangs the edge still delivers the rest.
        const int ty = y + row;
        if (ty < 0 || ty >= f->image.cropHeight)
            continue;
        for (int col = 0; col < width; ++col) {
            const int tx = x + col;
            if (tx < 0 || tx >= f->image.cropWidth)
                continue;
            // The source is indexed by the bucket's own width and the full channel count, the
            // target below by the crop width and the kept channels only.
            const float* px = pixels + (size_t(row) * size_t(width) + size_t(col)) * VX_DISPLAY_CHANNELS;
            float rgba[4];
            vxDisplayColour(px, f->associated, rgba);
            // With a crop 100 wide and rgba, the pixel at (3, 2) starts at (2 * 100 + 3) * 4 =
            // 812.
            const size_t at = (size_t(ty) * size_t(f->image.cropWidth) + size_t(tx)) * f->channels.size();
            for (size_t c = 0; c < f->channels.size(); ++c) {
                // Depth is taken straight from the renderer's fifth value, as the converted colour
                // holds only r, g, b and a.
                const float v = f->channels[c] < 4 ? rgba[f->channels[c]] : px[4];
                if (f->bytes)
                    f->pixels8[at + c] = vxDisplayByte(v);
                else
                    f->pixels32[at + c] = v;
            }
        }
    }
    return 0;
}

// The message of libtiff's first error, instead of its default of printing to stderr.
int tiffError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    // The string writeTiff registered with the handler; it must outlive the open file.
    auto* error = static_cast<std::string*>(user);
    // Only the first message is kept, so later errors do not replace the one that came first. Text
    // beyond 511 characters is cut.
    if (error->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        *error = text;
    }
    // A nonzero result tells libtiff that the error is handled, so its global handler is not
    // called as well.
    return 1;
}

// Drops warnings, again with a nonzero result so that libtiff does not print them.
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// TIFF is written through libtiff: OpenImageIO is loaded only for the other formats.
bool writeTiff(const std::string& path, const VxImageFile& image, std::string& error)
{
    // The options are needed only for the open call and are freed whether or not it succeeds. When
    // it fails, tiffError has put the reason in error.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return false;
    const int channels = int(image.channelNames.size());
    const bool bytes = image.fileType == VxImageFile::Type::UInt8;
    // Colour is the first three channels (r, g, b) or the first one alone; the rest are extra samples.
    const int colour = channels >= 3 && image.channelNames[0] == "R" ? 3 : 1;
    // For rgba, colour is 3 and alpha becomes the one extra sample. For "a" alone, alpha is itself
    // the grey channel and the list stays empty. Depth after colour is an unspecified extra.
    std::vector<uint16_t> extra;
    for (int c = colour; c < channels; ++c)
        extra.push_back(c != image.alphaChannel   ? EXTRASAMPLE_UNSPECIFIED
                        : image.unassociatedAlpha ? EXTRASAMPLE_UNASSALPHA
                                                  : EXTRASAMPLE_ASSOCALPHA);
    // TIFFSetField is variadic, so the casts matter: each argument must have the type libtiff
    // reads for that tag.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bytes ? 8 : 32));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(bytes ? SAMPLEFORMAT_UINT : SAMPLEFORMAT_IEEEFP));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(colour == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    // Comes after SAMPLESPERPIXEL, against which libtiff checks the number of extra samples.
    if (!extra.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
    // Deflate at its fastest level: about the speed of writing uncompressed, a fraction of the size.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    // This tag and the predictor belong to the codec and are known to libtiff only once the
    // compression is set.
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(bytes ? PREDICTOR_HORIZONTAL : PREDICTOR_FLOATINGPOINT));
    // The default strip size follows from the bytes in a scanline, so the width, samples and bit
    // depth must be set before it.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // A crop window: its corner and the full size, as OpenImageIO reads them back.
    if (image.x != 0 || image.y != 0 || image.fullWidth != image.width || image.fullHeight != image.height) {
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_NONE));
        // Positions are stored in resolution units. At one pixel per unit, a crop corner at pixel
        // 64 is stored as 64.0.
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1.0f);
        TIFFSetField(tif, TIFFTAG_XPOSITION, float(image.x));
        TIFFSetField(tif, TIFFTAG_YPOSITION, float(image.y));
        TIFFSetField(tif, TIFFTAG_PIXAR_IMAGEFULLWIDTH, uint32_t(image.fullWidth));
        TIFFSetField(tif, TIFFTAG_PIXAR_IMAGEFULLLENGTH, uint32_t(image.fullHeight));
    }
    const size_t rowBytes = size_t(image.width) * size_t(channels) * (bytes ? 1 : 4);
    // libtiff may encode in place, so each row goes through a copy.
    std::vector<unsigned char> row(rowBytes);
    bool ok = true;
    for (int y = 0; ok && y < image.height; ++y) {
        std::memcpy(row.data(), static_cast<const unsigned char*>(image.pixels) + size_t(y) * rowBytes, rowBytes);
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    // Called even after a failed row, hence its place before "&& ok"; a failure of either makes
    // the result false.
    ok = TIFFWriteDirectory(tif) == 1 && ok;
    TIFFClose(tif);
    if (!ok && error.empty())
        error = "the file cannot be written";
    return ok;
}

// Describes the buffers to the writer and saves them; gives 0, or 1 with a message. The
// description borrows the pixels from f, which must live until the write has ended.
int writeImage(const FileImage* f, char* message, int size)
{
    const std::string& mode = f->mode;
    VxImageFile image;
    image.width = f->image.cropWidth;
    image.height = f->image.cropHeight;
    image.channelNames = f->names;
    // Follows the channel order of fileOpen: alpha sits at 3 after r, g, b and at 0 without them,
    // and depth is last.
    image.alphaChannel = mode.find('a') != std::string::npos ? (mode.find("rgb") == 0 ? 3 : 0) : -1;
    image.zChannel = mode.find('z') != std::string::npos ? int(f->channels.size()) - 1 : -1;
    image.unassociatedAlpha = !f->associated;
    image.x = f->image.cropX;
    image.y = f->image.cropY;
    image.fullWidth = f->image.width;
    image.fullHeight = f->image.height;
    image.pixelType = image.fileType = f->bytes ? VxImageFile::Type::UInt8 : VxImageFile::Type::Float;
    image.pixels = f->bytes ? static_cast<const void*>(f->pixels8.data()) : f->pixels32.data();
    const bool tiff = f->format == "tiff";
    std::string error;
    // Asked for only when the format needs it, so a TIFF can be written where the image module
    // cannot be loaded.
    const VxImageLibrary* library = tiff ? nullptr : vxImageLibrary(error);
    if (!tiff && !library) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + error);
        return 1;
    }
    // Never a partial image under the final name.
    VxFileWrite file(f->name);
    if (!file.begin(error)) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + error);
        return 1;
    }
    // The writer gets the path from file, not the final name; commit runs only if the write
    // succeeded.
    const bool ok = tiff ? writeTiff(file.path(), image, error) : library->write(f->format, file.path(), image, error);
    if (!ok || !file.commit(error)) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + error);
        return 1;
    }
    return 0;
}

int fileClose(VxDisplayHandle handle, char* message, int size)
{
    // Takes the image back from the handle, so it is freed on success, failure and exception
    // alike. It is declared outside the try because the catch block still needs the name.
    std::unique_ptr<FileImage> f(static_cast<FileImage*>(handle));
    try {
        return writeImage(f.get(), message, size);
    } catch (const std::exception& e) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + e.what());
        return 1;
    }
}

// The driver table holds plain function pointers with no argument for a format, so each format
// gets its own open function with the value built in.
template <VxRtImageFormat F>
VxDisplayHandle openAs(const char* name, const VxDisplayImage* image, int nparams, const VxDisplayParam* params,
                       char* message, int size)
{
    return fileOpen(F, name, image, nparams, params, message, size);
}

// Indexed by the value of VxRtImageFormat, so the rows must keep the order of that enum: ByName,
// Tiff, Png, Exr.
const VxDisplayDriver fileDrivers[] = {
    {VX_DISPLAY_VERSION, openAs<VxRtImageFormat::ByName>, fileData, fileClose},
    {VX_DISPLAY_VERSION, openAs<VxRtImageFormat::Tiff>, fileData, fileClose},
    {VX_DISPLAY_VERSION, openAs<VxRtImageFormat::Png>, fileData, fileClose},
    {VX_DISPLAY_VERSION, openAs<VxRtImageFormat::Exr>, fileData, fileClose},
};

} // namespace

const VxDisplayDriver* vxRtFileDisplay(VxRtImageFormat format) { return &fileDrivers[int(format)]; }
