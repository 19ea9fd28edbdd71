#pragma once

#include "vxcore_export.h"

#include <QList>
#include <QString>

// One parameter of a compiled shader as the material editor shows it: a
// float, or a triple with its kind.
class VXCORE_EXPORT VxShaderParameter
{
public:
    enum Type { Float = 0, Point = 1, Normal = 2, Vector = 3, Color = 4 };

    VxShaderParameter(const char* name, float x, float y, float z, Type type);
    VxShaderParameter(const char* name, float value);

    QString getName() const { return name; }
    Type getType() const { return type; }
    // Component i (0 to 2) of the default; a float has only component 0, the others 0.
    float getValue(int i = 0) const { return i >= 0 && i < 3 ? values[i] : 0.0f; }
    // How the shader stores it, as the renderer words it ("uniform", "output varying"); empty if not said.
    QString getStorage() const { return storage; }
    void setStorage(const QString& text) { storage = text; }

private:
    QString name;
    QString storage;
    Type type;
    float values[3];
};

// How a shader declares one of its arguments, whether or not it is a parameter
// the host shows: what a render names when it gives the argument a value.
struct VXCORE_EXPORT VxShaderDeclaration
{
    enum Type { Float, Color, Point, Vector, Normal, Matrix, String };

    QString name;
    QString storageClass; // "uniform", "varying", or empty when not said
    Type type = Float;
    int arrayLength = 0; // 0 for a scalar

    // Floats one element holds: 1, 3 or 16; 0 for a string.
    int components() const;
    // The inline declaration of a parameter list: "uniform float freq", "color[3] ramp".
    QString inlineDeclaration() const;
    static QString typeName(Type type);
};

// What a renderer says of a compiled shader: its kind, the parameters the host
// shows, in order, and the declarations of all its arguments.
class VXCORE_EXPORT VxShaderDescription
{
public:
    enum Type { Surface = 0, Light = 1, Displacement = 2, Volume = 3, Imager = 4 };

    explicit VxShaderDescription(Type type);
    ~VxShaderDescription();
    VxShaderDescription(const VxShaderDescription&) = delete;
    VxShaderDescription& operator=(const VxShaderDescription&) = delete;

    Type getType() const { return type; }
    // Takes ownership.
    void addParameter(VxShaderParameter* parameter);
    int getParameterCount() const { return parameters.size(); }
    const VxShaderParameter* getParameter(int i) const { return parameters.value(i); }

    void addDeclaration(const VxShaderDeclaration& declaration);
    // Null when the shader declares no argument of that name.
    const VxShaderDeclaration* findDeclaration(const QString& name) const;
    QList<VxShaderDeclaration> getDeclarations() const { return declarations; }

    static QString typeName(Type type);
    static QString parameterTypeName(VxShaderParameter::Type type);

private:
    Type type;
    QList<VxShaderParameter*> parameters;
    QList<VxShaderDeclaration> declarations;
};
