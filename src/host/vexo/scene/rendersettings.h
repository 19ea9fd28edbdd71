#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class VxRenderOptions;

// Render settings a scene file or a command line may give; what neither
// gives keeps the host's value. Both sources fill this one record, so that
// a setting means the same wherever it is written.
struct VexoRenderSettings
{
    std::optional<QSize> imageSize;
    std::optional<int> firstFrame;
    std::optional<int> lastFrame;
    std::optional<int> xSamples, ySamples;
    std::optional<int> filter; // VxRenderOptions::PixelFilter
    std::optional<double> xFilterWidth, yFilterWidth;
    std::optional<double> gain;
    std::optional<double> gamma;
    std::optional<double> shadingRate;
    std::optional<int> rayDepth;
    std::optional<bool> motionBlur;
    std::optional<int> motionSamples;
    std::optional<int> motionPct;
    // Settings of the plug-in's own store rather than of the host's options.
    std::optional<bool> progressive;
    // Write the frame to this RIB file instead of rendering it.
    std::optional<QString> ribFile;
    std::optional<bool> ribCollect;
    std::optional<bool> ribKeepShadows;

    bool hasStoreSettings() const { return progressive || ribFile || ribCollect || ribKeepShadows; }

    // Values of other replace these where other has them.
    void override(const VexoRenderSettings& other);
    void applyTo(VxRenderOptions& options) const;

    // The filter of a name ("box", "triangle", "catmull-rom", "gaussian", "sinc"), or -1.
    static int filterFromName(const QString& name);
};
