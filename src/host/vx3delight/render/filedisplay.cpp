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

struct FileImage
{
    std::string name;
    std::string mode;
    VxDisplayImage image{};
    bool associated = true;
    std::vector<float> pixels; // the crop region, VX_DISPLAY_CHANNELS per pixel
};

bool endsWith(std::string name, const char* suffix)
{
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
}

VxDisplayHandle fileOpen(const char* name, const VxDisplayImage* image, int nparams, const VxDisplayParam* params,
                         char* message, int size)
{
    if (!name || !*name) {
        vxDisplayMessage(message, size, "no file name");
        return nullptr;
    }
    // A driver's interface is C: nothing may be thrown through it.
    try {
        auto f = std::make_unique<FileImage>();
        f->name = name;
        f->mode = image->mode;
        f->image = *image;
        f->associated = vxDisplayInt(nparams, params, "associatealpha", 1) != 0;
        f->pixels.assign(size_t(image->cropWidth) * size_t(image->cropHeight) * VX_DISPLAY_CHANNELS, 0.0f);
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
            std::copy_n(pixels + (size_t(row) * size_t(width) + size_t(col)) * VX_DISPLAY_CHANNELS, VX_DISPLAY_CHANNELS,
                        f->pixels.data() +
                            (size_t(ty) * size_t(f->image.cropWidth) + size_t(tx)) * VX_DISPLAY_CHANNELS);
        }
    }
    return 0;
}

// Writes the channels of the mode; 8-bit for PNG and TIFF colour, float
// otherwise (OpenEXR, or a depth channel).
int writeImage(const FileImage* f, char* message, int size)
{
    const std::string& mode = f->mode;
    std::vector<int> channels; // indices into the renderer's r, g, b, a, z
    std::vector<std::string> names;
    if (mode.find("rgb") == 0) {
        channels = {0, 1, 2};
        names = {"R", "G", "B"};
    }
    if (mode.find('a') != std::string::npos) {
        channels.push_back(3);
        names.push_back("A");
    }
    if (mode.find('z') != std::string::npos) {
        channels.push_back(4);
        names.push_back("Z");
    }
    const bool depth = mode.find('z') != std::string::npos;
    const bool png = endsWith(f->name, ".png");
    const bool bytes = !depth && (png || endsWith(f->name, ".tif") || endsWith(f->name, ".tiff"));
    auto out = OIIO::ImageOutput::create(f->name);
    if (!out) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + OIIO::geterror());
        return 1;
    }
    const int w = f->image.cropWidth, h = f->image.cropHeight;
    OIIO::ImageSpec spec(w, h, int(channels.size()), bytes ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::FLOAT);
    spec.channelnames = names;
    spec.alpha_channel = mode.find('a') != std::string::npos ? (mode.find("rgb") == 0 ? 3 : 0) : -1;
    spec.z_channel = depth ? int(channels.size()) - 1 : -1;
    spec.x = f->image.cropX;
    spec.y = f->image.cropY;
    spec.full_width = f->image.width;
    spec.full_height = f->image.height;
    if (!f->associated)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    std::vector<float> data(size_t(w) * size_t(h) * channels.size());
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const float* px = f->pixels.data() + i * VX_DISPLAY_CHANNELS;
        float rgba[4];
        vxDisplayColour(px, f->associated, rgba);
        for (size_t c = 0; c < channels.size(); ++c)
            data[i * channels.size() + c] = channels[c] < 4 ? rgba[channels[c]] : px[4];
    }
    // Written beside the final name and renamed over it, so that a render
    // killed while writing never leaves a partial image under that name.
    static std::atomic<unsigned> serial{0};
    const std::filesystem::path target(f->name);
    const std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".part" +
                                                           std::to_string(::getpid()) + "-" +
                                                           std::to_string(serial++)))
                                      .string();
    const bool ok =
        out->open(temporary, spec) && out->write_image(OIIO::TypeDesc::FLOAT, data.data()) && out->close();
    std::error_code ec;
    if (!ok) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + out->geterror());
        std::filesystem::remove(temporary, ec);
        return 1;
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + ec.message());
        std::filesystem::remove(temporary, ec);
        return 1;
    }
    return 0;
}

int fileClose(VxDisplayHandle handle, char* message, int size)
{
    std::unique_ptr<FileImage> f(static_cast<FileImage*>(handle));
    try {
        return writeImage(f.get(), message, size);
    } catch (const std::exception& e) {
        vxDisplayMessage(message, size, "cannot write \"" + f->name + "\": " + e.what());
        return 1;
    }
}

const VxDisplayDriver fileDriver = {VX_DISPLAY_VERSION, fileOpen, fileData, fileClose};

} // namespace

const VxDisplayDriver* vxRtFileDisplay() { return &fileDriver; }
