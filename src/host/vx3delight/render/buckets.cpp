/*
 * Cuts a region into buckets and lists them in the requested order. The order is first laid out as
 * grid cells, which are then turned into pixel rectangles; "circle" is sorted last because it
 * needs the centres of those rectangles.
 */
#include "buckets.h"

#include <algorithm>
#include <numeric>

bool vxRtBuckets(int width, int height, int bucketWidth, int bucketHeight, std::string_view order,
                 std::vector<VxRtBucket>& out)
{
    out.clear();
    if (width <= 0 || height <= 0)
        return true;
    // Sizes below 1 become 1, so the divisions below cannot be by zero.
    const int bw = std::max(1, bucketWidth), bh = std::max(1, bucketHeight);
    // Rounded up to cover the remainder: a width of 100 with buckets of 32 gives 4 columns.
    const int cols = (width + bw - 1) / bw, rows = (height + bh - 1) / bh;
    std::vector<std::pair<int, int>> cells; // column, row
    bool known = true;
    if (order == "vertical") {
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r)
                cells.emplace_back(c, r);
    } else if (order == "zigzag") {
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < cols; ++i)
                cells.emplace_back(r % 2 ? cols - 1 - i : i, r);
    } else if (order == "spiral") {
        int c = (cols - 1) / 2, r = (rows - 1) / 2;
        const int total = cols * rows;
        const int dc[4] = {1, 0, -1, 0}, dr[4] = {0, 1, 0, -1};
        cells.emplace_back(c, r);
        // The run length grows after every second turn: 1 right, 1 down, 2 left, 2 up, 3 right.
        // Steps outside the grid are walked but not recorded, so oblong grids are covered too.
        for (int run = 1, dir = 0; int(cells.size()) < total; ++dir) {
            for (int k = 0; k < run; ++k) {
                c += dc[dir % 4];
                r += dr[dir % 4];
                if (c >= 0 && c < cols && r >= 0 && r < rows)
                    cells.emplace_back(c, r);
            }
            if (dir % 2 == 1)
                ++run;
        }
    } else {
        known = order == "horizontal" || order == "circle";
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                cells.emplace_back(c, r);
    }
    // The last column and row are cut to the region: with a width of 100 and buckets of 32, column
    // 3 starts at 96 and is 4 wide.
    for (const auto& [c, r] : cells)
        out.push_back({c * bw, r * bh, std::min(bw, width - c * bw), std::min(bh, height - r * bh)});
    if (order == "circle") {
        auto distance = [&](const VxRtBucket& b) {
            const double dx = b.x + 0.5 * b.width - 0.5 * width, dy = b.y + 0.5 * b.height - 0.5 * height;
            return dx * dx + dy * dy;
        };
        std::stable_sort(out.begin(), out.end(),
                         [&](const VxRtBucket& a, const VxRtBucket& b) { return distance(a) < distance(b); });
    }
    return known;
}
