/*
 * Collects the pixels of a render's crop region in memory and writes them as one image through
 * OpenImageIO when the display is closed. The open function picks the channels and the sample type
 * from the mode and the format, sizes one buffer and hands out a FileImage as the opaque handle.
 * Each bucket passed to fileData is converted straight into that buffer. fileClose takes the
 * handle back, writes the file and frees the image, so it must be the last call made with it. The
 * drivers in the table differ only in the format their open function fixes.
 */
#include "displayhelpers.h"
#include "displays.h"

#include <OpenImageIO/imageio.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The crop region as it will be written: only the mode's channels, 8-bit or
// float, converted as the buckets arrive.
struct FileImage
{
    std::string name;
    std::string format; // OpenImageIO's name of the file format
    std::string mode;
    VxDisplayImage image{};
    bool associated = true;
    std::vector<int> channels; // indices into the renderer's r, g, b, a, z
    std::vector<std::string> names;
    // Says which buffer is in use: pixels8 when true, pixels32 when false. The other one stays
    // empty, so fileData and writeImage must both test it.
    bool bytes = false;
    std::vector<unsigned char> pixels8;
    std::vector<float> pixels32;
};

bool endsWith(std::string name, const char* suffix)
{
    // Only the name's own copy is lowered, so "SHOT.PNG" matches ".png" but the suffix itself has
    // to be given in lower case.
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

// The format a "file" display writes: by the name's extension, TIFF when it has none of the image formats.
std::string formatOf(const std::string& name, VxRtImageFormat format)
{
    switch (format) {
    case VxRtImageFormat::Tiff:
        return "tiff";
    case VxRtImageFormat::Png:
        return "png";
    case VxRtImageFormat::Exr:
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
        if (mode.find("rgb") == 0) {
            f->channels = {0, 1, 2};
            f->names = {"R", "G", "B"};
        }
        // The order of these tests is the channel order in the file: "rgba" gives indices 0, 1, 2,
        // 3 and "rgbz" gives 0, 1, 2, 4. writeImage relies on it, taking alpha to follow the
        // colour and depth to be last.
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
        const size_t values = size_t(image->cropWidth) * size_t(image->cropHeight) * f->channels.size();
        if (f->bytes)
            f->pixels8.assign(values, 0);
        else
            f->pixels32.assign(values, 0.0f);
        // From here the caller owns the image through the handle, until fileClose takes it back.
        return f.release();
    } catch (const std::bad_alloc&) {
        vxDisplayMessage(message, size,
                         "out of memory for " + std::to_string(image->cropWidth) + " x " +
                             std::to_string(image->cropHeight) + " pixels");
        return nullptr;
    }
}

int fileData(VxDisplayHandle handle, int x, int y, int width, int height, const float* pixels)
{
    auto* f = static_cast<FileImage*>(handle);
    for (int row = 0; row < height; ++row) {
        const int ty = y + row;
        if (ty < 0 || ty >= f->image.cropHeight)
            continue;
        for (int col = 0; col < width; ++col) {
            const int tx = x + col;
            if (tx < 0 || tx >= f->image.cropWidth)
                continue;
            // The source is indexed by the bucket's full width, even where its columns are clipped
            // against the crop region, and holds VX_DISPLAY_CHANNELS floats per pixel whatever the
            // mode keeps.
            const float* px = pixels + (size_t(row) * size_t(width) + size_t(col)) * VX_DISPLAY_CHANNELS;
            float rgba[4];
            vxDisplayColour(px, f->associated, rgba);
            const size_t at = (size_t(ty) * size_t(f->image.cropWidth) + size_t(tx)) * f->channels.size();
            for (size_t c = 0; c < f->channels.size(); ++c) {
                // Index 4 is depth and comes from the renderer's pixel untouched; the lower
                // indices come from the colour that vxDisplayColour prepared.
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

int writeImage(const FileImage* f, char* message, int size)
{
    const std::string& mode = f->mode;
    const bool depth = mode.find('z') != std::string::npos;
    // The writer is chosen by format name, since the temporary name opened below does not end in
    // an image extension.
    auto out = OIIO::ImageOutput::create(f->format);
    if (!out) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + OIIO::geterror());
        return 1;
    }
    const int w = f->image.cropWidth, h = f->image.cropHeight;
    const OIIO::TypeDesc type = f->bytes ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT;
    OIIO::ImageSpec spec(w, h, int(f->channels.size()), type);
    spec.channelnames = f->names;
    spec.alpha_channel = mode.find('a') != std::string::npos ? (mode.find("rgb") == 0 ? 3 : 0) : -1;
    spec.z_channel = depth ? int(f->channels.size()) - 1 : -1;
    // The pixels cover only the crop region; its offset and the full frame size let a reader place
    // it in the whole image.
    spec.x = f->image.cropX;
    spec.y = f->image.cropY;
    spec.full_width = f->image.width;
    spec.full_height = f->image.height;
    // OpenImageIO takes alpha as associated unless told otherwise; the attribute says the colours
    // are already unmultiplied.
    if (!f->associated)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    // Written beside the final name and renamed over it, so that a render
    // killed while writing never leaves a partial image under that name.
    static std::atomic<unsigned> serial{0};
    const std::filesystem::path target(f->name);
    // The temporary file sits in the target's directory, so the rename stays within one file
    // system. Process id and serial keep concurrent writers apart: "out/a.tif" might become
    // "out/.a.tif.part812-0".
    const std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".part" +
                                                           std::to_string(::getpid()) + "-" + std::to_string(serial++)))
                                      .string();
    const bool ok =
        out->open(temporary, spec) &&
        out->write_image(type, f->bytes ? static_cast<const void*>(f->pixels8.data()) : f->pixels32.data()) &&
        out->close();
    std::error_code ec;
    if (!ok) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + out->geterror());
        std::filesystem::remove(temporary, ec);
        return 1;
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        // The message is built before the remove below, which overwrites ec.
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + ec.message());
        std::filesystem::remove(temporary, ec);
        return 1;
    }
    return 0;
}

int fileClose(VxDisplayHandle handle, char* message, int size)
{
    // Ownership returns here, so the image is freed whether the write succeeds, fails or throws.
    std::unique_ptr<FileImage> f(static_cast<FileImage*>(handle));
    try {
        return writeImage(f.get(), message, size);
    } catch (const std::exception& e) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + e.what());
        return 1;
    }
}

template <VxRtImageFormat F>
VxDisplayHandle openAs(const char* name, const VxDisplayImage* image, int nparams, const VxDisplayParam* params,
                       char* message, int size)
{
    return fileOpen(F, name, image, nparams, params, message, size);
}

// Indexed by the value of VxRtImageFormat in vxRtFileDisplay, so the entries must stay in the
// order of its enumerators.
const VxDisplayDriver fileDrivers[] = {
    {VX_DISPLAY_VERSION, openAs<VxRtImageFormat::ByName>, fileData, fileClose},
    {VX_DISPLAY_VERSION, openAs<VxRtImageFormat::Tiff>, fileData, fileClose},
    {VX_DISPLAY_VERSION, openAs<VxRtImageFormat::Png>, fileData, fileClose},
    {VX_DISPLAY_VERSION, openAs<VxRtImageFormat::Exr>, fileData, fileClose},
};

} // namespace

const VxDisplayDriver* vxRtFileDisplay(VxRtImageFormat format) { return &fileDrivers[int(format)]; }
