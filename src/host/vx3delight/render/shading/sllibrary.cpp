/*
 * Implements the numeric functions of a shading language: noise, splines, filtered steps, Fresnel
 * terms, small geometry helpers, 4x4 matrices and colour spaces. The functions keep no state
 * between calls, and the tables they share are constant. The 4x4 matrices are row-major and act on
 * row vectors, while the 3x3 colour matrices act on column vectors. Lookups by name return false
 * for an unknown name and then leave the output untouched.
 */
#include "sllibrary.h"

#include "render/rtmath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Improved noise's permutation (Perlin 2002).
const unsigned char permutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The mask keeps the index inside the table, so a previous hash plus a cell number can be passed
// without reducing it first.
int perm(int i) { return permutation[i & 255]; }
// Quintic blend from 0 to 1 whose first and second derivatives vanish at both ends, so
// neighbouring noise cells join without visible creases.
float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }

float grad3(int h, float x, float y, float z)
{
    h &= 15;
    // The low four bits choose two of the three coordinates and their signs, which gives the dot
    // product with a cube-edge direction without a multiplication. For h = 0 the result is x + y.
    const float u = h < 8 ? x : y, v = h < 4 ? y : h == 12 || h == 14 ? x : z;
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// Perlin's 32 directions of four dimensions: edges of the hypercube.
float grad4(int h, float x, float y, float z, float w)
{
    h &= 31;
    // The upper two bits of h choose which three coordinates take part, the lower three their
    // signs. A set bit keeps the sign positive, so h = 0 gives -y - z - w.
    float a = y, b = z, c = w;
    switch (h >> 3) {
    case 1:
        a = w, b = x, c = y;
        break;
    case 2:
        a = z, b = w, c = x;
        break;
    case 3:
        a = y, b = z, c = w;
        break;
    default:
        break;
    }
    return ((h & 4) ? a : -a) + ((h & 2) ? b : -b) + ((h & 1) ? c : -c);
}

// The limits are the largest floats inside the int32 range, as converting a value beyond it is
// undefined. The argument order of min and max makes a NaN end up at the upper limit.
int32_t cell(float x) { return int32_t(std::max(-2147483520.0f, std::min(2147483520.0f, std::floor(x)))); }

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The rotation by angle about axis, as RiRotate makes it (rows: points are row vectors).
void rotation(float angle, const float axis[3], float out[16])
{
    const double length = std::sqrt(double(axis[0]) * axis[0] + double(axis[1]) * axis[1] + double(axis[2]) * axis[2]);
    for (int k = 0; k < 16; ++k)
        out[k] = k % 5 == 0 ? 1.0f : 0.0f;
    // An axis of zero length has no direction, so the identity written above stays as the result.
    if (length == 0.0)
        return;
    const double x = axis[0] / length, y = axis[1] / length, z = axis[2] / length;
    const double c = std::cos(double(angle)), s = std::sin(double(angle)), t = 1.0 - c;
    // A quarter turn about z has c = 0, s = 1 and t = 0, so the first row is (0, 1, 0) and the
    // point (1, 0, 0) moves to (0, 1, 0).
    const double rows[3][3] = {
        {t * x * x + c, t * x * y + s * z, t * x * z - s * y},
        {t * x * y - s * z, t * y * y + c, t * y * z + s * x},
        {t * x * z + s * y, t * y * z - s * x, t * z * z + c},
    };
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            out[r * 4 + k] = float(rows[r][k]);
}

// A 3x3 matrix's inverse; false when it is singular.
bool invert3(const float m[9], float out[9])
{
    const float c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
    const float det = m[0] * c0 + m[1] * c1 + m[2] * c2;
    if (det == 0)
        return false;
    const float k = 1 / det;
    // The cofactors are collected in a local array, so out may be the same storage as m.
    const float r[9] = {c0 * k, (m[2] * m[7] - m[1] * m[8]) * k, (m[1] * m[5] - m[2] * m[4]) * k,
                        c1 * k, (m[0] * m[8] - m[2] * m[6]) * k, (m[2] * m[3] - m[0] * m[5]) * k,
                        c2 * k, (m[1] * m[6] - m[0] * m[7]) * k, (m[0] * m[4] - m[1] * m[3]) * k};
    std::copy(r, r + 9, out);
    return true;
}

// Multiplies the matrix by a column vector, the opposite convention to the 4x4 functions. The
// local result lets in and out be the same array.
void apply3(const float m[9], const float in[3], float out[3])
{
    const float r[3] = {m[0] * in[0] + m[1] * in[1] + m[2] * in[2], m[3] * in[0] + m[4] * in[1] + m[5] * in[2],
                        m[6] * in[0] + m[7] * in[1] + m[8] * in[2]};
    std::copy(r, r + 3, out);
}

// Linear RGB (Rec. 709 primaries, D65) to CIE XYZ, and RGB to NTSC's YIQ.
const float rgbToXyz[9] = {0.412453f, 0.357580f, 0.180423f, 0.212671f, 0.715160f,
                           0.072169f, 0.019334f, 0.119193f, 0.950227f};
const float rgbToYiq[9] = {0.299f, 0.587f, 0.114f, 0.596f, -0.274f, -0.322f, 0.211f, -0.523f, 0.312f};

// Hue in [0, 1) of an RGB colour, with its largest and smallest channel.
float hueOf(const float c[3], float hi, float lo)
{
    // A grey has no hue and would divide by zero below, so it reports 0.
    const float delta = hi - lo;
    if (delta <= 0)
        return 0;
    float h;
    if (c[0] == hi)
        h = (c[1] - c[2]) / delta;
    else if (c[1] == hi)
        h = 2 + (c[2] - c[0]) / delta;
    else
        h = 4 + (c[0] - c[1]) / delta;
    // Sixths of the colour circle become a fraction of it. Blue gives 4 / 6, and (1, 0, 0.5) gives
    // -0.5 / 6, which wraps to about 0.917.
    h /= 6;
    return h < 0 ? h + 1 : h;
}

// One channel as a function of hue: it climbs from p to q over the first sixth, holds q up to one
// half, falls back by two thirds and stays at p. The hue is wrapped first, so callers may pass
// offsets outside 0 to 1.
float hslChannel(float p, float q, float h)
{
    h -= std::floor(h);
    if (h < 1.0f / 6)
        return p + (q - p) * 6 * h;
    if (h < 0.5f)
        return q;
    if (h < 2.0f / 3)
        return p + (q - p) * (2.0f / 3 - h) * 6;
    return p;
}

} // namespace

// Gradient noise that repeats after period[d] cells along each dimension. It hashes the corners of
// the cell around x, takes the dot product of each corner's gradient with the offset to x, and
// blends these into one value from 0 to 1. Fewer than three dimensions run as three with the rest
// at 0.
float vxSlPeriodicNoise(const float x[4], const int period[4], int dimensions)
{
    const int dims = dimensions > 3 ? 4 : 3;
    int lo[4], hi[4];
    float f[4], w[4];
    for (int d = 0; d < dims; ++d) {
        // An unused or non-finite coordinate becomes 0, so that neither the floor nor the
        // conversion to int below meets a NaN or an infinity.
        const float X = d < dimensions && std::isfinite(x[d]) ? x[d] : 0.0f;
        const double fl = std::floor(double(X));
        // The period is held to 1 to 256, the length of the permutation table.
        const int p = std::max(1, std::min(256, period[d]));
        f[d] = float(double(X) - fl);
        w[d] = fade(f[d]);
        // Wraps the cell number into 0 to p - 1, for negative cells too. With x = -0.25 and p = 4
        // the floor is -1, so lo = -1 + 4 = 3, hi = 0 and f = 0.75. The work is done in doubles
        // because a large x would not fit an int before wrapping.
        lo[d] = int(fl - double(p) * std::floor(fl / double(p)));
        hi[d] = (lo[d] + 1) % p;
    }
    // The gradients at the cell's corners, x the lowest bit of a corner's number.
    float v[16];
    const int corners = 1 << dims;
    for (int c = 0; c < corners; ++c) {
        int h = 0;
        float o[4];
        for (int d = 0; d < dims; ++d) {
            const int bit = (c >> d) & 1;
            // Each dimension's cell number is added to the hash so far. Since hi has wrapped as
            // well, cells on both sides of a period's end see the same corner gradients, which
            // makes the noise tile.
            h = perm(h + (bit ? hi[d] : lo[d]));
            o[d] = f[d] - float(bit);
        }
        v[c] = dims == 3 ? grad3(h, o[0], o[1], o[2]) : grad4(h, o[0], o[1], o[2], o[3]);
    }
    // Each pass blends neighbouring pairs along one dimension and halves the list, 8 to 4 to 2 to
    // 1. Dimension 0 must go first because it is the lowest bit of a corner's number. Writing in
    // place works as v[k] is never read again in the same pass.
    for (int d = 0, n = corners; d < dims; ++d, n /= 2)
        for (int k = 0; k < n / 2; ++k)
            v[k] = v[2 * k] + w[d] * (v[2 * k + 1] - v[2 * k]);
    // Moves the signed noise to a centre of 0.5 and clamps it. At a cell corner the offset and the
    // blend weights are zero, so the value there is exactly 0.5.
    return std::min(1.0f, std::max(0.0f, 0.5f + 0.5f * v[0]));
}

float vxSlNoise(float x, float y, float z)
{
    const float X[4] = {x, y, z, 0};
    const int period[4] = {256, 256, 256, 256};
    // The table repeats every 256 cells anyway, so this period adds no repetition of its own.
    return vxSlPeriodicNoise(X, period, 3);
}

// Equals the four-dimensional version at w = 0, so the two agree there.
float vxSlCellNoise(float x, float y, float z, int channel) { return vxSlCellNoise4(x, y, z, 0, channel); }

float vxSlCellNoise4(float x, float y, float z, float w, int channel)
{
    // Only the integer cells enter the hash, so the value is constant within a cell. The cell of w
    // and the channel occupy separate halves of the last word and cannot mix.
    const uint64_t h = vxHash(uint32_t(cell(x)), uint32_t(cell(y)), uint32_t(cell(z)),
                              uint64_t(uint32_t(cell(w))) << 32 | uint32_t(channel));
    // The top 24 bits of the hash fit a float's precision exactly, so the result stays below 1 and
    // is never rounded up to it.
    return float(h >> 40) * (1.0f / 16777216.0f);
}

bool vxSlBasisFromName(const std::string& name, VxSlBasis& out)
{
    static const std::pair<const char*, VxSlBasis> names[] = {
        {"catmull-rom", VxSlBasis::CatmullRom}, {"bezier", VxSlBasis::Bezier},   {"bspline", VxSlBasis::BSpline},
        {"b-spline", VxSlBasis::BSpline},       {"hermite", VxSlBasis::Hermite}, {"linear", VxSlBasis::Linear},
    };
    for (const auto& n : names)
        if (name == n.first) {
            out = n.second;
            return true;
        }
    return false;
}

void vxSlSpline(VxSlBasis basis, float t, const float* values, int count, int comps, float* out)
{
    // RenderMan's basis matrices: value(u) = [u^3 u^2 u 1] M [four control values].
    static const float matrices[5][16] = {
        {-0.5f, 1.5f, -1.5f, 0.5f, 1, -2.5f, 2, -0.5f, -0.5f, 0, 0.5f, 0, 0, 1, 0, 0},
        {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0},
        {-1 / 6.0f, 0.5f, -0.5f, 1 / 6.0f, 0.5f, -1, 0.5f, 0, -0.5f, 0, 0.5f, 0, 1 / 6.0f, 4 / 6.0f, 1 / 6.0f, 0},
        {2, 1, -2, 1, -3, -2, 3, -1, 0, 1, 0, 0, 1, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0, 0, 1, 0, 0},
    };
    // How many control values each basis moves on per segment. This table and the matrices are
    // indexed by the enumerator's value, so their order must follow VxSlBasis.
    static const int steps[5] = {1, 3, 1, 2, 1};
    // A segment needs four control values. With fewer, the result is the first one, or 0 when
    // there are none.
    if (count < 4) {
        for (int c = 0; c < comps; ++c)
            out[c] = count > 0 ? values[c] : 0.0f;
        return;
    }
    const float* M = matrices[int(basis)];
    const int step = steps[int(basis)];
    // Seven Bezier values give (7 - 4) / 3 + 1 = 2 segments. Values left over after the last full
    // segment are ignored.
    const int segments = (count - 4) / step + 1;
    const float x = std::min(1.0f, std::max(0.0f, std::isnan(t) ? 0.0f : t)) * float(segments);
    // At t = 1 x equals segments, so the minimum selects the last segment with u = 1 instead of
    // reading past the values. With two segments, t = 0.75 gives x = 1.5, hence segment 1 and u =
    // 0.5.
    const int segment = std::min(segments - 1, int(x));
    const float u = x - float(segment);
    const float U[4] = {u * u * u, u * u, u, 1};
    float w[4];
    for (int j = 0; j < 4; ++j)
        w[j] = U[0] * M[j] + U[1] * M[4 + j] + U[2] * M[8 + j] + U[3] * M[12 + j];
    const float* g = values + size_t(segment * step) * size_t(comps);
    for (int c = 0; c < comps; ++c)
        out[c] = w[0] * g[c] + w[1] * g[comps + c] + w[2] * g[2 * comps + c] + w[3] * g[3 * comps + c];
}

bool vxSlFilterFromName(const std::string& name, VxSlFilter& out)
{
    static const std::pair<const char*, VxSlFilter> names[] = {{"box", VxSlFilter::Box},
                                                               {"triangle", VxSlFilter::Triangle},
                                                               {"gaussian", VxSlFilter::Gaussian},
                                                               {"catmull-rom", VxSlFilter::CatmullRom}};
    for (const auto& n : names)
        if (name == n.first) {
            out = n.second;
            return true;
        }
    return false;
}

// Returns the share of a filter spread over lo to hi that lies at or above the edge, which is a
// step function with a soft transition. The bounds may come in either order.
float vxSlFilterStep(VxSlFilter filter, float edge, float lo, float hi)
{
    if (hi < lo)
        std::swap(lo, hi);
    const float width = hi - lo;
    // Without a width there is nothing to filter, so this is the plain step. The negated test also
    // catches a NaN width.
    if (!(width > 0))
        return lo < edge ? 0.0f : 1.0f;
    // u: where the edge lies across the filter, -1/2 to 1/2 over its support;
    // below: the share of the filter below the edge.
    const float u = std::min(0.5f, std::max(-0.5f, (edge - 0.5f * (lo + hi)) / width));
    float below;
    switch (filter) {
    case VxSlFilter::Box:
        below = u + 0.5f;
        break;
    case VxSlFilter::Triangle:
        below = u < 0 ? 2 * (u + 0.5f) * (u + 0.5f) : 1 - 2 * (0.5f - u) * (0.5f - u);
        break;
    case VxSlFilter::Gaussian:
        // RiGaussianFilter's exp(-2 (2x / width)^2) over its width.
        below = 0.5f + 0.5f * std::erf(std::sqrt(8.0f) * u) / std::erf(std::sqrt(2.0f));
        break;
    case VxSlFilter::CatmullRom: {
        // The Catmull-Rom kernel over [-2, 2] and its integral from 0.
        const float r = std::fabs(4 * u);
        auto inner = [](float a) { return 0.375f * a * a * a * a - (2.5f / 3) * a * a * a + a; };
        auto outer = [](float a) { return -0.125f * a * a * a * a + (2.5f / 3) * a * a * a - 2 * a * a + 2 * a; };
        // The two pieces meet at r = 1 and reach 0.5417 - 0.0417 = 0.5 at r = 2. The kernel's
        // negative lobes let the result go slightly below 0 or above 1 in between.
        const float g = r < 1 ? inner(r) : inner(1) + outer(std::min(r, 2.0f)) - outer(1);
        below = 0.5f + (u < 0 ? -g : g);
        break;
    }
    default:
        below = u + 0.5f;
    }
    return 1 - below;
}

// Splits light at a boundary into reflected and transmitted shares that add up to 1. Neither
// vector needs unit length and N may face either way, since only the absolute cosine is used.
// Head-on with eta = 1 / 1.5, rs is -0.2, so Kr = 0.04 and Kt = 0.96.
void vxSlFresnel(const float I[3], const float N[3], float eta, float& Kr, float& Kt)
{
    const float li = std::sqrt(dot3(I, I)), ln = std::sqrt(dot3(N, N));
    const float c = li > 0 && ln > 0 ? std::min(1.0f, std::fabs(dot3(I, N)) / (li * ln)) : 1.0f;
    const float sin2t = eta * eta * (1 - c * c);
    // Total internal reflection: no transmitted angle exists, and the square root below would get
    // a negative number.
    if (sin2t >= 1) {
        Kr = 1;
        Kt = 0;
        return;
    }
    const float ct = std::sqrt(1 - sin2t);
    // Perpendicular and parallel polarisations, averaged.
    const float rs = (eta * c - ct) / (eta * c + ct), rp = (c - eta * ct) / (c + eta * ct);
    Kr = std::min(1.0f, 0.5f * (rs * rs + rp * rp));
    Kt = 1 - Kr;
}

float vxSlPointLineDistance(const float a[3], const float b[3], const float Q[3])
{
    const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float q[3] = {Q[0] - a[0], Q[1] - a[1], Q[2] - a[2]};
    const float l2 = dot3(d, d);
    // Clamping t to 0 to 1 measures to the segment between a and b, not to the endless line. When
    // a and b coincide, t = 0 gives the distance to that point.
    const float t = l2 > 0 ? std::min(1.0f, std::max(0.0f, dot3(q, d) / l2)) : 0.0f;
    const float r[3] = {q[0] - t * d[0], q[1] - t * d[1], q[2] - t * d[2]};
    return std::sqrt(dot3(r, r));
}

// Shifts a to the origin, rotates about the direction from a to b, and shifts back. The angle is
// in radians. Equal a and b give no axis, so the point is not turned.
void vxSlRotatePoint(const float Q[3], float angle, const float a[3], const float b[3], float out[3])
{
    const float axis[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float m[16];
    rotation(angle, axis, m);
    const float q[3] = {Q[0] - a[0], Q[1] - a[1], Q[2] - a[2]};
    for (int c = 0; c < 3; ++c)
        out[c] = q[0] * m[c] + q[1] * m[4 + c] + q[2] * m[8 + c] + a[c];
}

float vxSlSpecularBrdf(const float L[3], const float N[3], const float V[3], float roughness)
{
    float H[3] = {L[0] + V[0], L[1] + V[1], L[2] + V[2]};
    const float l = std::sqrt(dot3(H, H));
    // L and V that cancel out leave no half vector, and the division below would fail.
    if (!(l > 0))
        return 0;
    const float nh = dot3(N, H) / l;
    // The exponent is the inverse of roughness, so 0.1 gives 10. The floor of 1e-4 caps it at
    // 10000 and keeps a zero roughness from dividing by zero.
    return nh > 0 ? std::pow(nh, 1 / std::max(roughness, 1e-4f)) : 0.0f;
}

float vxSlDeterminant(const float m[16])
{
    // Laplace's expansion by 2x2 minors of the top and bottom rows.
    const float s0 = m[0] * m[5] - m[4] * m[1], s1 = m[0] * m[6] - m[4] * m[2], s2 = m[0] * m[7] - m[4] * m[3];
    const float s3 = m[1] * m[6] - m[5] * m[2], s4 = m[1] * m[7] - m[5] * m[3], s5 = m[2] * m[7] - m[6] * m[3];
    const float c5 = m[10] * m[15] - m[14] * m[11], c4 = m[9] * m[15] - m[13] * m[11];
    const float c3 = m[9] * m[14] - m[13] * m[10], c2 = m[8] * m[15] - m[12] * m[11];
    const float c1 = m[8] * m[14] - m[12] * m[10], c0 = m[8] * m[13] - m[12] * m[9];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

// Computes a times b, so a row vector goes through a first and then b. The product is built in r,
// which lets out be either input.
void vxSlMultiply(const float a[16], const float b[16], float out[16])
{
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    std::copy(r, r + 16, out);
}

// The translation is multiplied in front of m, so a point is moved first and then transformed by
// m. vxSlRotate and vxSlScale use the same order.
void vxSlTranslate(const float m[16], const float t[3], float out[16])
{
    float a[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
    vxSlMultiply(a, m, out);
}

void vxSlRotate(const float m[16], float angle, const float axis[3], float out[16])
{
    float a[16];
    rotation(angle, axis, a);
    vxSlMultiply(a, m, out);
}

void vxSlScale(const float m[16], const float s[3], float out[16])
{
    float a[16] = {s[0], 0, 0, 0, 0, s[1], 0, 0, 0, 0, s[2], 0, 0, 0, 0, 1};
    vxSlMultiply(a, m, out);
}

// Converts a colour of the named space to RGB without clamping, so colours outside the displayable
// range keep their values.
bool vxSlColorToRgb(const std::string& space, const float in[3], float out[3])
{
    if (space == "rgb") {
        std::copy(in, in + 3, out);
    } else if (space == "hsv") {
        const float h = std::isfinite(in[0]) ? (in[0] - std::floor(in[0])) * 6 : 0.0f, s = in[1], v = in[2];
        // A hue just below a whole number can round up to a full 6, and the minimum keeps it in
        // the last row of the table.
        const int i = std::min(5, int(h));
        const float f = h - float(i);
        const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        const float rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
        std::copy(rgb[i], rgb[i] + 3, out);
    } else if (space == "hsl") {
        const float h = in[0], s = in[1], l = in[2];
        // q is the largest channel and p the smallest: l = 0.5 with s = 1 gives q = 1 and p = 0.
        // Red then reads the hue curve a third ahead of green and blue a third behind.
        const float q = l < 0.5f ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
        const float rgb[3] = {hslChannel(p, q, h + 1.0f / 3), hslChannel(p, q, h), hslChannel(p, q, h - 1.0f / 3)};
        std::copy(rgb, rgb + 3, out);
    } else if (space == "xyz" || space == "XYZ" || space == "xyY" || space == "YIQ") {
        float xyz[3] = {in[0], in[1], in[2]};
        if (space == "xyY") {
            const float Y = in[2], y = in[1];
            // X and Z follow from the chromaticities scaled by Y / y. With y = 0 that ratio is
            // undefined, and both become 0.
            xyz[0] = y != 0 ? in[0] * Y / y : 0;
            xyz[1] = Y;
            xyz[2] = y != 0 ? (1 - in[0] - y) * Y / y : 0;
        }
        float inverse[9];
        // Inverting the table used by vxSlColorFromRgb keeps the two directions consistent. For
        // YIQ the array xyz simply carries the YIQ triple.
        if (!invert3(space == "YIQ" ? rgbToYiq : rgbToXyz, inverse))
            return false;
        apply3(inverse, xyz, out);
    } else {
        return false;
    }
    return true;
}

bool vxSlColorFromRgb(const std::string& space, const float in[3], float out[3])
{
    const float hi = std::max({in[0], in[1], in[2]}), lo = std::min({in[0], in[1], in[2]});
    if (space == "rgb") {
        std::copy(in, in + 3, out);
    } else if (space == "hsv") {
        const float r[3] = {hueOf(in, hi, lo), hi > 0 ? (hi - lo) / hi : 0.0f, hi};
        std::copy(r, r + 3, out);
    } else if (space == "hsl") {
        const float l = (hi + lo) / 2, delta = hi - lo;
        // The grey case is tested first because black and white would otherwise divide by zero.
        // For (1, 0.5, 0.5), l = 0.75 and delta = 0.5, so s = 0.5 / (2 - 1.5) = 1.
        const float s = delta <= 0 ? 0.0f : l < 0.5f ? delta / (hi + lo) : delta / (2 - hi - lo);
        const float r[3] = {hueOf(in, hi, lo), s, l};
        std::copy(r, r + 3, out);
    } else if (space == "xyz" || space == "XYZ") {
        apply3(rgbToXyz, in, out);
    } else if (space == "xyY") {
        float xyz[3];
        apply3(rgbToXyz, in, xyz);
        const float sum = xyz[0] + xyz[1] + xyz[2];
        // Black has no chromaticity, as its sum is 0, so x and y are reported as 0.
        const float r[3] = {sum != 0 ? xyz[0] / sum : 0.0f, sum != 0 ? xyz[1] / sum : 0.0f, xyz[1]};
        std::copy(r, r + 3, out);
    } else if (space == "YIQ") {
        apply3(rgbToYiq, in, out);
    } else {
        return false;
    }
    return true;
}
