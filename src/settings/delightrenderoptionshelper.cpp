#include "delightrenderoptionshelper.h"

VxDelightRenderOptionsHelper::VxDelightRenderOptionsHelper(VxRenderOptions*, VxDelightOptions*)
    : VxElement(QStringLiteral("3Delight Options"))
{
}

VxDelightRenderOptionsHelper::~VxDelightRenderOptionsHelper() = default;
