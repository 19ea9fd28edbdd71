#pragma once

// What the render tests share: a display "function" that records the buckets
// bitmap.dpy hands it, images put together from them, and a camera helper
// that states where a world point lands, computed apart from the renderer.

#include "vx3delightdll.h"

#include <QImage>
#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace vxrender {

inline const char* bitmapDisplay() { return VX_HOME_DIR "/displays/bitmap.dpy"; }
inline const char* dsmDisplay() { return VX_HOME_DIR "/displays/dsm.dpy"; }

struct Bucket
{
    int x, y, width, height, divisor;
    std::vector<unsigned char> pixels;
};

// bitmap.dpy's "function"; the renderer calls it from several threads at once.
bool recordBucket(int x, int y, int width, int height, const unsigned char* pixels, int divisor);
// Buckets delivered since the last take, in the order they came; the count is safe to read from any thread.
std::vector<Bucket> takeBuckets();
int bucketsDelivered();

struct Image
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;

    const unsigned char* at(int x, int y) const { return rgba.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    // Mean of r, g, b in [0, 1].
    float grey(int x, int y) const;
    QImage toQImage() const;
    static Image fromQImage(const QImage& image);
};

// The buckets placed at their positions; a later delivery of a pixel replaces an earlier one.
Image assemble(const std::vector<Bucket>& buckets, int width, int height);
// The options of the plug-in's interactive frame: the progressive raytrace
// hider (editable or not), the 1 x 1 box filter, 2 x 2 samples, with 3
// threads and 8 x 8 buckets, and bitmap.dpy with function (not premultiplied).
void interactiveOptions(Vx3DelightDll& ri, bool editable, void* function);
// A batch render in a context of its own: frame sends everything up to
// WorldEnd, its display naming function; errors go to the handler.
Image batchImage(const std::function<void(Vx3DelightDll& ri, void* function)>& frame, int width, int height,
                 VtErrorHandler errors);
// The render threads alive, told from the libraries' own by their name
// "vxrender", once there are as many as expected (a joined thread leaves the
// process a moment after its join) or 10 s have passed.
int renderThreads(int expected);

// Display "+name" through bitmap.dpy to recordBucket.
void displayToRecorder(Vx3DelightDll& ri, const char* name = "+frame", int associateAlpha = 1);

// 16 x 8 pixels over camera x in [-8, 8], y in [-4, 4], shown through the recorder.
void orthographicFrame(Vx3DelightDll& ri, float samples);
// The same with one sample at each pixel's centre through a box filter, so
// that a pixel shows exactly what lies at its centre.
void centredSampleFrame(Vx3DelightDll& ri);

// A RenderMan world-to-camera matrix (left-handed camera, looking down +z, y up).
using Matrix = std::array<std::array<float, 4>, 4>;
Matrix lookAt(std::array<float, 3> eye, std::array<float, 3> target);
void applyCamera(Vx3DelightDll& ri, const Matrix& worldToCamera);

// Where a world point lands in the raster of a perspective camera whose
// field of view spans the shorter side of the image.
std::array<float, 2> project(const Matrix& worldToCamera, float fov, int width, int height, std::array<float, 3> point);

} // namespace vxrender
