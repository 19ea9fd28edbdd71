#include "vxmaterial.h"

#include "vxapp.h"
#include "vxemit_p.h"
#include "vxfileio.h"
#include "vximagemgr.h"
#include "vxrenderer.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxtexture.h"
#include "vxtexturebaker.h"

#include <QFile>
#include <QVector3D>

#include <deque>
#include <vector>

VxMaterial::VxMaterial(const QString& name, QObject* parent) : VxElement(name, parent) {}
VxMaterial::~VxMaterial() = default;

QString VxMaterial::getShaderName() const { return m_shader; }

void VxMaterial::setShaderName(const QString& shader)
{
    if (shader == m_shader)
        return;
    m_shader = shader;
    Q_EMIT settingsChanged();
}

QVariantMap VxMaterial::getParameters() const { return m_parameters; }

void VxMaterial::setParameter(const QString& name, const QVariant& value)
{
    const auto known = m_parameters.constFind(name);
    if (known != m_parameters.constEnd() && known->type() == value.type() && *known == value)
        return;
    m_parameters.insert(name, value);
    Q_EMIT settingsChanged();
}

QColor VxMaterial::getColor() const { return m_color; }

void VxMaterial::setColor(const QColor& color)
{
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
        if (bake->getBakeAsOneTexture() || bake->getBakeSimultaneously() ||
            bake->getBakeMaterialName() == material.getName()) {
            colour = bake->getBakerFilename();
            if (bake->getBakeNormalMap())
                normal = bake->getNormalBakerFilename();
        }
    } else if (const auto* convert = qobject_cast<const VxTextureConvertorOptions*>(options)) {
        const VxTextureConverterTemplate* converter = convert->getTemplate();
        if (converter && converter->getMaterials().contains(const_cast<VxMaterial*>(&material)))
            colour = vxApp->getTextureConvertorMgr()->getTempTextureConvertPath() + QStringLiteral("/") +
                     converter->getTextureName(&material) + QStringLiteral(".bake");
    }
}

} // namespace

void VxMaterial::renderShader(VxRenderSettings& settings)
{
    // Deques keep the addresses of earlier values while later ones are added.
    std::deque<QByteArray> text;
    std::deque<const char*> strings;
    std::deque<std::vector<float>> numbers;
    std::vector<VtToken> tokens;
    std::vector<VtPointer> values;
    auto add = [&](const char* type, const QString& name, VtPointer value) {
        text.push_back(QByteArray(type) + ' ' + name.toUtf8());
        tokens.push_back(text.back().constData());
        values.push_back(value);
    };
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        const QVariant& v = it.value();
        switch (int(v.type())) {
        case QMetaType::QColor: {
            const QColor c = v.value<QColor>();
            numbers.push_back({float(c.redF()), float(c.greenF()), float(c.blueF())});
            add("color", it.key(), numbers.back().data());
            break;
        }
        case QMetaType::QVector3D: {
            const QVector3D p = v.value<QVector3D>();
            numbers.push_back({p.x(), p.y(), p.z()});
            add("point", it.key(), numbers.back().data());
            break;
        }
        case QMetaType::QString:
            text.push_back(renderedFileName(v.toString()).toUtf8());
            strings.push_back(text.back().constData());
            add("string", it.key(), &strings.back());
            break;
        default:
            if (!v.canConvert<double>())
                continue;
            numbers.push_back({float(v.toDouble())});
            add("float", it.key(), numbers.back().data());
        }
    }
    QString bakeFile, normalBakeFile;
    bakeFiles(*this, settings, bakeFile, normalBakeFile);
    auto addString = [&](const char* name, const QString& value) {
        text.push_back(QFile::encodeName(value));
        strings.push_back(text.back().constData());
        add("string", QString::fromLatin1(name), &strings.back());
    };
    if (!bakeFile.isEmpty()) {
        addString("bakefile", bakeFile);
        addString("bakemode", QStringLiteral("color"));
    }
    if (!normalBakeFile.isEmpty())
        addString("normalbakefile", normalBakeFile);
    const QByteArray shader = m_shader.toUtf8();
    settings.renderEngine()->ViSurfaceV(shader.constData(), VtInt(tokens.size()), tokens.data(), values.data());
}

QListIterator<VxShape*> VxMaterial::shapeListIterator() const { return QListIterator<VxShape*>(m_shapes); }

void VxMaterial::addShape(VxShape* shape)
{
    if (shape && !m_shapes.contains(shape))
        m_shapes.append(shape);
}

void VxMaterial::removeShape(VxShape* shape) { m_shapes.removeAll(shape); }
