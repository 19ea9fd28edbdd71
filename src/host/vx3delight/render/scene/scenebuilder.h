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

    void declare(const char* name, const char* declaration) override;
    void option(const char* name, const VxRiParamList& params) override;
    void attribute(const char* name, const VxRiParamList& params) override;
    void attributeBegin() override;
    void attributeEnd() override;
    void transformBegin() override;
    void transformEnd() override;
    void identity() override;
    void transform(const float m[4][4]) override;
    void concatTransform(const float m[4][4]) override;
    void translate(float dx, float dy, float dz) override;
    void rotate(float angle, float dx, float dy, float dz) override;
    void scale(float sx, float sy, float sz) override;
    void coordinateSystem(const char* space) override;
    void format(int xres, int yres, float aspect) override;
    void screenWindow(float left, float right, float bottom, float top) override;
    void clipping(float hither, float yon) override;
    void cropWindow(float xmin, float xmax, float ymin, float ymax) override;
    void projection(const char* name, const VxRiParamList& params) override;
    void pixelSamples(float xsamples, float ysamples) override;
    void pixelFilter(VxRiFilterFunc function, float xwidth, float ywidth) override;
    void exposure(float gain, float gamma) override;
    void shadingRate(float size) override;
    void shutter(float open, float close) override;
    void sides(int sides) override;
    void hider(const char* name, const VxRiParamList& params) override;
    void display(const char* name, const char* type, const char* mode, const VxRiParamList& params) override;
    void imager(const char* name, const VxRiParamList& params) override;
    void camera(const char* name, const VxRiParamList& params) override;
    void worldBegin() override;
    void worldEnd() override;
    void lightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params) override;
    void illuminate(VxRiLightHandle handle, int on) override;
    void surface(const char* name, const VxRiParamList& params) override;
    void color(const float rgb[3]) override;
    void opacity(const float rgb[3]) override;
    void motionBegin(int n, const float* times) override;
    void motionEnd() override;
    void sphere(float radius, float zmin, float zmax, float thetamax, const VxRiParamList& params) override;
    void polygon(int nvertices, const VxRiParamList& params) override;
    void pointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& params) override;
    void pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                               const VxRiParamList& params) override;
    void subdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices, int ntags,
                         const char* const* tags, const int* nargs, const int* intargs, const float* floatargs,
                         const VxRiParamList& params) override;
    void readArchive(const char* name, void* callback, const VxRiParamList& params) override;
    void editBegin(const char* kind, const VxRiParamList& params) override;
    void editEnd() override;
    void editWorldBegin(const char* name, const VxRiParamList& params) override;
    void editWorldEnd() override;
    // FrameBegin and FrameEnd; the other requests of the table are not drawn.
    void request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params) override;

private:
    // The primitives, their bases and trims, objects and depth of field, which
    // reach request(); false for another request.
    bool drawn(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params);

    class Private;
    Private* d;
};
