/*
 * Keeps the depths seen from a light, saves and loads them as a file, and answers how much of a
 * point they leave lit. On the rendering side, depthOpen sizes a map to the full frame, depthData
 * copies depths in and depthClose writes the file. On the shading side, read fills the same
 * structure and visibility projects points into it. write and read share one field order, which
 * has to change in both together.
 */
#include "shadowmap.h"

#include "displayhelpers.h"
#include "vxfilewrite.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// Has no terminating zero, so it is compared by memcmp over exactly 8 bytes and not as a string.
const char magic[8] = {'V', 'X', 'D', 'S', 'M', '0', '0', '1'};

// Closes the file on each of read's return paths; a null pointer from a failed fopen is allowed.
struct File
{
    std::FILE* f;
    explicit File(std::FILE* f) : f(f) {}
    ~File()
    {
        if (f)
            std::fclose(f);
    }
};

} // namespace

bool VxRtShadowMap::write(const std::string& path, std::string& error) const
{
    VxFileWrite file(path);
    std::string why;
    std::FILE* f = file.begin(why) ? std::fopen(file.path().c_str(), "wb") : nullptr;
    if (!f) {
        // why holds the reason given by begin; if it is empty, the system's error from fopen is
        // used.
        error = "cannot write \"" + path + "\": " + (why.empty() ? std::strerror(errno) : why);
        return false;
    }
    const int size[2] = {width, height};
    bool ok = std::fwrite(magic, 1, 8, f) == 8 && std::fwrite(size, sizeof(int), 2, f) == 2 &&
              std::fwrite(worldToCamera.m, sizeof(float), 16, f) == 16 &&
              std::fwrite(cameraToScreen.m, sizeof(float), 16, f) == 16 &&
              std::fwrite(screenWindow, sizeof(float), 4, f) == 4 &&
              std::fwrite(depth.data(), sizeof(float), depth.size(), f) == depth.size();
    // fclose flushes the last buffered data, so a full disk may show only here. It stands before
    // "&& ok" so that the file is closed even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        why = std::strerror(errno);
    // The file is closed before commit, and commit is not reached when a write failed.
    if (!ok || !file.commit(why)) {
        error = "cannot write \"" + path + "\": " + why;
        return false;
    }
    return true;
}

// Fills the object as it goes, so after a false result its members may hold part of the file and
// should not be used.
bool VxRtShadowMap::read(const std::string& path, std::string& error)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file.f) {
        error = "cannot read \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    char head[8];
    int size[2];
    // The chain stops at the first mismatch. Sizes outside 1 to 65536 are refused before they are
    // used to size the depth buffer.
    if (std::fread(head, 1, 8, file.f) != 8 || std::memcmp(head, magic, 8) != 0 ||
        std::fread(size, sizeof(int), 2, file.f) != 2 || size[0] <= 0 || size[1] <= 0 || size[0] > 65536 ||
        size[1] > 65536 || std::fread(worldToCamera.m, sizeof(float), 16, file.f) != 16 ||
        std::fread(cameraToScreen.m, sizeof(float), 16, file.f) != 16 ||
        std::fread(screenWindow, sizeof(float), 4, file.f) != 4) {
        error = "\"" + path + "\" is not a shadow map";
        return false;
    }
    width = size[0];
    height = size[1];
    depth.resize(size_t(width) * size_t(height));
    if (std::fread(depth.data(), sizeof(float), depth.size(), file.f) != depth.size()) {
        error = "\"" + path + "\" is cut short";
        return false;
    }
    return true;
}

// Projects the point as the light's camera would, then compares its depth with the texels around
// it. Points the map says nothing about count as lit: those behind the light, outside the window,
// or any point when the map is empty.
float VxRtShadowMap::visibility(const VxVec3& worldPoint, const VxVec3& normal, float bias, float blur,
                                int samples) const
{
    const VxVec3 pc = transformPoint(worldToCamera, worldPoint);
    if (pc.z <= 0 || depth.empty())
        return 1;
    // Row vector times matrix, so the translation sits in row 3. The z result is not computed,
    // because the map stores camera-space depth and pc.z is compared directly.
    const VxRiMatrix& m = cameraToScreen;
    const float hx = pc.x * m.m[0][0] + pc.y * m.m[1][0] + pc.z * m.m[2][0] + m.m[3][0];
    const float hy = pc.x * m.m[0][1] + pc.y * m.m[1][1] + pc.z * m.m[2][1] + m.m[3][1];
    const float hw = pc.x * m.m[0][3] + pc.y * m.m[1][3] + pc.z * m.m[2][3] + m.m[3][3];
    if (hw <= 0)
        return 1;
    const float sx = hx / hw, sy = hy / hw;
    const float* w = screenWindow;
    // Texel centres lie at whole numbers after the half is taken off. With a width of 512 and a
    // window from -1 to 1, sx = 0 gives 255.5, midway between texels 255 and 256. y is measured
    // from the window's top since rows run downwards.
    const float x = (sx - w[0]) / (w[1] - w[0]) * float(width) - 0.5f;
    const float y = (w[3] - sy) / (w[3] - w[2]) * float(height) - 0.5f;
    const bool blurred = blur > 0 && std::isfinite(blur);
    // With a blur the test is left to each lookup, as the grid around a point outside the map may
    // still reach into it. A blur that is not finite counts as none.
    if (!blurred && (x < -0.5f || y < -0.5f || x > float(width) - 0.5f || y > float(height) - 0.5f))
        return 1;
    if (bias < 0) {
        // In a perspective projection w depends on z, which makes this element nonzero; in an
        // orthographic one it is 0.
        const bool perspective = m.m[2][3] != 0;
        // The width of one texel at the point's depth. With a window 2 wide, 1024 texels, a matrix
        // scale of 1 and a depth of 10, it is about 0.0195.
        const float texel =
            (w[1] - w[0]) / float(width) / std::max(1e-12f, std::fabs(m.m[0][0])) * (perspective ? pc.z : 1.0f);
        const VxVec3 toLight = perspective ? normalize(-pc) : VxVec3(0, 0, -1);
        const VxVec3 nc = normalize(transformVector(worldToCamera, normal));
        const float cosine = std::max(0.05f, std::fabs(dot(nc, toLight)));
        // The tangent of the angle between normal and light, capped at 10. Facing the light the
        // bias is 1.5 texels, at 45 degrees 2.5, and at a grazing angle no more than 11.5. fabs
        // above makes the side the normal points to irrelevant.
        const float slope = std::min(10.0f, std::sqrt(std::max(0.0f, 1 - cosine * cosine)) / cosine);
        bias = texel * (1.5f + slope);
    }
    // Bilinear percentage-closer lookup of the four nearest texels; lit outside the map.
    auto lookup = [&](float x, float y) {
        if (x < -0.5f || y < -0.5f || x > float(width) - 0.5f || y > float(height) - 0.5f)
            return 1.0f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        float lit = 0;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                // Clamped because the outermost half texel has a neighbour beyond the map: x =
                // -0.5 gives x0 = -1, and both columns then read texel 0.
                const int xi = std::min(width - 1, std::max(0, x0 + i));
                const int yj = std::min(height - 1, std::max(0, y0 + j));
                const float d = depth[size_t(yj) * size_t(width) + size_t(xi)];
                // The four weights add up to 1, so the result runs from 0 to 1. Each depth is
                // compared before weighting; averaging depths first would invent surfaces between
                // near and far ones.
                const float weight = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
                if (pc.z - bias <= d)
                    lit += weight;
            }
        return lit;
    };
    if (!blurred)
        return lookup(x, y);
    // The sample count is rounded up to a full square: 10 gives a side of 4 and so 16 lookups, and
    // the limit of 4096 gives 64.
    const int side = std::max(1, int(std::ceil(std::sqrt(float(std::min(samples > 0 ? samples : 16, 4096))))));
    const float bx = std::min(blur, 4.0f) * float(width), by = std::min(blur, 4.0f) * float(height);
    float lit = 0;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            lit += lookup(x + ((float(i) + 0.5f) / float(side) - 0.5f) * bx,
                          y + ((float(j) + 0.5f) / float(side) - 0.5f) * by);
    return lit / float(side * side);
}

VxRiMatrix VxRtShadowMap::worldToScreen() const
{
    const float* w = screenWindow;
    VxRiMatrix window; // the screen window onto [-1, 1]
    // Sends w[0] to -1 and w[1] to 1: a window from 0 to 4 gives scale 0.5 and offset -1. As the
    // offset is multiplied by w, it still holds after the perspective divide.
    window.m[0][0] = 2 / (w[1] - w[0]);
    window.m[3][0] = -(w[0] + w[1]) / (w[1] - w[0]);
    window.m[1][1] = 2 / (w[3] - w[2]);
    window.m[3][1] = -(w[2] + w[3]) / (w[3] - w[2]);
    // By hand: the display driver this file goes into has no VxRiMatrix::then.
    auto product = [](const VxRiMatrix& a, const VxRiMatrix& b) {
        VxRiMatrix r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += a.m[i][k] * b.m[k][j];
                r.m[i][j] = sum;
            }
        return r;
    };
    return product(product(worldToCamera, cameraToScreen), window);
}

bool vxRtIsShadowMap(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    // A missing file or one shorter than 8 bytes fails the read and gives false.
    return in.read(head, 8) && std::memcmp(head, magic, 8) == 0;
}

namespace {

struct DepthMap
{
    std::string name;
    int cropX = 0, cropY = 0;
    VxRtShadowMap map;
};

// The 16 values are taken row by row.
void matrix(const float* values, VxRiMatrix& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[i][j] = values[4 * i + j];
}

VxDisplayHandle depthOpen(const char* name, const VxDisplayImage* image, int, const VxDisplayParam*, char* message,
                          int size)
{
    if (!name || !*name) {
        vxDisplayMessage(message, size, "a depth map needs a file name");
        return nullptr;
    }
    auto* d = new DepthMap;
    d->name = name;
    d->cropX = image->cropX;
    d->cropY = image->cropY;
    // The map spans the whole frame, not just the crop, because the screen window it is stored
    // with does too. Pixels outside the crop keep VX_DISPLAY_NO_DEPTH.
    d->map.width = image->width;
    d->map.height = image->height;
    matrix(image->worldToCamera, d->map.worldToCamera);
    matrix(image->cameraToScreen, d->map.cameraToScreen);
    std::copy(image->screenWindow, image->screenWindow + 4, d->map.screenWindow);
    d->map.depth.assign(size_t(image->width) * size_t(image->height), VX_DISPLAY_NO_DEPTH);
    return d;
}

int depthData(VxDisplayHandle handle, int x, int y, int width, int height, const float* pixels)
{
    auto* d = static_cast<DepthMap*>(handle);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            // Buckets count from the crop corner, so the crop offset is added to reach full-frame
            // coordinates.
            const int mx = d->cropX + x + col, my = d->cropY + y + row;
            if (mx < 0 || my < 0 || mx >= d->map.width || my >= d->map.height)
                continue;
            d->map.depth[size_t(my) * size_t(d->map.width) + size_t(mx)] =
                pixels[(size_t(row) * size_t(width) + size_t(col)) * VX_DISPLAY_CHANNELS + 4];
        }
    return 0;
}

int depthClose(VxDisplayHandle handle, char* message, int size)
{
    // Owns the map again from here and frees it whether or not the write succeeds.
    std::unique_ptr<DepthMap> d(static_cast<DepthMap*>(handle));
    std::string error;
    if (d->map.write(d->name, error))
        return 0;
    vxDisplayMessage(message, size, error);
    return 1;
}

const VxDisplayDriver driver = {VX_DISPLAY_VERSION, depthOpen, depthData, depthClose};

} // namespace

const VxDisplayDriver* vxRtDepthMapDisplay() { return &driver; }
