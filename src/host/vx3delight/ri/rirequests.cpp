#include "rirequests.h"

#include <algorithm>
#include <array>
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

const VxRiRequest requests[] = {
    {VxRiReq::Atmosphere, "Atmosphere", "s", true, false, nullptr},
    {VxRiReq::Attribute, "Attribute", "s", true, false, VX_CALL(t.attribute(a.s[0], p))},
    {VxRiReq::AttributeBegin, "AttributeBegin", "", false, false, VX_CALL(t.attributeBegin())},
    {VxRiReq::AttributeEnd, "AttributeEnd", "", false, false, VX_CALL(t.attributeEnd())},
    {VxRiReq::Camera, "Camera", "s", true, false, VX_CALL(t.camera(a.s[0], p))},
    {VxRiReq::Clipping, "Clipping", "ff", false, false, VX_CALL(t.clipping(a.f[0], a.f[1]))},
    {VxRiReq::Color, "Color", "c", false, false, VX_CALL(t.color(a.floats))},
    {VxRiReq::ConcatTransform, "ConcatTransform", "m", false, false,
     VX_CALL(float m[4][4]; toMatrix(a.floats, m); t.concatTransform(m))},
    {VxRiReq::CoordinateSystem, "CoordinateSystem", "s", false, false, VX_CALL(t.coordinateSystem(a.s[0]))},
    {VxRiReq::CropWindow, "CropWindow", "ffff", false, false, VX_CALL(t.cropWindow(a.f[0], a.f[1], a.f[2], a.f[3]))},
    {VxRiReq::Declare, "Declare", "ss", false, false, nullptr},
    {VxRiReq::Deformation, "Deformation", "s", true, false, nullptr},
    {VxRiReq::Displacement, "Displacement", "s", true, false, nullptr},
    {VxRiReq::Display, "Display", "sss", true, false, VX_CALL(t.display(a.s[0], a.s[1], a.s[2], p))},
    {VxRiReq::EditBegin, "EditBegin", "s", true, false, VX_CALL(t.editBegin(a.s[0], p))},
    {VxRiReq::EditEnd, "EditEnd", "", false, false, VX_CALL(t.editEnd())},
    {VxRiReq::EditWorldBegin, "EditWorldBegin", "s", true, false, VX_CALL(t.editWorldBegin(a.s[0], p))},
    {VxRiReq::EditWorldEnd, "EditWorldEnd", "", false, false, VX_CALL(t.editWorldEnd())},
    {VxRiReq::Exposure, "Exposure", "ff", false, false, VX_CALL(t.exposure(a.f[0], a.f[1]))},
    {VxRiReq::Exterior, "Exterior", "s", true, false, nullptr},
    {VxRiReq::Format, "Format", "iif", false, false, VX_CALL(t.format(a.i[0], a.i[1], a.f[0]))},
    {VxRiReq::Hider, "Hider", "s", true, false, VX_CALL(t.hider(a.s[0], p))},
    {VxRiReq::Identity, "Identity", "", false, false, VX_CALL(t.identity())},
    {VxRiReq::Illuminate, "Illuminate", "", false, false, nullptr},
    {VxRiReq::Imager, "Imager", "s", true, false, VX_CALL(t.imager(a.s[0], p))},
    {VxRiReq::Interior, "Interior", "s", true, false, nullptr},
    {VxRiReq::LightSource, "LightSource", "s", true, false, nullptr},
    {VxRiReq::MotionBegin, "MotionBegin", "a", false, false, VX_CALL(t.motionBegin(a.count, a.floats))},
    {VxRiReq::MotionEnd, "MotionEnd", "", false, false, VX_CALL(t.motionEnd())},
    {VxRiReq::Opacity, "Opacity", "c", false, false, VX_CALL(t.opacity(a.floats))},
    {VxRiReq::Option, "Option", "s", true, false, VX_CALL(t.option(a.s[0], p))},
    {VxRiReq::PixelFilter, "PixelFilter", "pff", false, false, VX_CALL(t.pixelFilter(a.filter, a.f[0], a.f[1]))},
    {VxRiReq::PixelSamples, "PixelSamples", "ff", false, false, VX_CALL(t.pixelSamples(a.f[0], a.f[1]))},
    {VxRiReq::PointsGeneralPolygons, "PointsGeneralPolygons", "", true, false, nullptr},
    {VxRiReq::PointsPolygons, "PointsPolygons", "", true, false, nullptr},
    {VxRiReq::Polygon, "Polygon", "", true, false, nullptr},
    {VxRiReq::Projection, "Projection", "s", true, false, VX_CALL(t.projection(a.s[0], p))},
    {VxRiReq::ReadArchive, "ReadArchive", "s", true, false, nullptr},
    {VxRiReq::Rotate, "Rotate", "ffff", false, false, VX_CALL(t.rotate(a.f[0], a.f[1], a.f[2], a.f[3]))},
    {VxRiReq::Scale, "Scale", "fff", false, false, VX_CALL(t.scale(a.f[0], a.f[1], a.f[2]))},
    {VxRiReq::ScreenWindow, "ScreenWindow", "ffff", false, false,
     VX_CALL(t.screenWindow(a.f[0], a.f[1], a.f[2], a.f[3]))},
    {VxRiReq::ShadingRate, "ShadingRate", "f", false, false, VX_CALL(t.shadingRate(a.f[0]))},
    {VxRiReq::Shutter, "Shutter", "ff", false, false, VX_CALL(t.shutter(a.f[0], a.f[1]))},
    {VxRiReq::Sides, "Sides", "i", false, false, VX_CALL(t.sides(a.i[0]))},
    {VxRiReq::Sphere, "Sphere", "ffff", true, true, VX_CALL(t.sphere(a.f[0], a.f[1], a.f[2], a.f[3], p))},
    {VxRiReq::SubdivisionMesh, "SubdivisionMesh", "", true, false, nullptr},
    {VxRiReq::Surface, "Surface", "s", true, false, VX_CALL(t.surface(a.s[0], p))},
    {VxRiReq::Transform, "Transform", "m", false, false, VX_CALL(float m[4][4]; toMatrix(a.floats, m); t.transform(m))},
    {VxRiReq::TransformBegin, "TransformBegin", "", false, false, VX_CALL(t.transformBegin())},
    {VxRiReq::TransformEnd, "TransformEnd", "", false, false, VX_CALL(t.transformEnd())},
    {VxRiReq::Translate, "Translate", "fff", false, false, VX_CALL(t.translate(a.f[0], a.f[1], a.f[2]))},
    {VxRiReq::WorldBegin, "WorldBegin", "", false, false, VX_CALL(t.worldBegin())},
    {VxRiReq::WorldEnd, "WorldEnd", "", false, false, VX_CALL(t.worldEnd())},
    {VxRiReq::Version, "version", "f", false, false, nullptr},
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
