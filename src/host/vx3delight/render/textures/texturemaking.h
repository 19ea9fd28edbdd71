#pragma once

// The texture-making requests, carried out when they are made, so that the
// rest of the file (a later frame, or the same one) reads what they wrote:
//   MakeTexture, MakeBump          the picture as a texture (a bump map is the
//                                  texture of its heights), with its wrap modes
//   MakeLatLongEnvironment         a lat-long environment map
//   MakeCubeFaceEnvironment        the six faces (px nx py ny pz nz, each seen
//                                  from the centre with the field of view given,
//                                  up +y, and -z / +y for the y faces as the
//                                  RenderMan Interface has them) joined into a
//                                  lat-long environment map
//   MakeShadow                     a zfile display's depth map as a shadow map
// all through the texture making tdlmake uses (texturemake.h), in the image
// module (imagelibrary.h), which is loaded by the first of them. MakeBrickMap
// is not supported: a warning, and no file. The filters and their widths are
// OpenImageIO's own choice.

#include "ri/rirequests.h"

bool vxRtIsTextureMaking(VxRiReq id);
void vxRtMakeTexture(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params, const VxRiErrorSink& errors);
