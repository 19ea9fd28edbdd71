#pragma once

// What the shading VM tests share: compiling source text to a program, a
// renderer stand-in for the VM's requests, and scenes built from RIB text.

#include "render/rtmath.h"
#include "render/scene/scenebuilder.h"
#include "render/shading/slvm.h"
#include "ri/riconditions.h"
#include "sl/slprogram.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vxshading {

// The program of a shader's source; fails the test (and gives an empty program) when it does not compile.
VxSlProgram compile(const std::string& source);

// Ci of a surface shader run over four points at once: s = 0, 0.25, 0.5, 0.75,
// t = 1 - s, P = (s, 0, 5), N = (0, 0, 1); zeros when it does not compile.
using Rgb = std::array<double, 3>;
std::array<Rgb, 4> shadeFourPoints(const std::string& source, VxSlServices& services);

// Answers a running shader with fixed lights, a space "myspace" translated by
// (1, 2, 3) from the world, textures of the colour (s, t, 0) at the region's
// centre, environments of the colour D, the fill past a third channel, and a
// depth of z / 10.
class TestServices : public VxSlServices
{
public:
    struct Light
    {
        std::string category;
        float Cl[3];
        float L[3];
        bool ambient = false;
    };
    std::vector<Light> lightList;
    std::vector<std::string> printed;

    void lights(const float* P, bool varying, int lanes, VxSlLights& out) override;
    void texture(const std::string& name, int lane, const VxSlLookup& lookup, float* out) override;
    void environment(const std::string& name, int lane, const VxSlLookup& lookup, float* out) override;
    float shadow(const std::string& name, int lane, const VxSlLookup& lookup, const float L[3]) override;
    bool spaceMatrix(const std::string& from, const std::string& to, float m[16]) override;
    float depth(const float P[3]) override;
    void print(const std::string& text) override;
};

// A scene read from RIB text by the scene builder.
struct Scene
{
    std::vector<std::string> errors;
    VxRiSceneBuilder builder{[this](int, int, const char* text) { errors.push_back(text); }};
    VxRiConditions conditions{builder, [this](int, int, const char* text) { errors.push_back(text); }};

    explicit Scene(const std::string& rib);
    const VxRiScene& scene() const { return builder.scene(); }
};

// While it lives, DELIGHT names the build's home, where a render finds the standard shaders.
class BuildHome
{
public:
    BuildHome();
    ~BuildHome();
    BuildHome(const BuildHome&) = delete;
    BuildHome& operator=(const BuildHome&) = delete;

private:
    std::string saved;
    bool had = false;
};

// Hand-written shaders compiled into a test's own folder, which is first on
// the shader and texture search paths, run by the renderer's shading at the
// points camera rays hit.
class ShaderRender : public ::testing::Test
{
protected:
    void SetUp() override;

    // Compiles source into dir/<name>.sdl, as shaderdl does; without program, as version 1 has it.
    void install(const std::string& name, const std::string& source, bool program = true);

    struct Shot
    {
        bool hit = false;
        VxVec3 P, Ci, Oi;
    };
    // Shades the point the camera ray through (x, y) on the z = 1 plane hits, for each (x, y).
    std::vector<Shot> shoot(const std::string& world, const std::vector<std::array<float, 2>>& at);

    std::string dir;
    float pixel = 0; // with a size, the rays carry differentials
    std::vector<std::string> messages;
    BuildHome home;
};

// Writes text to path (a test's own temporary folder).
void writeFile(const std::string& path, const std::string& text);

} // namespace vxshading
