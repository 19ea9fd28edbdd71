#pragma once

// The built-in renderer behind a render context. render() takes the scene
// as recorded at WorldEnd and makes its image: buckets of the requested size
// handed out in the requested order to a pool of threads (never the
// caller's), each pixel's samples jittered from a hash of the pixel and the
// sample so the image does not depend on the threads, weighted by the pixel
// filter over its widths, then the imager and exposure, then the displays,
// which receive each bucket from the thread that finished it, as soon as it
// is finished. Passes follow one another: a pass starts once the last bucket
// of the one before reached the displays.
//
// The scene is read under sceneLock (shared, per bucket), so that an edit can
// later change it between buckets while the threads go on.

#include "ri/rierrors.h"
#include "riscene.h"

#include <memory>

// One edge of a crop window along an axis of size pixels: the window covers
// pixels vxRtCropEdge(min, size) up to vxRtCropEdge(max, size) - 1, the
// standard ceil(size * fraction), where a fraction computed from a whole
// pixel maps back to that pixel.
VX3DELIGHT_EXPORT int vxRtCropEdge(float fraction, int size);

class VxRtRenderer
{
public:
    // The progressive hider refines the image in this many passes; pass p
    // uses ceil(p * n / passes) of the n pixel samples, and every bucket
    // reaches the displays once per pass.
    static constexpr int ProgressivePasses = 4;

    explicit VxRtRenderer(VxRiErrorSink errors);
    ~VxRtRenderer();
    VxRtRenderer(const VxRtRenderer&) = delete;
    VxRtRenderer& operator=(const VxRtRenderer&) = delete;

    // Returns when the image is complete, or when the stopper asked to stop.
    void render(const VxRiScene& scene);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
