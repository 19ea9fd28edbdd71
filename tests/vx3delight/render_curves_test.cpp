// Points and curves cover what their widths give: a disc of its width per
// point, a ribbon of length × width per straight curve (a tube with round
// ends when asked), oriented ribbons by their normals. Orthographic views,
// areas in square units.

#include "ribrender_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(Vx3DelightRenderCurves, PointsAndCurvesCoverTheirWidths)
{
    const double pi = M_PI;
    vxribrender::expectAreas(
        {
            {"four points of constant width 2", "Points \"P\" [-6 -6 0  6 -6 0  6 6 0  -6 6 0] \"constantwidth\" [2]\n",
             4 * pi},
            {"points of their own widths", "Points \"P\" [-6 -6 0  6 -6 0  6 6 0  -6 6 0] \"width\" [1 2 3 4]\n",
             pi / 4 * (1 + 4 + 9 + 16)},
            {"a linear curve 16 long, 2 wide",
             "Curves \"linear\" [2] \"nonperiodic\" \"P\" [-8 0 0  8 0 0] \"constantwidth\" [2]\n", 32},
            // Straight, so each segment is a trapezoid of its end widths.
            {"a linear curve of varying width",
             "Curves \"linear\" [3] \"nonperiodic\" \"P\" [-8 0 0  0 0 0  8 0 0] \"width\" [1 3 1]\n",
             8 * 2.0 + 8 * 2.0},
            {"a cubic Bezier curve of varying width",
             "Curves \"cubic\" [4] \"nonperiodic\" \"P\" [-8 0 0  -3 0 0  3 0 0  8 0 0] \"width\" [1 3]\n", 16 * 2.0},
            // Six points 4 apart: a uniform B-spline of collinear points runs from the second to the fifth.
            {"a cubic B-spline curve by step 1",
             "Basis \"bezier\" 3 \"b-spline\" 1\nCurves \"cubic\" [6] \"nonperiodic\" "
             "\"P\" [-10 0 0  -6 0 0  -2 0 0  2 0 0  6 0 0  10 0 0] \"constantwidth\" [1]\n",
             12},
            {"two curves in one request",
             "Curves \"linear\" [2 2] \"nonperiodic\" \"P\" [-8 -4 0  8 -4 0  -4 4 0  4 4 0] \"constantwidth\" [1]\n",
             16 + 8},
            {"an oriented ribbon facing the camera",
             "Curves \"linear\" [2] \"nonperiodic\" \"P\" [-8 0 0  8 0 0] \"N\" [0 0 -1  0 0 -1] \"constantwidth\" "
             "[2]\n",
             32},
            {"an oriented ribbon seen edge on",
             "Curves \"linear\" [2] \"nonperiodic\" \"P\" [-8 0 0  8 0 0] \"N\" [0 1 0  0 1 0] \"constantwidth\" [2]\n",
             0},
            {"a round linear curve: a tube with round ends",
             "Attribute \"dice\" \"integer roundcurve\" [1]\n"
             "Curves \"linear\" [2] \"nonperiodic\" \"P\" [-8 0 0  8 0 0] \"constantwidth\" [2]\n",
             32 + pi},
            // Round tubes along a square of side 12, 2 wide: the square grown by 1 with
            // rounded corners, less the square shrunk by 1; unwrapped, one side is missing.
            {"a periodic round curve closes its loop",
             "Attribute \"dice\" \"integer roundcurve\" [1]\n"
             "Curves \"linear\" [4] \"periodic\" \"P\" [-6 -6 0  6 -6 0  6 6 0  -6 6 0] \"constantwidth\" [2]\n",
             14.0 * 14 - (4 - pi) - 10.0 * 10},
            {"the same loop not periodic",
             "Attribute \"dice\" \"integer roundcurve\" [1]\n"
             "Curves \"linear\" [4] \"nonperiodic\" \"P\" [-6 -6 0  6 -6 0  6 6 0  -6 6 0] \"constantwidth\" [2]\n",
             14.0 * 14 - (4 - pi) - 10.0 * 10 - (12 - 2) * 2.0},
        },
        0.02);
}

} // namespace
