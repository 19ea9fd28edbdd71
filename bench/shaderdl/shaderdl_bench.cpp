// Generates a surface shader of about 5,000 lines (200 parameters, 100 user
// functions, loops, conditions and lighting in its body), compiles it with
// the shaderdl tool as a child process, as the plug-in does, and in-process
// with vxSlCompile, and prints the best of 5 of each against the target of
// 0.2 s for the tool.
//
//     bench_shaderdl [lines]

#include "sl/slcompiler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int repeats = 5;
// Seconds allowed for the child process; it also decides the exit status.
constexpr double target = 0.2;

// Gives up at the first failed run and returns -1, which no real time can be, so main tests for a
// negative value.
double bestSeconds(const std::function<bool()>& run)
{
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        if (!run())
            return -1;
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// The number of helpers grows with the requested lines, the parameters stay at 200, and the body
// fills up the rest.
std::string generate(int lines)
{
    std::string s;
    int count = 0;
    // Counts the line breaks as text is added, which is how the body loop knows when to stop.
    const auto add = [&](const std::string& text) {
        s += text;
        count += int(std::count(text.begin(), text.end(), '\n'));
    };
    add("/* generated */\n#define SCALE(x) ((x) * 0.5)\n");
    // Each helper takes 10 lines, so 5000 lines give 100 helpers and 1000 lines of them. At least
    // one is kept, because the body divides by this number.
    const int functions = std::max(1, lines / 50);
    for (int f = 0; f < functions; ++f)
        add("float helper" + std::to_string(f) +
            "(float a; float b; output float c)\n{\n"
            "    float t = a * b + SCALE(a) - b / (1 + abs(a));\n"
            "    if (t > 1) {\n        c = t;\n    } else {\n        c = -t;\n    }\n"
            "    return mix(a, b, clamp(t, 0, 1));\n}\n");
    add("surface generated(\n");
    const int params = 200;
    // The defaults are expressions rather than plain constants, so each gives the compiler
    // something to work out.
    for (int p = 0; p < params; ++p)
        add("    float Kf" + std::to_string(p) + " = " + std::to_string(p) + " * 0.25 + radians(" + std::to_string(p) +
            ");\n");
    add("    color tint = color \"rgb\" (1, 0.5, 0.25); point origin = point \"shader\" (0, 0, 0);)\n{\n"
        "    normal Nf = faceforward(normalize(N), I);\n    vector V = -normalize(I);\n    float acc = 0, out;\n");
    // Each pass adds 4 lines, and 2 are held back for the ending. For 5000 lines the body starts
    // at 1208, takes 948 passes to reach 5000 and ends at 5002. A request for 100 is already
    // passed by the parameters, so no pass runs and the result has 230 lines.
    for (int i = 0; count < lines - 2; ++i) {
        const std::string n = std::to_string(i % params);
        const std::string h = std::to_string(i % functions);
        add("    acc += helper" + h + "(Kf" + n + ", acc, out) * out;\n");
        add("    if (acc > " + std::to_string(i) + ") acc = acc / 2; else acc = acc * 1.01;\n");
        add("    for (out = 0; out < 2; out += 1) { acc += noise(P * out) . (V ^ Nf); }\n");
        add("    illuminance(P, Nf, PI / 2) { acc += comp(Cl, 0) * (normalize(L) . Nf); }\n");
    }
    add("    Ci = Os * Cs * tint * acc;\n}\n");
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 100 as well.
    const int lines = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    const std::string text = generate(lines);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_shaderdl." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string source = (dir / "generated.sl").string(), output = (dir / "generated.sdl").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // either compiler opens it.
    std::ofstream(source) << text;
    // Counted afresh because the generator can overshoot the request; the lines per second rest on
    // it.
    const long actualLines = long(std::count(text.begin(), text.end(), '\n'));

    const double inProcess = bestSeconds([&] { return vxSlCompile(source, {}, true).ok; });
    // The time covers the fork, the exec, the tool's whole run and the wait for its exit.
    const double tool = bestSeconds([&] {
        const pid_t child = fork();
        if (child == 0) {
            // Only the time counts: its one line of success is not shown.
            if (!std::freopen("/dev/null", "w", stdout))
                _exit(126);
            execl(VX_SHADERDL, VX_SHADERDL, "--embed-encrypted-source", "-o", output.c_str(), source.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves the stdio buffers and exit handlers copied
            // from the parent alone.
            _exit(127);
        }
        int status = 0;
        // The order matters: a failed fork stops here before waitpid could take -1 to mean any
        // child, and status is examined only once it has been filled in.
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
    // Removed before the results are checked, so a failed compile leaves no files behind either.
    std::filesystem::remove_all(dir);
    if (inProcess < 0 || tool < 0) {
        std::fprintf(stderr, "bench_shaderdl: the generated shader did not compile\n");
        return 1;
    }
    std::printf("shaderdl on a generated shader of %ld lines (%zu bytes), best of %d:\n", actualLines, text.size(),
                repeats);
    std::printf("  shaderdl as a child process   %8.4f s   (target %.1f s: %s)\n", tool, target,
                tool <= target ? "met" : "MISSED");
    std::printf("  vxSlCompile in this process   %8.4f s   (%.0f lines/s)\n", inProcess, actualLines / inProcess);
    // Only the child process is held to the target; the in-process time is for information.
    return tool <= target ? 0 : 1;
}
