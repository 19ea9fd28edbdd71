#pragma once

// Plays RIB into the current context of a renderer: a VxRiTarget that hands
// each request read by a VxRibReader, as it was read, to the renderer's
// Vx3DelightDll::request, which checks, traces and forwards it once to the
// context (a render's scene builder, or a RIB writer), like any call.
// vxPlayRibFile reads a file that way, so a RIB file renders (or is written
// again) as if its requests had been called; ReadArchive is read in place,
// archives inside archives too.
//
// The renderer does not know where the file was, so names that resolve
// against the file's folder are passed on as absolute paths: relative
// "searchpath" entries, file references (textures, shadow maps, the inputs of
// MakeTexture and the other texture-making requests) that name an existing
// file, and what the file writes (display images, the outputs of the
// texture-making requests), which lands relative to the folder of the file
// that names it. Numbered light handles belong to the file: they are mapped
// to the handles the renderer hands out.
//
// With procedurals expanded (vxPlayRibFile's default), Procedural
// "DelayedReadArchive" reads its archive at once, in place, inside an
// attribute block (the bound is not waited for); "RunProgram" and
// "DynamicLoad" take only a bare name found in a folder of the procedural
// search path the host sets (setProceduralPath), never a path the RIB gives
// and never a folder the RIB adds: Option "searchpath" "procedural" in a
// file is ignored with a warning. A program speaks the standard protocol:
// it is started once per command line and kept for the file, each request
// writes "detail data\n" to its standard input, and the RIB it writes back
// ends with the byte \377. DynamicLoad libraries are refused with a warning:
// this renderer has no C interface for them to call.

#include "ri/ribreader.h"

#include "vx3delight_export.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Vx3DelightDll;

class VX3DELIGHT_EXPORT VxRibPlayer : public VxRiTarget
{
public:
    explicit VxRibPlayer(Vx3DelightDll& renderer);
    ~VxRibPlayer() override;
    VxRibPlayer(const VxRibPlayer&) = delete;
    VxRibPlayer& operator=(const VxRibPlayer&) = delete;

    // The reader whose file names are resolved; without one names pass
    // unchanged. Its shader requests without a call of their own
    // (Displacement, Atmosphere, ...) are played too.
    void setReader(VxRibReader* r);
    // Sends the primary display of each frame (the first Display without a
    // leading "+" whose type makes an image: "file", "framebuffer", "tiff",
    // "png", "exr") to this image, named for the frame's FrameBegin number
    // as framename.h says (numbered: the file has several frames). Depth
    // displays ("zfile", "shadow") stay where the file names them, since a
    // later frame may read them.
    void setImageName(const std::string& name, bool numbered);
    // Where a map the file names but that is nowhere to be found is reported, as an error.
    void setErrorSink(VxRiErrorSink sink);
    // Expands Procedural requests (see above) rather than passing them on.
    void setProceduralsExpanded(bool expand);
    // Folders RunProgram and DynamicLoad take their programs and libraries from.
    void setProceduralPath(std::vector<std::string> folders);
    // Asked while a procedural program is awaited: true gives up on it (a cancelled render).
    void setStopCheck(std::function<bool()> stopped);
    // Called once a frame has rendered (FrameEnd, or WorldEnd outside a frame)
    // with its FrameBegin number and the files its displays write, resolved.
    void setFrameHook(std::function<void(int frame, const std::vector<std::string>& outputs)> done);
    // Told the handler a file's ErrorHandler names: "print", "ignore" or "abort"
    // (another name is a warning). What a handler does is the host's to carry out.
    void setErrorHandlerHook(std::function<void(const std::string& name)> handler);

    // The images primary displays were sent to so far, in order.
    const std::vector<std::string>& imagesSent() const;

    // The image a frame's primary display goes to, numbered (vxFrameImageName).
    static std::string numberedImage(const std::string& name, int frame);

    // Every request read, resolved as above, goes on to Vx3DelightDll::request.
    void request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

// Reads a RIB file into the current context of renderer. Errors go to errors
// as "file:line: text", or to standard error without a sink. Returns true
// when no error was reported. A non-empty imageName receives the primary
// display of each frame (numbered when the file holds more than one frame);
// proceduralPath is where RunProgram and DynamicLoad may take programs from;
// imagesSent, when given, receives the images the primary displays went to;
// stopped, when given, is asked while a procedural program is awaited.
struct VxRibPlayOptions
{
    std::string imageName;
    std::vector<std::string> proceduralPath;
    std::vector<std::string>* imagesSent = nullptr;
    std::function<bool()> stopped;
    std::function<void(int frame, const std::vector<std::string>& outputs)> frameDone; // see setFrameHook
    std::function<void(const std::string& name)> errorHandler;                         // see setErrorHandlerHook
};
VX3DELIGHT_EXPORT bool vxPlayRibFile(Vx3DelightDll& renderer, const std::string& path, VxRiErrorSink errors,
                                     const VxRibPlayOptions& options);
VX3DELIGHT_EXPORT bool vxPlayRibFile(Vx3DelightDll& renderer, const std::string& path,
                                     VxRiErrorSink errors = VxRiErrorSink(),
                                     const std::string& imageName = std::string(),
                                     const std::vector<std::string>& proceduralPath = std::vector<std::string>(),
                                     std::vector<std::string>* imagesSent = nullptr,
                                     std::function<bool()> stopped = std::function<bool()>());
