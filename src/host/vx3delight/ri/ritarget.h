#pragma once

// The requests of the renderer interface as one abstract target. The RIB
// writer prints them, the scene builder of a render context records them, and
// a RIB reader drives either one, so the three meet in this interface. Only
// plain types: this layer knows nothing of the host SDK.

#include "ritokens.h"

enum class VxRiReq;
struct VxRiArgs;

typedef float (*VxRiFilterFunc)(float x, float y, float xwidth, float ywidth);

// A light handle as a context hands it out: a name given as "__handleid", or
// a number made up by the context (printed as an integer in RIB).
struct VxRiLightHandle
{
    const char* text = nullptr;
    bool numbered = false;
};

class VX3DELIGHT_EXPORT VxRiTarget
{
public:
    virtual ~VxRiTarget();

    virtual void declare(const char* name, const char* declaration) = 0;
    virtual void option(const char* name, const VxRiParamList& params) = 0;
    virtual void attribute(const char* name, const VxRiParamList& params) = 0;
    virtual void attributeBegin() = 0;
    virtual void attributeEnd() = 0;
    virtual void transformBegin() = 0;
    virtual void transformEnd() = 0;
    virtual void identity() = 0;
    virtual void transform(const float m[4][4]) = 0;
    virtual void concatTransform(const float m[4][4]) = 0;
    virtual void translate(float dx, float dy, float dz) = 0;
    virtual void rotate(float angle, float dx, float dy, float dz) = 0;
    virtual void scale(float sx, float sy, float sz) = 0;
    virtual void coordinateSystem(const char* space) = 0;

    virtual void format(int xres, int yres, float aspect) = 0;
    virtual void screenWindow(float left, float right, float bottom, float top) = 0;
    virtual void clipping(float hither, float yon) = 0;
    virtual void cropWindow(float xmin, float xmax, float ymin, float ymax) = 0;
    virtual void projection(const char* name, const VxRiParamList& params) = 0;
    virtual void pixelSamples(float xsamples, float ysamples) = 0;
    virtual void pixelFilter(VxRiFilterFunc function, float xwidth, float ywidth) = 0;
    virtual void exposure(float gain, float gamma) = 0;
    virtual void shadingRate(float size) = 0;
    virtual void shutter(float open, float close) = 0;
    virtual void sides(int sides) = 0;
    virtual void hider(const char* name, const VxRiParamList& params) = 0;
    virtual void display(const char* name, const char* type, const char* mode, const VxRiParamList& params) = 0;
    virtual void imager(const char* name, const VxRiParamList& params) = 0;
    virtual void camera(const char* name, const VxRiParamList& params) = 0;

    virtual void worldBegin() = 0;
    virtual void worldEnd() = 0;
    // params still hold "__handleid" when it was given; handle already reflects it.
    virtual void lightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params) = 0;
    virtual void illuminate(VxRiLightHandle handle, int on) = 0;
    virtual void surface(const char* name, const VxRiParamList& params) = 0;
    virtual void color(const float rgb[3]) = 0;
    virtual void opacity(const float rgb[3]) = 0;
    virtual void motionBegin(int n, const float* times) = 0;
    virtual void motionEnd() = 0;

    virtual void sphere(float radius, float zmin, float zmax, float thetamax, const VxRiParamList& params) = 0;
    virtual void polygon(int nvertices, const VxRiParamList& params) = 0;
    virtual void pointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& params) = 0;
    virtual void pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                                       const VxRiParamList& params) = 0;
    // nargs holds two counts per tag: integer arguments, then float arguments.
    virtual void subdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices, int ntags,
                                 const char* const* tags, const int* nargs, const int* intargs, const float* floatargs,
                                 const VxRiParamList& params) = 0;
    virtual void readArchive(const char* name, void* callback, const VxRiParamList& params) = 0;

    virtual void editBegin(const char* kind, const VxRiParamList& params) = 0;
    virtual void editEnd() = 0;
    virtual void editWorldBegin(const char* name, const VxRiParamList& params) = 0;
    virtual void editWorldEnd() = 0;

    // Every other request, as its entry in the request table describes it
    // (rirequests.h). A target that does nothing with one ignores it.
    virtual void request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params);
};
