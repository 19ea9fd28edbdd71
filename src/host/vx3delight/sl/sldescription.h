#pragma once

// What a compiled shader says about itself: its kind, its name and its
// parameters with their defaults, as shaderdl writes it to a ".sdl" file and
// the compiled-shader queries read it back.
//
// The ".sdl" format, version 1: UTF-8 text, one record a line, fields
// separated by single spaces, strings in double quotes as RIB writes them
// (\\ \" \n \t, and \ooo, three octal digits, for other control bytes),
// numbers in the "C" locale, shortest round-trip form.
//
//     vxsdl 1
//     kind surface                      surface, light, displacement, volume or imager
//     name "plastic"
//     parameters 2                      the count of parameter lines that follow
//     parameter "Ka" uniform float 0 "" const 1
//     parameter "Cout" output varying color 2 "rgb" const 1 0 0 0 1 0
//     program 812                       version 2 only: the byte count of the base64 text on the next line
//     <base64 of the compiled program, sl/slprogram.h's binary form>
//     source 24                         optional: the byte count of the base64 text on the next line
//     <base64 of the shader's source file>
//     end
//
// A parameter line: its name; "output" when it is one; its detail ("uniform"
// or "varying"); its type (float, color, point, vector, normal, matrix,
// string); its array length (0 for a scalar); the space its default was
// given in ("" for none: a colour or coordinate system named by a typecast
// such as point "shader" (0, 0, 0)); then either "const" and the default's
// components (1 a float, 3 a triple, 16 a matrix, one string a string; times
// the array length for an array), or "nonconst" when the default is not a
// constant expression, which reads back as the type's zero (0, or "").
//
// Version 2 is version 1 with the "program" record: what the renderer runs.
// A version 1 file has none; the renderer compiles its embedded source when
// it loads it. The reader checks only the record's framing; the program
// itself is checked when it is read (vxSlReadProgram).
//
// The source is encoded, not protected: anyone can decode it.

#include <string>
#include <string_view>
#include <vector>

enum class VxSlKind { Surface, Light, Displacement, Volume, Imager };
enum class VxSlType { Float, Color, Point, Vector, Normal, Matrix, String, Void };

struct VxSlParameter
{
    std::string name;
    VxSlType type = VxSlType::Float;
    bool output = false;
    bool varying = false;
    int arrayLength = 0; // 0 for a scalar
    std::string space;
    bool constant = true;
    std::vector<float> floats;        // numeric types: components of every element
    std::vector<std::string> strings; // string type: one per element
};

struct VxSlDescription
{
    VxSlKind kind = VxSlKind::Surface;
    std::string name;
    std::vector<VxSlParameter> parameters;
    bool hasProgram = false;
    std::string program; // the program's binary form
    bool hasSource = false;
    std::string source;
};

const char* vxSlKindName(VxSlKind kind);
bool vxSlKindFromName(std::string_view name, VxSlKind& kind);
const char* vxSlTypeName(VxSlType type);
bool vxSlTypeFromName(std::string_view name, VxSlType& type);
// Floats per element: 1, 3 or 16; 0 for strings and void.
int vxSlComponents(VxSlType type);
// The number of elements a parameter holds: its array length, or 1 for a scalar.
inline int vxSlElements(const VxSlParameter& p) { return p.arrayLength > 0 ? p.arrayLength : 1; }
// Gives a parameter its type's zero as default and marks it not constant.
void vxSlSetZeroDefault(VxSlParameter& parameter);

std::string vxSlWriteDescription(const VxSlDescription& description);
// On failure, error says what is wrong and on which line; out is then unspecified.
bool vxSlReadDescription(std::string_view text, VxSlDescription& out, std::string& error);
// Reads and parses the file; error names the file when it cannot be read.
bool vxSlReadDescriptionFile(const std::string& path, VxSlDescription& out, std::string& error);
