/*
 * Keeps a material's shader name, parameters, colour and opacity, and sends them to a renderer as
 * colour, opacity and surface calls. Parameter values are checked against the renderer's
 * description of the compiled shader when there is one; otherwise each value's own type picks its
 * declaration. That description is cached and also serves the parameter list shown by the host.
 * Accepted values are gathered in a list that owns their memory until the surface call returns.
 * Changing the shader or a parameter lets earlier warnings appear again.
 */
#include "vxmaterial.h"

#include "vxapp.h"
#include "vxemit_p.h"
#include "vxfileio.h"
#include "vximagemgr.h"
#include "vxrenderer.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxshaderdescription.h"
#include "vxtexture.h"
#include "vxtexturebaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMatrix4x4>
#include <QVector3D>
#include <QtGlobal>

#include <algorithm>
#include <deque>
#include <vector>

VxMaterial::VxMaterial(const QString& name, QObject* parent) : VxElement(name, parent) {}
VxMaterial::~VxMaterial() = default;

QString VxMaterial::getShaderName() const { return m_shader; }

void VxMaterial::setShaderName(const QString& shader)
{
    if (shader == m_shader)
        return;
    // The parameters stay when the shader changes, so those the new shader lacks are reported and
    // left out in renderShader. The cached description needs no reset here, because describeShader
    // compares the path itself.
    m_shader = shader;
    m_warned.clear();
    Q_EMIT settingsChanged();
}

QVariantMap VxMaterial::getParameters() const { return m_parameters; }

void VxMaterial::setParameter(const QString& name, const QVariant& value)
{
    // QVariant's comparison converts between types, so an int 1 equals a double 1.0. Comparing the
    // types first makes such a swap count as a change.
    const auto known = m_parameters.constFind(name);
    if (known != m_parameters.constEnd() && known->type() == value.type() && *known == value)
        return;
    m_parameters.insert(name, value);
    m_warned.clear();
    Q_EMIT settingsChanged();
}

QColor VxMaterial::getColor() const { return m_color; }

void VxMaterial::setColor(const QColor& color)
{
    // Colour and opacity play no part in the parameter warnings, so their setters leave m_warned
    // alone.
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT settingsChanged();
}

QColor VxMaterial::getOpacity() const { return m_opacity; }

void VxMaterial::setOpacity(const QColor& opacity)
{
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    Q_EMIT settingsChanged();
}

void VxMaterial::renderAttributes(VxRenderSettings& settings)
{
    vxemit::RiColor color(m_color);
    vxemit::RiColor opacity(m_opacity);
    settings.renderEngine()->ViColor(color.c);
    settings.renderEngine()->ViOpacity(opacity.c);
}

namespace {

// A texture of the image manager that a renderer prepared is read from its prepared file.
QString renderedFileName(const QString& file)
{
    // Without an application or image manager the loop does not run and the name comes back
    // unchanged. The match is on the exact file name, and the first matching texture with a
    // prepared file wins.
    VxImageMgr* images = vxApp ? vxApp->getImageMgr() : nullptr;
    for (int i = 0; images && i < images->getNumImages(); ++i) {
        const VxTexture* texture = images->getImage(i);
        if (texture && texture->getFilename() == file && !texture->getTempFilename().isEmpty())
            return texture->getTempFilename();
    }
    return file;
}

// The bake files this material's surface writes in a bake or conversion frame:
// the colour's, and the normal's of a normal-map bake; empty outside them.
void bakeFiles(const VxMaterial& material, const VxRenderSettings& settings, QString& colour, QString& normal)
{
    const VxRenderOptions* options = settings.getRenderOptions();
    if (const auto* bake = qobject_cast<const VxBakerOptions*>(options)) {
        // A material takes part when all are baked together, by either option, or when it is the
        // one named. The normal file is considered only inside this test, so it never comes
        // without the colour's branch having run.
        if (bake->getBakeAsOneTexture() || bake->getBakeSimultaneously() ||
            bake->getBakeMaterialName() == material.getName()) {
            colour = bake->getBakerFilename();
            if (bake->getBakeNormalMap())
                normal = bake->getNormalBakerFilename();
        }
    } else if (const auto* convert = qobject_cast<const VxTextureConvertorOptions*>(options)) {
        const VxTextureConverterTemplate* converter = convert->getTemplate();
        // The cast only lets contains() compare pointers; the material is not modified. With a
        // temporary folder "/tmp/conv" and a texture name "wood" the file is
        // "/tmp/conv/wood.bake".
        if (converter && converter->getMaterials().contains(const_cast<VxMaterial*>(&material)))
            colour = vxApp->getTextureConvertorMgr()->getTempTextureConvertPath() + QStringLiteral("/") +
                     converter->getTextureName(&material) + QStringLiteral(".bake");
    }
}

} // namespace

namespace {

// The floats of one element of a declared type from a value; false when the value is not of that type.
// A number stands for a colour, a point, a vector or a normal of three equal components and
// for a matrix of that number times the identity, as the shading language promotes it.
bool elementFloats(const QVariant& v, VxShaderDeclaration::Type type, std::vector<float>& out)
{
    // Floats are appended to out, so a caller can collect an array's elements in one vector by
    // calling this once per element. When the result is false, nothing has been appended. Booleans
    // and numeric text do not count as numbers here.
    const int kind = int(v.type());
    const bool number = kind == QMetaType::Double || kind == QMetaType::Float || kind == QMetaType::Int ||
                        kind == QMetaType::LongLong || kind == QMetaType::UInt || kind == QMetaType::ULongLong;
    switch (type) {
    case VxShaderDeclaration::Float:
        if (!number)
            return false;
        out.push_back(float(v.toDouble()));
        return true;
    case VxShaderDeclaration::Color:
        // The colour's alpha is dropped. A value that is not a colour leaves the switch and may
        // still pass as a number below.
        if (kind == QMetaType::QColor) {
            const QColor c = v.value<QColor>();
            out.insert(out.end(), {float(c.redF()), float(c.greenF()), float(c.blueF())});
            return true;
        }
        break;
    case VxShaderDeclaration::Point:
    case VxShaderDeclaration::Vector:
    case VxShaderDeclaration::Normal:
        if (kind == QMetaType::QVector3D) {
            const QVector3D p = v.value<QVector3D>();
            out.insert(out.end(), {p.x(), p.y(), p.z()});
            return true;
        }
        break;
    case VxShaderDeclaration::Matrix:
        if (kind == QMetaType::QMatrix4x4) {
            const QMatrix4x4 m = v.value<QMatrix4x4>();
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column)
                    out.push_back(m(row, column));
            return true;
        }
        if (number) {
            // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so 2 gives 2 in those
            // places and 0 elsewhere.
            for (int i = 0; i < 16; ++i)
                out.push_back(i % 5 == 0 ? float(v.toDouble()) : 0.0f);
            return true;
        }
        return false;
    // Strings have no floats; renderShader handles them before it gets here.
    case VxShaderDeclaration::String:
        return false;
    }
    if (!number)
        return false;
    // One number fills all three components: 0.5 becomes 0.5, 0.5, 0.5.
    out.insert(out.end(), 3, float(v.toDouble()));
    return true;
}

// A value as a warning names it.
QString kindOf(const QVariant& v)
{
    switch (int(v.type())) {
    case QMetaType::QColor:
        return QStringLiteral("a colour");
    case QMetaType::QVector3D:
        return QStringLiteral("a point");
    case QMetaType::QMatrix4x4:
        return QStringLiteral("a matrix");
    case QMetaType::QString:
        return QStringLiteral("a string");
    case QMetaType::QVariantList:
        return QStringLiteral("an array of %1").arg(v.toList().size());
    default:
        return v.canConvert<double>() ? QStringLiteral("a number") : QStringLiteral("a value of no shader type");
    }
}

// One parameter list of a Surface call; deques keep the addresses of earlier
// values while later ones are added.
struct ParameterList
{
    // These three deques own the data; tokens and values only point into it and match index by
    // index. The list must therefore outlive the call that reads it.
    std::deque<QByteArray> text;
    std::deque<std::vector<const char*>> strings;
    std::deque<std::vector<float>> numbers;
    std::vector<VtToken> tokens;
    std::vector<VtPointer> values;

    void add(const QString& token, VtPointer value)
    {
        text.push_back(token.toUtf8());
        tokens.push_back(text.back().constData());
        values.push_back(value);
    }
    void addFloats(const QString& token, std::vector<float> floats)
    {
        // Stored first, and only then is the address taken, so that it belongs to the vector that
        // stays.
        numbers.push_back(std::move(floats));
        add(token, numbers.back().data());
    }
    // An array's strings side by side, as the call reads them.
    void addStrings(const QString& token, const QList<QByteArray>& values)
    {
        // The argument hides the member of the same name here; the member is filled through add().
        // A single string is passed as a list of one, since the call reads an array of char
        // pointers in either case.
        std::vector<const char*> pointers;
        for (const QByteArray& value : values) {
            text.push_back(value);
            pointers.push_back(text.back().constData());
        }
        strings.push_back(std::move(pointers));
        add(token, strings.back().data());
    }
};

} // namespace

std::shared_ptr<const VxShaderDescription> VxMaterial::describeShader(VxRenderer* renderer) const
{
    // No renderer, or no compiled file on its path, gives null and leaves the cached description
    // in place.
    const QString path = renderer ? renderer->getShaderPath(m_shader) : QString();
    if (path.isEmpty())
        return nullptr;
    const QFileInfo file(path);
    Described& d = m_described;
    // One entry is kept, keyed by renderer, path, time and size. Recompiling a shader changes the
    // time or size and so causes a new reading; two renderers asking in turn replace each other's
    // entry.
    if (d.renderer != renderer || d.path != path || d.modified != file.lastModified() || d.size != file.size()) {
        d.renderer = renderer;
        d.path = path;
        d.modified = file.lastModified();
        d.size = file.size();
        // The shared pointer takes ownership of the returned description, and a caller's copy
        // survives a later replacement. A null result is kept too, so a file that cannot be
        // described is not read again until the key changes.
        d.description.reset(renderer->getShaderDescription(QDir::fromNativeSeparators(path)));
    }
    return d.description;
}

QList<VxShaderParameter> VxMaterial::getShaderParameters(VxRenderer* renderer) const
{
    QList<VxShaderParameter> shown;
    const std::shared_ptr<const VxShaderDescription> description = describeShader(renderer);
    // Without a description the loop does not run and the list is empty.
    for (int i = 0; description && i < description->getParameterCount(); ++i) {
        const VxShaderParameter& p = *description->getParameter(i);
        const VxShaderDeclaration* declared = description->findDeclaration(p.getName());
        const QVariant value = m_parameters.value(p.getName());
        std::vector<float> f;
        // Arrays, unset parameters and values of the wrong type fall back to the shader's default.
        // The conversion comes last because it fills f, which the lines below read.
        if (!declared || declared->arrayLength > 0 || !value.isValid() || !elementFloats(value, declared->type, f)) {
            shown.append(p);
            continue;
        }
        const QByteArray name = p.getName().toUtf8();
        // Here f holds one number for a declared float and at least three for the other types that
        // convert, so the parameter's type must agree with its declaration.
        VxShaderParameter given = p.getType() == VxShaderParameter::Float
                                      ? VxShaderParameter(name.constData(), f[0])
                                      : VxShaderParameter(name.constData(), f[0], f[1], f[2], p.getType());
        // The constructors are not given the storage, so it is copied from the described
        // parameter.
        given.setStorage(p.getStorage());
        shown.append(given);
    }
    return shown;
}

void VxMaterial::renderShader(VxRenderSettings& settings)
{
    ParameterList list;
    // With the shader's description each value goes with the declaration the
    // shader gives it, or not at all; without one, as the value's own type.
    const std::shared_ptr<const VxShaderDescription> description = describeShader(settings.renderEngine());
    auto warn = [this](const QString& text) {
        // A material is emitted again for the shapes that wear it; remembering the full text keeps
        // one problem from filling the log.
        if (m_warned.contains(text))
            return;
        m_warned.insert(text);
        qWarning("%s", qPrintable(text));
    };
    // The map iterates in key order, so the parameters go out sorted by name, not in the shader's
    // order.
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        const QVariant& v = it.value();
        if (description) {
            const VxShaderDeclaration* declared = description->findDeclaration(it.key());
            if (!declared) {
                warn(QStringLiteral("material \"%1\": the shader \"%2\" has no parameter \"%3\"; it is not sent")
                         .arg(getName(), m_shader, it.key()));
                continue;
            }
            // An array takes a list of as many elements; a scalar, one value.
            const QVariantList elements =
                declared->arrayLength > 0 && int(v.type()) == QMetaType::QVariantList ? v.toList() : QVariantList{v};
            // Both sides must be arrays or both scalars, and the count must match exactly. A
            // declared length of 3 takes a list of 3, not of 2 and not a lone number; a scalar,
            // with length 0, needs one element and refuses even a list of one.
            bool fits = (declared->arrayLength > 0) == (int(v.type()) == QMetaType::QVariantList) &&
                        elements.size() == std::max(declared->arrayLength, 1);
            std::vector<float> floats;
            QList<QByteArray> strings;
            for (const QVariant& e : elements) {
                // Stops at the first misfit, so that a later good element cannot set fits back to
                // true.
                if (!fits)
                    break;
                if (declared->type == VxShaderDeclaration::String) {
                    fits = int(e.type()) == QMetaType::QString;
                    // Every string value goes through this lookup; one that names no prepared
                    // texture is sent as it is.
                    strings << renderedFileName(e.toString()).toUtf8();
                } else {
                    fits = elementFloats(e, declared->type, floats);
                }
            }
            // One bad element drops the whole parameter, along with the floats gathered so far;
            // the other parameters are still sent.
            if (!fits) {
                warn(QStringLiteral("material \"%1\": parameter \"%2\" is given %3, but the shader \"%4\" declares "
                                    "\"%5\"; it is not sent")
                         .arg(getName(), it.key(), kindOf(v), m_shader, declared->inlineDeclaration()));
                continue;
            }
            if (declared->type == VxShaderDeclaration::String)
                list.addStrings(declared->inlineDeclaration(), strings);
            else
                list.addFloats(declared->inlineDeclaration(), std::move(floats));
            continue;
        }
        // Reached only without a description. A QVector3D is then always declared as a point,
        // since the value cannot tell a point from a vector or a normal.
        switch (int(v.type())) {
        case QMetaType::QColor: {
            const QColor c = v.value<QColor>();
            list.addFloats(QStringLiteral("color ") + it.key(), {float(c.redF()), float(c.greenF()), float(c.blueF())});
            break;
        }
        case QMetaType::QVector3D: {
            const QVector3D p = v.value<QVector3D>();
            list.addFloats(QStringLiteral("point ") + it.key(), {p.x(), p.y(), p.z()});
            break;
        }
        case QMetaType::QMatrix4x4: {
            std::vector<float> m;
            // Uses the same conversion as the described case, so the 16 numbers keep the same row
            // order.
            elementFloats(v, VxShaderDeclaration::Matrix, m);
            list.addFloats(QStringLiteral("matrix ") + it.key(), std::move(m));
            break;
        }
        case QMetaType::QString:
            list.addStrings(QStringLiteral("string ") + it.key(), {renderedFileName(v.toString()).toUtf8()});
            break;
        // Numbers end up here: 0.5 under the key "Kd" is sent as "float Kd". What cannot be sent
        // is skipped without a warning, as continue moves on to the next parameter.
        default:
            // Arrays need the shader's declaration to say their type.
            if (int(v.type()) == QMetaType::QVariantList || !v.canConvert<double>())
                continue;
            list.addFloats(QStringLiteral("float ") + it.key(), {float(v.toDouble())});
        }
    }
    QString bakeFile, normalBakeFile;
    bakeFiles(*this, settings, bakeFile, normalBakeFile);
    // The bake parameters are added after the loop and are not checked against the shader's
    // description. Their paths use the file system's encoding, unlike the UTF-8 of the other
    // strings.
    if (!bakeFile.isEmpty()) {
        list.addStrings(QStringLiteral("string bakefile"), {QFile::encodeName(bakeFile)});
        list.addStrings(QStringLiteral("string bakemode"), {QByteArrayLiteral("color")});
    }
    if (!normalBakeFile.isEmpty())
        list.addStrings(QStringLiteral("string normalbakefile"), {QFile::encodeName(normalBakeFile)});
    const QByteArray shader = m_shader.toUtf8();
    // The renderer gets bare pointers into shader and list, so both stay alive until the call
    // returns. Without parameters the count is 0.
    settings.renderEngine()->ViSurfaceV(shader.constData(), VtInt(list.tokens.size()), list.tokens.data(),
                                        list.values.data());
}

// The iterator works on its own copy of the list, so adding or removing shapes during a walk does
// not disturb it.
QListIterator<VxShape*> VxMaterial::shapeListIterator() const { return QListIterator<VxShape*>(m_shapes); }

void VxMaterial::addShape(VxShape* shape)
{
    // Null and repeated shapes are ignored, so each shape is listed once. The list holds plain
    // pointers and does not own them, so a shape has to be removed before it is deleted.
    if (shape && !m_shapes.contains(shape))
        m_shapes.append(shape);
}

// Removing a shape that is not listed does nothing. Neither this nor addShape emits
// settingsChanged, since the material's look stays the same.
void VxMaterial::removeShape(VxShape* shape) { m_shapes.removeAll(shape); }
