#pragma once

// What the shading VM tests share: compiling source text to a program, a
// renderer stand-in for the VM's requests, and scenes built from RIB text.

#include "render/scene/scenebuilder.h"
#include "render/shading/slvm.h"
#include "ri/riconditions.h"
#include "sl/slprogram.h"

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
// (1, 2, 3) from the world, textures of the colour (s, t, 0) and a depth of z / 10.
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
    void texture(const std::string& name, int lane, float s, float t, float rgb[3]) override;
    void environment(const std::string& name, int lane, const float D[3], float rgb[3]) override;
    float shadow(const std::string& name, int lane, const float P[3], const float L[3]) override;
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

// Writes text to path (a test's own temporary folder).
void writeFile(const std::string& path, const std::string& text);

} // namespace vxshading
