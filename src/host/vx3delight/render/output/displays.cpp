/*
 * Carries the renderer's buckets of pixels to the displays of a render. open resolves each
 * requested mode and type to a driver, translates the parameters and keeps the displays that
 * opened; deliver passes every bucket to those still taking data; close ends them and reports
 * failures. The list of displays is shared without a lock, so open and close must not run while
 * deliver does. During delivery only the atomic taking flags change.
 */
#include "displays.h"

#include <algorithm>

#include "library.h"
#include "shadowmap.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

// A slash of either kind or the ending ".dpy" marks a driver to load: "bitmap.dpy" passes,
// "bitmap" does not. The size test keeps a bare ".dpy" from counting as one.
bool isDriverPath(const std::string& type)
{
    return type.find('/') != std::string::npos || type.find('\\') != std::string::npos ||
           (type.size() > 4 && type.compare(type.size() - 4, 4, ".dpy") == 0);
}

// Null means that the type is not built in, and open then tries it as a path. Names must match
// exactly, so "TIFF" is not found.
const VxDisplayDriver* builtInDriver(const std::string& type)
{
    if (type == "file" || type == "framebuffer")
        return vxRtFileDisplay(VxRtImageFormat::ByName);
    if (type == "tiff")
        return vxRtFileDisplay(VxRtImageFormat::Tiff);
    if (type == "png")
        return vxRtFileDisplay(VxRtImageFormat::Png);
    if (type == "exr" || type == "openexr")
        return vxRtFileDisplay(VxRtImageFormat::Exr);
    if (type == "zfile" || type == "shadow")
        return vxRtDepthMapDisplay();
    return nullptr;
}

bool knownMode(const std::string& mode)
{
    static const char* const modes[] = {"rgb", "rgba", "rgbz", "rgbaz", "a", "z", "az"};
    for (const char* m : modes)
        if (mode == m)
            return true;
    return false;
}

} // namespace

// Plain channel sets are tried first, then output variables with or without their type. "color Cs"
// and "Cs" both give mode "rgb" and aov 0, while "point Cs" fails because the type disagrees. On
// failure driverMode is left alone and aov is -1.
bool vxRtDisplayMode(const std::string& mode, std::string& driverMode, int& aov)
{
    aov = -1;
    if (knownMode(mode)) {
        driverMode = mode;
        return true;
    }
    struct Variable
    {
        const char *type, *name, *mode;
        int aov;
    };
    // An aov of -1 marks a variable that the ordinary pixels already carry. The other numbers say
    // which group of three floats deliver reads from each pixel of aovs.
    static const Variable variables[] = {
        {"color", "Ci", "rgb", -1}, {"float", "a", "a", -1},   {"float", "z", "z", -1},
        {"color", "Cs", "rgb", 0},  {"normal", "N", "rgb", 1}, {"point", "P", "rgb", 2},
    };
    // Only the first space splits type from name, so a second one stays in the name and nothing
    // matches.
    const size_t space = mode.find(' ');
    const std::string type = space == std::string::npos ? std::string() : mode.substr(0, space);
    const std::string name = space == std::string::npos ? mode : mode.substr(space + 1);
    for (const Variable& v : variables)
        if (name == v.name && (type.empty() || type == v.type)) {
            driverMode = v.mode;
            aov = v.aov;
            return true;
        }
    return false;
}

namespace {

// One display and its driver. It is held by pointer because the atomic flag cannot be moved, and
// so that the address of mode, which is given to the driver, stays the same when the entry enters
// the list.
struct Open
{
    std::string name;
    std::string mode;                     // as the driver is opened with it
    int aov = -1;                         // the output variable its pixels carry in place of the colour, if any
    std::unique_ptr<VxRtLibrary> library; // loaded until the render's displays are closed
    const VxDisplayDriver* driver = nullptr;
    VxDisplayHandle handle = nullptr;
    std::atomic<bool> taking{true}; // read and cleared by the render's threads at once
};

// Row by row, as the driver interface wants it: m[1][2] lands in out[6].
void copyMatrix(const VxRiMatrix& m, float out[16])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = m.m[i][j];
}

} // namespace

struct VxRtDisplays::Impl
{
    VxRiErrorSink errors;
    // Only displays whose driver returned a handle get in, so deliver and close use driver and
    // handle without testing them.
    std::vector<std::unique_ptr<Open>> open;

    void report(int code, int severity, const std::string& text) const
    {
        if (errors)
            errors(code, severity, text.c_str());
    }
};

VxRtDisplays::VxRtDisplays(VxRiErrorSink errors) : d(new Impl) { d->errors = std::move(errors); }

// After an explicit close the list is empty and this does nothing, so no handle is closed twice.
VxRtDisplays::~VxRtDisplays() { close(); }

// A display that fails is reported and skipped while the others go on. The result is true when at
// least one display is open.
bool VxRtDisplays::open(const VxRiOptions& options, const VxRtCamera& camera, const VxRtFrame& frame)
{
    for (const VxRiDisplay& display : options.displays) {
        // A leading "+" is not part of the name the driver sees: "+out.exr" opens as "out.exr".
        // Messages built from what keep the name as it was given.
        const std::string name =
            !display.name.empty() && display.name[0] == '+' ? display.name.substr(1) : display.name;
        const std::string what = "Display \"" + display.name + "\" \"" + display.type + "\"";
        auto made = std::make_unique<Open>();
        Open& o = *made;
        if (!vxRtDisplayMode(display.mode, o.mode, o.aov)) {
            d->report(VI_E_UNIMPLEMENT, VI_E_ERROR,
                      what + ": mode \"" + display.mode + "\" is not supported, the display is left out");
            continue;
        }
        o.name = name;
        if (const VxDisplayDriver* builtIn = builtInDriver(display.type)) {
            o.driver = builtIn;
        } else if (isDriverPath(display.type)) {
            o.library = std::make_unique<VxRtLibrary>();
            std::string error;
            if (!o.library->load(display.type, error)) {
                d->report(VI_E_NOFILE, VI_E_ERROR,
                          what + ": cannot load the display driver \"" + display.type + "\": " + error);
                continue;
            }
            auto entry = reinterpret_cast<VxDisplayDriverEntry>(o.library->symbol(VX_DISPLAY_ENTRY));
            o.driver = entry ? entry() : nullptr;
            // The version is checked before any function in the table is called, since a table of
            // another version may be laid out differently.
            if (!o.driver || o.driver->version != VX_DISPLAY_VERSION) {
                d->report(VI_E_BADFILE, VI_E_ERROR, what + ": not a display driver of this renderer");
                continue;
            }
        } else {
            d->report(VI_E_UNIMPLEMENT, VI_E_ERROR, what + ": unknown display type, the display is left out");
            continue;
        }

        // The pointer arrays of string parameters live here, and the other values are passed as
        // pointers into display.params. strings and params end with this turn of the loop, so a
        // driver must copy what it wants to keep from them.
        std::vector<std::vector<const char*>> strings;
        std::vector<VxDisplayParam> params;
        strings.reserve(display.params.values.size());
        for (const VxRiValue& v : display.params.values) {
            // The first list that holds values decides the type. A parameter without values is
            // still passed on, with count 0 and null values, so a driver has to look at count
            // first.
            VxDisplayParam p{v.name.c_str(), "float", 0, nullptr};
            if (!v.floats.empty()) {
                p.count = int(v.floats.size());
                p.values = v.floats.data();
            } else if (!v.ints.empty()) {
                p.type = "int";
                p.count = int(v.ints.size());
                p.values = v.ints.data();
            } else if (!v.strings.empty()) {
                strings.emplace_back();
                for (const std::string& s : v.strings)
                    strings.back().push_back(s.c_str());
                p.type = "string";
                p.count = int(v.strings.size());
                p.values = strings.back().data();
            } else if (!v.pointers.empty()) {
                p.type = "pointer";
                p.count = int(v.pointers.size());
                p.values = v.pointers.data();
            }
            params.push_back(p);
        }
        VxDisplayImage image{};
        image.width = frame.width;
        image.height = frame.height;
        image.cropX = frame.cropX;
        image.cropY = frame.cropY;
        image.cropWidth = frame.cropWidth;
        image.cropHeight = frame.cropHeight;
        image.mode = o.mode.c_str();
        image.passes = frame.passes;
        copyMatrix(camera.worldToCamera(), image.worldToCamera);
        copyMatrix(camera.cameraToScreen(), image.cameraToScreen);
        std::copy(camera.screenWindow(), camera.screenWindow() + 4, image.screenWindow);
        char message[512] = "";
        o.handle = o.driver->open(name.c_str(), &image, int(params.size()), params.data(), message, sizeof message);
        if (!o.handle) {
            d->report(VI_E_SYSTEM, VI_E_ERROR,
                      what + ": the display did not open" + (message[0] ? std::string(": ") + message : ""));
            continue;
        }
        d->open.push_back(std::move(made));
    }
    return !d->open.empty();
}

// Tells whether deliver has a use for aovs. A display that stopped taking data still counts until
// close.
bool VxRtDisplays::wantsAovs() const
{
    return std::any_of(d->open.begin(), d->open.end(), [](const std::unique_ptr<Open>& o) { return o->aov >= 0; });
}

// May run on several threads at once for different buckets; swapped is local so that they do not
// overwrite each other. False means that no display wants more data, also when none is open.
bool VxRtDisplays::deliver(int x, int y, int width, int height, const float* pixels, const float* aovs)
{
    bool any = false;
    std::vector<float> swapped;
    for (const std::unique_ptr<Open>& o : d->open) {
        const float* data = pixels;
        if (o->taking && o->aov >= 0 && aovs) {
            // The variable's three values in the colour's place, alpha and depth kept.
            const size_t n = size_t(width) * size_t(height);
            swapped.assign(pixels, pixels + n * VX_DISPLAY_CHANNELS);
            // For the second pixel (i = 1) of a display with aov 2, floats 5 to 7 of swapped come
            // from floats 6 to 8 of that pixel's group in aovs.
            for (size_t i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k)
                    swapped[i * VX_DISPLAY_CHANNELS + size_t(k)] =
                        aovs[i * VX_RT_AOV_CHANNELS + size_t(3 * o->aov + k)];
            data = swapped.data();
        }
        // The flag is never set again once cleared. Threads that passed the test before another
        // thread's refusal can still deliver their bucket, so a driver must expect a few calls
        // after it has refused.
        if (o->taking && o->driver->data(o->handle, x, y, width, height, data) != 0)
            o->taking = false;
        any = any || o->taking;
    }
    return any;
}

// Displays that refused data are closed too, since their handles are still held. A driver that
// fails without giving a reason gets a general message.
void VxRtDisplays::close()
{
    for (const std::unique_ptr<Open>& o : d->open) {
        char message[512] = "";
        if (o->driver->close(o->handle, message, sizeof message) != 0)
            d->report(VI_E_SYSTEM, VI_E_ERROR,
                      "Display \"" + o->name + "\": " + (message[0] ? message : "the display failed to close"));
    }
    // The entries, and the libraries they own, go only after the last driver has closed, so no
    // library is released while a close is still to come.
    d->open.clear();
}
