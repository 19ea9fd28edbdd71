#pragma once

// The shading VM: runs a compiled shader's program (sl/slprogram.h) over a
// batch of shading points at once. Uniform registers hold one value, varying
// ones a value per point; every instruction loops over the points its run
// mask lets through. A machine is made once per program and thread and
// reused for every batch: running allocates nothing.
//
// Spaces: "current" is the renderer's world space; a shader's own "shader"
// space and the object's "object" space come from whoever binds it.

#include "render/textures/texture.h"
#include "sl/slprogram.h"
#include "sllibrary.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// The lights reaching a batch's points, as illuminance sees them: per light,
// per point, Cl and L (from the point towards the light, not normalized);
// ambient lights (no illuminate or solar) have no direction.
struct VxSlLights
{
    int count = 0;
    int lanes = 0;
    std::vector<float> Cl, L;     // count * lanes * 3
    std::vector<uint8_t> ambient; // per light
    std::vector<uint8_t> nondiffuse, nonspecular;
    std::vector<std::string> category; // per light: its "__category", comma-separated
    std::vector<uint8_t> present;      // per light, per point: whether it reaches the point (all, after reset)
    // Sizes for count lights over lanes points, keeping the buffers once they are large enough.
    void reset(int count, int lanes);
    float* cl(int light, int lane) { return &Cl[(size_t(light) * size_t(lanes) + size_t(lane)) * 3]; }
    float* l(int light, int lane) { return &L[(size_t(light) * size_t(lanes) + size_t(lane)) * 3]; }
    bool on(int light, int lane) const { return present[size_t(light) * size_t(lanes) + size_t(lane)] != 0; }
};

// A value the renderer knows by name: its numbers one element after another
// (components each: 1, 3 for a colour or a point, 16 for a matrix), or its strings.
struct VxSlQueryValue
{
    std::vector<float> floats;
    int components = 1;
    std::vector<std::string> strings;
};

// The cone of rays occlusion(), indirectdiffuse() and gather() cast from a point.
struct VxSlCone
{
    int samples = 1;
    float maxdist = 1e30f; // RenderMan's infinity
    float coneangle = float(M_PI / 2);
    float bias = -1;    // negative: the point's own
    bool cosine = true; // directions distributed as the cosine to the axis; uniform over the cone when not
};

// What one of gather()'s rays met first, and the direction it took (also when it met nothing).
struct VxSlGatherRay
{
    bool hit = false;
    float direction[3] = {0, 0, 0};
    float length = 0;
    float P[3] = {0, 0, 0}, N[3] = {0, 0, 0};
    float Ci[3] = {0, 0, 0}, Oi[3] = {0, 0, 0}; // the hit's shading, when asked for
};

// A texture(), environment() or shadow() call's region and options, as its
// parameter list gives them ("blur", "sblur", "tblur", "width", "swidth",
// "twidth", "filter", "fill", "samples", "bias") and its channel (name[channel]).
struct VxSlLookup
{
    // texture()'s corners, all four the same for a point; the filter and the
    // options (channels read: 1 for a float result, 3 for a colour) of every lookup.
    VxTexLookup area;
    float samples = 0; // 0: the renderer's choice
    float bias = -1;   // negative: the renderer's default
    // environment() and shadow(): the direction or point, and the region's two sides.
    float D[3] = {}, dDdx[3] = {}, dDdy[3] = {};
};

// What the renderer gives a running shader.
class VxSlServices
{
public:
    virtual ~VxSlServices() = default;
    // Every light of the batch's points at P (lanes * 3 floats, or 3 when uniform).
    virtual void lights(const float* P, bool varying, int lanes, VxSlLights& out) = 0;
    // Into out, lookup.options.channels floats.
    virtual void texture(const std::string& name, int lane, const VxSlLookup& lookup, float* out) = 0;
    virtual void environment(const std::string& name, int lane, const VxSlLookup& lookup, float* out) = 0;
    // In a light: the share of its light from P - L that the surface point lane (lookup.D) does not get
    // (0: all of it), as shadow() gives it; "raytrace" traces the ray.
    virtual float shadow(const std::string& name, int lane, const VxSlLookup& lookup, const float L[3]) = 0;
    // Rays from the shading point of a lane, for trace(), transmission(), occlusion(),
    // indirectdiffuse() and gather(); what a renderer without a scene sees: nothing in the way.
    virtual void trace(int lane, const float P[3], const float R[3], float rgb[3])
    {
        (void)lane, (void)P, (void)R;
        rgb[0] = rgb[1] = rgb[2] = 0;
    }
    // bias: negative for the point's own.
    virtual void transmission(int lane, const float from[3], const float to[3], float bias, float rgb[3])
    {
        (void)lane, (void)from, (void)to, (void)bias;
        rgb[0] = rgb[1] = rgb[2] = 1;
    }
    virtual float occlusion(int lane, const float P[3], const float N[3], const VxSlCone& cone)
    {
        (void)lane, (void)P, (void)N, (void)cone;
        return 0;
    }
    virtual void indirectdiffuse(int lane, const float P[3], const float N[3], const VxSlCone& cone, float rgb[3])
    {
        (void)lane, (void)P, (void)N, (void)cone;
        rgb[0] = rgb[1] = rgb[2] = 0;
    }
    // Ray index (from 0) of the cone.samples rays around dir, its hit shaded when shade is set.
    virtual void gather(int lane, const float P[3], const float dir[3], const VxSlCone& cone, int index, bool shade,
                        VxSlGatherRay& ray);
    // The matrix that takes points from space from to space to; false for an unknown name.
    virtual bool spaceMatrix(const std::string& from, const std::string& to, float m[16]) = 0;
    // 0 at the near clipping plane, 1 at the far one.
    virtual float depth(const float P[3]) = 0;
    virtual void print(const std::string& text) = 0;
    // For attribute(), option(), rendererinfo() and the messages from the
    // point's other shaders (lightsource() from the light of the illuminance
    // loop, light its index), and textureinfo() of the map file: which is the
    // function's name, file empty but for textureinfo(). False when there is
    // no such value.
    virtual bool query(const std::string& which, const std::string& file, const std::string& name, int lane, int light,
                       VxSlQueryValue& out)
    {
        (void)which, (void)file, (void)name, (void)lane, (void)light, (void)out;
        return false;
    }
    // A warning the renderer says once per render.
    virtual void warning(const std::string& text) { print(text); }
};

class VxSlMachine
{
public:
    // capacity: the most points a batch holds.
    VxSlMachine(const VxSlProgram& program, int capacity);

    const VxSlProgram& program() const { return p; }
    int capacity() const { return cap; }
    // A global's storage, point after point (1, 3 or 16 floats each; one value if uniform); null when unused.
    float* global(const char* name);
    bool globalVarying(const char* name) const;
    // A parameter's value for the next runs: every element's floats, or strings.
    bool setParameter(const std::string& name, const std::vector<float>& floats);
    bool setParameter(const std::string& name, const std::vector<std::string>& strings);
    // An output parameter's value after a run, at a point.
    const float* output(const std::string& name, int lane) const;

    // Runs the program over points 0 to lanes - 1; false when it was stopped at the step limit.
    bool run(int lanes, VxSlServices& services);
    // With neighbours, lanes come in threes: a point, then the point one step du
    // along u, then one step dv along v, which Du and Dv difference.
    void setNeighbours(bool on) { neighbours = on; }
    // The most instructions one run executes (0: no limit), so that a shader that never ends stops.
    void setStepLimit(uint64_t steps) { stepLimit = steps; }

private:
    template <typename F> void elementwise(const int32_t* ops, int sources, F f);
    template <typename F> void perPoint(int dst, F f);
    void execute(const VxSlInstruction& in, const int32_t* ops, VxSlServices& services, size_t& pc);
    float* at(int reg, int lane) { return base[size_t(reg)] + size_t(lane) * step[size_t(reg)]; }
    float* at(int reg) { return base[size_t(reg)]; }
    int comps(int reg) const { return p.registers[size_t(reg)].components; }
    bool varying(int reg) const { return p.registers[size_t(reg)].varying; }
    uint8_t* mask(int level) { return &masks[size_t(level) * size_t(cap)]; }
    bool anyActive(int level) const;
    // Whether every point of the batch runs at the current level.
    bool allActive();
    void lightsAt(int Preg, VxSlServices& services);
    bool lightOn(int light, const std::string& category) const;

    const VxSlProgram& p;
    int cap;
    int n = 0;
    int level = 0;
    std::vector<size_t> offset;
    std::vector<float> storage;
    std::vector<float*> base;  // per register, into storage
    std::vector<size_t> step;  // per register: floats from one point's value to the next (0: uniform)
    std::vector<float> spread; // three operands' values, each as a point-by-point array of the destination's
    // The lights' directions, normalized, as the lights were last gathered.
    std::vector<float> lightDirs;
    std::vector<std::string> strings; // per register; used by string registers
    std::vector<uint8_t> masks;
    std::vector<float> parameterValues; // as set, per parameter register, one value
    std::vector<int> parameterOffset;   // per register into parameterValues, -1 if none
    VxSlLights lightResults;
    bool lightsValid = false;
    int lightsP = -1;
    // The illuminance loop being run.
    int light = -1;
    int illCategory = 0, illP = 0, illAxis = 0, illAngle = 0;
    uint32_t randomState = 1;
    uint64_t stepLimit = 0;
    bool neighbours = false;
    std::string scratch;
    // The library's: spline's control values at a point, a queried value, the warnings given.
    std::vector<float> splineValues;
    VxSlQueryValue queried;
    std::vector<size_t> warned;
    void library(const VxSlInstruction& in, const int32_t* ops, VxSlServices& services, size_t& pc);
    // The gather loop being run: per point its cone (no samples when it does
    // not gather) and the ray it is at; the queries it fills (what, register).
    struct Gathering
    {
        float P[3], dir[3];
        VxSlCone cone;
        VxSlGatherRay ray;
    };
    std::vector<Gathering> gathering;
    std::vector<std::pair<int, int>> gatherQueries;
    bool gatherShade = false;
    int gatherRays = 0, gatherRay = -1;
    void gatherStart(const VxSlInstruction& in, const int32_t* ops);
    // Casts each point's next ray (hits) or takes the last one's misses, selects
    // the points whose ray did so and fills their queries; false past the last ray.
    bool gatherSelect(bool hits, VxSlServices& services);
    // texture(), environment(), shadow(): their region at a point and their parameter list from operand first on.
    void lookup(const VxSlInstruction& in, const int32_t* ops, VxSlServices& services);
    void lookupOptions(const VxSlInstruction& in, const int32_t* ops, int first, int lane, VxSlLookup& out);
    VxSlLookup looked;
    bool query(const int32_t* ops, int lane, VxSlServices& services);
};

// f(point) for each active point, or once for a uniform destination.
template <typename F> void VxSlMachine::perPoint(int dst, F f)
{
    if (!varying(dst)) {
        f(0);
        return;
    }
    const uint8_t* m = mask(level);
    for (int i = 0; i < n; ++i)
        if (m[i])
            f(i);
}
