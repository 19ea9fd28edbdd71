// The shading VM's instructions of the standard library (sllibrary.h): each
// runs its pure function over the batch's running points.

#include "slvm.h"

#include <algorithm>
#include <cmath>

namespace {

// A period in [1, 256) is rounded to the nearest whole number, so 2.6 gives 3. Anything else, NaN
// included, falls back to 256; 0.9 is not rounded up to 1.
int periodOf(float p) { return p >= 1 && p < 256 ? int(std::lround(p)) : 256; }

// A whole number an operand gives, held to [0, most] (NaN: 0).
size_t count(float v, size_t most) { return v >= 1 ? size_t(std::min(v, float(most))) : 0; }

// Further channels of a noise are the same field, offset far away.
const float channelOffset[4] = {31.416f, 47.853f, 12.793f, 23.137f};

} // namespace

// Operand 0 is the destination register in nearly all cases, and the remaining operands are
// registers or string indices in an order each case fixes for itself. Only GatherNext writes pc.
void VxSlMachine::library(const VxSlInstruction& in, const int32_t* o, VxSlServices& services, size_t& pc)
{
    // GatherNext uses this operand as a jump target and Warn as a string index, so neither may
    // treat d as a register.
    const int d = o[0];
    switch (in.op) {
    case VxSlOp::Spline: {
        VxSlBasis basis = VxSlBasis::CatmullRom;
        // The result of the name lookup is not checked, hence the starting value of Catmull-Rom.
        vxSlBasisFromName(strings[size_t(o[1])], basis);
        // Destination, basis and parameter come before the knots, so an instruction of 8 operands
        // has 5 knots.
        const int c = comps(d), count = in.count - 3;
        // The buffer belongs to the machine and only grows, which spares an allocation per
        // instruction. It must reach its size before the pointer to it is taken.
        if (splineValues.size() < size_t(count * c))
            splineValues.resize(size_t(count * c));
        float* values = splineValues.data();
        perPoint(d, [&](int i) {
            for (int k = 0; k < count; ++k) {
                const int r = o[3 + k];
                const float* v = at(r, i);
                // A knot of one component is spread over all channels of the result, so float
                // knots can feed a colour spline.
                for (int e = 0; e < c; ++e)
                    values[k * c + e] = comps(r) == 1 ? v[0] : v[e];
            }
            vxSlSpline(basis, *at(o[2], i), values, count, c, at(d, i));
        });
        break;
    }
    case VxSlOp::PNoise:
    case VxSlOp::Noise4:
    case VxSlOp::PNoise4: {
        const int c = comps(d), dims = comps(o[1]);
        // The operands shift with these two flags: PNoise has position and period, Noise4 position
        // and fourth coordinate, PNoise4 position, fourth coordinate, period and the fourth's
        // period.
        const bool four = in.op != VxSlOp::PNoise, periodic = in.op != VxSlOp::Noise4;
        perPoint(d, [&](int i) {
            // Dimensions the position lacks stay at coordinate 0 with period 256.
            float x[4] = {0, 0, 0, 0};
            int period[4] = {256, 256, 256, 256};
            const float* a = at(o[1], i);
            std::copy(a, a + dims, x);
            if (four)
                x[3] = *at(o[2], i);
            if (periodic) {
                const float* p = at(o[four ? 3 : 2], i);
                // The period is read with the position's component count, so its register must be
                // at least as wide.
                for (int k = 0; k < dims; ++k)
                    period[k] = periodOf(p[k]);
                if (four)
                    period[3] = periodOf(*at(o[4], i));
            }
            float* out = at(d, i);
            for (int e = 0; e < c; ++e) {
                float y[4];
                // Channel 0 is not shifted; channel 2 moves x by 2 * 31.416 = 62.832. A constant
                // shift leaves the period unchanged.
                for (int k = 0; k < 4; ++k)
                    y[k] = x[k] + channelOffset[k] * float(e);
                out[e] = vxSlPeriodicNoise(y, period, four ? 4 : 3);
            }
        });
        break;
    }
    case VxSlOp::CellNoise4: {
        const int c = comps(d);
        perPoint(d, [&](int i) {
            const float* x = at(o[1], i);
            const float w = *at(o[2], i);
            for (int e = 0; e < c; ++e)
                at(d, i)[e] = vxSlCellNoise4(x[0], x[1], x[2], w, e);
        });
        break;
    }
    case VxSlOp::FilterStep: {
        // Box stands when the name lookup sets nothing, as its result is ignored.
        VxSlFilter filter = VxSlFilter::Box;
        vxSlFilterFromName(strings[size_t(o[1])], filter);
        perPoint(d, [&](int i) { *at(d, i) = vxSlFilterStep(filter, *at(o[2], i), *at(o[3], i), *at(o[4], i)); });
        break;
    }
    case VxSlOp::Fresnel:
        perPoint(d, [&](int i) {
            float* out = at(d, i);
            vxSlFresnel(at(o[1], i), at(o[2], i), *at(o[3], i), out[0], out[1]);
            // Only two values are computed; the third component is cleared so that it does not
            // keep an earlier result.
            out[2] = 0;
        });
        break;
    case VxSlOp::PtLined:
        perPoint(d, [&](int i) { *at(d, i) = vxSlPointLineDistance(at(o[1], i), at(o[2], i), at(o[3], i)); });
        break;
    case VxSlOp::RotatePoint:
        perPoint(d, [&](int i) { vxSlRotatePoint(at(o[1], i), *at(o[2], i), at(o[3], i), at(o[4], i), at(d, i)); });
        break;
    case VxSlOp::SpecularBrdf:
        perPoint(d, [&](int i) { *at(d, i) = vxSlSpecularBrdf(at(o[1], i), at(o[2], i), at(o[3], i), *at(o[4], i)); });
        break;
    case VxSlOp::Determinant:
        perPoint(d, [&](int i) { *at(d, i) = vxSlDeterminant(at(o[1], i)); });
        break;
    case VxSlOp::MatTranslate:
    case VxSlOp::MatScale:
        perPoint(d, [&](int i) {
            // The matrix is built aside and copied afterwards, so the destination may be the same
            // register as the operand.
            float r[16];
            (in.op == VxSlOp::MatScale ? vxSlScale : vxSlTranslate)(at(o[1], i), at(o[2], i), r);
            std::copy(r, r + 16, at(d, i));
        });
        break;
    case VxSlOp::MatRotate:
        perPoint(d, [&](int i) {
            float r[16];
            vxSlRotate(at(o[1], i), *at(o[2], i), at(o[3], i), r);
            std::copy(r, r + 16, at(d, i));
        });
        break;
    case VxSlOp::MatrixSetComp:
        perPoint(d, [&](int i) {
            const float r = *at(o[1], i), c = *at(o[2], i);
            // The range is tested on the floats, before truncation: -0.5 and NaN are refused,
            // while 3.9 counts as 3. Row 2, column 1 sets element 9, and the other fifteen keep
            // their values.
            if (r >= 0 && r < 4 && c >= 0 && c < 4)
                at(d, i)[int(r) * 4 + int(c)] = *at(o[3], i);
        });
        break;
    case VxSlOp::ColorTransform: {
        const std::string &from = strings[size_t(o[1])], &to = strings[size_t(o[2])];
        perPoint(d, [&](int i) {
            float rgb[3], r[3];
            const float* c = at(o[3], i);
            // Both conversions go through RGB. If either space is refused, the input colour is
            // passed on unchanged.
            if (!vxSlColorToRgb(from, c, rgb) || !vxSlColorFromRgb(to, rgb, r))
                std::copy(c, c + 3, r);
            std::copy(r, r + 3, at(d, i));
        });
        break;
    }
    case VxSlOp::Query:
        perPoint(d, [&](int i) {
            // Without an answer the destination keeps the value it had.
            if (!query(o, i, services))
                return;
            // The element index is read without a lane, so one index serves the whole batch. Its
            // cap keeps the multiplication by the component count below from overflowing.
            const size_t element = count(*at(o[4]), size_t(1) << 20);
            const int c = comps(d);
            // No components means a string register. It holds one string for the batch, so the
            // last running point with an answer decides it.
            if (c == 0) {
                if (element < queried.strings.size())
                    strings[size_t(d)] = queried.strings[element];
            } else if (queried.strings.empty() && queried.components == c &&
                       (element + 1) * size_t(c) <= queried.floats.size()) {
                // Component counts must match exactly. Element 2 of a three-component answer needs
                // 9 floats and copies those at 6 to 8.
                std::copy_n(queried.floats.begin() + long(element * size_t(c)), c, at(d, i));
            }
        });
        break;
    case VxSlOp::QueryFound: {
        const int target = o[5];
        // Here the operand is a number of elements and not an index, and 0 still asks for one. The
        // target register o[5] is consulted for its type alone; the flag goes to d.
        const size_t elements = std::max(size_t(1), count(*at(o[4]), size_t(1) << 20));
        perPoint(d, [&](int i) {
            bool found = query(o, i, services);
            if (found && comps(target) == 0)
                found = queried.strings.size() >= elements;
            else if (found)
                found = queried.strings.empty() && queried.components == comps(target) &&
                        queried.floats.size() >= elements * size_t(comps(target));
            *at(d, i) = found ? 1.0f : 0.0f;
        });
        break;
    }
    case VxSlOp::Trace:
        perPoint(d, [&](int i) { services.trace(i, at(o[1], i), at(o[2], i), at(d, i)); });
        break;
    case VxSlOp::Transmission:
        perPoint(d, [&](int i) { services.transmission(i, at(o[1], i), at(o[2], i), *at(o[3], i), at(d, i)); });
        break;
    case VxSlOp::Occlusion:
    case VxSlOp::IndirectDiffuse:
        perPoint(d, [&](int i) {
            VxSlCone cone;
            // A negative, NaN or sub-one sample count becomes 0, and the cap of 65536 keeps the
            // conversion to int in range.
            cone.samples = int(count(*at(o[3], i), size_t(1) << 16));
            cone.maxdist = *at(o[4], i);
            cone.coneangle = *at(o[5], i);
            cone.bias = *at(o[6], i);
            if (in.op == VxSlOp::Occlusion)
                *at(d, i) = services.occlusion(i, at(o[1], i), at(o[2], i), cone);
            else
                services.indirectdiffuse(i, at(o[1], i), at(o[2], i), cone, at(d, i));
        });
        break;
    case VxSlOp::GatherStart:
        gatherStart(in, o);
        break;
    case VxSlOp::GatherNext:
        // Once no point has a ray left, control leaves the loop. One less than the target is
        // stored to allow for the step to the next instruction.
        if (!gatherSelect(true, services))
            pc = size_t(o[0]) - 1;
        break;
    case VxSlOp::GatherMiss:
        // The result can be ignored, since a pass over the misses returns true in every case.
        gatherSelect(false, services);
        break;
    case VxSlOp::Warn:
        // Remembering pc gives one warning per place in the program, however often a loop or a
        // further batch gets there.
        if (std::find(warned.begin(), warned.end(), pc) == warned.end()) {
            warned.push_back(pc);
            services.warning("'" + strings[size_t(o[0])] +
                             "' is not available yet in this renderer: it gives its default value");
        }
        break;
    default:
        break;
    }
}

// Reads name and value pairs from operand first onwards into q, for one point. Later pairs
// override earlier ones, so "blur" followed by "sblur" changes only the s blur. Unknown names are
// skipped.
void VxSlMachine::lookupOptions(const VxSlInstruction& in, const int32_t* o, int first, int lane, VxSlLookup& q)
{
    VxLookupOptions& opt = q.area.options;
    for (int k = first; k + 1 < in.count; k += 2) {
        const std::string& name = strings[size_t(o[k])];
        const int r = o[k + 1];
        // String values live in the string table and have no lane to read, so they must be dealt
        // with before the numeric read below.
        if (comps(r) == 0) {
            if (name == "filter" && !vxSlFilterFromName(strings[size_t(r)], q.area.filter))
                q.area.filter = VxSlFilter::Gaussian;
            continue;
        }
        const float v = *at(r, lane);
        if (name == "blur")
            opt.sblur = opt.tblur = v;
        else if (name == "sblur")
            opt.sblur = v;
        else if (name == "tblur")
            opt.tblur = v;
        else if (name == "width")
            opt.swidth = opt.twidth = v;
        else if (name == "swidth")
            opt.swidth = v;
        else if (name == "twidth")
            opt.twidth = v;
        else if (name == "fill")
            opt.fill = v;
        else if (name == "samples")
            q.samples = v;
        else if (name == "bias")
            q.bias = v;
    }
}

// Serves the texture, environment and shadow instructions. Their operands are destination, map
// name, first channel, coordinates, then option pairs; each point's request is built in the shared
// member looked and handed to the services.
void VxSlMachine::lookup(const VxSlInstruction& in, const int32_t* o, VxSlServices& services)
{
    const int d = o[0];
    const std::string& name = strings[size_t(o[1])];
    const bool four = in.op == VxSlOp::Texture4 || in.op == VxSlOp::Environment4;
    const bool onTexture = in.op == VxSlOp::Texture || in.op == VxSlOp::Texture4;
    // Counted in operands: Texture4 has four s, t pairs, so its options start at 11, while those
    // of Texture start at 5 and those of Environment4 at 7.
    const int coordinates = in.op == VxSlOp::Texture ? 2 : in.op == VxSlOp::Texture4 ? 8 : four ? 4 : 1;
    const int first = 3 + coordinates;
    // The region of a point from its neighbours one step along u and v (the lanes after it), centred on it.
    const bool around = neighbours && !four;
    // Null when the shader has no global L; shadow lookups then get a zero vector.
    const VxSlNamed* Lg = in.op == VxSlOp::Shadow ? p.global("L") : nullptr;
    const float none[3] = {0, 0, 0};
    perPoint(d, [&](int i) {
        VxSlLookup& q = looked;
        // Resetting the request keeps one point's options and derivatives from reaching the next.
        q = VxSlLookup();
        const float channel = *at(o[2], i);
        // Capping at 1e6 keeps the int conversion defined; values below 1 and NaN select channel
        // 0.
        q.area.options.firstChannel = channel >= 1 ? int(std::min(channel, 1e6f)) : 0;
        q.area.options.channels = comps(d) == 1 ? 1 : 3;
        lookupOptions(in, o, first, i, q);
        // Lanes come in threes: a point, its u neighbour, its v neighbour. Lane 7 has base 6 and
        // neighbours 7 and 8. An incomplete group at the end of the batch gets no spread.
        const int base = i - i % 3;
        const bool spread = around && base + 2 < n;
        if (onTexture) {
            for (int k = 0; k < 4; ++k) {
                // With four corners each k has its own operand pair; otherwise all four corners
                // start at the same coordinates.
                q.area.s[k] = *at(o[3 + (four ? 2 * k : 0)], i);
                q.area.t[k] = *at(o[4 + (four ? 2 * k : 0)], i);
            }
            if (spread) {
                const float su = *at(o[3], base + 1) - *at(o[3], base), sv = *at(o[3], base + 2) - *at(o[3], base);
                const float tu = *at(o[4], base + 1) - *at(o[4], base), tv = *at(o[4], base + 2) - *at(o[4], base);
                for (int k = 0; k < 4; ++k) {
                    // Bit 0 of k picks the side along u and bit 1 the side along v. With s = 0.5,
                    // su = 0.1 and sv = 0, the corners get s = 0.45, 0.55, 0.45, 0.55.
                    const float a = k & 1 ? 0.5f : -0.5f, b = k & 2 ? 0.5f : -0.5f;
                    q.area.s[k] += a * su + b * sv;
                    q.area.t[k] += a * tu + b * tv;
                }
            }
            services.texture(name, i, q, at(d, i));
            return;
        }
        if (four) {
            const float *d1 = at(o[3], i), *d2 = at(o[4], i), *d3 = at(o[5], i), *d4 = at(o[6], i);
            for (int c = 0; c < 3; ++c) {
                // The four directions run round the region in a ring: their mean is the centre,
                // and each derivative averages two opposite edges, d1 to d2 with d4 to d3 for x,
                // d1 to d4 with d2 to d3 for y.
                q.D[c] = 0.25f * (d1[c] + d2[c] + d3[c] + d4[c]);
                q.dDdx[c] = 0.5f * ((d2[c] - d1[c]) + (d3[c] - d4[c]));
                q.dDdy[c] = 0.5f * ((d4[c] - d1[c]) + (d3[c] - d2[c]));
            }
        } else {
            std::copy_n(at(o[3], i), 3, q.D);
            if (spread)
                for (int c = 0; c < 3; ++c) {
                    q.dDdx[c] = at(o[3], base + 1)[c] - at(o[3], base)[c];
                    q.dDdy[c] = at(o[3], base + 2)[c] - at(o[3], base)[c];
                }
        }
        if (in.op == VxSlOp::Shadow)
            *at(d, i) = services.shadow(name, i, q, Lg ? at(Lg->reg, i) : none);
        else
            services.environment(name, i, q, at(d, i));
    });
}

// Leaves the answer in the member queried, which the next call clears, so callers must use it
// before asking for another lane. Components are preset to 1 for each call.
bool VxSlMachine::query(const int32_t* o, int lane, VxSlServices& services)
{
    queried.floats.clear();
    queried.strings.clear();
    queried.components = 1;
    return services.query(strings[size_t(o[1])], strings[size_t(o[2])], strings[size_t(o[3])], lane, light, queried);
}

// Prepares the loop that GatherNext and GatherMiss then drive through gatherSelect. The operands
// after the distribution name at 7 are pairs of query name and output register.
void VxSlMachine::gatherStart(const VxSlInstruction& in, const int32_t* o)
{
    // Rays are cast one at a time for every point, so that the body runs once per ray over all of them.
    gatherQueries.clear();
    gatherShade = false;
    for (int k = 8; k + 1 < in.count; k += 2) {
        int components = 0;
        const VxSlGatherQuery q = vxSlGatherQuery(strings[size_t(o[k])], components);
        // Unknown queries, outputs of another size and uniform outputs are dropped here;
        // gatherSelect relies on this when it copies a value per point without further checks.
        if (q == VxSlGatherQuery::Count || comps(o[k + 1]) != components || !varying(o[k + 1]))
            continue;
        gatherQueries.emplace_back(int(q), o[k + 1]);
        // Hits need shading only if a surface colour or opacity is asked for.
        gatherShade = gatherShade || q == VxSlGatherQuery::SurfaceCi || q == VxSlGatherQuery::SurfaceOi;
    }
    if (gathering.size() < size_t(n))
        gathering.resize(size_t(n));
    const uint8_t* m = mask(level);
    const bool cosine = strings[size_t(o[7])] == "cosine";
    gatherRays = 0;
    // The first GatherNext increments this to ray 0.
    gatherRay = -1;
    for (int i = 0; i < n; ++i) {
        Gathering& g = gathering[size_t(i)];
        g.cone = VxSlCone();
        // Points not running get no samples, which keeps gatherSelect from casting rays for them.
        g.cone.samples = m[i] ? int(count(*at(o[4], i), size_t(1) << 16)) : 0;
        g.cone.coneangle = *at(o[3], i);
        g.cone.maxdist = *at(o[5], i);
        g.cone.bias = *at(o[6], i);
        g.cone.cosine = cosine;
        // Origin and direction are copied, so a loop body that changes those registers does not
        // alter later rays.
        std::copy_n(at(o[1], i), 3, g.P);
        std::copy_n(at(o[2], i), 3, g.dir);
        // The loop lasts as long as the point with the most samples: with 4 and 16 there are 16
        // passes, and the first point sits out after its fourth.
        gatherRays = std::max(gatherRays, g.cone.samples);
    }
}

// With hits set, moves to the next ray, casts it for each eligible point and enables those that
// hit. Without it, enables the points whose ray from that same pass missed, so it has to follow a
// hits pass.
bool VxSlMachine::gatherSelect(bool hits, VxSlServices& services)
{
    if (hits && ++gatherRay >= gatherRays)
        return false;
    uint8_t* cur = mask(level);
    // The mask is rebuilt from the enclosing level each time, so a point that missed on one ray
    // can take part again on the next.
    const uint8_t* parent = mask(level - 1);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        cur[i] = 0;
        if (!parent[i] || size_t(i) >= gathering.size() || gatherRay >= gathering[size_t(i)].cone.samples)
            continue;
        Gathering& g = gathering[size_t(i)];
        if (hits) {
            g.ray = VxSlGatherRay();
            services.gather(i, g.P, g.dir, g.cone, gatherRay, gatherShade, g.ray);
        }
        // Set before the hit test: a pass where every ray misses must still reach the miss branch
        // and the later rays.
        any = true;
        if (g.ray.hit != hits)
            continue;
        cur[i] = 1;
        for (const auto& q : gatherQueries) {
            const VxSlGatherQuery what = VxSlGatherQuery(q.first);
            // A miss knows only where its ray went.
            if (!hits && what != VxSlGatherQuery::RayDirection)
                continue;
            const float* v = what == VxSlGatherQuery::SurfaceCi    ? g.ray.Ci
                             : what == VxSlGatherQuery::SurfaceOi  ? g.ray.Oi
                             : what == VxSlGatherQuery::RayLength  ? &g.ray.length
                             : what == VxSlGatherQuery::PrimitiveP ? g.ray.P
                             : what == VxSlGatherQuery::PrimitiveN ? g.ray.N
                                                                   : g.ray.direction;
            // The register's size equals the query's, as gatherStart admitted no other.
            std::copy(v, v + comps(q.second), at(q.second, i));
        }
    }
    // Points whose rays are all cast, or which broke out, are done; the loop ends with the last.
    return any || !hits;
}

// This version traces nothing: it leaves ray.hit as the caller set it and gives the normalised
// axis for every index, ignoring the cone. A zero-length axis gives a zero direction.
void VxSlServices::gather(int lane, const float P[3], const float dir[3], const VxSlCone& cone, int index, bool shade,
                          VxSlGatherRay& ray)
{
    (void)lane, (void)P, (void)cone, (void)index, (void)shade;
    const float l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (int e = 0; e < 3; ++e)
        ray.direction[e] = l > 0 ? dir[e] / l : 0;
}
