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
    AreaLightSource,
    ArchiveBegin,
    ArchiveEnd,
    Atmosphere,
    Attribute,
    AttributeBegin,
    AttributeEnd,
    Basis,
    Blobby,
    Bound,
    Camera,
    Clipping,
    ClippingPlane,
    Color,
    ColorSamples,
    ConcatTransform,
    Cone,
    CoordSysTransform,
    CoordinateSystem,
    CropWindow,
    Curves,
    Cylinder,
    Declare,
    Deformation,
    DepthOfField,
    Detail,
    DetailRange,
    Disk,
    Displacement,
    Display,
    DisplayChannel,
    EditBegin,
    EditEnd,
    EditWorldBegin,
    EditWorldEnd,
    Else,
    ElseIf,
    ErrorHandler,
    Exposure,
    Exterior,
    Format,
    FrameAspectRatio,
    FrameBegin,
    FrameEnd,
    GeneralPolygon,
    GeometricApproximation,
    Geometry,
    HierarchicalSubdivisionMesh,
    Hider,
    Hyperboloid,
    Identity,
    IfBegin,
    IfEnd,
    Illuminate,
    Imager,
    Interior,
    LightSource,
    MakeBrickMap,
    MakeBump,
    MakeCubeFaceEnvironment,
    MakeLatLongEnvironment,
    MakeShadow,
    MakeTexture,
    Matte,
    MotionBegin,
    MotionEnd,
    NuPatch,
    ObjectBegin,
    ObjectEnd,
    ObjectInstance,
    Opacity,
    Option,
    Orientation,
    Paraboloid,
    Patch,
    PatchMesh,
    Perspective,
    PixelFilter,
    PixelSampleImager,
    PixelSamples,
    PixelVariance,
    Points,
    PointsGeneralPolygons,
    PointsPolygons,
    Polygon,
    Procedural,
    Projection,
    Quantize,
    ReadArchive,
    RelativeDetail,
    Resource,
    ResourceBegin,
    ResourceEnd,
    ReverseOrientation,
    Rotate,
    Scale,
    ScopedCoordinateSystem,
    ScreenWindow,
    Shader,
    ShadingInterpolation,
    ShadingRate,
    Shutter,
    Sides,
    Skew,
    SolidBegin,
    SolidEnd,
    Sphere,
    SubdivisionMesh,
    Surface,
    TextureCoordinates,
    Torus,
    Transform,
    TransformBegin,
    TransformEnd,
    Translate,
    TrimCurve,
    WorldBegin,
    WorldEnd,
    Version,
};

// The positional arguments of one request, each kind in its own pool in
// the order the shape names them.
struct VxRiArgs
{
    float f[8] = {};
    int i[4] = {};
    const char* s[8] = {};
    // Colours, matrices, bounds and arrays of floats.
    const float* floats[6] = {};
    int count[6] = {};
    const int* ints[4] = {};
    int nints[4] = {};
    const char* const* strings[2] = {};
    int nstrings[2] = {};
    VxRiFilterFunc filter = nullptr;
    VxRiLightHandle handle; // text null when the request was given none
    // The steps of the current basis, which patch meshes and curves count by.
    int ustep = 3;
    int vstep = 3;
};

struct VX3DELIGHT_EXPORT VxRiRequest
{
    VxRiReq id;
    std::string_view name;
    // One letter per positional argument: f a float, i an integer, s a string,
    // c a colour (three floats), m a matrix (sixteen), b a bound (six), a an
    // array of floats of any length, I an array of integers, S an array of
    // strings, p a pixel filter's name, h a handle (an integer or a string,
    // left out when the parameters that follow are complete without it), B a
    // basis (a name, or a matrix as an array of sixteen).
    std::string_view shape;
    bool params; // a parameter list follows
    // How many values a parameter of each class takes; null for one of each.
    VxRiCounts (*counts)(const VxRiArgs& args);
    // The target call; null for a request the reader reads with its own code,
    // and for one it hands to VxRiTarget::request.
    void (*call)(VxRiTarget& target, const VxRiArgs& args, const VxRiParamList& params);
    // The reader has code of its own for it (argument counts that depend on
    // each other, declarations, archives).
    bool own = false;

    static const VxRiRequest& of(VxRiReq id);
    // By RIB name; null when the name is no request.
    static const VxRiRequest* find(std::string_view name);
    static const VxRiRequest* begin();
    static const VxRiRequest* end();
};
