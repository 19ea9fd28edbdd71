#pragma once

#include "vxelement.h"

#include <QString>

class VxPluginMgr;
class VxRenderer;

// Loads every plug-in of the home's plugins folder and creates the 3Delight
// renderer from its class factory, as the host does; null with a reason.
VxRenderer* vexoCreateRenderer(VxPluginMgr& plugins, QString* error);

// The elements a renderer shows in the host's render settings.
VxElementList vexoRenderElements(VxRenderer* renderer);
