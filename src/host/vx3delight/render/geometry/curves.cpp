/*
 * Turns the points of curves or points primitives at one time step into flat x y z radius arrays
 * for Embree. For curves, a first pass over the vertex counts sizes the segments and checks P. A
 * second pass walks the same counts with two running offsets, one for vertex values and one for
 * varying values, and appends control points segment by segment. The layout depends on the counts,
 * step, periodicity and flags, not on the coordinates, so the caller can run it once per time step
 * and keep the indices and normals of the first.
 */
#include "curves.h"

#include <algorithm>

namespace {

// Bezier control points from the power form: B = inverse(M_bezier) C.
constexpr float fromPower[4][4] = {{0, 0, 0, 1}, {0, 0, 1 / 3.0f, 1}, {0, 1 / 3.0f, 2 / 3.0f, 1}, {1, 1, 1, 1}};

// The Bezier control values of a cubic segment of geometry G (four values of
// n components) under basis M: inverse(M_bezier) M G.
void toBezier(const float M[16], const float* const G[4], int n, float* out /* 4 × n */)
{
    for (int c = 0; c < n; ++c) {
        float power[4];
        for (int r = 0; r < 4; ++r) {
            power[r] = 0;
            for (int k = 0; k < 4; ++k)
                power[r] += M[4 * r + k] * G[k][c];
        }
        for (int b = 0; b < 4; ++b) {
            float v = 0;
            for (int r = 0; r < 4; ++r)
                v += fromPower[b][r] * power[r];
            out[b * n + c] = v;
        }
    }
}

// A variable with too few values counts as absent, so callers can index up to atLeast without
// another check.
const VxRiValue* floats(const VxRiGeometry& g, const char* name, size_t atLeast)
{
    const VxRiValue* v = g.primvars.find(name);
    return v && v->floats.size() >= atLeast && atLeast > 0 ? v : nullptr;
}

} // namespace

bool vxRtCurveSegments(const VxRiGeometry& g, const std::vector<float>& P, const float basis[16], int step, bool pairs,
                       VxRtCurveSegments& out, std::string& error)
{
    out = VxRtCurveSegments();
    out.cubic = g.scheme == "cubic";
    if (!out.cubic && g.scheme != "linear") {
        error = "unknown type \"" + g.scheme + "\"";
        return false;
    }
    // Keeps the divisions by step below defined.
    step = std::max(step, 1);
    const size_t npoints = P.size() / 3;
    // Segments and varying values per curve.
    size_t vertices = 0, varying = 0;
    std::vector<int> segs;
    for (int n : g.nverts) {
        n = std::max(n, 0);
        // An open cubic with 7 vertices and step 3 has (7 - 4) / 3 + 1 = 2 segments; with 6 it has
        // 1 and the last two vertices go unused. A periodic one with 6 has 6 / 3 = 2.
        const int s = out.cubic ? (g.periodic ? n / step : (n < 4 ? 0 : (n - 4) / step + 1))
                                : (g.periodic ? (n >= 2 ? n : 0) : std::max(n - 1, 0));
        segs.push_back(s);
        vertices += size_t(n);
        varying += out.cubic ? size_t(s + (g.periodic ? 0 : 1)) : size_t(n);
    }
    if (vertices > npoints) {
        error = "\"P\" has fewer points than the curves' vertices";
        return false;
    }
    // Widths are per vertex, per varying value, or one for all; radius is half.
    const VxRiValue* width = nullptr;
    bool widthPerVertex = false;
    if (const VxRiValue* w = g.primvars.find("width"); w) {
        // On linear curves vertex and varying counts are equal, so both classes take the varying
        // path.
        widthPerVertex = w->storageClass == VxRiClass::Vertex && out.cubic;
        if (w->floats.size() >= (widthPerVertex ? vertices : varying) && !w->floats.empty())
            width = w;
    }
    float constant = 1;
    if (const VxRiValue* c = floats(g, "constantwidth", 1))
        constant = c->floats[0];
    const VxRiValue* N = g.primvars.find("N");
    bool normalPerVertex = false;
    if (N) {
        normalPerVertex = N->storageClass == VxRiClass::Vertex && out.cubic;
        // Too few normals are dropped whole, and the curves are then drawn without orientation.
        if (N->floats.size() < 3 * (normalPerVertex ? vertices : varying))
            N = nullptr;
    }

    const float linear[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0, 0, 1, 0, 0, 0};
    size_t firstVertex = 0, firstVarying = 0;
    for (size_t c = 0; c < segs.size(); ++c) {
        const int n = std::max(g.nverts[c], 0);
        // Must match the count summed into varying above, or the size checks no longer cover the
        // indices used here.
        const int nvary = out.cubic ? segs[c] + (g.periodic ? 0 : 1) : n;
        for (int s = 0; s < segs[c]; ++s) {
            out.first.push_back(unsigned(out.points.size() / 4));
            out.curve.push_back(unsigned(c));
            out.segment.push_back(unsigned(s));
            out.segments.push_back(unsigned(segs[c]));
            // Vertex values through the basis; a linear segment is its two points as a line.
            const float* G[4];
            const float* W[4];
            const float* NG[4];
            const float* const basisOf = out.cubic ? basis : linear;
            for (int k = 0; k < 4; ++k) {
                // The remainder only matters on periodic curves: with n = 6 and step 3, segment 1
                // takes vertices 3, 4, 5, 0. Linear segments repeat their second point for k = 2
                // and 3.
                const int at = out.cubic ? (s * step + k) % n : (s + std::min(k, 1)) % n;
                G[k] = &P[3 * (firstVertex + size_t(at))];
                W[k] = width && widthPerVertex ? &width->floats[firstVertex + size_t(at)] : nullptr;
                NG[k] = N && normalPerVertex ? &N->floats[3 * (firstVertex + size_t(at))] : nullptr;
            }
            // Linear: the line through G[0] and G[1] in the power form [0 0 (G1 - G0) G0].
            float bez[12];
            if (out.cubic) {
                toBezier(basisOf, G, 3, bez);
            } else {
                for (int k = 0; k < 3; ++k) {
                    bez[k] = G[0][k];
                    bez[9 + k] = G[1][k];
                    bez[3 + k] = G[0][k] + (G[1][k] - G[0][k]) / 3;
                    bez[6 + k] = G[0][k] + 2 * (G[1][k] - G[0][k]) / 3;
                }
            }
            float radius[4];
            if (width && widthPerVertex) {
                toBezier(basisOf, W, 1, radius);
            } else {
                // On a periodic curve the last segment's end value wraps to the curve's first.
                const size_t e0 = firstVarying + size_t(s), e1 = firstVarying + size_t((s + 1) % std::max(nvary, 1));
                const float w0 = width ? width->floats[e0] : constant, w1 = width ? width->floats[e1] : constant;
                // Widths 1 and 4 at the ends give 1, 2, 3, 4, which are halved to radii below.
                for (int k = 0; k < 4; ++k)
                    radius[k] = w0 + (w1 - w0) * float(k) / 3;
            }
            float normal[12];
            if (N && normalPerVertex) {
                toBezier(basisOf, NG, 3, normal);
            } else if (N) {
                const size_t e0 = firstVarying + size_t(s), e1 = firstVarying + size_t((s + 1) % std::max(nvary, 1));
                for (int k = 0; k < 4; ++k)
                    for (int j = 0; j < 3; ++j)
                        normal[3 * k + j] =
                            N->floats[3 * e0 + size_t(j)] +
                            (N->floats[3 * e1 + size_t(j)] - N->floats[3 * e0 + size_t(j)]) * float(k) / 3;
            }
            const int controls = out.cubic || N || !pairs ? 4 : 2;
            for (int k = 0; k < controls; ++k) {
                const int b = controls == 4 ? k : 3 * k; // a linear pair is the Bezier's ends
                // The change of basis can give negative control widths even from positive ones,
                // hence the clamp.
                out.points.insert(out.points.end(),
                                  {bez[3 * b], bez[3 * b + 1], bez[3 * b + 2], std::max(0.0f, 0.5f * radius[b])});
                if (N)
                    out.normals.insert(out.normals.end(), {normal[3 * b], normal[3 * b + 1], normal[3 * b + 2]});
            }
        }
        // Advances by the curve's full counts, even when it gave no segments or left vertices
        // unused, so the next curve starts at its own data.
        firstVertex += size_t(n);
        firstVarying += size_t(nvary);
    }
    // Set only after the loop, which still needs the flag to tell how the input is indexed; from
    // here on it means four control points per segment.
    if (N || !pairs)
        out.cubic = true;
    // Curves too short for a segment are skipped quietly; it is an error only when none gave any.
    if (out.first.empty()) {
        error = "no segment to draw";
        return false;
    }
    return true;
}

bool vxRtPointDiscs(const VxRiGeometry& g, const std::vector<float>& P, std::vector<float>& out, std::string& error)
{
    const size_t n = P.size() / 3;
    if (n == 0) {
        error = "no points";
        return false;
    }
    // Needs one width per point; otherwise "constantwidth" applies to all, or 1 without it.
    const VxRiValue* width = floats(g, "width", n);
    float constant = 1;
    if (const VxRiValue* c = floats(g, "constantwidth", 1))
        constant = c->floats[0];
    out.clear();
    for (size_t i = 0; i < n; ++i)
        out.insert(out.end(), {P[3 * i], P[3 * i + 1], P[3 * i + 2],
                               std::max(0.0f, 0.5f * (width ? width->floats[i] : constant))});
    return true;
}
