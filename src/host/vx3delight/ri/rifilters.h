#pragma once

// The standard pixel filters. They are what a caller passes to PixelFilter and
// what the RIB writer recognises by address to print their RIB names.

#include "ritarget.h"

#include <string_view>

VX3DELIGHT_EXPORT float ViBoxFilter(float x, float y, float xwidth, float ywidth);
VX3DELIGHT_EXPORT float ViTriangleFilter(float x, float y, float xwidth, float ywidth);
VX3DELIGHT_EXPORT float ViCatmullRomFilter(float x, float y, float xwidth, float ywidth);
VX3DELIGHT_EXPORT float ViGaussianFilter(float x, float y, float xwidth, float ywidth);
VX3DELIGHT_EXPORT float ViSincFilter(float x, float y, float xwidth, float ywidth);

// "box", "triangle", "catmull-rom", "gaussian", "sinc"; null for any other function.
VX3DELIGHT_EXPORT const char* vxRiFilterName(VxRiFilterFunc function);
// The reverse, for readers of RIB; null for an unknown name.
VX3DELIGHT_EXPORT VxRiFilterFunc vxRiFilterByName(std::string_view name);
