#include "imagelibrary.h"

#include "library.h"

#include <vector>

namespace {

#ifdef _WIN32
const char* const moduleName = "vx3delight_images.dll";
#else
const char* const moduleName = "libvx3delight_images.so";
#endif

// The folder of the library or program this code is part of, with its separator; empty when unknown.
std::string ownFolder()
{
#ifndef _WIN32
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) && info.dli_fname) {
        const std::string path = info.dli_fname;
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            return path.substr(0, slash + 1);
    }
#endif
    return std::string();
}

struct Loaded
{
    const VxImageLibrary* library = nullptr;
    std::string error;
};

Loaded load()
{
    Loaded out;
    // Beside this library first, then the build's library folder (programs
    // that carry the renderer themselves), then the loader's search path.
    std::vector<std::string> candidates = {ownFolder() + moduleName};
#ifdef VX_IMAGE_MODULE_DIR
    candidates.push_back(std::string(VX_IMAGE_MODULE_DIR "/") + moduleName);
#endif
    candidates.push_back(moduleName);
    // Never unloaded: texture systems it made outlive every render.
    static VxRtLibrary module;
    module.keep = true;
    std::string why;
    for (const std::string& path : candidates)
        if (module.load(path, why))
            break;
    if (!module.handle) {
        out.error = std::string("cannot load the image module ") + moduleName + ": " + why;
        return out;
    }
    auto entry = reinterpret_cast<VxImageLibraryEntry>(module.symbol(VX_IMAGE_LIBRARY_ENTRY));
    out.library = entry ? entry() : nullptr;
    if (!out.library)
        out.error = std::string(moduleName) + " is not the image module of this renderer";
    return out;
}

} // namespace

const VxImageLibrary* vxImageLibrary(std::string& error)
{
    static const Loaded loaded = load();
    if (!loaded.library)
        error = loaded.error;
    return loaded.library;
}
