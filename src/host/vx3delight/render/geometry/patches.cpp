/*
 * Turns the requests Patch, PatchMesh and NuPatch into one triangle mesh. vxRtTessellatePatch
 * picks the path: patchMesh splits the control points into bilinear or bicubic patches and appends
 * a grid for each, while nuPatch appends a single grid over the whole NURBS range, with cells
 * dropped by the trim loops. Both gather control points as four floats through homogeneous(), sum
 * them with basis weights and end in project(). The trim loops are themselves NURBS curves,
 * flattened with the same nurbsBasis that evaluates the surface.
 */
#include "patches.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct Named
{
    const char* name;
    // Row by row: the rows go with t cubed, t squared, t and 1, the columns with the four control
    // points, as vxRtCubicWeights reads them.
    float m[16];
};

const Named bases[] = {
    {"bezier", {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0}},
    {"b-spline",
     {-1 / 6.0f, 3 / 6.0f, -3 / 6.0f, 1 / 6.0f, 3 / 6.0f, -6 / 6.0f, 3 / 6.0f, 0, -3 / 6.0f, 0, 3 / 6.0f, 0, 1 / 6.0f,
      4 / 6.0f, 1 / 6.0f, 0}},
    {"catmull-rom", {-0.5f, 1.5f, -1.5f, 0.5f, 1, -2.5f, 2, -0.5f, -0.5f, 0, 0.5f, 0, 0, 1, 0, 0}},
    {"hermite", {2, 1, -2, 1, -3, -2, 3, -1, 0, 1, 0, 0, 1, 0, 0, 0}},
    {"power", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
};

// Positions as homogeneous points: "Pw" as given, "P" with w = 0, which
// project() takes as no division: a basis whose weights do not sum to one
// (Hermite's tangents, the power basis) must not be normalized by them.
bool homogeneous(const VxRiValues& values, size_t count, std::vector<float>& out, std::string& error)
{
    // "Pw" wins over "P" when it holds enough floats; a shorter one is passed over and "P" is
    // tried.
    if (const VxRiValue* pw = values.find("Pw"); pw && pw->floats.size() >= 4 * count) {
        out.assign(pw->floats.begin(), pw->floats.begin() + long(4 * count));
        return true;
    }
    const VxRiValue* p = values.find("P");
    if (!p || p->floats.size() < 3 * count) {
        error = "no \"P\" or \"Pw\" of " + std::to_string(count) + " points given";
        return false;
    }
    out.clear();
    for (size_t i = 0; i < count; ++i)
        out.insert(out.end(), {p->floats[3 * i], p->floats[3 * i + 1], p->floats[3 * i + 2], 0.0f});
    return true;
}

// A weight of 0 means no division, which is how points from "P" pass through unchanged: their
// weights are 0, so any weighted sum of them is 0 too.
VxVec3 project(const float h[4])
{
    const float w = h[3] != 0 ? h[3] : 1.0f;
    return VxVec3(h[0] / w, h[1] / w, h[2] / w);
}

// Cells per side of a patch, so that a mesh of many patches stays within a few million triangles.
int cellsFor(size_t patches, int most)
{
    // The budget is two million cells of two triangles. For 100000 patches the root of 20 is 4.47,
    // so 4 cells a side; a single patch would get 1414 and is held to most. Beyond two million
    // patches the minimum of one cell wins and the total grows with the patch count.
    const double fit = std::sqrt(2e6 / double(std::max<size_t>(patches, 1)));
    return std::max(1, std::min(most, int(fit)));
}

// "st" given as varying (one pair per patch corner of the mesh), if it was.
const VxRiValue* varyingST(const VxRiValues& values, size_t corners)
{
    // An "st" of another class or with too few floats counts as not given, and patchMesh then
    // spreads s and t evenly over the mesh.
    const VxRiValue* st = values.find("st");
    return st && (st->storageClass == VxRiClass::Varying || st->storageClass == VxRiClass::Vertex) &&
                   st->floats.size() >= 2 * corners
               ? st
               : nullptr;
}

// Checks everything before the first grid is appended, so a failure sets error and leaves out as
// it was. A single Patch is treated as a mesh with just enough points for one patch.
bool patchMesh(VxRiReq id, const VxRiArgs& a, const VxRiValues& values, const VxRiAttributes& attributes,
               VxRtGridMesh& out, std::string& error)
{
    const bool bicubic = a.s[0] && std::strcmp(a.s[0], "bicubic") == 0;
    if (!bicubic && !(a.s[0] && std::strcmp(a.s[0], "bilinear") == 0)) {
        error = std::string("unknown type \"") + (a.s[0] ? a.s[0] : "") + "\"";
        return false;
    }
    int nu, nv;
    bool uwrap = false, vwrap = false;
    if (id == VxRiReq::Patch) {
        nu = nv = bicubic ? 4 : 2;
    } else {
        nu = a.i[0];
        nv = a.i[1];
        uwrap = a.s[1] && std::strcmp(a.s[1], "periodic") == 0;
        vwrap = a.s[2] && std::strcmp(a.s[2], "periodic") == 0;
    }
    // A step of at least 1 keeps the divisions in segments() defined; bilinear patches ignore the
    // basis step.
    const int ustep = bicubic ? std::max(attributes.basisStep[0], 1) : 1;
    const int vstep = bicubic ? std::max(attributes.basisStep[1], 1) : 1;
    const int order = bicubic ? 4 : 2;
    auto segments = [&](int n, int step, bool wrap) {
        // A count below the order, negative ones included, gives no patch, so the casts to size_t
        // further down see positive numbers only.
        if (n < order)
            return 0;
        // With 7 points and step 3 an open bicubic row has (7 - 4) / 3 + 1 = 2 patches; a periodic
        // one of 12 points has 12 / 3 = 4. In an open row, points left over after the last full
        // step are not used.
        return wrap ? (bicubic ? n / step : n) : (n - order) / step + 1;
    };
    const int nupatches = segments(nu, ustep, uwrap), nvpatches = segments(nv, vstep, vwrap);
    if (nupatches < 1 || nvpatches < 1) {
        error = "too few control points for one patch";
        return false;
    }
    std::vector<float> Pw;
    if (!homogeneous(values, size_t(nu) * size_t(nv), Pw, error))
        return false;
    const size_t patches = size_t(nupatches) * size_t(nvpatches);
    const int cells = cellsFor(patches, bicubic ? 16 : 4);
    // Around a periodic direction the last corner is the first again, so 4 patches have 4 corners
    // there, against 5 when open.
    const int nuv = nupatches + (uwrap ? 0 : 1), nvv = nvpatches + (vwrap ? 0 : 1);
    const VxRiValue* st = varyingST(values, size_t(nuv) * size_t(nvv));
    for (int pj = 0; pj < nvpatches; ++pj)
        for (int pi = 0; pi < nupatches; ++pi) {
            // The control points of this patch, order × order, wrapping where the mesh does.
            auto point = [&](int c, int r) {
                // The remainder matters only for periodic directions: of 12 points with step 3,
                // patch 3 takes 9, 10, 11 and 0. In an open one the last index is at most nu - 1.
                const int ui = (pi * ustep + c) % nu, vi = (pj * vstep + r) % nv;
                return &Pw[4 * (size_t(vi) * size_t(nu) + size_t(ui))];
            };
            // Captures by reference, the loop counters too, so it must not outlive this iteration;
            // vxRtAppendGrid uses it up before returning.
            const VxRtSurface surface = [&](float u, float v) {
                // These are the bilinear weights; for a bicubic patch all four entries are
                // overwritten.
                float wu[4] = {1 - u, u, 0, 0}, wv[4] = {1 - v, v, 0, 0};
                if (bicubic) {
                    vxRtCubicWeights(attributes.basis[0], u, wu);
                    vxRtCubicWeights(attributes.basis[1], v, wv);
                }
                float h[4] = {0, 0, 0, 0};
                for (int r = 0; r < order; ++r)
                    for (int c = 0; c < order; ++c) {
                        const float* q = point(c, r);
                        for (int k = 0; k < 4; ++k)
                            h[k] += wu[c] * wv[r] * q[k];
                    }
                return project(h);
            };
            const auto texture = [&, pi, pj](float u, float v, float out2[2]) {
                if (!st) {
                    // The default runs from 0 to 1 over the whole mesh: the middle of patch 1 of 4
                    // gets (1 + 0.5) / 4 = 0.375.
                    out2[0] = (float(pi) + u) / float(nupatches);
                    out2[1] = (float(pj) + v) / float(nvpatches);
                    return;
                }
                // The far corner wraps to 0 only in a periodic direction, since an open one has a
                // corner beyond its last patch.
                const int u0 = pi, u1 = (pi + 1) % nuv, v0 = pj, v1 = (pj + 1) % nvv;
                auto at = [&](int i, int j, int k) {
                    return st->floats[2 * (size_t(j) * size_t(nuv) + size_t(i)) + size_t(k)];
                };
                for (int k = 0; k < 2; ++k)
                    out2[k] = (1 - v) * ((1 - u) * at(u0, v0, k) + u * at(u1, v0, k)) +
                              v * ((1 - u) * at(u0, v1, k) + u * at(u1, v1, k));
            };
            // Each patch brings its own border vertices, so neighbours repeat them and no index
            // crosses from one patch to the next.
            vxRtAppendGrid(surface, cells, cells, out, texture);
        }
    return true;
}

// The nonzero basis functions of a NURBS of the given order at t (The NURBS
// Book, A2.2); returns the span, whose functions are N[0..order-1] for the
// control points span - order + 1 .. span.
int nurbsBasis(const float* knot, int n, int order, float t, float* N)
{
    // The last span [knot[i], knot[i + 1]) that is not empty and starts at or before t.
    int span = int(std::upper_bound(knot + order - 1, knot + n, t) - knot) - 1;
    // A t before the range falls into the first usable span, and t at or past knot[n] into the
    // last, so the end of the surface can be evaluated.
    span = std::max(order - 1, std::min(span, n - 1));
    // Needed when the last span is empty, as with a repeated knot before knot[n]. validKnots
    // ensures a nonempty span exists to stop at.
    while (span > order - 1 && !(knot[span] < knot[span + 1]))
        --span;
    float left[16], right[16];
    N[0] = 1;
    // Each round raises the order by one in place. For order 2, knots 0 0 1 1 and t = 0.25 the
    // span is 1, left[1] = 0.25 and right[1] = 0.75, so N becomes 0.75, 0.25.
    for (int j = 1; j < order; ++j) {
        left[j] = t - knot[span + 1 - j];
        right[j] = knot[span + j] - t;
        float saved = 0;
        for (int r = 0; r < j; ++r) {
            const float denominator = right[r + 1] + left[j - r];
            // Repeated knots can make the denominator 0; that term then counts as 0.
            const float temp = denominator != 0 ? N[r] / denominator : 0;
            N[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        N[j] = saved;
    }
    return span;
}

// A knot vector a NURBS of n points of the order can use.
bool validKnots(const float* knot, int count, int n, int order)
{
    // The limit of 16 is the size of the arrays in nurbsBasis and its callers, so raise them
    // together.
    if (order < 1 || order > 16 || n < order || count < n + order)
        return false;
    // Written as a negated comparison so that a NaN knot is refused too.
    for (int i = 0; i + 1 < n + order; ++i)
        if (!(knot[i] <= knot[i + 1]))
            return false;
    return knot[order - 1] < knot[n];
}

// Even-odd: inside an odd number of loops.
bool insideLoops(const std::vector<std::vector<float>>& loops, float u, float v)
{
    bool inside = false;
    for (const std::vector<float>& loop : loops) {
        const size_t n = loop.size() / 2;
        // Starting j at the last point adds the closing edge, so a loop need not repeat its first
        // point.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const float ui = loop[2 * i], vi = loop[2 * i + 1], uj = loop[2 * j], vj = loop[2 * j + 1];
            // The first test passes only edges that cross the height v, which rules out horizontal
            // ones and a division by 0. For an edge from (2, 0) to (4, 2) and v = 1 the crossing
            // is at u = 3, so a point at u = 1 flips and one at u = 3.5 does not.
            if ((vi > v) != (vj > v) && u < (uj - ui) * (v - vi) / (vj - vi) + ui)
                inside = !inside;
        }
    }
    return inside;
}

bool nuPatch(const VxRiArgs& a, const VxRiValues& values, const VxRiAttributes& attributes, VxRtGridMesh& out,
             std::string& error)
{
    const int nu = a.i[0], uorder = a.i[1], nv = a.i[2], vorder = a.i[3];
    // Must come first: the knot lookups below rely on the order and count it checks.
    if (!validKnots(a.floats[0], a.count[0], nu, uorder) || !validKnots(a.floats[1], a.count[1], nv, vorder)) {
        error = "orders, point counts and knots do not make a NURBS surface";
        return false;
    }
    std::vector<float> Pw;
    if (!homogeneous(values, size_t(nu) * size_t(nv), Pw, error))
        return false;
    const float* uknot = a.floats[0];
    const float* vknot = a.floats[1];
    // The parameter range, within what the knots define.
    const float umin = std::max(a.f[0], uknot[uorder - 1]), umax = std::min(a.f[1], uknot[nu]);
    const float vmin = std::max(a.f[2], vknot[vorder - 1]), vmax = std::min(a.f[3], vknot[nv]);
    // Also refuses a range with NaN bounds, for which the comparison is false.
    if (!(umin < umax) || !(vmin < vmax)) {
        error = "an empty parameter range";
        return false;
    }
    std::vector<std::vector<float>> loops;
    if (attributes.trim)
        loops = vxRtTrimPolygons(*attributes.trim);
    bool keepInside = false;
    // Only the sense "outside" keeps what lies inside the loops; without a sense, or with another
    // one, the inside is cut away.
    if (auto it = attributes.named.find("trimcurve"); it != attributes.named.end())
        if (const VxRiValue* sense = it->second.find("sense"); sense && !sense->strings.empty())
            keepInside = sense->strings[0] == "outside";
    const VxRtSurface surface = [&](float s, float t) {
        // The grid runs over 0 to 1, the knots over their own range; with umin = 2 and umax = 6, s
        // = 0.25 means u = 3.
        const float u = umin + s * (umax - umin), v = vmin + t * (vmax - vmin);
        float Nu[16], Nv[16];
        const int su = nurbsBasis(uknot, nu, uorder, u, Nu), sv = nurbsBasis(vknot, nv, vorder, v, Nv);
        float h[4] = {0, 0, 0, 0};
        for (int r = 0; r < vorder; ++r)
            for (int c = 0; c < uorder; ++c) {
                // The span is the last control point with weight, so the first is order - 1 before
                // it: span 3 at order 4 starts at point 0.
                const float* q = &Pw[4 * (size_t(sv - vorder + 1 + r) * size_t(nu) + size_t(su - uorder + 1 + c))];
                for (int k = 0; k < 4; ++k)
                    h[k] += Nu[c] * Nv[r] * q[k];
            }
        return project(h);
    };
    // Finer where trim loops cut, so that their edges stay close to the curves.
    const int most = loops.empty() ? 64 : 256;
    // Eight cells per possible knot span, within 16 and most: 10 points of order 4 give 8 * 7 =
    // 56, while 20 points give 136, held to 64 when untrimmed.
    const int cu = std::min(most, std::max(16, 8 * (nu - uorder + 1))),
              cv = std::min(most, std::max(16, 8 * (nv - vorder + 1)));
    std::function<bool(float, float)> keep;
    if (!loops.empty())
        keep = [&](float s, float t) {
            // The loops are in knot parameters, so the cell centre is mapped back before the test.
            return insideLoops(loops, umin + s * (umax - umin), vmin + t * (vmax - vmin)) == keepInside;
        };
    // Without a texture function the grid stores its own 0 to 1 parameters as s and t, whatever
    // the knot range.
    vxRtAppendGrid(surface, cu, cv, out, nullptr, keep);
    return true;
}

} // namespace

// With the "bezier" matrix and t = 0.5 the powers are 0.125, 0.25, 0.5 and 1, and the first weight
// is -0.125 + 0.75 - 1.5 + 1 = 0.125.
void vxRtCubicWeights(const float m[16], float t, float w[4])
{
    const float T[4] = {t * t * t, t * t, t, 1};
    for (int c = 0; c < 4; ++c)
        w[c] = T[0] * m[c] + T[1] * m[4 + c] + T[2] * m[8 + c] + T[3] * m[12 + c];
}

// An unknown or null name returns false and leaves matrix untouched.
bool vxRtBasis(const char* name, float matrix[16])
{
    for (const Named& b : bases)
        if (name && std::strcmp(name, b.name) == 0) {
            std::copy(b.m, b.m + 16, matrix);
            return true;
        }
    return false;
}

// Flattens each loop's curves, end to end, into one polygon of u, v pairs. The curves' data lie
// packed one after another, so three cursors walk through them; when the arrays run short, the
// loops finished so far are returned.
std::vector<std::vector<float>> vxRtTrimPolygons(const VxRiTrimCurves& trim)
{
    std::vector<std::vector<float>> loops;
    size_t curve = 0, knot = 0, point = 0;
    // Every cell of a trimmed patch is tested against every edge: a bound on them keeps that quick.
    size_t budget = 4096;
    for (int ncurves : trim.ncurves) {
        std::vector<float> loop;
        for (int k = 0; k < ncurves; ++k, ++curve) {
            if (curve >= trim.order.size() || curve >= trim.n.size() || curve >= trim.min.size() ||
                curve >= trim.max.size())
                return loops;
            const int order = trim.order[curve], n = trim.n[curve];
            if (order < 1 || n < order || knot + size_t(n + order) > trim.knot.size() ||
                point + size_t(n) > trim.u.size() || point + size_t(n) > trim.v.size() ||
                point + size_t(n) > trim.w.size())
                return loops;
            const float* kv = trim.knot.data() + knot;
            if (validKnots(kv, n + order, n, order)) {
                const float lo = std::max(trim.min[curve], kv[order - 1]), hi = std::min(trim.max[curve], kv[n]);
                // Order 2 is straight between points and takes n - 1 steps; higher orders take 16
                // per possible span, so order 4 with 7 points wants 64.
                const int wanted = order == 2 ? n - 1 : 16 * (n - order + 1);
                // Once the budget is spent each curve still gets one step, so the loop keeps its
                // ends and the total can slightly pass the budget.
                const int steps = int(std::min<size_t>(size_t(std::max(wanted, 1)), std::max<size_t>(budget, 1)));
                // The budget is unsigned, so the subtraction is capped to stop it wrapping below
                // 0.
                budget -= std::min<size_t>(budget, size_t(steps));
                for (int s = 0; s <= steps && lo <= hi; ++s) {
                    const float t = lo + (hi - lo) * float(s) / float(std::max(steps, 1));
                    float N[16];
                    const int span = nurbsBasis(kv, n, order, t, N);
                    float h[3] = {0, 0, 0};
                    for (int c = 0; c < order; ++c) {
                        const size_t at = point + size_t(span - order + 1 + c);
                        // Homogeneous points, as "Pw" is.
                        h[0] += N[c] * trim.u[at];
                        h[1] += N[c] * trim.v[at];
                        h[2] += N[c] * trim.w[at];
                    }
                    const float w = h[2] != 0 ? h[2] : 1;
                    // Where one curve starts at the end of the last, the point appears twice;
                    // insideLoops never counts an edge of no length.
                    loop.insert(loop.end(), {h[0] / w, h[1] / w});
                }
            }
            // The cursors move on even when the knots were refused, or every later curve would
            // read the wrong data.
            knot += size_t(n + order);
            point += size_t(n);
        }
        // Six floats are three points; fewer enclose no area.
        if (loop.size() >= 6)
            loops.push_back(std::move(loop));
    }
    return loops;
}

// The result tells whether the request is one of the three kinds, not whether it worked: a bad
// patch also returns true, with an empty mesh and error set. error is not cleared on success, so
// pass it empty. For other requests out is left alone.
bool vxRtTessellatePatch(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params,
                         const VxRiAttributes& attributes, VxRtGridMesh& out, std::string& error)
{
    if (id != VxRiReq::Patch && id != VxRiReq::PatchMesh && id != VxRiReq::NuPatch)
        return false;
    VxRiValues values;
    values.set(params);
    out = VxRtGridMesh();
    const bool ok = id == VxRiReq::NuPatch ? nuPatch(args, values, attributes, out, error)
                                           : patchMesh(id, args, values, attributes, out, error);
    if (!ok)
        out = VxRtGridMesh();
    return true;
}
