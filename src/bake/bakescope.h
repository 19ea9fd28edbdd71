#pragma once

// What a bake or a texture conversion changes in the host, and the helpers
// both drivers share.

#include "delightrenderer.h"

#include "vxnode.h"
#include "vxprogress.h"

#include <QString>

#include <functional>
#include <memory>

// Clears the stop, sets the rendering flag and the busy cursor and keeps the
// driver's progress; puts the scene time, the flag and the cursor back
// however the driver ends.
class VxBakeHostState
{
public:
    VxBakeHostState(VxDelightRenderer* renderer, const QString& progressText);
    ~VxBakeHostState();

    // The driver's walk: images prepared (failures logged with prepLog),
    // aboutToRender, the handler's beginRender, beforeFrames (false ends the
    // walk as a failure), the frames (walkBakeFrames), endRender, the scene
    // put back and renderFinished. Whatever throws is logged and fails.
    bool run(VxRenderHandler* handler, const QString& prepLog, const QString& imageText, const QString& frameText,
             const std::function<bool()>& beforeFrames, const std::function<bool()>& frame);

    // The scene time and the rendering flag, once.
    void restoreScene();

private:
    VxBakeHostState(const VxBakeHostState&) = delete;
    VxBakeHostState& operator=(const VxBakeHostState&) = delete;

    VxDelightRenderer* renderer;
    const int savedTime;
    bool sceneRestored = false;
    std::unique_ptr<VxProgress> progress;
};

// The frames of the handler from time on: "imageText" for frame number 0,
// "frameText" with the number otherwise, the scene time set for each; frame
// renders one. Returns the last frame's result; the walk ends on a failure or a stop.
bool walkBakeFrames(VxRenderHandler* handler, int time, int frameNumber, const QString& imageText,
                    const QString& frameText, const std::function<bool()>& frame);

class VxFrameContext;

// The end of a bake or conversion frame: the nodes, then the world rendered
// with text on the status line. True on a stop during the nodes (the driver
// ends on stopRequested), false when the world failed or a stop came during it.
bool renderBakeWorld(VxDelightRenderer* renderer, VxFrameContext& context, VxRenderHandler* handler,
                     VxNodeIterator& nodes, VxRenderSettings& settings, const QString& text);

// The joint box of the nodes from the iterator's position to its end, widened
// by a fifth of its size on every side.
VxBoundingBox widenedBounds(VxNodeIterator& nodes);

// Whether the host's frames can be told apart; says why not on the status line.
bool checkTimeStep(const QString& what);
