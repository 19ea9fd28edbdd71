// libFuzzer entry for the RIB reader and writer alone: any input reads
// without a crash, and reading is stable: what the writer prints of a first
// read reads back to the same text. Nothing is rendered, so that inputs go
// through by the thousand a second (ribrender_fuzzer renders them).

#include "ri/ribreader.h"
#include "ri/ribwriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string rewritten(std::string_view text)
{
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    VxRibReader reader(writer, [](int, int, const char*) {});
    reader.read(text, "fuzz.rib");
    return writer.buffer();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string first = rewritten(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string second = rewritten(first);
    if (first != second) {
        std::fprintf(stderr, "unstable rewrite:\n--- first\n%s\n--- second\n%s\n", first.c_str(), second.c_str());
        std::abort();
    }
    return 0;
}
