#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QPointer>
#include <QSize>
#include <QString>

// The host's render options: what a user sets for every renderer.
// Each setter announces a real change with its own signal.
class VXCORE_EXPORT VxRenderOptions : public VxBase
{
    Q_OBJECT

public:
    enum PixelFilter { BoxFilter = 0, TriangleFilter = 1, CatmullRomFilter = 2, GaussianFilter = 3, SincFilter = 4 };
    Q_ENUM(PixelFilter)
    enum GammaCorrection { GammaCorrectionOff = 0, GammaCorrectionOn = 1 };
    Q_ENUM(GammaCorrection)

    explicit VxRenderOptions(QObject* parent = nullptr);
    ~VxRenderOptions() override;

    int rayTraceDepth() const { return m_rayTraceDepth; }
    int getXPixelSamples() const { return m_xPixelSamples; }
    int getYPixelSamples() const { return m_yPixelSamples; }
    int getShadowSamples() const { return m_shadowSamples; }
    double getGain() const { return m_gain; }
    GammaCorrection getGammaCorrection() const { return m_gammaCorrection; }
    double getGamma() const { return m_gamma; }
    double getShadingRate() const { return m_shadingRate; }
    PixelFilter getPixelFilter() const { return m_pixelFilter; }
    double getXFilterWidth() const { return m_xFilterWidth; }
    double getYFilterWidth() const { return m_yFilterWidth; }
    bool getDoubleSided() const { return m_doubleSided; }
    bool useMotionBlur() const { return m_motionBlur; }
    int getMotionBlurSamples() const { return m_motionBlurSamples; }
    int getMotionBlurPct() const { return m_motionBlurPct; }
    QSize getImageSize() const { return m_imageSize; }
    // The image a bake or a conversion writes, where the host asks for one file.
    QString getRenderImgFilename() const { return m_renderImgFilename; }
    void setRenderImgFilename(const QString& file) { m_renderImgFilename = file; }

    void setRayTraceDepth(int depth);
    void setXPixelSamples(int samples);
    void setYPixelSamples(int samples);
    void setShadowSamples(int samples);
    void setGain(double gain);
    void setGammaCorrection(VxRenderOptions::GammaCorrection correction);
    void setGamma(double gamma);
    void setShadingRate(double rate);
    void setPixelFilter(VxRenderOptions::PixelFilter filter);
    void setXFilterWidth(double width);
    void setYFilterWidth(double width);
    void setDoubleSided(bool on);
    void setUseMotionBlur(bool on);
    void setMotionBlurSamples(int samples);
    void setMotionBlurPct(int percent);
    void setImageSize(const QSize& size);

    // Copies every value of another options object, announcing each change.
    void copyFrom(const VxRenderOptions& other);

    // The host keeps its render options in its settings file, in the group
    // "RenderOptions", beside the renderers' own groups. The image size is the
    // scene's and is not kept. Values the group lacks, or holds unreadable,
    // stay as they are.
    void loadSettings();
    // From now on each change writes the value that changed to the settings file at once.
    void setKeepInSettings(bool keep);
    bool isKeptInSettings() const { return m_kept; }
    static QString settingsGroup();

public Q_SLOTS:
    // Puts every value back to the host's default and announces defaultsRestored().
    void restoreDefaults();
    // Writes every kept value to the settings file.
    bool saveSettings() const;

Q_SIGNALS:
    void rayTraceDepthChanged(int depth);
    void xPixelSamplesChanged(int samples);
    void yPixelSamplesChanged(int samples);
    void shadowSamplesChanged(int samples);
    void gainChanged(double gain);
    void gammaCorrectionChanged(VxRenderOptions::GammaCorrection correction);
    void gammaChanged(double gamma);
    void shadingRateChanged(double rate);
    void pixelFilterChanged(VxRenderOptions::PixelFilter filter);
    void xFilterWidthChanged(double width);
    void yFilterWidthChanged(double width);
    void doubleSidedChanged(bool on);
    void motionBlurChanged(bool on);
    void motionBlurSamplesChanged(int samples);
    void motionBlurPctChanged(int percent);
    void imageSizeChanged(const QSize& size);
    void defaultsRestored();

private Q_SLOTS:
    void saveChangedSetting();

private:
    int m_rayTraceDepth;
    int m_xPixelSamples;
    int m_yPixelSamples;
    int m_shadowSamples;
    double m_gain;
    GammaCorrection m_gammaCorrection;
    double m_gamma;
    double m_shadingRate;
    PixelFilter m_pixelFilter;
    double m_xFilterWidth;
    double m_yFilterWidth;
    bool m_doubleSided;
    bool m_motionBlur;
    int m_motionBlurSamples;
    int m_motionBlurPct;
    QSize m_imageSize;
    QString m_renderImgFilename;
    bool m_kept = false;
};

Q_DECLARE_METATYPE(VxRenderOptions::PixelFilter)
Q_DECLARE_METATYPE(VxRenderOptions::GammaCorrection)

class VxTextureConverterTemplate;

// Options of a bake: which materials of the nodes are baked, and where the
// renderer's bake files and the host's images go.
class VXCORE_EXPORT VxBakerOptions : public VxRenderOptions
{
    Q_OBJECT

public:
    explicit VxBakerOptions(QObject* parent = nullptr);
    ~VxBakerOptions() override;

    // In auto-bake mode the renderer writes the bake itself; nothing is shown.
    bool getAutoBakeMode() const { return m_autoBakeMode; }
    void setAutoBakeMode(bool on) { m_autoBakeMode = on; }

    // All materials into one texture, or all materials in one pass, or one by one.
    bool getBakeAsOneTexture() const { return m_asOneTexture; }
    void setBakeAsOneTexture(bool on) { m_asOneTexture = on; }
    bool getBakeSimultaneously() const { return m_simultaneously; }
    void setBakeSimultaneously(bool on) { m_simultaneously = on; }
    int getBakeMaterialsCount() const { return m_materialsCount; }
    void setBakeMaterialsCount(int count) { m_materialsCount = count; }
    // 0-based index of the material being baked.
    int getCurBakeMaterial() const { return m_curMaterial; }
    void setCurBakeMaterial(int index) { m_curMaterial = index; }
    QString getBakeMaterialName() const { return m_materialName; }
    void setBakeMaterialName(const QString& name) { m_materialName = name; }
    // The host's kind of bake; kinds 0 and 2 are lit with shadows.
    int getBakerType() const { return m_bakerType; }
    void setBakerType(int type) { m_bakerType = type; }

    // The bake files the renderer writes: the colour, and the normal when a normal map is baked.
    QString getBakerFilename() const { return m_bakerFile; }
    void setBakerFilename(const QString& file) { m_bakerFile = file; }
    QString getNormalBakerFilename() const { return m_normalBakerFile; }
    void setNormalBakerFilename(const QString& file) { m_normalBakerFile = file; }
    bool getBakeNormalMap() const { return m_normalMap; }
    void setBakeNormalMap(bool on) { m_normalMap = on; }

private:
    bool m_autoBakeMode = false;
    bool m_asOneTexture = false;
    bool m_simultaneously = false;
    int m_materialsCount = 1;
    int m_curMaterial = 0;
    QString m_materialName;
    int m_bakerType = 0;
    QString m_bakerFile;
    QString m_normalBakerFile;
    bool m_normalMap = false;
};

// Options of a texture conversion: the template whose shaders are turned into
// textures, and the folder and type of the images.
class VXCORE_EXPORT VxTextureConvertorOptions : public VxRenderOptions
{
    Q_OBJECT

public:
    explicit VxTextureConvertorOptions(QObject* parent = nullptr);
    ~VxTextureConvertorOptions() override;

    // Null when no template is chosen or the chosen one is gone.
    VxTextureConverterTemplate* getTemplate() const;
    void setTemplate(VxTextureConverterTemplate* converterTemplate);
    QString getTemplateName() const;
    QString getConvertImgPath() const { return m_imgPath; }
    void setConvertImgPath(const QString& path) { m_imgPath = path; }
    // The images' file extension, without a dot.
    QString getImageType() const { return m_imageType; }
    void setImageType(const QString& type) { m_imageType = type; }

private:
    QPointer<VxTextureConverterTemplate> m_template;
    QString m_imgPath;
    QString m_imageType = QStringLiteral("tif");
};
