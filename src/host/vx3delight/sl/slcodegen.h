#pragma once

// The code generator: turns a shader's tokens, already accepted by the
// checker (slparser.h), into a program for the shading VM (slprogram.h).
// User functions are expanded where they are called (the language forbids
// recursion), their output parameters bound to the caller's variables.

#include "slpreprocessor.h"
#include "slprogram.h"

#include <vector>

// description gives the parameters' declared types and constant defaults.
// False, with errors reported, for what the generator cannot express.
bool vxSlGenerate(const std::vector<VxSlToken>& tokens, const VxSlDescription& description, const VxSlErrorSink& errors,
                  VxSlProgram& out);
