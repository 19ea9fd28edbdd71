// dsm.dpy: writes the depth the renderer delivers, with the view it was
// seen from, as the shadow map file named by the display (see shadowmap.h).
// The file is written at close, so a stopped render leaves a whole map of
// what was rendered and no depth where it was not.

#include "shadowmap.h"

// The renderer writes "zfile" and "shadow" displays with the same driver.
extern "C" VX_DISPLAY_EXPORT const VxDisplayDriver* vxDisplayDriver(void) { return vxRtDepthMapDisplay(); }
