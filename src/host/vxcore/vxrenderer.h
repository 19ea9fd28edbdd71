#pragma once

#include "vxbase.h"
#include "vxcore_export.h"
#include "vxrenderermode.h"
#include "vxri.h"

#include <QList>
#include <QListIterator>
#include <QPointer>
#include <QString>
#include <QStringList>

class VxCamera;
class VxIPRRenderHandler;
class VxLight;
class VxNode;
class VxOptionsFrame;
class VxRenderHandler;
class VxRenderOptions;
class VxBakerOptions;
class VxTextureConvertorOptions;
class VxShaderDescription;
class VxShape;
class VxTexture;

// How the renderer interface names the positional arguments of a request of
// the list (rirequests.def), with (VX_VI_DECL_) and without (VX_VI_TYPE_) their names.
#define VX_VI_DECL_N(name, slot)
#define VX_VI_DECL_F(name, slot) VtFloat name
#define VX_VI_DECL_I(name, slot) VtInt name
#define VX_VI_DECL_B(name, slot) VtBoolean name
#define VX_VI_DECL_S(name, slot) VtToken name
#define VX_VI_DECL_M(name, slot) VtMatrix name
#define VX_VI_DECL_C(name, slot) VtColor name
#define VX_VI_DECL_FN(name, slot) VtFilterFunc name
#define VX_VI_DECL_H(name, slot) VtLightHandle name
#define VX_VI_DECL_FV(name, slot) VtFloat name[]
#define VX_VI_DECL_IV(name, slot) VtInt name[]
#define VX_VI_DECL_SV(name, slot) VtToken name[]
#define VX_VI_DECL_P(name, slot) void* name
#define VX_VI_TYPE_N(name, slot)
#define VX_VI_TYPE_F(name, slot) VtFloat
#define VX_VI_TYPE_I(name, slot) VtInt
#define VX_VI_TYPE_B(name, slot) VtBoolean
#define VX_VI_TYPE_S(name, slot) VtToken
#define VX_VI_TYPE_M(name, slot) VtMatrix
#define VX_VI_TYPE_C(name, slot) VtColor
#define VX_VI_TYPE_FN(name, slot) VtFilterFunc
#define VX_VI_TYPE_H(name, slot) VtLightHandle
#define VX_VI_TYPE_FV(name, slot) VtFloat[]
#define VX_VI_TYPE_IV(name, slot) VtInt[]
#define VX_VI_TYPE_SV(name, slot) VtToken[]
#define VX_VI_TYPE_P(name, slot) void*
#define VX_VI_NAME_0(Name) Vi##Name
#define VX_VI_NAME_1(Name) Vi##Name##V
#define VX_VI_PARAMS_0(view, args) VX_RI_MAP(view, args)
#define VX_VI_PARAMS_1(view, args) VX_RI_MAP(view, args), VtInt n, VtToken tokens[], VtPointer params[]
#define VX_VI_TYPES_0(args) VX_RI_MAP(VX_VI_TYPE_, args)
#define VX_VI_TYPES_1(args) VX_RI_MAP(VX_VI_TYPE_, args), VtInt, VtToken[], VtPointer[]
// The procedure's name and parameters, and the same without parameter names.
#define VX_VI_SIGNATURE(Name, params, args)                                                                            \
    VX_RI_CAT(VX_VI_NAME_, params)(Name)(VX_RI_CAT(VX_VI_PARAMS_, params)(VX_VI_DECL_, args))
#define VX_VI_UNNAMED(Name, params, args) VX_RI_CAT(VX_VI_NAME_, params)(Name)(VX_RI_CAT(VX_VI_TYPES_, params)(args))

// A QListIterator holds its own implicitly shared copy of the list. Passing one by value lets a
// renderer advance it without moving the caller's position, but the lights and nodes are still the
// same objects.
typedef QListIterator<VxLight*> VxLightIterator;
typedef QListIterator<VxNode*> VxNodeIterator;

// Base of every renderer the host can drive. The host calls the render
// operations on its main thread; a renderer that talks RenderMan also
// implements the Vi* procedures, which scene objects call to emit themselves.
class VXCORE_EXPORT VxRenderer : public VxBase
{
    Q_OBJECT

public:
    // The parent is passed on to the base class; no camera and no interactive handler are set yet.
    explicit VxRenderer(QObject* parent = nullptr);
    ~VxRenderer() override;

    // The non-const form gives write access to the renderer's own mode, and the reference is valid
    // only while the renderer lives.
    VxRendererMode& getRendererMode();
    const VxRendererMode& getRendererMode() const;

    // Null if no camera was set or if it has been destroyed since, so test the result before use.
    VxCamera* getRenderCamera() const;
    // The renderer does not take ownership, and null clears the camera.
    void setRenderCamera(VxCamera* camera);

    // Keeps the handler, gives it this renderer and destroys the one it replaces.
    void setIPRRenderHandler(VxIPRRenderHandler* handler);
    // Still owned by the renderer: don't delete it, and don't keep the pointer across a call to
    // setIPRRenderHandler().
    VxIPRRenderHandler* getIPRRenderHandler() const;

    // Replaces the whole list. Order matters, as getShaderPath() takes the first match.
    void setShaderSearchPaths(const QStringList& paths);

    // --- operations the host drives --------------------------------------
    virtual bool render(VxRenderHandler* handler, VxCamera* camera, VxRenderOptions* options);
    // Takes the lights and nodes to use as explicit lists, where render() gets only a camera and
    // options.
    virtual bool customRender(VxRenderHandler* handler, VxCamera* camera, const QList<VxLight*>& lights,
                              const QList<VxNode*>& nodes, VxRenderOptions* options);
    // The outcome comes through textureImagePrepared() and not as a return value. An override has
    // to call imagePrepared() for success and for failure, or listeners never hear of the texture.
    virtual void prepareImage(VxTexture* texture, const QString& fileName);
    // The form to override. The default returns an empty string and leaves output untouched.
    virtual QString compileShader(const QString& source, QString& output);
    // Overriding just one compileShader() in a subclass hides the other from calls made through
    // the subclass type; a using declaration makes both visible again.
    virtual QString compileShader(const QString& source);
    // The default returns null, so callers need to be ready for a renderer that offers no
    // description.
    virtual VxShaderDescription* getShaderDescription(const QString& compiledShader);
    virtual bool bake(VxRenderHandler* handler, VxCamera* camera, VxLightIterator lights, VxNodeIterator nodes,
                      VxBakerOptions* options);
    virtual bool shaderBakeRender(VxRenderHandler* handler, VxCamera* camera, const QList<VxLight*>& lights,
                                  VxNodeIterator nodes, VxRenderOptions* options);
    // The default does nothing, so a caller can't take its return as a sign that rendering has
    // ended.
    virtual void requestStop();
    virtual void convertBakeFile(VxBakerOptions* options, bool wait);
    virtual bool textureConvert(VxRenderHandler* handler, VxCamera* camera, VxTextureConvertorOptions* options);
    virtual QString getShaderCompilerPath() const;
    virtual QString getTextureUtilityPath() const;
    // The default returns what setShaderSearchPaths() stored. An override can add directories of
    // its own, and getShaderPath() will search them because it asks here.
    virtual QStringList getShaderSearchPaths() const;
    // First step of turning a shader name into a file: applied before the extension is added. The
    // default returns the name unchanged.
    virtual QString processShaderName(const QString& name) const;
    // Builds on getShaderFileName() and getShaderSearchPaths(), so overriding either of those, or
    // the two below them, is often enough.
    virtual QString getShaderPath(const QString& name) const;
    virtual QString getShaderFileName(const QString& name) const;
    // Given without the leading dot, which getShaderFileName() inserts. The default is empty,
    // which leaves names without an extension.
    virtual QString getShaderExtension() const;
    virtual bool isRendering() const;
    virtual QString getName() const;
    virtual VxNode* getCurrentNode() const;
    virtual VxOptionsFrame* getOptionsFrame();
    // The default returns null for any filter number.
    virtual VtFilterFunc getFilterFunction(int filter) const;

    // --- the renderer interface -------------------------------------------
    // Procedures that take a parameter list come in a V form (count, tokens,
    // value pointers), which a renderer implements, and a variadic form taking
    // (token, pointer) pairs ended by a null token, which forwards to it.
    virtual VtContextHandle ViBegin(VtToken name);
    virtual void ViEnd();
    virtual VtContextHandle ViGetContext();
    virtual void ViContext(VtContextHandle handle);
    virtual void ViErrorHandler(VtErrorHandler handler);
    virtual VtToken ViDeclare(const char* name, const char* declaration);

    // Every other procedure of the list of requests (rirequests.def): Vi and
    // the request's name, with a V after it when a parameter list follows.
#define VX_RI_CALL(Name, shape, params, counts, own, method, args, vi) VX_RI_CAT(VX_VI_DECLARE_, vi)(Name, params, args)
#define VX_VI_DECLARE_own(Name, params, args)
#define VX_VI_DECLARE_plain(Name, params, args) virtual void VX_VI_SIGNATURE(Name, params, args);
#define VX_VI_DECLARE_checked(Name, params, args) VX_VI_DECLARE_plain(Name, params, args)
#include "rirequests.def"
#undef VX_VI_DECLARE_own
#undef VX_VI_DECLARE_plain
#undef VX_VI_DECLARE_checked
    virtual VtLightHandle ViLightSourceV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViIlluminate(VtLightHandle light, VtBoolean onoff);
    virtual void ViMotionBeginV(VtInt n, VtFloat times[]);

    // Variadic forms: (token, pointer to value) pairs ended by a null token.
    void ViOption(VtToken name, ...);
    // The variadic forms are not virtual: a renderer changes their effect by overriding the
    // matching V form.
    void ViAttribute(VtToken name, ...);
    void ViProjection(VtToken name, ...);
    void ViHider(VtToken name, ...);
    void ViDisplay(const char* name, VtToken type, VtToken mode, ...);
    void ViImager(VtToken name, ...);
    void ViCamera(VtToken name, ...);
    VtLightHandle ViLightSource(VtToken name, ...);
    void ViSurface(VtToken name, ...);
    // Takes n times as floating-point values, with no tokens and no null at the end.
    void ViMotionBegin(VtInt n, ...);
    void ViSphere(VtFloat radius, VtFloat zmin, VtFloat zmax, VtFloat thetamax, ...);
    void ViPolygon(VtInt nvertices, ...);
    void ViPointsPolygons(VtInt npolys, VtInt nverts[], VtInt verts[], ...);
    void ViPointsGeneralPolygons(VtInt npolys, VtInt nloops[], VtInt nverts[], VtInt verts[], ...);
    void ViSubdivisionMesh(VtToken scheme, VtInt nfaces, VtInt nvertices[], VtInt vertices[], VtInt ntags,
                           VtToken tags[], VtInt nargs[], VtInt intargs[], VtFloat floatargs[], ...);
    void ViReadArchive(VtToken name, void* callback, ...);
    void ViEditBegin(VtToken kind, ...);
    void ViEditWorldBegin(VtToken name, ...);

public Q_SLOTS:
    // A virtual slot, so a signal connected to it reaches the override of the concrete renderer.
    // The default does nothing.
    virtual void killRender();

Q_SIGNALS:
    // Emitted by a shape as it begins to emit itself to this renderer.
    void shapeRenderBeginning(VxShape* shape);
    void aboutToRender(VxRenderer* renderer);
    void renderFinished(VxRenderer* renderer);
    // Emitted by imagePrepared(): an empty file means the preparation failed.
    void textureImagePrepared(const VxTexture* texture, const QString& preparedFile);
    // Emitted by imagePreparationCancelled(): the texture has no outcome, and may be asked again.
    void textureImagePreparationCancelled(const VxTexture* texture);

protected:
    // Tells the host the outcome of preparing one texture.
    void imagePrepared(const VxTexture* texture, const QString& preparedFile);
    // Tells the host that a preparation it asked for was given up (a stop, a cleared scene).
    void imagePreparationCancelled(const VxTexture* texture);

private:
    // The destructor deletes d and the handler, so a copy sharing them would delete both twice.
    Q_DISABLE_COPY(VxRenderer)
    class Private;
    // Owned; created in the constructor and valid for the renderer's whole life, so methods use it
    // without a null check.
    Private* d;
};
