#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QVector3D>

#include <memory>
#include <optional>
#include <vector>

class QMatrix4x4;
class VexoScene;
class VxNode;

// Moves a node by a transform applied in world space after its own; false
// with a reason for a node with animation keys, which setTransform cannot move.
bool vexoMoveInWorld(VxNode* node, const QMatrix4x4& world, QString* error);
// A turn about the vertical axis through pivot.
QMatrix4x4 vexoOrbit(double degrees, const QVector3D& pivot);

// One edit of an interactive render's script (docs/ipr-edits.md), checked
// when the script is read.
struct VexoEdit
{
    enum Kind { Orbit, Light, AddLight, DeleteLight, Material, Move, Load, Assign, Camera };
    Kind kind = Orbit;
    // Where it is in the script, for messages: "edits[3]".
    QString path;
    // Seconds to wait before the edit, counted from the moment the render
    // showed every earlier edit refined, or with afterPrevious from the
    // previous edit itself.
    double delay = 0;
    bool afterPrevious = false;

    // What it edits: a camera (Orbit, Camera; empty for the active one), a
    // light, a material or a node (Move, Assign) by name.
    QString target;
    // Orbit: degrees about the vertical axis through the pivot.
    double degrees = 0;
    QVector3D pivot;
    // Light.
    std::optional<double> intensity;
    std::optional<QColor> color;
    std::optional<bool> on;
    std::optional<double> cone;
    std::optional<double> penumbra;
    // AddLight: the light as a scene file gives it.
    QJsonObject light;
    // Material (color also).
    std::optional<QColor> opacity;
    std::optional<QString> shader;
    QVariantMap parameters;
    // Move: a translation in world space.
    QVector3D translate;
    // Load: the scene file, absolute.
    QString scene;
    // Assign: the material (by name) put into the node's shape's slot.
    int slot = 0;
    QString material;
    // Camera: the headlight mode (VxCamera::HeadlightMode).
    int headlight = 0;

    // "light key", "orbit shot", "load other.json".
    QString describe() const;
};

// Reads a script of edits; on failure an empty result and one line that says
// where: edits[2].kind: unknown edit kind "explode".
class VexoEditScript
{
public:
    static std::optional<QList<VexoEdit>> readFile(const QString& file, QString* error);
    // Relative scene files resolve against baseDir.
    static std::optional<QList<VexoEdit>> readJson(const QByteArray& json, const QString& baseDir, QString* error);
};

// The scene edits apply to. A load replaces the scene in vxScene; the scenes
// loaded before stay, so that the cameras a render still follows live on.
class VexoEditTarget
{
public:
    explicit VexoEditTarget(std::unique_ptr<VexoScene> scene);
    ~VexoEditTarget();

    VexoScene* scene() const;
    // Applies the edit to the scene's objects; false with one line naming the
    // edit when what it names is missing or a load fails.
    bool apply(const VexoEdit& edit, QString* error);

private:
    std::vector<std::unique_ptr<VexoScene>> m_scenes;
};
