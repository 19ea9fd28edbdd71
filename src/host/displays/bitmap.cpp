// bitmap.dpy: hands 8-bit RGBA buckets to the caller's "function",
//     bool function(int x, int y, int width, int height, const unsigned char* pixels, int divisor)
// with x, y relative to the crop window's corner, 4 bytes per pixel (r, g, b,
// a), rows top to bottom, and divisor the number of times each pixel comes
// (the renderer's passes). "int associatealpha" 1 (the default) keeps colours
// premultiplied by alpha, 0 divides them by it. The function returning false
// asks for no more buckets. The renderer calls it from several threads at once.

#include "displayhelpers.h"

#include <vector>

namespace {

using Function = bool (*)(int x, int y, int width, int height, const unsigned char* pixels, int divisor);

struct Bitmap
{
    Function function = nullptr;
    bool associated = true;
    int divisor = 1;
};

VxDisplayHandle open(const char*, const VxDisplayImage* image, int nparams, const VxDisplayParam* params,
                     char* message, int size)
{
    auto function = reinterpret_cast<Function>(vxDisplayPointer(nparams, params, "function"));
    if (!function) {
        vxDisplayMessage(message, size, "bitmap.dpy needs a \"function\" parameter");
        return nullptr;
    }
    auto* b = new Bitmap;
    b->function = function;
    b->associated = vxDisplayInt(nparams, params, "associatealpha", 1) != 0;
    b->divisor = image->passes > 0 ? image->passes : 1;
    return b;
}

int data(VxDisplayHandle handle, int x, int y, int width, int height, const float* pixels)
{
    auto* b = static_cast<Bitmap*>(handle);
    const size_t n = size_t(width) * size_t(height);
    // Buckets come from several threads at once: each call converts into its own bytes.
    std::vector<unsigned char> bytes(n * 4);
    for (size_t i = 0; i < n; ++i) {
        float rgba[4];
        vxDisplayColour(pixels + i * VX_DISPLAY_CHANNELS, b->associated, rgba);
        for (int c = 0; c < 4; ++c)
            bytes[i * 4 + size_t(c)] = vxDisplayByte(rgba[c]);
    }
    return b->function(x, y, width, height, bytes.data(), b->divisor) ? 0 : 1;
}

int close(VxDisplayHandle handle, char*, int)
{
    delete static_cast<Bitmap*>(handle);
    return 0;
}

const VxDisplayDriver driver = {VX_DISPLAY_VERSION, open, data, close};

} // namespace

extern "C" VX_DISPLAY_EXPORT const VxDisplayDriver* vxDisplayDriver(void) { return &driver; }
