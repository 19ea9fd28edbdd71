/*
 * Builds shader parameters and the description that owns them, and turns both type enums into the
 * words shown for them.
 */
#include "vxshaderdescription.h"

VxShaderParameter::VxShaderParameter(const char* name, float x, float y, float z, Type type)
    : name(QString::fromUtf8(name)), type(type), values{x, y, z}
{}

VxShaderParameter::VxShaderParameter(const char* name, float value)
    : name(QString::fromUtf8(name)), type(Float), values{value, 0.0f, 0.0f}
{}

VxShaderDescription::VxShaderDescription(Type type) : type(type) {}

VxShaderDescription::~VxShaderDescription() { qDeleteAll(parameters); }

void VxShaderDescription::addParameter(VxShaderParameter* parameter)
{
    // A null is dropped, so the list holds real parameters and a null from getParameter() means an
    // index out of range.
    if (parameter)
        parameters.append(parameter);
}

QString VxShaderDescription::typeName(Type type)
{
    // Indexed by the enum value, so the order must follow Type: 2 gives "displacement". A value
    // outside the enum gives a null string.
    static const char* const names[] = {"surface", "light", "displacement", "volume", "imager"};
    return type >= Surface && type <= Imager ? QString::fromLatin1(names[type]) : QString();
}

QString VxShaderDescription::parameterTypeName(VxShaderParameter::Type type)
{
    static const char* const names[] = {"float", "point", "normal", "vector", "color"};
    return type >= VxShaderParameter::Float && type <= VxShaderParameter::Color ? QString::fromLatin1(names[type])
                                                                                : QString();
}
