/*
 * Turns RIB text into a picture that can be measured. The reader drives a scene builder, whose
 * world-end hook hands the finished scene to the renderer; the renderer writes an image file,
 * which is then read back as four floats per pixel. All of this happens while the text is being
 * read, so the file is looked for only afterwards. The area check builds on this by comparing
 * summed alpha with a known area.
 */
#include "ribrender_support.h"

#include "render/renderer.h"
#include "render/scene/scenebuilder.h"
#include "ri/ribreader.h"
#include "ri/rirequests.h"
#include "testsupport.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <sstream>

namespace vxribrender {

double Picture::coverage() const
{
    double area = 0;
    // Alpha is the fourth float of a pixel, hence the start at 3 and the step of 4. An empty
    // picture gives 0.
    for (size_t k = 3; k < rgba.size(); k += 4)
        area += rgba[k];
    return area;
}

std::string orthographic(int size, float half, int samples)
{
    std::ostringstream out;
    out << "Format " << size << ' ' << size << " 1\nProjection \"orthographic\"\nScreenWindow " << -half << ' ' << half
        << ' ' << -half << ' ' << half << "\nPixelSamples " << samples << ' ' << samples
        << "\nPixelFilter \"box\" 1 1\n";
    return out.str();
}

Picture render(const std::string& prologue, const std::string& world, std::vector<std::string>& errors,
               const std::string& surface, const std::string& mode)
{
    const std::string image = vxtest::makeTempDir(QStringLiteral("ribrender")).toStdString() + "/picture.tif";
    VxRiErrorSink sink = [&](int, int, const char* text) { errors.push_back(text); };
    VxRtRenderer renderer(sink);
    VxRiSceneBuilder builder(sink);
    builder.setWorldEndHook([&](const VxRiScene& scene) { renderer.render(scene); });
    VxRibReader reader(builder, sink);
    reader.setArchives(VxRibReader::Archives::Inline);
    // Displacement, Atmosphere and the other shaders without a call of their own, as the RIB player passes them.
    reader.setShaderHook([&](const char* request, const char* name, const VxRiParamList& params) {
        // A name the table does not know, or a null one, is dropped silently.
        if (const VxRiRequest* known = VxRiRequest::find(request ? request : "")) {
            VxRiArgs a;
            a.s[0] = name;
            builder.request(known->id, a, params);
        }
    });
    reader.read(prologue + "Display \"" + image + "\" \"file\" \"" + mode + "\"\nWorldBegin\n" +
                    (surface.empty() ? std::string() : "Surface \"" + surface + "\"\n") + world + "WorldEnd\n",
                "picture.rib");
    Picture picture;
    auto in = OIIO::ImageInput::open(image);
    // Without an image the picture stays 0 by 0, which callers must check before reading pixels.
    if (!in)
        return picture;
    const OIIO::ImageSpec& spec = in->spec();
    picture.width = spec.width;
    picture.height = spec.height;
    picture.rgba.resize(size_t(spec.width) * size_t(spec.height) * 4);
    in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, picture.rgba.data());
    return picture;
}

void expectAreas(const std::vector<AreaCase>& cases, double tolerance)
{
    const int size = 64;
    // 20 units over 64 pixels make 0.3125 units a pixel, so an area of 100 is 100 / 0.3125², or
    // 1024 pixels, and a tolerance of 0.01 allows 11.24 pixels of error.
    const double pixel = 20.0 / size;
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const Picture picture = render(orthographic(size, 10, 4), "Translate 0 0 20\n" + c.world, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        // A missing image ends the whole function here, so later cases are not run.
        ASSERT_EQ(picture.width, size);
        const double expected = c.area / (pixel * pixel);
        EXPECT_NEAR(picture.coverage(), expected, expected * tolerance + 1.0);
    }
}

} // namespace vxribrender
