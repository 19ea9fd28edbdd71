#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class VexoScene;

// Reads a JSON scene (docs/scene-format.md) into vxScene and vxApp's image
// manager. On failure nothing is added, null is returned and error says what
// is wrong and where, by JSON path: lights[2].type: unknown light type "area".
class VexoSceneReader
{
public:
    static std::unique_ptr<VexoScene> readFile(const QString& file, QString* error);
    // Relative texture files resolve against baseDir.
    static std::unique_ptr<VexoScene> readJson(const QByteArray& json, const QString& baseDir, QString* error);
};
