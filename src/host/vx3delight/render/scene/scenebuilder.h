#pragma once

// Records the requests a render context receives into a VxRiScene, keeping
// the graphics state (transformation and attribute stacks, motion blocks) the
// way RenderMan defines it. Rendering starts at worldEnd through the hook, so
// the renderer plugs in there without this class knowing it.
// The transformation at WorldBegin becomes the camera's; inside the world,
// Identity and Transform are relative to world space. Options given inside
// the world are reported and ignored.
//
// Edit blocks, once an editable render runs (setLive): the requests of an
// "option", "light" or "attribute" block are recorded, not applied, and
// handed to the edit hook at EditEnd, which applies them with applyEdit
// while no one reads the scene. A "suspendrendering" block tells the suspend
// hook when it opens and closes; other blocks may be opened inside it.
// Inside an edit the transformation starts at the identity: camera space in
// an option edit (ended by Camera "world"), world space otherwise. Blocks of
// another kind, blocks opened with no editable render, and blocks nested in
// an edit are reported, and their requests are dropped.

#include "riscene.h"

#include <functional>

// What one edit block said.
struct VxRiSceneEdit
{
    std::string kind;  // "option", "light" or "attribute"
    std::string scope; // "exactscopename": the attribute scope it changes; empty: every one
    bool optionsChanged = false;
    VxRiOptions options; // the options as the edit left them
    bool cameraGiven = false;
    VxRiMovingMatrix worldToCamera; // Camera "world"
    std::map<std::string, VxRiMovingMatrix> cameras;
    std::map<std::string, VxRiMovingMatrix> coordinateSystems;
    std::vector<VxRiLight> lights; // declared or declared again
    // In order, over every attribute state of the scope (Illuminate among them).
    std::vector<std::function<void(VxRiAttributes&)>> attributeChanges;
};

class VX3DELIGHT_EXPORT VxRiSceneBuilder : public VxRiTarget
{
public:
    explicit VxRiSceneBuilder(VxRiErrorSink errors = VxRiErrorSink());
    ~VxRiSceneBuilder() override;
    VxRiSceneBuilder(const VxRiSceneBuilder&) = delete;
    VxRiSceneBuilder& operator=(const VxRiSceneBuilder&) = delete;

    const VxRiScene& scene() const;
    // Called at WorldEnd with the complete scene.
    void setWorldEndHook(std::function<void(const VxRiScene&)> hook);

    // An editable render reads the scene: from now on only edits change it.
    void setLive(bool live);
    bool isLive() const;
    // Inside an edit block whose requests are recorded, or inside one whose requests are dropped.
    bool isRecording() const;
    bool isIgnoring() const;
    void setEditHook(std::function<void(const VxRiSceneEdit&)> hook);
    void setSuspendHook(std::function<void(bool suspended)> hook);
    // Changes the scene as the edit says; nothing may read the scene meanwhile.
    void applyEdit(const VxRiSceneEdit& edit);

    // Every request, by one switch over its id.
    void request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params) override;

private:
    void onOption(const char* name, const VxRiParamList& params);
    void onAttribute(const char* name, const VxRiParamList& params);
    void onAttributeBegin();
    void onAttributeEnd();
    void onTransformBegin();
    void onTransformEnd();
    void onIdentity();
    void onTransform(const float m[4][4]);
    void onConcatTransform(const float m[4][4]);
    void onTranslate(float dx, float dy, float dz);
    void onRotate(float angle, float dx, float dy, float dz);
    void onScale(float sx, float sy, float sz);
    void onCoordinateSystem(const char* space);
    void onFormat(int xres, int yres, float aspect);
    void onScreenWindow(float left, float right, float bottom, float top);
    void onClipping(float hither, float yon);
    void onCropWindow(float xmin, float xmax, float ymin, float ymax);
    void onProjection(const char* name, const VxRiParamList& params);
    void onPixelSamples(float xsamples, float ysamples);
    void onPixelFilter(VxRiFilterFunc function, float xwidth, float ywidth);
    void onExposure(float gain, float gamma);
    void onShadingRate(float size);
    void onShutter(float open, float close);
    void onSides(int sides);
    void onHider(const char* name, const VxRiParamList& params);
    void onDisplay(const char* name, const char* type, const char* mode, const VxRiParamList& params);
    void onImager(const char* name, const VxRiParamList& params);
    void onCamera(const char* name, const VxRiParamList& params);
    void onWorldBegin();
    void onWorldEnd();
    void onLightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params);
    void onIlluminate(VxRiLightHandle handle, int on);
    void onSurface(const char* name, const VxRiParamList& params);
    void onColor(const float rgb[3]);
    void onOpacity(const float rgb[3]);
    void onMotionBegin(int n, const float* times);
    void onMotionEnd();
    void onSphere(float radius, float zmin, float zmax, float thetamax, const VxRiParamList& params);
    void onPolygon(int nvertices, const VxRiParamList& params);
    void onPointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& params);
    void onPointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                                 const VxRiParamList& params);
    void onSubdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices, int ntags,
                           const char* const* tags, const int* nargs, const int* intargs, const float* floatargs,
                           const VxRiParamList& params);
    void onReadArchive(const char* name, void* callback, const VxRiParamList& params);
    void onEditBegin(const char* kind, const VxRiParamList& params);
    void onEditEnd();
    void onEditWorldBegin(const char* name, const VxRiParamList& params);
    void onEditWorldEnd();
    void onAreaLightSource(const VxRiArgs& args, const VxRiParamList& params);
    void onCoordSysTransform(const char* space);
    void onFrame(VxRiReq id);

    // The primitives, their bases and trims, objects and depth of field, which
    // reach request(); false for another request.
    bool drawn(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params);

    class Private;
    Private* d;
};
