#pragma once

// Files are written beside their name and renamed over it, so that no partial
// file is ever left under the name. A name that is a device or a pipe
// (/dev/null, a FIFO) is written to directly instead: a rename would replace
// it with a plain file, for every program of the machine.

#include <filesystem>
#include <string>

inline bool vxWritesInPlace(const std::string& name)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(name, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}
