/*
 * Bakes surfaces in texture space: for each object whose surface shader names a bake file, the
 * geometry hands out the texels, shadeRun shades them in runs over the threads, and the samples
 * are gathered in memory by file path. A sample is five floats: s, t and three values, either the
 * shaded colour or the shading normal. The stop and progress callbacks are called between runs,
 * never from the pool's threads. Files are written only after the last surface, so a stopped bake
 * leaves none.
 */
#include "bake.h"

#include "bakefile.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Null when the parameter is missing, holds no string or holds an empty one, so callers need a
// single test. The pointer leads into the shader's own parameters and lives only as long as they
// do.
const std::string* stringParam(const VxRiShader& shader, const char* name)
{
    const VxRiValue* v = shader.params.find(name);
    return v && !v->strings.empty() && !v->strings.front().empty() ? &v->strings.front() : nullptr;
}

// An attribute that was not set gives false: the zero has to be given explicitly.
bool attributeIsZero(const VxRiAttributes& a, const char* group, const char* name)
{
    const auto it = a.named.find(group);
    const VxRiValue* v = it == a.named.end() ? nullptr : it->second.find(name);
    return v && !v->ints.empty() && v->ints.front() == 0;
}

// Normals in [-1, 1] stored as image values in [0, 1], the way normal maps keep them.
void putNormal(float* out, const VxRtSurfacePoint& sp)
{
    const float values[5] = {sp.s, sp.t, sp.N.x * 0.5f + 0.5f, sp.N.y * 0.5f + 0.5f, sp.N.z * 0.5f + 0.5f};
    std::copy(values, values + 5, out);
}

// Texels shaded a run at a time over the threads: between runs the stop is
// asked and the progress told.
constexpr size_t RunTexels = size_t(1) << 16;

struct Surface
{
    bool normalMode = false;
    bool normalFile = false;
};

} // namespace

// One bake surface without both zeros decides for false; objects without a bake file are passed
// over. The flag makes a frame with no bake surface false as well.
bool vxRtTexelsOnly(const VxRtGeometry& geometry)
{
    bool bakes = false;
    for (unsigned object = 0; object < geometry.objectCount(); ++object) {
        const VxRiAttributes& a = geometry.attributes(object);
        if (!stringParam(a.surface, "bakefile"))
            continue;
        if (!attributeIsZero(a, "cull", "hidden") || !attributeIsZero(a, "dice", "rasterorient"))
            return false;
        bakes = true;
    }
    return bakes;
}

bool vxRtBakeSurfaces(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRtShading& shading,
                      const VxRiErrorSink& errors, const VxRtBakeControl& control)
{
    const int width = scene.options.xResolution, height = scene.options.yResolution;
    const float time = 0;
    std::vector<unsigned> baked;
    size_t total = 0;
    for (unsigned object = 0; object < geometry.objectCount(); ++object)
        if (stringParam(geometry.attributes(object).surface, "bakefile")) {
            baked.push_back(object);
            // This first walk only counts the texels, so that progress has a total.
            geometry.texels(object, width, height, time, [&](const VxRtTexel&) { ++total; });
        }

    // One block per surface, each file written once, after every surface is baked.
    std::map<std::string, std::vector<std::vector<float>>> files;
    size_t done = 0;
    bool stopped = false;
    std::vector<VxRtTexel> run;
    run.reserve(std::min(total, RunTexels));
    const unsigned threads = unsigned(std::max(1, control.threads));
    auto shadeRun = [&](const Surface& surface, std::vector<float>& block, std::vector<float>& normals) {
        // The block grows before the threads start, so their pointers into it stay valid and each
        // writes only its own slots. The normals grow by the same runs, so one start index serves
        // both: with 65536 samples in the block, the next run begins at float 327680.
        const size_t first = block.size() / 5;
        block.resize(block.size() + run.size() * 5);
        if (surface.normalFile)
            normals.resize(normals.size() + run.size() * 5);
        std::exception_ptr failure;
        std::mutex failureLock;
        auto shadeSome = [&](size_t from, size_t to) {
            try {
                for (size_t i = from; i < to; ++i) {
                    const VxRtTexel& texel = run[i];
                    const VxRtSurfacePoint sp = geometry.surfacePoint(texel.hit, texel.org, texel.dir, time);
                    float* out = block.data() + (first + i) * 5;
                    if (surface.normalMode) {
                        putNormal(out, sp);
                    } else {
                        VxVec3 Ci, Oi;
                        shading.shade(sp, time, Ci, Oi);
                        const float values[5] = {sp.s, sp.t, Ci.x, Ci.y, Ci.z};
                        std::copy(values, values + 5, out);
                    }
                    if (surface.normalFile)
                        putNormal(normals.data() + (first + i) * 5, sp);
                }
            } catch (...) {
                // An exception leaving a thread would end the program, so the first one is kept
                // here and thrown again after the join.
                std::lock_guard<std::mutex> lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
            }
        };
        // At most one thread per started 256 texels: a run of 600 uses up to 3 threads with 200
        // texels each, however many are allowed.
        const unsigned used = unsigned(std::min<size_t>(threads, (run.size() + 255) / 256));
        if (used <= 1) {
            shadeSome(0, run.size());
        } else {
            std::vector<std::thread> pool;
            const size_t share = (run.size() + used - 1) / used;
            size_t from = 0;
            try {
                for (; from < run.size(); from += share)
                    pool.emplace_back(shadeSome, from, std::min(run.size(), from + share));
            } catch (const std::system_error&) {
                shadeSome(from, run.size()); // no thread for the rest: this one shades it
            }
            for (std::thread& t : pool)
                t.join();
        }
        if (failure)
            std::rethrow_exception(failure);
        done += run.size();
        run.clear();
        if (control.progress && total > 0)
            control.progress(double(done) / double(total));
        stopped = stopped || (control.stop && control.stop());
    };

    for (const unsigned object : baked) {
        if (stopped)
            break;
        const VxRiShader& shader = geometry.attributes(object).surface;
        const std::string* file = stringParam(shader, "bakefile");
        const std::string* mode = stringParam(shader, "bakemode");
        const std::string* normalFile = stringParam(shader, "normalbakefile");
        const Surface surface{mode && *mode == "normal", normalFile != nullptr};
        std::vector<float> block, normals;
        geometry.texels(object, width, height, time, [&](const VxRtTexel& texel) {
            // After a stop, texels still handed over are dropped.
            if (stopped)
                return;
            run.push_back(texel);
            if (run.size() == RunTexels)
                shadeRun(surface, block, normals);
        });
        if (!run.empty() && !stopped)
            shadeRun(surface, block, normals);
        // Surfaces that name the same file each add a block to it, in object order. After a stop
        // this block may be partial, but then it is not written.
        files[*file].push_back(std::move(block));
        if (normalFile)
            files[*normalFile].push_back(std::move(normals));
    }
    if (stopped)
        return false;
    if (control.progress)
        control.progress(1.0);
    for (const auto& [path, blocks] : files) {
        std::string error;
        // A file that cannot be written is reported and the remaining ones are still tried; the
        // result stays true.
        if (!vxWriteBakeFile(path, width, height, 3, blocks, error) && errors)
            errors(VI_E_SYSTEM, VI_E_ERROR, ("Bake: " + error).c_str());
    }
    return true;
}
