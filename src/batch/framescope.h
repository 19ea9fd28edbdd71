#pragma once

// What a frame or a shadow map makes while it renders, undone however it ends:
// a stop, a failure or an exception from a scene object or the host.

#include "delightrenderer.h"

#include "vxprogress.h"

#include <QString>

#include <memory>

// The progress of the frame or map being rendered: currentProgress while it
// lives, so that no callback ever reads one that is gone.
class VxCurrentProgress
{
public:
    VxCurrentProgress(const QString& text, qint64 steps, bool canCancel, bool showBar)
        : progress(new VxProgress(text, steps, canCancel, showBar))
    {
        currentProgress = progress.get();
    }
    ~VxCurrentProgress()
    {
        if (currentProgress == progress.get())
            currentProgress = nullptr;
    }

private:
    VxCurrentProgress(const VxCurrentProgress&) = delete;
    VxCurrentProgress& operator=(const VxCurrentProgress&) = delete;

    std::unique_ptr<VxProgress> progress;
};

// A renderer context opened for one frame or map (ViBegin with ribFile, null
// for a render). Unless its world was handed to the render thread, which ends
// it, it is ended here, inside a world: a context whose world never ended
// renders nothing and writes no RIB file.
class VxFrameContext
{
public:
    VxFrameContext(VxDelightRenderer* renderer, const char* ribFile) : renderer(renderer)
    {
        renderer->ViBegin(ribFile);
    }
    ~VxFrameContext()
    {
        if (!open)
            return;
        try {
            if (!inWorld)
                renderer->ViWorldBegin();
            renderer->ViEnd();
        } catch (...) {
            // Nothing more can be done for a context that fails to end.
        }
    }

    void worldBegun() { inWorld = true; }
    void rendered() { open = false; }

private:
    VxFrameContext(const VxFrameContext&) = delete;
    VxFrameContext& operator=(const VxFrameContext&) = delete;

    VxDelightRenderer* renderer;
    bool inWorld = false;
    bool open = true;
};
