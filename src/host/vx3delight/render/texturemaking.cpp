/*
 * Carries out the texture-making requests of a scene by turning their arguments into a job for
 * vxMakeTexture or VxRtShadowMap. Cube faces take a detour: they are resampled into a temporary
 * lat-long image, which then goes through the same path as an ordinary lat-long environment and is
 * deleted afterwards. Failures go to the error sink and end only the request concerned. Callers
 * ask vxRtIsTextureMaking first, because the maker treats any request it does not name as a cube.
 */
#include "texturemaking.h"

#include "shadowmap.h"
#include "texturemake.h"

#include <OpenImageIO/imagebuf.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

void report(const VxRiErrorSink& errors, int code, int severity, const std::string& text)
{
    if (errors)
        errors(code, severity, text.c_str());
}

// Missing string arguments arrive as null, from which a std::string must not be built.
std::string text(const char* s) { return s ? s : ""; }

// Wrap modes as RIB names them; "" leaves the default of the kind.
std::string wrapMode(const char* request, const char* mode, const VxRiErrorSink& errors)
{
    const std::string m = text(mode);
    if (m.empty() || vxTexIsWrapMode(m))
        return m;
    report(errors, VI_E_BADTOKEN, VI_E_WARNING,
           std::string(request) + ": unknown wrap mode \"" + m + "\", the default is used");
    return std::string();
}

// One face of a cube: the axis it looks down, its right and up directions.
struct Face
{
    float forward[3], right[3], up[3];
};

// The order must match the six file arguments, since one index picks both the face and its image.
const Face faces[6] = {
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // px
    {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  // nx
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  // py
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  // ny
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   // pz
    {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, // nz
};

float dot3(const float a[3], const float d[3]) { return a[0] * d[0] + a[1] * d[1] + a[2] * d[2]; }

// The six faces as one lat-long image in OpenImageIO's layout (+y up, the
// image's centre looking down +z, s growing towards -x), written to latlong.
bool cubeToLatLong(const VxRiArgs& a, const std::string& latlong, std::string& error)
{
    OIIO::ImageBuf images[6];
    int channels = 4;
    for (int k = 0; k < 6; ++k) {
        images[k].reset(text(a.s[k]));
        if (!images[k].read(0, 0, true, OIIO::TypeDesc::FLOAT)) {
            error = "cannot read \"" + text(a.s[k]) + "\": " + images[k].geterror();
            return false;
        }
        // The smallest channel count among the faces, at most 4, is used for all of them.
        channels = std::min(channels, images[k].nchannels());
    }
    // Four faces span the horizon and two the height, so faces 256 wide give 1024 by 512. The
    // first face alone sets the size.
    const int size = std::max(1, images[0].spec().width);
    const int width = 4 * size, height = 2 * size;
    const float fov = a.f[0] > 0 && a.f[0] < 180 ? a.f[0] : 90;
    // Dividing by 360 turns the full angle in degrees into half of it in radians. At 90 degrees
    // the scale is 1; a field of view outside (0, 180) is taken as 90.
    const float scale = 1 / std::tan(fov * float(M_PI) / 360);
    OIIO::ImageBuf out(OIIO::ImageSpec(width, height, channels, OIIO::TypeDesc::FLOAT));
    std::vector<float> pixel(static_cast<size_t>(channels), 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float s = (float(x) + 0.5f) / float(width), t = (float(y) + 0.5f) / float(height);
            const float phi = (s - 0.5f) * 2 * float(M_PI), theta = (0.5f - t) * float(M_PI);
            const float d[3] = {-std::cos(theta) * std::sin(phi), std::sin(theta), std::cos(theta) * std::cos(phi)};
            int best = 0;
            // The face most nearly facing d wins, and ties keep the earlier one. For a unit vector
            // the winning dot product is at least about 0.577, so the division by depth cannot hit
            // zero.
            for (int k = 1; k < 6; ++k)
                if (dot3(faces[k].forward, d) > dot3(faces[best].forward, d))
                    best = k;
            const Face& f = faces[best];
            const float depth = dot3(f.forward, d);
            const float u = dot3(f.right, d) / depth * scale, v = dot3(f.up, d) / depth * scale;
            // Maps -1..1 to 0..1, with v flipped because image rows run downwards. On pz, d =
            // (0.6, 0, 0.8) gives u = 0.75 and so 0.875 at 90 degrees. Clamping covers points past
            // the edge when faces are narrower.
            images[best].interppixel_NDC((u + 1) / 2, (1 - v) / 2, pixel.data(), OIIO::ImageBuf::WrapClamp);
            out.setpixel(x, y, pixel.data(), channels);
        }
    if (!out.write(latlong, OIIO::TypeDesc::FLOAT, "openexr")) {
        error = "cannot write \"" + latlong + "\": " + out.geterror();
        return false;
    }
    return true;
}

void makeShadow(const VxRiArgs& a, const VxRiErrorSink& errors)
{
    VxRtShadowMap map;
    std::string error;
    // Writing is attempted only after a successful read, so error describes whichever step failed.
    if (!map.read(text(a.s[0]), error) || !map.write(text(a.s[1]), error))
        report(errors, VI_E_BADFILE, VI_E_ERROR, "MakeShadow: " + error + "; the shadow map is not made");
}

} // namespace

// A request added here also needs its own case in vxRtMakeTexture, or it would be handled as cube
// faces.
bool vxRtIsTextureMaking(VxRiReq id)
{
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
        // The temporary file sits beside the target, and the process id keeps two renders making
        // the same map apart: "maps/sky.tx" gives "maps/.sky.tx.faces42.exr" for process 42.
        cube =
            (target.parent_path() / ("." + target.filename().string() + ".faces" + std::to_string(::getpid()) + ".exr"))
                .string();
        std::string error;
        if (!cubeToLatLong(a, cube, error)) {
            report(errors, VI_E_BADFILE, VI_E_ERROR, std::string(request) + ": " + error + "; the map is not made");
            // A failed write may leave part of the file behind. The error_code form does not throw
            // if there is nothing to remove.
            std::error_code ec;
            std::filesystem::remove(cube, ec);
            return;
        }
        spec.input = cube;
        break;
    }
    }
    std::string error;
    if (!vxMakeTexture(spec, error))
        report(errors, VI_E_BADFILE, VI_E_ERROR,
               std::string(request) + ": " + error + "; \"" + spec.output + "\" is not made");
    // Runs whether or not the map was made; cube is empty for the other kinds.
    if (!cube.empty()) {
        std::error_code ec;
        std::filesystem::remove(cube, ec);
    }
}
