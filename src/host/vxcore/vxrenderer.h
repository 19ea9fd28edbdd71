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

typedef QListIterator<VxLight*> VxLightIterator;
typedef QListIterator<VxNode*> VxNodeIterator;

// Base of every renderer the host can drive. The host calls the render
// operations on its main thread; a renderer that talks RenderMan also
// implements the Vi* procedures, which scene objects call to emit themselves.
class VXCORE_EXPORT VxRenderer : public VxBase
{
    Q_OBJECT

public:
    explicit VxRenderer(QObject* parent = nullptr);
    ~VxRenderer() override;

    VxRendererMode& getRendererMode();
    const VxRendererMode& getRendererMode() const;

    VxCamera* getRenderCamera() const;
    void setRenderCamera(VxCamera* camera);

    // Keeps the handler, gives it this renderer and destroys the one it replaces.
    void setIPRRenderHandler(VxIPRRenderHandler* handler);
    VxIPRRenderHandler* getIPRRenderHandler() const;

    void setShaderSearchPaths(const QStringList& paths);

    // --- operations the host drives --------------------------------------
    virtual bool render(VxRenderHandler* handler, VxCamera* camera, VxRenderOptions* options);
    virtual bool customRender(VxRenderHandler* handler, VxCamera* camera, const QList<VxLight*>& lights,
                              const QList<VxNode*>& nodes, VxRenderOptions* options);
    virtual void prepareImage(VxTexture* texture, const QString& fileName);
    virtual QString compileShader(const QString& source, QString& output);
    virtual QString compileShader(const QString& source);
    virtual VxShaderDescription* getShaderDescription(const QString& compiledShader);
    virtual bool bake(VxRenderHandler* handler, VxCamera* camera, VxLightIterator lights, VxNodeIterator nodes,
                      VxBakerOptions* options);
    virtual bool shaderBakeRender(VxRenderHandler* handler, VxCamera* camera, const QList<VxLight*>& lights,
                                  VxNodeIterator nodes, VxRenderOptions* options);
    virtual void requestStop();
    virtual void convertBakeFile(VxBakerOptions* options, bool wait);
    virtual bool textureConvert(VxRenderHandler* handler, VxCamera* camera, VxTextureConvertorOptions* options);
    virtual QString getShaderCompilerPath() const;
    virtual QString getTextureUtilityPath() const;
    virtual QStringList getShaderSearchPaths() const;
    virtual QString processShaderName(const QString& name) const;
    virtual QString getShaderPath(const QString& name) const;
    virtual QString getShaderFileName(const QString& name) const;
    virtual QString getShaderExtension() const;
    virtual bool isRendering() const;
    virtual QString getName() const;
    virtual VxNode* getCurrentNode() const;
    virtual VxOptionsFrame* getOptionsFrame();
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

    virtual void ViOptionV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViAttributeV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViAttributeBegin();
    virtual void ViAttributeEnd();
    virtual void ViTransformBegin();
    virtual void ViTransformEnd();
    virtual void ViIdentity();
    virtual void ViTransform(VtMatrix transform);
    virtual void ViConcatTransform(VtMatrix transform);
    virtual void ViTranslate(VtFloat dx, VtFloat dy, VtFloat dz);
    virtual void ViRotate(VtFloat angle, VtFloat dx, VtFloat dy, VtFloat dz);
    virtual void ViScale(VtFloat sx, VtFloat sy, VtFloat sz);
    virtual void ViCoordinateSystem(VtToken space);

    virtual void ViFormat(VtInt xres, VtInt yres, VtFloat aspect);
    virtual void ViScreenWindow(VtFloat left, VtFloat right, VtFloat bottom, VtFloat top);
    virtual void ViClipping(VtFloat hither, VtFloat yon);
    virtual void ViCropWindow(VtFloat xmin, VtFloat xmax, VtFloat ymin, VtFloat ymax);
    virtual void ViProjectionV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViPixelSamples(VtFloat xsamples, VtFloat ysamples);
    virtual void ViPixelFilter(VtFilterFunc function, VtFloat xwidth, VtFloat ywidth);
    virtual void ViExposure(VtFloat gain, VtFloat gamma);
    virtual void ViShadingRate(VtFloat size);
    virtual void ViShutter(VtFloat open, VtFloat close);
    virtual void ViSides(VtInt sides);
    virtual void ViHiderV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViDisplayV(const char* name, VtToken type, VtToken mode, VtInt n, VtToken tokens[],
                            VtPointer params[]);
    virtual void ViImagerV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViCameraV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);

    virtual void ViWorldBegin();
    virtual void ViWorldEnd();
    virtual VtLightHandle ViLightSourceV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViIlluminate(VtLightHandle light, VtBoolean onoff);
    virtual void ViSurfaceV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViColor(VtColor color);
    virtual void ViOpacity(VtColor color);
    virtual void ViMotionBeginV(VtInt n, VtFloat times[]);
    virtual void ViMotionEnd();

    virtual void ViSphereV(VtFloat radius, VtFloat zmin, VtFloat zmax, VtFloat thetamax, VtInt n, VtToken tokens[],
                           VtPointer params[]);
    virtual void ViPolygonV(VtInt nvertices, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViPointsPolygonsV(VtInt npolys, VtInt nverts[], VtInt verts[], VtInt n, VtToken tokens[],
                                   VtPointer params[]);
    virtual void ViPointsGeneralPolygonsV(VtInt npolys, VtInt nloops[], VtInt nverts[], VtInt verts[], VtInt n,
                                          VtToken tokens[], VtPointer params[]);
    virtual void ViSubdivisionMeshV(VtToken scheme, VtInt nfaces, VtInt nvertices[], VtInt vertices[], VtInt ntags,
                                    VtToken tags[], VtInt nargs[], VtInt intargs[], VtFloat floatargs[], VtInt n,
                                    VtToken tokens[], VtPointer params[]);
    virtual void ViReadArchiveV(VtToken name, void* callback, VtInt n, VtToken tokens[], VtPointer params[]);

    virtual void ViEditBeginV(VtToken kind, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViEditEnd();
    virtual void ViEditWorldBeginV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]);
    virtual void ViEditWorldEnd();

    // Variadic forms: (token, pointer to value) pairs ended by a null token.
    void ViOption(VtToken name, ...);
    void ViAttribute(VtToken name, ...);
    void ViProjection(VtToken name, ...);
    void ViHider(VtToken name, ...);
    void ViDisplay(const char* name, VtToken type, VtToken mode, ...);
    void ViImager(VtToken name, ...);
    void ViCamera(VtToken name, ...);
    VtLightHandle ViLightSource(VtToken name, ...);
    void ViSurface(VtToken name, ...);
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
    Q_DISABLE_COPY(VxRenderer)
    class Private;
    Private* d;
};
