/*
 * Computes filter weights at an offset from the centre and translates between filter functions and
 * their names. Both lookups walk one table, so an entry added there is found in either direction;
 * no match gives nullptr. Weights are not normalised.
 */
#include "rifilters.h"

#include <cmath>

float ViBoxFilter(float, float, float, float) { return 1.0f; }

// Tent of height 1 at the centre reaching 0 at half the width.
float ViTriangleFilter(float x, float y, float xwidth, float ywidth)
{
    const float hx = 0.5f * xwidth;
    const float hy = 0.5f * ywidth;
    // Keeps the divisions below from dividing by zero. With xwidth 2, x = 0.5 gives wx = 0.5.
    if (hx <= 0.0f || hy <= 0.0f)
        return 0.0f;
    const float wx = 1.0f - std::fabs(x) / hx;
    const float wy = 1.0f - std::fabs(y) / hy;
    return wx > 0.0f && wy > 0.0f ? wx * wy : 0.0f;
}

// Radial, with its support fixed at radius 2 whatever the widths.
float ViCatmullRomFilter(float x, float y, float, float)
{
    const float r2 = x * x + y * y;
    const float r = std::sqrt(r2);
    if (r >= 2.0f)
        return 0.0f;
    // Both pieces are 0 at r = 1, so the curve has no jump there; the centre weighs 2.
    if (r < 1.0f)
        return 3.0f * r * r2 - 5.0f * r2 + 2.0f;
    return -r * r2 + 5.0f * r2 - 8.0f * r + 4.0f;
}

float ViGaussianFilter(float x, float y, float xwidth, float ywidth)
{
    // Half the width becomes 1, where the weight on an axis is exp(-2), about 0.135.
    x *= 2.0f / xwidth;
    y *= 2.0f / ywidth;
    return std::exp(-2.0f * (x * x + y * y));
}

namespace {

float windowedSinc(float x, float width)
{
    // The limit of sin(px) / px, which would be 0 / 0 here.
    if (x == 0.0f)
        return 1.0f;
    const float px = x * float(M_PI);
    // The cosine reaches 0 at x = width, not at half of it.
    return std::cos(0.5f * px / width) * std::sin(px) / px;
}

struct NamedFilter
{
    const char* name;
    VxRiFilterFunc function;
};

const NamedFilter filters[] = {
    {"box", ViBoxFilter},           {"triangle", ViTriangleFilter}, {"catmull-rom", ViCatmullRomFilter},
    {"gaussian", ViGaussianFilter}, {"sinc", ViSincFilter},
};

} // namespace

float ViSincFilter(float x, float y, float xwidth, float ywidth)
{
    return windowedSinc(x, xwidth) * windowedSinc(y, ywidth);
}

const char* vxRiFilterName(VxRiFilterFunc function)
{
    for (const NamedFilter& filter : filters)
        if (filter.function == function)
            return filter.name;
    return nullptr;
}

VxRiFilterFunc vxRiFilterByName(std::string_view name)
{
    for (const NamedFilter& filter : filters)
        if (name == filter.name)
            return filter.function;
    return nullptr;
}
