#pragma once

// What shaders ask of the scene by name, through attribute() and option():
// a RIB Attribute or Option "name" "param" as "name:param", and the standard
// ones: attribute "ShadingRate", "Sides", "Matte"; option "Format" (x and y
// resolution, pixel aspect ratio), "CropWindow", "Clipping", "Shutter",
// "DepthOfField", "PixelSamples".

#include "render/scene/riscene.h"
#include "slvm.h"

#include <string>

bool vxRtAttributeValue(const VxRiAttributes& attributes, const std::string& name, VxSlQueryValue& out);
bool vxRtOptionValue(const VxRiOptions& options, const std::string& name, VxSlQueryValue& out);
