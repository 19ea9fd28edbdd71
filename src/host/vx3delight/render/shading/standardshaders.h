#pragma once

// The shipped standard shaders, as the renderer knows them: their sources are
// compiled into the renderer, so that a description found along the shader
// search path can be told to be the shipped one by its content, wherever it
// sits (a packaged scene's copy, a folder of the user's) and whatever the
// environment says. Only such a description may run the built-in version.

#include "sl/sldescription.h"

#include <string_view>

// Whether found, the description of the shader named name, holds what the
// shipped standard shader of that name compiles to: its program (or, with
// none, the source it is compiled from at load time), parameters and defaults.
bool vxRtIsShippedShader(std::string_view name, const VxSlDescription& found);
