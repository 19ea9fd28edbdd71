/*
 * Supplies the base behaviour of a renderer: it keeps the per-renderer state and answers the
 * host's operations with neutral results, such as false, null or an empty string, so a subclass
 * overrides just what it supports. The shader lookup is the exception and does real work, built
 * from virtual calls that a subclass can adjust one at a time. The Vi procedures do nothing here.
 * Their variadic forms gather the caller's arguments into arrays on the stack and pass them to the
 * matching virtual V form, so an override of the V form serves both ways of calling.
 */
#include "vxrenderer.h"

#include "vxcamera.h"
#include "vxiprrenderhandler.h"

#include <QDir>
#include <QFileInfo>

#include <cstdarg>
#include <vector>

// Held behind a pointer, so fields can be added without changing the size of VxRenderer for the
// classes that derive from it.
class VxRenderer::Private
{
public:
    VxRendererMode mode;
    // Not owned: the QPointer turns null when the camera is destroyed, so getRenderCamera() then
    // returns null instead of a dangling pointer.
    QPointer<VxCamera> renderCamera;
    // Owned: deleted when another handler replaces it or when the renderer is destroyed.
    VxIPRRenderHandler* iprHandler = nullptr;
    QStringList shaderSearchPaths;
};

namespace {

// Gathers the (token, value) pairs of a variadic parameter list up to its null
// token. Calls are many and their lists short: the pairs stay on the stack
// unless a list is long.
struct ParamList
{
    static constexpr int InlineCount = 16;
    VtToken inlineTokens[InlineCount];
    VtPointer inlineValues[InlineCount];
    std::vector<VtToken> moreTokens;
    std::vector<VtPointer> moreValues;
    int n = 0;

    // Consumes the caller's va_list, after which the caller may do nothing with it but va_end. The
    // list must end with a null token of pointer size; without one, va_arg reads past the
    // arguments passed.
    void collect(va_list args)
    {
        for (;;) {
            VtToken token = va_arg(args, VtToken);
            // Tested before the value is read, because the closing null token has no value after
            // it.
            if (!token)
                break;
            VtPointer value = va_arg(args, VtPointer);
            // True at most once, when pair 17 arrives with n at 16: the 16 inline pairs move to
            // the vectors, pair 17 is appended below, and n becomes 17. Later pairs go straight to
            // the vectors, which thus hold the whole list in order.
            if (n == InlineCount) {
                moreTokens.assign(inlineTokens, inlineTokens + n);
                moreValues.assign(inlineValues, inlineValues + n);
            }
            if (n < InlineCount) {
                inlineTokens[n] = token;
                inlineValues[n] = value;
            } else {
                moreTokens.push_back(token);
                moreValues.push_back(value);
            }
            ++n;
        }
    }
    VtInt count() const { return n; }
    // Must switch at the same n as collect(): 16 pairs are still inline, 17 are in the vector. The
    // pointer leads into this object and dies with it.
    VtToken* t() { return n == 0 ? nullptr : n <= InlineCount ? inlineTokens : moreTokens.data(); }
    VtPointer* v() { return n == 0 ? nullptr : n <= InlineCount ? inlineValues : moreValues.data(); }
};

} // namespace

// Left without a block of its own, since list must stay in scope for the forwarding call that
// follows. It has to expand inside the variadic function itself, with last naming its final named
// parameter, because va_start works only there.
#define VX_COLLECT(last)                                                                                               \
    ParamList list;                                                                                                    \
    va_list args;                                                                                                      \
    va_start(args, last);                                                                                              \
    list.collect(args);                                                                                                \
    va_end(args)

VxRenderer::VxRenderer(QObject* parent) : VxBase(parent), d(new Private) {}

VxRenderer::~VxRenderer()
{
    // Goes before d, so that getters of this class called while the handler is being destroyed
    // still find their state.
    delete d->iprHandler;
    delete d;
}

// Hands out the live object: changes made through the reference take effect at once, and no signal
// tells of them.
VxRendererMode& VxRenderer::getRendererMode() { return d->mode; }
const VxRendererMode& VxRenderer::getRendererMode() const { return d->mode; }

VxCamera* VxRenderer::getRenderCamera() const { return d->renderCamera.data(); }
void VxRenderer::setRenderCamera(VxCamera* camera) { d->renderCamera = camera; }

void VxRenderer::setIPRRenderHandler(VxIPRRenderHandler* handler)
{
    // Setting the same handler again must stop here, or the code below would delete the handler it
    // has just kept.
    if (handler == d->iprHandler)
        return;
    VxIPRRenderHandler* old = d->iprHandler;
    // Stored before setRenderer(), so a handler that asks the renderer for its handler at that
    // point already gets itself. Null is accepted and just drops the old one.
    d->iprHandler = handler;
    if (handler)
        handler->setRenderer(this);
    delete old;
}

VxIPRRenderHandler* VxRenderer::getIPRRenderHandler() const { return d->iprHandler; }

void VxRenderer::setShaderSearchPaths(const QStringList& paths) { d->shaderSearchPaths = paths; }

bool VxRenderer::render(VxRenderHandler*, VxCamera*, VxRenderOptions*) { return false; }
bool VxRenderer::customRender(VxRenderHandler*, VxCamera*, const QList<VxLight*>&, const QList<VxNode*>&,
                              VxRenderOptions*)
{
    return false;
}
// Reports failure at once through the empty file name, so whoever asked for the image still gets
// an outcome.
void VxRenderer::prepareImage(VxTexture* texture, const QString&) { imagePrepared(texture, QString()); }
QString VxRenderer::compileShader(const QString&, QString&) { return QString(); }
QString VxRenderer::compileShader(const QString& source)
{
    // The compiler's output is dropped here. The call is virtual, so overriding the two-argument
    // form is enough to serve both.
    QString output;
    return compileShader(source, output);
}
VxShaderDescription* VxRenderer::getShaderDescription(const QString&) { return nullptr; }
bool VxRenderer::bake(VxRenderHandler*, VxCamera*, VxLightIterator, VxNodeIterator, VxBakerOptions*) { return false; }
bool VxRenderer::shaderBakeRender(VxRenderHandler*, VxCamera*, const QList<VxLight*>&, VxNodeIterator, VxRenderOptions*)
{
    return false;
}
void VxRenderer::requestStop() {}
void VxRenderer::convertBakeFile(VxBakerOptions*, bool) {}
bool VxRenderer::textureConvert(VxRenderHandler*, VxCamera*, VxTextureConvertorOptions*) { return false; }
QString VxRenderer::getShaderCompilerPath() const { return QString(); }
QString VxRenderer::getTextureUtilityPath() const { return QString(); }
QStringList VxRenderer::getShaderSearchPaths() const { return d->shaderSearchPaths; }
QString VxRenderer::processShaderName(const QString& name) const { return name; }

QString VxRenderer::getShaderFileName(const QString& name) const
{
    // With extension "abc", "wood" becomes "wood.abc" and "wood.abc" stays as it is. The
    // comparison is case-sensitive, so "wood.ABC" becomes "wood.ABC.abc". An empty extension adds
    // nothing, not even the dot.
    const QString ext = getShaderExtension();
    const QString base = processShaderName(name);
    return ext.isEmpty() || base.endsWith(QLatin1Char('.') + ext) ? base : base + QLatin1Char('.') + ext;
}

QString VxRenderer::getShaderPath(const QString& name) const
{
    const QString file = getShaderFileName(name);
    // The order of the paths decides: the first folder that has the file wins. The virtual getter
    // is used, so a subclass can supply its own list. If no folder has the file, the result is an
    // empty string.
    for (const QString& dir : getShaderSearchPaths()) {
        QFileInfo info(QDir(dir), file);
        if (info.exists())
            return info.absoluteFilePath();
    }
    return QString();
}

QString VxRenderer::getShaderExtension() const { return QString(); }
bool VxRenderer::isRendering() const { return false; }
QString VxRenderer::getName() const { return QString(); }
VxNode* VxRenderer::getCurrentNode() const { return nullptr; }
VxOptionsFrame* VxRenderer::getOptionsFrame() { return nullptr; }
VtFilterFunc VxRenderer::getFilterFunction(int) const { return nullptr; }
void VxRenderer::killRender() {}

void VxRenderer::imagePrepared(const VxTexture* texture, const QString& preparedFile)
{
    Q_EMIT textureImagePrepared(texture, preparedFile);
}

void VxRenderer::imagePreparationCancelled(const VxTexture* texture)
{
    Q_EMIT textureImagePreparationCancelled(texture);
}

// A renderer that does not speak RenderMan ignores the interface.
VtContextHandle VxRenderer::ViBegin(VtToken) { return nullptr; }
void VxRenderer::ViEnd() {}
VtContextHandle VxRenderer::ViGetContext() { return nullptr; }
void VxRenderer::ViContext(VtContextHandle) {}
void VxRenderer::ViErrorHandler(VtErrorHandler) {}
VtToken VxRenderer::ViDeclare(const char* name, const char*) { return name; }
// The vi column of each row in the list picks one of the macros below. The header reads the same
// list in the same way, so declarations and definitions stay in step.
#define VX_RI_CALL(Name, shape, params, counts, own, method, args, vi) VX_RI_CAT(VX_VI_DEFINE_, vi)(Name, params, args)
// Rows marked own expand to nothing; their procedures have to be written by hand.
#define VX_VI_DEFINE_own(Name, params, args)
#define VX_VI_DEFINE_plain(Name, params, args)                                                                         \
    void VxRenderer::VX_VI_UNNAMED(Name, params, args) {}
#define VX_VI_DEFINE_checked(Name, params, args) VX_VI_DEFINE_plain(Name, params, args)
#include "rirequests.def"
// Returns a handle, which the generated bodies cannot do, as they all return void.
VtLightHandle VxRenderer::ViLightSourceV(VtToken, VtInt, VtToken[], VtPointer[]) { return nullptr; }
void VxRenderer::ViIlluminate(VtLightHandle, VtBoolean) {}
void VxRenderer::ViMotionBeginV(VtInt, VtFloat[]) {}

// ViOption(name, "a", &x, "b", &y, null token) calls ViOptionV with a count of 2. The arrays live
// in this call's frame, so a V form that needs them later must copy them. With no pairs, the count
// is 0 and both arrays are null.
void VxRenderer::ViOption(VtToken name, ...)
{
    VX_COLLECT(name);
    ViOptionV(name, list.count(), list.t(), list.v());
}
void VxRenderer::ViAttribute(VtToken name, ...)
{
    VX_COLLECT(name);
    ViAttributeV(name, list.count(), list.t(), list.v());
}
void VxRenderer::ViProjection(VtToken name, ...)
{
    VX_COLLECT(name);
    ViProjectionV(name, list.count(), list.t(), list.v());
}
void VxRenderer::ViHider(VtToken name, ...)
{
    VX_COLLECT(name);
    ViHiderV(name, list.count(), list.t(), list.v());
}
void VxRenderer::ViDisplay(const char* name, VtToken type, VtToken mode, ...)
{
    VX_COLLECT(mode);
    ViDisplayV(name, type, mode, list.count(), list.t(), list.v());
}
void VxRenderer::ViImager(VtToken name, ...)
{
    VX_COLLECT(name);
    ViImagerV(name, list.count(), list.t(), list.v());
}
void VxRenderer::ViCamera(VtToken name, ...)
{
    VX_COLLECT(name);
    ViCameraV(name, list.count(), list.t(), list.v());
}
VtLightHandle VxRenderer::ViLightSource(VtToken name, ...)
{
    VX_COLLECT(name);
    return ViLightSourceV(name, list.count(), list.t(), list.v());
}
void VxRenderer::ViSurface(VtToken name, ...)
{
    VX_COLLECT(name);
    ViSurfaceV(name, list.count(), list.t(), list.v());
}
void VxRenderer::ViMotionBegin(VtInt n, ...)
{
    // Here n gives the length and no null token ends the list. Floats passed through an ellipsis
    // arrive as double, so they are read as double and narrowed; an integer argument would be
    // misread. ViMotionBegin(2, 0.0, 0.5) passes on the times 0 and 0.5.
    std::vector<VtFloat> times;
    va_list args;
    va_start(args, n);
    for (VtInt i = 0; i < n; ++i)
        times.push_back(VtFloat(va_arg(args, double)));
    va_end(args);
    ViMotionBeginV(n, times.empty() ? nullptr : times.data());
}
void VxRenderer::ViSphere(VtFloat radius, VtFloat zmin, VtFloat zmax, VtFloat thetamax, ...)
{
    VX_COLLECT(thetamax);
    ViSphereV(radius, zmin, zmax, thetamax, list.count(), list.t(), list.v());
}
void VxRenderer::ViPolygon(VtInt nvertices, ...)
{
    VX_COLLECT(nvertices);
    ViPolygonV(nvertices, list.count(), list.t(), list.v());
}
void VxRenderer::ViPointsPolygons(VtInt npolys, VtInt nverts[], VtInt verts[], ...)
{
    VX_COLLECT(verts);
    ViPointsPolygonsV(npolys, nverts, verts, list.count(), list.t(), list.v());
}
void VxRenderer::ViPointsGeneralPolygons(VtInt npolys, VtInt nloops[], VtInt nverts[], VtInt verts[], ...)
{
    VX_COLLECT(verts);
    ViPointsGeneralPolygonsV(npolys, nloops, nverts, verts, list.count(), list.t(), list.v());
}
void VxRenderer::ViSubdivisionMesh(VtToken scheme, VtInt nfaces, VtInt nvertices[], VtInt vertices[], VtInt ntags,
                                   VtToken tags[], VtInt nargs[], VtInt intargs[], VtFloat floatargs[], ...)
{
    VX_COLLECT(floatargs);
    ViSubdivisionMeshV(scheme, nfaces, nvertices, vertices, ntags, tags, nargs, intargs, floatargs, list.count(),
                       list.t(), list.v());
}
void VxRenderer::ViReadArchive(VtToken name, void* callback, ...)
{
    // Pairs start after callback, so a null callback is not mistaken for the end of the list.
    VX_COLLECT(callback);
    ViReadArchiveV(name, callback, list.count(), list.t(), list.v());
}
void VxRenderer::ViEditBegin(VtToken kind, ...)
{
    VX_COLLECT(kind);
    ViEditBeginV(kind, list.count(), list.t(), list.v());
}
void VxRenderer::ViEditWorldBegin(VtToken name, ...)
{
    VX_COLLECT(name);
    ViEditWorldBeginV(name, list.count(), list.t(), list.v());
}
