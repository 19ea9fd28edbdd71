#include "shading.h"

#include "camera.h"
#include "grid.h"
#include "sampling.h"
#include "shadingqueries.h"
#include "shadingspaces.h"
#include "shadowmap.h"
#include "sl/slcompiler.h"
#include "sl/sldescription.h"
#include "slvm.h"
#include "standardshaders.h"
#include "texture.h"
#include "tracer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

enum class SurfaceKind { Constant, Matte, Plastic, Metal, ShinyMetal, PaintedPlastic, Null, Default };
enum class LightKind { Ambient, Distant, Point, Spot, Area };

const std::pair<const char*, SurfaceKind> surfaceNames[] = {
    {"constant", SurfaceKind::Constant},
    {"matte", SurfaceKind::Matte},
    {"plastic", SurfaceKind::Plastic},
    {"metal", SurfaceKind::Metal},
    {"shinymetal", SurfaceKind::ShinyMetal},
    {"paintedplastic", SurfaceKind::PaintedPlastic},
    {"null", SurfaceKind::Null},
    {"defaultsurface", SurfaceKind::Default},
};

enum class DisplacementKind { Bumpy };
enum class VolumeKind { Depthcue, Fog };

const std::pair<const char*, DisplacementKind> displacementNames[] = {{"bumpy", DisplacementKind::Bumpy}};
const std::pair<const char*, VolumeKind> volumeNames[] = {{"depthcue", VolumeKind::Depthcue}, {"fog", VolumeKind::Fog}};

const std::pair<const char*, LightKind> lightNames[] = {
    {"ambientlight", LightKind::Ambient}, {"ambwhitelight", LightKind::Ambient}, {"distantlight", LightKind::Distant},
    {"pointlight", LightKind::Point},     {"spotlight", LightKind::Spot},        {"arealight", LightKind::Area},
};

template <typename Table, typename Kind> bool lookup(const Table& table, std::string_view name, Kind& kind)
{
    for (const auto& entry : table)
        if (name == entry.first) {
            kind = entry.second;
            return true;
        }
    return false;
}

float floatParam(const VxRiValues& params, const char* name, float fallback)
{
    const VxRiValue* v = params.find(name);
    return v && !v->floats.empty() ? v->floats[0] : fallback;
}

VxVec3 vecParam(const VxRiValues& params, const char* name, const VxVec3& fallback)
{
    const VxRiValue* v = params.find(name);
    return v && v->floats.size() >= 3 ? VxVec3(v->floats.data()) : fallback;
}

std::string stringParam(const VxRiValues& params, const char* name)
{
    const VxRiValue* v = params.find(name);
    return v && !v->strings.empty() ? v->strings[0] : std::string();
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Search paths are lists separated by ';', or by ':' where that is the platform's separator.
std::vector<std::string> splitPaths(const std::string& paths)
{
#if defined(_WIN32)
    const char* separators = ";";
#else
    const char* separators = ";:";
#endif
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= paths.size()) {
        const size_t end = std::min(paths.find_first_of(separators, start), paths.size());
        if (end > start)
            out.push_back(paths.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> shaderPaths(const VxRiOptions& options)
{
    auto it = options.named.find("searchpath");
    const VxRiValue* v = it != options.named.end() ? it->second.find("shader") : nullptr;
    return splitPaths(v && !v->strings.empty() ? v->strings[0] : vxRtStandardShaderPath());
}

// Where the compiled description of a shader named in a render is, along the shader search path; empty if nowhere.
std::string findDescription(const std::string& name, const std::vector<std::string>& paths)
{
    if (name.empty())
        return std::string();
    const std::string file = name.size() > 4 && name.compare(name.size() - 4, 4, ".sdl") == 0 ? name : name + ".sdl";
    for (const std::string& dir : paths)
        if (exists(dir + "/" + file))
            return dir + "/" + file;
    return std::string();
}

// A compiled shader as bound in the scene: its program and the values of its parameters.
struct VmShader
{
    std::shared_ptr<const VxSlProgram> program;
    std::vector<std::pair<std::string, std::vector<float>>> floats;
    std::vector<std::pair<std::string, std::vector<std::string>>> strings;
    VxRiMatrix toWorld;       // from its "shader" space
    size_t index = 0;         // among the render's bound shaders
    bool derivatives = false; // runs each point with its two neighbours
    // The maps its texture, environment and shadow calls name, found once.
    std::map<std::string, const VxRtTextures::Map*> maps;
    std::map<std::string, const VxRtShadowMap*> shadows;
};

struct Surface
{
    SurfaceKind kind = SurfaceKind::Matte;
    const VmShader* vm = nullptr;
    const VmShader* vmDisplacement = nullptr;
    const VmShader* vmAtmosphere = nullptr;
    float Ka = 1, Kd = 1, Ks = 0, Kr = 1, roughness = 0.1f;
    VxVec3 specularColor{1, 1, 1};
    const VxRtTextures::Map* texture = nullptr;
    const VxRtTextures::Map* environment = nullptr;
    bool tracedEnvironment = false; // texturename "raytrace": reflections are traced
    // bumpy: the heights Km * texture(bump, s, t) along N.
    const VxRtTextures::Map* bump = nullptr;
    float Km = 1;
    // The atmosphere: depthcue or fog towards background.
    bool volume = false;
    VolumeKind volumeKind = VolumeKind::Fog;
    float mindistance = 0, maxdistance = 1, distance = 1;
    VxVec3 background;
    bool compiled() const { return vm || vmDisplacement || vmAtmosphere; }
};

struct Light
{
    LightKind kind = LightKind::Ambient;
    const VmShader* vm = nullptr; // a compiled light: kind says only whether it is ambient
    std::string category;
    bool nondiffuse = false, nonspecular = false;
    VxVec3 color{1, 1, 1};
    VxVec3 from, axis{0, 0, 1};
    float cosOutside = 0, cosInside = 0, beam = 2;
    const VxRtShadowMap* map = nullptr;
    bool raytraced = false;
    float bias = -1;
    // An area light's shape in world space: three corners per triangle, the running sum of their areas.
    std::string handle;
    std::vector<VxVec3> shape;
    std::vector<float> areas;
    bool twoSided = true;
};

// Samples of an area light per shading point.
constexpr int AreaSamples = 16;

// The triangles of an area light's shape, in world space: polygons and
// meshes by their faces (fans of their outer loops; a subdivision mesh by
// its cage), spheres by a grid. False for a primitive of another kind.
bool appendShape(const VxRiPrimitive& p, float open, std::vector<VxVec3>& out)
{
    const VxRiMatrix toWorld = vxMatrixAt(p.objectToWorld, open);
    const VxRiGeometry& g = p.samples.front();
    VxRtGridMesh mesh;
    std::vector<int> loops; // vertices per outer loop
    const std::vector<float>* P = &mesh.P;
    const std::vector<int>* verts = &mesh.verts;
    switch (p.kind) {
    case VxRiPrimitiveKind::Sphere: {
        const float r = g.sphere[0], theta = g.sphere[3] * float(M_PI / 180);
        const float lo = std::asin(std::max(-1.0f, std::min(g.sphere[1], g.sphere[2]) / std::max(r, 1e-20f)));
        const float hi = std::asin(std::min(1.0f, std::max(g.sphere[1], g.sphere[2]) / std::max(r, 1e-20f)));
        vxRtAppendGrid(
            [&](float u, float v) {
                const float lat = lo + v * (hi - lo);
                return VxVec3(r * std::cos(lat) * std::cos(u * theta), r * std::cos(lat) * std::sin(u * theta),
                              r * std::sin(lat));
            },
            32, 16, mesh);
        loops = mesh.nverts;
        break;
    }
    case VxRiPrimitiveKind::Polygon:
    case VxRiPrimitiveKind::PointsPolygons:
    case VxRiPrimitiveKind::SubdivisionMesh:
        loops = g.nverts;
        break;
    case VxRiPrimitiveKind::PointsGeneralPolygons: {
        size_t loop = 0;
        for (int n : g.nloops) {
            for (int k = 0; k < n && loop < g.nverts.size(); ++k, ++loop)
                loops.push_back(k == 0 ? g.nverts[loop] : -g.nverts[loop]); // holes: skipped
        }
        break;
    }
    default:
        return false;
    }
    if (p.kind != VxRiPrimitiveKind::Sphere) {
        const VxRiValue* v = g.primvars.find("P");
        if (!v)
            return true;
        P = &v->floats;
        verts = &g.verts;
    }
    size_t at = 0;
    auto corner = [&](size_t k) {
        const int i = (*verts)[k];
        return transformPoint(toWorld, VxVec3(P->data() + 3 * size_t(i)));
    };
    // Wound so that a one-sided light shines from the shape's outside.
    const bool reversed = p.inside != (vxDeterminant(toWorld) < 0);
    for (int n : loops) {
        const size_t count = size_t(std::abs(n));
        if (at + count > verts->size())
            break;
        bool inside = n > 0;
        for (size_t k = at; k < at + count && inside; ++k)
            inside = (*verts)[k] >= 0 && 3 * size_t((*verts)[k]) + 2 < P->size();
        for (size_t k = 1; inside && k + 1 < count; ++k)
            out.insert(out.end(),
                       {corner(at), corner(at + (reversed ? k + 1 : k)), corner(at + (reversed ? k : k + 1))});
        at += count;
    }
    return true;
}

} // namespace

bool vxRtIsSurfaceShader(std::string_view name)
{
    SurfaceKind kind;
    return lookup(surfaceNames, name, kind);
}

std::string vxRtStandardShaderPath()
{
    const char* home = std::getenv("DELIGHT");
    return home && *home ? std::string(home) + "/shaders" : std::string();
}

bool vxRtHasShaderDescription(const char* name, const VxRiOptions& options)
{
    return name && !findDescription(name, shaderPaths(options)).empty();
}

bool vxRtIsDisplacementShader(std::string_view name)
{
    DisplacementKind kind;
    return lookup(displacementNames, name, kind);
}

bool vxRtIsVolumeShader(std::string_view name)
{
    VolumeKind kind;
    return lookup(volumeNames, name, kind);
}

bool vxRtIsLightShader(std::string_view name)
{
    LightKind kind;
    return lookup(lightNames, name, kind);
}

bool vxRtVisible(const VxRiAttributes& attributes, std::string_view ray)
{
    auto it = attributes.named.find("visibility");
    if (it == attributes.named.end())
        return true;
    const VxRiValue* v = it->second.find(ray);
    if (!v)
        return true;
    if (!v->ints.empty())
        return v->ints[0] != 0;
    if (!v->strings.empty())
        return v->strings[0] != "transparent" && v->strings[0] != "0";
    return !v->floats.empty() ? v->floats[0] != 0 : true;
}

namespace {
struct Batch;
struct VmMachine;
} // namespace

struct VxRtShading::Impl
{
    const VxRtGeometry& geometry;
    VxRiErrorSink errors;
    std::unique_ptr<VxRtTextures> textures;
    std::vector<std::string> texturePaths;
    std::vector<Light> lights;
    std::map<std::string, std::unique_ptr<VxRtShadowMap>> maps; // by name as given
    std::map<const VxRiAttributes*, Surface> surfaces;
    std::vector<std::string> shaderPaths;
    std::map<std::string, std::unique_ptr<VxSlDescription>> descriptions; // by shader name; null when none
    std::set<std::string> unimplemented; // compiled shaders already reported in this render
    // Compiled shaders the VM runs: programs by shader name (null: cannot be run), bound instances.
    std::map<std::string, std::shared_ptr<const VxSlProgram>> programs;
    std::deque<VmShader> vmShaders;
    bool compiledStandard = false;
    uint64_t id = 0; // tells this render's per-thread machines from another's
    // The camera, for the depth and distance an atmosphere fades by.
    VxRiMatrix worldToCamera;
    VxVec3 eye;                                       // the camera's origin in the world
    std::vector<std::array<float, 6>> clippingPlanes; // what they cut away casts no shadow
    bool perspective = false;
    float hither = 0, yon = 1;
    // What compiled shaders transform between and ask for by name.
    std::unique_ptr<VxRtSpaces> spaces;
    VxRiOptions options;
    mutable std::mutex warnedLock;
    mutable std::set<std::string> warned; // the shaders' warnings already given in this render
    // Per object: its surface and the lights that illuminate it.
    std::vector<const Surface*> objectSurface;
    std::vector<std::vector<const Light*>> objectLights;
    std::vector<char> objectDisplaced; // drawn displaced: its hits have their displaced normals already
    std::unique_ptr<VxRtTracer> tracer;

    explicit Impl(const VxRtGeometry& geometry) : geometry(geometry) {}

    void report(int code, int severity, const std::string& text) const
    {
        if (errors)
            errors(code, severity, text.c_str());
    }

    // As given, then in each folder of the "texture" search path.
    std::string resolve(const std::string& name) const
    {
        if (name.empty() || name[0] == '/' || exists(name))
            return name;
        for (const std::string& dir : texturePaths)
            if (!dir.empty() && exists(dir + "/" + name))
                return dir + "/" + name;
        return name;
    }

    const VxRtShadowMap* shadowMap(const std::string& name)
    {
        auto it = maps.find(name);
        if (it != maps.end())
            return it->second.get();
        auto map = std::make_unique<VxRtShadowMap>();
        std::string error;
        if (!map->read(resolve(name), error)) {
            report(VI_E_NOFILE, VI_E_WARNING, "shadow map: " + error + "; the light casts no shadow");
            map.reset();
        }
        return (maps[name] = std::move(map)).get();
    }

    const VxRtTextures::Map* texture(const std::string& name)
    {
        if (name.empty())
            return nullptr;
        std::string error;
        const VxRtTextures::Map* map = textures->find(name, error);
        if (!map && !error.empty())
            report(VI_E_NOFILE, VI_E_WARNING, "texture \"" + name + "\" cannot be read; the surface is left plain");
        return map;
    }

    const VxSlDescription* description(const std::string& name)
    {
        auto it = descriptions.find(name);
        if (it == descriptions.end()) {
            auto found = std::make_unique<VxSlDescription>();
            const std::string path = findDescription(name, shaderPaths);
            std::string error;
            if (path.empty()) {
                found.reset();
            } else if (!vxSlReadDescriptionFile(path, *found, error)) {
                report(VI_E_BADFILE, VI_E_ERROR, error + "; its defaults are not used");
                found.reset();
            }
            it = descriptions.emplace(name, std::move(found)).first;
        }
        return it->second.get();
    }

    // The parameters a shader was given, over the defaults its compiled description declares.
    VxRiValues parameters(const VxRiShader& shader)
    {
        VxRiValues p = shader.params;
        if (const VxSlDescription* d = description(shader.name))
            for (const VxSlParameter& declared : d->parameters)
                if (declared.constant && !declared.output && !p.find(declared.name)) {
                    VxRiValue v;
                    v.name = declared.name;
                    v.arraySize = vxSlElements(declared);
                    v.floats = declared.floats;
                    v.strings = declared.strings;
                    p.values.push_back(std::move(v));
                }
        return p;
    }

    // A shader runs its compiled program unless it has a built-in version and
    // its description is the shipped one (wherever it was found), which the
    // built-in version is proven to shade alike, or the render asks for the
    // compiled standard shaders.
    bool runsCompiled(const std::string& name, bool builtIn)
    {
        if (findDescription(name, shaderPaths).empty())
            return false;
        // A description with nothing to run gives a built-in shader its defaults.
        const VxSlDescription* d = description(name);
        if (builtIn && d && !d->hasProgram && !d->hasSource)
            return false;
        if (!builtIn || compiledStandard)
            return true;
        return !d || !vxRtIsShippedShader(name, *d);
    }

    // The named shader's program: from its description, or for a description
    // without one (version 1) compiled from its embedded source. Null, said
    // once, when it cannot be had.
    std::shared_ptr<const VxSlProgram> program(const std::string& name, const char* request, const char* instead)
    {
        auto it = programs.find(name);
        if (it != programs.end())
            return it->second;
        // A description that cannot be read was said when it was looked at.
        if (!description(name))
            return programs[name] = nullptr;
        std::shared_ptr<VxSlProgram> loaded = std::make_shared<VxSlProgram>();
        const std::string path = findDescription(name, shaderPaths);
        VxSlDescription d;
        std::string error;
        const bool readable = vxSlReadDescriptionFile(path, d, error);
        const bool ran = readable && d.hasProgram && vxSlReadProgram(d.program, *loaded, error);
        // A program of another build's instruction set is compiled again from its source, when it has one.
        const bool recompile = readable && d.hasProgram && !ran && error == vxSlOtherInstructionSet && d.hasSource;
        if (!readable || (d.hasProgram && !ran && !recompile)) {
            if (error == vxSlOtherInstructionSet)
                error = path + ": " + error + " and no source to compile again";
            loaded.reset();
        } else if (!ran && d.hasSource) {
            const VxSlCompileResult compiled = vxSlCompileText(path, d.source, {}, false);
            if (!compiled.ok || !compiled.description.hasProgram) {
                error = path + ": its source does not compile to a program";
                if (!compiled.diagnostics.empty())
                    error += " (" + compiled.diagnostics.front().format() + ")";
                else if (!compiled.warnings.empty())
                    error += " (" + compiled.warnings.front().format() + ")";
                loaded.reset();
            } else if (!vxSlReadProgram(compiled.description.program, *loaded, error)) {
                loaded.reset();
            }
        } else if (!ran) {
            // Nothing to run: neither a program nor the source to compile one.
            reportUnimplemented(request, name, instead);
            return programs[name] = nullptr;
        }
        if (loaded && loaded->kind != d.kind) {
            error = path + ": its program is of another kind of shader";
            loaded.reset();
        }
        if (!loaded)
            report(VI_E_BADFILE, VI_E_WARNING,
                   std::string(request) + " \"" + name + "\" cannot be run: " + error + "; " + instead);
        return programs[name] = loaded;
    }

    // The shader bound with its parameters: the given ones over the declared
    // defaults, points, vectors and normals taken from its space to the world.
    const VmShader* bind(const VxRiShader& shader, const VxRiMatrix& toWorld, const char* request, const char* instead)
    {
        std::shared_ptr<const VxSlProgram> prog = program(shader.name, request, instead);
        const VxSlDescription* desc = description(shader.name);
        if (!prog || !desc)
            return nullptr;
        VmShader v;
        v.program = prog;
        v.toWorld = toWorld;
        v.index = vmShaders.size();
        v.derivatives = prog->derivatives();
        const VxRiMatrix inverse = vxInverse(toWorld);
        const VxRiValues given = parameters(shader);
        for (const VxSlParameter& declared : desc->parameters) {
            const VxRiValue* value = given.find(declared.name);
            // A value the declaration cannot take (text for a number, too few numbers) keeps the default.
            const size_t per = size_t(vxSlComponents(declared.type)), all = per * size_t(vxSlElements(declared));
            if (value &&
                (declared.type == VxSlType::String
                     ? value->strings.empty()
                     : value->floats.size() != 1 && value->floats.size() != per && value->floats.size() != all)) {
                const std::string text = std::string(request) + " \"" + shader.name + "\": the value given to \"" +
                                         declared.name + "\" is not a " + vxSlTypeName(declared.type) +
                                         "; the shader's default is used";
                bool first;
                {
                    std::lock_guard<std::mutex> lock(warnedLock);
                    first = warned.insert(text).second;
                }
                if (first)
                    report(VI_E_CONSISTENCY, VI_E_WARNING, text);
                value = nullptr;
            }
            if (declared.type == VxSlType::String) {
                std::vector<std::string> strings = value ? value->strings : declared.strings;
                if (strings.empty())
                    strings.assign(size_t(vxSlElements(declared)), std::string());
                v.strings.emplace_back(declared.name, std::move(strings));
                continue;
            }
            std::vector<float> floats = value ? value->floats : declared.floats;
            if (floats.empty())
                floats.assign(size_t(vxSlElements(declared) * vxSlComponents(declared.type)), 0.0f);
            const bool spatial = declared.type == VxSlType::Point || declared.type == VxSlType::Vector ||
                                 declared.type == VxSlType::Normal;
            if (spatial && (value || declared.space.empty() || declared.space == "shader"))
                for (size_t k = 0; k + 2 < floats.size(); k += 3) {
                    const VxVec3 x(floats.data() + k);
                    const VxVec3 y = declared.type == VxSlType::Point    ? transformPoint(toWorld, x)
                                     : declared.type == VxSlType::Vector ? transformVector(toWorld, x)
                                                                         : transformNormal(inverse, x);
                    floats[k] = y.x;
                    floats[k + 1] = y.y;
                    floats[k + 2] = y.z;
                }
            v.floats.emplace_back(declared.name, std::move(floats));
        }
        // The maps the program names, by parameter or by constant.
        auto constant = [&](int reg) -> std::string {
            for (const VxSlInitial& i : prog->initial)
                if (i.reg == reg)
                    return i.string;
            return std::string();
        };
        for (const VxSlInstruction& in : prog->code) {
            const bool info = in.op == VxSlOp::Query && constant(prog->operands[in.first + 1]) == "textureinfo";
            if (in.op != VxSlOp::Texture && in.op != VxSlOp::Texture4 && in.op != VxSlOp::Environment &&
                in.op != VxSlOp::Environment4 && in.op != VxSlOp::Shadow && !info)
                continue;
            const int reg = prog->operands[in.first + (info ? 2 : 1)];
            std::vector<std::string> names{constant(reg)};
            for (const VxSlNamed& param : prog->parameters)
                if (reg >= param.reg && reg < param.reg + param.elements)
                    for (const auto& sv : v.strings)
                        if (sv.first == param.name)
                            names.push_back(sv.second[size_t(reg - param.reg)]);
            for (const std::string& n : names) {
                if (n.empty())
                    continue;
                if (n == "raytrace" && in.op != VxSlOp::Texture && in.op != VxSlOp::Texture4)
                    continue; // traced, no map
                if (in.op == VxSlOp::Shadow || (info && vxRtIsShadowMap(resolve(n)))) {
                    if (!v.shadows.count(n))
                        v.shadows[n] = shadowMap(n);
                } else if (!v.maps.count(n)) {
                    v.maps[n] = texture(n);
                }
            }
        }
        vmShaders.push_back(std::move(v));
        return &vmShaders.back();
    }

    // A compiled shader's lookups in the maps it names.
    void texture(const VmShader& shader, const std::string& name, const VxSlLookup& q, float* out) const
    {
        std::fill_n(out, q.area.options.channels, 0.0f);
        auto it = shader.maps.find(name);
        if (it != shader.maps.end() && it->second)
            textures->filtered(it->second, q.area, out);
    }
    void environment(const VmShader& shader, const std::string& name, const VxSlLookup& q, float* out) const
    {
        std::fill_n(out, q.area.options.channels, 0.0f);
        auto it = shader.maps.find(name);
        const float size = length(VxVec3(q.D));
        if (it != shader.maps.end() && it->second && size > 0)
            textures->environment(it->second, VxVec3(q.D) * (1 / size), VxVec3(q.dDdx) * (1 / size),
                                  VxVec3(q.dDdy) * (1 / size), q.area.options, out);
    }
    // textureinfo() of a map the shader names.
    bool textureInfo(const VmShader& shader, const std::string& file, const std::string& name,
                     VxSlQueryValue& out) const
    {
        auto matrix = [&](const float* m) {
            out.components = 16;
            out.floats.assign(m, m + 16);
            return true;
        };
        if (auto it = shader.shadows.find(file); it != shader.shadows.end() && it->second) {
            const VxRtShadowMap& map = *it->second;
            const VxRiMatrix projection = map.worldToScreen();
            if (name == "resolution")
                out.floats = {float(map.width), float(map.height)};
            else if (name == "type")
                out.strings = {"shadow"};
            else if (name == "channels")
                out.floats = {1};
            else if (name == "viewingmatrix")
                return matrix(&map.worldToCamera.m[0][0]);
            else if (name == "projectionmatrix")
                return matrix(&projection.m[0][0]);
            else
                return false;
            return true;
        }
        auto it = shader.maps.find(file);
        if (it == shader.maps.end() || !it->second)
            return false;
        const VxTextureInfo& info = textures->info(it->second);
        if (name == "resolution")
            out.floats = {float(info.width), float(info.height)};
        else if (name == "type")
            out.strings = {info.type};
        else if (name == "channels")
            out.floats = {float(info.channels)};
        else if (name == "viewingmatrix" && info.hasViewing)
            return matrix(info.viewing);
        else if (name == "projectionmatrix" && info.hasProjection)
            return matrix(info.projection);
        else
            return false;
        return true;
    }

    void warnOnce(const std::string& text) const
    {
        {
            std::lock_guard<std::mutex> lock(warnedLock);
            if (!warned.insert(text).second)
                return;
        }
        report(VI_E_UNIMPLEMENT, VI_E_WARNING, text);
    }

    // The options' imager: none, the built-in background, or a compiled one.
    enum class Imager { None, Background, Compiled } imager = Imager::None;
    VxVec3 bgcolor;
    const VmShader* vmImager = nullptr;
    void setImager(const VxRiShader& shader)
    {
        if (shader.name.empty())
            return;
        const VxRiValue* c = shader.params.find("bgcolor");
        if (!c)
            c = shader.params.find("background");
        if (shader.name == "background" && !runsCompiled(shader.name, true)) {
            // The shipped source's default colour is white.
            bgcolor = c && c->floats.size() >= 3 ? VxVec3(c->floats.data()) : VxVec3(1, 1, 1);
            imager = Imager::Background;
            return;
        }
        vmImager = bind(shader, VxRiMatrix(), "Imager", "ignored");
        if (vmImager && vmImager->program->kind != VxSlKind::Imager) {
            report(VI_E_BADFILE, VI_E_WARNING, "Imager \"" + shader.name + "\": not an imager shader, ignored");
            vmImager = nullptr;
        }
        if (vmImager)
            imager = Imager::Compiled;
    }

    // A compiled light's Cl and direction at a surface point; false where it gives nothing.
    bool runLight(const Light& l, const VxRtSurfacePoint& sp, float time, VxVec3& Cl, VxVec3& toLight) const;
    // Runs a compiled shader over a batch's points: a surface, displacement
    // or atmosphere takes Ci, Oi and N from them and gives them back; a light
    // leaves its Cl and L in its machine, a lane per point.
    void runShader(const VmShader& v, Batch& b, const Light* light = nullptr) const;
    // A compiled light's Cl and direction at a point of the batch it ran over; false where it gives nothing.
    bool lightAt(const Light& l, const VmMachine& m, int point, VxVec3& Cl, VxVec3& toLight) const;
    // Each point's I, its geometric normal facing the eye, and where its rays start.
    void prepare(Batch& b) const;
    // The points of one object at one time, shaded as a batch.
    void shadeGroup(const Surface& s, Batch& b) const;
    // A point of a surface that runs nothing compiled.
    void shadePoint(const Surface& s, VxRtSurfacePoint& sp, float time, VxVec3& Ci, VxVec3& Oi) const;
    // The built-in atmosphere's fade towards its background.
    void fade(const Surface& s, const VxRtSurfacePoint& sp, VxVec3& Ci, VxVec3& Oi) const;
    VmMachine& machine(const VmShader& v) const;
    // I as shaders see it: from the eye (a traced ray's origin) to the point, its whole length.
    VxVec3 viewVector(const VxRtSurfacePoint& sp) const
    {
        if (sp.key.depth > 0)
            return sp.I;
        if (perspective)
            return sp.P - eye;
        return normalize(sp.I) * std::fabs(transformPoint(worldToCamera, sp.P).z);
    }
    float spaceDepth(const VxVec3& P) const
    {
        const VxVec3 pc = transformPoint(worldToCamera, P);
        return (pc.z - hither) / std::max(1e-30f, yon - hither);
    }

    // Once per render for each compiled shader the built-in renderer has no implementation of.
    void reportUnimplemented(const char* request, const std::string& name, const char* instead)
    {
        if (unimplemented.insert(name).second)
            report(VI_E_UNIMPLEMENT, VI_E_WARNING,
                   std::string(request) + " \"" + name + "\": the built-in renderer has no implementation of this " +
                       "compiled shader; " + instead);
    }

    void addLight(const VxRiLight& l, float open, const VxRiScene& scene)
    {
        Light light;
        light.category = stringParam(l.shader.params, "__category");
        light.nondiffuse = floatParam(l.shader.params, "__nondiffuse", 0.0f) != 0;
        light.nonspecular = floatParam(l.shader.params, "__nonspecular", 0.0f) != 0;
        // A compiled area light would need its shape sampled: not run yet.
        if (!l.area && runsCompiled(l.shader.name, lookup(lightNames, l.shader.name, light.kind))) {
            light.vm = bind(l.shader, vxMatrixAt(l.lightToWorld, open), "LightSource", "the light gives no light");
            if (!light.vm)
                return;
            light.kind = !light.vm->program->uses("L")        ? LightKind::Ambient
                         : light.vm->program->uses("__solar") ? LightKind::Distant
                                                              : LightKind::Point;
            light.bias = floatParam(l.shader.params, "bias", -1.0f);
            light.handle = l.handle;
            lights.push_back(light);
            return;
        }
        if (!lookup(lightNames, l.shader.name, light.kind)) {
            if (description(l.shader.name))
                reportUnimplemented("LightSource", l.shader.name, "the light gives no light");
            return; // otherwise reported when it was declared
        }
        const VxRiValues p = parameters(l.shader);
        const bool white = l.shader.name == "ambwhitelight";
        light.color =
            white ? VxVec3(1, 1, 1) : vecParam(p, "lightcolor", VxVec3(1, 1, 1)) * floatParam(p, "intensity", 1.0f);
        const VxRiMatrix toWorld = vxMatrixAt(l.lightToWorld, open);
        const VxVec3 from = vecParam(p, "from", VxVec3(0, 0, 0));
        const VxVec3 to = vecParam(p, "to", VxVec3(0, 0, 1));
        light.from = transformPoint(toWorld, from);
        light.axis = normalize(transformPoint(toWorld, to) - light.from);
        const float cone = floatParam(p, "coneangle", float(30 * M_PI / 180));
        const float delta = floatParam(p, "conedeltaangle", float(5 * M_PI / 180));
        light.cosOutside = std::cos(cone);
        light.cosInside = std::cos(std::max(0.0f, cone - delta));
        light.beam = floatParam(p, "beamdistribution", 2.0f);
        light.bias = floatParam(p, "bias", -1.0f);
        if (light.kind == LightKind::Area) {
            light.handle = l.handle;
            float total = 0;
            for (const VxRiPrimitive& prim : scene.primitives) {
                if (!l.area || prim.samples.empty() || prim.attributes->areaLight != l.handle)
                    continue;
                light.twoSided = light.twoSided && prim.attributes->sides != 1;
                if (!appendShape(prim, open, light.shape))
                    report(VI_E_UNIMPLEMENT, VI_E_WARNING,
                           "AreaLightSource \"" + l.handle +
                               "\": a shape of points, curves or instances gives no light");
                for (size_t k = light.areas.size() * 3; k + 2 < light.shape.size(); k += 3) {
                    const VxVec3* t = &light.shape[k];
                    total += 0.5f * length(cross(t[1] - t[0], t[2] - t[0]));
                    light.areas.push_back(total);
                }
            }
            if (light.areas.empty() || !(total > 0))
                return; // no shape: no light
        }
        const std::string shadow = stringParam(p, "shadowname");
        if (light.kind != LightKind::Ambient && !shadow.empty()) {
            if (shadow == "raytrace")
                light.raytraced = true;
            else
                light.map = shadowMap(shadow);
        }
        lights.push_back(light);
    }

    const Surface* surfaceOf(const VxRiAttributes& a)
    {
        auto it = surfaces.find(&a);
        if (it != surfaces.end())
            return &it->second;
        Surface s;
        SurfaceKind kind;
        const VxRiMatrix identity;
        bool builtIn = lookup(surfaceNames, a.surface.name, kind);
        // No Surface, or one that cannot be found or run (said once): "defaultsurface",
        // as RenderMan renderers shade without one.
        if (a.surface.name.empty()) {
            s.kind = SurfaceKind::Default;
        } else if (runsCompiled(a.surface.name, builtIn)) {
            s.vm = bind(a.surface, identity, "Surface", "the surface is shaded as \"defaultsurface\"");
            s.kind = SurfaceKind::Default;
            builtIn = false;
        } else if (builtIn) {
            s.kind = kind;
        } else {
            s.kind = SurfaceKind::Default;
        }
        const VxRiValues p = builtIn ? parameters(a.surface) : VxRiValues();
        const bool plasticLike = s.kind == SurfaceKind::Plastic || s.kind == SurfaceKind::PaintedPlastic;
        const bool standIn = s.kind == SurfaceKind::Default;
        s.Ka = floatParam(p, "Ka", standIn ? 0.2f : 1.0f);
        s.Kd = floatParam(p, "Kd", plasticLike ? 0.5f : standIn ? 0.8f : 1.0f);
        const bool metal = s.kind == SurfaceKind::Metal || s.kind == SurfaceKind::ShinyMetal;
        s.Ks = floatParam(p, "Ks", plasticLike ? 0.5f : metal ? 1.0f : 0.0f);
        s.Kr = floatParam(p, "Kr", 1.0f);
        s.roughness = std::max(1e-4f, floatParam(p, "roughness", 0.1f));
        s.specularColor = vecParam(p, "specularcolor", VxVec3(1, 1, 1));
        if (s.kind == SurfaceKind::PaintedPlastic)
            s.texture = texture(stringParam(p, "texturename"));
        if (s.kind == SurfaceKind::ShinyMetal) {
            const std::string name = stringParam(p, "texturename");
            s.tracedEnvironment = name == "raytrace";
            if (!s.tracedEnvironment)
                s.environment = texture(name);
        }
        DisplacementKind displacement;
        const bool builtInDisplacement = lookup(displacementNames, a.displacement.name, displacement);
        if (runsCompiled(a.displacement.name, builtInDisplacement)) {
            s.vmDisplacement = bind(a.displacement, identity, "Displacement", "the surface is not displaced");
        } else if (builtInDisplacement) {
            const VxRiValues dp = parameters(a.displacement);
            s.Km = floatParam(dp, "Km", 1.0f);
            s.bump = texture(stringParam(dp, "texturename"));
        } else if (!a.displacement.name.empty() && description(a.displacement.name)) {
            reportUnimplemented("Displacement", a.displacement.name, "the surface is not displaced");
        }
        VolumeKind volumeKind;
        const bool builtInVolume = lookup(volumeNames, a.atmosphere.name, volumeKind);
        if (runsCompiled(a.atmosphere.name, builtInVolume)) {
            s.vmAtmosphere = bind(a.atmosphere, identity, "Atmosphere", "no atmosphere is used");
        } else if (builtInVolume) {
            s.volumeKind = volumeKind;
            const VxRiValues vp = parameters(a.atmosphere);
            s.volume = true;
            s.mindistance = floatParam(vp, "mindistance", 0.0f);
            s.maxdistance = floatParam(vp, "maxdistance", 1.0f);
            s.distance = floatParam(vp, "distance", 1.0f);
            s.background = vecParam(vp, "background", VxVec3());
        } else if (!a.atmosphere.name.empty() && description(a.atmosphere.name)) {
            reportUnimplemented("Atmosphere", a.atmosphere.name, "no atmosphere is used");
        }
        return &(surfaces[&a] = s);
    }

    // An area light at a surface point: stratified points of its shape, each a light of
    // intensity over distance squared times the cosine at the emitter, shadowed by a traced ray.
    template <typename Receive>
    void areaLight(const Light& l, const VxRtSurfacePoint& sp, const VxVec3* Nf, const VxVec3& lifted, float bias,
                   float time, Receive&& receive) const
    {
        const float total = l.areas.back();
        const float share = total / float(AreaSamples);
        const uint64_t which = uint64_t(&l - lights.data());
        const VxRtSequence sequence(sp.key, VxRtIntegral::AreaLight, which);
        for (int k = 0; k < AreaSamples; ++k) {
            float a, b;
            sequence.point(sp.key.sample * AreaSamples + uint32_t(k), a, b);
            // The triangle by area, then a uniform point of it.
            const float at = a * total;
            const size_t i = std::min(size_t(std::upper_bound(l.areas.begin(), l.areas.end(), at) - l.areas.begin()),
                                      l.areas.size() - 1);
            const float before = i == 0 ? 0 : l.areas[i - 1];
            const float r = std::sqrt(vxClamp01((at - before) / std::max(l.areas[i] - before, 1e-30f)));
            const VxVec3* t = &l.shape[3 * i];
            const VxVec3 Pe = t[0] * (1 - r) + t[1] * (r * (1 - b)) + t[2] * (r * b);
            const VxVec3 Ne = normalize(cross(t[1] - t[0], t[2] - t[0]));
            const VxVec3 L = Pe - sp.P;
            const float d2 = dot(L, L);
            if (!(d2 > 1e-12f))
                continue;
            const float distance = std::sqrt(d2);
            const VxVec3 toLight = L * (1 / distance);
            float cosine = -dot(Ne, toLight);
            if (l.twoSided)
                cosine = std::fabs(cosine);
            const float facing = Nf ? dot(*Nf, toLight) : 1.0f;
            if (cosine <= 0 || facing <= 0)
                continue;
            const VxVec3 lit = tracer->transmitted(lifted, toLight, bias, distance * 0.9999f, time, &l.handle);
            if (lit.x > 0 || lit.y > 0 || lit.z > 0)
                receive(l.color * lit * (cosine * share / d2), toLight, facing);
        }
    }

    // Each light of the point's object, as receive(light, Cl, toLight, facing): toLight
    // reaches the light (unit length for distant lights), zero for ambient ones. With
    // Nf, lights behind the surface (as illuminance's hemisphere has it) are skipped.
    template <typename Receive>
    void eachLight(const VxRtSurfacePoint& sp, const VxVec3* Nf, const VxVec3& Ngf, const VxVec3& lifted, float bias,
                   float time, Receive&& receive) const
    {
        for (const Light* l : objectLights[sp.object]) {
            if (l->vm) {
                VxVec3 Cl, toLight;
                if (!runLight(*l, sp, time, Cl, toLight))
                    continue;
                const float facing = l->kind == LightKind::Ambient || !Nf ? 1.0f : dot(*Nf, toLight);
                if (facing > 0)
                    receive(*l, Cl, toLight, facing);
                continue;
            }
            builtInLight(
                *l, sp, Nf, Ngf, lifted, bias, time,
                [&](const VxVec3& Cl, const VxVec3& toLight, float facing) { receive(*l, Cl, toLight, facing); });
        }
    }

    // A built-in light at a point, as receive(Cl, toLight, facing), once (an area light: once per sample it gives).
    template <typename Receive>
    void builtInLight(const Light& light, const VxRtSurfacePoint& sp, const VxVec3* Nf, const VxVec3& Ngf,
                      const VxVec3& lifted, float bias, float time, Receive&& receive) const
    {
        const Light* l = &light;
        if (l->kind == LightKind::Ambient) {
            receive(l->color, VxVec3(), 0.0f);
            return;
        }
        if (l->kind == LightKind::Area) {
            areaLight(*l, sp, Nf, lifted, bias, time, receive);
            return;
        }
        VxVec3 toLight;
        float distance = 1e30f;
        VxVec3 Cl = l->color;
        if (l->kind == LightKind::Distant) {
            toLight = -l->axis;
        } else {
            const VxVec3 L = l->from - sp.P;
            const float d2 = std::max(1e-12f, dot(L, L));
            distance = std::sqrt(d2);
            toLight = L * (1 / distance);
            Cl = Cl * (1 / d2);
            if (l->kind == LightKind::Spot) {
                const float cosine = dot(-toLight, l->axis);
                if (cosine <= l->cosOutside)
                    return;
                const float beam = l->beam == 2 ? cosine * cosine : std::pow(cosine, l->beam); // 2 by default
                Cl = Cl * (beam * vxSmoothstep(l->cosOutside, l->cosInside, cosine));
            }
        }
        // Lights behind the surface give it nothing, as illuminance's hemisphere has it.
        const float facing = Nf ? dot(*Nf, toLight) : 1.0f;
        if (facing <= 0)
            return;
        VxVec3 lit(1, 1, 1);
        if (l->map) {
            float mapBias = l->bias;
            if (mapBias < 0)
                if (auto it = sp.attributes->named.find("trace"); it != sp.attributes->named.end())
                    mapBias = floatParam(it->second, "bias", -1.0f);
            lit = lit * l->map->visibility(sp.P, Ngf, mapBias);
        } else if (l->raytraced) {
            lit = tracer->transmitted(lifted, toLight, bias, distance * 0.9999f, time);
        }
        if (!(lit.x > 0 || lit.y > 0 || lit.z > 0))
            return;
        receive(Cl * lit, toLight, facing);
    }

    // The surface's own shading at a point whose normal is already displaced.
    void shadeSurface(const VxRtSurfacePoint& sp, const Surface& s, float time, VxVec3& Ci, VxVec3& Oi) const;
};

VxRtShading::VxRtShading(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRiErrorSink& errors,
                         bool compiledStandard)
    : d(new Impl(geometry))
{
    static std::atomic<uint64_t> renders{0};
    d->id = ++renders;
    d->compiledStandard = compiledStandard;
    d->errors = errors;
    d->tracer = std::make_unique<VxRtTracer>(scene, geometry, *this);
    d->shaderPaths = shaderPaths(scene.options);
    d->worldToCamera = vxMatrixAt(scene.worldToCamera, scene.options.shutter[0]);
    d->eye = transformPoint(vxInverse(d->worldToCamera), VxVec3());
    d->clippingPlanes = scene.options.clippingPlanes;
    d->perspective = scene.options.projection.name == "perspective";
    d->hither = scene.options.clipping[0];
    d->yon = scene.options.clipping[1];
    d->spaces = std::make_unique<VxRtSpaces>(scene);
    d->options = scene.options;
    if (auto it = scene.options.named.find("searchpath"); it != scene.options.named.end()) {
        const std::string paths = stringParam(it->second, "texture");
        size_t start = 0;
        while (start <= paths.size()) {
            const size_t end = std::min(paths.find(':', start), paths.size());
            if (end > start)
                d->texturePaths.push_back(paths.substr(start, end - start));
            start = end + 1;
        }
    }
    size_t cacheKB = 0;
    if (auto it = scene.options.named.find("limits"); it != scene.options.named.end())
        if (const VxRiValue* v = it->second.find("texturememory"); v && !v->ints.empty() && v->ints[0] > 0)
            cacheKB = size_t(v->ints[0]);
    d->textures = std::make_unique<VxRtTextures>(cacheKB, d->texturePaths);
    d->setImager(scene.options.imager);
    d->lights.reserve(scene.lights.size());
    std::map<std::string, const Light*> byHandle;
    for (const VxRiLight& l : scene.lights) {
        const size_t before = d->lights.size();
        d->addLight(l, scene.options.shutter[0], scene);
        if (d->lights.size() > before)
            byHandle[l.handle] = &d->lights.back();
    }
    std::map<const VxRiAttributes*, std::vector<const Light*>> lightsOf;
    for (size_t i = 0; i < geometry.objectCount(); ++i) {
        const VxRiAttributes& a = geometry.attributes(unsigned(i));
        d->objectSurface.push_back(d->surfaceOf(a));
        auto it = lightsOf.find(&a);
        if (it == lightsOf.end()) {
            std::vector<const Light*> on;
            for (const std::string& handle : a.lightsOn)
                if (auto l = byHandle.find(handle); l != byHandle.end())
                    on.push_back(l->second);
            it = lightsOf.emplace(&a, std::move(on)).first;
        }
        d->objectLights.push_back(it->second);
        d->objectDisplaced.push_back(geometry.displaced(unsigned(i)));
    }
}

VxRtShading::~VxRtShading() = default;

const VxRtTracer& VxRtShading::tracer() const { return *d->tracer; }

bool VxRtShading::runsCompiled() const { return !d->vmShaders.empty(); }

namespace {

// The globals the renderer gives compiled shaders.
enum Global {
    GP,
    GN,
    GNg,
    GI,
    GE,
    Gs,
    Gt,
    Gu,
    Gv,
    Gdu,
    Gdv,
    GdPdu,
    GdPdv,
    GdPdtime,
    Galpha,
    Gtime,
    Gdtime,
    Gncomps,
    GPs,
    GL,
    GCl,
    GOl,
    GCs,
    GOs,
    GCi,
    GOi,
    GlobalCount
};
const char* const globalNames[GlobalCount] = {"P",  "N",  "Ng",   "I",    "E",       "s",     "t",    "u",     "v",
                                              "du", "dv", "dPdu", "dPdv", "dPdtime", "alpha", "time", "dtime", "ncomps",
                                              "Ps", "L",  "Cl",   "Ol",   "Cs",      "Os",    "Ci",   "Oi"};

void setParameters(VxSlMachine& m, const VmShader& v)
{
    for (const auto& f : v.floats)
        m.setParameter(f.first, f.second);
    for (const auto& t : v.strings)
        m.setParameter(t.first, t.second);
}

// Lanes a point takes in a shader's runs: a light's lights its surface points one lane each.
int lanesPerPoint(const VmShader& v) { return v.derivatives && v.program->kind != VxSlKind::Light ? 3 : 1; }

// Points shaded together: at most this many per run of a compiled shader.
constexpr size_t BatchPoints = 256;

// A compiled shader's machine with its globals found once.
struct VmMachine
{
    explicit VmMachine(const VmShader& v) : m(*v.program, int(BatchPoints) * lanesPerPoint(v))
    {
        m.setNeighbours(lanesPerPoint(v) == 3);
        setParameters(m, v);
        for (int k = 0; k < GlobalCount; ++k) {
            g[k] = m.global(globalNames[k]);
            varying[k] = m.globalVarying(globalNames[k]);
        }
    }
    static void put(float* x, int lane, float v) { x[lane] = v; }
    static void put(float* x, int lane, const VxVec3& v)
    {
        x += 3 * lane;
        x[0] = v.x;
        x[1] = v.y;
        x[2] = v.z;
    }
    // A uniform global takes lane 0's value.
    void set(Global k, int lane, const VxVec3& v)
    {
        if (g[k] && (lane == 0 || varying[k])) {
            float* x = g[k] + (varying[k] ? 3 * lane : 0);
            x[0] = v.x;
            x[1] = v.y;
            x[2] = v.z;
        }
    }
    void set(Global k, int lane, float v)
    {
        if (g[k] && (lane == 0 || varying[k]))
            g[k][varying[k] ? lane : 0] = v;
    }
    // value(point) into each lane of the points of a batch, per lanes each (lane 0 alone when uniform).
    template <typename F> void fill(Global k, size_t points, int per, F value)
    {
        if (!g[k])
            return;
        if (!varying[k]) {
            set(k, 0, value(size_t(0)));
            return;
        }
        for (size_t point = 0; point < points; ++point) {
            const auto v = value(point);
            for (int j = 0; j < per; ++j)
                put(g[k], int(point) * per + j, v);
        }
    }
    VxVec3 get(Global k, int lane, const VxVec3& fallback) const
    {
        return g[k] ? VxVec3(g[k] + (varying[k] ? 3 * lane : 0)) : fallback;
    }

    VxSlMachine m;
    float* g[GlobalCount];
    bool varying[GlobalCount];
};

// The points of one object at one time that compiled shaders run over
// together, and who gave each of the lights' results.
struct Batch
{
    Batch() : sp(BatchPoints), I(BatchPoints), Ngf(BatchPoints), lifted(BatchPoints), Ci(BatchPoints), Oi(BatchPoints)
    {}
    std::vector<VxRtSurfacePoint> sp; // N as displaced
    std::vector<VxVec3> I, Ngf, lifted, Ci, Oi;
    std::vector<const Light*> entries;
    size_t count = 0;
    float time = 0;
    // The caller's points gathered by object and time until they fill a batch.
    struct Open
    {
        unsigned object = 0;
        float time = 0;
        size_t count = 0;
        uint32_t index[BatchPoints];
    };
    Open open[8];
    size_t last = 0; // the one the last point joined
};

// The compiled shaders' machines and batches of one thread, for one render at
// a time: a level for each shading nested in another's (a ray a shader traces).
struct Machines
{
    uint64_t owner = 0;
    int depth = 0;
    std::vector<std::vector<std::unique_ptr<VmMachine>>> byShader; // per level
    std::vector<std::unique_ptr<Batch>> batches;                   // per level
};
thread_local Machines machines;

// A level of the calling thread's machines for as long as it lives.
class Level
{
public:
    explicit Level(uint64_t owner)
    {
        if (machines.depth == 0 && machines.owner != owner) {
            machines.owner = owner;
            machines.byShader.clear();
        }
        const size_t level = size_t(machines.depth++);
        if (machines.batches.size() <= level)
            machines.batches.push_back(std::make_unique<Batch>());
        if (machines.byShader.size() <= level)
            machines.byShader.resize(level + 1);
    }
    ~Level() { --machines.depth; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    Batch& batch() const { return *machines.batches[size_t(machines.depth - 1)]; }
};

} // namespace

VmMachine& VxRtShading::Impl::machine(const VmShader& v) const
{
    std::vector<std::unique_ptr<VmMachine>>& level = machines.byShader[size_t(std::max(0, machines.depth - 1))];
    if (level.size() <= v.index)
        level.resize(vmShaders.size());
    std::unique_ptr<VmMachine>& slot = level[v.index];
    if (!slot)
        slot = std::make_unique<VmMachine>(v);
    return *slot;
}

// What a compiled shader running over a batch's points asks of the renderer.
class PointServices final : public VxSlServices
{
public:
    PointServices(const VxRtShading::Impl& d, const VmShader& shader, Batch& b, int per, const Light* light)
        : d(d), shader(shader), b(b), per(per), light(light)
    {}

    // Per light result, per point: what each light of the object gives it, in
    // the order the lights are declared; a light that gives a point nothing
    // (an area light: each sample that does not) is not present there.
    void lights(const float*, bool, int lanes, VxSlLights& out) override
    {
        // A light's own lighting functions see no lights: gathering them would run it again, without end.
        if (light) {
            out.reset(0, lanes);
            return;
        }
        const std::vector<const Light*>& lights = d.objectLights[b.sp[0].object];
        b.entries.clear();
        for (const Light* l : lights)
            b.entries.insert(b.entries.end(), !l->vm && l->kind == LightKind::Area ? size_t(AreaSamples) : 1, l);
        out.reset(int(b.entries.size()), lanes);
        const float bias = VxRtTracer::bias(*b.sp[0].attributes);
        int entry = 0;
        for (const Light* l : lights) {
            const int entries = !l->vm && l->kind == LightKind::Area ? AreaSamples : 1;
            for (int e = entry; e < entry + entries; ++e) {
                out.ambient[size_t(e)] = l->kind == LightKind::Ambient;
                out.nondiffuse[size_t(e)] = l->nondiffuse;
                out.nonspecular[size_t(e)] = l->nonspecular;
                out.category[size_t(e)] = l->category;
            }
            const VmMachine* lm = l->vm ? &d.machine(*l->vm) : nullptr;
            if (lm)
                d.runShader(*l->vm, b, l);
            for (size_t k = 0; k < b.count; ++k) {
                int given = 0;
                auto receive = [&](const VxVec3& Cl, const VxVec3& toLight, float) {
                    for (int i = int(k) * per; i < int(k + 1) * per && i < lanes; ++i) {
                        float* c = out.cl(entry + given, i);
                        float* t = out.l(entry + given, i);
                        c[0] = Cl.x, c[1] = Cl.y, c[2] = Cl.z;
                        t[0] = toLight.x, t[1] = toLight.y, t[2] = toLight.z;
                    }
                    ++given;
                };
                if (l->vm) {
                    VxVec3 Cl, toLight;
                    if (d.lightAt(*l, *lm, int(k), Cl, toLight))
                        receive(Cl, toLight, 1.0f);
                } else {
                    d.builtInLight(*l, b.sp[k], nullptr, b.Ngf[k], b.lifted[k], bias, b.time, receive);
                }
                for (int e = entry + given; e < entry + entries; ++e)
                    for (int i = int(k) * per; i < int(k + 1) * per && i < lanes; ++i)
                        out.present[size_t(e) * size_t(lanes) + size_t(i)] = 0;
            }
            entry += entries;
        }
    }
    void texture(const std::string& name, int, const VxSlLookup& q, float* out) override
    {
        d.texture(shader, name, q, out);
    }
    void environment(const std::string& name, int lane, const VxSlLookup& q, float* out) override
    {
        if (name == "raytrace") {
            const VxVec3 c = d.tracer->environment(point(lane), b.time, VxVec3(q.D));
            const VxLookupOptions& o = q.area.options;
            for (int k = 0; k < o.channels; ++k)
                out[k] = o.firstChannel + k < 3 ? (&c.x)[o.firstChannel + k] : o.fill;
            return;
        }
        d.environment(shader, name, q, out);
    }
    float shadow(const std::string& name, int lane, const VxSlLookup& q, const float L[3]) override
    {
        const VxRtSurfacePoint& sp = point(lane);
        const int k = lane / per;
        if (name == "raytrace") {
            const VxVec3 toLight = -VxVec3(L);
            const float distance = length(toLight);
            if (!(distance > 0))
                return 0;
            const bool infinite = light && light->kind == LightKind::Distant;
            const VxVec3 lit =
                d.tracer->transmitted(b.lifted[size_t(k)], toLight * (1 / distance), VxRtTracer::bias(*sp.attributes),
                                      infinite ? 1e30f : distance * 0.9999f, b.time);
            return 1 - (lit.x + lit.y + lit.z) / 3;
        }
        auto it = shader.shadows.find(name);
        if (it == shader.shadows.end() || !it->second)
            return 0;
        float bias = q.bias;
        if (bias < 0 && light)
            bias = light->bias;
        if (bias < 0)
            if (auto a = sp.attributes->named.find("trace"); a != sp.attributes->named.end())
                bias = floatParam(a->second, "bias", -1.0f);
        const float blur = std::max(q.area.options.sblur, q.area.options.tblur);
        return 1 - it->second->visibility(VxVec3(q.D), b.Ngf[size_t(k)], bias, blur, int(std::min(q.samples, 4096.0f)));
    }
    // A lane's rays start from its own point, with its sample key, one ray deeper.
    void trace(int lane, const float P[3], const float R[3], float rgb[3]) override
    {
        copy(d.tracer->trace(point(lane), b.time, VxVec3(P), VxVec3(R)), rgb);
    }
    void transmission(int lane, const float from[3], const float to[3], float bias, float rgb[3]) override
    {
        copy(d.tracer->transmission(point(lane), b.time, VxVec3(from), VxVec3(to), bias), rgb);
    }
    float occlusion(int lane, const float P[3], const float N[3], const VxSlCone& cone) override
    {
        return d.tracer->occlusion(point(lane), b.time, VxVec3(P), VxVec3(N), hemisphere(cone));
    }
    void indirectdiffuse(int lane, const float P[3], const float N[3], const VxSlCone& cone, float rgb[3]) override
    {
        copy(d.tracer->indirectdiffuse(point(lane), b.time, VxVec3(P), VxVec3(N), hemisphere(cone)), rgb);
    }
    void gather(int lane, const float P[3], const float dir[3], const VxSlCone& cone, int index, bool shade,
                VxSlGatherRay& ray) override
    {
        VxRtGathered g;
        d.tracer->gather(point(lane), b.time, VxVec3(P), VxVec3(dir), hemisphere(cone), cone.cosine, index, shade, g);
        ray.hit = g.hit;
        ray.length = g.length;
        copy(g.direction, ray.direction);
        copy(g.P, ray.P);
        copy(g.N, ray.N);
        copy(g.Ci, ray.Ci);
        copy(g.Oi, ray.Oi);
    }
    bool spaceMatrix(const std::string& from, const std::string& to, float m[16]) override
    {
        return d.spaces->matrix(from, to, d.geometry.objectToWorld(b.sp[0].object), shader.toWorld, m);
    }
    float depth(const float P[3]) override { return d.spaceDepth(VxVec3(P)); }
    void print(const std::string& text) override { d.report(0, VI_E_INFO, text); }
    void warning(const std::string& text) override { d.warnOnce(text); }
    bool query(const std::string& which, const std::string& file, const std::string& name, int lane, int lightIndex,
               VxSlQueryValue& out) override
    {
        if (which == "textureinfo")
            return d.textureInfo(shader, file, name, out);
        const VxRtSurfacePoint& sp = point(lane);
        if (which == "attribute")
            return vxRtAttributeValue(*sp.attributes, name, out);
        if (which == "option")
            return vxRtOptionValue(d.options, name, out);
        if (which == "rendererinfo") {
            if (name != "renderer")
                return false;
            out.strings.push_back("3Delight");
            return true;
        }
        // Another shader's parameter, as it stands after (or while) it runs at this point.
        const VmShader* other = nullptr;
        const Surface& s = *d.objectSurface[sp.object];
        if (which == "lightsource") {
            if (lightIndex >= 0 && size_t(lightIndex) < b.entries.size())
                other = b.entries[size_t(lightIndex)]->vm;
        } else if (which == "surface") {
            other = s.vm;
        } else if (which == "displacement") {
            other = s.vmDisplacement;
        } else if (which == "atmosphere") {
            other = s.vmAtmosphere;
        }
        if (!other || other == &shader)
            return false;
        const VxSlMachine& m = d.machine(*other).m;
        const VxSlNamed* param = m.program().parameter(name);
        const float* v = m.output(name, (lane / per) * lanesPerPoint(*other));
        if (!param || !v)
            return false;
        out.components = m.program().registers[size_t(param->reg)].components;
        out.floats.assign(v, v + out.components);
        return true;
    }

private:
    const VxRtSurfacePoint& point(int lane) const { return b.sp[size_t(lane / per)]; }
    static void copy(const VxVec3& v, float out[3])
    {
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
    }
    static VxRtHemisphere hemisphere(const VxSlCone& cone)
    {
        VxRtHemisphere h;
        h.samples = cone.samples;
        h.maxdist = cone.maxdist;
        h.coneangle = cone.coneangle;
        h.bias = cone.bias;
        return h;
    }

    const VxRtShading::Impl& d;
    const VmShader& shader;
    Batch& b;
    int per;
    const Light* light;
};

namespace {

// The surface's parametric derivatives, u and v being s and t: solved from
// how P, s and t change across the pixel (the ray differentials), and the
// steps du and dv of about a pixel's footprint. Zero without differentials.
struct Parametric
{
    VxVec3 dPdu, dPdv;
    float du = 0, dv = 0;
};

Parametric parametric(const VxRtSurfacePoint& sp)
{
    Parametric p;
    const float det = sp.dsdx * sp.dtdy - sp.dsdy * sp.dtdx;
    if (!(std::fabs(det) >= 1e-20f))
        return p;
    p.dPdu = (sp.dPdx * sp.dtdy - sp.dPdy * sp.dtdx) * (1 / det);
    p.dPdv = (sp.dPdy * sp.dsdx - sp.dPdx * sp.dsdy) * (1 / det);
    p.du = std::max(std::fabs(sp.dsdx), std::fabs(sp.dsdy));
    p.dv = std::max(std::fabs(sp.dtdx), std::fabs(sp.dtdy));
    return p;
}

// The varying globals the batch's points give every kind of shader; I from
// the eye to the point. With neighbours, each point takes three lanes: the
// point, then the point one step along u and one along v (N and what the
// lights give taken as at the point).
void setPointGlobals(VmMachine& m, const Batch& b, int per)
{
    if (per == 1) {
        // A global at a time, each a short loop over the points.
        auto each = [&](Global g, auto value) { m.fill(g, b.count, 1, value); };
        each(GP, [&](size_t k) { return b.sp[k].P; });
        each(GN, [&](size_t k) { return b.sp[k].N; });
        each(GNg, [&](size_t k) { return b.sp[k].Ng; });
        each(GI, [&](size_t k) { return b.I[k]; });
        each(Gs, [&](size_t k) { return b.sp[k].s; });
        each(Gt, [&](size_t k) { return b.sp[k].t; });
        each(Gu, [&](size_t k) { return b.sp[k].s; });
        each(Gv, [&](size_t k) { return b.sp[k].t; });
        each(Gdu, [](size_t) { return 0.0f; });
        each(Gdv, [](size_t) { return 0.0f; });
        each(GdPdu, [](size_t) { return VxVec3(); });
        each(GdPdv, [](size_t) { return VxVec3(); });
        each(GdPdtime, [](size_t) { return VxVec3(); });
        each(Galpha, [](size_t) { return 1.0f; });
        return;
    }
    for (size_t k = 0; k < b.count; ++k) {
        const VxRtSurfacePoint& sp = b.sp[k];
        const Parametric d = parametric(sp);
        for (int n = 0; n < 3; ++n) {
            const int lane = int(k) * 3 + n;
            const float su = n == 1 ? d.du : 0, sv = n == 2 ? d.dv : 0;
            const VxVec3 offset = d.dPdu * su + d.dPdv * sv;
            m.set(GP, lane, sp.P + offset);
            m.set(GN, lane, sp.N);
            m.set(GNg, lane, sp.Ng);
            m.set(GI, lane, b.I[k] + offset);
            m.set(Gs, lane, sp.s + su);
            m.set(Gt, lane, sp.t + sv);
            m.set(Gu, lane, sp.s + su);
            m.set(Gv, lane, sp.t + sv);
            m.set(Gdu, lane, d.du);
            m.set(Gdv, lane, d.dv);
            m.set(GdPdu, lane, d.dPdu);
            m.set(GdPdv, lane, d.dPdv);
            m.set(GdPdtime, lane, VxVec3());
            m.set(Galpha, lane, 1.0f);
        }
    }
}

} // namespace

void VxRtShading::Impl::runShader(const VmShader& v, Batch& b, const Light* light) const
{
    VmMachine& m = machine(v);
    const int per = lanesPerPoint(v);
    setPointGlobals(m, b, per);
    if (light) {
        m.fill(GPs, b.count, per, [&](size_t k) { return b.sp[k].P; });
        for (Global g : {GL, GCl, GOl})
            m.fill(g, b.count, per, [](size_t) { return VxVec3(); });
    } else {
        m.fill(GCs, b.count, per, [&](size_t k) { return VxVec3(b.sp[k].attributes->color); });
        m.fill(GOs, b.count, per, [&](size_t k) { return VxVec3(b.sp[k].attributes->opacity); });
        m.fill(GCi, b.count, per, [&](size_t k) { return b.Ci[k]; });
        m.fill(GOi, b.count, per, [&](size_t k) { return b.Oi[k]; });
    }
    // The eye, where every point's I starts.
    m.set(GE, 0, eye);
    m.set(Gtime, 0, b.time);
    m.set(Gdtime, 0, 0.0f);
    m.set(Gncomps, 0, 3.0f);
    PointServices services(*this, v, b, per, light);
    m.m.run(int(b.count) * per, services);
    if (light)
        return;
    for (size_t k = 0; k < b.count; ++k) {
        const int lane = int(k) * per;
        b.Ci[k] = m.get(GCi, lane, b.Ci[k]);
        b.Oi[k] = m.get(GOi, lane, b.Oi[k]);
        if (v.program->kind == VxSlKind::Displacement) {
            const VxVec3 N = normalize(m.get(GN, lane, b.sp[k].N));
            b.sp[k].N = dot(N, b.sp[k].Ng) < 0 ? -N : N;
        }
    }
}

void VxRtShading::Impl::prepare(Batch& b) const
{
    for (size_t k = 0; k < b.count; ++k) {
        const VxRtSurfacePoint& sp = b.sp[k];
        b.I[k] = viewVector(sp);
        b.Ngf[k] = dot(sp.Ng, sp.I) > 0 ? -sp.Ng : sp.Ng;
        b.lifted[k] = VxRtTracer::lifted(sp, sp.P, b.Ngf[k]);
    }
}

bool VxRtShading::Impl::lightAt(const Light& l, const VmMachine& m, int point, VxVec3& Cl, VxVec3& toLight) const
{
    Cl = m.get(GCl, point, VxVec3());
    if (l.kind == LightKind::Ambient) {
        toLight = VxVec3();
        return true;
    }
    const VxVec3 L = m.get(GL, point, VxVec3());
    const float distance = length(L);
    if (!(distance > 0))
        return false;
    toLight = -L * (1 / distance);
    return true;
}

bool VxRtShading::Impl::runLight(const Light& l, const VxRtSurfacePoint& sp, float time, VxVec3& Cl,
                                 VxVec3& toLight) const
{
    const Level level(id);
    Batch& b = level.batch();
    b.count = 1;
    b.sp[0] = sp;
    b.time = time;
    prepare(b);
    runShader(*l.vm, b, &l);
    return lightAt(l, machine(*l.vm), 0, Cl, toLight);
}

namespace {

// bumpy: the normal of the surface moved by Km * height(s, t) along N, to
// first order, from how P changes with s and t (from the pixel differentials).
VxVec3 bumped(const VxRtSurfacePoint& sp, const VxRtTextures& textures, const VxRtTextures::Map* map, float Km)
{
    const Parametric d = parametric(sp);
    if (!map || d.du == 0 || d.dv == 0)
        return sp.N;
    const VxVec3 dPds = d.dPdu, dPdt = d.dPdv;
    auto height = [&](float s, float t) {
        float rgb[3] = {0, 0, 0};
        textures.texture(map, s, t, 0, 0, 0, 0, rgb);
        return Km * rgb[0];
    };
    // Central differences over about a pixel's footprint.
    const float hs = std::max({std::fabs(sp.dsdx), std::fabs(sp.dsdy), 1e-4f});
    const float ht = std::max({std::fabs(sp.dtdx), std::fabs(sp.dtdy), 1e-4f});
    const float dhds = (height(sp.s + hs, sp.t) - height(sp.s - hs, sp.t)) / (2 * hs);
    const float dhdt = (height(sp.s, sp.t + ht) - height(sp.s, sp.t - ht)) / (2 * ht);
    const VxVec3 n = cross(dPds + sp.N * dhds, dPdt + sp.N * dhdt);
    if (dot(n, n) < 1e-30f)
        return sp.N;
    const VxVec3 N = normalize(n);
    return dot(N, sp.N) < 0 ? -N : N;
}

} // namespace

namespace {

// What a displacement run over a grid asks of the renderer: each lane's
// request answered as at that lane's point, but the lights, which are the
// batch's first point's. Each is asked of a batch of the lane's point alone.
class GridServices final : public VxSlServices
{
public:
    GridServices(const VxRtShading::Impl& d, const VmShader& shader, const std::vector<VxRtSurfacePoint>& points,
                 float time, Batch& b)
        : d(d), shader(shader), points(points), time(time), b(b)
    {}

    void lights(const float* P, bool varying, int lanes, VxSlLights& out) override
    {
        at(0, lanes).lights(P, varying, lanes, out);
    }
    void texture(const std::string& name, int lane, const VxSlLookup& q, float* out) override
    {
        at(lane).texture(name, 0, q, out);
    }
    void environment(const std::string& name, int lane, const VxSlLookup& q, float* out) override
    {
        at(lane).environment(name, 0, q, out);
    }
    float shadow(const std::string& name, int lane, const VxSlLookup& q, const float L[3]) override
    {
        return at(lane).shadow(name, 0, q, L);
    }
    void trace(int lane, const float P[3], const float R[3], float rgb[3]) override { at(lane).trace(0, P, R, rgb); }
    void transmission(int lane, const float from[3], const float to[3], float bias, float rgb[3]) override
    {
        at(lane).transmission(0, from, to, bias, rgb);
    }
    float occlusion(int lane, const float P[3], const float N[3], const VxSlCone& cone) override
    {
        return at(lane).occlusion(0, P, N, cone);
    }
    void indirectdiffuse(int lane, const float P[3], const float N[3], const VxSlCone& cone, float rgb[3]) override
    {
        at(lane).indirectdiffuse(0, P, N, cone, rgb);
    }
    void gather(int lane, const float P[3], const float dir[3], const VxSlCone& cone, int index, bool shade,
                VxSlGatherRay& ray) override
    {
        at(lane).gather(0, P, dir, cone, index, shade, ray);
    }
    bool spaceMatrix(const std::string& from, const std::string& to, float m[16]) override
    {
        return at(0).spaceMatrix(from, to, m);
    }
    float depth(const float P[3]) override { return at(0).depth(P); }
    void print(const std::string& text) override { at(0).print(text); }
    void warning(const std::string& text) override { at(0).warning(text); }
    bool query(const std::string& which, const std::string& file, const std::string& name, int lane, int light,
               VxSlQueryValue& out) override
    {
        return at(lane).query(which, file, name, 0, light, out);
    }

private:
    // per: the lanes the point's answers fill.
    PointServices at(int lane, int per = 1) const
    {
        const VxRtSurfacePoint& sp = points[size_t(lane)];
        b.count = 1;
        b.time = time;
        b.sp[0] = sp;
        b.I[0] = d.viewVector(sp);
        b.Ngf[0] = sp.Ng;
        b.lifted[0] = sp.P;
        return PointServices(d, shader, b, per, nullptr);
    }

    const VxRtShading::Impl& d;
    const VmShader& shader;
    const std::vector<VxRtSurfacePoint>& points;
    float time;
    Batch& b;
};

void setGlobal(VxSlMachine& m, const char* name, int lane, const VxVec3& v)
{
    if (float* g = m.global(name))
        if (lane == 0 || m.globalVarying(name)) {
            g += 3 * lane;
            g[0] = v.x;
            g[1] = v.y;
            g[2] = v.z;
        }
}

void setGlobal(VxSlMachine& m, const char* name, int lane, float v)
{
    if (float* g = m.global(name))
        if (lane == 0 || m.globalVarying(name))
            g[lane] = v;
}

VxVec3 laneValue(VxSlMachine& m, const char* name, int lane, const VxVec3& fallback)
{
    const float* g = m.global(name);
    return g ? VxVec3(g + (m.globalVarying(name) ? 3 * lane : 0)) : fallback;
}

// Vertices a machine runs at once.
constexpr int DisplacementBatch = 128;

} // namespace

int VxRtShading::displace(VxRtGeometry& geometry, const VxRtCamera* camera, int threads)
{
    // Each object's displacement, if it moves P: a compiled one that writes
    // P, or the built-in bumpy with a map, which moves P as its source does.
    auto movesP = [&](unsigned object) {
        const Surface& s = *d->objectSurface[object];
        return s.vmDisplacement ? s.vmDisplacement->program->writes("P") : s.bump != nullptr;
    };
    const VxRiMatrix identity;
    const float time = 0;
    const VxVec3 forward = normalize(transformVector(vxInverse(d->worldToCamera), VxVec3(0, 0, 1)));
    const int workers = threads > 0 ? threads : int(std::max(1u, std::thread::hardware_concurrency()));
    const VxRtDisplacer displacer = [&](const VxRiAttributes& a, VxRtDisplacementGrid& grid) {
        const Surface& surface = *d->objectSurface[grid.object];
        const VmShader* v = surface.vmDisplacement;
        // bumpy's: P += Km * texture(s, t) * normalize(N), N = calculatenormal(P).
        const bool writesN = v && v->program->writes("N");
        // Without an N of its own, the displaced neighbours give the normal.
        const bool neighbours = !v || v->derivatives || !writesN;
        const int per = neighbours ? 3 : 1;
        // The bound, as a sphere in its coordinate system.
        float bound = -1;
        VxRiMatrix boundToWorld, worldToBound;
        if (auto it = a.named.find("displacementbound"); it != a.named.end()) {
            bound = std::max(0.0f, floatParam(it->second, "sphere", 0.0f));
            std::string space = stringParam(it->second, "coordinatesystem");
            if (space.empty())
                space = "object";
            if (!d->spaces->toWorld(space, geometry.objectToWorld(grid.object), identity, boundToWorld)) {
                d->report(VI_E_BADTOKEN, VI_E_WARNING,
                          "Attribute \"displacementbound\": no coordinate system \"" + space + "\" for \"" + grid.name +
                              "\", \"object\" is used");
                boundToWorld = geometry.objectToWorld(grid.object);
            }
            worldToBound = vxInverse(boundToWorld);
        }
        grid.P.assign(grid.count, VxVec3());
        grid.N.assign(grid.count, VxVec3());
        const size_t batches = (grid.count + DisplacementBatch - 1) / DisplacementBatch;
        std::atomic<size_t> next{0};
        std::atomic<bool> moved{false};
        std::mutex farthestLock;
        float farthest = 0; // in the bound's space
        auto work = [&] {
            // The lights and rays the shader asks for run at this thread's first level.
            const Level level(d->id);
            std::unique_ptr<VxSlMachine> m;
            if (v) {
                m = std::make_unique<VxSlMachine>(*v->program, DisplacementBatch * per);
                m->setNeighbours(neighbours);
                setParameters(*m, *v);
            }
            std::vector<VxRtSurfacePoint> points(size_t(DisplacementBatch * per));
            std::vector<VxRtGridVertex> at(points.size());
            std::vector<VxVec3> displaced(points.size());
            float beyond = 0;
            bool any = false;
            for (size_t batch; (batch = next++) < batches;) {
                const size_t first = batch * DisplacementBatch;
                const int count = int(std::min(grid.count - first, size_t(DisplacementBatch)));
                const int lanes = count * per;
                for (int k = 0; k < count; ++k) {
                    const VxRtGridVertex along[3] = {grid.vertex(first + size_t(k), 0),
                                                     grid.vertex(first + size_t(k), 1),
                                                     grid.vertex(first + size_t(k), 2)};
                    for (int w = 0; w < per; ++w) {
                        const int lane = k * per + w;
                        const VxRtGridVertex& g = along[w];
                        at[size_t(lane)] = g;
                        VxRtSurfacePoint& sp = points[size_t(lane)];
                        sp.P = g.P;
                        sp.N = g.N;
                        sp.Ng = g.Ng;
                        sp.I = d->perspective ? g.P - d->eye : forward;
                        sp.s = g.s;
                        sp.t = g.t;
                        // A texture's footprint: the cell's.
                        sp.dsdx = along[1].s - along[0].s;
                        sp.dtdx = along[1].t - along[0].t;
                        sp.dsdy = along[2].s - along[0].s;
                        sp.dtdy = along[2].t - along[0].t;
                        sp.attributes = &a;
                        sp.object = grid.object;
                        if (!v) {
                            float rgb[3] = {0, 0, 0};
                            d->textures->texture(surface.bump, sp.s, sp.t, sp.dsdx, sp.dtdx, sp.dsdy, sp.dtdy, rgb);
                            displaced[size_t(lane)] = g.P + normalize(g.N) * (surface.Km * rgb[0]);
                            continue;
                        }
                        setGlobal(*m, "P", lane, g.P);
                        setGlobal(*m, "N", lane, g.N);
                        setGlobal(*m, "Ng", lane, g.Ng);
                        setGlobal(*m, "I", lane, d->viewVector(sp));
                        setGlobal(*m, "s", lane, g.s);
                        setGlobal(*m, "t", lane, g.t);
                        setGlobal(*m, "u", lane, g.u);
                        setGlobal(*m, "v", lane, g.v);
                        setGlobal(*m, "du", lane, grid.du);
                        setGlobal(*m, "dv", lane, grid.dv);
                        setGlobal(*m, "dPdu", lane, g.dPdu);
                        setGlobal(*m, "dPdv", lane, g.dPdv);
                        setGlobal(*m, "dPdtime", lane, VxVec3());
                        setGlobal(*m, "Cs", lane, VxVec3(a.color));
                        setGlobal(*m, "Os", lane, VxVec3(a.opacity));
                        setGlobal(*m, "alpha", lane, 1.0f);
                    }
                }
                if (v) {
                    setGlobal(*m, "E", 0, d->eye);
                    setGlobal(*m, "time", 0, time);
                    setGlobal(*m, "dtime", 0, 0.0f);
                    setGlobal(*m, "ncomps", 0, 3.0f);
                    GridServices services(*d, *v, points, time, level.batch());
                    m->run(lanes, services);
                    for (int lane = 0; lane < lanes; ++lane)
                        displaced[size_t(lane)] = laneValue(*m, "P", lane, at[size_t(lane)].P);
                }
                for (int k = 0; k < count; ++k) {
                    VxVec3 P[3];
                    for (int w = 0; w < per; ++w) {
                        const int lane = k * per + w;
                        const VxVec3 was = at[size_t(lane)].P;
                        VxVec3 D = displaced[size_t(lane)] - was;
                        // A NaN or an infinity (normalize of nothing, say) leaves the point where it was.
                        if (!std::isfinite(D.x) || !std::isfinite(D.y) || !std::isfinite(D.z))
                            D = VxVec3();
                        if (bound >= 0) {
                            const float reach = length(transformVector(worldToBound, D));
                            beyond = std::max(beyond, reach);
                            if (reach > bound)
                                D = D * (bound / reach);
                        }
                        P[w] = was + D;
                    }
                    const size_t vertex = first + size_t(k);
                    const VxVec3 original = at[size_t(k * per)].N;
                    const VxVec3 step = P[0] - at[size_t(k * per)].P;
                    any = any || step.x != 0 || step.y != 0 || step.z != 0;
                    VxVec3 N = writesN ? laneValue(*m, "N", k * per, original) : cross(P[1] - P[0], P[2] - P[0]);
                    N = dot(N, N) > 0 && std::isfinite(dot(N, N)) ? normalize(N) : original;
                    grid.P[vertex] = P[0];
                    grid.N[vertex] = dot(N, original) < 0 ? -N : N;
                }
            }
            if (any)
                moved = true;
            std::lock_guard<std::mutex> lock(farthestLock);
            farthest = std::max(farthest, beyond);
        };
        std::vector<std::thread> pool;
        const size_t started = std::min(size_t(workers), batches);
        for (size_t k = 1; k < started; ++k)
            pool.emplace_back(work);
        work();
        for (std::thread& t : pool)
            t.join();
        // Said only for a reach beyond the bound by more than rounding.
        if (bound >= 0 && farthest > bound * (1 + 1e-4f) + 1e-6f) {
            char text[128];
            std::snprintf(text, sizeof text, "\" by up to %g, beyond its \"displacementbound\" of %g", double(farthest),
                          double(bound));
            d->report(VI_E_RANGE, VI_E_WARNING,
                      "Displacement \"" + a.displacement.name + "\" moves \"" + grid.name + text +
                          ": the displacement is clamped to the bound");
        }
        return bool(moved);
    };
    const int displaced = geometry.displace(movesP, displacer, camera);
    for (size_t i = 0; i < d->objectDisplaced.size(); ++i)
        d->objectDisplaced[i] = geometry.displaced(unsigned(i));
    return displaced;
}

bool VxRtShading::hasImager() const { return d->imager != Impl::Imager::None; }

// What a compiled imager asks of the renderer: no lights and no surface, the maps and the options.
class ImagerServices final : public VxSlServices
{
public:
    ImagerServices(const VxRtShading::Impl& d, const VmShader& shader) : d(d), shader(shader) {}
    void lights(const float*, bool, int lanes, VxSlLights& out) override { out.reset(0, lanes); }
    void texture(const std::string& name, int, const VxSlLookup& q, float* out) override
    {
        d.texture(shader, name, q, out);
    }
    void environment(const std::string& name, int, const VxSlLookup& q, float* out) override
    {
        d.environment(shader, name, q, out);
    }
    float shadow(const std::string&, int, const VxSlLookup&, const float*) override { return 0; }
    bool spaceMatrix(const std::string& from, const std::string& to, float m[16]) override
    {
        return d.spaces->matrix(from, to, VxRiMatrix(), shader.toWorld, m);
    }
    float depth(const float P[3]) override { return d.spaceDepth(VxVec3(P)); }
    void print(const std::string& text) override { d.report(0, VI_E_INFO, text); }
    void warning(const std::string& text) override { d.warnOnce(text); }
    bool query(const std::string& which, const std::string& file, const std::string& name, int, int,
               VxSlQueryValue& out) override
    {
        if (which == "textureinfo")
            return d.textureInfo(shader, file, name, out);
        if (which == "option")
            return vxRtOptionValue(d.options, name, out);
        return false;
    }

private:
    const VxRtShading::Impl& d;
    const VmShader& shader;
};

void VxRtShading::image(float x, float y, float rgba[4]) const
{
    if (d->imager == Impl::Imager::Background) {
        // As the shipped source has it, alpha unclamped.
        const float clear = 1 - rgba[3];
        for (int c = 0; c < 3; ++c)
            rgba[c] += clear * (&d->bgcolor.x)[c];
        rgba[3] = 1;
        return;
    }
    if (d->imager != Impl::Imager::Compiled)
        return;
    const VmShader& v = *d->vmImager;
    const Level level(d->id);
    VmMachine& m = d->machine(v);
    const int lanes = lanesPerPoint(v);
    for (int lane = 0; lane < lanes; ++lane) {
        // The neighbours one pixel along x and along y.
        m.set(GP, lane, VxVec3(x + (lane == 1 ? 1.0f : 0.0f), y + (lane == 2 ? 1.0f : 0.0f), 0));
        m.set(GCi, lane, VxVec3(rgba[0], rgba[1], rgba[2]));
        m.set(GOi, lane, VxVec3(rgba[3], rgba[3], rgba[3]));
        m.set(Galpha, lane, rgba[3]);
    }
    m.set(Gdu, 0, 1.0f);
    m.set(Gdv, 0, 1.0f);
    ImagerServices services(*d, v);
    m.m.run(lanes, services);
    const VxVec3 Ci = m.get(GCi, 0, VxVec3(rgba[0], rgba[1], rgba[2]));
    rgba[0] = Ci.x, rgba[1] = Ci.y, rgba[2] = Ci.z;
    if (const float* a = m.g[Galpha])
        rgba[3] = *a;
}

bool VxRtShading::usesTextureCoordinates(unsigned object) const
{
    const Surface& s = *d->objectSurface[object];
    if (s.texture || s.bump || s.compiled())
        return true;
    // A compiled light reads the surface point's s and t too.
    for (const Light* l : d->objectLights[object])
        if (l->vm)
            return true;
    return false;
}

void VxRtShading::shade(const VxRtSurfacePoint& point, float time, VxVec3& Ci, VxVec3& Oi) const
{
    const Surface& s = *d->objectSurface[point.object];
    if (!s.compiled()) {
        VxRtSurfacePoint sp = point;
        d->shadePoint(s, sp, time, Ci, Oi);
        return;
    }
    const Level level(d->id);
    Batch& b = level.batch();
    b.count = 1;
    b.time = time;
    b.sp[0] = point;
    d->shadeGroup(*d->objectSurface[point.object], b);
    Ci = b.Ci[0];
    Oi = b.Oi[0];
}

void VxRtShading::shade(const VxRtSurfacePoint* points, const float* times, size_t n, VxVec3* Ci, VxVec3* Oi) const
{
    const Level level(d->id);
    Batch& b = level.batch();
    auto flush = [&](Batch::Open& g) {
        b.count = g.count;
        b.time = g.time;
        for (size_t k = 0; k < g.count; ++k)
            b.sp[k] = points[g.index[k]];
        d->shadeGroup(*d->objectSurface[g.object], b);
        for (size_t k = 0; k < g.count; ++k) {
            Ci[g.index[k]] = b.Ci[k];
            Oi[g.index[k]] = b.Oi[k];
        }
        g.count = 0;
    };
    // Each point joins the open batch of its object and time; a full batch is
    // shaded, and so is the largest when a point finds none free. Which points
    // share a run changes nothing any of them is given.
    for (size_t i = 0; i < n; ++i) {
        const Surface& s = *d->objectSurface[points[i].object];
        if (!s.compiled()) {
            VxRtSurfacePoint sp = points[i];
            d->shadePoint(s, sp, times[i], Ci[i], Oi[i]);
            continue;
        }
        Batch::Open *g = nullptr, *free = nullptr, *largest = &b.open[0];
        Batch::Open* last = &b.open[b.last];
        if (last->count && last->object == points[i].object && last->time == times[i])
            g = last;
        for (Batch::Open& o : b.open) {
            if (g)
                break;
            if (!o.count) {
                free = free ? free : &o;
            } else if (o.object == points[i].object && o.time == times[i]) {
                g = &o;
                break;
            } else if (o.count > largest->count) {
                largest = &o;
            }
        }
        if (!g)
            g = free;
        if (!g) {
            flush(*largest);
            g = largest;
        }
        if (!g->count) {
            g->object = points[i].object;
            g->time = times[i];
        }
        g->index[g->count++] = uint32_t(i);
        b.last = size_t(g - b.open);
        if (g->count == BatchPoints)
            flush(*g);
    }
    for (Batch::Open& o : b.open)
        if (o.count)
            flush(o);
}

void VxRtShading::Impl::shadePoint(const Surface& s, VxRtSurfacePoint& sp, float time, VxVec3& Ci, VxVec3& Oi) const
{
    if (s.bump && !objectDisplaced[sp.object])
        sp.N = bumped(sp, *textures, s.bump, s.Km);
    shadeSurface(sp, s, time, Ci, Oi);
    fade(s, sp, Ci, Oi);
}

void VxRtShading::Impl::shadeGroup(const Surface& s, Batch& b) const
{
    prepare(b);
    // A batch is of one object: drawn displaced, its hits have their displaced normals already.
    const bool displaced = objectDisplaced[b.sp[0].object];
    if (s.bump && !displaced)
        for (size_t k = 0; k < b.count; ++k)
            b.sp[k].N = bumped(b.sp[k], *textures, s.bump, s.Km);
    if (s.vmDisplacement && !displaced) {
        std::fill(b.Ci.begin(), b.Ci.begin() + long(b.count), VxVec3());
        std::fill(b.Oi.begin(), b.Oi.begin() + long(b.count), VxVec3());
        runShader(*s.vmDisplacement, b);
        prepare(b); // from where the displacement left the points
    }
    if (s.vm) {
        for (size_t k = 0; k < b.count; ++k) {
            const VxRiAttributes& a = *b.sp[k].attributes;
            b.Ci[k] = VxVec3(a.color);
            b.Oi[k] = VxVec3(a.opacity);
        }
        runShader(*s.vm, b);
    } else {
        for (size_t k = 0; k < b.count; ++k)
            shadeSurface(b.sp[k], s, b.time, b.Ci[k], b.Oi[k]);
    }
    if (s.vmAtmosphere)
        runShader(*s.vmAtmosphere, b);
    for (size_t k = 0; k < b.count; ++k)
        fade(s, b.sp[k], b.Ci[k], b.Oi[k]);
}

void VxRtShading::Impl::fade(const Surface& s, const VxRtSurfacePoint& sp, VxVec3& Ci, VxVec3& Oi) const
{
    if (!s.volume)
        return;
    const VxVec3 pc = transformPoint(worldToCamera, sp.P);
    float fade;
    if (s.volumeKind == VolumeKind::Depthcue) {
        // depth(P): 0 at the near clipping plane, 1 at the far one.
        const float depth = (pc.z - hither) / std::max(1e-30f, yon - hither);
        fade = vxClamp01((depth - s.mindistance) / (s.maxdistance - s.mindistance));
    } else {
        const float distance = perspective ? length(pc) : std::fabs(pc.z);
        fade = 1 - std::exp(-distance / std::max(1e-30f, s.distance));
    }
    Ci = Ci * (1 - fade) + s.background * fade;
    Oi = Oi * (1 - fade) + VxVec3(1, 1, 1) * fade;
}

void VxRtShading::Impl::shadeSurface(const VxRtSurfacePoint& sp, const Surface& s, float time, VxVec3& Ci,
                                     VxVec3& Oi) const
{
    const Impl* d = this;
    const VxRiAttributes& a = *sp.attributes;
    VxVec3 Cs(a.color);
    Oi = VxVec3(a.opacity);
    // null sets nothing: Ci and Oi stay what they start as, the surface's colour and opacity.
    if (s.kind == SurfaceKind::Constant || s.kind == SurfaceKind::Null) {
        Ci = Cs * Oi;
        return;
    }
    if (s.kind == SurfaceKind::Default) {
        // Lit by no light: the facing ratio shows the form of what has no shader of its own.
        const float facing = std::fabs(dot(normalize(sp.I), normalize(sp.N)));
        Ci = Cs * Oi * (s.Ka + s.Kd * facing);
        return;
    }
    if (s.texture) {
        float rgb[3] = {1, 1, 1};
        if (d->textures->texture(s.texture, sp.s, sp.t, sp.dsdx, sp.dtdx, sp.dsdy, sp.dtdy, rgb))
            Cs = Cs * VxVec3(rgb);
    }
    // Both sides shade alike: the normals are turned towards the eye.
    const bool back = dot(sp.Ng, sp.I) > 0;
    const VxVec3 Nf = back ? -sp.N : sp.N;
    const VxVec3 Ngf = back ? -sp.Ng : sp.Ng;
    const VxVec3 V = normalize(-sp.I);
    const VxVec3 lifted = VxRtTracer::lifted(sp, sp.P, Ngf);
    const float bias = VxRtTracer::bias(a);

    VxVec3 ambient, diffuse, specular;
    auto receive = [&](const VxVec3& Cl, const VxVec3& toLight, float facing) {
        diffuse += Cl * facing;
        if (s.Ks > 0) {
            const float nh = dot(Nf, normalize(toLight + V));
            if (nh > 0)
                specular += Cl * std::pow(nh, 1 / s.roughness);
        }
    };
    d->eachLight(sp, &Nf, Ngf, lifted, bias, time,
                 [&](const Light& l, const VxVec3& Cl, const VxVec3& toLight, float facing) {
                     if (l.kind == LightKind::Ambient)
                         ambient += Cl;
                     else
                         receive(Cl, toLight, facing);
                 });
    switch (s.kind) {
    case SurfaceKind::Metal:
        Ci = Cs * (ambient * s.Ka + specular * s.Ks);
        break;
    case SurfaceKind::ShinyMetal: {
        VxVec3 reflected;
        float rgb[3];
        const VxVec3 D = sp.I - Nf * (2 * dot(sp.I, Nf));
        if (s.tracedEnvironment)
            reflected = d->tracer->environment(sp, time, D);
        else if (s.environment && d->textures->environment(s.environment, normalize(D), VxVec3(), VxVec3(), rgb))
            reflected = VxVec3(rgb);
        Ci = Cs * (ambient * s.Ka + specular * s.Ks + reflected * s.Kr);
        break;
    }
    case SurfaceKind::Plastic:
    case SurfaceKind::PaintedPlastic:
        Ci = Cs * (ambient * s.Ka + diffuse * s.Kd) + s.specularColor * specular * s.Ks;
        break;
    default:
        Ci = Cs * (ambient * s.Ka + diffuse * s.Kd);
        break;
    }
    Ci = Ci * Oi;
}
