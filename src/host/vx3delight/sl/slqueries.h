#pragma once

// The compiled-shader queries of the renderer interface (Vx3DelightDll's
// VSlo_* operations), over the descriptions shaderdl writes. One shader is
// open at a time.
//
// The numbering of VSLO_TYPE is ours. It is one enumeration for the kinds of
// shader and the types of their arguments, chosen so that a host may map it
// as follows and be right:
//   1 point, 2 color, 11 vector, 12 normal   three floats
//   3 float                                  one float
//   13 integer                               one float holding a whole number
//   4 boolean                                one signed byte, 0 or 1
//   5 surface, 6 light, 7 displacement, 8 volume, 10 imager   the five kinds a host can describe
//   9 transformation                         a kind of the past, never described
//   14 matrix, 15 string                     no single value a float parameter could show
//   0 unknown                                no shader is open, or it could not be read
// The shading language has no boolean or integer parameters, so shaderdl
// writes neither; they are numbered so that such a mapping stays sound.

#include "sldescription.h"

#include <deque>
#include <string>
#include <vector>

// A fixed underlying type, so that a value outside the list is still a value (the host maps those too).
enum VSLO_TYPE : int {
    VSLO_TYPE_UNKNOWN = 0,
    VSLO_TYPE_POINT = 1,
    VSLO_TYPE_COLOR = 2,
    VSLO_TYPE_FLOAT = 3,
    VSLO_TYPE_BOOLEAN = 4,
    VSLO_TYPE_SURFACE = 5,
    VSLO_TYPE_LIGHT = 6,
    VSLO_TYPE_DISPLACEMENT = 7,
    VSLO_TYPE_VOLUME = 8,
    VSLO_TYPE_TRANSFORMATION = 9,
    VSLO_TYPE_IMAGER = 10,
    VSLO_TYPE_VECTOR = 11,
    VSLO_TYPE_NORMAL = 12,
    VSLO_TYPE_INTEGER = 13,
    VSLO_TYPE_MATRIX = 14,
    VSLO_TYPE_STRING = 15,
};

enum VSLO_STORAGE : int { VSLO_STORAGE_UNKNOWN = 0, VSLO_STORAGE_PARAMETER = 1, VSLO_STORAGE_OUTPUTPARAMETER = 2 };
enum VSLO_DETAIL : int { VSLO_DETAIL_UNKNOWN = 0, VSLO_DETAIL_UNIFORM = 1, VSLO_DETAIL_VARYING = 2 };

// One argument of the open shader, or one element of an array argument.
struct vslovissymdef
{
    const char* name;
    VSLO_TYPE type;
    VSLO_STORAGE storage;
    VSLO_DETAIL detail;
    const char* spacename; // "" when the default names no space
    int arraylen;          // 0 for a scalar
    int constant;          // 1: the default is its expression's constant value; 0: the type's zero
    // The default, every element in order: 1, 3 or 16 floats an element for
    // numeric types, one string an element for strings.
    union {
        const float* floats;
        const char* const* strings;
        const signed char* bytes;
    } defaults;
};

class VxSlQueries
{
public:
    // Folders to look for shaders in, separated by separator; empty: the current folder.
    int setPath(const char* path, char separator);
    // Opens the named shader (".sdl" added when missing), by path or along the
    // search path. 0 on success; on failure no shader is open and type() is unknown.
    int setShader(const char* name);
    void endShader();

    const char* name() const;
    VSLO_TYPE type() const;
    int argCount() const;
    // Ids run from 1 to argCount(); null outside.
    const vslovissymdef* argById(int id) const;
    const vslovissymdef* argByName(const char* name) const;
    // Element index of an array argument, as a scalar; null when out of range.
    const vslovissymdef* arrayElement(const vslovissymdef* arg, int index) const;
    // Why the last setShader failed; empty after a success.
    const std::string& lastError() const { return error; }

    static const char* typeName(VSLO_TYPE type);
    static const char* storageName(VSLO_STORAGE storage);
    static const char* detailName(VSLO_DETAIL detail);
    static VSLO_TYPE typeOf(VxSlType type);
    static VSLO_TYPE typeOf(VxSlKind kind);

private:
    void build();

    std::vector<std::string> dirs;
    bool open = false;
    VxSlDescription shader;
    std::vector<vslovissymdef> args;
    std::vector<std::vector<const char*>> stringPointers; // per argument
    mutable std::deque<vslovissymdef> elements; // elements handed out: a deque keeps their addresses until endShader
    std::string error;
};
