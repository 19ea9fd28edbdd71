#pragma once

// A shared library loaded at run time (display drivers, the image module),
// unloaded with the object unless kept.

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

struct VxRtLibrary
{
    void* handle = nullptr;
    bool keep = false; // stays loaded for the rest of the process

    // False with the loader's reason in error.
    bool load(const std::string& path, std::string& error)
    {
#ifdef _WIN32
        handle = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
        if (!handle)
            error = "cannot be loaded";
#else
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            error = why ? why : "unknown reason";
        }
#endif
        return handle != nullptr;
    }

    void* symbol(const char* name) const
    {
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
        return dlsym(handle, name);
#endif
    }

    VxRtLibrary() = default;
    VxRtLibrary(const VxRtLibrary&) = delete;
    VxRtLibrary& operator=(const VxRtLibrary&) = delete;
    ~VxRtLibrary()
    {
        if (!handle || keep)
            return;
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle));
#else
        dlclose(handle);
#endif
    }
};
