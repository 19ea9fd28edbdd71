#pragma once

// Splits a planar face, possibly concave and with holes, into triangles.

#include "render/rtmath.h"

#include <vector>

// loops: the outer boundary first, then the holes, each as positions. Returns
// triangles as indices into the loops' positions counted across all loops,
// wound like the outer boundary (so the face keeps its front side).
std::vector<int> vxTriangulate(const std::vector<std::vector<VxVec3>>& loops);
