#pragma once

#include "rendersettings.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

// What `vexo render` is asked to do, from its command line.
struct VexoRenderRequest
{
    QString scene;
    QString output;
    VexoRenderSettings settings;
    // Inclusive corners in pixels of the full image.
    std::optional<QRect> region;
    // Render threads; unset lets the renderer use every core.
    std::optional<int> threads;
    // Folders a RIB file's RunProgram and DynamicLoad procedurals may take programs from.
    QStringList proceduralPath;
    // A render that shows its image elsewhere (an interactive one) names no image file.
    bool needsImage = true;

    // Fills the request from the arguments after "render"; false with a
    // message naming the argument at fault otherwise.
    bool parse(const QStringList& args, QString* error);

    // The input is a RIB file rather than a scene.
    bool isRibFile() const;

    // Image formats vexo writes, by file extension.
    static bool isWritableFormat(const QString& file);
};
