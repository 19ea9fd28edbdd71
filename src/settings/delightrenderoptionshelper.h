#pragma once

#include "vxelement.h"

class VxDelightOptions;
class VxRenderOptions;

// The element "3Delight Options" that shows the renderer's options as
// properties in the host's render settings.
class VxDelightRenderOptionsHelper : public VxElement
{
    Q_OBJECT

public:
    VxDelightRenderOptionsHelper(VxRenderOptions* renderOptions, VxDelightOptions* delightOptions);
    ~VxDelightRenderOptionsHelper() override;
};
