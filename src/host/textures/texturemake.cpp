/*
 * Makes texture files from images and plain images from bake samples, with OpenImageIO doing the
 * file reading, filtering and writing. A texture's input goes to make_texture directly when it is
 * already linear, and through readLinear first when it carries a gamma or sRGB curve. A bake is
 * averaged into a texel grid, its gaps are filled, and the grid is written at one resolution. Both
 * paths write to the path that VxFileWrite gives after beginOutput, and only placeOutput, called
 * last, puts the result at the target name.
 */
#include "texturemake.h"

#include "bakefile.h"
#include "vxfilewrite.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// Reduces a library message to the single line callers expect: "a\nb\n" becomes "a b", and a
// message that is empty or all line breaks becomes "unknown error".
std::string oneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text.empty() ? std::string("unknown error") : text;
}

OIIO::ImageBufAlgo::MakeTextureMode modeOf(VxTexMakeKind kind)
{
    switch (kind) {
    case VxTexMakeKind::EnvLatl:
        return OIIO::ImageBufAlgo::MakeTxEnvLatl;
    case VxTexMakeKind::LightProbe:
        return OIIO::ImageBufAlgo::MakeTxEnvLatlFromLightProbe;
    default:
        return OIIO::ImageBufAlgo::MakeTxTexture;
    }
}

// The input with its texels made linear; false with error set when it cannot be read.
// The curve is that of the colour itself, never of colour premultiplied by
// alpha: formats that keep colour unassociated (PNG) are read as stored, the
// others are un-premultiplied first; the result is premultiplied, as textures are.
bool readLinear(const VxTexMakeSpec& spec, OIIO::ImageBuf& linear, std::string& error)
{
    OIIO::ImageSpec hint;
    hint.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageBuf source(spec.input, 0, 0, nullptr, &hint);
    // Reading everything as float here keeps the alpha division and the curve from rounding to the
    // file's own depth, and makes a bad file fail now rather than at a later pixel access.
    if (!source.read(0, 0, true, OIIO::TypeDesc::FLOAT)) {
        error = oneLine(source.geterror());
        return false;
    }
    const OIIO::ImageSpec& in = source.spec();
    // The hint is only a request; the attribute on the spec that was read tells whether the
    // colours really came unassociated.
    const bool unassociated = in.get_int_attribute("oiio:UnassociatedAlpha") != 0;
    OIIO::ImageBuf straight = unassociated ? source : OIIO::ImageBufAlgo::unpremult(source);
    OIIO::ImageBuf curved;
    bool ok;
    if (spec.encoding == VxTexColorEncoding::Srgb) {
        ok = OIIO::ImageBufAlgo::colorconvert(curved, straight, "sRGB", "linear", false);
    } else {
        // Alpha takes gamma[3] wherever it lies, and channels past the third share gamma[2]. With
        // gamma {2.2, 2.2, 2.2, 1} an RGBA image has its colours curved and its alpha left alone.
        std::vector<float> exponents(size_t(in.nchannels), 1.0f);
        for (int c = 0; c < in.nchannels; ++c)
            exponents[size_t(c)] = c == in.alpha_channel ? spec.gamma[3] : spec.gamma[std::min(c, 2)];
        ok = OIIO::ImageBufAlgo::pow(curved, straight, exponents);
    }
    // Colour where alpha is 0 is kept for data that came associated (a glow).
    ok = ok &&
         (unassociated ? OIIO::ImageBufAlgo::premult(linear, curved) : OIIO::ImageBufAlgo::repremult(linear, curved));
    if (!ok) {
        // The buffers are asked in the order of the steps, so the message comes from the first one
        // that failed.
        const std::string why = straight.has_error() ? straight.geterror()
                                : curved.has_error() ? curved.geterror()
                                                     : linear.geterror();
        error = oneLine(why);
        return false;
    }
    return true;
}

} // namespace

// The match is exact and case-sensitive. An empty name gives false, although a spec may leave a
// mode empty, so that case needs its own test.
bool vxTexIsWrapMode(const std::string& name) { return name == "periodic" || name == "clamp" || name == "black"; }

namespace {

bool beginOutput(VxFileWrite& file, std::string& error)
{
    if (file.begin(error))
        return true;
    error = "cannot write " + file.target() + ": " + error;
    return false;
}

// Call this only once the writer has finished with file.path(); an early return before it leaves
// the output uncommitted.
bool placeOutput(VxFileWrite& file, std::string& error)
{
    if (file.commit(error))
        return true;
    error = "cannot write " + file.target() + ": " + error;
    return false;
}

} // namespace

bool vxMakeTexture(const VxTexMakeSpec& spec, std::string& error)
{
    // make_texture writes a temporary of its own beside the name it is given.
    VxFileWrite file(spec.output, VxFileWrite::Links::Follow, VxFileWrite::Place::OwnFolder);
    if (!beginOutput(file, error))
        return false;
    // This setting belongs to the whole process, so other OpenImageIO work in it is affected too.
    if (spec.threads > 0)
        OIIO::attribute("threads", spec.threads);

    // Opened only for its header: readLinear turns the texels into floats, so the file's own data
    // type has to be noted here to choose the output's.
    auto probe = OIIO::ImageInput::open(spec.input);
    if (!probe) {
        error = oneLine(OIIO::geterror());
        return false;
    }
    const OIIO::ImageSpec inputSpec = probe->spec();
    probe->close();
    probe.reset();

    OIIO::ImageSpec config;
    config.attribute("maketx:fileformatname", "tiff");
    config.attribute("compression", spec.deflate ? "zip" : "none");
    config.attribute("maketx:full_command_line", "tdlmake");
    // The attribute holds both modes in one string, so a single given mode needs its partner
    // spelled out: smode "clamp" alone gives "clamp,black" for a plain texture, and tmode "black"
    // alone gives "periodic,black" for an environment.
    if (!spec.smode.empty() || !spec.tmode.empty()) {
        // A mode not given is OpenImageIO's own for the kind of texture.
        const bool environment = spec.kind != VxTexMakeKind::Texture;
        const std::string s = !spec.smode.empty() ? spec.smode : environment ? "periodic" : "black";
        const std::string t = !spec.tmode.empty() ? spec.tmode : environment ? "clamp" : "black";
        config.attribute("wrapmodes", s + "," + t);
    }

    bool made;
    const bool linearise = spec.encoding != VxTexColorEncoding::Linear;
    if (linearise) {
        OIIO::ImageBuf linear;
        if (!readLinear(spec, linear, error))
            return false;
        // Linear texels of an 8-bit image need more than 8 bits in the dark.
        config.format = inputSpec.format.basetype == OIIO::TypeDesc::UINT8 ? OIIO::TypeDesc(OIIO::TypeDesc::UINT16)
                                                                           : inputSpec.format;
        made = OIIO::ImageBufAlgo::make_texture(modeOf(spec.kind), linear, file.path(), config);
    } else {
        made = OIIO::ImageBufAlgo::make_texture(modeOf(spec.kind), spec.input, file.path(), config);
    }
    if (!made) {
        error = oneLine(OIIO::geterror());
        return false;
    }
    return placeOutput(file, error);
}

bool vxMakeBakeImage(const VxBakeMakeSpec& spec, std::string& error)
{
    VxBakeData bake;
    if (!vxReadBakeFile(spec.input, bake, error))
        return false;
    // Without one filled texel the ring fill below has nowhere to start, and the image would be
    // all zeros.
    if (bake.sampleCount() == 0) {
        error = spec.input + ": the bake holds no samples";
        return false;
    }
    if (spec.resolution < 1 || spec.resolution > VxBakeData::maxResolution) {
        error = "bad bake resolution " + std::to_string(spec.resolution);
        return false;
    }
    const int width = spec.resolution;
    // Keeps the bake's proportions: 512 across for a 100 by 50 bake gives 256 rows. A very flat
    // bake still gets one row.
    const int height = std::max(1, int(std::lround(double(spec.resolution) * bake.height / bake.width)));
    const int channels = bake.channels;
    const size_t texels = size_t(width) * size_t(height);

    // Each texel is the mean of the samples that fall in it.
    std::vector<float> sum(texels * size_t(channels), 0.0f);
    std::vector<int> count(texels, 0);
    // A sample is two coordinates, as fractions of the width and height, followed by its channels:
    // with 3 channels a record is 5 floats.
    const size_t record = size_t(2 + channels);
    for (size_t i = 0; i < bake.sampleCount(); ++i) {
        const float* r = &bake.samples[i * record];
        // At width 4, 0.6 falls in texel 2, while 1.0 would give 4 and is clamped to 3. Samples
        // outside the range count towards the edge texels.
        const int x = std::clamp(int(std::floor(r[0] * float(width))), 0, width - 1);
        const int y = std::clamp(int(std::floor(r[1] * float(height))), 0, height - 1);
        const size_t at = size_t(y) * size_t(width) + size_t(x);
        for (int c = 0; c < channels; ++c)
            sum[at * size_t(channels) + size_t(c)] += r[2 + c];
        ++count[at];
    }
    std::vector<float> pixels(texels * size_t(channels), 0.0f);
    // 0 means no colour yet, 1 a colour that neighbours may read, 2 a colour made in the current
    // ring.
    std::vector<char> filled(texels, 0);
    std::vector<size_t> queue;
    queue.reserve(texels);
    for (size_t at = 0; at < texels; ++at) {
        if (!count[at])
            continue;
        for (int c = 0; c < channels; ++c)
            pixels[at * size_t(channels) + size_t(c)] = sum[at * size_t(channels) + size_t(c)] / float(count[at]);
        filled[at] = 1;
        queue.push_back(at);
    }
    // Texels no sample reached take the mean of their filled neighbours, ring by
    // ring outwards, each ring from the rings before it, so that filtering
    // across a seam finds the surface's colour, not black.
    auto forNeighbours = [&](size_t at, const auto& visit) {
        const int x = int(at % size_t(width)), y = int(at / size_t(width));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                // The grid does not wrap, so a corner texel has three neighbours, not eight.
                if ((dx || dy) && nx >= 0 && ny >= 0 && nx < width && ny < height)
                    visit(size_t(ny) * size_t(width) + size_t(nx));
            }
    };
    std::vector<size_t> ring = queue, next;
    // Marked on discovery, so a texel touched by several ring members joins the next ring once,
    // and the loop ends when none are left.
    std::vector<char> queued(filled);
    std::vector<float> mean(static_cast<size_t>(channels));
    // In a single row of five with 0.2 at one end and 0.6 at the other, the first ring gives 0.2
    // and 0.6 to the texels beside them, and the second gives the middle one 0.4.
    while (!ring.empty()) {
        next.clear();
        for (const size_t at : ring)
            forNeighbours(at, [&](size_t other) {
                if (!queued[other]) {
                    queued[other] = 1;
                    next.push_back(other);
                }
            });
        for (const size_t at : next) {
            std::fill(mean.begin(), mean.end(), 0.0f);
            int n = 0;
            forNeighbours(at, [&](size_t other) {
                if (filled[other] != 1)
                    return;
                for (int c = 0; c < channels; ++c)
                    mean[size_t(c)] += pixels[other * size_t(channels) + size_t(c)];
                ++n;
            });
            for (int c = 0; c < channels; ++c)
                pixels[at * size_t(channels) + size_t(c)] = mean[size_t(c)] / float(std::max(n, 1));
            filled[at] = 2; // filled, but not read by the texels of its own ring
        }
        // Done only after the whole ring has its colours, so the result does not depend on the
        // order within it.
        for (const size_t at : next)
            filled[at] = 1;
        ring.swap(next);
    }

    // The image wraps the pixel vector without copying it, so the vector must stay alive and
    // unresized until the write is done.
    OIIO::ImageBuf image(OIIO::ImageSpec(width, height, channels, OIIO::TypeDesc::FLOAT), pixels.data());
    // The format follows the final name, not the temporary path being written: ".tif" gives "tif",
    // and no extension means TIFF.
    std::string format = std::filesystem::path(spec.output).extension().string();
    if (!format.empty())
        format.erase(0, 1);
    VxFileWrite file(spec.output);
    if (!beginOutput(file, error))
        return false;
    // The float means are converted to this type on writing, which clamps values outside 0 to 1.
    const OIIO::TypeDesc type = spec.ushort ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    if (!image.write(file.path(), type, format.empty() ? "tiff" : format)) {
        error = oneLine(image.geterror());
        return false;
    }
    return placeOutput(file, error);
}
