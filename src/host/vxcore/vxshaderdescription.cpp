/*
 * Holds what a renderer reports about a shader: owned parameter objects for display, and by-value
 * declarations that can be looked up by name. Both are filled by add calls and keep their
 * insertion order. The static name functions turn enum values into words, and inlineDeclaration
 * builds on them to produce the text of a declaration.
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
    if (parameter)
        parameters.append(parameter);
}

QString VxShaderDescription::typeName(Type type)
{
    static const char* const names[] = {"surface", "light", "displacement", "volume", "imager"};
    // The table is indexed by the enum value, so its order must follow Type; a value outside the
    // enum gives a null string instead of reading past the table.
    return type >= Surface && type <= Imager ? QString::fromLatin1(names[type]) : QString();
}

QString VxShaderDescription::parameterTypeName(VxShaderParameter::Type type)
{
    static const char* const names[] = {"float", "point", "normal", "vector", "color"};
    return type >= VxShaderParameter::Float && type <= VxShaderParameter::Color ? QString::fromLatin1(names[type])
                                                                                : QString();
}

void VxShaderDescription::addDeclaration(const VxShaderDeclaration& declaration) { declarations.append(declaration); }

const VxShaderDeclaration* VxShaderDescription::findDeclaration(const QString& name) const
{
    // With duplicate names the first one added wins. The result points into the list, so a later
    // addDeclaration may invalidate it.
    for (const VxShaderDeclaration& d : declarations)
        if (d.name == name)
            return &d;
    return nullptr;
}

int VxShaderDeclaration::components() const
{
    switch (type) {
    case Float:
        return 1;
    case Matrix:
        return 16;
    case String:
        return 0;
    default:
        // Color, Point, Vector and Normal land here.
        return 3;
    }
}

QString VxShaderDeclaration::typeName(Type type)
{
    static const char* const names[] = {"float", "color", "point", "vector", "normal", "matrix", "string"};
    return type >= Float && type <= String ? QString::fromLatin1(names[type]) : QString();
}

QString VxShaderDeclaration::inlineDeclaration() const
{
    QString text = storageClass.isEmpty() ? QString() : storageClass + QLatin1Char(' ');
    text += typeName(type);
    // An arrayLength of 4 with storage class "uniform", type Float and name "w" gives "uniform
    // float[4] w".
    if (arrayLength > 0)
        text += QStringLiteral("[%1]").arg(arrayLength);
    return text + QLatin1Char(' ') + name;
}
