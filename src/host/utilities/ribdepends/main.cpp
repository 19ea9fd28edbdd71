// ribdepends: copies a RIB file and everything it refers to into one folder.
// A thin front end: the arguments become a VxRibPackageSpec for vxRibPackage.

#include "ribpackage.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

void usage(std::FILE* out)
{
    std::fputs("usage: ribdepends [-noinit] -package DIR FILE\n"
               "  Copies the RIB file FILE and the textures, shadow maps, shaders and archives it\n"
               "  refers to into DIR (made if missing), and rewrites the copies to refer to each\n"
               "  other there. Missing files are listed on standard error; the exit code is then 1.\n"
               "  -noinit   read no renderer start-up file\n",
               out);
}

// The renderer's home: DELIGHT, or the installation this tool sits in (<home>/utilities).
std::string rendererHome(const char* argv0)
{
    const char* delight = std::getenv("DELIGHT");
    if (delight && *delight)
        return delight;
    std::error_code ec;
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        self = std::filesystem::absolute(argv0, ec);
    return self.parent_path().parent_path().string();
}

} // namespace

int main(int argc, char** argv)
{
    // Numbers are read and written the same way wherever the tool runs.
    std::setlocale(LC_ALL, "C");

    VxRibPackageSpec spec;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-noinit") == 0) {
            continue; // no start-up file is read either way
        } else if (std::strcmp(arg, "-package") == 0 && i + 1 < argc && spec.packageDir.empty()) {
            spec.packageDir = argv[++i];
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-help") == 0 || std::strcmp(arg, "--help") == 0) {
            usage(stdout);
            return 0;
        } else if (arg[0] != '-' && spec.ribFile.empty()) {
            spec.ribFile = arg;
        } else {
            std::fprintf(stderr, "ribdepends: unexpected argument \"%s\"\n", arg);
            usage(stderr);
            return 2;
        }
    }
    if (spec.packageDir.empty() || spec.ribFile.empty()) {
        usage(stderr);
        return 2;
    }
    spec.shaderPaths = {rendererHome(argv[0]) + "/shaders"};

    const VxRibPackageReport report = vxRibPackage(spec);
    for (const std::string& warning : report.warnings)
        std::fprintf(stderr, "ribdepends: warning: %s\n", warning.c_str());
    if (!report.error.empty()) {
        std::fprintf(stderr, "ribdepends: %s\n", report.error.c_str());
        return 2;
    }
    for (const std::string& missing : report.missing)
        std::fprintf(stderr, "ribdepends: missing: %s\n", missing.c_str());
    std::printf("ribdepends: packaged %s with %d file%s%s\n", report.packagedRib.c_str(), report.copied,
                report.copied == 1 ? "" : "s",
                report.missing.empty() ? "" : (", " + std::to_string(report.missing.size()) + " missing").c_str());
    return report.missing.empty() ? 0 : 1;
}
