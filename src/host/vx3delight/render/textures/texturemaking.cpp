/*
 * Carries out the RIB requests that make texture files. Textures, bumps and environments become a
 * VxTexMakeSpec handed to the image module; six cube faces are first joined into a temporary
 * lat-long file, which then serves as the input. Shadow maps are read and written here without
 * that module, and brick maps only draw a warning. Nothing is returned, so a failure shows only
 * through the error sink.
 */
#include "texturemaking.h"

#include "imagelibrary.h"
#include "shadowmap.h"
#include "texturemake.h"

#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

void report(const VxRiErrorSink& errors, int code, int severity, const std::string& text)
{
    if (errors)
        errors(code, severity, text.c_str());
}

// A std::string must not be built from a null pointer, so a missing argument becomes an empty
// string.
std::string text(const char* s) { return s ? s : ""; }

// Wrap modes as RIB names them; "" leaves the default of the kind.
std::string wrapMode(const char* request, const char* mode, const VxRiErrorSink& errors)
{
    const std::string m = text(mode);
    // The modes a texture file stores (texturemake.h), checked here: the making itself is in the image module.
    if (m.empty() || m == "periodic" || m == "clamp" || m == "black")
        return m;
    report(errors, VI_E_BADTOKEN, VI_E_WARNING,
           std::string(request) + ": unknown wrap mode \"" + m + "\", the default is used");
    return std::string();
}

void makeShadow(const VxRiArgs& a, const VxRiErrorSink& errors)
{
    VxRtShadowMap map;
    std::string error;
    // The write runs only after a read that succeeded, so error holds the reason of the one step
    // that failed.
    if (!map.read(text(a.s[0]), error) || !map.write(text(a.s[1]), error))
        report(errors, VI_E_BADFILE, VI_E_ERROR, "MakeShadow: " + error + "; the shadow map is not made");
}

} // namespace

bool vxRtIsTextureMaking(VxRiReq id)
{
    // The default case of the switch in vxRtMakeTexture takes whatever is left to be the cube-face
    // request, so an id added here needs a case of its own there.
    switch (id) {
    case VxRiReq::MakeTexture:
    case VxRiReq::MakeBump:
    case VxRiReq::MakeLatLongEnvironment:
    case VxRiReq::MakeCubeFaceEnvironment:
    case VxRiReq::MakeShadow:
    case VxRiReq::MakeBrickMap:
        return true;
    default:
        return false;
    }
}

void vxRtMakeTexture(VxRiReq id, const VxRiArgs& a, const VxRiParamList&, const VxRiErrorSink& errors)
{
    const char* request = VxRiRequest::of(id).name.data();
    if (id == VxRiReq::MakeBrickMap) {
        report(errors, VI_E_UNIMPLEMENT, VI_E_WARNING,
               "MakeBrickMap: the built-in renderer has no brick maps; \"" + text(a.s[0]) + "\" is not made");
        return;
    }
    if (id == VxRiReq::MakeShadow)
        return makeShadow(a, errors);
    VxTexMakeSpec spec;
    std::string cube;
    switch (id) {
    case VxRiReq::MakeTexture:
    case VxRiReq::MakeBump:
        spec.input = text(a.s[0]);
        spec.output = text(a.s[1]);
        spec.smode = wrapMode(request, a.s[2], errors);
        spec.tmode = wrapMode(request, a.s[3], errors);
        break;
    case VxRiReq::MakeLatLongEnvironment:
        spec.kind = VxTexMakeKind::EnvLatl;
        spec.input = text(a.s[0]);
        spec.output = text(a.s[1]);
        break;
    default: {
        spec.kind = VxTexMakeKind::EnvLatl;
        spec.output = text(a.s[6]);
        const std::filesystem::path target(spec.output);
        // The temporary file sits beside the target, with the process id keeping two processes
        // apart: "maps/env.tex" in process 42 gives "maps/.env.tex.faces42.exr".
        cube =
            (target.parent_path() / ("." + target.filename().string() + ".faces" + std::to_string(::getpid()) + ".exr"))
                .string();
        std::string error;
        const VxImageLibrary* library = vxImageLibrary(error);
        const std::string names[6] = {text(a.s[0]), text(a.s[1]), text(a.s[2]),
                                      text(a.s[3]), text(a.s[4]), text(a.s[5])};
        if (!library || !library->cubeFacesToLatLong(names, a.f[0], cube, error)) {
            report(errors, VI_E_BADFILE, VI_E_ERROR, std::string(request) + ": " + error + "; the map is not made");
            std::error_code ec;
            std::filesystem::remove(cube, ec);
            return;
        }
        spec.input = cube;
        break;
    }
    }
    std::string error;
    const VxImageLibrary* library = vxImageLibrary(error);
    if (!library || !library->makeTexture(spec, error))
        report(errors, VI_E_BADFILE, VI_E_ERROR,
               std::string(request) + ": " + error + "; \"" + spec.output + "\" is not made");
    // Only the cube-face request sets cube. Its file goes whether or not the making succeeded, and
    // the error_code form keeps a failed removal from throwing.
    if (!cube.empty()) {
        std::error_code ec;
        std::filesystem::remove(cube, ec);
    }
}
