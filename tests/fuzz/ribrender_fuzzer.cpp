// libFuzzer entry for the scene builder and the built-in renderer: the input
// is played into a render context whose image is as small as still builds
// every primitive it gives (a few pixels, one sample), so that inputs go
// through by the hundred a second (ribreader_fuzzer checks the reading).

#include "render/renderer.h"
#include "render/scene/scenebuilder.h"
#include "ri/ribreader.h"
#include "ri/riconditions.h"
#include "ri/rirequests.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// A render context of a few pixels and one sample on one thread, whose image
// goes nowhere: the input's displays, thread and bucket limits and search
// paths are left out, and so are the file names its shaders give, so that
// a render reads and writes no file and takes little time.
class BoundedScene : public VxRiSceneBuilder
{
public:
    BoundedScene() : VxRiSceneBuilder([](int, int, const char*) {}), renderer([](int, int, const char*) {})
    {
        setWorldEndHook([this](const VxRiScene& scene) {
            if (renders++ < MaxRenders)
                renderer.render(scene);
        });
        VxRibReader setup(*this, [](int, int, const char*) {});
        const std::string side = std::to_string(MaxSide);
        setup.read("Format " + side + " " + side +
                       " 1\nPixelSamples 1 1\nOption \"limits\" \"threads\" [1] \"bucketsize\" [4 4]\n" +
                       // No format is known for this name: the display takes the pixels and writes nothing.
                       "Display \"/dev/null\" \"file\" \"rgbaz\"\n",
                   "setup.rib");
        playing = true;
    }

    // A surface drawn as a grid costs its grid whatever the image: a few an
    // input reach every kind, and inputs go on to the next.
    void request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params) override
    {
        static constexpr VxRiReq tessellated[] = {
            VxRiReq::Geometry, VxRiReq::Patch, VxRiReq::PatchMesh,   VxRiReq::NuPatch,    VxRiReq::Cone,
            VxRiReq::Cylinder, VxRiReq::Disk,  VxRiReq::Hyperboloid, VxRiReq::Paraboloid, VxRiReq::Torus};
        if (std::find(std::begin(tessellated), std::end(tessellated), id) != std::end(tessellated) &&
            ++tessellations > MaxTessellations)
            return;
        VxRiSceneBuilder::request(id, args, params);
    }
    void option(const char* name, const VxRiParamList& params) override
    {
        const std::string_view group = name ? name : "";
        if (!playing || (group != "limits" && group != "searchpath"))
            VxRiSceneBuilder::option(name, params);
    }
    void format(int xres, int yres, float aspect) override
    {
        VxRiSceneBuilder::format(std::min(xres, MaxSide), std::min(yres, MaxSide), aspect);
    }
    void pixelSamples(float x, float y) override
    {
        VxRiSceneBuilder::pixelSamples(std::min(x, 1.0f), std::min(y, 1.0f));
    }
    void pixelFilter(VxRiFilterFunc function, float xwidth, float ywidth) override
    {
        VxRiSceneBuilder::pixelFilter(function, std::min(xwidth, 4.0f), std::min(ywidth, 4.0f));
    }
    void display(const char* name, const char* type, const char* mode, const VxRiParamList& params) override
    {
        if (!playing)
            VxRiSceneBuilder::display(name, type, mode, params);
    }
    void surface(const char* name, const VxRiParamList& params) override
    {
        VxRiSceneBuilder::surface(name, withoutStrings(params));
    }
    void lightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params) override
    {
        VxRiSceneBuilder::lightSource(name, handle, withoutStrings(params));
    }

private:
    static constexpr int MaxSide = 4;
    static constexpr int MaxRenders = 2;
    static constexpr int MaxTessellations = 3;

    static VxRiParamList withoutStrings(const VxRiParamList& params)
    {
        VxRiParamList out;
        for (int i = 0; i < params.size(); ++i)
            if (params[i].decl.storage() != VxRiStorage::String)
                out.add(params[i]);
        return out;
    }

    VxRtRenderer renderer;
    int renders = 0;
    int tessellations = 0;
    bool playing = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    BoundedScene scene;
    // As a render context has it: conditional blocks in front of the scene.
    VxRiConditions conditions(scene);
    VxRibReader reader(conditions, [](int, int, const char*) {});
    reader.read(input, "fuzz.rib");
    return 0;
}
