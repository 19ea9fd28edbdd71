#pragma once

#include "vx3delightdll.h"

#include <functional>
#include <string>
#include <vector>

namespace vx3dtest {

// What an error handler was told.
struct Reported
{
    int code;
    int severity;
    std::string text;
};

// A plain function, as VtErrorHandler must be; it records into reported().
void recordError(VtInt code, VtInt severity, const char* message);
std::vector<Reported>& reported();

std::string readFile(const QString& path);

// Runs calls inside a fresh RIB context and returns what follows the header
// (the header itself is checked).
std::string ribOf(const std::function<void(Vx3DelightDll&)>& calls);

// 0x followed by lower-case hexadecimal, computed apart from the library.
std::string hexOf(const void* pointer);

// Floats that are hard to write so that they read back bit for bit: the
// extremes, denormals, -0, neighbours of 1, values past 2^24, infinities and NaN.
std::vector<float> awkwardFloats();

} // namespace vx3dtest
