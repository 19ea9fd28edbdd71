#pragma once

#include "vx3delightdll.h"

#include "vxelement.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>

#include <atomic>

class QEvent;
class QTimer;
class VxDelightIPRContext;
class VxDelightProcess;
class VxIPRRenderHandler;
class VxMaterial;
class VxShape;
class VxDelightRenderOptionsHelper;
class VxProgress;
class VxRenderHandler;
class VxRenderOptions;
class VxRenderSettings;

// The 3Delight renderer as the host sees it. The host creates it through the
// plug-in's class factory and drives it through VxRenderer's operations; the
// RenderMan calls it makes go to its Vx3DelightDll base.
class VxDelightRenderer : public Vx3DelightDll
{
    Q_OBJECT

public:
    VxDelightRenderer();
    ~VxDelightRenderer() override;

    // --- host operations ------------------------------------------------------
    bool render(VxRenderHandler* handler, VxCamera* camera, VxRenderOptions* options) override;
    bool customRender(VxRenderHandler* handler, VxCamera* camera, const QList<VxLight*>& lights,
                      const QList<VxNode*>& nodes, VxRenderOptions* options) override;
    void prepareImage(VxTexture* texture, const QString& fileName) override;
    QString compileShader(const QString& source, QString& output) override;
    using VxRenderer::compileShader;
    VxShaderDescription* getShaderDescription(const QString& compiledShader) override;
    // Along the host's shader search paths, then among the standard shaders, as a render looks.
    QString getShaderPath(const QString& name) const override;
    void killRender() override;
    bool bake(VxRenderHandler* handler, VxCamera* camera, VxLightIterator lights, VxNodeIterator nodes,
              VxBakerOptions* options) override;
    bool shaderBakeRender(VxRenderHandler* handler, VxCamera* camera, const QList<VxLight*>& lights,
                          VxNodeIterator nodes, VxRenderOptions* options) override;
    void requestStop() override;
    void convertBakeFile(VxBakerOptions* options, bool wait) override;
    bool textureConvert(VxRenderHandler* handler, VxCamera* camera, VxTextureConvertorOptions* options) override;
    QString getShaderCompilerPath() const override;
    QString getTextureUtilityPath() const override;
    QString getShaderExtension() const override;
    bool isRendering() const override;
    QString getName() const override;
    VxNode* getCurrentNode() const override;
    VxOptionsFrame* getOptionsFrame() override;
    VtFilterFunc getFilterFunction(int filter) const override;

    bool isIPRRendering() const override;

    // Tool paths in the host's utilities folder.
    virtual QString getRIBDependsPath() const;

    // The low-disk-space question every driver asks first: true to go on rendering.
    bool checkDiskSpace();

    // --- frame building blocks shared by the drivers (batch/) -----------------
    // Options, hider, filter, exposure, shutter and display of a frame; options
    // may be the baker's or the texture converter's, which changes a few steps.
    void emitFrameOptions(VxRenderOptions* options, VxRenderHandler* handler);
    void emitShaderSearchPath();
    QString buildShaderSearchPath() const;
    // The pieces of the frame options an interactive frame shares, in frame order:
    // bucket order and size; standard atmosphere, ray depths and bias; the
    // stopper; exposure, shading rate, samples, sides and the shutter; the
    // framebuffer display with the bucket callback (or the bake's).
    void emitBucketOptions();
    void emitTraceOptions(int depth);
    void emitStopper();
    void emitImageOptions(const VxRenderOptions& options);
    void emitHostDisplay(bool bakeProgress);
    void emitEnvironmentSpace();
    void emitCropWindow(VxRenderHandler* handler);
    // Before the world of a frame: the backdrop (or no imager), the camera at
    // the handler's image size, and the crop window of a region render.
    void emitBackdropAndCamera(VxRenderSettings& settings, VxRenderHandler* handler, VxCamera* camera);
    // Whether a frame of this render handler is written to the RIB file of the settings.
    static bool isRenderToRIB(VxRenderOptions* options, VxRenderHandler* handler);

    // --- batch frames (batch/) ------------------------------------------------
    // Renders a still or a sequence through the handler; false when cancelled or a frame failed.
    bool doRender(VxRenderHandler* handler, VxCamera* camera, VxLightIterator lights, VxNodeIterator nodes,
                  VxRenderOptions* options);
    // One frame: shadow maps, then the frame's context, options, camera, lights and nodes, then the
    // world. False only when the world could not be rendered; a stop returns true.
    bool renderFrame(VxRenderHandler* handler, VxCamera* camera, VxLightIterator& lights, VxNodeIterator& nodes,
                     VxRenderOptions* options);
    void emitLights(VxLightIterator& lights, const QStringList& shadowMaps, VxCamera* camera,
                    VxRenderSettings& settings, VxProgress* progress);
    // The nodes in emission order: higher render priority first, ties in iterator order.
    QList<VxNode*> collectNodes(VxNodeIterator& nodes);
    // False when a stop was asked for during emission.
    bool emitNodes(VxNodeIterator& nodes, VxRenderSettings& settings, VxProgress* progress);
    // One map per light that casts shadow-map shadows; shadowMaps gets one entry per light, empty
    // for a light without a map. False when a map could not be written; a stop returns true.
    bool createShadowMaps(VxRenderHandler* handler, VxCamera* camera, VxLightIterator& lights, VxNodeIterator& nodes,
                          QStringList& shadowMaps, VxRenderOptions* options);
    static void removeShadowFiles(const QStringList& shadowMaps);
    // Runs ribdepends over the RIB file into the folder beside it.
    void collectRIBDependencies(const QString& ribFile);

    // --- baking and texture conversion (bake/) --------------------------------
    bool doBake(VxRenderHandler* handler, VxCamera* camera, VxLightIterator lights, VxNodeIterator nodes,
                VxBakerOptions* options);
    bool bakeFrame(VxRenderHandler* handler, VxCamera* camera, VxLightIterator& lights, VxNodeIterator& nodes,
                   VxBakerOptions* options, const QStringList& shadowMaps);
    // Aims the camera at the nodes from the iterator's position on, and emits it.
    void setupBakeCamera(VxCamera* camera, VxRenderSettings& settings, VxNodeIterator& nodes, float width,
                         float height);
    // Every bake file of the converter's folder into an image; false when cancelled.
    bool saveConvertedTextures(VxTextureConvertorOptions* options);
    bool doTextureConversion(VxRenderHandler* handler, VxCamera* camera, VxNodeIterator nodes,
                             VxTextureConvertorOptions* options);
    bool convertFrame(VxRenderHandler* handler, VxCamera* camera, VxNodeIterator& nodes,
                      VxTextureConvertorOptions* options);
    // An orthographic view down z of the nodes from the iterator's position on.
    void setupConversionCamera(VxRenderSettings& settings, VxNodeIterator& nodes, float width, float height);

    // --- image preparation (tools/) -------------------------------------------
    // Hands back textures another renderer prepared, once after each change of the active renderer.
    void rePrepImagesIfNeeded();
    // The step every driver runs before it emits anything; failures are logged with logLine.
    void prepareImages(const QString& logLine);
    // Takes the process over and starts it when one of the queue's places is free.
    void queuePendingProc(VxDelightProcess* process);
    // A stop or the renderer's end: the queued preparations are dropped, the running ones
    // terminated and their partial files removed; the host hears of each as cancelled.
    void cancelImagePreparation();

    // --- interactive renders (ipr/) ---------------------------------------------
    // Start an editable, progressive render that refines on after they return
    // true; the IPR handler receives its progress, the render handler its image.
    bool doIPRRenderScene(VxIPRRenderHandler* iprHandler, VxRenderHandler* handler, VxCamera* camera,
                          const VxRenderOptions& options);
    bool doIPRRenderLists(VxIPRRenderHandler* iprHandler, VxRenderHandler* handler, VxCamera* camera,
                          const QList<VxLight*>& lights, const QList<VxNode*>& nodes, const VxRenderOptions& options);
    bool doIPRRender(VxIPRRenderHandler* iprHandler, VxRenderHandler* handler, VxCamera* camera, int lightCount,
                     VxLightIterator lights, int nodeCount, VxNodeIterator nodes, const VxRenderOptions& options);
    // Options, hider, filter, exposure, shutter and display of an interactive frame.
    void emitIPROptions(const VxRenderOptions& options);
    // Edits of the running interactive render; each does nothing without one.
    void updateIPRCamera(VxCamera* camera);
    void updateIPRLight(VxLight* light, bool isNew);
    void switchIPRLightOff(const QString& lightID);
    void updateIPRMaterial(VxNode* node, VxShape* shape, VxMaterial* material);

    // Hands every stored image block to the handler, in full-image coordinates.
    void flushRenderData(VxRenderHandler* handler);
    // Renders the current context's world on a thread of its own; returns when it has ended.
    void runWorldOnThread(VxRenderHandler* handler);
    // runWorldOnThread with the renderer's messages shown while it runs.
    bool renderWorld(VxRenderHandler* handler);

public Q_SLOTS:
    void resetIPRHandler();
    void addRenderElements(VxElementList& list);

private Q_SLOTS:
    void delightProcessFinished(VxDelightProcess* process);
    void startPendingProc();
    void postErrorEvent();
    void clearPendingProcs();
    void handleActiveRenderChanged();

protected:
    bool event(QEvent* event) override;

public:
    // State shared by the operations, each defined in the folder of its subsystem.
    bool rendering;
    bool iprRendering;
    bool iprEditing;
    bool imagesNeedRePrep;
    VxNode* currentNode;
    int runningProcCount;
    QList<VxDelightProcess*> pendingProcs;
    // Started from the queue and not finished yet.
    QList<QPointer<VxDelightProcess>> runningProcs;
    QTimer* pendingProcTimer;
    QTimer* errorTimer;
    QPointer<VxRenderHandler> renderHandler;
    VxDelightIPRContext* iprContext;
    VxDelightRenderOptionsHelper* optionsHelper;

private:
    // The flush-event chain of an interactive render waits on flushTimer between
    // events: the next one is posted once blocks are stored, no sooner than 10 ms
    // after the last flush and no later than 50 ms (displaydata.cpp).
    void flushTimerFired();
    void dropPreparation(VxDelightProcess* process);
    // Ends the flush-event chain of an interactive render that has ended,
    // handing its handler what the render delivered last: no event or timer
    // of the chain may outlive it and hand a later render's blocks to it.
    void endFlushChain();
    QTimer* flushTimer;
    QElapsedTimer sinceFlush;
};

// A stop of the current render, bake or conversion has been asked for. Read
// and written without a lock by the main thread and the renderer's callbacks.
extern std::atomic<bool> stopRequested;
// The progress object of the frame being rendered, or null.
extern VxProgress* currentProgress;
