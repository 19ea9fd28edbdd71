#pragma once

// Geometry "teapot": the Utah teapot of Martin Newell's public-domain data,
// z up, standing on z = 0 with its lid's knob at z = 3.15, spout toward +x:
// its bicubic Bezier patches as triangles of their parametric grids.

#include "grid.h"

void vxRtTeapot(VxRtGridMesh& out);
