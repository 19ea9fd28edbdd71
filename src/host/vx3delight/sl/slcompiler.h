#pragma once

// The shading-language front end: preprocesses and parses a shader source
// file as the RenderMan Interface's Shading Language defines it (every shader
// kind, user functions, every statement and operator, the built-in functions
// and global variables), checks what a compiler must to give useful errors
// (syntax, undeclared names, argument counts of built-in and user functions,
// assignment to read-only globals, break and continue levels) and describes
// the shader: its kind, name and parameters with the constant values of
// their default expressions. It then generates the shading VM's program
// (slcodegen.h); what the generator cannot express leaves the description
// without a program, with a warning saying why.

#include "sldescription.h"
#include "slpreprocessor.h"

#include <string>
#include <vector>

struct VxSlDiagnostic
{
    std::string file;
    int line = 0; // 0 when the error is about the whole file
    int column = 0;
    std::string message;
    bool warning = false;
    // "file.sl:12:7: error: message", as compilers print them.
    std::string format() const;
};

struct VxSlCompileResult
{
    bool ok = false;
    VxSlDescription description;
    std::vector<VxSlDiagnostic> diagnostics;
    std::vector<VxSlDiagnostic> warnings; // "file.sl:12:7: warning: ..." when formatted
};

// Compiles the file at path; the source is embedded in the description when
// embedSource is set.
VxSlCompileResult vxSlCompile(const std::string& path, const std::vector<std::string>& includeDirs,
                              bool embedSource = true);
// The same for source text in memory, named path in messages.
VxSlCompileResult vxSlCompileText(const std::string& path, const std::string& text,
                                  const std::vector<std::string>& includeDirs, bool embedSource = true);
