/*
 * Answers lookups of attributes and options by name. Both entry points first compare the name with
 * their fixed list of standard names and turn the matching scene fields into floats through
 * numbers(). A name outside the list goes to namedValue(), which splits it at the colon and
 * searches the values the scene itself set. The result is false when neither step finds a value.
 */
#include "shadingqueries.h"

namespace {

// "name:param" in the named values of Attribute or Option calls.
bool namedValue(const std::map<std::string, VxRiValues>& named, const std::string& name, VxSlQueryValue& out)
{
    // The first colon splits the name, so "user:a:b" asks for parameter "a:b" of "user". A name
    // without a colon finds nothing.
    const size_t colon = name.find(':');
    if (colon == std::string::npos)
        return false;
    auto it = named.find(name.substr(0, colon));
    if (it == named.end())
        return false;
    const VxRiValue* v = it->second.find(std::string_view(name).substr(colon + 1));
    if (!v)
        return false;
    // Strings take precedence: when there are any, the numbers are not looked at.
    if (!v->strings.empty()) {
        out.strings = v->strings;
        return true;
    }
    out.floats = v->floats;
    for (int i : v->ints)
        out.floats.push_back(float(i));
    switch (v->type) {
    case VxRiType::Color:
    case VxRiType::Point:
    case VxRiType::Vector:
    case VxRiType::Normal:
        out.components = 3;
        break;
    case VxRiType::Matrix:
        out.components = 16;
        break;
    default:
        out.components = 1;
    }
    // A value with neither floats nor ints counts as not found, though components is already set
    // by then.
    return !out.floats.empty();
}

bool numbers(std::initializer_list<float> values, VxSlQueryValue& out)
{
    out.floats.assign(values.begin(), values.end());
    return true;
}

} // namespace

bool vxRtAttributeValue(const VxRiAttributes& a, const std::string& name, VxSlQueryValue& out)
{
    if (name == "ShadingRate")
        return numbers({a.shadingRate}, out);
    if (name == "Sides")
        return numbers({float(a.sides)}, out);
    if (name == "Matte")
        return numbers({a.matte ? 1.0f : 0.0f}, out);
    return namedValue(a.named, name, out);
}

bool vxRtOptionValue(const VxRiOptions& o, const std::string& name, VxSlQueryValue& out)
{
    if (name == "Format")
        return numbers({float(o.xResolution), float(o.yResolution), o.pixelAspect}, out);
    if (name == "CropWindow")
        return numbers({o.cropWindow[0], o.cropWindow[1], o.cropWindow[2], o.cropWindow[3]}, out);
    if (name == "Clipping")
        return numbers({o.clipping[0], o.clipping[1]}, out);
    if (name == "Shutter")
        return numbers({o.shutter[0], o.shutter[1]}, out);
    if (name == "DepthOfField")
        return numbers({o.depthOfField[0], o.depthOfField[1], o.depthOfField[2]}, out);
    if (name == "PixelSamples")
        return numbers({o.pixelSamples[0], o.pixelSamples[1]}, out);
    return namedValue(o.named, name, out);
}
