// tdlmake: turns an image into the renderer's texture file. A thin front end:
// the arguments become a VxTexMakeSpec for vxMakeTexture.

#include "texturemake.h"
#include "vxfilewrite.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage(std::FILE* out)
{
    std::fputs("usage: tdlmake [options] INPUT OUTPUT\n"
               "  Writes INPUT as a tiled, mip-mapped TIFF texture with linear texels.\n"
               "  -gamma G              INPUT is encoded with gamma G (linear = value^G)\n"
               "  -rgbagamma R G B A    the same per channel\n"
               "  -colorspace srgb      INPUT is encoded with the sRGB curve\n"
               "  -mode M               both wrap modes: periodic, clamp or black\n"
               "  -smode M, -tmode M    one wrap mode\n"
               "  -envlatl              a latitude-longitude environment map\n"
               "  -lightprobe           an angular-map light probe, made a lat-long environment map\n"
               "  -deflate              deflate compression\n"
               "  -threads N            threads to use (0, the default, uses every core)\n"
               "  -bakeres N            INPUT is a bake file: an image N texels across, not mip-mapped\n"
               "  -ushort               with -bakeres, 16-bit channels (8-bit otherwise)\n"
               "  -nomipmap             no mip levels (a bake image has none)\n",
               out);
}

// Accepts text only when strtof consumes all of it and the result is above zero: "2.2" passes,
// while "2.2x", "", "0" and "-1" fail. NaN fails too, because it compares false with 0. The value
// is stored even when the result is false, so callers must check the result first.
bool readFloat(const char* text, float& value)
{
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text && *end == '\0' && value > 0.0f;
}

// Returns the exit code as well as printing, so main can report and leave in one statement with
// "return fail(...)".
int fail(const std::string& message)
{
    std::fprintf(stderr, "tdlmake: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Numbers are read the same way wherever the tool runs.
    std::setlocale(LC_ALL, "C");
    vxRemoveTemporariesOnSignals();

    // Help is recognised only as the sole argument; with more arguments the last two are taken as
    // file names, even if one of them reads "-h".
    if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
        usage(stdout);
        return 0;
    }
    // The last two arguments are always the files, so a file name that starts
    // with "-" is never taken for an option.
    if (argc < 3) {
        usage(stderr);
        return 1;
    }
    VxTexMakeSpec spec;
    VxBakeMakeSpec bake;
    bool baking = false;
    spec.input = argv[argc - 2];
    spec.output = argv[argc - 1];
    // Index of INPUT, and so the end of the options: the loop below must stay under it to leave
    // both file names alone.
    const int last = argc - 2;
    for (int i = 1; i < last; ++i) {
        const std::string arg = argv[i];
        // True when count values fit between this option and INPUT. With "-gamma 2.2 in out", last
        // is 3 and 1 + 1 < 3 holds; with "-gamma in out", last is 2 and the test fails, so the
        // option is refused as unexpected instead of swallowing the input name.
        auto needs = [&](int count) { return i + count < last; };
        if (arg == "-gamma" && needs(1)) {
            float g;
            if (!readFloat(argv[++i], g))
                return fail(std::string("bad gamma \"") + argv[i] + "\"");
            spec.encoding = VxTexColorEncoding::Gamma;
            spec.gamma[0] = spec.gamma[1] = spec.gamma[2] = g;
            // One gamma applies to the colour channels only; an exponent of 1 leaves alpha as it
            // is.
            spec.gamma[3] = 1.0f;
        } else if (arg == "-rgbagamma" && needs(4)) {
            // i moves on with each value read, so on failure argv[i] is the very value that was
            // bad.
            for (int c = 0; c < 4; ++c)
                if (!readFloat(argv[++i], spec.gamma[c]))
                    return fail(std::string("bad gamma \"") + argv[i] + "\"");
            spec.encoding = VxTexColorEncoding::Gamma;
        } else if (arg == "-colorspace" && needs(1)) {
            // The encoding is a single field shared with the gamma options, so the last of them on
            // the command line wins: "-gamma 2.2 -colorspace srgb" ends as sRGB, and the stored
            // exponents go unused.
            const std::string space = argv[++i];
            if (space == "srgb")
                spec.encoding = VxTexColorEncoding::Srgb;
            else if (space == "linear")
                spec.encoding = VxTexColorEncoding::Linear;
            else
                return fail("unknown colour space \"" + space + "\"");
        } else if ((arg == "-mode" || arg == "-smode" || arg == "-tmode") && needs(1)) {
            const std::string mode = argv[++i];
            if (!vxTexIsWrapMode(mode))
                return fail("unknown wrap mode \"" + mode + "\"");
            // "-mode" passes both tests and sets both directions, while "-smode" and "-tmode" each
            // fail one of them and leave the other direction untouched.
            if (arg != "-tmode")
                spec.smode = mode;
            if (arg != "-smode")
                spec.tmode = mode;
        } else if (arg == "-envlatl") {
            spec.kind = VxTexMakeKind::EnvLatl;
        } else if (arg == "-lightprobe") {
            spec.kind = VxTexMakeKind::LightProbe;
        } else if (arg == "-deflate") {
            spec.deflate = true;
        } else if (arg == "-bakeres" && needs(1)) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // Rejects text without digits, trailing characters and anything outside 1 to 16384. A
            // number too big for long comes back from strtol as LONG_MAX or LONG_MIN, so the range
            // test catches it before the cast to int.
            if (end == argv[i] || *end != '\0' || n < 1 || n > 16384)
                return fail(std::string("bad bake resolution \"") + argv[i] + "\"");
            bake.resolution = int(n);
            baking = true;
        } else if (arg == "-ushort") {
            bake.ushort = true;
        } else if (arg == "-nomipmap") {
            // Only bake images are made without mip levels.
        } else if (arg == "-threads" && needs(1)) {
            // vxMakeTexture applies only a count above zero; 0 leaves the library's own setting in
            // place.
            spec.threads = std::atoi(argv[++i]);
        } else {
            return fail("unexpected argument \"" + arg + "\"");
        }
    }

    std::string error;
    // Giving -bakeres selects a separate path that receives only the two file names, the
    // resolution and the -ushort flag. What was gathered in spec for gamma, wrap modes, kind,
    // compression and threads plays no part in it.
    if (baking) {
        bake.input = spec.input;
        bake.output = spec.output;
        if (!vxMakeBakeImage(bake, error))
            return fail(error);
        return 0;
    }
    if (!vxMakeTexture(spec, error))
        return fail(spec.input + ": " + error);
    return 0;
}
