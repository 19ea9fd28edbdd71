#pragma once

// Names that differ between the platforms the host runs on.
#if defined(_WIN32)
#define VX_EXECUTABLE_SUFFIX ".exe"
#else
#define VX_EXECUTABLE_SUFFIX ""
#endif
