// libFuzzer entry for the bake-file reader. Besides not crashing, what it
// accepts must encode back to bytes that read the same.

#include "render/bake/bakefile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VxBakeData bake;
    std::string error;
    if (!vxParseBake(data, size, bake, error)) {
        if (error.empty() || error.find('\n') != std::string::npos) {
            std::fprintf(stderr, "a refusal must say why in one line\n");
            std::abort();
        }
        return 0;
    }
    const std::string again = vxEncodeBake(bake.width, bake.height, bake.channels, {bake.samples});
    VxBakeData second;
    if (!vxParseBake(reinterpret_cast<const unsigned char*>(again.data()), again.size(), second, error) ||
        second.width != bake.width || second.height != bake.height || second.channels != bake.channels ||
        second.samples != bake.samples) {
        std::fprintf(stderr, "unstable bake round trip: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
