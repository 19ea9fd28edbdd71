// shaderdl: compiles a shading-language source file into a ".sdl"
// description. A thin front end over vxSlCompile (vx3delight/sl/).

#include "sl/slcompiler.h"
#include "vxfilewrite.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

void usage(std::FILE* out)
{
    std::fputs("usage: shaderdl [--embed-encrypted-source] [-o FILE] [-d DIR] [-I DIR]... SOURCE\n"
               "  Compiles the shader in SOURCE into a compiled description (.sdl).\n"
               "  -o FILE   write the description to FILE (default: DIR/<source name>.sdl)\n"
               "  -d DIR    the folder of the description when -o is not given (default: .)\n"
               "  -I DIR    look for #include files in DIR too (repeatable); the folders listed in\n"
               "            SHADERDL_INCLUDE_PATH are looked in after these\n"
               "  --embed-encrypted-source  embed the source, encoded, in the description\n"
               "  Errors are printed as FILE:LINE:COLUMN: error: MESSAGE; the exit code is then 1,\n"
               "  and no description is left at the output path.\n",
               out);
}

} // namespace

int main(int argc, char** argv)
{
    // Pins parsing and printing to the C locale, so a number's decimal mark is a point whatever
    // the user's environment says.
    std::setlocale(LC_ALL, "C");
    vxRemoveTemporariesOnSignals();

    std::string source, output, dir;
    std::vector<std::string> includes;
    bool embed = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // An option that needs a value but stands last matches none of the value branches. It
        // falls through to the final else and is reported as unexpected, so argv is never read
        // past its end.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--embed-encrypted-source") == 0) {
            embed = true;
        } else if (std::strcmp(arg, "-o") == 0 && hasValue) {
            output = argv[++i];
        } else if (std::strcmp(arg, "-d") == 0 && hasValue) {
            dir = argv[++i];
        } else if (std::strcmp(arg, "-I") == 0 && hasValue) {
            includes.push_back(argv[++i]);
        } else if (std::strncmp(arg, "-I", 2) == 0 && arg[2]) {
            // The joined form: "-Iinc" adds "inc". A bare "-I" with nothing after it fails the
            // arg[2] test and is rejected below.
            includes.push_back(arg + 2);
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            usage(stdout);
            return 0;
        } else if (arg[0] != '-' && source.empty()) {
            // Only the first plain argument becomes the source; a second one finds source already
            // set and is refused as unexpected.
            source = arg;
        } else {
            std::fprintf(stderr, "shaderdl: unexpected argument \"%s\"\n", arg);
            usage(stderr);
            // Exit code 2 means the command line was wrong; 1 is kept for compiling and writing
            // failures.
            return 2;
        }
    }
    // Folders the caller cannot put on the command line, such as a host that runs the compiler for its user.
    if (const char* extra = std::getenv("SHADERDL_INCLUDE_PATH")) {
#if defined(_WIN32)
        const char separator = ';';
#else
        const char separator = ':';
#endif
        // Splits the list by hand and skips empty entries. For "a::b" with ':' as separator, start
        // 0 gives "a", start 2 finds end 2 and adds nothing, start 3 gives "b", and start 5 is
        // past the size of 4 and ends the loop. These folders are appended, so they come after
        // those from -I.
        std::string list = extra;
        for (size_t start = 0; start <= list.size();) {
            // find returns npos when no separator is left; min turns that into the end of the
            // string, so the last entry needs no case of its own.
            const size_t end = std::min(list.find(separator, start), list.size());
            if (end > start)
                includes.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    if (source.empty()) {
        usage(stderr);
        return 2;
    }
    // Without -o the name is built from the source's stem: "shaders/wood.sl" with -d out gives
    // "out/wood.sdl", and without -d "./wood.sdl". When -o is given, -d has no effect.
    if (output.empty())
        output = (fs::path(dir.empty() ? "." : dir) / fs::path(source).stem()).string() + ".sdl";

    // A failed compile must not leave an older description looking current.
    std::string error;
    if (!vxRemoveOutput(output, error)) {
        std::fprintf(stderr, "shaderdl: cannot write %s: %s\n", output.c_str(), error.c_str());
        return 1;
    }

    // The old output is already gone at this point, so each failing return from here on leaves
    // without a current-looking description.
    const VxSlCompileResult result = vxSlCompile(source, includes, embed);
    for (const VxSlDiagnostic& d : result.diagnostics)
        std::fprintf(stderr, "%s\n", d.format().c_str());
    if (!result.ok) {
        std::fprintf(stderr, "shaderdl: %s: %zu error%s, nothing written\n", source.c_str(), result.diagnostics.size(),
                     result.diagnostics.size() == 1 ? "" : "s");
        return 1;
    }
    // Warnings are printed only for a compile that succeeded; a failed one has returned above with
    // just its diagnostics.
    for (const VxSlDiagnostic& d : result.warnings)
        std::fprintf(stderr, "%s\n", d.format().c_str());
    if (!vxWriteFile(output, vxSlWriteDescription(result.description), error)) {
        std::fprintf(stderr, "shaderdl: cannot write %s: %s\n", output.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s: %s shader \"%s\" compiled to %s\n", source.c_str(), vxSlKindName(result.description.kind),
                result.description.name.c_str(), output.c_str());
    return 0;
}
