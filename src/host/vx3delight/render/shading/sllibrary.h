#pragma once

// The shading language's standard library as pure functions of their
// arguments, for the shading VM (slvm.h) to call per point. Matrices are 16
// floats, row-major, points as row vectors (p' = p M), as RenderMan has them;
// angles are in radians.

#include <cstdint>
#include <string>

// Perlin's gradient noise over 1 to 4 dimensions (unused ones 0), in [0, 1]
// and 0.5 at whole coordinates. Each coordinate repeats over its period, a
// whole number from 1 to 256 (256: the lattice's own).
float vxSlPeriodicNoise(const float x[4], const int period[4], int dimensions);
// Perlin's gradient noise over 1 to 3 dimensions, in [0, 1] and 0.5 at whole coordinates.
float vxSlNoise(float x, float y, float z);
// A pseudo-random value in [0, 1) constant over each unit cell, one per channel.
float vxSlCellNoise(float x, float y, float z, int channel);
float vxSlCellNoise4(float x, float y, float z, float w, int channel);

// spline's bases by their names ("catmull-rom", "bezier", "bspline" or "b-spline", "hermite",
// "linear"); false for another.
enum class VxSlBasis { CatmullRom, Bezier, BSpline, Hermite, Linear };
bool vxSlBasisFromName(const std::string& name, VxSlBasis& out);
// The spline through count control values of comps floats each, at t in
// [0, 1] (clamped), as RenderMan's spline(): segments of four values, the
// basis's step apart (catmull-rom, b-spline and linear 1, hermite 2, bezier
// 3); catmull-rom and linear pass through the second to the last but one.
// Fewer than four values give the first.
void vxSlSpline(VxSlBasis basis, float t, const float* values, int count, int comps, float* out);

// filterstep's filters: "box", "triangle", "gaussian", "catmull-rom"; false for another.
enum class VxSlFilter { Box, Triangle, Gaussian, CatmullRom };
bool vxSlFilterFromName(const std::string& name, VxSlFilter& out);
// The step at edge filtered over [lo, hi]: the share of the filter over that
// interval that lies at or beyond edge (a little outside [0, 1] by catmull-rom's
// negative lobes); step(edge, lo) when the interval is empty.
float vxSlFilterStep(VxSlFilter filter, float edge, float lo, float hi);

// Fresnel's reflected and transmitted shares of light arriving along I at a
// surface of normal N, eta the ratio of the refractive index on I's side to
// the other's; total internal reflection gives Kr 1.
void vxSlFresnel(const float I[3], const float N[3], float eta, float& Kr, float& Kt);
// The distance from Q to the segment from a to b.
float vxSlPointLineDistance(const float a[3], const float b[3], const float Q[3]);
// Q turned by angle about the line through a and b.
void vxSlRotatePoint(const float Q[3], float angle, const float a[3], const float b[3], float out[3]);
// RenderMan's specular term of one light: (N . H)^(1 / roughness), H halfway between L and V (all normalized).
float vxSlSpecularBrdf(const float L[3], const float N[3], const float V[3], float roughness);

float vxSlDeterminant(const float m[16]);
// a then b: the product a b (out may be either).
void vxSlMultiply(const float a[16], const float b[16], float out[16]);
// m with a translation, rotation or scaling applied before it, as RiTranslate and the like concatenate.
void vxSlTranslate(const float m[16], const float t[3], float out[16]);
void vxSlRotate(const float m[16], float angle, const float axis[3], float out[16]);
void vxSlScale(const float m[16], const float s[3], float out[16]);

// Colour spaces: "rgb", "hsv", "hsl", "xyz" (CIE XYZ of linear Rec. 709
// primaries, white D65), "xyY", "YIQ"; hue in [0, 1). False for an unknown name.
bool vxSlColorToRgb(const std::string& space, const float in[3], float out[3]);
bool vxSlColorFromRgb(const std::string& space, const float in[3], float out[3]);
