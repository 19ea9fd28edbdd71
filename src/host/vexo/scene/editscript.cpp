/*
 * Turns a JSON script into a list of checked VexoEdit values and applies them, one call at a time,
 * to the objects in vxScene. Reading runs from readFile through readJson to readEdit, and a
 * ReadError thrown at a bad value ends it, so the caller gets the complete list or nothing. Names
 * of lights, nodes, materials and cameras are looked up only in VexoEditTarget::apply, so an edit
 * may name an object that an earlier load brings in. The target keeps a list of scenes whose last
 * entry is the current one, and a successful load appends to it.
 */
#include "editscript.h"

#include "jsonat.h"
#include "scenefile.h"
#include "scenereader.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxscene.h"
#include "vxshape.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using vexojson::At;
using vexojson::ReadError;

namespace {

// Indexed by VexoEdit::Kind, so the order must stay that of the enum: "move" sits at 5, as
// VexoEdit::Move does. A new kind needs its name here and in the list readEdit hands to choice.
const char* const kindNames[] = {"orbit", "light", "addLight", "deleteLight", "material",
                                 "move",  "load",  "assign",   "camera"};

// Throws ReadError on the first problem. The kind is read first because it decides which other
// keys are allowed; delay and after are common to the kinds and are read once the switch is done.
VexoEdit readEdit(const At& at, const QString& baseDir)
{
    if (!at.has("kind"))
        at.fail(QStringLiteral("an edit needs a kind"));
    VexoEdit edit;
    edit.path = at.path();
    // choice returns the position of the matching name, and that position is the enum value:
    // "load" is 6, which is VexoEdit::Load.
    edit.kind = VexoEdit::Kind(at["kind"].choice({kindNames[0], kindNames[1], kindNames[2], kindNames[3], kindNames[4],
                                                  kindNames[5], kindNames[6], kindNames[7], kindNames[8]},
                                                 "edit kind"));
    switch (edit.kind) {
    case VexoEdit::Orbit:
        // Rejects keys that do not belong to this kind, so "intensity" in an orbit is an error and
        // is not ignored. The other cases open with the same check and their own keys.
        at.object({"kind", "delay", "after", "camera", "degrees", "pivot"});
        if (!at.has("degrees"))
            at.fail(QStringLiteral("an orbit needs its degrees"));
        edit.degrees = at["degrees"].number(-360, 360);
        if (at.has("camera"))
            edit.target = at["camera"].string();
        if (at.has("pivot"))
            edit.pivot = at["pivot"].vector();
        break;
    case VexoEdit::Light:
        at.object({"kind", "delay", "after", "light", "intensity", "color", "on", "cone", "penumbra"});
        edit.target = at["light"].string();
        if (at.has("intensity"))
            edit.intensity = at["intensity"].number(0, 1e9);
        if (at.has("color"))
            edit.color = at["color"].color();
        if (at.has("on"))
            edit.on = at["on"].boolean();
        if (at.has("cone"))
            edit.cone = at["cone"].number(0.01, 179);
        if (at.has("penumbra"))
            edit.penumbra = at["penumbra"].number(0, 90);
        // These tests ask whether a value was given, not what it is: an intensity of 0 or "on":
        // false counts as a change.
        if (!edit.intensity && !edit.color && !edit.on && !edit.cone && !edit.penumbra)
            at.fail(QStringLiteral("a light edit changes intensity, color, on, cone or penumbra"));
        break;
    case VexoEdit::AddLight:
        at.object({"kind", "delay", "after", "light"});
        // The empty list checks only that this is an object. Its keys are not checked here; the
        // light goes to the scene reader when the edit is applied.
        at["light"].object({});
        edit.light = at["light"].value().toObject();
        break;
    case VexoEdit::DeleteLight:
        at.object({"kind", "delay", "after", "light"});
        edit.target = at["light"].string();
        break;
    case VexoEdit::Material:
        at.object({"kind", "delay", "after", "material", "color", "opacity", "shader", "parameters"});
        edit.target = at["material"].string();
        if (at.has("color"))
            edit.color = at["color"].color();
        if (at.has("opacity"))
            edit.opacity = at["opacity"].color();
        if (at.has("shader"))
            edit.shader = at["shader"].string();
        if (at.has("parameters")) {
            const At parameters = at["parameters"];
            parameters.object({});
            for (const QString& name : parameters.keys())
                edit.parameters.insert(name, vexojson::readParameter(parameters[name.toUtf8().constData()]));
        }
        // An empty "parameters" object changes nothing, so on its own it does not make a material
        // edit.
        if (!edit.color && !edit.opacity && !edit.shader && edit.parameters.isEmpty())
            at.fail(QStringLiteral("a material edit changes color, opacity, shader or parameters"));
        break;
    case VexoEdit::Move:
        at.object({"kind", "delay", "after", "node", "translate"});
        edit.target = at["node"].string();
        edit.translate = at["translate"].vector();
        break;
    case VexoEdit::Assign:
        at.object({"kind", "delay", "after", "node", "slot", "material"});
        edit.target = at["node"].string();
        if (at.has("slot")) {
            // integer takes only a lower bound, so the upper one is checked separately.
            edit.slot = at["slot"].integer(0);
            if (edit.slot > 1023)
                at["slot"].fail(QStringLiteral("%1 is out of range [0, 1023]").arg(edit.slot));
        }
        edit.material = at["material"].string();
        break;
    case VexoEdit::Camera:
        at.object({"kind", "delay", "after", "camera", "headlight"});
        if (at.has("camera"))
            edit.target = at["camera"].string();
        if (!at.has("headlight"))
            at.fail(QStringLiteral("a camera edit changes the headlight"));
        // Stored as the index, so off is 0, auto 1 and always 2. apply casts it to
        // VxCamera::HeadlightMode, so the order of the names must follow that enum.
        edit.headlight = at["headlight"].choice({"off", "auto", "always"}, "headlight mode");
        break;
    case VexoEdit::Load: {
        at.object({"kind", "delay", "after", "scene"});
        const QString file = at["scene"].string();
        // With the script in /jobs/ipr, "../b.json" becomes /jobs/b.json; an absolute path is only
        // tidied.
        edit.scene = QDir::cleanPath(QFileInfo(file).isAbsolute() ? file : baseDir + QLatin1Char('/') + file);
        break;
    }
    }
    if (at.has("delay"))
        edit.delay = at["delay"].number(0, 3600);
    // "refined" is index 0 and "previous" index 1. Without the key afterPrevious stays false,
    // which is the same as "refined".
    if (at.has("after"))
        edit.afterPrevious = at["after"].choice({"refined", "previous"}, "after") == 1;
    return edit;
}

// The first light of that name wins; null when there is none.
VxLight* findLight(const QString& name)
{
    for (QListIterator<VxLight*> it = vxScene->lightListIterator(); it.hasNext();) {
        VxLight* light = it.next();
        if (light->getName() == name)
            return light;
    }
    return nullptr;
}

// Nodes are searched before lights, so a node hides a light of the same name. This lets a move
// reach a light too, and lets addLight test a name against both lists at once.
VxNode* findNode(const QString& name)
{
    for (QListIterator<VxNode*> it = vxScene->nodeListIterator(); it.hasNext();) {
        VxNode* node = it.next();
        if (node->getName() == name)
            return node;
    }
    return findLight(name);
}

// Materials are found through the shapes that the scene's nodes currently show, so one that sits
// in no slot of such a shape cannot be found by name. A node without a shape ends the inner loop
// at once, and empty slots are skipped.
VxMaterial* findMaterial(const QString& name)
{
    for (QListIterator<VxNode*> it = vxScene->nodeListIterator(); it.hasNext();) {
        const VxShape* shape = VxShape::getCurrentShapeForNode(it.next());
        for (int slot = 0; shape && slot < shape->getNumMaterials(); ++slot)
            if (VxMaterial* material = shape->getMaterial(slot); material && material->getName() == name)
                return material;
    }
    return nullptr;
}

} // namespace

// The node's new world transform is to be world * W, with W its present one. setTransform takes
// the transform relative to the parent, so the parent's own is divided out from the left. Under a
// parent scaled by 2, a world shift of 4 along x thus becomes a shift of 2 in the node's own
// transform.
bool vexoMoveInWorld(VxNode* node, const QMatrix4x4& world, QString* error)
{
    if (node->isAnimated()) {
        *error = QStringLiteral("\"%1\" is animated; only a node without keys can be moved").arg(node->getName());
        return false;
    }
    const int now = vxScene ? vxScene->getTime() : 0;
    // Stays the identity for a node without a parent, whose local and world transforms are the
    // same.
    QMatrix4x4 parent;
    if (VxNode* p = node->getNodeParent())
        parent = p->getWorldTransform(now);
    node->setTransform(parent.inverted() * world * node->getWorldTransform(now));
    return true;
}

QMatrix4x4 vexoOrbit(double degrees, const QVector3D& pivot)
{
    QMatrix4x4 turn;
    // Each QMatrix4x4 call multiplies from the right, so a point meets these steps in reverse: the
    // pivot goes to the origin, the turn is made, the pivot goes back. With 90 degrees and pivot
    // (1, 0, 0), the point (2, 0, 0) becomes (1, 0, 0), then (0, 0, -1), and ends at (1, 0, -1).
    turn.translate(pivot);
    turn.rotate(float(degrees), 0, 1, 0);
    turn.translate(-pivot);
    return turn;
}

QString VexoEdit::describe() const
{
    const QString kindName = QLatin1String(kindNames[kind]);
    switch (kind) {
    case Orbit:
        return QStringLiteral("orbit %1 by %2 degrees")
            .arg(target.isEmpty() ? QStringLiteral("the camera") : target)
            .arg(degrees);
    case AddLight:
        return QStringLiteral("addLight %1").arg(light.value(QStringLiteral("name")).toString());
    case Load:
        return QStringLiteral("load %1").arg(QFileInfo(scene).fileName());
    case Assign:
        return QStringLiteral("assign %1 to %2 slot %3").arg(material, target).arg(slot);
    case Camera:
        return QStringLiteral("camera %1").arg(target.isEmpty() ? QStringLiteral("the camera") : target);
    // Light, DeleteLight, Material and Move, which need nothing but the kind and the target.
    default:
        return kindName + QLatin1Char(' ') + target;
    }
}

std::optional<QList<VexoEdit>> VexoEditScript::readJson(const QByteArray& json, const QString& baseDir, QString* error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        const QByteArray before = json.left(parse.offset);
        *error = QStringLiteral("line %1, column %2: %3")
                     .arg(before.count('\n') + 1)
                     .arg(parse.offset - (before.lastIndexOf('\n') + 1) + 1)
                     .arg(parse.errorString());
        return std::nullopt;
    }
    try {
        // A document that is an array is wrapped as well, so that the check below reports "script:
        // expected an object" for it.
        const At root(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()), QString(),
                      QStringLiteral("script"));
        root.object({"edits"});
        if (!root.has("edits"))
            root.fail(QStringLiteral("a script needs its edits"));
        QList<VexoEdit> edits;
        for (int i = 0, n = root["edits"].size(); i < n; ++i)
            edits.append(readEdit(root["edits"][i], baseDir));
        return edits;
    } catch (const ReadError& e) {
        *error = e.message;
        return std::nullopt;
    }
}

std::optional<QList<VexoEdit>> VexoEditScript::readFile(const QString& file, QString* error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
        return std::nullopt;
    }
    QString why;
    // The script's own folder is the base, so relative scene files do not depend on the working
    // directory.
    auto edits = readJson(f.readAll(), QFileInfo(file).absolutePath(), &why);
    if (!edits)
        *error = file + QStringLiteral(": ") + why;
    return edits;
}

// Puts in the first entry; nothing removes one later, so scene() can rely on the list not being
// empty.
VexoEditTarget::VexoEditTarget(std::unique_ptr<VexoScene> scene) { m_scenes.push_back(std::move(scene)); }

// Defined here because the header only declares VexoScene, and destroying the unique_ptrs needs
// the full type.
VexoEditTarget::~VexoEditTarget() = default;

VexoScene* VexoEditTarget::scene() const { return m_scenes.back().get(); }

bool VexoEditTarget::apply(const VexoEdit& edit, QString* error)
{
    // Puts the edit's path in front of the reason that vexoMoveInWorld gives.
    auto moveInWorld = [&](VxNode* node, const QMatrix4x4& world) {
        if (vexoMoveInWorld(node, world, error))
            return true;
        *error = edit.path + QStringLiteral(": ") + *error;
        return false;
    };
    // Returns false so that a case can set the message and leave in one statement.
    auto missing = [&](const char* what) {
        *error = QStringLiteral("%1: no %2 is called \"%3\"").arg(edit.path, QLatin1String(what), edit.target);
        return false;
    };
    // The camera an edit names, or the active one; null with the error set.
    auto findCamera = [&]() -> VxCamera* {
        VxCamera* camera = nullptr;
        if (edit.target.isEmpty()) {
            camera = vxScene->getActiveCamera();
            if (!camera)
                *error = edit.path + QStringLiteral(": the scene has no active camera");
            return camera;
        }
        // Looks in the current scene, not in those kept from before a load. There is no early
        // exit, so the last camera of that name wins.
        for (VxCamera* c : scene()->cameras())
            if (c->getName() == edit.target)
                camera = c;
        if (!camera)
            missing("camera");
        return camera;
    };
    switch (edit.kind) {
    case VexoEdit::Orbit: {
        VxCamera* camera = findCamera();
        return camera && moveInWorld(camera, vexoOrbit(edit.degrees, edit.pivot));
    }
    case VexoEdit::Camera: {
        VxCamera* camera = findCamera();
        if (camera)
            camera->setHeadlightMode(VxCamera::HeadlightMode(edit.headlight));
        return camera != nullptr;
    }
    case VexoEdit::Assign: {
        VxNode* node = findNode(edit.target);
        if (!node)
            return missing("node");
        VxShape* shape = VxShape::getCurrentShapeForNode(node);
        if (!shape) {
            *error = QStringLiteral("%1: \"%2\" shows no shape").arg(edit.path, edit.target);
            return false;
        }
        // Found before setMaterial is called, so an unknown name leaves the shape as it was.
        VxMaterial* material = findMaterial(edit.material);
        if (!material) {
            *error = QStringLiteral("%1: no material is called \"%2\"").arg(edit.path, edit.material);
            return false;
        }
        shape->setMaterial(edit.slot, material);
        return true;
    }
    case VexoEdit::Light: {
        VxLight* light = findLight(edit.target);
        if (!light)
            return missing("light");
        // An unset optional leaves the light's present value alone.
        if (edit.intensity)
            light->setIntensity(*edit.intensity);
        if (edit.color)
            light->setColor(*edit.color);
        if (edit.on)
            light->setOn(*edit.on);
        if (edit.cone)
            light->setConeAngle(*edit.cone);
        if (edit.penumbra)
            light->setPenumbraAngle(*edit.penumbra);
        return true;
    }
    case VexoEdit::AddLight: {
        const QString name = edit.light.value(QStringLiteral("name")).toString();
        // Names are how edits find their objects, so a second object of the same name would be
        // ambiguous.
        if (findNode(name)) {
            *error = QStringLiteral("%1.light.name: the name \"%2\" is taken").arg(edit.path, name);
            return false;
        }
        // Wraps the light as a small scene document, {"lights": [...]}, so that it is read by the
        // same code and rules as a light in a scene file.
        QJsonObject lights;
        lights.insert(QStringLiteral("lights"), QJsonArray{edit.light});
        QString why;
        if (!VexoSceneReader::readJson(QJsonDocument(lights).toJson(), QString(), &why)) {
            *error = QStringLiteral("%1: %2").arg(edit.path, why);
            return false;
        }
        return true;
    }
    case VexoEdit::DeleteLight: {
        VxLight* light = findLight(edit.target);
        if (!light)
            return missing("light");
        // Taken out of the scene before it is deleted, so that the scene's light list does not
        // lead to a freed object.
        vxScene->removeNode(light);
        delete light;
        return true;
    }
    case VexoEdit::Material: {
        VxMaterial* material = findMaterial(edit.target);
        if (!material)
            return missing("material");
        if (edit.color)
            material->setColor(*edit.color);
        if (edit.opacity)
            material->setOpacity(*edit.opacity);
        if (edit.shader)
            material->setShaderName(*edit.shader);
        for (auto it = edit.parameters.cbegin(); it != edit.parameters.cend(); ++it)
            material->setParameter(it.key(), it.value());
        return true;
    }
    case VexoEdit::Move: {
        VxNode* node = findNode(edit.target);
        if (!node)
            return missing("node or light");
        // A shift in world axes: the node's own rotation and its parent's do not turn it.
        QMatrix4x4 shift;
        shift.translate(edit.translate);
        return moveInWorld(node, shift);
    }
    case VexoEdit::Load: {
        // One load from the first removal to the last addition.
        const VxSceneLoadScope load;
        vxScene->clear();
        QString why;
        std::unique_ptr<VexoScene> next = VexoSceneReader::readFile(edit.scene, &why);
        if (!next) {
            *error = QStringLiteral("%1: %2").arg(edit.path, why);
            return false;
        }
        // The render that starts again on the loaded scene finds its shaders.
        if (VxRenderer* renderer = vxApp->getRenderMgr()->getActiveRenderer())
            renderer->setShaderSearchPaths(next->shaderPaths());
        // Must come before the next line, where scene() has to mean the loaded scene. A failed
        // read returns earlier and adds no entry.
        m_scenes.push_back(std::move(next));
        vxScene->setActiveCamera(scene()->activeCamera());
        return true;
    }
    }
    // Reached by no Kind, since the cases above all return; a new kind needs its own case.
    return false;
}
