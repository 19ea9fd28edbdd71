/*
 * Turns a request's tokens and value pointers into typed, counted parameters. A token with a space
 * or tab in it is parsed on the spot; a bare one is looked up among the context's own
 * declarations, then among the predeclared ones. Its storage class picks an element count from the
 * request's VxRiCounts, and that count times components and array size gives the number of base
 * values. The results go into a VxRiParamList, which keeps pointers to the caller's values and
 * copies none. Declared names are views as well, into a map's keys or the caller's token.
 */
#include "ritokens.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

// A word with its enumerator held as an int, so that findWord can search the class table and the
// type table alike.
struct Named
{
    std::string_view word;
    int value;
};

constexpr Named classNames[] = {
    {"constant", int(VxRiClass::Constant)},       {"uniform", int(VxRiClass::Uniform)},
    {"varying", int(VxRiClass::Varying)},         {"vertex", int(VxRiClass::Vertex)},
    {"facevarying", int(VxRiClass::FaceVarying)}, {"facevertex", int(VxRiClass::FaceVertex)},
};

// "integer" stands before "int" because typeName takes the first entry with a matching value: both
// spellings parse to Integer, which is written back as "integer".
constexpr Named typeNames[] = {
    {"float", int(VxRiType::Float)},   {"integer", int(VxRiType::Integer)}, {"int", int(VxRiType::Integer)},
    {"string", int(VxRiType::String)}, {"color", int(VxRiType::Color)},     {"point", int(VxRiType::Point)},
    {"vector", int(VxRiType::Vector)}, {"normal", int(VxRiType::Normal)},   {"hpoint", int(VxRiType::HPoint)},
    {"matrix", int(VxRiType::Matrix)}, {"pointer", int(VxRiType::Pointer)},
};

// Compares whole words, case included. value is written only on a match, so parse can try a word
// as a class and then as a type.
template <size_t N> bool findWord(const Named (&table)[N], std::string_view word, int& value)
{
    for (const Named& entry : table)
        if (entry.word == word) {
            value = entry.value;
            return true;
        }
    return false;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cuts the next word off the front of text. A '[' ends a word unless it is the word's first
// character, so "float[2] st" yields "float" and leaves "[2] st" for takeArraySize. An empty
// result means that nothing but blanks was left.
std::string_view nextWord(std::string_view& text)
{
    size_t start = 0;
    while (start < text.size() && isSpace(text[start]))
        ++start;
    size_t end = start;
    while (end < text.size() && !isSpace(text[end]) && (end == start || text[end] != '['))
        ++end;
    std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

// A type word may carry its array size ("float[2]"), or the size may follow as "[2]".
bool takeArraySize(std::string_view& text, int& size)
{
    size_t start = 0;
    while (start < text.size() && isSpace(text[start]))
        ++start;
    // A missing bracket is no error: text and size stay as they are, so the 1 that a new
    // declaration starts with holds.
    if (start >= text.size() || text[start] != '[')
        return true;
    const size_t close = text.find(']', start);
    if (close == std::string_view::npos)
        return false;
    const char* first = text.data() + start + 1;
    const char* last = text.data() + close;
    // std::from_chars skips no blanks, so both ends are trimmed first and "[ 2 ]" reads as 2.
    while (first < last && isSpace(*first))
        ++first;
    while (last > first && isSpace(last[-1]))
        --last;
    // The number must fill the brackets: "[2x]" stops short of last, "[]" has no digits and a
    // number too large for an int sets ec. These fail, and so does a size below 1.
    auto result = std::from_chars(first, last, size);
    if (result.ec != std::errc() || result.ptr != last || size < 1)
        return false;
    text.remove_prefix(close + 1);
    return true;
}

// data() can serve as a C string here because each word of the table was made from a whole
// literal, whose closing null follows it. A value outside the table falls back to the default
// class.
const char* className(VxRiClass c)
{
    for (const Named& entry : classNames)
        if (entry.value == int(c))
            return entry.word.data();
    return "uniform";
}

const char* typeName(VxRiType t)
{
    for (const Named& entry : typeNames)
        if (entry.value == int(t))
            return entry.word.data();
    return "float";
}

} // namespace

// A float[2] has 1 * 2 = 2 base values per element, a color[2] has 3 * 2 = 6. Types not named in
// the switch hold one value.
int VxRiDeclaration::components() const
{
    int size = 1;
    switch (type) {
    case VxRiType::Color:
    case VxRiType::Point:
    case VxRiType::Vector:
    case VxRiType::Normal:
        size = 3;
        break;
    case VxRiType::HPoint:
        size = 4;
        break;
    case VxRiType::Matrix:
        size = 16;
        break;
    default:
        break;
    }
    return size * arraySize;
}

// Colors, points, vectors, normals and matrices are runs of floats in memory, so the default
// covers them together with Float itself.
VxRiStorage VxRiDeclaration::storage() const
{
    switch (type) {
    case VxRiType::Integer:
        return VxRiStorage::Integer;
    case VxRiType::String:
        return VxRiStorage::String;
    case VxRiType::Pointer:
        return VxRiStorage::Pointer;
    default:
        return VxRiStorage::Float;
    }
}

std::string VxRiDeclaration::text() const
{
    std::string result = className(storageClass);
    result += ' ';
    result += typeName(type);
    // A size of 1 is not written, so "uniform float[1]" comes back as "uniform float", which parse
    // reads as the same declaration.
    if (arraySize != 1) {
        result += '[';
        result += std::to_string(arraySize);
        result += ']';
    }
    return result;
}

bool VxRiDeclaration::parse(std::string_view text, bool withName, VxRiDeclaration& out)
{
    // Filled in locally and handed over at the end, so that out keeps its old content when parsing
    // fails halfway.
    VxRiDeclaration decl;
    std::string_view word = nextWord(text);
    int value = 0;
    // The class may be left out: a first word that is no class is tried as the type instead, and
    // storageClass stays Uniform. So "color" alone means "uniform color".
    if (findWord(classNames, word, value)) {
        decl.storageClass = VxRiClass(value);
        word = nextWord(text);
    }
    if (!findWord(typeNames, word, value))
        return false;
    decl.type = VxRiType(value);
    if (!takeArraySize(text, decl.arraySize))
        return false;
    if (withName) {
        decl.name = nextWord(text);
        if (decl.name.empty())
            return false;
    }
    // Nothing may follow. This also turns down a size written behind the name: "float a[2]" gives
    // the name "a" and leaves "[2]" over.
    if (!nextWord(text).empty())
        return false;
    out = decl;
    return true;
}

int VxRiCounts::of(VxRiClass storageClass) const
{
    switch (storageClass) {
    case VxRiClass::Constant:
        return 1;
    case VxRiClass::Uniform:
        return uniform;
    case VxRiClass::Varying:
        return varying;
    case VxRiClass::Vertex:
        return vertex;
    case VxRiClass::FaceVarying:
    case VxRiClass::FaceVertex:
        return faceVarying;
    }
    return 1;
}

namespace {

// Counts past INT32_MAX stay at it: no parameter can have that many values.
int sum(int n, const int* values)
{
    // Added up in 64 bits and capped at every step, so the total cannot wrap. Negative entries
    // count as 0, and a null array gives 0.
    int64_t total = 0;
    for (int i = 0; i < n && values; ++i)
        total = std::min<int64_t>(INT32_MAX, total + std::max(values[i], 0));
    return int(total);
}

// The highest index plus one, whether or not the lower ones occur: indices 0, 1, 2, 2, 1, 5 mean 6
// points. Without indices the result is 0. INT32_MAX is returned as it is, since one more would
// overflow.
int pointCount(int n, const int* indices)
{
    int highest = -1;
    for (int i = 0; i < n && indices; ++i)
        highest = std::max(highest, indices[i]);
    return highest == INT32_MAX ? highest : highest + 1;
}

} // namespace

// The members are in the order uniform, varying, vertex, faceVarying: a polygon of 4 vertices
// gives {1, 4, 4, 4}.
VxRiCounts VxRiCounts::polygon(int nvertices)
{
    const int n = std::max(nvertices, 0);
    return {1, n, n, n};
}

// Two quads sharing an edge, nverts {4, 4} over verts {0, 1, 2, 3, 3, 2, 4, 5}, have 8 corners and
// 6 points, which gives {2, 6, 6, 8}. verts must hold as many entries as nverts adds up to.
VxRiCounts VxRiCounts::pointsPolygons(int npolys, const int* nverts, const int* verts)
{
    const int corners = sum(npolys, nverts);
    const int points = pointCount(corners, verts);
    return {std::max(npolys, 0), points, points, corners};
}

// Each array's sum is the length of the next: a square with a triangular hole has nloops {2}, so
// nverts has 2 entries; with {4, 3} there, verts has 7.
VxRiCounts VxRiCounts::pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts)
{
    const int loops = sum(npolys, nloops);
    const int corners = sum(loops, nverts);
    const int points = pointCount(corners, verts);
    return {std::max(npolys, 0), points, points, corners};
}

VxRiCounts VxRiCounts::subdivisionMesh(int nfaces, const int* nvertices, const int* vertices)
{
    const int corners = sum(nfaces, nvertices);
    const int points = pointCount(corners, vertices);
    return {std::max(nfaces, 0), points, points, corners};
}

// A quadric's parametric corners carry its varying and vertex values.
VxRiCounts VxRiCounts::quadric() { return {1, 4, 4, 4}; }

VxRiParamList::VxRiParamList(const VxRiParamList& other) { *this = other; }

// Copies the entries in use, not the values behind them: both lists then point to the same tokens
// and data.
VxRiParamList& VxRiParamList::operator=(const VxRiParamList& other)
{
    // clear() comes before other is read, so a list assigned to itself would end up empty without
    // this test.
    if (this != &other) {
        clear();
        for (int i = 0; i < other.size(); ++i)
            add(other[i]);
    }
    return *this;
}

void VxRiParamList::add(const VxRiParam& param)
{
    // The first eight go inline and the ninth becomes more[0], which is how operator[] finds them
    // again.
    if (count < InlineCount)
        inlineParams[count] = param;
    else
        more.push_back(param);
    ++count;
}

// Old inline entries keep their content; count alone says which are valid, and add overwrites them
// whole.
void VxRiParamList::clear()
{
    more.clear();
    count = 0;
}

// The first of several parameters with the same name wins. The result points into this list, so it
// must not be used once the list has changed.
const VxRiParam* VxRiParamList::find(std::string_view name) const
{
    for (int i = 0; i < count; ++i)
        if ((*this)[i].decl.name == name)
            return &(*this)[i];
    return nullptr;
}

VxRiTokens::VxRiTokens() = default;

const std::map<std::string, VxRiDeclaration, std::less<>>& VxRiTokens::predeclared()
{
    // Built once, on the first call, and shared by all token tables, which read it after their own
    // declarations.
    static const std::map<std::string, VxRiDeclaration, std::less<>> table = [] {
        static const char* const entries[][2] = {
            // Primitive variables.
            {"P", "vertex point"},
            {"Pz", "vertex float"},
            {"Pw", "vertex hpoint"},
            {"N", "varying normal"},
            {"Np", "uniform normal"},
            {"Cs", "varying color"},
            {"Os", "varying color"},
            {"s", "varying float"},
            {"t", "varying float"},
            {"st", "varying float[2]"},
            {"width", "varying float"},
            {"constantwidth", "constant float"},
            // Standard shader parameters.
            {"Ka", "uniform float"},
            {"Kd", "uniform float"},
            {"Ks", "uniform float"},
            {"Kr", "uniform float"},
            {"roughness", "uniform float"},
            {"specularcolor", "uniform color"},
            {"intensity", "uniform float"},
            {"lightcolor", "uniform color"},
            {"from", "uniform point"},
            {"to", "uniform point"},
            {"coneangle", "uniform float"},
            {"conedeltaangle", "uniform float"},
            {"beamdistribution", "uniform float"},
            {"texturename", "uniform string"},
            {"shadowname", "uniform string"},
            {"mapname", "uniform string"},
            {"amplitude", "uniform float"},
            {"background", "uniform color"},
            {"bgcolor", "uniform color"},
            {"distance", "uniform float"},
            {"mindistance", "uniform float"},
            {"maxdistance", "uniform float"},
            {"min", "uniform float"},
            {"max", "uniform float"},
            {"blur", "uniform float"},
            {"samples", "uniform float"},
            {"filter", "uniform string"},
            {"sphere", "uniform float"},
            // Projection, display, hider, options and attributes.
            {"fov", "uniform float"},
            {"origin", "uniform integer[2]"},
            {"resolution", "uniform integer[2]"},
            {"quantize", "uniform float[4]"},
            {"dither", "uniform float"},
            {"jitter", "uniform integer"},
            {"depthfilter", "uniform string"},
            {"shader", "uniform string"},
            {"texture", "uniform string"},
            {"archive", "uniform string"},
            {"procedural", "uniform string"},
            {"resource", "uniform string"},
            {"display", "uniform string"},
            {"threads", "uniform integer"},
            {"name", "uniform string"},
            {"gridsize", "uniform integer"},
            {"texturememory", "uniform integer"},
            {"eyesplits", "uniform integer"},
            {"othreshold", "uniform color"},
            {"sense", "uniform string"},
            {"coordinatesystem", "uniform string"},
            // Culling and dicing, which bake frames switch off.
            {"hidden", "uniform integer"},
            {"backfacing", "uniform integer"},
            {"rasterorient", "uniform integer"},
            // The plug-in's own tokens.
            {"function", "uniform pointer"},
            {"stopper_function", "uniform pointer"},
            {"progresscallback", "uniform pointer"},
            {"bucketorder", "uniform string"},
            {"bucketsize", "uniform integer[2]"},
            {"maxdepth", "uniform integer"},
            {"maxdiffusedepth", "uniform integer"},
            {"maxspeculardepth", "uniform integer"},
            {"associatealpha", "uniform integer"},
            {"bias", "uniform float"},
            {"exactscopename", "uniform string"},
            {"__handleid", "uniform string"},
        };
        std::map<std::string, VxRiDeclaration, std::less<>> result;
        for (const auto& entry : entries) {
            VxRiDeclaration decl;
            VxRiDeclaration::parse(entry[1], false, decl);
            auto it = result.emplace(entry[0], decl).first;
            // The name is a view of the map's own key. A map's nodes stay put when the map is
            // moved, so the view still holds after the table is returned.
            it->second.name = it->first;
        }
        return result;
    }();
    return table;
}

const char* VxRiTokens::declare(std::string_view name, std::string_view declaration)
{
    VxRiDeclaration decl;
    // A name with a blank in it could never be looked up, because lookup would take it for an
    // inline declaration. Both tests come before the table is touched.
    if (name.empty() || name.find_first_of(" \t\n") != std::string_view::npos ||
        !VxRiDeclaration::parse(declaration, false, decl))
        return nullptr;
    auto it = declared.find(name);
    if (it == declared.end())
        it = declared.emplace(std::string(name), decl).first;
    else
        it->second = decl;
    // Assigning decl has wiped the name, so it is pointed at the key again. Declaring a name anew
    // keeps its key, so a pointer returned earlier stays valid.
    it->second.name = it->first;
    return it->first.c_str();
}

bool VxRiTokens::lookup(const char* token, VxRiDeclaration& out) const
{
    // token must not be null, since its length is measured here; resolve tests for that before it
    // calls.
    const std::string_view text(token);
    // "varying float[2] st" carries its own declaration and ignores both tables. out.name then
    // points into token itself.
    if (text.find_first_of(" \t") != std::string_view::npos)
        return VxRiDeclaration::parse(text, true, out);
    if (!declared.empty()) {
        auto it = declared.find(text);
        if (it != declared.end()) {
            out = it->second;
            return true;
        }
    }
    const auto& table = predeclared();
    auto it = table.find(text);
    if (it == table.end())
        return false;
    out = it->second;
    return true;
}

void VxRiTokens::resolve(const char* request, const VxRiCounts& counts, int n, const char* const* tokens,
                         void* const* values, VxRiParamList& out, const VxRiErrorSink& errors) const
{
    // Emptied first, so that a list refused as a whole leaves out empty rather than with the
    // parameters of an earlier call.
    out.clear();
    auto report = [&](int code, const std::string& text) {
        if (errors)
            errors(code, VI_E_ERROR, (std::string(request) + ": " + text).c_str());
    };
    if (n > 0 && (!tokens || !values)) {
        report(VI_E_MISSINGDATA, "parameter list without tokens or values, parameters left out");
        return;
    }
    for (int i = 0; i < n; ++i) {
        const char* token = tokens[i];
        if (!token) {
            report(VI_E_MISSINGDATA, "null token, parameter left out");
            continue;
        }
        VxRiParam param;
        param.token = token;
        if (!lookup(token, param.decl)) {
            report(VI_E_BADTOKEN, "unknown token \"" + std::string(token) + "\", parameter left out");
            continue;
        }
        if (!values[i]) {
            report(VI_E_MISSINGDATA, "no value for \"" + std::string(token) + "\", parameter left out");
            continue;
        }
        // components() multiplies by the array size as an int. It is asked for a single element
        // here, and the array size joins the product in 64 bits.
        VxRiDeclaration element = param.decl;
        element.arraySize = 1;
        // For "st", a varying float[2], on a polygon of 4 vertices this is 4 * 1 * 2 = 8 floats; a
        // uniform color there is 1 * 3 * 1 = 3.
        const int64_t count = int64_t(counts.of(param.decl.storageClass)) * element.components() * param.decl.arraySize;
        if (count > INT32_MAX) {
            report(VI_E_RANGE, "\"" + std::string(token) + "\" has too many values, parameter left out");
            continue;
        }
        param.data = values[i];
        param.count = int(count);
        out.add(param);
    }
}
