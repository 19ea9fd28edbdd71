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
// The threads claim buckets with a fetch-add and count them in atomics; a
// mutex is taken only to sleep (no bucket left, a suspension, an edit) and to
// wake. The scene is read under sceneLock, which each thread holds shared over
// a run of buckets, deliveries included, and lets go when an edit waits, so
// that an edit changes the scene between buckets while the threads go on.
//
// An editable render (start) keeps its threads until stop: each edit starts
// a new generation of the image from the first pass, and no bucket of an
// older generation reaches the displays once a bucket of the newer one has.
// When every pass of a generation is done, or the stopper asked to stop, the
// threads sleep until the next edit or the stop. The threads are named
// "vxrender" (on Linux).

#include "render/scene/riscene.h"
#include "ri/rierrors.h"

#include <cstdint>
#include <functional>
#include <memory>

// One edge of a crop window along an axis of size pixels: the window covers
// pixels vxRtCropEdge(min, size) up to vxRtCropEdge(max, size) - 1, the
// standard ceil(size * fraction), where a fraction computed from a whole
// pixel maps back to that pixel.
VX3DELIGHT_EXPORT int vxRtCropEdge(float fraction, int size);

// How many samples a render thread takes between two questions to the
// stopper, inside a bucket as well as between buckets.
constexpr int VxRtStopPollSamples = 1024;

// The pixels along an axis that a sample at raster position at reaches
// through a filter of half width half: first to last, those whose centre c
// has c - half <= at < c + half (half-open, so that a sample on the edge
// between two pixels of a width-1 box belongs to one of them).
VX3DELIGHT_EXPORT void vxRtSplatRange(float at, float half, int& first, int& last);

// Told on a render thread after each bucket of an editable render has
// reached every display: the generation (0 from the start, one more with
// each edit), the pass (1..passes) and whether the bucket completed it.
using VxRtDeliveryObserver = void (*)(void* user, int generation, int pass, int passes, bool passComplete);
// Process-wide; null removes it. Once it returns, the observer it replaced is
// no longer called. Not to be called from inside an observer.
VX3DELIGHT_EXPORT void vxRtSetDeliveryObserver(VxRtDeliveryObserver observer, void* user);

// How camera rays are traced, process-wide, read as a render starts: in
// packets (the default) or one at a time (the same image, bit for bit); and
// shaded (the default), or traced only, with nothing shaded or filtered (a
// black image): what the rays alone cost, a ceiling for the cost of a sample.
// The surfaces a run of samples shows are shaded together, at most
// shadingBatch at a time (0: no limit; 1: one at a time, the same image).
struct VxRtTracing
{
    bool packets = true;
    bool shaded = true;
    int shadingBatch = 0;
};
VX3DELIGHT_EXPORT void vxRtSetTracing(VxRtTracing tracing);

// The rays of the last render that ended: its camera samples, its camera
// rays (a ray per sample, and one per layer behind see-through surfaces) and
// all other rays (shadows, area lights).
struct VxRtRayCounts
{
    uint64_t samples = 0, camera = 0, other = 0;
};
VX3DELIGHT_EXPORT VxRtRayCounts vxRtLastRenderRays();

class VxRtRenderer
{
public:
    // The progressive hider refines the image in this many passes; pass p
    // uses ceil(p * n / passes) of the n pixel samples, and every bucket
    // reaches the displays once per pass.
    static constexpr int ProgressivePasses = 4;

    explicit VxRtRenderer(VxRiErrorSink errors);
    // Stops an editable render that is still running.
    ~VxRtRenderer();
    VxRtRenderer(const VxRtRenderer&) = delete;
    VxRtRenderer& operator=(const VxRtRenderer&) = delete;

    // Returns when the image is complete, or when the stopper asked to stop.
    void render(const VxRiScene& scene);

    // An editable render: prepares the scene (geometry, shaders, displays),
    // starts refining it on threads of its own and returns. The scene must stay alive and unchanged, but
    // through edit, until stop. False when nothing renders (no display, a
    // limit passed); the reason has been reported.
    bool start(const VxRiScene& scene);
    bool running() const;
    // Runs change, which alters the scene, once no thread reads it, and
    // restarts refinement as a new generation.
    void edit(const std::function<void()>& change);
    // Suspended, no bucket is rendered or delivered; suspend returns once the
    // buckets under way have been delivered. Resuming starts a new generation.
    void suspend();
    void resume();
    // Joins every thread and closes the displays.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
