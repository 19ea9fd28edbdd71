/*
 * Gives each predefined name of the RenderMan-style interface a typed constant, so a misspelt
 * constant fails to compile where misspelt text would not. The constants hold no state and are
 * grouped by the kind of call that takes them. Being inline constexpr, they can be included in
 * many source files without duplicate definitions. Equal text written elsewhere may sit at another
 * address, so compare tokens by content, not by pointer.
 */
#pragma once

// Tokens, filters and error codes a caller of Vx3DelightDll uses.

#include "ri/rierrors.h"
#include "ri/rifilters.h"
#include "vxri.h"

#include <type_traits>

// The filters above have the VtFilterFunc signature; pass them to ViPixelFilter.
static_assert(std::is_same_v<VtFilterFunc, VxRiFilterFunc>, "filter signatures must agree");

inline constexpr VtToken VI_RGB = "rgb";
inline constexpr VtToken VI_RGBA = "rgba";
inline constexpr VtToken VI_RGBAZ = "rgbaz";
inline constexpr VtToken VI_A = "a";
inline constexpr VtToken VI_Z = "z";

// The first two name kinds of display; "hidden" names a hider, so the three are not
// interchangeable.
inline constexpr VtToken VI_FILE = "file";
inline constexpr VtToken VI_FRAMEBUFFER = "framebuffer";
inline constexpr VtToken VI_HIDDEN = "hidden";

// Coordinate systems up to NDC; the last two are projections.
inline constexpr VtToken VI_OBJECT = "object";
inline constexpr VtToken VI_WORLD = "world";
inline constexpr VtToken VI_CAMERA = "camera";
inline constexpr VtToken VI_SCREEN = "screen";
inline constexpr VtToken VI_RASTER = "raster";
inline constexpr VtToken VI_NDC = "NDC";
inline constexpr VtToken VI_PERSPECTIVE = "perspective";
inline constexpr VtToken VI_ORTHOGRAPHIC = "orthographic";

// P carries three floats a point, Pz a single height and Pw four homogeneous floats, so the array
// passed with a token must match it in size.
inline constexpr VtToken VI_P = "P";
inline constexpr VtToken VI_PZ = "Pz";
inline constexpr VtToken VI_PW = "Pw";
inline constexpr VtToken VI_N = "N";
inline constexpr VtToken VI_NP = "Np";
inline constexpr VtToken VI_CS = "Cs";
inline constexpr VtToken VI_OS = "Os";
inline constexpr VtToken VI_S = "s";
inline constexpr VtToken VI_T = "t";
inline constexpr VtToken VI_ST = "st";

inline constexpr VtToken VI_FOV = "fov";
inline constexpr VtToken VI_KA = "Ka";
inline constexpr VtToken VI_KD = "Kd";
inline constexpr VtToken VI_KS = "Ks";
inline constexpr VtToken VI_KR = "Kr";
inline constexpr VtToken VI_ROUGHNESS = "roughness";
inline constexpr VtToken VI_SPECULARCOLOR = "specularcolor";
inline constexpr VtToken VI_INTENSITY = "intensity";
inline constexpr VtToken VI_LIGHTCOLOR = "lightcolor";
inline constexpr VtToken VI_FROM = "from";
inline constexpr VtToken VI_TO = "to";
inline constexpr VtToken VI_CONEANGLE = "coneangle";
inline constexpr VtToken VI_CONEDELTAANGLE = "conedeltaangle";
inline constexpr VtToken VI_BEAMDISTRIBUTION = "beamdistribution";
inline constexpr VtToken VI_TEXTURENAME = "texturename";
inline constexpr VtToken VI_SHADOWNAME = "shadowname";
inline constexpr VtToken VI_BACKGROUND = "background";
inline constexpr VtToken VI_HANDLEID = "__handleid";

// The scheme of a subdivision mesh; the names after it are tags.
inline constexpr VtToken VI_CATMULLCLARK = "catmull-clark";
inline constexpr VtToken VI_HOLE = "hole";
inline constexpr VtToken VI_CREASE = "crease";
inline constexpr VtToken VI_CORNER = "corner";
inline constexpr VtToken VI_INTERPOLATEBOUNDARY = "interpolateboundary";
