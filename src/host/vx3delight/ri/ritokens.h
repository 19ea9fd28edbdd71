#pragma once

// Declarations of parameter tokens and the resolution of a parameter list
// (tokens and value pointers) into typed, counted parameters. Shared by the
// RIB writer, the call trace, the render context and the RIB reader, so that
// they all agree on how many values a parameter has.

#include "rierrors.h"
#include "vx3delight_export.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class VxRiClass { Constant, Uniform, Varying, Vertex, FaceVarying, FaceVertex };

enum class VxRiType { Float, Integer, String, Color, Point, Vector, Normal, HPoint, Matrix, Pointer };

// How a value of a parameter is stored in memory behind its value pointer.
enum class VxRiStorage { Float, Integer, String, Pointer };

struct VX3DELIGHT_EXPORT VxRiDeclaration
{
    VxRiClass storageClass = VxRiClass::Uniform;
    VxRiType type = VxRiType::Float;
    int arraySize = 1;
    // Points into the token table or into the caller's token; valid as long as that text is.
    std::string_view name;

    // Base values (floats, ints, strings, pointers) per element: 3 for a color, 16 for a matrix.
    int components() const;
    VxRiStorage storage() const;
    // The declaration as it is written in RIB, without the name: "uniform float[2]".
    std::string text() const;

    // Parses "[class] type[[n]]" followed by a name when withName is set.
    static bool parse(std::string_view text, bool withName, VxRiDeclaration& out);
};

// How many elements one value of each class means for a request.
struct VX3DELIGHT_EXPORT VxRiCounts
{
    int uniform = 1;
    int varying = 1;
    int vertex = 1;
    int faceVarying = 1;

    int of(VxRiClass storageClass) const;

    static VxRiCounts polygon(int nvertices);
    static VxRiCounts pointsPolygons(int npolys, const int* nverts, const int* verts);
    static VxRiCounts pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts);
    static VxRiCounts subdivisionMesh(int nfaces, const int* nvertices, const int* vertices);
    static VxRiCounts quadric();
};

// One parameter of a call: the token as the caller wrote it, its declaration
// and its values (which stay the caller's memory).
struct VxRiParam
{
    const char* token = nullptr;
    VxRiDeclaration decl;
    const void* data = nullptr;
    int count = 0; // base values

    const float* floats() const { return static_cast<const float*>(data); }
    const int* ints() const { return static_cast<const int*>(data); }
    const char* const* strings() const { return static_cast<const char* const*>(data); }
    void* const* pointers() const { return static_cast<void* const*>(data); }
};

// A resolved parameter list. Most calls carry a handful of parameters, so
// they are kept inline and a call costs no allocation.
class VX3DELIGHT_EXPORT VxRiParamList
{
public:
    VxRiParamList() = default;
    VxRiParamList(const VxRiParamList& other);
    VxRiParamList& operator=(const VxRiParamList& other);

    int size() const { return count; }
    bool empty() const { return count == 0; }
    const VxRiParam& operator[](int i) const { return i < InlineCount ? inlineParams[i] : more[i - InlineCount]; }
    void add(const VxRiParam& param);
    void clear();
    // By declared name, so "uniform float Kd" and "Kd" both match "Kd".
    const VxRiParam* find(std::string_view name) const;

private:
    static constexpr int InlineCount = 8;
    VxRiParam inlineParams[InlineCount];
    std::vector<VxRiParam> more;
    int count = 0;
};

// The declarations one context knows: the predeclared tokens and its own
// Declare'd ones, which take precedence.
class VX3DELIGHT_EXPORT VxRiTokens
{
public:
    VxRiTokens();

    // "name", "[class] type[[n]]". Returns the name as kept by the table (valid while
    // it lives), or null (and nothing declared) when the declaration does not parse.
    const char* declare(std::string_view name, std::string_view declaration);
    // A bare name is looked up; a token with a type in it ("int progressive") is parsed.
    bool lookup(const char* token, VxRiDeclaration& out) const;

    // Resolves a parameter list; tokens that are unknown or unusable are reported
    // to errors (naming the request) and left out.
    void resolve(const char* request, const VxRiCounts& counts, int n, const char* const* tokens,
                 void* const* values, VxRiParamList& out, const VxRiErrorSink& errors) const;

    // The tokens every context starts with.
    static const std::map<std::string, VxRiDeclaration, std::less<>>& predeclared();

private:
    std::map<std::string, VxRiDeclaration, std::less<>> declared;
};
