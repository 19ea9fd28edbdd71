/*
 * Triangulates by ear clipping in two dimensions. The loops are projected along the main axis of
 * the face's normal, the outer ring is made counter-clockwise and the holes clockwise, each hole
 * is spliced into the outer ring by a bridge, and ears are then cut from that single ring. After
 * the projection everything works on indices into pts, which is filled in loop order, so the
 * indices returned count the caller's positions.
 */
#include "triangulate.h"

namespace {

struct P2
{
    float x, y;
};

// Twice the signed area of the triangle o, a, b, positive when it turns counter-clockwise: (0,0),
// (1,0), (0,1) gives 1. Zero means that the three points lie on a line.
float cross2(const P2& o, const P2& a, const P2& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// The shoelace sum, positive for a counter-clockwise ring: the unit square sums to 2 and returns
// 1. Summing in double limits the loss when large coordinates nearly cancel.
float area(const std::vector<P2>& pts, const std::vector<int>& ring)
{
    double a = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const P2& p = pts[ring[i]];
        const P2& q = pts[ring[(i + 1) % ring.size()]];
        a += double(p.x) * q.y - double(q.x) * p.y;
    }
    return float(0.5 * a);
}

// Only a proper crossing counts; touching at an end point or lying along each other does not.
// bridge relies on this, since its candidate segment starts and ends on vertices of the rings it
// is tested against.
bool segmentsCross(const P2& a, const P2& b, const P2& c, const P2& d)
{
    const float d1 = cross2(a, b, c), d2 = cross2(a, b, d), d3 = cross2(c, d, a), d4 = cross2(c, d, b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Exact comparison is enough for the vertices a bridge repeats, because both copies are the same
// index into pts.
bool same(const P2& a, const P2& b) { return a.x == b.x && a.y == b.y; }

// Joins a hole to the outer ring through the nearest outer vertex the hole's
// rightmost vertex sees, so that one ring remains for ear clipping.
void bridge(const std::vector<P2>& pts, std::vector<int>& outer, const std::vector<int>& hole,
            const std::vector<std::vector<int>>& others)
{
    size_t m = 0;
    for (size_t i = 1; i < hole.size(); ++i)
        if (pts[hole[i]].x > pts[hole[m]].x)
            m = i;
    const P2& hp = pts[hole[m]];
    auto blocked = [&](const P2& a, const P2& b) {
        auto crossesRing = [&](const std::vector<int>& ring) {
            for (size_t i = 0; i < ring.size(); ++i)
                if (segmentsCross(a, b, pts[ring[i]], pts[ring[(i + 1) % ring.size()]]))
                    return true;
            return false;
        };
        if (crossesRing(outer) || crossesRing(hole))
            return true;
        for (const auto& o : others)
            if (crossesRing(o))
                return true;
        return false;
    };
    // A negative bestDistance means that no vertex has been accepted yet. The cheap distance
    // comparison comes first, so the walk over all rings runs only for vertices that would improve
    // the result.
    size_t best = 0;
    float bestDistance = -1;
    for (size_t i = 0; i < outer.size(); ++i) {
        const P2& op = pts[outer[i]];
        const float d = (op.x - hp.x) * (op.x - hp.x) + (op.y - hp.y) * (op.y - hp.y);
        if ((bestDistance < 0 || d < bestDistance) && !blocked(hp, op)) {
            best = i;
            bestDistance = d;
        }
    }
    // The ring goes out to best, once around the hole from m back to m, and on from best, so both
    // ends of the bridge appear twice. Outer 0 1 2 3 with best at 1 and hole 4 5 6 7 with m at
    // vertex 6 gives 0 1 6 7 4 5 6 1 2 3.
    std::vector<int> merged(outer.begin(), outer.begin() + long(best) + 1);
    for (size_t i = 0; i <= hole.size(); ++i)
        merged.push_back(hole[(m + i) % hole.size()]);
    merged.insert(merged.end(), outer.begin() + long(best), outer.end());
    outer = std::move(merged);
}

// Expects a, b, c counter-clockwise and counts points on an edge as inside. Points equal to a
// corner do not count, or the repeated vertices of a bridge would block the ears beside it.
bool inside(const P2& p, const P2& a, const P2& b, const P2& c)
{
    if (same(p, a) || same(p, b) || same(p, c))
        return false;
    return cross2(a, b, p) >= 0 && cross2(b, c, p) >= 0 && cross2(c, a, p) >= 0;
}

} // namespace

std::vector<int> vxTriangulate(const std::vector<std::vector<VxVec3>>& loops)
{
    std::vector<int> result;
    if (loops.empty() || loops[0].size() < 3)
        return result;

    // Newell's normal of the outer loop picks the plane to work in.
    VxVec3 n;
    const auto& outerLoop = loops[0];
    for (size_t i = 0; i < outerLoop.size(); ++i) {
        const VxVec3& a = outerLoop[i];
        const VxVec3& b = outerLoop[(i + 1) % outerLoop.size()];
        n += VxVec3((a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y));
    }
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Dropping the axis where the normal is largest keeps the projected face from collapsing to a
    // line.
    const int drop = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;

    std::vector<P2> pts;
    std::vector<std::vector<int>> rings;
    for (const auto& loop : loops) {
        std::vector<int> ring;
        for (const VxVec3& p : loop) {
            ring.push_back(int(pts.size()));
            // The axes are kept in cyclic order, so the projected winding follows the sign of the
            // dropped component of the normal, whichever axis that is.
            pts.push_back(drop == 0 ? P2{p.y, p.z} : drop == 1 ? P2{p.z, p.x} : P2{p.x, p.y});
        }
        // A hole with fewer than three points is ignored, but its points stay in pts so that the
        // indices of later loops still match the input.
        if (ring.size() >= 3)
            rings.push_back(std::move(ring));
    }
    if (rings.empty() || loops[0].size() != rings[0].size())
        return result;

    // Work counter-clockwise with clockwise holes; flip the triangles back at the end.
    const bool flipped = area(pts, rings[0]) < 0;
    if (flipped)
        std::reverse(rings[0].begin(), rings[0].end());
    std::vector<int> ring = rings[0];
    std::vector<std::vector<int>> holes(rings.begin() + 1, rings.end());
    for (auto& h : holes)
        if (area(pts, h) > 0)
            std::reverse(h.begin(), h.end());
    // Holes are joined from the one reaching furthest right to the one reaching least. A joined
    // hole is part of ring, so the next one may bridge to its vertices, while the holes still
    // waiting are passed as obstacles.
    std::sort(holes.begin(), holes.end(), [&](const std::vector<int>& a, const std::vector<int>& b) {
        auto maxX = [&](const std::vector<int>& r) {
            float x = pts[r[0]].x;
            for (int i : r)
                x = std::max(x, pts[i].x);
            return x;
        };
        return maxX(a) > maxX(b);
    });
    for (size_t h = 0; h < holes.size(); ++h) {
        std::vector<std::vector<int>> rest(holes.begin() + long(h) + 1, holes.end());
        bridge(pts, ring, holes[h], rest);
    }

    // Swapping two corners reverses a triangle, which gives back the winding of an outer loop that
    // was reversed above.
    auto emit = [&](int a, int b, int c) {
        if (flipped)
            std::swap(b, c);
        result.insert(result.end(), {a, b, c});
    };
    size_t guard = 0;
    while (ring.size() > 3 && guard < ring.size() * 4) {
        bool clipped = false;
        for (size_t i = 0; i < ring.size(); ++i) {
            const size_t ip = (i + ring.size() - 1) % ring.size(), in = (i + 1) % ring.size();
            const P2 &a = pts[ring[ip]], &b = pts[ring[i]], &c = pts[ring[in]];
            // Only a strictly convex corner can be an ear; a straight one would give a triangle
            // without area.
            if (cross2(a, b, c) <= 0)
                continue;
            bool ear = true;
            for (size_t j = 0; j < ring.size() && ear; ++j)
                if (j != ip && j != i && j != in && inside(pts[ring[j]], a, b, c))
                    ear = false;
            if (!ear)
                continue;
            emit(ring[ip], ring[i], ring[in]);
            ring.erase(ring.begin() + long(i));
            clipped = true;
            break;
        }
        if (!clipped) {
            // Degenerate or self-touching rest: close it as a fan rather than lose it.
            for (size_t i = 1; i + 1 < ring.size(); ++i)
                emit(ring[0], ring[i], ring[i + 1]);
            return result;
        }
        ++guard;
    }
    if (ring.size() == 3)
        emit(ring[0], ring[1], ring[2]);
    return result;
}
