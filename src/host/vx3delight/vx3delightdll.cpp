/*
 * Takes the calls of the renderer interface and passes each request on to the target of the
 * current context. A request function checks its arguments, has a Call resolve its parameter list,
 * and leaves the rest to Call::run, which writes the trace line and then calls the target. Simple
 * requests are generated from rirequests.def and go through dispatch; those with arrays to check
 * or a result to return are written out. ViBegin must come first to create a context and make it
 * current, and ViEnd finishes and frees it. Contexts and trace are shared between threads, each
 * under its own mutex, while the shader queries are handed to VxSlQueries.
 */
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
// Shared by all renderer objects of the process. 0 means that ViBegin sets no thread limit.
std::atomic<int> defaultThreads{0};
}

class Vx3DelightDll::Private
{
public:
    // Guards contexts only; current is atomic and is read without it.
    std::mutex contextsMutex;
    std::vector<std::unique_ptr<VxRiContext>> contexts;
    // Does not own the context, contexts does. Null before the first ViBegin, after ViEnd and
    // after ViContext with a null handle.
    std::atomic<VxRiContext*> current{nullptr};
    // Receives the errors of calls made without a context, and is handed to each new context as
    // its first handler.
    std::atomic<VtErrorHandler> defaultHandler{nullptr};
    VxRiTokens noContextTokens; // what a call without a context is traced with

    std::atomic<bool> tracing{false};
    // Guards the members from trace to traceWriter. Code that runs while it is held must not trace
    // again, as the mutex is not recursive.
    mutable std::mutex traceMutex;
    std::vector<std::string> trace;
    // Serial of the thread that last turned the trace on. Serials start at 1, so 0 matches no
    // thread.
    uint64_t traceMain = 0;
    std::map<uint64_t, std::string> threadLabels;
    int nextThreadLabel = 1;
    VxRibWriter traceWriter{VxRibWriter::Pointers::PrintAddress};
    // One per renderer object, so the open shader does not depend on which context is current.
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
        // The caller must hold traceMutex, since a new thread adds to the map. Labels follow the
        // order in which threads first trace something: T1, then T2. The returned reference stays
        // good when more are added, because a std::map does not move its entries.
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
        // Tested before locking, so that a request costs a single atomic load while the trace is
        // off.
        if (!tracing.load(std::memory_order_relaxed))
            return;
        std::lock_guard<std::mutex> lock(traceMutex);
        // The writer and its buffer are reused for every request, so the text of the last one has
        // to be cleared first.
        std::string& text = traceWriter.buffer();
        text.clear();
        f(traceWriter);
        // Line ends printed by the writer are cut off, so that an entry is a label and its
        // request, such as "main End".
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
        // Only addresses are compared and the handle is never dereferenced, so a handle of a
        // context already freed can be passed in. The pointer returned is good until ViEnd frees
        // that context; the lock does not outlast this call.
        std::lock_guard<std::mutex> lock(contextsMutex);
        for (const auto& c : contexts)
            if (c.get() == handle)
                return c.get();
        return nullptr;
    }

    class Call;
    void dispatch(VxRiReq id, const VxRiArgs& a, VtInt n = 0, VtToken tokens[] = nullptr, VtPointer values[] = nullptr);
    VtLightHandle lightSource(Call& call, VtToken name, const VxRiParamList& params);
    void illuminate(Call& call, VtLightHandle light, VtBoolean on);
};

// One request on its way: the current context, the resolved parameters, the
// trace line, then the context's target.
class Vx3DelightDll::Private::Call
{
public:
    // The current context is read once and kept, so that parameters, error reports and target
    // belong to the same context even if another thread switches in between. request is kept as a
    // pointer and must outlive the Call.
    Call(Vx3DelightDll::Private* d, const char* request) : d(d), request(request), context(d->current.load()) {}

    Call(Vx3DelightDll::Private* d, const char* request, const VxRiCounts& counts, VtInt n, VtToken tokens[],
         VtPointer values[])
        : Call(d, request)
    {
        // For requests whose counts need no checking first. The others construct the Call, check,
        // and then call resolve themselves.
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
        // Traced here because run is not reached. A null matrix gives the trace text "Transform #
        // no matrix" and the message "Transform: no matrix, ignored".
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
            // The trace comes first, so a request is on record even if the context refuses it or
            // the target throws. f runs once on the trace writer and again on the target, so it
            // must not change anything that the second run depends on.
            d->traceRequest(f);
            if (context) {
                // A refused request has been traced by now but does not reach the target.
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
        // Goes to the context's handler or the default one just as check does, but with severity
        // VI_E_SEVERE, as the request may have been stopped halfway.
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

void Vx3DelightDll::Private::dispatch(VxRiReq id, const VxRiArgs& a, VtInt n, VtToken tokens[], VtPointer values[])
{
    const VxRiRequest& r = VxRiRequest::of(id);
    // The name is used as a C string, so the names in the request table must end in a zero.
    Call call(this, r.name.data());
    // Requests without a parameter list ignore n, tokens and values. Where the table has a counts
    // function, it works out the counts from the packed arguments; otherwise the default counts
    // apply.
    if (r.params)
        call.resolve(r.counts ? r.counts(a) : VxRiCounts(), n, tokens, values);
    call.run([&](VxRiTarget& t) { r.call(t, a, call.params); });
}

VtLightHandle Vx3DelightDll::Private::lightSource(Call& call, VtToken name, const VxRiParamList& params)
{
    VxRiLightHandle handle;
    if (call.context) {
        // Done before run and outside its lambda: the trace and the target must see the same
        // handle, and the lambda is run for both, which would add the light twice.
        handle = call.context->addLight(params);
    } else if (const VxRiParam* id = params.find("__handleid")) {
        // Without a context no light is made. A handle given as the string parameter "__handleid"
        // is picked up just so that the trace line can show it, and the caller gets null.
        if (id->decl.storage() == VxRiStorage::String && id->count > 0)
            handle.text = id->strings()[0];
    }
    call.run([&](VxRiTarget& t) { t.lightSource(name, handle, params); });
    return call.context ? handle.text : nullptr;
}

void Vx3DelightDll::Private::illuminate(Call& call, VtLightHandle light, VtBoolean on)
{
    // The caller's handle is looked up among the context's lights. Without a context it is wrapped
    // as it is, which is enough for the trace.
    const VxRiLightHandle handle = call.context ? call.context->findLight(light) : VxRiLightHandle{light, false};
    call.run([&](VxRiTarget& t) { t.illuminate(handle, on); });
}

Vx3DelightDll::Vx3DelightDll(QObject* parent) : VxRenderer(parent), d(new Private) {}

Vx3DelightDll::~Vx3DelightDll() { delete d; }

void Vx3DelightDll::enableTrace(bool on)
{
    std::lock_guard<std::mutex> lock(d->traceMutex);
    // The thread that turns the trace on becomes "main" and the others are numbered from T1 again.
    // Lines already recorded stay until clearTrace, whether the trace is turned on or off.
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
    // A copy made under the lock, so the caller can read it while other threads go on tracing.
    return d->trace;
}

void Vx3DelightDll::clearTrace()
{
    std::lock_guard<std::mutex> lock(d->traceMutex);
    d->trace.clear();
}

// Negative counts become 0. The value is read in ViBegin, so it affects frames begun later and not
// those already open.
void Vx3DelightDll::setDefaultThreadCount(int threads) { defaultThreads = std::max(0, threads); }

int Vx3DelightDll::defaultThreadCount() { return defaultThreads; }

const VxRiScene* Vx3DelightDll::renderScene(VtContextHandle context) const
{
    VxRiContext* c = d->find(context);
    // A handle that is not an open context gives null.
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
    // A name, even an empty one, selects the RIB context that writes to that file; null selects
    // the context that renders.
    if (name)
        context = std::make_unique<VxRibContext>(QFile::decodeName(name), handler);
    else
        context = std::make_unique<VxRenderContext>(handler);
    VxRiContext* handle = context.get();
    // A RIB file is left without this option. It goes straight to the target and not through a
    // Call, so the trace does not show it.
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
        // Locked for the insertion alone; the set-up above works on a context no other thread can
        // know yet.
        std::lock_guard<std::mutex> lock(d->contextsMutex);
        d->contexts.push_back(std::move(context));
    }
    // Made current last, when it is set up and find can already see it. A context that was current
    // before stays open and can be chosen again with ViContext.
    d->current = handle;
    return handle;
}

void Vx3DelightDll::ViEnd()
{
    d->traceText("End");
    // Detached before it is ended, so when two threads call ViEnd just one gets the context and
    // the other is told there is none. Requests made from now on find no current context until
    // ViBegin or ViContext sets one.
    VxRiContext* context = d->current.exchange(nullptr);
    if (!context) {
        d->reportNoContext("End");
        return;
    }
    // Runs before the lock is taken, so that find and ViBegin on other threads need not wait for
    // it.
    context->end();
    std::lock_guard<std::mutex> lock(d->contextsMutex);
    auto it = std::find_if(d->contexts.begin(), d->contexts.end(), [&](const auto& c) { return c.get() == context; });
    // Erasing the entry deletes the context, and its handle is no longer valid.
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
    // Null is a valid choice meaning no current context, and is not reported.
    if (!handle) {
        d->current = nullptr;
        return;
    }
    VxRiContext* context = d->find(handle);
    // An unknown handle is reported through the default handler and the current context stays as
    // it was.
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
    // With a current context the handler is set for that one alone and the default stays. Without
    // one it becomes the default, which contexts begun later start with.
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
    // Traced by hand rather than through run, since the token returned depends on what the
    // context's token table says.
    d->traceRequest([&](VxRiTarget& t) { t.declare(name, declaration); });
    if (!call.context) {
        d->reportNoContext("Declare");
        // Nothing is declared in this case; the caller just gets its own pointer back.
        return name;
    }
    // The token table judges the declaration first. If it returns null, the error is reported and
    // the target never hears of it.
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

// The procedures carried out from the list of requests: the arguments as the
// request table holds them, then the one way every request takes.
#define VX_RI_CALL(Name, shape, params, counts, own, method, args, vi) VX_RI_CAT(VX_VI_DEFINE_, vi)(Name, params, args)
// Entries marked own or checked expand to nothing, so no function is generated for them here.
#define VX_VI_DEFINE_own(Name, params, args)
#define VX_VI_DEFINE_checked(Name, params, args)
// A plain entry becomes a whole function: it packs its arguments into a VxRiArgs and hands them to
// dispatch under the request's id.
#define VX_VI_DEFINE_plain(Name, params, args)                                                                         \
    void Vx3DelightDll::VX_VI_SIGNATURE(Name, params, args)                                                            \
    {                                                                                                                  \
        VxRiArgs a;                                                                                                    \
        VX_RI_MAP(VX_RI_PACK_, args);                                                                                  \
        d->dispatch(VxRiReq::Name, a VX_RI_CAT(VX_VI_PASS_, params));                                                  \
    }
#define VX_VI_PASS_0
// Adds the parameter list to the dispatch call, using the names in the generated signature. The
// comma belongs to the macro so that the empty VX_VI_PASS_0 leaves none behind, and dispatch's
// defaults of 0 and null apply.
#define VX_VI_PASS_1 , n, tokens, params
#include "ri/rirequests.def"

void Vx3DelightDll::ViTransform(VtMatrix transform)
{
    Private::Call call(d, "Transform");
    // Checked before run, which would hand the null pointer to the trace writer and to the target.
    if (call.check(transform != nullptr, "no matrix"))
        call.run([&](VxRiTarget& t) { t.transform(transform); });
}

void Vx3DelightDll::ViConcatTransform(VtMatrix transform)
{
    Private::Call call(d, "ConcatTransform");
    if (call.check(transform != nullptr, "no matrix"))
        call.run([&](VxRiTarget& t) { t.concatTransform(transform); });
}

VtLightHandle Vx3DelightDll::ViLightSourceV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "LightSource", VxRiCounts(), n, tokens, params);
    return d->lightSource(call, name, call.params);
}

void Vx3DelightDll::ViIlluminate(VtLightHandle light, VtBoolean onoff)
{
    Private::Call call(d, "Illuminate");
    // Only null is refused here; whether the handle names a light of this context is left to
    // findLight.
    if (call.check(light != nullptr, "no light handle"))
        d->illuminate(call, light, onoff);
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
    // Zero times are allowed, and the array may then be null.
    if (call.check(n >= 0 && (n == 0 || times), "no motion times"))
        call.run([&](VxRiTarget& t) { t.motionBegin(n, times); });
}

void Vx3DelightDll::ViPolygonV(VtInt nvertices, VtInt n, VtToken tokens[], VtPointer params[])
{
    Private::Call call(d, "Polygon");
    if (!call.check(nvertices >= 0, "negative vertex count"))
        return;
    // The counts are built from nvertices, so the parameters are resolved only after it has passed
    // the check.
    call.resolve(VxRiCounts::polygon(nvertices), n, tokens, params);
    call.run([&](VxRiTarget& t) { t.polygon(nvertices, call.params); });
}

namespace {

// Counts and indices must be there for every face they describe.
bool validFaces(int nfaces, const int* counts) { return nfaces == 0 || (nfaces > 0 && counts); }

bool validIndices(int nfaces, const int* counts, const int* indices)
{
    // Summed in 64 bits, as two faces of 2,000,000,000 corners would overflow an int. Totals above
    // INT32_MAX are refused, and a total of 0 needs no indices. counts must have passed
    // validFaces, since it is read without a null test.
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
    // nloops takes the place of the counts here and nverts that of the indices, because nverts has
    // one entry per loop.
    bool ok = validFaces(npolys, nloops) && validIndices(npolys, nloops, nverts);
    if (ok) {
        int64_t loops = 0;
        for (int i = 0; i < npolys; ++i)
            loops += nloops[i];
        // Now each loop counts as a face. One polygon with a hole has nloops {2} and perhaps
        // nverts {4, 4}: loops is 2, and verts must hold 8 entries.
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
    // nargs holds two counts per tag, integers and then floats: {1, 0, 0, 2} for two tags adds up
    // to 1 integer and 2 floats. The test of ok keeps nargs from being read when an earlier check
    // failed, and stops at the first negative count.
    for (int i = 0; ok && i < ntags; ++i) {
        ok = nargs[2 * i] >= 0 && nargs[2 * i + 1] >= 0;
        nints += nargs[2 * i];
        nfloats += nargs[2 * i + 1];
    }
    // The argument arrays may be null when no tag uses them.
    ok = ok && nints <= INT32_MAX && nfloats <= INT32_MAX && (nints == 0 || intargs) && (nfloats == 0 || floatargs);
    if (!call.check(ok, "missing face or tag data"))
        return;
    call.resolve(VxRiCounts::subdivisionMesh(nfaces, nvertices, vertices), n, tokens, params);
    call.run([&](VxRiTarget& t) {
        t.subdivisionMesh(scheme, nfaces, nvertices, vertices, ntags, tags, nargs, intargs, floatargs, call.params);
    });
}

const char* Vx3DelightDll::request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params)
{
    // This entry takes parameters that are already resolved, so no Call here resolves them again.
    // Only Declare and LightSource can return something other than null.
    const VxRiRequest& r = VxRiRequest::of(id);
    switch (id) {
    case VxRiReq::Declare:
        // Goes through ViDeclare because the context's token table has to learn the declaration
        // too.
        return ViDeclare(args.s[0], args.s[1]);
    case VxRiReq::LightSource: {
        Private::Call call(d, "LightSource");
        // Needs the shared helper, which makes the handle that is returned.
        return d->lightSource(call, args.s[0], params);
    }
    case VxRiReq::Illuminate: {
        Private::Call call(d, "Illuminate");
        if (call.check(args.handle.text != nullptr, "no light handle"))
            d->illuminate(call, args.handle.text, args.i[0]);
        return nullptr;
    }
    default:
        break;
    }
    // The array checks of the Vi functions are not run on this way, so args must already hold
    // usable pointers and counts.
    Private::Call call(d, r.name.data());
    call.run([&](VxRiTarget& t) { r.call(t, args, params); });
    return nullptr;
}

bool Vx3DelightDll::isIPRRendering() const { return false; }

void Vx3DelightDll::setDeliveryObserver(VxDeliveryObserver observer, void* user)
{
    vxRtSetDeliveryObserver(observer, user);
}

int Vx3DelightDll::VSlo_SetPath(const char* path)
{
    // Folders are separated as the platform does it: ';' on Windows, ':' elsewhere.
    return d->shaderQueries.setPath(path, QDir::listSeparator().toLatin1());
}
int Vx3DelightDll::VSlo_SetShader(const char* name) { return d->shaderQueries.setShader(name); }
const char* Vx3DelightDll::VSlo_GetName() { return d->shaderQueries.name(); }
VSLO_TYPE Vx3DelightDll::VSlo_GetType() { return d->shaderQueries.type(); }
int Vx3DelightDll::VSlo_GetNArgs() { return d->shaderQueries.argCount(); }
// Ids start at 1. The pointer is good until VSlo_EndShader or the next VSlo_SetShader, whether or
// not that one succeeds.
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
