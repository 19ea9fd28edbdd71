#pragma once

// One description per RIB request, made from the list of requests
// (rirequests.def): its name, the shape of its positional arguments, whether
// a parameter list follows, and how it reaches a VxRiTarget. The RIB reader
// reads by it, the writer writes by it and the tests take their cases from
// it, so that a request of the common shapes is one line of the list.
// Requests whose arguments depend on each other (meshes, light handles,
// declarations) are read by the reader's own code, under the same entry.

#include "ritarget.h"

#include <string_view>

// In the order of the table.
enum class VxRiReq {
#define VX_RI_REQUEST(Name, shape, params, counts, own) Name,
#include "rirequests.def"
};

// The positional arguments of one request, each kind in its own pool in
// the order the shape names them.
struct VxRiArgs
{
    float f[8] = {};
    int i[4] = {};
    const char* s[8] = {};
    // Colours, matrices, bounds and arrays of floats.
    const float* floats[6] = {};
    int count[6] = {};
    const int* ints[4] = {};
    int nints[4] = {};
    const char* const* strings[2] = {};
    int nstrings[2] = {};
    VxRiFilterFunc filter = nullptr;
    void* pointer = nullptr; // a ReadArchive callback
    VxRiLightHandle handle;  // text null when the request was given none
    // The steps of the current basis, which patch meshes and curves count by.
    int ustep = 3;
    int vstep = 3;
};

// A call's arguments into a VxRiArgs, where the request table reads them.
#define VX_RI_PACK_N(name, slot) (void)0
#define VX_RI_PACK_F(name, slot) slot = name
#define VX_RI_PACK_I(name, slot) slot = name
#define VX_RI_PACK_B(name, slot) slot = name
#define VX_RI_PACK_S(name, slot) slot = name
#define VX_RI_PACK_M(name, slot) slot = &(name)[0][0]
#define VX_RI_PACK_C(name, slot) slot = name
#define VX_RI_PACK_FN(name, slot) slot = name
#define VX_RI_PACK_H(name, slot) slot = name
#define VX_RI_PACK_FV(name, slot) slot = name
#define VX_RI_PACK_IV(name, slot) slot = name
#define VX_RI_PACK_SV(name, slot) slot = name
#define VX_RI_PACK_P(name, slot) slot = name

struct VX3DELIGHT_EXPORT VxRiRequest
{
    VxRiReq id;
    std::string_view name;
    // One letter per positional argument: f a float, i an integer, s a string,
    // c a colour (three floats), m a matrix (sixteen), b a bound (six), a an
    // array of floats of any length, I an array of integers, S an array of
    // strings, p a pixel filter's name, h a handle (an integer or a string,
    // left out when the parameters that follow are complete without it), B a
    // basis (a name, or a matrix as an array of sixteen).
    std::string_view shape;
    bool params; // a parameter list follows
    // How many values a parameter of each class takes; null for one of each.
    VxRiCounts (*counts)(const VxRiArgs& args);
    // Hands the request to a target: its call, with the arguments taken from
    // args as the list names them, or VxRiTarget::request.
    void (*call)(VxRiTarget& target, const VxRiArgs& args, const VxRiParamList& params);
    // The reader has code of its own for it (argument counts that depend on
    // each other, declarations, archives).
    bool own = false;

    static const VxRiRequest& of(VxRiReq id);
    // By RIB name; null when the name is no request.
    static const VxRiRequest* find(std::string_view name);
    static const VxRiRequest* begin();
    static const VxRiRequest* end();
};
