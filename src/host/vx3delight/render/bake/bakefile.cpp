/*
 * Reads and writes bake files: the parser and the encoder mirror each other on bytes in memory,
 * and two thin functions around them do the file access. Numbers are taken apart and put together
 * lowest byte first, so the files do not depend on the machine's byte order. A reader gets either
 * a complete bake or a reason, and on failure its VxBakeData is left as it was.
 */
#include "bakefile.h"

#include "vxfilewrite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char blockTag[4] = {'S', 'M', 'P', 'L'};

uint32_t readU32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xff));
}

float readF32(const unsigned char* p)
{
    // The bits are copied, not read through a cast pointer, which would break the aliasing rules.
    const uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A decimal in [1, limit] followed by one space or the newline.
bool readNumber(const unsigned char*& p, const unsigned char* end, int limit, char after, int& value)
{
    // The limit is tested after each digit, so v cannot overflow however many follow: with limit
    // 16384, "99999999" is refused at its fifth digit.
    long v = 0;
    const unsigned char* start = p;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > limit)
            return false;
        ++p;
    }
    if (p == start || p == end || *p != after || v < 1)
        return false;
    ++p;
    value = int(v);
    return true;
}

} // namespace

bool vxParseBake(const unsigned char* bytes, size_t size, VxBakeData& bake, std::string& error)
{
    const unsigned char* p = bytes;
    const unsigned char* end = bytes + size;
    static const char magic[] = "VXBAKE ";
    const size_t magicSize = sizeof magic - 1;
    if (size < magicSize || std::memcmp(p, magic, magicSize) != 0) {
        error = "not a bake file";
        return false;
    }
    p += magicSize;
    int version = 0;
    VxBakeData out;
    if (!readNumber(p, end, 1000, ' ', version)) {
        error = "bad bake header";
        return false;
    }
    // Checked before the fields behind it, so that a file of another version is told apart from a
    // damaged header.
    if (version != VxBakeData::version) {
        error = "bake file version " + std::to_string(version) + " is not supported";
        return false;
    }
    if (!readNumber(p, end, VxBakeData::maxResolution, ' ', out.width) ||
        !readNumber(p, end, VxBakeData::maxResolution, ' ', out.height) ||
        !readNumber(p, end, VxBakeData::maxChannels, '\n', out.channels)) {
        error = "bad bake header";
        return false;
    }
    const size_t record = size_t(2 + out.channels) * 4;
    // A header with no blocks behind it is accepted, as a bake without samples.
    while (p < end) {
        if (size_t(end - p) < 8 || std::memcmp(p, blockTag, 4) != 0) {
            error = "truncated or damaged bake file";
            return false;
        }
        const uint32_t count = readU32(p + 4);
        p += 8;
        // Dividing what is left avoids a product that could overflow, and bounds the reservation
        // below by the file's real size: with 3 channels a record takes 20 bytes, so 100 bytes
        // left allow a count of at most 5.
        if (count > size_t(end - p) / record) {
            error = "truncated bake file";
            return false;
        }
        const size_t floats = size_t(count) * (2 + out.channels);
        out.samples.reserve(out.samples.size() + floats);
        for (size_t i = 0; i < floats; ++i, p += 4) {
            const float v = readF32(p);
            if (!std::isfinite(v)) {
                error = "bake file holds a value that is not a number";
                return false;
            }
            out.samples.push_back(v);
        }
    }
    bake = std::move(out);
    return true;
}

bool vxReadBakeFile(const std::string& path, VxBakeData& bake, std::string& error)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = "cannot open \"" + path + "\"";
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 at the end of the file and on an error alike; the stream's error flag tells
    // them apart.
    if (std::ferror(f.get())) {
        error = "cannot read \"" + path + "\"";
        return false;
    }
    if (!vxParseBake(bytes.data(), bytes.size(), bake, error)) {
        error = "\"" + path + "\": " + error;
        return false;
    }
    return true;
}

std::string vxEncodeBake(int width, int height, int channels, const std::vector<std::vector<float>>& blocks)
{
    std::string out = "VXBAKE " + std::to_string(VxBakeData::version) + " " + std::to_string(width) + " " +
                      std::to_string(height) + " " + std::to_string(channels) + "\n";
    // A channel count below zero is taken as zero, so the divisor is at least 2. Floats beyond the
    // last whole sample are dropped: 12 floats at 3 channels give a count of 2 and 10 floats
    // written.
    const size_t record = size_t(2 + std::max(channels, 0));
    for (const std::vector<float>& block : blocks) {
        out.append(blockTag, 4);
        writeU32(out, uint32_t(block.size() / record));
        for (size_t i = 0; i < block.size() / record * record; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &block[i], sizeof bits);
            writeU32(out, bits);
        }
    }
    return out;
}

bool vxWriteBakeFile(const std::string& path, int width, int height, int channels,
                     const std::vector<std::vector<float>>& blocks, std::string& error)
{
    // These are the parser's own limits, checked before the file is touched, so no header is
    // written that it would refuse.
    if (width < 1 || height < 1 || width > VxBakeData::maxResolution || height > VxBakeData::maxResolution ||
        channels < 1 || channels > VxBakeData::maxChannels) {
        error = "bad bake resolution or channels";
        return false;
    }
    std::string why;
    if (!vxWriteFile(path, vxEncodeBake(width, height, channels, blocks), why)) {
        error = "cannot write \"" + path + "\": " + why;
        return false;
    }
    return true;
}
