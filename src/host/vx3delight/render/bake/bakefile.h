#pragma once

// Bake files: what a texture-space bake of a surface leaves for tdlmake to
// turn into an image (docs/bake-format.md). A text header line, then blocks
// of samples, each (s, t, value...) in little-endian 32-bit floats. Plain C++
// without dependencies, so that the renderer, tdlmake and the fuzzer share it.

#include <cstddef>
#include <string>
#include <vector>

struct VxBakeData
{
    static constexpr int version = 1;
    static constexpr int maxResolution = 16384;
    static constexpr int maxChannels = 4;

    int width = 0;  // the bake's resolution in s
    int height = 0; // and in t
    int channels = 3;
    // (s, t, channels values) per sample, the samples of all blocks in file order.
    std::vector<float> samples;

    size_t sampleCount() const { return channels > 0 ? samples.size() / size_t(2 + channels) : 0; }
};

// Reads a whole bake file's bytes; false with a one-line reason when they are
// not a complete bake of this version.
bool vxParseBake(const unsigned char* bytes, size_t size, VxBakeData& bake, std::string& error);
bool vxReadBakeFile(const std::string& path, VxBakeData& bake, std::string& error);

// The bytes of a bake file: the header and one block per entry of blocks.
std::string vxEncodeBake(int width, int height, int channels, const std::vector<std::vector<float>>& blocks);
// Writes the header and one block per entry of blocks (each a whole number of samples).
bool vxWriteBakeFile(const std::string& path, int width, int height, int channels,
                     const std::vector<std::vector<float>>& blocks, std::string& error);
