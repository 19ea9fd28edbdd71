/*
 * Checks the names and parameters of scene requests against tables of what the built-in renderer
 * supports, and reports the rest through the caller's error sink. Options, attributes, hiders,
 * projections and imagers share one path: check finds the group by name, then checkKeys goes over
 * the parameters given with it. Surfaces and lights are looked up among the shaders instead. The
 * boolean tells the caller whether the name was accepted, not whether every parameter was.
 */
#include "capabilities.h"

#include "shading.h"

#include <string>
#include <string_view>

namespace {

// One supported name with the parameters known under it. The list does not own its array of
// strings, which lives as long as the table because the tables are initialised in place at
// namespace scope.
struct Group
{
    const char* name;
    std::initializer_list<const char*> keys;
};

const Group options[] = {
    {"render", {"bucketorder", "stopper_function", "standardatmosphere"}},
    {"limits", {"bucketsize", "threads", "gridsize", "eyesplits", "texturememory", "othreshold"}},
    // The RIB reader reads archives along "archive"; a render context reads none.
    {"searchpath", {"shader", "texture", "archive"}},
    {"trace", {"maxdepth", "maxdiffusedepth", "maxspeculardepth"}},
    {"statistics", {"progresscallback"}},
};

const Group attributes[] = {
    {"identifier", {"name"}},
    {"trace", {"bias", "maxdiffusedepth", "maxspeculardepth", "displacements"}},
    {"visibility", {"camera", "transmission", "diffuse", "specular", "photon", "trace"}},
    {"cull", {"hidden", "backfacing"}},
    {"dice", {"rasterorient", "roundcurve"}},
    {"trimcurve", {"sense"}},
    {"displacementbound", {"sphere", "coordinatesystem"}},
};

const Group hiders[] = {
    {"raytrace", {"progressive", "editable", "jitter"}},
    {"hidden", {"jitter", "depthfilter"}},
};

// An empty key list accepts the name but no parameter, so any parameter given to "orthographic" is
// reported.
const Group projections[] = {
    {"perspective", {"fov"}},
    {"orthographic", {}},
};

const Group imagers[] = {
    {"", {}},
    {"background", {"bgcolor", "background"}},
};

// An empty sink drops the message. The text is valid only during the call, so a sink that keeps it
// must copy it.
void report(const VxRiErrorSink& errors, int code, int severity, const std::string& text)
{
    if (errors)
        errors(code, severity, text.c_str());
}

template <size_t N> const Group* findGroup(const Group (&table)[N], std::string_view name)
{
    for (const Group& g : table)
        if (name == g.name)
            return &g;
    return nullptr;
}

// Reports the parameters the group does not know; true when it knows them all.
bool checkKeys(const Group& group, const char* request, const VxRiParamList& params, const VxRiErrorSink& errors)
{
    bool all = true;
    for (int i = 0; i < params.size(); ++i) {
        const std::string_view key = params[i].decl.name;
        bool known = false;
        for (const char* k : group.keys)
            known = known || key == k;
        if (!known) {
            // The loop goes on after an unknown key, so each one gets its own warning.
            all = false;
            report(errors, VI_E_UNIMPLEMENT, VI_E_WARNING,
                   std::string(request) + " \"" + group.name + "\" \"" + std::string(key) +
                       "\": not supported by the built-in renderer, ignored");
        }
    }
    return all;
}

template <size_t N>
bool check(const Group (&table)[N], const char* request, const char* name, const VxRiParamList& params,
           const VxRiErrorSink& errors, const char* consequence)
{
    const Group* g = findGroup(table, name ? name : "");
    if (!g) {
        report(errors, VI_E_UNIMPLEMENT, VI_E_WARNING,
               std::string(request) + " \"" + (name ? name : "") + "\": not supported by the built-in renderer, " +
                   consequence);
        return false;
    }
    // Unknown parameters do not fail the request: Option "limits" with "gridsize" and "foo" gives
    // one warning, for "foo", and still returns true.
    checkKeys(*g, request, params, errors);
    return true;
}

} // namespace

bool vxRtCheckOption(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors)
{
    // The user's own values, of any name, which conditional blocks read.
    if (name && std::string_view(name) == "user")
        return true;
    return check(options, "Option", name, params, errors, "ignored");
}

bool vxRtCheckAttribute(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors)
{
    if (name && std::string_view(name) == "user")
        return true;
    return check(attributes, "Attribute", name, params, errors, "ignored");
}

bool vxRtCheckHider(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors)
{
    return check(hiders, "Hider", name, params, errors, "the ray tracer renders the frame");
}

bool vxRtCheckProjection(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors)
{
    return check(projections, "Projection", name, params, errors, "ignored");
}

bool vxRtCheckImager(const char* name, const VxRiParamList& params, const VxRiErrorSink& errors)
{
    return check(imagers, "Imager", name, params, errors, "ignored");
}

// A null or empty name passes without a message, whereas vxRtCheckLight reports a null one. An
// unknown shader is reported as an error, not as the warning the tables give.
bool vxRtCheckSurface(const char* name, const VxRiErrorSink& errors)
{
    if (!name || !*name || vxRtIsSurfaceShader(name))
        return true;
    report(errors, VI_E_NOFILE, VI_E_ERROR,
           std::string("Surface \"") + name + "\": no such shader, the surface is shaded as \"defaultsurface\"");
    return false;
}

bool vxRtCheckLight(const char* name, const VxRiErrorSink& errors)
{
    if (name && vxRtIsLightShader(name))
        return true;
    // A null name gets here without reaching the shader lookup, and is printed as empty because
    // appending a null pointer to a std::string is undefined.
    report(errors, VI_E_NOFILE, VI_E_ERROR,
           std::string("LightSource \"") + (name ? name : "") + "\": no such shader, the light gives no light");
    return false;
}
