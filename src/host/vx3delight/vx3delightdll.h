#pragma once

// The renderer interface as this repository provides it.
//
// ViBegin(file) opens a context that writes ASCII RIB to the file (completed
// at ViEnd: until then the text goes to a temporary file beside it);
// ViBegin(nullptr) opens a render context, which records the scene for the
// built-in renderer (see render/). Several contexts may be open; the current
// one belongs to this object, not to a thread, and ViContext switches it.
// Requests made with no current context are reported and ignored.
//
// The render context renders at ViWorldEnd with the built-in renderer
// (render/renderer.h) and returns when the image is done; ViEnd then has
// nothing left to do. With Hider "raytrace" "int editable" [1] it is an
// editable render instead (below). Its options of our own and how it reads them:
//   Option "limits" "integer threads" [n]     render threads; 0 (default) = every core
//   Option "limits" "bucketsize" [w h]        default 16 16
//   Option "render" "bucketorder" ["..."]     horizontal (default), vertical, zigzag, spiral, circle
//   Option "render" "stopper_function" [fn]   int (*)(), polled before every bucket; non-zero ends the
//                                             render (an editable one's generation) within a bucket per thread
//   Option "statistics" "progresscallback" [fn]  void (*)(float percent), 0..100 as buckets arrive
//   Hider "raytrace" "int progressive" [1]    refines in 4 passes (VxRtRenderer::ProgressivePasses):
//                                             pass p uses ceil(p * n / 4) of the n pixel samples, every
//                                             bucket reaches every display once per pass, and bitmap.dpy's
//                                             sixth callback argument is 4 (1 without the progressive hider)
//   Hider "..." "int jitter" [0]              samples at the centres of their strata (default 1: jittered)
//   Hider "raytrace" "int editable" [1]       ViWorldEnd starts the render on the renderer's threads and
//                                             returns; the threads refine the image pass after pass
// Displays: a type that is a path ("<home>/displays/bitmap.dpy") loads that
// driver (render/output/displaydriver.h); "file" writes the named image in the
// format of its extension (.png, .exr, TIFF otherwise), "framebuffer" has no
// window to open here and is written like "file", "tiff", "png" and "exr"
// write their format whatever the name, "zfile" and "shadow" the depth map a
// light's "shadowname" reads (render/output/shadowmap.h). The
// display drivers and callbacks are called from the renderer's threads, each
// bucket by the thread that finished it, several at once and in the order
// they finish; a pass's buckets all arrive before the next pass's. The
// progress callback is called one call at a time, its percentages rising.
//
// The editable render. Each generation of the image runs every pass from the
// first; generation 0 starts at ViWorldEnd. Each edit block that is applied
// changes the scene between buckets (no bucket sees half an edit) and starts
// the next generation, even when it changes nothing; no bucket of an earlier
// generation reaches the displays after the first one of a later generation.
// When the passes are done, or the stopper asked to stop, the threads sleep
// until the next edit or ViEnd, which stops the render and joins them. Blocks:
//   ViEditBegin("option")     the camera again, as the host emits it: Format
//                             (the image size stays), Projection, ScreenWindow,
//                             Clipping, the transformation from the identity,
//                             then ViCamera("world"); PixelSamples, Exposure,
//                             PixelFilter and Imager change too
//   ViEditBegin("light")      LightSource under a handle the render has
//                             ("string __handleid"): its shader, parameters and
//                             transformation (from world space) are replaced
//   ViEditBegin("attribute")  a LightSource under a new handle adds the light;
//                             ViIlluminate(handle, on) switches it; Color, Opacity,
//                             Surface, Attribute, Sides and ShadingRate change
//                             the attributes. With "string exactscopename" [NAME]
//                             only the primitives whose Attribute "identifier"
//                             "string name" is NAME change (reported when none
//                             has it), otherwise every primitive
//   ViEditBegin("suspendrendering")  no bucket is rendered or delivered from
//                             its return until its ViEditEnd, which restarts;
//                             the other blocks may be sent inside it
// Each block is closed by ViEditEnd. Unknown kinds, blocks with no editable
// render running, blocks nested in an edit, geometry, and what an edit cannot
// change (Display, Hider, CropWindow, Shutter, Option, another image size) are
// reported and ignored. While the render runs, requests outside an edit block
// are reported and ignored. The progress callback counts each generation from
// 0 to 100. setDeliveryObserver tells a test or the host, per delivered bucket,
// the generation and pass it belongs to.
//
// Parameter values follow RenderMan: each value pointer points at the values,
// so a string is passed as a pointer to its char pointer, and a pointer
// (callback) parameter such as "function" as a pointer to the function pointer.
//
// Errors of a context (unknown tokens, bad parameter lists, file errors) go to
// the handler given by ViErrorHandler while it is current, or to standard error
// without one. ViErrorHandler with no current context sets the handler for
// requests made without a context and for the contexts begun afterwards.
//
// The call trace: once enableTrace(true) is called, every call this object
// receives is recorded as one line, "<thread> <request>". The thread is `main`
// for the thread that enabled the trace, then `T1`, `T2`, ... in order of
// first appearance. The request is printed as the RIB writer prints it (see
// ri/ribwriter.h), except that pointers are printed as 0x followed by the
// address in lower-case hexadecimal, no leading zeros (null is 0x0):
//     main Option "limits" "bucketsize" [16 16]
//     main Display "+out" "framebuffer" "rgba" "function" [0x7f3a12c4e2b0]
//     T1 LightSource "spotlight" "key" "intensity" [2]
// Requests that RIB does not have are traced as:
//     Begin "file.rib"     Begin (a render context)     End
//     GetContext           Context 0x55d0c0a0f2b0       ErrorHandler 0x0
// An unknown pixel filter is traced as PixelFilter 0x... 2 2, and a
// ReadArchive callback follows the archive name. A request dropped because
// its arguments are unusable (a null matrix, missing face counts) is traced
// as its name and a comment: `main Transform # no matrix`. Parameters that
// were reported and left out do not appear, as in the RIB file.

#include "ri/rierrors.h"
#include "sl/slqueries.h"
#include "vx3delight_export.h"
#include "vxrenderer.h"
#include "vxritokens.h"

#include <string>
#include <vector>

struct VxRiScene;
struct VxRiArgs;
class VxRiParamList;
enum class VxRiReq;

// Told on the renderer's thread after each bucket of an editable render has
// reached every display: generation from 0 at ViWorldEnd, one more with each
// applied edit; pass 1..passes; passComplete on the bucket that completes its
// pass. The calls of a pass all come before those of the next pass.
using VxDeliveryObserver = void (*)(void* user, int generation, int pass, int passes, bool passComplete);

class VX3DELIGHT_EXPORT Vx3DelightDll : public VxRenderer
{
    Q_OBJECT

public:
    explicit Vx3DelightDll(QObject* parent = nullptr);
    // Contexts still open are dropped; their RIB files are not left behind.
    ~Vx3DelightDll() override;

    // Starting the trace makes the calling thread `main`; lines recorded so far are kept.
    void enableTrace(bool on);
    bool isTraceEnabled() const;
    std::vector<std::string> traceLines() const;
    void clearTrace();

    // Whether an interactive render of this renderer is running.
    virtual bool isIPRRendering() const;

    // Render threads of every render context of the process whose frame does
    // not give Option "limits" "threads"; 0 (the default) leaves it to the frame.
    static void setDefaultThreadCount(int threads);
    static int defaultThreadCount();

    // Process-wide; null removes it. Once it returns the observer it replaced
    // is not called any more. An edit waits for the buckets under way, so the
    // observer (like a display's function) must neither call the renderer
    // interface or this, nor wait for the thread that edits.
    static void setDeliveryObserver(VxDeliveryObserver observer, void* user);

    // What a render context has recorded; null for a RIB context or a handle
    // that is not open. Not to be read while an editable render runs.
    const VxRiScene* renderScene(VtContextHandle context) const;

    VtContextHandle ViBegin(VtToken name) override;
    void ViEnd() override;
    VtContextHandle ViGetContext() override;
    void ViContext(VtContextHandle handle) override;
    void ViErrorHandler(VtErrorHandler handler) override;
    // Returns the name as the context keeps it, or null when the declaration does not parse.
    VtToken ViDeclare(const char* name, const char* declaration) override;

    // Every other procedure of the list of requests (ri/rirequests.def).
#define VX_RI_CALL(Name, shape, params, counts, own, method, args, vi) VX_RI_CAT(VX_VI_DECLARE_, vi)(Name, params, args)
#define VX_VI_DECLARE_own(Name, params, args)
#define VX_VI_DECLARE_plain(Name, params, args) void VX_VI_SIGNATURE(Name, params, args) override;
#define VX_VI_DECLARE_checked(Name, params, args) VX_VI_DECLARE_plain(Name, params, args)
#include "ri/rirequests.def"
#undef VX_VI_DECLARE_own
#undef VX_VI_DECLARE_plain
#undef VX_VI_DECLARE_checked
    // The handle stays valid while the context lives; null without a context.
    VtLightHandle ViLightSourceV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]) override;
    void ViIlluminate(VtLightHandle light, VtBoolean onoff) override;
    void ViMotionBeginV(VtInt n, VtFloat times[]) override;

    // Any request of the request table (ri/rirequests.h), with its positional
    // arguments in a VxRiArgs as the table describes them and its parameters
    // already resolved (a RIB reader's): checked, traced and handed to the
    // context's target once, as its Vi procedure would. Returns the handle of
    // a LightSource and the name Declare keeps (null on failure), else null.
    const char* request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params);

    // Compiled-shader queries over the descriptions shaderdl writes; the
    // numbering of VSLO_TYPE is in sl/slqueries.h. One shader is open at a
    // time; a shader that cannot be found or read opens as VSLO_TYPE_UNKNOWN
    // with no arguments. The path is a list of folders separated by
    // QDir::listSeparator(); empty, the current folder. Virtual so that a
    // test can stand in for a compiled shader.
    virtual int VSlo_SetPath(const char* path);
    virtual int VSlo_SetShader(const char* name);
    virtual const char* VSlo_GetName();
    virtual VSLO_TYPE VSlo_GetType();
    virtual int VSlo_GetNArgs();
    // Ids from 1 to VSlo_GetNArgs(); the record lives until VSlo_EndShader.
    virtual const vslovissymdef* VSlo_GetArgById(int id);
    virtual const vslovissymdef* VSlo_GetArgByName(const char* name);
    virtual const vslovissymdef* VSlo_GetArrayArgElement(const vslovissymdef* arg, int index);
    virtual void VSlo_EndShader();
    static const char* VSlo_TypetoStr(VSLO_TYPE type);
    static const char* VSlo_StortoStr(VSLO_STORAGE storage);
    static const char* VSlo_DetailtoStr(VSLO_DETAIL detail);

private:
    Q_DISABLE_COPY(Vx3DelightDll)
    class Private;
    Private* d;
};
