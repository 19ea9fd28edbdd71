#pragma once

// One description per RIB request: its name, the shape of its positional
// arguments, whether a parameter list follows, and the VxRiTarget call it
// makes. The RIB reader reads by it, the writer writes by it and the tests
// take their cases from it, so that a request of the common shapes is one
// entry here. Requests whose arguments depend on each other (meshes, light
// handles, declarations) have no call: the reader and the writer keep their
// own code for them, under the same entry.

#include "ritarget.h"

#include <string_view>

// In the order of the table.
enum class VxRiReq {
    Atmosphere,
    Attribute,
    AttributeBegin,
    AttributeEnd,
    Camera,
    Clipping,
    Color,
    ConcatTransform,
    CoordinateSystem,
    CropWindow,
    Declare,
    Deformation,
    Displacement,
    Display,
    EditBegin,
    EditEnd,
    EditWorldBegin,
    EditWorldEnd,
    Exposure,
    Exterior,
    Format,
    Hider,
    Identity,
    Illuminate,
    Imager,
    Interior,
    LightSource,
    MotionBegin,
    MotionEnd,
    Opacity,
    Option,
    PixelFilter,
    PixelSamples,
    PointsGeneralPolygons,
    PointsPolygons,
    Polygon,
    Projection,
    ReadArchive,
    Rotate,
    Scale,
    ScreenWindow,
    ShadingRate,
    Shutter,
    Sides,
    Sphere,
    SubdivisionMesh,
    Surface,
    Transform,
    TransformBegin,
    TransformEnd,
    Translate,
    WorldBegin,
    WorldEnd,
    Version,
};

// The positional arguments of one request, each kind in its own pool in
// the order the shape names them.
struct VxRiArgs
{
    float f[4] = {};
    int i[2] = {};
    const char* s[3] = {};
    const float* floats = nullptr; // a colour, a matrix or an array
    int count = 0;                 // of floats
    VxRiFilterFunc filter = nullptr;
};

struct VX3DELIGHT_EXPORT VxRiRequest
{
    VxRiReq id;
    std::string_view name;
    // One letter per positional argument: f a float, i an integer, s a string,
    // c a colour (three floats), m a matrix (sixteen), a an array of floats of
    // any length, p a pixel filter's name.
    std::string_view shape;
    bool params;  // a parameter list follows
    bool quadric; // its parameters are counted as a quadric's
    void (*call)(VxRiTarget& target, const VxRiArgs& args, const VxRiParamList& params);

    static const VxRiRequest& of(VxRiReq id);
    // By RIB name; null when the name is no request.
    static const VxRiRequest* find(std::string_view name);
    static const VxRiRequest* begin();
    static const VxRiRequest* end();
};
