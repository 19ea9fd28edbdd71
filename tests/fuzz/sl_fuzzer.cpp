// libFuzzer entry for shaderdl's front end: any text preprocesses and parses
// without a crash, and a compile that succeeds gives a description that
// writes and reads back, with a program the program reader accepts.

#include "sl/slcompiler.h"
#include "sl/slprogram.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // No include folders, and a name in no folder: includes find nothing beside it.
    const VxSlCompileResult result = vxSlCompileText("fuzz.sl", text, {}, true);
    if (result.ok == !result.diagnostics.empty())
        std::abort();
    if (result.ok) {
        VxSlDescription back;
        std::string error;
        if (!vxSlReadDescription(vxSlWriteDescription(result.description), back, error)) {
            std::fprintf(stderr, "unreadable description: %s\n", error.c_str());
            std::abort();
        }
        // What the generator writes, the program reader takes.
        VxSlProgram program;
        if (result.description.hasProgram && !vxSlReadProgram(result.description.program, program, error)) {
            std::fprintf(stderr, "generated program refused: %s\n", error.c_str());
            std::abort();
        }
    }
    return 0;
}
