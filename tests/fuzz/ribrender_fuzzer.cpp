// libFuzzer entry for the RIB reader. Besides not crashing, reading must be
// stable: what the writer prints of a first read reads back to the same text.
// Then the input is played into a render context whose sizes are bounded,
// so that the scene builder and the built-in renderer see it too.

#include "render/renderer.h"
#include "render/scene/scenebuilder.h"
#include "ri/riconditions.h"
#include "ri/ribreader.h"
#include "ri/ribwriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string rewritten(std::string_view text)
{
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    VxRibReader reader(writer, [](int, int, const char*) {});
    reader.read(text, "fuzz.rib");
    return writer.buffer();
}

// A render context of a few pixels and samples on one thread, whose image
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
        setup.read("Format " + side + " " + side + " 1\nOption \"limits\" \"threads\" [1] \"bucketsize\" [4 4]\n" +
                       // No format is known for this name: the display takes the pixels and writes nothing.
                       "Display \"/dev/null\" \"file\" \"rgbaz\"\n",
                   "setup.rib");
        playing = true;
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
        VxRiSceneBuilder::pixelSamples(std::min(x, 2.0f), std::min(y, 2.0f));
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
    static constexpr int MaxSide = 12;
    static constexpr int MaxRenders = 3;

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
    bool playing = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string first = rewritten(input);
    const std::string second = rewritten(first);
    if (first != second) {
        std::fprintf(stderr, "unstable rewrite:\n--- first\n%s\n--- second\n%s\n", first.c_str(), second.c_str());
        std::abort();
    }
    BoundedScene scene;
    // As a render context has it: conditional blocks in front of the scene.
    VxRiConditions conditions(scene);
    VxRibReader reader(conditions, [](int, int, const char*) {});
    reader.read(input, "fuzz.rib");
    return 0;
}
