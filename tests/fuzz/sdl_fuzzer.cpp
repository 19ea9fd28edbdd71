// libFuzzer entry for the .sdl reader. Besides not crashing, what it reads
// must write back to text that reads to the same description; a program it
// holds is either refused whole or is sound enough to run: it writes back to
// the same bytes and runs over a few points without a fault.

#include "render/shading/slvm.h"
#include "sl/sldescription.h"
#include "sl/slprogram.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

class NoServices final : public VxSlServices
{
public:
    void lights(const float*, bool, int lanes, VxSlLights& out) override
    {
        out.reset(1, lanes);
        for (int i = 0; i < lanes; ++i)
            out.l(0, i)[2] = 1;
    }
    void texture(const std::string&, int, const VxSlLookup& q, float* out) override
    {
        std::fill_n(out, q.area.options.channels, 0.5f);
    }
    void environment(const std::string&, int, const VxSlLookup& q, float* out) override
    {
        std::fill_n(out, q.area.options.channels, 0.0f);
    }
    float shadow(const std::string&, int, const VxSlLookup&, const float*) override { return 0; }
    bool spaceMatrix(const std::string&, const std::string&, float m[16]) override
    {
        for (int k = 0; k < 16; ++k)
            m[k] = k % 5 == 0 ? 1.0f : 0.0f;
        return true;
    }
    float depth(const float*) override { return 0.5f; }
    void print(const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VxSlDescription first;
    std::string error;
    if (!vxSlReadDescription(std::string_view(reinterpret_cast<const char*>(data), size), first, error))
        return 0;
    const std::string text = vxSlWriteDescription(first);
    VxSlDescription second;
    if (!vxSlReadDescription(text, second, error) || vxSlWriteDescription(second) != text) {
        std::fprintf(stderr, "unstable description: %s\n%s\n", error.c_str(), text.c_str());
        std::abort();
    }
    VxSlProgram program;
    if (!first.hasProgram || !vxSlReadProgram(first.program, program, error)) {
        if (first.hasProgram && error.empty())
            std::abort(); // a refusal says why
        return 0;
    }
    if (vxSlWriteProgram(program) != first.program) {
        std::fprintf(stderr, "unstable program\n");
        std::abort();
    }
    VxSlMachine machine(program, 4);
    machine.setStepLimit(20000);
    NoServices services;
    machine.run(4, services);
    return 0;
}
