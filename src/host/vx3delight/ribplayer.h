#pragma once

// Plays RIB into the current context of a renderer: a VxRiTarget that hands
// each request read by a VxRibReader to the renderer's Vi* procedures, which
// resolve and check it as they do any call. vxPlayRibFile reads a file that
// way, so a RIB file renders (or is written again) as if its requests had
// been called; ReadArchive is read in place, archives inside archives too.
//
// The renderer does not know where the file was, so names that resolve
// against the file's folder are passed on as absolute paths: relative
// "searchpath" entries, and file references (textures, shadow maps) that
// name an existing file. Numbered light handles belong to the file: they
// are mapped to the handles the renderer hands out.
//
// Header-only so that it adds no source to the library's build list.

#include "ri/ribreader.h"
#include "vxrenderer.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

class VxRibPlayer : public VxRiTarget
{
public:
    explicit VxRibPlayer(VxRenderer& renderer) : ri(renderer) {}

    // The reader whose file names are resolved; without one names pass unchanged.
    void setReader(const VxRibReader* r) { reader = r; }
    // Renames the image of the file's main "file" display (one whose name has
    // no leading "+"), so a RIB file can be rendered to an image of the caller's.
    void setFileDisplayName(const std::string& name) { fileDisplayName = name; }
    // Where a map the file names but that is nowhere to be found is reported, as an error.
    void setErrorSink(VxRiErrorSink sink) { errors = std::move(sink); }

    void declare(const char* name, const char* declaration) override { ri.ViDeclare(name, declaration); }
    void option(const char* name, const VxRiParamList& params) override
    {
        if (std::strcmp(name, "searchpath") == 0)
            forwardSearchPaths(params);
        else
            forward(params);
        ri.ViOptionV(name, n(), t(), v());
    }
    void attribute(const char* name, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViAttributeV(name, n(), t(), v());
    }
    void attributeBegin() override { ri.ViAttributeBegin(); }
    void attributeEnd() override { ri.ViAttributeEnd(); }
    void transformBegin() override { ri.ViTransformBegin(); }
    void transformEnd() override { ri.ViTransformEnd(); }
    void identity() override { ri.ViIdentity(); }
    void transform(const float m[4][4]) override { ri.ViTransform(const_cast<float(*)[4]>(m)); }
    void concatTransform(const float m[4][4]) override { ri.ViConcatTransform(const_cast<float(*)[4]>(m)); }
    void translate(float dx, float dy, float dz) override { ri.ViTranslate(dx, dy, dz); }
    void rotate(float angle, float dx, float dy, float dz) override { ri.ViRotate(angle, dx, dy, dz); }
    void scale(float sx, float sy, float sz) override { ri.ViScale(sx, sy, sz); }
    void coordinateSystem(const char* space) override { ri.ViCoordinateSystem(space); }

    void format(int xres, int yres, float aspect) override { ri.ViFormat(xres, yres, aspect); }
    void screenWindow(float l, float r, float b, float top) override { ri.ViScreenWindow(l, r, b, top); }
    void clipping(float hither, float yon) override { ri.ViClipping(hither, yon); }
    void cropWindow(float x0, float x1, float y0, float y1) override { ri.ViCropWindow(x0, x1, y0, y1); }
    void projection(const char* name, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViProjectionV(name, n(), t(), v());
    }
    void pixelSamples(float xs, float ys) override { ri.ViPixelSamples(xs, ys); }
    void pixelFilter(VxRiFilterFunc function, float xw, float yw) override { ri.ViPixelFilter(function, xw, yw); }
    void exposure(float gain, float gamma) override { ri.ViExposure(gain, gamma); }
    void shadingRate(float size) override { ri.ViShadingRate(size); }
    void shutter(float open, float close) override { ri.ViShutter(open, close); }
    void sides(int sides) override { ri.ViSides(sides); }
    void hider(const char* name, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViHiderV(name, n(), t(), v());
    }
    // What a display writes is an output: its names are left as they are.
    void display(const char* name, const char* type, const char* mode, const VxRiParamList& params) override
    {
        forward(params, false);
        if (!fileDisplayName.empty() && type && std::strcmp(type, "file") == 0 && name && name[0] != '+')
            name = fileDisplayName.c_str();
        ri.ViDisplayV(name, type, mode, n(), t(), v());
    }
    void imager(const char* name, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViImagerV(name, n(), t(), v());
    }
    void camera(const char* name, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViCameraV(name, n(), t(), v());
    }

    void worldBegin() override { ri.ViWorldBegin(); }
    void worldEnd() override { ri.ViWorldEnd(); }
    // A string handle travels as "__handleid" among the parameters.
    void lightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params) override
    {
        forward(params);
        VtLightHandle given = ri.ViLightSourceV(name, n(), t(), v());
        if (handle.numbered && handle.text && given)
            numberedLights[handle.text] = given;
    }
    void illuminate(VxRiLightHandle handle, int on) override
    {
        if (handle.numbered && handle.text) {
            auto it = numberedLights.find(handle.text);
            ri.ViIlluminate(it != numberedLights.end() ? it->second : handle.text, on);
        } else {
            ri.ViIlluminate(handle.text, on);
        }
    }
    void surface(const char* name, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViSurfaceV(name, n(), t(), v());
    }
    void color(const float rgb[3]) override { ri.ViColor(const_cast<float*>(rgb)); }
    void opacity(const float rgb[3]) override { ri.ViOpacity(const_cast<float*>(rgb)); }
    void motionBegin(int count, const float* times) override { ri.ViMotionBeginV(count, const_cast<float*>(times)); }
    void motionEnd() override { ri.ViMotionEnd(); }

    void sphere(float radius, float zmin, float zmax, float thetamax, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViSphereV(radius, zmin, zmax, thetamax, n(), t(), v());
    }
    void polygon(int nvertices, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViPolygonV(nvertices, n(), t(), v());
    }
    void pointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViPointsPolygonsV(npolys, const_cast<int*>(nverts), const_cast<int*>(verts), n(), t(), v());
    }
    void pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                               const VxRiParamList& params) override
    {
        forward(params);
        ri.ViPointsGeneralPolygonsV(npolys, const_cast<int*>(nloops), const_cast<int*>(nverts), const_cast<int*>(verts),
                                    n(), t(), v());
    }
    void subdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices, int ntags,
                         const char* const* tags, const int* nargs, const int* intargs, const float* floatargs,
                         const VxRiParamList& params) override
    {
        forward(params);
        ri.ViSubdivisionMeshV(scheme, nfaces, const_cast<int*>(nvertices), const_cast<int*>(vertices), ntags,
                              const_cast<VtToken*>(tags), const_cast<int*>(nargs), const_cast<int*>(intargs),
                              const_cast<float*>(floatargs), n(), t(), v());
    }
    void readArchive(const char* name, void* callback, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViReadArchiveV(name, callback, n(), t(), v());
    }

    void editBegin(const char* kind, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViEditBeginV(kind, n(), t(), v());
    }
    void editEnd() override { ri.ViEditEnd(); }
    void editWorldBegin(const char* name, const VxRiParamList& params) override
    {
        forward(params);
        ri.ViEditWorldBeginV(name, n(), t(), v());
    }
    void editWorldEnd() override { ri.ViEditWorldEnd(); }

private:
    VtInt n() const { return VtInt(tokens.size()); }
    VtToken* t() { return tokens.empty() ? nullptr : tokens.data(); }
    VtPointer* v() { return values.empty() ? nullptr : values.data(); }

    void forward(const VxRiParamList& params, bool resolveFiles = true)
    {
        tokens.clear();
        values.clear();
        resolved.clear();
        resolvedArrays.clear();
        for (int i = 0; i < params.size(); ++i) {
            const VxRiParam& p = params[i];
            tokens.push_back(p.token);
            values.push_back(const_cast<void*>(p.data));
            if (resolveFiles && reader && p.decl.storage() == VxRiStorage::String && p.decl.name != "__handleid")
                resolveStrings(p, values.back(), [&](const char* s) {
                    if (!s || !*s || !VxRibSearchPaths::isFileReference(p.decl.name, s))
                        return std::string();
                    std::string found =
                        VxRibSearchPaths::isAbsolute(s) ? std::string() : reader->findFile(VxRibSearchPaths::Texture, s);
                    if (found.empty() && readsMap(p.decl.name) && !QFileInfo::exists(QFile::decodeName(s)))
                        reportMissing(p.decl.name, s);
                    return found;
                });
        }
    }

    void forwardSearchPaths(const VxRiParamList& params)
    {
        forward(params, false);
        if (!reader)
            return;
        for (int i = 0; i < params.size(); ++i)
            if (params[i].decl.storage() == VxRiStorage::String)
                resolveStrings(params[i], values[size_t(i)], [&](const char* s) {
                    const std::string value = VxRibSearchPaths::absolute(s ? s : "", reader->directory());
                    return s && value != s ? value : std::string();
                });
    }

    // Replaces the values of p that change gives a new text for; value is p's slot in values.
    template <typename Change> void resolveStrings(const VxRiParam& p, VtPointer& value, Change change)
    {
        std::vector<const char*>* array = nullptr;
        for (int k = 0; k < p.count; ++k) {
            std::string text = change(p.strings()[k]);
            if (text.empty())
                continue;
            if (!array) {
                array = &resolvedArrays.emplace_back(p.strings(), p.strings() + p.count);
                value = array->data();
            }
            (*array)[size_t(k)] = resolved.emplace_back(std::move(text)).c_str();
        }
    }

    // Parameters whose file is read while rendering, rather than written.
    static bool readsMap(std::string_view parameter)
    {
        for (const char* p : {"texturename", "shadowname", "mapname", "envname", "environmentname"})
            if (parameter == p)
                return true;
        return false;
    }

    void reportMissing(std::string_view parameter, const char* name)
    {
        if (!errors)
            return;
        const std::string text = reader->fileName() + ':' + std::to_string(reader->line()) + ": " +
                                 std::string(parameter) + " \"" + name + "\": no such file";
        errors(VI_E_NOFILE, VI_E_ERROR, text.c_str());
    }

    VxRenderer& ri;
    const VxRibReader* reader = nullptr;
    VxRiErrorSink errors;
    std::string fileDisplayName;
    std::vector<VtToken> tokens;
    std::vector<VtPointer> values;
    // Deques: adding an element leaves the ones already handed out in place.
    std::deque<std::string> resolved;
    std::deque<std::vector<const char*>> resolvedArrays;
    std::map<std::string, VtLightHandle> numberedLights;
};

// Reads a RIB file into the current context of renderer. Errors go to errors
// as "file:line: text", or to standard error without a sink. Returns true
// when no error was reported.
// A non-empty imageName replaces the name of the main "file" display.
inline bool vxPlayRibFile(VxRenderer& renderer, const std::string& path, VxRiErrorSink errors = VxRiErrorSink(),
                          const std::string& imageName = std::string())
{
    if (!errors)
        errors = [](int, int, const char* text) { std::fprintf(stderr, "%s\n", text); };
    VxRibPlayer player(renderer);
    player.setFileDisplayName(imageName);
    player.setErrorSink(errors);
    VxRibReader reader(player, std::move(errors));
    player.setReader(&reader);
    reader.setArchives(VxRibReader::Archives::Inline);
    return reader.readFile(path);
}
