#include "rirequests.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

using Args = const VxRiArgs&;
using Params = const VxRiParamList&;

// Captureless lambdas, so that each entry holds a plain function pointer.
#define VX_CALL(body)                                                                                                  \
    [](VxRiTarget& t, Args a, Params p) {                                                                              \
        (void)a;                                                                                                       \
        (void)p;                                                                                                       \
        body;                                                                                                          \
    }

void toMatrix(const float* values, float m[4][4]) { std::memcpy(m, values, 16 * sizeof(float)); }

int clamped(int64_t count);

int sum(int n, const int* values)
{
    int64_t total = 0;
    for (int k = 0; k < n; ++k)
        total += std::max(values[k], 0);
    return clamped(total);
}

// A count past int: the largest int, which no list of values can match.
int clamped(int64_t count) { return int(std::min<int64_t>(std::max<int64_t>(count, 0), INT32_MAX)); }

bool periodic(const char* wrap) { return wrap && std::strcmp(wrap, "periodic") == 0; }

// Segments of a cubic span of n points under a basis step, and the varying
// values they take: one more than the segments unless the span wraps.
int cubicSegments(int n, int step, bool wraps)
{
    step = std::max(step, 1);
    return wraps ? n / step : (n < 4 ? 0 : (n - 4) / step + 1);
}

VxRiCounts quadric(const VxRiArgs&) { return VxRiCounts::quadric(); }

VxRiCounts generalPolygon(const VxRiArgs& a) { return VxRiCounts::polygon(sum(a.nints[0], a.ints[0])); }

VxRiCounts blobby(const VxRiArgs& a) { return {1, a.i[0], a.i[0], a.i[0]}; }

VxRiCounts patch(const VxRiArgs& a)
{
    const bool bicubic = a.s[0] && std::strcmp(a.s[0], "bicubic") == 0;
    return {1, 4, bicubic ? 16 : 4, 4};
}

VxRiCounts patchMesh(const VxRiArgs& a)
{
    const bool bicubic = a.s[0] && std::strcmp(a.s[0], "bicubic") == 0;
    const int nu = std::max(a.i[0], 0), nv = std::max(a.i[1], 0);
    const bool uwraps = periodic(a.s[1]), vwraps = periodic(a.s[2]);
    int nupatches, nvpatches;
    if (bicubic) {
        nupatches = cubicSegments(nu, a.ustep, uwraps);
        nvpatches = cubicSegments(nv, a.vstep, vwraps);
    } else {
        nupatches = uwraps ? nu : std::max(nu - 1, 0);
        nvpatches = vwraps ? nv : std::max(nv - 1, 0);
    }
    const int varying = clamped(int64_t(nupatches + (uwraps ? 0 : 1)) * (nvpatches + (vwraps ? 0 : 1)));
    return {clamped(int64_t(nupatches) * nvpatches), varying, clamped(int64_t(nu) * nv), varying};
}

VxRiCounts nuPatch(const VxRiArgs& a)
{
    const int64_t uspans = clamped(int64_t(a.i[0]) - a.i[1] + 1), vspans = clamped(int64_t(a.i[2]) - a.i[3] + 1);
    const int varying = clamped((uspans + 1) * (vspans + 1));
    return {clamped(uspans * vspans), varying, clamped(int64_t(std::max(a.i[0], 0)) * std::max(a.i[2], 0)), varying};
}

VxRiCounts curves(const VxRiArgs& a)
{
    const bool cubic = a.s[0] && std::strcmp(a.s[0], "cubic") == 0;
    const bool wraps = periodic(a.s[1]);
    int64_t varying = 0;
    for (int k = 0; k < a.nints[0]; ++k) {
        const int n = std::max(a.ints[0][k], 0);
        varying += cubic ? int64_t(cubicSegments(n, a.vstep, wraps)) + (wraps ? 0 : 1) : n;
    }
    return {a.nints[0], clamped(varying), sum(a.nints[0], a.ints[0]), clamped(varying)};
}

VxRiCounts hierarchical(const VxRiArgs& a) { return VxRiCounts::subdivisionMesh(a.nints[0], a.ints[0], a.ints[1]); }

const VxRiRequest requests[] = {
    {VxRiReq::AreaLightSource, "AreaLightSource", "sh", true, nullptr, nullptr, false},
    {VxRiReq::ArchiveBegin, "ArchiveBegin", "s", true, nullptr, nullptr, false},
    {VxRiReq::ArchiveEnd, "ArchiveEnd", "", false, nullptr, nullptr, false},
    {VxRiReq::Atmosphere, "Atmosphere", "s", true, nullptr, nullptr, true},
    {VxRiReq::Attribute, "Attribute", "s", true, nullptr, VX_CALL(t.attribute(a.s[0], p)), false},
    {VxRiReq::AttributeBegin, "AttributeBegin", "", false, nullptr, VX_CALL(t.attributeBegin()), false},
    {VxRiReq::AttributeEnd, "AttributeEnd", "", false, nullptr, VX_CALL(t.attributeEnd()), false},
    {VxRiReq::Basis, "Basis", "BiBi", false, nullptr, nullptr, false},
    {VxRiReq::Blobby, "Blobby", "iIaS", true, blobby, nullptr, false},
    {VxRiReq::Bound, "Bound", "b", false, nullptr, nullptr, false},
    {VxRiReq::Camera, "Camera", "s", true, nullptr, VX_CALL(t.camera(a.s[0], p)), false},
    {VxRiReq::Clipping, "Clipping", "ff", false, nullptr, VX_CALL(t.clipping(a.f[0], a.f[1])), false},
    {VxRiReq::ClippingPlane, "ClippingPlane", "ffffff", false, nullptr, nullptr, false},
    {VxRiReq::Color, "Color", "c", false, nullptr, VX_CALL(t.color(a.floats[0])), false},
    {VxRiReq::ColorSamples, "ColorSamples", "aa", false, nullptr, nullptr, false},
    {VxRiReq::ConcatTransform, "ConcatTransform", "m", false, nullptr,
     VX_CALL(float m[4][4]; toMatrix(a.floats[0], m); t.concatTransform(m)), false},
    {VxRiReq::Cone, "Cone", "fff", true, quadric, nullptr, false},
    {VxRiReq::CoordSysTransform, "CoordSysTransform", "s", false, nullptr, nullptr, false},
    {VxRiReq::CoordinateSystem, "CoordinateSystem", "s", false, nullptr, VX_CALL(t.coordinateSystem(a.s[0])), false},
    {VxRiReq::CropWindow, "CropWindow", "ffff", false, nullptr, VX_CALL(t.cropWindow(a.f[0], a.f[1], a.f[2], a.f[3])),
     false},
    {VxRiReq::Curves, "Curves", "sIs", true, curves, nullptr, false},
    {VxRiReq::Cylinder, "Cylinder", "ffff", true, quadric, nullptr, false},
    {VxRiReq::Declare, "Declare", "ss", false, nullptr, nullptr, true},
    {VxRiReq::Deformation, "Deformation", "s", true, nullptr, nullptr, true},
    {VxRiReq::DepthOfField, "DepthOfField", "fff", false, nullptr, nullptr, false},
    {VxRiReq::Detail, "Detail", "b", false, nullptr, nullptr, false},
    {VxRiReq::DetailRange, "DetailRange", "ffff", false, nullptr, nullptr, false},
    {VxRiReq::Disk, "Disk", "fff", true, quadric, nullptr, false},
    {VxRiReq::Displacement, "Displacement", "s", true, nullptr, nullptr, true},
    {VxRiReq::Display, "Display", "sss", true, nullptr, VX_CALL(t.display(a.s[0], a.s[1], a.s[2], p)), false},
    {VxRiReq::DisplayChannel, "DisplayChannel", "s", true, nullptr, nullptr, false},
    {VxRiReq::EditBegin, "EditBegin", "s", true, nullptr, VX_CALL(t.editBegin(a.s[0], p)), false},
    {VxRiReq::EditEnd, "EditEnd", "", false, nullptr, VX_CALL(t.editEnd()), false},
    {VxRiReq::EditWorldBegin, "EditWorldBegin", "s", true, nullptr, VX_CALL(t.editWorldBegin(a.s[0], p)), false},
    {VxRiReq::EditWorldEnd, "EditWorldEnd", "", false, nullptr, VX_CALL(t.editWorldEnd()), false},
    {VxRiReq::Else, "Else", "", false, nullptr, nullptr, false},
    {VxRiReq::ElseIf, "ElseIf", "s", false, nullptr, nullptr, false},
    {VxRiReq::ErrorHandler, "ErrorHandler", "s", false, nullptr, nullptr, false},
    {VxRiReq::Exposure, "Exposure", "ff", false, nullptr, VX_CALL(t.exposure(a.f[0], a.f[1])), false},
    {VxRiReq::Exterior, "Exterior", "s", true, nullptr, nullptr, true},
    {VxRiReq::Format, "Format", "iif", false, nullptr, VX_CALL(t.format(a.i[0], a.i[1], a.f[0])), false},
    {VxRiReq::FrameAspectRatio, "FrameAspectRatio", "f", false, nullptr, nullptr, false},
    {VxRiReq::FrameBegin, "FrameBegin", "i", false, nullptr, nullptr, false},
    {VxRiReq::FrameEnd, "FrameEnd", "", false, nullptr, nullptr, false},
    {VxRiReq::GeneralPolygon, "GeneralPolygon", "I", true, generalPolygon, nullptr, false},
    {VxRiReq::GeometricApproximation, "GeometricApproximation", "sf", false, nullptr, nullptr, false},
    {VxRiReq::Geometry, "Geometry", "s", true, nullptr, nullptr, false},
    {VxRiReq::HierarchicalSubdivisionMesh, "HierarchicalSubdivisionMesh", "sIISIIaS", true, hierarchical, nullptr,
     false},
    {VxRiReq::Hider, "Hider", "s", true, nullptr, VX_CALL(t.hider(a.s[0], p)), false},
    {VxRiReq::Hyperboloid, "Hyperboloid", "fffffff", true, quadric, nullptr, false},
    {VxRiReq::Identity, "Identity", "", false, nullptr, VX_CALL(t.identity()), false},
    {VxRiReq::IfBegin, "IfBegin", "s", false, nullptr, nullptr, false},
    {VxRiReq::IfEnd, "IfEnd", "", false, nullptr, nullptr, false},
    {VxRiReq::Illuminate, "Illuminate", "", false, nullptr, nullptr, true},
    {VxRiReq::Imager, "Imager", "s", true, nullptr, VX_CALL(t.imager(a.s[0], p)), false},
    {VxRiReq::Interior, "Interior", "s", true, nullptr, nullptr, true},
    {VxRiReq::LightSource, "LightSource", "s", true, nullptr, nullptr, true},
    {VxRiReq::MakeBrickMap, "MakeBrickMap", "Ss", true, nullptr, nullptr, false},
    {VxRiReq::MakeBump, "MakeBump", "sssspff", true, nullptr, nullptr, false},
    {VxRiReq::MakeCubeFaceEnvironment, "MakeCubeFaceEnvironment", "sssssssfpff", true, nullptr, nullptr, false},
    {VxRiReq::MakeLatLongEnvironment, "MakeLatLongEnvironment", "sspff", true, nullptr, nullptr, false},
    {VxRiReq::MakeShadow, "MakeShadow", "ss", true, nullptr, nullptr, false},
    {VxRiReq::MakeTexture, "MakeTexture", "sssspff", true, nullptr, nullptr, false},
    {VxRiReq::Matte, "Matte", "i", false, nullptr, nullptr, false},
    {VxRiReq::MotionBegin, "MotionBegin", "a", false, nullptr, VX_CALL(t.motionBegin(a.count[0], a.floats[0])), false},
    {VxRiReq::MotionEnd, "MotionEnd", "", false, nullptr, VX_CALL(t.motionEnd()), false},
    {VxRiReq::NuPatch, "NuPatch", "iiaffiiaff", true, nuPatch, nullptr, false},
    {VxRiReq::ObjectBegin, "ObjectBegin", "h", false, nullptr, nullptr, false},
    {VxRiReq::ObjectEnd, "ObjectEnd", "", false, nullptr, nullptr, false},
    {VxRiReq::ObjectInstance, "ObjectInstance", "h", false, nullptr, nullptr, false},
    {VxRiReq::Opacity, "Opacity", "c", false, nullptr, VX_CALL(t.opacity(a.floats[0])), false},
    {VxRiReq::Option, "Option", "s", true, nullptr, VX_CALL(t.option(a.s[0], p)), false},
    {VxRiReq::Orientation, "Orientation", "s", false, nullptr, nullptr, false},
    {VxRiReq::Paraboloid, "Paraboloid", "ffff", true, quadric, nullptr, false},
    {VxRiReq::Patch, "Patch", "s", true, patch, nullptr, false},
    {VxRiReq::PatchMesh, "PatchMesh", "sisis", true, patchMesh, nullptr, false},
    {VxRiReq::Perspective, "Perspective", "f", false, nullptr, nullptr, false},
    {VxRiReq::PixelFilter, "PixelFilter", "pff", false, nullptr, VX_CALL(t.pixelFilter(a.filter, a.f[0], a.f[1])),
     false},
    {VxRiReq::PixelSampleImager, "PixelSampleImager", "s", true, nullptr, nullptr, false},
    {VxRiReq::PixelSamples, "PixelSamples", "ff", false, nullptr, VX_CALL(t.pixelSamples(a.f[0], a.f[1])), false},
    {VxRiReq::PixelVariance, "PixelVariance", "f", false, nullptr, nullptr, false},
    {VxRiReq::Points, "Points", "", true, nullptr, nullptr, true},
    {VxRiReq::PointsGeneralPolygons, "PointsGeneralPolygons", "", true, nullptr, nullptr, true},
    {VxRiReq::PointsPolygons, "PointsPolygons", "", true, nullptr, nullptr, true},
    {VxRiReq::Polygon, "Polygon", "", true, nullptr, nullptr, true},
    {VxRiReq::Procedural, "Procedural", "sSb", false, nullptr, nullptr, false},
    {VxRiReq::Projection, "Projection", "s", true, nullptr, VX_CALL(t.projection(a.s[0], p)), false},
    {VxRiReq::Quantize, "Quantize", "siiif", false, nullptr, nullptr, false},
    {VxRiReq::ReadArchive, "ReadArchive", "s", true, nullptr, nullptr, true},
    {VxRiReq::RelativeDetail, "RelativeDetail", "f", false, nullptr, nullptr, false},
    {VxRiReq::Resource, "Resource", "ss", true, nullptr, nullptr, false},
    {VxRiReq::ResourceBegin, "ResourceBegin", "", false, nullptr, nullptr, false},
    {VxRiReq::ResourceEnd, "ResourceEnd", "", false, nullptr, nullptr, false},
    {VxRiReq::ReverseOrientation, "ReverseOrientation", "", false, nullptr, nullptr, false},
    {VxRiReq::Rotate, "Rotate", "ffff", false, nullptr, VX_CALL(t.rotate(a.f[0], a.f[1], a.f[2], a.f[3])), false},
    {VxRiReq::Scale, "Scale", "fff", false, nullptr, VX_CALL(t.scale(a.f[0], a.f[1], a.f[2])), false},
    {VxRiReq::ScopedCoordinateSystem, "ScopedCoordinateSystem", "s", false, nullptr, nullptr, false},
    {VxRiReq::ScreenWindow, "ScreenWindow", "ffff", false, nullptr,
     VX_CALL(t.screenWindow(a.f[0], a.f[1], a.f[2], a.f[3])), false},
    {VxRiReq::Shader, "Shader", "ss", true, nullptr, nullptr, false},
    {VxRiReq::ShadingInterpolation, "ShadingInterpolation", "s", false, nullptr, nullptr, false},
    {VxRiReq::ShadingRate, "ShadingRate", "f", false, nullptr, VX_CALL(t.shadingRate(a.f[0])), false},
    {VxRiReq::Shutter, "Shutter", "ff", false, nullptr, VX_CALL(t.shutter(a.f[0], a.f[1])), false},
    {VxRiReq::Sides, "Sides", "i", false, nullptr, VX_CALL(t.sides(a.i[0])), false},
    {VxRiReq::Skew, "Skew", "fffffff", false, nullptr, nullptr, false},
    {VxRiReq::SolidBegin, "SolidBegin", "s", false, nullptr, nullptr, false},
    {VxRiReq::SolidEnd, "SolidEnd", "", false, nullptr, nullptr, false},
    {VxRiReq::Sphere, "Sphere", "ffff", true, quadric, VX_CALL(t.sphere(a.f[0], a.f[1], a.f[2], a.f[3], p)), false},
    {VxRiReq::SubdivisionMesh, "SubdivisionMesh", "", true, nullptr, nullptr, true},
    {VxRiReq::Surface, "Surface", "s", true, nullptr, VX_CALL(t.surface(a.s[0], p)), false},
    {VxRiReq::TextureCoordinates, "TextureCoordinates", "ffffffff", false, nullptr, nullptr, false},
    {VxRiReq::Torus, "Torus", "fffff", true, quadric, nullptr, false},
    {VxRiReq::Transform, "Transform", "m", false, nullptr,
     VX_CALL(float m[4][4]; toMatrix(a.floats[0], m); t.transform(m)), false},
    {VxRiReq::TransformBegin, "TransformBegin", "", false, nullptr, VX_CALL(t.transformBegin()), false},
    {VxRiReq::TransformEnd, "TransformEnd", "", false, nullptr, VX_CALL(t.transformEnd()), false},
    {VxRiReq::Translate, "Translate", "fff", false, nullptr, VX_CALL(t.translate(a.f[0], a.f[1], a.f[2])), false},
    {VxRiReq::TrimCurve, "TrimCurve", "IIaaaIaaa", false, nullptr, nullptr, false},
    {VxRiReq::WorldBegin, "WorldBegin", "", false, nullptr, VX_CALL(t.worldBegin()), false},
    {VxRiReq::WorldEnd, "WorldEnd", "", false, nullptr, VX_CALL(t.worldEnd()), false},
    {VxRiReq::Version, "version", "f", false, nullptr, nullptr, true},
};

#undef VX_CALL

constexpr size_t count = sizeof(requests) / sizeof(requests[0]);
static_assert(count == size_t(VxRiReq::Version) + 1, "one entry per request, in the order of VxRiReq");

} // namespace

const VxRiRequest& VxRiRequest::of(VxRiReq id) { return requests[size_t(id)]; }

const VxRiRequest* VxRiRequest::begin() { return requests; }

const VxRiRequest* VxRiRequest::end() { return requests + count; }

const VxRiRequest* VxRiRequest::find(std::string_view name)
{
    static const auto byName = [] {
        std::array<const VxRiRequest*, count> sorted;
        for (size_t i = 0; i < count; ++i)
            sorted[i] = &requests[i];
        std::sort(sorted.begin(), sorted.end(),
                  [](const VxRiRequest* a, const VxRiRequest* b) { return a->name < b->name; });
        return sorted;
    }();
    auto it = std::lower_bound(byName.begin(), byName.end(), name,
                               [](const VxRiRequest* r, std::string_view n) { return r->name < n; });
    return it != byName.end() && (*it)->name == name ? *it : nullptr;
}
