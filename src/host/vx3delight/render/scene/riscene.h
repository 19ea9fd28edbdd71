#pragma once

// What a render context has been told, in a form a renderer reads: plain data
// with copies of every value, so nothing refers back to the caller's memory.
// This folder includes nothing of the host SDK.

#include "ri/ritarget.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Row-major, points as row vectors (p' = p * m), as RenderMan composes them.
struct VX3DELIGHT_EXPORT VxRiMatrix
{
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static VxRiMatrix from(const float values[4][4]);
    static VxRiMatrix translation(float dx, float dy, float dz);
    static VxRiMatrix rotation(float degrees, float ax, float ay, float az);
    static VxRiMatrix scaling(float sx, float sy, float sz);
    // this applied first, then other.
    VxRiMatrix then(const VxRiMatrix& other) const;
};

// A transformation that may move during the shutter: one matrix per motion time.
struct VxRiMovingMatrix
{
    std::vector<float> times; // empty when not moving
    std::vector<VxRiMatrix> samples = std::vector<VxRiMatrix>(1);
};

struct VX3DELIGHT_EXPORT VxRiValue
{
    std::string name;
    VxRiClass storageClass = VxRiClass::Uniform;
    VxRiType type = VxRiType::Float;
    int arraySize = 1;
    std::vector<float> floats;
    std::vector<int> ints;
    std::vector<std::string> strings;
    std::vector<void*> pointers;

    static VxRiValue from(const VxRiParam& param);
};

struct VX3DELIGHT_EXPORT VxRiValues
{
    std::vector<VxRiValue> values;

    const VxRiValue* find(std::string_view name) const;
    // Replaces a value of the same name, as a later Option or Attribute does.
    void set(VxRiValue value);
    void set(const VxRiParamList& params);
};

struct VxRiShader
{
    std::string name;
    VxRiValues params;
};

struct VxRiDisplay
{
    std::string name;
    std::string type;
    std::string mode;
    VxRiValues params;
};

struct VxRiOptions
{
    int xResolution = 640;
    int yResolution = 480;
    float pixelAspect = 1.0f;
    bool screenWindowGiven = false;
    float screenWindow[4] = {-1, 1, -1, 1};
    float clipping[2] = {1e-10f, 1e30f};
    float cropWindow[4] = {0, 1, 0, 1};
    VxRiShader projection{"orthographic", {}};
    float pixelSamples[2] = {2, 2};
    VxRiFilterFunc filter = nullptr; // null: the Gaussian
    float filterWidth[2] = {2, 2};
    float gain = 1.0f;
    float gamma = 1.0f;
    float shutter[2] = {0, 0};
    // fstop, focal length, focal distance; an fstop of RenderMan's infinity (1e38) is a pinhole.
    float depthOfField[3] = {1e38f, 1, 1};
    VxRiShader hider{"hidden", {}};
    std::vector<VxRiDisplay> displays;
    VxRiShader imager;
    // ClippingPlane: a point and a normal each, in camera space; what lies on the normal's side is clipped away.
    std::vector<std::array<float, 6>> clippingPlanes;
    std::map<std::string, VxRiValues> named; // Option "name" ...
};

// The trim loops of a TrimCurve, as given: each loop a run of NURBS curves in
// the (u, v) parameter space of the NuPatches that follow.
struct VxRiTrimCurves
{
    std::vector<int> ncurves;  // per loop
    std::vector<int> order, n; // per curve
    std::vector<float> knot, min, max, u, v, w;
};

struct VxRiAttributes
{
    float color[3] = {1, 1, 1};
    float opacity[3] = {1, 1, 1};
    int sides = 2;
    float shadingRate = 1.0f;
    VxRiShader surface;
    VxRiShader displacement;
    VxRiShader atmosphere;
    std::vector<std::string> lightsOn;       // handles of the lights that illuminate
    std::map<std::string, VxRiValues> named; // Attribute "name" ...
    // Basis: the u and v matrices (row-major, P(u) = [u^3 u^2 u 1] M G) and their steps.
    float basis[2][16] = {{-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0},
                          {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0}};
    int basisStep[2] = {3, 3};
    std::shared_ptr<const VxRiTrimCurves> trim; // null: no trim loops
    std::string areaLight;                      // AreaLightSource: the handle of the light whose shape this geometry is
    bool matte = false;                         // Matte: hides what is behind, adds neither colour nor alpha
    // Color and Opacity given inside an object's definition: they stay the object's in each instance.
    bool colorGiven = false, opacityGiven = false;
    // Detail: the raster area of its bound, in pixels (negative: none given);
    // DetailRange: minvisible, lowertransition, uppertransition, maxvisible.
    float detail = -1;
    float detailRange[4] = {0, 0, 1e38f, 1e38f};
    bool detailRangeGiven = false;
    // TextureCoordinates: s and t at the parametric corners (0 0) (1 0) (0 1) (1 1) of quadrics and patches.
    float textureCoordinates[8] = {0, 0, 1, 0, 0, 1, 1, 1};
};

// What a primitive of a retained object is shaded with in an instance: the
// instance's attributes, with the colour and opacity the object gave itself.
inline std::shared_ptr<const VxRiAttributes>
vxRiInstanceAttributes(const std::shared_ptr<const VxRiAttributes>& instance, const VxRiAttributes& object)
{
    if (!object.colorGiven && !object.opacityGiven)
        return instance;
    auto merged = std::make_shared<VxRiAttributes>(*instance);
    if (object.colorGiven)
        std::copy(object.color, object.color + 3, merged->color);
    if (object.opacityGiven)
        std::copy(object.opacity, object.opacity + 3, merged->opacity);
    return merged;
}

struct VxRiLight
{
    std::string handle;
    bool area = false; // AreaLightSource: its shape is the geometry of the attributes naming it
    VxRiShader shader;
    VxRiMovingMatrix lightToWorld;
};

enum class VxRiPrimitiveKind {
    Sphere,
    Polygon,
    PointsPolygons,
    PointsGeneralPolygons,
    SubdivisionMesh,
    Points,
    Curves,
    ObjectInstance,
};

// The shape of a primitive at one motion time.
struct VxRiGeometry
{
    float sphere[4] = {0, 0, 0, 0}; // radius, zmin, zmax, thetamax
    std::vector<int> nloops;        // PointsGeneralPolygons
    std::vector<int> nverts;        // vertices per face (or per loop)
    std::vector<int> verts;
    std::string scheme;    // SubdivisionMesh; Curves: "linear" or "cubic"
    bool periodic = false; // Curves
    std::vector<std::string> tags;
    std::vector<int> nargs;
    std::vector<int> intargs;
    std::vector<float> floatargs;
    VxRiValues primvars;
};

struct VxRiPrimitive
{
    VxRiPrimitiveKind kind = VxRiPrimitiveKind::Sphere;
    std::vector<float> times; // empty when not moving
    std::vector<VxRiGeometry> samples;
    VxRiMovingMatrix objectToWorld;
    std::shared_ptr<const VxRiAttributes> attributes; // shared by primitives that saw the same state
    // ObjectInstance: the object's primitives, their transformations relative to the object's space.
    std::shared_ptr<const std::vector<VxRiPrimitive>> object;
};

struct VxRiScene
{
    VxRiOptions options;
    VxRiMovingMatrix worldToCamera;                            // the transformation at WorldBegin
    std::map<std::string, VxRiMovingMatrix> cameras;           // Camera "name": its world-to-camera
    std::map<std::string, VxRiMovingMatrix> coordinateSystems; // to world (or to camera before the world)
    std::vector<VxRiLight> lights;
    std::vector<VxRiPrimitive> primitives;
    bool inWorld = false;
    int worldsEnded = 0;

    const VxRiLight* light(std::string_view handle) const;
};
