#include "bake.h"

#include "bakefile.h"

#include <map>
#include <string>
#include <vector>

namespace {

const std::string* stringParam(const VxRiShader& shader, const char* name)
{
    const VxRiValue* v = shader.params.find(name);
    return v && !v->strings.empty() && !v->strings.front().empty() ? &v->strings.front() : nullptr;
}

// Normals in [-1, 1] stored as image values in [0, 1], the way normal maps keep them.
void appendNormal(std::vector<float>& block, const VxRtSurfacePoint& sp)
{
    block.insert(block.end(), {sp.s, sp.t, sp.N.x * 0.5f + 0.5f, sp.N.y * 0.5f + 0.5f, sp.N.z * 0.5f + 0.5f});
}

} // namespace

void vxRtBakeSurfaces(const VxRiScene& scene, const VxRtGeometry& geometry, const VxRtShading& shading,
                      const VxRiErrorSink& errors)
{
    const int width = scene.options.xResolution, height = scene.options.yResolution;
    // One block per surface, each file written once, after every surface is baked.
    std::map<std::string, std::vector<std::vector<float>>> files;
    const float time = 0;
    for (unsigned object = 0; object < geometry.objectCount(); ++object) {
        const VxRiShader& surface = geometry.attributes(object).surface;
        const std::string* file = stringParam(surface, "bakefile");
        if (!file)
            continue;
        const std::string* mode = stringParam(surface, "bakemode");
        const bool normalMode = mode && *mode == "normal";
        const std::string* normalFile = stringParam(surface, "normalbakefile");
        std::vector<float> block, normals;
        geometry.texels(object, width, height, time, [&](const VxRtTexel& texel) {
            const VxRtSurfacePoint sp = geometry.surfacePoint(texel.hit, texel.org, texel.dir, time);
            if (normalMode) {
                appendNormal(block, sp);
            } else {
                VxVec3 Ci, Oi;
                shading.shade(sp, time, Ci, Oi);
                block.insert(block.end(), {sp.s, sp.t, Ci.x, Ci.y, Ci.z});
            }
            if (normalFile)
                appendNormal(normals, sp);
        });
        files[*file].push_back(std::move(block));
        if (normalFile)
            files[*normalFile].push_back(std::move(normals));
    }
    for (const auto& [path, blocks] : files) {
        std::string error;
        if (!vxWriteBakeFile(path, width, height, 3, blocks, error) && errors)
            errors(VI_E_SYSTEM, VI_E_ERROR, ("Bake: " + error).c_str());
    }
}
