// Writes a scene of a million polygons as RIB through a Vx3DelightDll RIB
// context (the real writer), reads it back with VxRibReader into a target
// that counts, and prints both rates beside two references measured in the
// same run on the same data: formatting the scene's numbers with
// std::to_chars into memory, and a plain sequential write of the file's bytes.
// Each figure is the best of a few runs. Two scenes: one Polygon request per
// polygon, and the same quads as one PointsPolygons mesh.
//
//     bench_rib [polygons]

#include "ri/ribreader.h"
#include "vx3delightdll.h"
#include "vxritokens.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Number of timed runs behind each figure; the heading main prints quotes it too.
constexpr int repeats = 5;

// Keeps the minimum, since other load on the machine can only lengthen a run. Whatever the
// callable builds and destroys inside itself is part of the time.
double bestSeconds(const std::function<void()>& run)
{
    // Larger than any real run, so the first one always replaces it.
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Reads only the sizes of the parameter lists, not their values, so counting adds next to nothing
// to the reader's time.
struct Counter : VxRiNullTarget
{
    long long polygons = 0;
    long long floats = 0;
    void count(const VxRiParamList& params)
    {
        for (int i = 0; i < params.size(); ++i)
            floats += params[i].count;
    }
    void polygon(int, const VxRiParamList& params) override
    {
        ++polygons;
        count(params);
    }
    void pointsPolygons(int npolys, const int*, const int*, const VxRiParamList& params) override
    {
        // One request stands for npolys polygons, so both scenes must end at the same total.
        polygons += npolys;
        count(params);
    }
};

// Returns an empty string when the file cannot be opened. Binary mode keeps the size equal to what
// is on disk.
std::string readAll(const std::string& path)
{
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[1 << 16];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// The emit functions set in main capture their Scene by reference, so a Scene has to stay alive
// and its vectors unchanged while measure runs.
struct Scene
{
    const char* what;
    // Called between ViBegin and ViEnd, so it issues just the world block and its geometry.
    std::function<void(Vx3DelightDll&)> emit;
    // The numbers the scene writes, for the formatting reference.
    std::vector<float> floats;
    // Empty for single polygons; for the mesh, all vertex counts come first and the vertex indices
    // follow.
    std::vector<int> ints;
};

// The reference is a rate in MB/s, and zero or less leaves the ratio out. For example, 50 MB in
// 0.25 s is 200 MB/s, printed as 0.50 against a reference of 400.
void report(const char* what, double mb, double seconds, double reference)
{
    const double rate = mb / seconds;
    std::printf("  %-34s %9.1f MB/s", what, rate);
    if (reference > 0)
        std::printf("   %.2f x to_chars", rate / reference);
    std::printf("\n");
}

// The write has to come first: the file it leaves gives the size for the rates, the bytes for the
// plain write and the input for the reader.
void measure(const Scene& scene, long long polygons, const std::string& dir)
{
    const std::string rib = dir + "/scene.rib";
    const double writeSeconds = bestSeconds([&] {
        Vx3DelightDll ri;
        ri.ViBegin(rib.c_str());
        scene.emit(ri);
        ri.ViEnd();
    });
    const std::string bytes = readAll(rib);
    const double mb = double(bytes.size()) / 1e6;

    std::string formatted;
    const double formatSeconds = bestSeconds([&] {
        // Clearing keeps the capacity, so after the first run the loop times formatting without
        // allocation.
        formatted.clear();
        formatted.reserve(bytes.size());
        char text[32];
        for (float f : scene.floats) {
            // to_chars writes no terminating zero, so the length comes from the returned pointer.
            // Without a precision it gives the shortest text that reads back as the same float,
            // which fits easily in 32 characters.
            formatted.append(text, size_t(std::to_chars(text, text + sizeof(text), f).ptr - text));
            formatted += ' ';
        }
        for (int i : scene.ints) {
            formatted.append(text, size_t(std::to_chars(text, text + sizeof(text), i).ptr - text));
            formatted += ' ';
        }
    });
    // Based on the formatted text's own size, separators included, not on the size of the RIB
    // file.
    const double formatRate = double(formatted.size()) / 1e6 / formatSeconds;

    const std::string copy = dir + "/plain.bin";
    const double plainSeconds = bestSeconds([&] {
        std::FILE* f = std::fopen(copy.c_str(), "wb");
        // The last piece is cut to what remains: 100,000 bytes go out as 65,536 and then 34,464.
        for (size_t at = 0; at < bytes.size(); at += 1 << 16)
            std::fwrite(bytes.data() + at, 1, std::min<size_t>(1 << 16, bytes.size() - at), f);
        std::fclose(f);
    });

    Counter counter;
    const double readSeconds = bestSeconds([&] {
        // Without this reset the totals of all runs would add up and the check below would fail.
        counter = Counter();
        VxRibReader reader(counter, [](int, int, const char* text) { std::fprintf(stderr, "%s\n", text); });
        reader.readFile(rib);
    });
    // A mismatch is only reported; the rates are still printed and the exit status does not
    // change.
    if (counter.polygons != polygons)
        std::fprintf(stderr, "read %lld polygons, %lld written\n", counter.polygons, polygons);

    std::printf("%s: %lld polygons, %.1f MB of RIB\n", scene.what, polygons, mb);
    std::printf("  %-34s %9.1f MB/s   (%.1f MB of numbers)\n", "std::to_chars into memory", formatRate,
                double(formatted.size()) / 1e6);
    report("plain sequential write", mb, plainSeconds, formatRate);
    report("RIB writer (Vx3DelightDll)", mb, writeSeconds, formatRate);
    report("RIB reader (VxRibReader)", mb, readSeconds, formatRate);
}

} // namespace

int main(int argc, char** argv)
{
    // The root is cut to a whole number, so the scene is a full square: asking for 10 gives a side
    // of 3 and 9 polygons.
    const int side = int(std::sqrt(argc > 1 ? std::atof(argv[1]) : 1e6));
    // The cast comes before the product, which is therefore computed in 64 bits.
    const long long polygons = (long long)side * side;
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("vx_bench_rib_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);

    // A grid of quads with coordinates of the length a real scene has.
    const int points = side + 1;
    std::vector<float> grid(size_t(points) * points * 3);
    for (int j = 0; j < points; ++j)
        for (int i = 0; i < points; ++i) {
            float* p = &grid[(size_t(j) * points + i) * 3];
            p[0] = float(i) * 0.0137f - 6.85f;
            // The remainder varies neighbouring points: i = 1, j = 0 gives 7, which adds about
            // 0.08 to y.
            p[1] = float(j) * 0.0113f + 0.125f * float((i * 7 + j * 3) % 11) / 11.0f;
            p[2] = float((i ^ j) % 97) * 0.0311f - 1.5f;
        }
    auto corner = [&](int i, int j) { return &grid[(size_t(j) * points + i) * 3]; };

    // emit starts out null because its lambda must capture the finished variable by reference.
    Scene single{"Polygon per polygon", nullptr, {}, {}};
    single.floats.reserve(size_t(polygons) * 12);
    // Corners go around each quad, so its outline does not cross itself. Each quad takes 4 x 3 =
    // 12 floats, the stride emit uses.
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            for (const float* c : {corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1)})
                single.floats.insert(single.floats.end(), c, c + 3);
    single.emit = [&](Vx3DelightDll& ri) {
        ri.ViWorldBegin();
        for (long long k = 0; k < polygons; ++k)
            ri.ViPolygon(4, VI_P, const_cast<float*>(&single.floats[size_t(k) * 12]), VI_NULL);
        ri.ViWorldEnd();
    };

    // Shared corners are stored once: with a side of 1000 that is 3,006,003 floats, against
    // 12,000,000 for the single polygons.
    Scene mesh{"PointsPolygons mesh", nullptr, grid, {}};
    std::vector<int> nverts(size_t(polygons), 4);
    mesh.ints.reserve(size_t(polygons) * 5);
    mesh.ints.insert(mesh.ints.end(), nverts.begin(), nverts.end());
    // Same corner order as above, as indices into the row-by-row grid: with 4 points a row, the
    // quad at i = 1, j = 0 gets 1, 2, 6, 5.
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            for (int v : {j * points + i, j * points + i + 1, (j + 1) * points + i + 1, (j + 1) * points + i})
                mesh.ints.push_back(v);
    mesh.emit = [&](Vx3DelightDll& ri) {
        ri.ViWorldBegin();
        // Adding polygons skips the vertex counts at the front of ints and lands on the first
        // index.
        ri.ViPointsPolygons(int(polygons), nverts.data(), mesh.ints.data() + polygons, VI_P, mesh.floats.data(),
                            VI_NULL);
        ri.ViWorldEnd();
    };

    std::printf("RIB write and read, best of %d runs (targets: writer 0.5 x to_chars, reader 0.25 x)\n", repeats);
    measure(single, polygons, dir);
    measure(mesh, polygons, dir);
    std::filesystem::remove_all(dir);
    return 0;
}
