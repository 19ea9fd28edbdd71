#pragma once

// Given to the renderer as each shadow map's progress callback.
void shadowProgressCallback(float percent);
