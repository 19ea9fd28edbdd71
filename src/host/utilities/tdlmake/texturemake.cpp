/*
 * Makes a texture file through OpenImageIO, from an image that may be gamma or sRGB encoded.
 * vxMakeTexture first opens the input to learn its pixel format, then collects the output settings
 * in a config. Input that is already linear goes to the library by file name; other input passes
 * through readLinear, which yields a float buffer of linear texels. The result is written to a
 * temporary file and renamed over the output only once complete, so a failure while making it
 * leaves an existing output untouched. Errors come back as one line of text.
 */
#include "texturemake.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

// Drops trailing line breaks and turns inner ones into spaces, so "a\nb\n" becomes "a b". Text
// that is empty, or nothing but line breaks, becomes "unknown error", so a failure always has some
// message.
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
bool readLinear(const VxTexMakeSpec& spec, OIIO::ImageBuf& linear, std::string& error)
{
    OIIO::ImageBuf source(spec.input);
    // Forces an immediate read of the first subimage at its top level, converted to float, so that
    // the conversion below is not rounded to the file's own precision.
    if (!source.read(0, 0, true, OIIO::TypeDesc::FLOAT)) {
        error = oneLine(source.geterror());
        return false;
    }
    const OIIO::ImageSpec& in = source.spec();
    // OpenImageIO gives -1 when there is no alpha channel, which matches no index in the loop
    // below.
    const int alpha = in.alpha_channel;
    bool ok;
    if (spec.encoding == VxTexColorEncoding::Srgb) {
        // The final true makes the library divide colour by alpha before converting and multiply
        // it back afterwards, as the curve is not linear and would distort premultiplied values.
        ok = OIIO::ImageBufAlgo::colorconvert(linear, source, "sRGB", "linear", true);
    } else {
        std::vector<float> exponents(size_t(in.nchannels), 1.0f);
        for (int c = 0; c < in.nchannels; ++c) {
            if (c == alpha)
                exponents[size_t(c)] = spec.gamma[3];
            else
                exponents[size_t(c)] = spec.gamma[std::min(c, 2)];
        }
        ok = OIIO::ImageBufAlgo::pow(linear, source, exponents);
    }
    if (!ok) {
        error = oneLine(linear.geterror());
        return false;
    }
    return true;
}

} // namespace

bool vxTexIsWrapMode(const std::string& name) { return name == "periodic" || name == "clamp" || name == "black"; }

bool vxMakeTexture(const VxTexMakeSpec& spec, std::string& error)
{
    // This setting is global to OpenImageIO in the process and outlasts this call.
    if (spec.threads > 0)
        OIIO::attribute("threads", spec.threads);

    auto probe = OIIO::ImageInput::open(spec.input);
    if (!probe) {
        error = oneLine(OIIO::geterror());
        return false;
    }
    // Keeps the format stored in the file, which the float buffer from readLinear no longer shows;
    // the output format is chosen from it below.
    const OIIO::ImageSpec inputSpec = probe->spec();
    probe->close();
    probe.reset();

    OIIO::ImageSpec config;
    config.attribute("maketx:fileformatname", "tiff");
    config.attribute("compression", spec.deflate ? "zip" : "none");
    config.attribute("maketx:full_command_line", "tdlmake");
    // A missing s mode becomes black and a missing t mode copies s: only "-smode periodic" gives
    // "periodic,periodic", only "-tmode clamp" gives "black,clamp". With neither, the attribute is
    // left unset.
    if (!spec.smode.empty() || !spec.tmode.empty()) {
        const std::string s = spec.smode.empty() ? "black" : spec.smode;
        const std::string t = spec.tmode.empty() ? s : spec.tmode;
        config.attribute("wrapmodes", s + "," + t);
    }

    // Written beside the output, so that the rename stays on one file system.
    const std::string temporary = spec.output + ".part" + std::to_string(::getpid());
    bool made;
    const bool linearise = spec.encoding != VxTexColorEncoding::Linear;
    if (linearise) {
        OIIO::ImageBuf linear;
        // Nothing has been written yet, so this return has no temporary file to remove.
        if (!readLinear(spec, linear, error))
            return false;
        // Linear texels of an 8-bit image need more than 8 bits in the dark.
        config.format = inputSpec.format.basetype == OIIO::TypeDesc::UINT8 ? OIIO::TypeDesc(OIIO::TypeDesc::UINT16)
                                                                           : inputSpec.format;
        made = OIIO::ImageBufAlgo::make_texture(modeOf(spec.kind), linear, temporary, config);
    } else {
        made = OIIO::ImageBufAlgo::make_texture(modeOf(spec.kind), spec.input, temporary, config);
    }
    std::error_code ec;
    if (!made) {
        error = oneLine(OIIO::geterror());
        std::filesystem::remove(temporary, ec);
        return false;
    }
    // Replaces an existing output in one step, so a reader sees either the old texture or the
    // complete new one.
    std::filesystem::rename(temporary, spec.output, ec);
    if (ec) {
        // The message must be built before the removal below, which overwrites ec with its own
        // result.
        error = "cannot write " + spec.output + ": " + ec.message();
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}
