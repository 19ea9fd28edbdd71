// dsm.dpy: writes the depth the renderer delivers, with the view it was
// seen from, as the shadow map file named by the display (see shadowmap.h).
// The file is written at close, so a stopped render leaves a whole map of
// what was rendered and no depth where it was not.

#include "displayhelpers.h"
#include "shadowmap.h"

#include <memory>

namespace {

struct DepthMap
{
    std::string name;
    int cropX = 0, cropY = 0;
    VxRtShadowMap map;
};

void matrix(const float* values, VxRiMatrix& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[i][j] = values[4 * i + j];
}

VxDisplayHandle open(const char* name, const VxDisplayImage* image, int, const VxDisplayParam*, char* message,
                     int size)
{
    if (!name || !*name) {
        vxDisplayMessage(message, size, "dsm.dpy needs a file name");
        return nullptr;
    }
    auto* d = new DepthMap;
    d->name = name;
    d->cropX = image->cropX;
    d->cropY = image->cropY;
    d->map.width = image->width;
    d->map.height = image->height;
    matrix(image->worldToCamera, d->map.worldToCamera);
    matrix(image->cameraToScreen, d->map.cameraToScreen);
    std::copy(image->screenWindow, image->screenWindow + 4, d->map.screenWindow);
    d->map.depth.assign(size_t(image->width) * size_t(image->height), VX_DISPLAY_NO_DEPTH);
    return d;
}

int data(VxDisplayHandle handle, int x, int y, int width, int height, const float* pixels)
{
    auto* d = static_cast<DepthMap*>(handle);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const int mx = d->cropX + x + col, my = d->cropY + y + row;
            if (mx < 0 || my < 0 || mx >= d->map.width || my >= d->map.height)
                continue;
            d->map.depth[size_t(my) * size_t(d->map.width) + size_t(mx)] =
                pixels[(size_t(row) * size_t(width) + size_t(col)) * VX_DISPLAY_CHANNELS + 4];
        }
    return 0;
}

int close(VxDisplayHandle handle, char* message, int size)
{
    std::unique_ptr<DepthMap> d(static_cast<DepthMap*>(handle));
    std::string error;
    if (d->map.write(d->name, error))
        return 0;
    vxDisplayMessage(message, size, error);
    return 1;
}

const VxDisplayDriver driver = {VX_DISPLAY_VERSION, open, data, close};

} // namespace

extern "C" VX_DISPLAY_EXPORT const VxDisplayDriver* vxDisplayDriver(void) { return &driver; }
