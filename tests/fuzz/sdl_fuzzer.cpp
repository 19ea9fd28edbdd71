// libFuzzer entry for the .sdl reader. Besides not crashing, what it reads
// must write back to text that reads to the same description.

#include "sl/sldescription.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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
    return 0;
}
