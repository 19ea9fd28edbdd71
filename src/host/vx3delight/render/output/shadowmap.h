#pragma once

// The depth map file dsm.dpy writes and a light's "shadowname" reads: the
// light's view (world to camera, camera to screen, screen window), the
// resolution, then one camera-space depth per pixel, rows top to bottom
// (VX_DISPLAY_NO_DEPTH where nothing was seen). Little-endian floats and
// 32-bit integers after an 8-byte magic, "VXDSM001".

#include "displaydriver.h"
#include "render/rtmath.h"

#include <string>
#include <vector>

struct VxRtShadowMap
{
    int width = 0, height = 0;
    VxRiMatrix worldToCamera;
    VxRiMatrix cameraToScreen;
    float screenWindow[4] = {-1, 1, -1, 1};
    std::vector<float> depth;

    // False with a reason in error when the file cannot be written or read.
    bool write(const std::string& path, std::string& error) const;
    bool read(const std::string& path, std::string& error);

    // How much of a point is lit, in [0, 1]: 1 outside the map. Depths
    // within bias of the map count as lit; a negative bias asks for the
    // default, a few texels' worth at the point's depth, more on slopes.
    // A blur above 0 averages samples such lookups (16 for 0) on a grid over
    // a square of blur map widths and heights around the point's place.
    float visibility(const VxVec3& worldPoint, const VxVec3& normal, float bias, float blur = 0, int samples = 0) const;
    // From world space to the map's screen, x and y from -1 to 1 across it (row vectors).
    VxRiMatrix worldToScreen() const;
};

// Whether the file at path is such a map.
bool vxRtIsShadowMap(const std::string& path);

// The driver that writes such a file from a render's depth: dsm.dpy, and the
// "zfile" and "shadow" displays. A stopped render leaves a whole map of what
// was rendered and no depth where it was not.
const VxDisplayDriver* vxRtDepthMapDisplay();
