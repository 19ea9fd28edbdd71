/*
 * Splits an image name into the text before and after its frame number and puts the number in
 * between; only the part after the last slash or backslash counts.
 */
#include "framename.h"

#include <cstdlib>

namespace {

size_t nameStart(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

int vxFrameNumberRuns(const std::string& name)
{
    const size_t start = nameStart(name);
    int runs = 0;
    for (size_t i = start; i < name.size(); ++i)
        if (name[i] == '#' && (i == start || name[i - 1] != '#'))
            ++runs;
    return runs;
}

VxFrameNamePattern vxFrameNamePattern(const std::string& name)
{
    VxFrameNamePattern p;
    const size_t start = nameStart(name);
    const size_t last = name.rfind('#');
    if (last != std::string::npos && last >= start) {
        size_t first = last;
        while (first > start && name[first - 1] == '#')
            --first;
        p.prefix = name.substr(0, first);
        p.width = int(last - first + 1);
        p.suffix = name.substr(last + 1);
        p.hashes = true;
        return p;
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start) {
        p.prefix = name + '.';
    } else {
        // The dot goes into both halves, as it stands on either side of the number: "a.png" gives
        // "a." and ".png".
        p.prefix = name.substr(0, dot + 1);
        p.suffix = name.substr(dot);
    }
    return p;
}

std::string vxFrameImageName(const std::string& name, int frame, bool sequence)
{
    const VxFrameNamePattern p = vxFrameNamePattern(name);
    if (!p.hashes && !sequence)
        return name;
    // Widened first, because the absolute value of the smallest int does not fit an int. Padding
    // leaves the sign out, so -7 at width 4 gives "-0007"; a longer number is kept whole.
    std::string digits = std::to_string(std::abs(static_cast<long long>(frame)));
    if (int(digits.size()) < p.width)
        digits.insert(0, size_t(p.width) - digits.size(), '0');
    return p.prefix + (frame < 0 ? "-" : "") + digits + p.suffix;
}
