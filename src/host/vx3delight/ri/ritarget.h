#pragma once

// The requests of the renderer interface as one abstract target. The RIB
// writer prints them, the scene builder of a render context records them, and
// a RIB reader drives either one, so the three meet in this interface. Only
// plain types: this layer knows nothing of the host SDK.

#include "ritokens.h"

enum class VxRiReq;
struct VxRiArgs;

typedef float (*VxRiFilterFunc)(float x, float y, float xwidth, float ywidth);

// A light handle as a context hands it out: a name given as "__handleid", or
// a number made up by the context (printed as an integer in RIB).
struct VxRiLightHandle
{
    const char* text = nullptr;
    bool numbered = false;
};

// How the target's calls name their positional arguments (rirequests.def).
#define VX_RI_DECL_N(name, slot)
#define VX_RI_DECL_F(name, slot) float name
#define VX_RI_DECL_I(name, slot) int name
#define VX_RI_DECL_B(name, slot) int name
#define VX_RI_DECL_S(name, slot) const char* name
#define VX_RI_DECL_M(name, slot) const float name[4][4]
#define VX_RI_DECL_C(name, slot) const float name[3]
#define VX_RI_DECL_FN(name, slot) VxRiFilterFunc name
#define VX_RI_DECL_H(name, slot) VxRiLightHandle name
#define VX_RI_DECL_FV(name, slot) const float* name
#define VX_RI_DECL_IV(name, slot) const int* name
#define VX_RI_DECL_SV(name, slot) const char* const* name
#define VX_RI_DECL_P(name, slot) void* name
// A call's parameters: its positional arguments, then the parameter list when one follows.
#define VX_RI_PARAMS_0(args) VX_RI_MAP(VX_RI_DECL_, args)
#define VX_RI_PARAMS_1(args) VX_RI_MAP(VX_RI_DECL_, args), const VxRiParamList& params
#define VX_RI_PARAMS(params, args) VX_RI_CAT(VX_RI_PARAMS_, params)(args)

// Every request reaches a target once: a request with a call of its own
// through that call, whose default hands it on to request() with its
// arguments in a VxRiArgs as the request table describes them; every other
// request through request(). A target overrides the calls it carries out,
// or request() alone to see every request in one place (by a switch over
// the id with no default, so that the compiler names the requests it
// leaves out). This class ignores every request.
class VX3DELIGHT_EXPORT VxRiTarget
{
public:
    virtual ~VxRiTarget();

#define VX_RI_CALL(Name, shape, params, counts, own, method, args, vi) virtual void method(VX_RI_PARAMS(params, args));
#include "rirequests.def"

    // Every request without a call, and every call not overridden
    // (rirequests.h). params still hold "__handleid" for LightSource when it
    // was given; the handle already reflects it.
    virtual void request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params);
};
