#pragma once

// The shading VM: runs a compiled shader's program (sl/slprogram.h) over a
// batch of shading points at once. Uniform registers hold one value, varying
// ones a value per point; every instruction loops over the points its run
// mask lets through. A machine is made once per program and thread and
// reused for every batch: running allocates nothing.
//
// Spaces: "current" is the renderer's world space; a shader's own "shader"
// space and the object's "object" space come from whoever binds it.

#include "sl/slprogram.h"
#include "sllibrary.h"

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

// What the renderer gives a running shader.
class VxSlServices
{
public:
    virtual ~VxSlServices() = default;
    // Every light of the batch's points at P (lanes * 3 floats, or 3 when uniform).
    virtual void lights(const float* P, bool varying, int lanes, VxSlLights& out) = 0;
    virtual void texture(const std::string& name, int lane, float s, float t, float rgb[3]) = 0;
    virtual void environment(const std::string& name, int lane, const float D[3], float rgb[3]) = 0;
    // In a light: how much of it reaches the surface point lane from a light at P - L.
    virtual float shadow(const std::string& name, int lane, const float P[3], const float L[3]) = 0;
    // The matrix that takes points from space from to space to; false for an unknown name.
    virtual bool spaceMatrix(const std::string& from, const std::string& to, float m[16]) = 0;
    // 0 at the near clipping plane, 1 at the far one.
    virtual float depth(const float P[3]) = 0;
    virtual void print(const std::string& text) = 0;
    // For attribute(), option(), rendererinfo() and the messages from the
    // point's other shaders (lightsource() from the light of the illuminance
    // loop, light its index): which is the function's name; file is empty
    // (textureinfo()'s map, which is not answered yet). False when there is no
    // such value.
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
    void library(const VxSlInstruction& in, const int32_t* ops, VxSlServices& services, size_t pc);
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
