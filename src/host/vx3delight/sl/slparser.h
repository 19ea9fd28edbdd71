#pragma once

// The parser and checker behind vxSlCompile (slcompiler.h), over the
// preprocessor's tokens.

#include "sldescription.h"
#include "slpreprocessor.h"

#include <vector>

// Fills out with the shader's kind, name and parameters. Errors go to errors;
// returns false when there was any. tokens ends in an End token.
bool vxSlParse(const std::vector<VxSlToken>& tokens, const VxSlErrorSink& errors, VxSlDescription& out);
