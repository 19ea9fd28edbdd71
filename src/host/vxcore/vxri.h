#pragma once

// Value types of the renderer interface. They mirror the RenderMan Interface's
// C types with a Vt prefix, so that the host SDK and the renderer library agree
// on one binary layout without either including the other's headers.

typedef float VtFloat;
typedef int VtInt;
typedef int VtBoolean;
typedef const char* VtToken;
typedef const char* VtString;
typedef void* VtPointer;
typedef float VtColor[3];
typedef float VtPoint[3];
typedef float VtMatrix[4][4];
typedef float VtBound[6];
typedef void* VtContextHandle;
// Light handles are the strings given as "__handleid" (or made up by the
// context when none is given); they stay valid while their context lives.
typedef const char* VtLightHandle;

typedef VtFloat (*VtFilterFunc)(VtFloat x, VtFloat y, VtFloat xwidth, VtFloat ywidth);
typedef void (*VtErrorHandler)(VtInt code, VtInt severity, const char* message);
// Stopper callback: non-zero asks the renderer to stop.
typedef int (*VtStopperFunc)();
typedef void (*VtProgressFunc)(float percent);

#define VI_NULL ((VtToken)0)
