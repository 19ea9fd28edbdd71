/*
 * Looks up a compiled shader's description along a list of folders, loads it and answers questions
 * about its name, kind and arguments. A successful setShader reads the description and then has
 * build turn each parameter into a vslovissymdef, which the lookups hand out by pointer. Those
 * entries borrow their names and default values from the loaded description, so endShader, which
 * setShader also calls first, ends the life of the argument and element pointers given out before.
 * The static conversions and name lookups need no open shader.
 */
#include "slqueries.h"

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// Empty pieces are dropped: with ':' as separator, "a::b" gives just a and b. A null or empty path
// leaves no folders, and setShader then tries the name as it stands. A shader already open is not
// touched.
int VxSlQueries::setPath(const char* path, char separator)
{
    dirs.clear();
    const std::string list = path ? path : "";
    size_t start = 0;
    // For "a:b" the pieces end at 1 and 3, so start becomes 2 and then 4, which is past size() and
    // ends the loop.
    while (start <= list.size()) {
        size_t end = list.find(separator, start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            dirs.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

int VxSlQueries::setShader(const char* name)
{
    endShader();
    error.clear();
    std::string file = name ? name : "";
    if (file.empty()) {
        error = "no shader named";
        return 1;
    }
    // Only the last extension counts, so "wood.v2" becomes "wood.v2.sdl".
    if (fs::path(file).extension() != ".sdl")
        file += ".sdl";
    std::vector<std::string> candidates;
    if (dirs.empty() || fs::path(file).is_absolute())
        candidates.push_back(file);
    else
        for (const std::string& dir : dirs)
            candidates.push_back((fs::path(dir) / file).string());
    // Selects the overload that does not throw: a candidate that cannot be examined counts as not
    // found and the search goes on.
    std::error_code ec;
    for (const std::string& candidate : candidates) {
        if (!fs::is_regular_file(candidate, ec))
            continue;
        // The first file found decides. If it cannot be read, later folders are not tried, and
        // whatever was read of it is thrown away.
        if (!vxSlReadDescriptionFile(candidate, shader, error)) {
            shader = VxSlDescription();
            return 1;
        }
        open = true;
        build();
        return 0;
    }
    error = "no compiled shader " + file + " found";
    return 1;
}

void VxSlQueries::endShader()
{
    open = false;
    shader = VxSlDescription();
    args.clear();
    stringPointers.clear();
    elements.clear();
}

// Needs shader filled in and args and stringPointers empty, as endShader leaves them. From here on
// shader.parameters must not change, since the entries point into it.
void VxSlQueries::build()
{
    args.reserve(shader.parameters.size());
    stringPointers.resize(shader.parameters.size());
    for (size_t i = 0; i < shader.parameters.size(); ++i) {
        const VxSlParameter& p = shader.parameters[i];
        vslovissymdef a{};
        a.name = p.name.c_str();
        a.type = typeOf(p.type);
        a.storage = p.output ? VSLO_STORAGE_OUTPUTPARAMETER : VSLO_STORAGE_PARAMETER;
        a.detail = p.varying ? VSLO_DETAIL_VARYING : VSLO_DETAIL_UNIFORM;
        a.spacename = p.space.c_str();
        a.arraylen = p.arrayLength;
        a.constant = p.constant ? 1 : 0;
        // The interface wants an array of char pointers, so one is built per string argument. All
        // pointers are pushed before data() is taken, because growing the vector would move the
        // array.
        if (p.type == VxSlType::String) {
            for (const std::string& s : p.strings)
                stringPointers[i].push_back(s.c_str());
            a.defaults.strings = stringPointers[i].data();
        } else {
            a.defaults.floats = p.floats.data();
        }
        args.push_back(a);
    }
}

const char* VxSlQueries::name() const { return open ? shader.name.c_str() : ""; }

VSLO_TYPE VxSlQueries::type() const { return open ? typeOf(shader.kind) : VSLO_TYPE_UNKNOWN; }

int VxSlQueries::argCount() const { return open ? int(args.size()) : 0; }

const vslovissymdef* VxSlQueries::argById(int id) const
{
    // Id 1 is args[0]. With no shader open argCount() is 0, so every id gives null.
    return id >= 1 && id <= argCount() ? &args[size_t(id - 1)] : nullptr;
}

const vslovissymdef* VxSlQueries::argByName(const char* name) const
{
    for (const vslovissymdef& a : args)
        if (name && std::strcmp(a.name, name) == 0)
            return &a;
    return nullptr;
}

const vslovissymdef* VxSlQueries::arrayElement(const vslovissymdef* arg, int index) const
{
    // arg must be an entry of args, as its position there finds the matching parameter below. A
    // scalar has arraylen 0, so any index is out of range for it.
    if (!arg || arg < args.data() || arg >= args.data() + args.size() || index < 0 || index >= arg->arraylen)
        return nullptr;
    vslovissymdef e = *arg;
    e.arraylen = 0;
    const size_t i = size_t(arg - args.data());
    if (arg->type == VSLO_TYPE_STRING)
        e.defaults.strings = stringPointers[i].data() + index;
    else
        e.defaults.floats = arg->defaults.floats + size_t(index) * size_t(vxSlComponents(shader.parameters[i].type));
    elements.push_back(e);
    return &elements.back();
}

VSLO_TYPE VxSlQueries::typeOf(VxSlType type)
{
    switch (type) {
    case VxSlType::Float:
        return VSLO_TYPE_FLOAT;
    case VxSlType::Color:
        return VSLO_TYPE_COLOR;
    case VxSlType::Point:
        return VSLO_TYPE_POINT;
    case VxSlType::Vector:
        return VSLO_TYPE_VECTOR;
    case VxSlType::Normal:
        return VSLO_TYPE_NORMAL;
    case VxSlType::Matrix:
        return VSLO_TYPE_MATRIX;
    case VxSlType::String:
        return VSLO_TYPE_STRING;
    case VxSlType::Void:
        break;
    }
    return VSLO_TYPE_UNKNOWN;
}

VSLO_TYPE VxSlQueries::typeOf(VxSlKind kind)
{
    switch (kind) {
    case VxSlKind::Surface:
        return VSLO_TYPE_SURFACE;
    case VxSlKind::Light:
        return VSLO_TYPE_LIGHT;
    case VxSlKind::Displacement:
        return VSLO_TYPE_DISPLACEMENT;
    case VxSlKind::Volume:
        return VSLO_TYPE_VOLUME;
    case VxSlKind::Imager:
        return VSLO_TYPE_IMAGER;
    }
    return VSLO_TYPE_UNKNOWN;
}

const char* VxSlQueries::typeName(VSLO_TYPE type)
{
    // Indexed by the enumeration's value, so the order must follow VSLO_TYPE: 11 is "vector".
    // Values such as -1 or 16 give "unknown".
    static const char* const names[] = {"unknown", "point",        "color",  "float",          "boolean", "surface",
                                        "light",   "displacement", "volume", "transformation", "imager",  "vector",
                                        "normal",  "integer",      "matrix", "string"};
    return type >= 0 && size_t(type) < std::size(names) ? names[type] : "unknown";
}

const char* VxSlQueries::storageName(VSLO_STORAGE storage)
{
    switch (storage) {
    case VSLO_STORAGE_PARAMETER:
        return "parameter";
    case VSLO_STORAGE_OUTPUTPARAMETER:
        return "output parameter";
    default:
        return "unknown";
    }
}

const char* VxSlQueries::detailName(VSLO_DETAIL detail)
{
    switch (detail) {
    case VSLO_DETAIL_UNIFORM:
        return "uniform";
    case VSLO_DETAIL_VARYING:
        return "varying";
    default:
        return "unknown";
    }
}
