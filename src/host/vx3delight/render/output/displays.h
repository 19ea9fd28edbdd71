#pragma once

// The displays of one render: the drivers named by Display requests, opened
// for the frame, fed bucket by bucket, closed at the end. A type that is a
// path (it holds a '/' or ends in ".dpy") is loaded as a driver library.
// The built-in types write the named file: "file" and "framebuffer" (which
// has no window to open here) an image in the format of the name's extension
// (.png, .exr, TIFF otherwise), "tiff", "png" and "exr" in their format
// whatever the name, with the channels of the mode (rgb, rgba, a, z, ...):
// TIFF through libtiff, the others through the image module (OpenImageIO);
// "zfile" and "shadow" the depth map of shadowmap.h, the view with the depth
// of each pixel, which a light's "shadowname" reads.

#include "render/camera.h"
#include "displaydriver.h"

#include <memory>
#include <string>

// Arbitrary output variables beside the pixels: Cs, then N and P in camera space.
#define VX_RT_AOV_CHANNELS 9

struct VxRtFrame
{
    int width = 0, height = 0;
    int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
    int passes = 1;
};

class VxRtDisplays
{
public:
    explicit VxRtDisplays(VxRiErrorSink errors);
    ~VxRtDisplays();
    VxRtDisplays(const VxRtDisplays&) = delete;
    VxRtDisplays& operator=(const VxRtDisplays&) = delete;

    // Opens what can be opened and reports the rest; false when none opened.
    bool open(const VxRiOptions& options, const VxRtCamera& camera, const VxRtFrame& frame);
    // A bucket relative to the crop corner, VX_DISPLAY_CHANNELS floats per
    // pixel, from any of the render's threads, several at once, with
    // VX_RT_AOV_CHANNELS floats per pixel of output variables. False once no
    // display takes data any more.
    bool deliver(int x, int y, int width, int height, const float* pixels, const float* aovs);
    // Whether a display's mode names an output variable other than Ci, a and z.
    bool wantsAovs() const;
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

enum class VxRtImageFormat { ByName, Tiff, Png, Exr };

// A Display mode: a standard one (rgb, rgba, a, z, ...), or one output variable by name with or
// without its type ("Ci", "color Cs", "normal N", "point P", "float a", "float z"). Gives the mode
// the driver is opened with and which triple of the output variables its colour carries (-1: none);
// false for a mode of anything else.
bool vxRtDisplayMode(const std::string& mode, std::string& driverMode, int& aov);

// The built-in drivers of image files.
const VxDisplayDriver* vxRtFileDisplay(VxRtImageFormat format);
