#include "vx3delightdll.h"

#include "ri/rirequests.h"
#include "ricontext.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {
std::atomic<int> defaultThreads{0};
}

class Vx3DelightDll::Private
{
public:
    std::mutex contextsMutex;
    std::vector<std::unique_ptr<VxRiContext>> contexts;
    std::atomic<VxRiContext*> current{nullptr};
    std::atomic<VtErrorHandler> defaultHandler{nullptr};
    VxRiTokens noContextTokens; // what a call without a context is traced with

    std::atomic<bool> tracing{false};
    mutable std::mutex traceMutex;
    std::vector<std::string> trace;
    uint64_t traceMain = 0;
    std::map<uint64_t, std::string> threadLabels;
    int nextThreadLabel = 1;
    VxRibWriter traceWriter{VxRibWriter::Pointers::PrintAddress};
    VxSlQueries shaderQueries;

    void reportNoContext(const char* request)
    {
        const std::string text = std::string(request) + ": no current context, ignored";
        vxRiReport(defaultHandler.load(), VI_E_NOTSTARTED, VI_E_ERROR, text.c_str());
    }

    // Thread ids are reused once a thread ends; a serial per thread is not, so
    // a thread started after another one ended still gets a label of its own.
    static uint64_t threadSerial()
    {
        static std::atomic<uint64_t> next{1};
        thread_local const uint64_t serial = next++;
        return serial;
    }

    const std::string& threadLabel()
    {
        static const std::string main = "main";
        const uint64_t id = threadSerial();
        if (id == traceMain)
            return main;
        auto it = threadLabels.find(id);
        if (it == threadLabels.end())
            it = threadLabels.emplace(id, "T" + std::to_string(nextThreadLabel++)).first;
        return it->second;
    }

    // f prints the request on the writer it is given.
    template <typename F> void traceRequest(F&& f)
    {
        if (!tracing.load(std::memory_order_relaxed))
            return;
        std::lock_guard<std::mutex> lock(traceMutex);
        std::string& text = traceWriter.buffer();
        text.clear();
        f(traceWriter);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        trace.push_back(threadLabel() + ' ' + text);
    }

    void traceText(const std::string& text)
    {
        traceRequest([&](VxRibWriter& w) { w.buffer() = text; });
    }

    VxRiContext* find(VtContextHandle handle)
    {
        std::lock_guard<std::mutex> lock(contextsMutex);
        for (const auto& c : contexts)
            if (c.get() == handle)
                return c.get();
        return nullptr;
    }

    class Call;
};

// One request on its way: the current context, the resolved parameters, the
// trace line, then the context's target.
class Vx3DelightDll::Private::Call
{
public:
    Call(Vx3DelightDll::Private* d, const char* request) : d(d), request(request), context(d->current.load()) {}

    Call(Vx3DelightDll::Private* d, const char* request, const VxRiCounts& counts, VtInt n, VtToken tokens[],
         VtPointer values[])
        : Call(d, request)
    {
        resolve(counts, n, tokens, values);
    }

    void resolve(const VxRiCounts& counts, VtInt n, VtToken tokens[], VtPointer values[])
    {
        // Without a context only the one "no context" message is reported.
        if (context)
            context->tokens.resolve(request, counts, n, tokens, values, params, context->errorSink());
        else
            d->noContextTokens.resolve(request, counts, n, tokens, values, params, VxRiErrorSink());
    }

    // A request whose arguments are unusable is traced, reported and dropped.
    bool check(bool ok, const char* problem)
    {
        if (ok)
            return true;
        d->traceText(std::string(request) + " # " + problem);
        const std::string text = std::string(request) + ": " + problem + ", ignored";
        if (context)
            context->report(VI_E_MISSINGDATA, VI_E_ERROR, text.c_str());
        else
            vxRiReport(d->defaultHandler.load(), VI_E_MISSINGDATA, VI_E_ERROR, text.c_str());
        return false;
    }

    // Nothing is thrown back to the caller: a failure inside the request,
    // a render's allocation above all, is reported as the request's error.
    template <typename F> void run(F&& f)
    {
        try {
            d->traceRequest(f);
            if (context) {
                if (context->accepts(request))
                    f(context->target());
            } else
                d->reportNoContext(request);
        } catch (const std::bad_alloc&) {
            failed(VI_E_NOMEM, "out of memory");
        } catch (const std::exception& e) {
            failed(VI_E_SYSTEM, e.what());
        }
    }

    void failed(int code, const char* what)
    {
        const std::string text = std::string(request) + ": " + what + ", the request is not carried out";
        if (context)
            context->report(code, VI_E_SEVERE, text.c_str());
        else
            vxRiReport(d->defaultHandler.load(), code, VI_E_SEVERE, text.c_str());
    }

    Vx3DelightDll::Private* d;
    const char* request;
    VxRiContext* context;
    VxRiParamList params;
};

Vx3DelightDll::Vx3DelightDll(QObject* parent) : VxRenderer(parent), d(new Private) {}

Vx3DelightDll::~Vx3DelightDll() { delete d; }

void Vx3DelightDll::enableTrace(bool on)
{
    std::lock_guard<std::mutex> lock(d->traceMutex);
    if (on) {
        d->traceMain = Private::threadSerial();
        d->threadLabels.clear();
        d->nextThreadLabel = 1;
    }
    d->tracing = on;
}

bool Vx3DelightDll::isTraceEnabled() const { return d->tracing; }

std::vector<std::string> Vx3DelightDll::traceLines() const
{
    std::lock_guard<std::mutex> lock(d->traceMutex);
    return d->trace;
}

void Vx3DelightDll::clearTrace()
{
    std::lock_guard<std::mutex> lock(d->traceMutex);
    d->trace.clear();
}

void Vx3DelightDll::setDefaultThreadCount(int threads) { defaultThreads = std::max(0, threads); }

int Vx3DelightDll::defaultThreadCount() { return defaultThreads; }

const VxRiScene* Vx3DelightDll::renderScene(VtContextHandle context) const
{
    VxRiContext* c = d->find(context);
    return c ? c->scene() : nullptr;
}

VtContextHandle Vx3DelightDll::ViBegin(VtToken name)
{
    std::string line = "Begin";
    if (name) {
        line += ' ';
        VxRibWriter::appendString(line, name);
    }
    d->traceText(line);

    const VtErrorHandler handler = d->defaultHandler.load();
    std::unique_ptr<VxRiContext> context;
    if (name)
        context = std::make_unique<VxRibContext>(QFile::decodeName(name), handler);
    else
        context = std::make_unique<VxRenderContext>(handler);
    VxRiContext* handle = context.get();
    if (const int threads = defaultThreads.load(); !name && threads > 0) {
        // As the frame's first request, so that the frame's own value replaces it.
        VtToken token = "threads";
        int value = threads;
        VtPointer values[] = {&value};
        VxRiParamList params;
        handle->tokens.resolve("Option", VxRiCounts(), 1, &token, values, params, handle->errorSink());
        handle->target().option("limits", params);
    }
    {
        std::lock_guard<std::mutex> lock(d->contextsMutex);
        d->contexts.push_back(std::move(context));
    }
    d->current = handle;
    return handle;
}

void Vx3DelightDll::ViEnd()
{
    d->traceText("End");
    VxRiContext* context = d->current.exchange(nullptr);
    if (!context) {
        d->reportNoContext("End");
        return;
    }
    context->end();
    std::lock_guard<std::mutex> lock(d->contextsMutex);
    auto it = std::find_if(d->contexts.begin(), d->contexts.end(), [&](const auto& c) { return c.get() == context; });
    if (it != d->contexts.end())
        d->contexts.erase(it);
}

VtContextHandle Vx3DelightDll::ViGetContext()
{
    d->traceText("GetContext");
    return d->current.load();
}

void Vx3DelightDll::ViContext(VtContextHandle handle)
{
    std::string line = "Context ";
    VxRibWriter::appendPointer(line, handle);
    d->traceText(line);
    if (!handle) {
        d->current = nullptr;
        return;
    }
    VxRiContext* context = d->find(handle);
    if (!context) {
        vxRiReport(d->defaultHandler.load(), VI_E_BADHANDLE, VI_E_ERROR, "Context: not an open context, ignored");
        return;
    }
    d->current = context;
}

// Client-side only: a RIB file gets nothing for it.
void Vx3DelightDll::ViErrorHandler(VtErrorHandler handler)
{
    std::string line = "ErrorHandler ";
    VxRibWriter::appendPointer(line, reinterpret_cast<const void*>(handler));
    d->traceText(line);
    if (VxRiContext* context = d->current.load())
        context->handler = handler;
    else
        d->defaultHandler = handler;
}

VtToken Vx3DelightDll::ViDeclare(const char* name, const char* declaration)
{
    Private::Call call(d, "Declare");
    if (!call.check(name && declaration, "null name or declaration"))
        return nullptr;
    d->traceRequest([&](VxRiTarget& t) { t.declare(name, declaration); });
    if (!call.context) {
        d->reportNoContext("Declare");
        return name;
    }
    const char* kept = call.context->tokens.declare(name, declaration);
    if (!kept) {
        const std::string text =
            std::string("Declare: cannot declare \"") + name + "\" as \"" + declaration + "\", ignored";
        call.context->report(VI_E_SYNTAX, VI_E_ERROR, text.c_str());
        return nullptr;
    }
    call.context->target().declare(name, declaration);
    return kept;
}

void Vx3DelightDll::ViOptionV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "Option", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.option(name, call.params); });
}

void Vx3DelightDll::ViAttributeV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "Attribute", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.attribute(name, call.params); });
}

void Vx3DelightDll::ViAttributeBegin()
{
    Private::Call(d, "AttributeBegin").run([](VxRiTarget& t) { t.attributeBegin(); });
}

void Vx3DelightDll::ViAttributeEnd()
{
    Private::Call(d, "AttributeEnd").run([](VxRiTarget& t) { t.attributeEnd(); });
}

void Vx3DelightDll::ViTransformBegin()
{
    Private::Call(d, "TransformBegin").run([](VxRiTarget& t) { t.transformBegin(); });
}

void Vx3DelightDll::ViTransformEnd()
{
    Private::Call(d, "TransformEnd").run([](VxRiTarget& t) { t.transformEnd(); });
}

void Vx3DelightDll::ViIdentity()
{
    Private::Call(d, "Identity").run([](VxRiTarget& t) { t.identity(); });
}

void Vx3DelightDll::ViTransform(VtMatrix transform)
{
    Private::Call call(d, "Transform");
    if (call.check(transform != nullptr, "no matrix"))
        call.run([&](VxRiTarget& t) { t.transform(transform); });
}

void Vx3DelightDll::ViConcatTransform(VtMatrix transform)
{
    Private::Call call(d, "ConcatTransform");
    if (call.check(transform != nullptr, "no matrix"))
        call.run([&](VxRiTarget& t) { t.concatTransform(transform); });
}

void Vx3DelightDll::ViTranslate(VtFloat dx, VtFloat dy, VtFloat dz)
{
    Private::Call(d, "Translate").run([&](VxRiTarget& t) { t.translate(dx, dy, dz); });
}

void Vx3DelightDll::ViRotate(VtFloat angle, VtFloat dx, VtFloat dy, VtFloat dz)
{
    Private::Call(d, "Rotate").run([&](VxRiTarget& t) { t.rotate(angle, dx, dy, dz); });
}

void Vx3DelightDll::ViScale(VtFloat sx, VtFloat sy, VtFloat sz)
{
    Private::Call(d, "Scale").run([&](VxRiTarget& t) { t.scale(sx, sy, sz); });
}

void Vx3DelightDll::ViCoordinateSystem(VtToken space)
{
    Private::Call(d, "CoordinateSystem").run([&](VxRiTarget& t) { t.coordinateSystem(space); });
}

void Vx3DelightDll::ViFormat(VtInt xres, VtInt yres, VtFloat aspect)
{
    Private::Call(d, "Format").run([&](VxRiTarget& t) { t.format(xres, yres, aspect); });
}

void Vx3DelightDll::ViScreenWindow(VtFloat left, VtFloat right, VtFloat bottom, VtFloat top)
{
    Private::Call(d, "ScreenWindow").run([&](VxRiTarget& t) { t.screenWindow(left, right, bottom, top); });
}

void Vx3DelightDll::ViClipping(VtFloat hither, VtFloat yon)
{
    Private::Call(d, "Clipping").run([&](VxRiTarget& t) { t.clipping(hither, yon); });
}

void Vx3DelightDll::ViCropWindow(VtFloat xmin, VtFloat xmax, VtFloat ymin, VtFloat ymax)
{
    Private::Call(d, "CropWindow").run([&](VxRiTarget& t) { t.cropWindow(xmin, xmax, ymin, ymax); });
}

void Vx3DelightDll::ViProjectionV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "Projection", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.projection(name, call.params); });
}

void Vx3DelightDll::ViPixelSamples(VtFloat xsamples, VtFloat ysamples)
{
    Private::Call(d, "PixelSamples").run([&](VxRiTarget& t) { t.pixelSamples(xsamples, ysamples); });
}

void Vx3DelightDll::ViPixelFilter(VtFilterFunc function, VtFloat xwidth, VtFloat ywidth)
{
    Private::Call(d, "PixelFilter").run([&](VxRiTarget& t) { t.pixelFilter(function, xwidth, ywidth); });
}

void Vx3DelightDll::ViExposure(VtFloat gain, VtFloat gamma)
{
    Private::Call(d, "Exposure").run([&](VxRiTarget& t) { t.exposure(gain, gamma); });
}

void Vx3DelightDll::ViShadingRate(VtFloat size)
{
    Private::Call(d, "ShadingRate").run([&](VxRiTarget& t) { t.shadingRate(size); });
}

void Vx3DelightDll::ViShutter(VtFloat open, VtFloat close)
{
    Private::Call(d, "Shutter").run([&](VxRiTarget& t) { t.shutter(open, close); });
}

void Vx3DelightDll::ViSides(VtInt sides)
{
    Private::Call(d, "Sides").run([&](VxRiTarget& t) { t.sides(sides); });
}

void Vx3DelightDll::ViHiderV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "Hider", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.hider(name, call.params); });
}

void Vx3DelightDll::ViDisplayV(const char* name, VtToken type, VtToken mode, VtInt n, VtToken tokens[],
                               VtPointer params[])
{
    Private::Call call(d, "Display", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.display(name, type, mode, call.params); });
}

void Vx3DelightDll::ViImagerV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "Imager", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.imager(name, call.params); });
}

void Vx3DelightDll::ViCameraV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "Camera", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.camera(name, call.params); });
}

void Vx3DelightDll::ViWorldBegin()
{
    Private::Call(d, "WorldBegin").run([](VxRiTarget& t) { t.worldBegin(); });
}

void Vx3DelightDll::ViWorldEnd()
{
    Private::Call(d, "WorldEnd").run([](VxRiTarget& t) { t.worldEnd(); });
}

VtLightHandle Vx3DelightDll::ViLightSourceV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "LightSource", VxRiCounts(), n, tokens, params);
    VxRiLightHandle handle;
    if (call.context) {
        handle = call.context->addLight(call.params);
    } else if (const VxRiParam* id = call.params.find("__handleid")) {
        if (id->decl.storage() == VxRiStorage::String && id->count > 0)
            handle.text = id->strings()[0];
    }
    call.run([&](VxRiTarget& t) { t.lightSource(name, handle, call.params); });
    return call.context ? handle.text : nullptr;
}

void Vx3DelightDll::ViIlluminate(VtLightHandle light, VtBoolean onoff)
{
    Private::Call call(d, "Illuminate");
    if (!call.check(light != nullptr, "no light handle"))
        return;
    const VxRiLightHandle handle = call.context ? call.context->findLight(light) : VxRiLightHandle{light, false};
    call.run([&](VxRiTarget& t) { t.illuminate(handle, onoff); });
}

void Vx3DelightDll::ViSurfaceV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "Surface", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.surface(name, call.params); });
}

void Vx3DelightDll::ViColor(VtColor color)
{
    Private::Call call(d, "Color");
    if (call.check(color != nullptr, "no color"))
        call.run([&](VxRiTarget& t) { t.color(color); });
}

void Vx3DelightDll::ViOpacity(VtColor color)
{
    Private::Call call(d, "Opacity");
    if (call.check(color != nullptr, "no color"))
        call.run([&](VxRiTarget& t) { t.opacity(color); });
}

void Vx3DelightDll::ViMotionBeginV(VtInt n, VtFloat times[])
{
    Private::Call call(d, "MotionBegin");
    if (call.check(n >= 0 && (n == 0 || times), "no motion times"))
        call.run([&](VxRiTarget& t) { t.motionBegin(n, times); });
}

void Vx3DelightDll::ViMotionEnd()
{
    Private::Call(d, "MotionEnd").run([](VxRiTarget& t) { t.motionEnd(); });
}

void Vx3DelightDll::ViSphereV(VtFloat radius, VtFloat zmin, VtFloat zmax, VtFloat thetamax, VtInt n, VtToken tokens[],
                              VtPointer params[])
{
    Private::Call call(d, "Sphere", VxRiCounts::quadric(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.sphere(radius, zmin, zmax, thetamax, call.params); });
}

void Vx3DelightDll::ViPolygonV(VtInt nvertices, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "Polygon");
    if (!call.check(nvertices >= 0, "negative vertex count"))
        return;
    call.resolve(VxRiCounts::polygon(nvertices), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.polygon(nvertices, call.params); });
}

namespace {

// Counts and indices must be there for every face they describe.
bool validFaces(int nfaces, const int* counts) { return nfaces == 0 || (nfaces > 0 && counts); }

bool validIndices(int nfaces, const int* counts, const int* indices)
{
    int64_t total = 0;
    for (int i = 0; i < nfaces; ++i) {
        if (counts[i] < 0)
            return false;
        total += counts[i];
    }
    return total <= INT32_MAX && (total == 0 || indices);
}

} // namespace

void Vx3DelightDll::ViPointsPolygonsV(VtInt npolys, VtInt nverts[], VtInt verts[], VtInt n, VtToken tokens[],
                                      VtPointer params[])
{
    Private::Call call(d, "PointsPolygons");
    if (!call.check(validFaces(npolys, nverts) && validIndices(npolys, nverts, verts), "missing face data"))
        return;
    call.resolve(VxRiCounts::pointsPolygons(npolys, nverts, verts), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.pointsPolygons(npolys, nverts, verts, call.params); });
}

void Vx3DelightDll::ViPointsGeneralPolygonsV(VtInt npolys, VtInt nloops[], VtInt nverts[], VtInt verts[], VtInt n,
                                             VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "PointsGeneralPolygons");
    bool ok = validFaces(npolys, nloops) && validIndices(npolys, nloops, nverts);
    if (ok) {
        int64_t loops = 0;
        for (int i = 0; i < npolys; ++i)
            loops += nloops[i];
        ok = loops <= INT32_MAX && validIndices(int(loops), nverts, verts);
    }
    if (!call.check(ok, "missing face data"))
        return;
    call.resolve(VxRiCounts::pointsGeneralPolygons(npolys, nloops, nverts, verts), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.pointsGeneralPolygons(npolys, nloops, nverts, verts, call.params); });
}

void Vx3DelightDll::ViSubdivisionMeshV(VtToken scheme, VtInt nfaces, VtInt nvertices[], VtInt vertices[], VtInt ntags,
                                       VtToken tags[], VtInt nargs[], VtInt intargs[], VtFloat floatargs[], VtInt n,
                                       VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "SubdivisionMesh");
    bool ok = validFaces(nfaces, nvertices) && validIndices(nfaces, nvertices, vertices) && ntags >= 0 &&
              (ntags == 0 || (tags && nargs));
    int64_t nints = 0;
    int64_t nfloats = 0;
    for (int i = 0; ok && i < ntags; ++i) {
        ok = nargs[2 * i] >= 0 && nargs[2 * i + 1] >= 0;
        nints += nargs[2 * i];
        nfloats += nargs[2 * i + 1];
    }
    ok = ok && nints <= INT32_MAX && nfloats <= INT32_MAX && (nints == 0 || intargs) && (nfloats == 0 || floatargs);
    if (!call.check(ok, "missing face or tag data"))
        return;
    call.resolve(VxRiCounts::subdivisionMesh(nfaces, nvertices, vertices), n, tokens, params);
    call.run([&](VxRiTarget& t) {
        t.subdivisionMesh(scheme, nfaces, nvertices, vertices, ntags, tags, nargs, intargs, floatargs, call.params);
    });
}

void Vx3DelightDll::ViReadArchiveV(VtToken name, void* callback, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "ReadArchive", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.readArchive(name, callback, call.params); });
}

void Vx3DelightDll::ViEditBeginV(VtToken kind, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "EditBegin", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.editBegin(kind, call.params); });
}

void Vx3DelightDll::ViEditEnd()
{
    Private::Call(d, "EditEnd").run([](VxRiTarget& t) { t.editEnd(); });
}

void Vx3DelightDll::ViEditWorldBeginV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "EditWorldBegin", VxRiCounts(), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.editWorldBegin(name, call.params); });
}

void Vx3DelightDll::ViEditWorldEnd()
{
    Private::Call(d, "EditWorldEnd").run([](VxRiTarget& t) { t.editWorldEnd(); });
}

void Vx3DelightDll::request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params)
{
    Private::Call call(d, VxRiRequest::of(id).name.data());
    call.run([&](VxRiTarget& t) { t.request(id, args, params); });
}

bool Vx3DelightDll::isIPRRendering() const { return false; }

void Vx3DelightDll::setDeliveryObserver(VxDeliveryObserver observer, void* user)
{
    vxRtSetDeliveryObserver(observer, user);
}

int Vx3DelightDll::VSlo_SetPath(const char* path)
{
    return d->shaderQueries.setPath(path, QDir::listSeparator().toLatin1());
}
int Vx3DelightDll::VSlo_SetShader(const char* name) { return d->shaderQueries.setShader(name); }
const char* Vx3DelightDll::VSlo_GetName() { return d->shaderQueries.name(); }
VSLO_TYPE Vx3DelightDll::VSlo_GetType() { return d->shaderQueries.type(); }
int Vx3DelightDll::VSlo_GetNArgs() { return d->shaderQueries.argCount(); }
const vslovissymdef* Vx3DelightDll::VSlo_GetArgById(int id) { return d->shaderQueries.argById(id); }
const vslovissymdef* Vx3DelightDll::VSlo_GetArgByName(const char* name) { return d->shaderQueries.argByName(name); }
const vslovissymdef* Vx3DelightDll::VSlo_GetArrayArgElement(const vslovissymdef* arg, int index)
{
    return d->shaderQueries.arrayElement(arg, index);
}
void Vx3DelightDll::VSlo_EndShader() { d->shaderQueries.endShader(); }
const char* Vx3DelightDll::VSlo_TypetoStr(VSLO_TYPE type) { return VxSlQueries::typeName(type); }
const char* Vx3DelightDll::VSlo_StortoStr(VSLO_STORAGE storage) { return VxSlQueries::storageName(storage); }
const char* Vx3DelightDll::VSlo_DetailtoStr(VSLO_DETAIL detail) { return VxSlQueries::detailName(detail); }
