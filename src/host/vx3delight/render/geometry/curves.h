#pragma once

// Curves as Embree draws them: every segment of a linear curve as a pair of
// control points or a straight Bezier segment, every segment of a cubic curve (under the current v basis
// and step) turned into the four control points of a Bezier segment, with
// radii from "width" or "constantwidth" and, when "N" is given, the normals
// of oriented ribbons.

#include "render/scene/riscene.h"

#include <string>
#include <vector>

struct VxRtCurveSegments
{
    bool cubic = false;
    std::vector<float> points;   // x y z radius per control point, object space
    std::vector<float> normals;  // x y z per control point; empty without "N"
    std::vector<unsigned> first; // per segment: its first control point
    // Per segment: the curve it belongs to, its place in it and the curve's count of segments.
    std::vector<unsigned> curve, segment, segments;
};

// P holds the curves' points (three per vertex) at one time. Linear curves
// come as pairs when pairs is set (and no "N" is given), else as Bezier
// segments too, whose ends are cut square where Embree's linear ones are round.
// False, with error set, when the curves cannot be drawn.
bool vxRtCurveSegments(const VxRiGeometry& g, const std::vector<float>& P, const float basis[16], int step, bool pairs,
                       VxRtCurveSegments& out, std::string& error);

// Points as discs facing the ray: x y z radius per point, object space.
bool vxRtPointDiscs(const VxRiGeometry& g, const std::vector<float>& P, std::vector<float>& out, std::string& error);
