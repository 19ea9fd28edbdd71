#pragma once

#include <functional>

// Error codes and severities passed to an error handler. The numbers follow
// the classic RenderMan numbering, so that handlers written for it read them
// the same way.
enum VxRiErrorCode {
    VI_E_NOERROR = 0,
    VI_E_NOMEM = 1,
    VI_E_SYSTEM = 2,
    VI_E_NOFILE = 3,
    VI_E_BADFILE = 4,
    VI_E_INCAPABLE = 11,
    VI_E_UNIMPLEMENT = 12,
    VI_E_BUG = 14,
    VI_E_NOTSTARTED = 23,
    VI_E_NESTING = 24,
    VI_E_NOTOPTIONS = 25,
    VI_E_NOTATTRIBS = 26,
    VI_E_NOTPRIMS = 27,
    VI_E_ILLSTATE = 28,
    VI_E_BADMOTION = 29,
    VI_E_BADTOKEN = 41,
    VI_E_RANGE = 42,
    VI_E_CONSISTENCY = 43,
    VI_E_BADHANDLE = 44,
    VI_E_MISSINGDATA = 46,
    VI_E_SYNTAX = 47,
};

enum VxRiSeverity {
    VI_E_INFO = 0,
    VI_E_WARNING = 1,
    VI_E_ERROR = 2,
    VI_E_SEVERE = 3,
};

// Where the host-independent code reports problems; the context behind it
// decides whether they reach a handler or the console.
using VxRiErrorSink = std::function<void(int code, int severity, const char* text)>;
