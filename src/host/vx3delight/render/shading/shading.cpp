#include "shading.h"

#include "camera.h"
#include "grid.h"
#include "sampling.h"
#include "shadowmap.h"
#include "sl/sldescription.h"
#include "texture.h"
#include "tracer.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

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

struct Surface
{
    SurfaceKind kind = SurfaceKind::Matte;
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
};

struct Light
{
    LightKind kind = LightKind::Ambient;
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
    for (int n : loops) {
        const size_t count = size_t(std::abs(n));
        if (at + count > verts->size())
            break;
        bool inside = n > 0;
        for (size_t k = at; k < at + count && inside; ++k)
            inside = (*verts)[k] >= 0 && 3 * size_t((*verts)[k]) + 2 < P->size();
        for (size_t k = 1; inside && k + 1 < count; ++k)
            out.insert(out.end(), {corner(at), corner(at + k), corner(at + k + 1)});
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
    // The camera, for the depth and distance an atmosphere fades by.
    VxRiMatrix worldToCamera;
    std::vector<std::array<float, 6>> clippingPlanes; // what they cut away casts no shadow
    bool perspective = false;
    float hither = 0, yon = 1;
    // Per object: its surface and the lights that illuminate it.
    std::vector<const Surface*> objectSurface;
    std::vector<std::vector<const Light*>> objectLights;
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
        // No Surface: "defaultsurface", as RenderMan renderers shade without one. An unknown
        // name was reported when it was set: it shades as matte.
        if (a.surface.name.empty()) {
            s.kind = SurfaceKind::Default;
        } else if (lookup(surfaceNames, a.surface.name, kind)) {
            s.kind = kind;
        } else if (description(a.surface.name)) {
            s.kind = SurfaceKind::Default;
            reportUnimplemented("Surface", a.surface.name, "the surface is shaded as \"defaultsurface\"");
        }
        const VxRiValues p = s.kind == SurfaceKind::Default && !lookup(surfaceNames, a.surface.name, kind)
                                 ? VxRiValues()
                                 : parameters(a.surface);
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
        if (lookup(displacementNames, a.displacement.name, displacement)) {
            const VxRiValues dp = parameters(a.displacement);
            s.Km = floatParam(dp, "Km", 1.0f);
            s.bump = texture(stringParam(dp, "texturename"));
        } else if (!a.displacement.name.empty() && description(a.displacement.name)) {
            reportUnimplemented("Displacement", a.displacement.name, "the surface is not displaced");
        }
        if (lookup(volumeNames, a.atmosphere.name, s.volumeKind)) {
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
    void areaLight(const Light& l, const VxRtSurfacePoint& sp, const VxVec3& Nf, const VxVec3& lifted, float bias,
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
            const float facing = dot(Nf, toLight);
            if (cosine <= 0 || facing <= 0)
                continue;
            const VxVec3 lit = tracer->transmitted(lifted, toLight, bias, distance * 0.9999f, time, &l.handle);
            if (lit.x > 0 || lit.y > 0 || lit.z > 0)
                receive(l.color * lit * (cosine * share / d2), toLight, facing);
        }
    }

    // The surface's own shading at a point whose normal is already displaced.
    void shadeSurface(const VxRtSurfacePoint& sp, const Surface& s, float time, VxVec3& Ci, VxVec3& Oi) const;
};

VxRtShading::VxRtShading(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRiErrorSink& errors)
    : d(new Impl(geometry))
{
    d->errors = errors;
    d->tracer = std::make_unique<VxRtTracer>(scene, geometry, *this);
    d->shaderPaths = shaderPaths(scene.options);
    d->worldToCamera = vxMatrixAt(scene.worldToCamera, scene.options.shutter[0]);
    d->clippingPlanes = scene.options.clippingPlanes;
    d->perspective = scene.options.projection.name == "perspective";
    d->hither = scene.options.clipping[0];
    d->yon = scene.options.clipping[1];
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
    }
}

VxRtShading::~VxRtShading() = default;

const VxRtTracer& VxRtShading::tracer() const { return *d->tracer; }

namespace {

// bumpy: the normal of the surface moved by Km * height(s, t) along N, to
// first order, from how P changes with s and t (from the pixel differentials).
VxVec3 bumped(const VxRtSurfacePoint& sp, const VxRtTextures& textures, const VxRtTextures::Map* map, float Km)
{
    const float det = sp.dsdx * sp.dtdy - sp.dsdy * sp.dtdx;
    if (!map || std::fabs(det) < 1e-20f)
        return sp.N;
    const VxVec3 dPds = (sp.dPdx * sp.dtdy - sp.dPdy * sp.dtdx) * (1 / det);
    const VxVec3 dPdt = (sp.dPdy * sp.dsdx - sp.dPdx * sp.dsdy) * (1 / det);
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

void VxRtShading::shade(const VxRtSurfacePoint& point, float time, VxVec3& Ci, VxVec3& Oi) const
{
    const Surface& s = *d->objectSurface[point.object];
    VxRtSurfacePoint sp = point;
    if (s.bump)
        sp.N = bumped(point, *d->textures, s.bump, s.Km);
    d->shadeSurface(sp, s, time, Ci, Oi);
    if (!s.volume)
        return;
    const VxVec3 pc = transformPoint(d->worldToCamera, sp.P);
    float fade;
    if (s.volumeKind == VolumeKind::Depthcue) {
        // depth(P): 0 at the near clipping plane, 1 at the far one.
        const float depth = (pc.z - d->hither) / std::max(1e-30f, d->yon - d->hither);
        fade = vxClamp01((depth - s.mindistance) / (s.maxdistance - s.mindistance));
    } else {
        const float distance = d->perspective ? length(pc) : std::fabs(pc.z);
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
    for (const Light* l : d->objectLights[sp.object]) {
        if (l->kind == LightKind::Ambient) {
            ambient += l->color;
            continue;
        }
        if (l->kind == LightKind::Area) {
            d->areaLight(*l, sp, Nf, lifted, bias, time, receive);
            continue;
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
                    continue;
                Cl = Cl * (std::pow(cosine, l->beam) * vxSmoothstep(l->cosOutside, l->cosInside, cosine));
            }
        }
        // Lights behind the surface give it nothing, as illuminance's hemisphere has it.
        const float facing = dot(Nf, toLight);
        if (facing <= 0)
            continue;
        VxVec3 lit(1, 1, 1);
        if (l->map) {
            float mapBias = l->bias;
            if (mapBias < 0)
                if (auto it = a.named.find("trace"); it != a.named.end())
                    mapBias = floatParam(it->second, "bias", -1.0f);
            lit = lit * l->map->visibility(sp.P, Ngf, mapBias);
        } else if (l->raytraced) {
            lit = d->tracer->transmitted(lifted, toLight, bias, distance * 0.9999f, time);
        }
        if (!(lit.x > 0 || lit.y > 0 || lit.z > 0))
            continue;
        receive(Cl * lit, toLight, facing);
    }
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
