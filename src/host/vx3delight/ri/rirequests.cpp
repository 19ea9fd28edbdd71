/*
 * Holds the table that describes each request and the conversion between typed method calls and
 * the generic form. The list in rirequests.def is expanded twice: into table entries, whose call
 * unpacks a VxRiArgs into a method call, and into default methods, which pack their arguments and
 * call request(). A target can thus override single methods, request(), or both. The functions at
 * the top work out how many parameter values a shape takes, in 64 bits and limited to int.
 */
#include "rirequests.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

using Args = const VxRiArgs&;
using Params = const VxRiParamList&;

// Declared ahead because sum() needs it.
int clamped(int64_t count);

// Negative entries count as zero, so {3, -1, 4} gives 7. The 64-bit total cannot overflow, as at
// most INT32_MAX entries of at most INT32_MAX are added.
int sum(int n, const int* values)
{
    int64_t total = 0;
    for (int k = 0; k < n; ++k)
        total += std::max(values[k], 0);
    return clamped(total);
}

// A count past int: the largest int, which no list of values can match.
int clamped(int64_t count) { return int(std::min<int64_t>(std::max<int64_t>(count, 0), INT32_MAX)); }

// A null or unknown wrap mode counts as not periodic.
bool periodic(const char* wrap) { return wrap && std::strcmp(wrap, "periodic") == 0; }

// Segments of a cubic span of n points under a basis step, and the varying
// values they take: one more than the segments unless the span wraps.
int cubicSegments(int n, int step, bool wraps)
{
    // Guards the division below against a step of zero.
    step = std::max(step, 1);
    // Without wrapping the first segment takes four points and each further one takes step more: 7
    // points at step 3 give (7 - 4) / 3 + 1 = 2. Wrapped, 6 points at step 3 give 2 as well. Fewer
    // than four unwrapped points make no segment.
    return wraps ? n / step : (n < 4 ? 0 : (n - 4) / step + 1);
}

VxRiCounts quadric(const VxRiArgs&) { return VxRiCounts::quadric(); }

// A polygon with holes takes as many values as a plain one with the points of all its loops: loops
// of 4 and 3 count as 7.
VxRiCounts generalPolygon(const VxRiArgs& a) { return VxRiCounts::polygon(sum(a.nints[0], a.ints[0])); }

VxRiCounts blobby(const VxRiArgs& a) { return {1, a.i[0], a.i[0], a.i[0]}; }

VxRiCounts patch(const VxRiArgs& a)
{
    // A null or other type counts as bilinear, with its 4 corners as control points instead of 16.
    const bool bicubic = a.s[0] && std::strcmp(a.s[0], "bicubic") == 0;
    return {1, 4, bicubic ? 16 : 4, 4};
}

// Multiplies the patches along u and v; the varying values sit at the patch corners, and the
// control points number nu times nv. A bicubic 7 by 4 mesh at step 3 without wrapping has 2 by 1
// patches, 3 * 2 = 6 varying values and 28 control points.
VxRiCounts patchMesh(const VxRiArgs& a)
{
    const bool bicubic = a.s[0] && std::strcmp(a.s[0], "bicubic") == 0;
    const int nu = std::max(a.i[0], 0), nv = std::max(a.i[1], 0);
    const bool uwraps = periodic(a.s[1]), vwraps = periodic(a.s[2]);
    int nupatches, nvpatches;
    if (bicubic) {
        nupatches = cubicSegments(nu, a.ustep, uwraps);
        nvpatches = cubicSegments(nv, a.vstep, vwraps);
    } else {
        // Bilinear patches lie between neighbouring points, so wrapping adds the one that joins
        // the last point to the first.
        nupatches = uwraps ? nu : std::max(nu - 1, 0);
        nvpatches = vwraps ? nv : std::max(nv - 1, 0);
    }
    // A wrapped direction has no extra row of corners, since its last patch ends where the first
    // begins. Widening the first factor makes the product 64-bit.
    const int varying = clamped(int64_t(nupatches + (uwraps ? 0 : 1)) * (nvpatches + (vwraps ? 0 : 1)));
    return {clamped(int64_t(nupatches) * nvpatches), varying, clamped(int64_t(nu) * nv), varying};
}

VxRiCounts nuPatch(const VxRiArgs& a)
{
    // Each direction has points minus order plus one spans: 5 points of order 4 give 2. Limiting
    // these to int first keeps the products below within 64 bits.
    const int64_t uspans = clamped(int64_t(a.i[0]) - a.i[1] + 1), vspans = clamped(int64_t(a.i[2]) - a.i[3] + 1);
    const int varying = clamped((uspans + 1) * (vspans + 1));
    return {clamped(uspans * vspans), varying, clamped(int64_t(std::max(a.i[0], 0)) * std::max(a.i[2], 0)), varying};
}

// Adds up the varying values curve by curve. Unwrapped cubic curves of 4 and 7 points at step 3
// have 1 and 2 segments, so they take 2 + 3 = 5 varying values and 11 control points. Curves that
// are not cubic take one varying value per point.
VxRiCounts curves(const VxRiArgs& a)
{
    const bool cubic = a.s[0] && std::strcmp(a.s[0], "cubic") == 0;
    const bool wraps = periodic(a.s[1]);
    int64_t varying = 0;
    for (int k = 0; k < a.nints[0]; ++k) {
        const int n = std::max(a.ints[0][k], 0);
        varying += cubic ? int64_t(cubicSegments(n, a.vstep, wraps)) + (wraps ? 0 : 1) : n;
    }
    return {a.nints[0], clamped(varying), sum(a.nints[0], a.ints[0]), clamped(varying)};
}

VxRiCounts hierarchical(const VxRiArgs& a) { return VxRiCounts::subdivisionMesh(a.nints[0], a.ints[0], a.ints[1]); }

// The version line is the one request RIB writes in lower case.
constexpr std::string_view ribName(std::string_view name) { return name == "Version" ? "version" : name; }

// Where a call's arguments are in a VxRiArgs.
#define VX_RI_FROM_N(name, slot)
#define VX_RI_FROM_F(name, slot) slot
#define VX_RI_FROM_I(name, slot) slot
#define VX_RI_FROM_B(name, slot) slot
#define VX_RI_FROM_S(name, slot) slot
// The slot holds the matrix without its row type, so the cast restores the rows of four that the
// method expects.
#define VX_RI_FROM_M(name, slot) reinterpret_cast<const float(*)[4]>(slot)
#define VX_RI_FROM_C(name, slot) slot
#define VX_RI_FROM_FN(name, slot) slot
#define VX_RI_FROM_H(name, slot) slot
#define VX_RI_FROM_FV(name, slot) slot
#define VX_RI_FROM_IV(name, slot) slot
#define VX_RI_FROM_SV(name, slot) slot
#define VX_RI_FROM_P(name, slot) slot
// The params column of the list picks one of these two: 0 passes the arguments alone, 1 adds the
// parameter list p of the table's lambda.
#define VX_RI_FROM_0(args) VX_RI_MAP(VX_RI_FROM_, args)
#define VX_RI_FROM_1(args) VX_RI_MAP(VX_RI_FROM_, args), p

// Captureless lambdas, so that each entry holds a plain function pointer.
const VxRiRequest requests[] = {
#define VX_RI_REQUEST(Name, shape, params, counts, own)                                                                \
    {VxRiReq::Name,                                                                                                    \
     ribName(#Name),                                                                                                   \
     shape,                                                                                                            \
     params,                                                                                                           \
     counts,                                                                                                           \
     [](VxRiTarget& t, Args a, Params p) { t.request(VxRiReq::Name, a, p); },                                          \
     own},
#define VX_RI_CALL(Name, shape, params, counts, own, method, args, vi)                                                 \
    {VxRiReq::Name,                                                                                                    \
     #Name,                                                                                                            \
     shape,                                                                                                            \
     params,                                                                                                           \
     counts,                                                                                                           \
     [](VxRiTarget& t, Args a, Params p) {                                                                             \
         (void)a;                                                                                                      \
         (void)p;                                                                                                      \
         t.method(VX_RI_CAT(VX_RI_FROM_, params)(args));                                                               \
     },                                                                                                                \
     own},
#include "rirequests.def"
};

constexpr size_t count = sizeof(requests) / sizeof(requests[0]);
// Checks the number of entries only, and relies on Version being the last enumerator. The order
// matters just as much, because of() uses the id as an index.
static_assert(count == size_t(VxRiReq::Version) + 1, "one entry per request, in the order of VxRiReq");

} // namespace

// Chooses what a default method hands to request(): the shared empty list when the method has no
// parameter list, else its own params.
#define VX_RI_LIST_0 noParams
#define VX_RI_LIST_1 params

namespace {
const VxRiParamList noParams;
}

VxRiTarget::~VxRiTarget() = default;

// Defines the default of each typed method, the reverse of the table's call. The VxRiArgs lives on
// the stack, so a request() override must not keep a reference to it after returning.
#define VX_RI_CALL(Name, shape, params, counts, own, method, args, vi)                                                 \
    void VxRiTarget::method(VX_RI_PARAMS(params, args))                                                                \
    {                                                                                                                  \
        VxRiArgs a;                                                                                                    \
        VX_RI_MAP(VX_RI_PACK_, args);                                                                                  \
        request(VxRiReq::Name, a, VX_RI_CAT(VX_RI_LIST_, params));                                                     \
    }
#include "rirequests.def"

// Ends the chain: a request that a target overrides nowhere is dropped silently.
void VxRiTarget::request(VxRiReq, const VxRiArgs&, const VxRiParamList&) {}

// Indexes without a range check, so id must be a real enumerator.
const VxRiRequest& VxRiRequest::of(VxRiReq id) { return requests[size_t(id)]; }

const VxRiRequest* VxRiRequest::begin() { return requests; }

const VxRiRequest* VxRiRequest::end() { return requests + count; }

const VxRiRequest* VxRiRequest::find(std::string_view name)
{
    // Sorted pointers are built once, on the first call, which leaves the table itself in the
    // order of() depends on.
    static const auto byName = [] {
        std::array<const VxRiRequest*, count> sorted;
        for (size_t i = 0; i < count; ++i)
            sorted[i] = &requests[i];
        std::sort(sorted.begin(), sorted.end(),
                  [](const VxRiRequest* a, const VxRiRequest* b) { return a->name < b->name; });
        return sorted;
    }();
    auto it = std::lower_bound(byName.begin(), byName.end(), name,
                               [](const VxRiRequest* r, std::string_view n) { return r->name < n; });
    // lower_bound returns the first name not less than the one sought, which may be a different
    // one or the end, so equality is tested here. An unknown name gives null, and case matters.
    return it != byName.end() && (*it)->name == name ? *it : nullptr;
}
