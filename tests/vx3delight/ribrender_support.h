#pragma once

// Renders RIB text through the scene builder and the built-in renderer, as a
// RIB file reaches a render context, and reads back the image the "file"
// display wrote: what the primitive tests measure coverage on.

#include <string>
#include <vector>

namespace vxribrender {

struct Picture
{
    int width = 0, height = 0;
    std::vector<float> rgba;

    float alpha(int x, int y) const { return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3]; }
    // Summed alpha: the covered area in pixels.
    double coverage() const;
};

// An orthographic camera over [-half, half] in x and y at size × size pixels,
// samples × samples per pixel through a one-pixel box filter.
std::string orthographic(int size, float half, int samples);

// Renders prologue, then world between WorldBegin and WorldEnd under the
// surface (none when empty); what the renderer reports goes to errors.
Picture render(const std::string& prologue, const std::string& world, std::vector<std::string>& errors,
               const std::string& surface = "constant");

// A world and the area it must cover, in square units of the view that
// expectAreas renders: 64 pixels over [-10, 10] in x and y, 4 × 4 samples,
// the world 20 units in front of the camera.
struct AreaCase
{
    const char* what;
    std::string world;
    double area;
};

// Each case renders without a message and covers its area to within the
// fraction tolerance of it and a pixel.
void expectAreas(const std::vector<AreaCase>& cases, double tolerance = 0.01);

} // namespace vxribrender
