#pragma once

// How the image of a frame is named, for every command that writes frames:
// a run of '#' in the file's name is the frame number padded with zeros to
// the run's length ("a.####.png", frame 7: "a.0007.png"); a name without one
// takes the number in four digits before its extension ("a.png": "a.0007.png")
// when it names a sequence, and stays as it is otherwise. '#' in the folders
// is left alone. A negative number keeps its digits after the sign.

#include "vx3delight_export.h"

#include <string>

struct VxFrameNamePattern
{
    std::string prefix;  // before the number
    int width = 4;       // digits, zero-padded
    std::string suffix;  // after the number
    bool hashes = false; // the name has its own run of '#'
};

// Runs of '#' in the file's name; more than one has no meaning, and a
// command refuses such a name saying vxFrameNumberRunsProblem.
VX3DELIGHT_EXPORT int vxFrameNumberRuns(const std::string& name);
inline constexpr const char* vxFrameNumberRunsProblem =
    "the image name has more than one run of # (one run is the frame number)";
// Where the number goes; with several runs, the last one.
VX3DELIGHT_EXPORT VxFrameNamePattern vxFrameNamePattern(const std::string& name);
VX3DELIGHT_EXPORT std::string vxFrameImageName(const std::string& name, int frame, bool sequence);
