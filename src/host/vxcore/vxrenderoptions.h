#pragma once

#include "vxbase.h"
#include "vxcore_export.h"

#include <QSize>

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
    // From now on every change is written to the settings file at once.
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
    bool m_kept = false;
};

Q_DECLARE_METATYPE(VxRenderOptions::PixelFilter)
Q_DECLARE_METATYPE(VxRenderOptions::GammaCorrection)

// Options of a bake; values are added by the baking code that reads them.
class VXCORE_EXPORT VxBakerOptions : public VxRenderOptions
{
    Q_OBJECT

public:
    explicit VxBakerOptions(QObject* parent = nullptr);
    ~VxBakerOptions() override;

    // In auto-bake mode the renderer writes the bake itself; nothing is shown.
    bool getAutoBakeMode() const { return m_autoBakeMode; }
    void setAutoBakeMode(bool on) { m_autoBakeMode = on; }

private:
    bool m_autoBakeMode = false;
};

// Options of a texture conversion; values are added by the conversion code that reads them.
class VXCORE_EXPORT VxTextureConvertorOptions : public VxRenderOptions
{
    Q_OBJECT

public:
    explicit VxTextureConvertorOptions(QObject* parent = nullptr);
    ~VxTextureConvertorOptions() override;
};
