#pragma once

// The buckets of a region and the order they are handed out in.

#include <string_view>
#include <vector>

struct VxRtBucket
{
    int x, y, width, height; // relative to the region's corner
};

// Orders: "horizontal" (rows top to bottom, each left to right), "vertical"
// (columns left to right, each top to bottom), "zigzag" (rows, alternating
// direction, the first left to right), "spiral" (square rings from the centre
// bucket outwards: right, down, left, up), "circle" (by distance of the
// bucket's centre from the region's centre, ties in horizontal order).
// Returns false for an unknown order, the buckets then horizontal.
bool vxRtBuckets(int width, int height, int bucketWidth, int bucketHeight, std::string_view order,
                 std::vector<VxRtBucket>& out);
