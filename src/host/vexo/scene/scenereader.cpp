/*
 * Builds nodes, lights, cameras, materials and a backdrop from JSON in two phases. read() creates
 * and checks the objects while the Reader still owns them; commit() then hands them to vxScene,
 * the VexoScene and the image and converter managers. A fault in the input is thrown as a
 * ReadError, the Reader's destructor deletes what was built so far, and readJson turns the
 * exception into a message and a null result. Order matters inside read(): settings come first
 * because key times depend on the time step, materials come before the nodes that name them, and
 * parents are linked last.
 */
#include "scenereader.h"

#include "jsonat.h"
#include "scenefile.h"

#include "vxapp.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vximagemgr.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxscene.h"
#include "vxshape.h"
#include "vxtexture.h"
#include "vxtexturebaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

#include <cmath>
#include <initializer_list>

namespace {

using vexojson::At;
using vexojson::ReadError;
using vexojson::readParameter;

// Holds one load from start to end. A created object is put in one of the members before the next
// step that may throw, so that rollback() can find it.
class Reader
{
public:
    Reader(const QString& baseDir, VexoScene* scene) : m_baseDir(baseDir), m_scene(scene) {}
    // Runs after success as well as failure; commit() has emptied the owning members by then, so
    // rollback() finds nothing to delete.
    ~Reader() { rollback(); }

    void read(const At& root);
    void commit();

private:
    void readSettings(const At& s);
    void readRender(const At& r);
    void readMaterial(const At& m);
    void readNode(const At& n);
    void readLight(const At& l);
    void readCamera(const At& c);
    void readCommon(const At& at, VxNode* node);
    void readTransform(const At& at, VxNode* node);
    void readKeys(const At& at, VxNode* node, const At& transform);
    VxGeometry readGeometry(const At& n, int type);
    QString uniqueName(const At& at);
    void rollback();

    // Relative shader folders and texture files are resolved against this folder.
    QString m_baseDir;
    VexoScene* m_scene;
    // Weak pointers, since a material can be released along with the shapes that use it before
    // rollback() or commit() gets to it.
    QHash<QString, QPointer<VxMaterial>> m_materials;
    QList<QPointer<VxTexture>> m_textures;
    // One namespace for nodes, lights and cameras together, because a "parent" may name any of
    // them. Materials have their own in m_materials.
    QHash<QString, VxNode*> m_byName;
    // Children with the JSON value that names their parent. The value is kept rather than its
    // string so that a bad name is reported at its own place in the file.
    QList<QPair<VxNode*, At>> m_parents;
    // The raw pointers in this list, in the two below and in m_backdrop are owned here until
    // commit() clears them.
    QList<VxNode*> m_nodes;
    QList<VxLight*> m_lights;
    QList<VxCamera*> m_cameras;
    VxBackdrop* m_backdrop = nullptr;
    // Converter templates: the name, the node and its converting materials.
    struct Template
    {
        QString name;
        VxNode* node;
        QList<VxMaterial*> materials;
    };
    QList<Template> m_templates;
};

// Checks a name without registering it; readCommon() does that once the object exists. A caller
// must therefore go on to readCommon(), or the same name would be accepted again.
QString Reader::uniqueName(const At& at)
{
    const QString name = at.string();
    if (name.isEmpty())
        at.fail(QStringLiteral("a name may not be empty"));
    if (m_byName.contains(name))
        at.fail(QStringLiteral("the name \"%1\" is used twice").arg(name));
    return name;
}

void Reader::read(const At& root)
{
    root.object({"settings", "backdrop", "materials", "nodes", "lights", "cameras"});
    // The scene's own folder is the default. It is set before readSettings() so that a
    // "shaderPath" there replaces it.
    if (!m_baseDir.isEmpty())
        m_scene->setShaderPaths({m_baseDir});
    // Has to precede nodes, lights and cameras: readKeys() multiplies frame numbers by the time
    // step set here.
    if (root.has("settings"))
        readSettings(root["settings"]);
    // Nodes look their materials up by name as they are read, so all materials have to exist by
    // then.
    if (root.has("materials"))
        for (int i = 0, n = root["materials"].size(); i < n; ++i)
            readMaterial(root["materials"][i]);
    if (root.has("nodes"))
        for (int i = 0, n = root["nodes"].size(); i < n; ++i)
            readNode(root["nodes"][i]);
    if (root.has("lights"))
        for (int i = 0, n = root["lights"].size(); i < n; ++i)
            readLight(root["lights"][i]);
    if (root.has("cameras"))
        for (int i = 0, n = root["cameras"].size(); i < n; ++i)
            readCamera(root["cameras"][i]);
    if (root.has("backdrop")) {
        m_backdrop = new VxBackdrop;
        m_backdrop->setColor(root["backdrop"].color());
    }

    // Everything that can be a parent now exists, so a child may stand before its parent in the
    // file, or a node may hang under a light or camera.
    for (const auto& [node, at] : qAsConst(m_parents)) {
        VxNode* parent = m_byName.value(at.string());
        if (!parent)
            at.fail(QStringLiteral("no node, light or camera is called \"%1\"").arg(at.string()));
        node->setNodeParent(parent);
        // A link that would close a loop is recognised by the parent not having been taken, as
        // when A is put under B and B under A.
        if (node->getNodeParent() != parent)
            at.fail(QStringLiteral("\"%1\" would be its own ancestor").arg(node->getName()));
    }

    const At settings = root["settings"];
    if (settings.has("camera")) {
        const QString name = settings["camera"].string();
        VxCamera* camera = nullptr;
        // Searches the cameras alone, so the name of a node or light is an error here even though
        // it is a known name.
        for (VxCamera* c : qAsConst(m_cameras))
            if (c->getName() == name)
                camera = c;
        if (!camera)
            settings["camera"].fail(QStringLiteral("no camera is called \"%1\"").arg(name));
        m_scene->setActiveCamera(camera);
    } else if (!m_cameras.isEmpty()) {
        // Without a "camera" setting the first camera in the file is the active one; a scene
        // without cameras has none.
        m_scene->setActiveCamera(m_cameras.first());
    }
}

void Reader::readSettings(const At& s)
{
    // "camera" is accepted here but looked up at the end of read(), when the cameras exist.
    s.object({"size", "fps", "frames", "camera", "render", "shaderPath"});
    VexoRenderSettings& r = m_scene->renderSettings();
    if (s.has("shaderPath")) {
        const At path = s["shaderPath"];
        QStringList folders;
        if (path.isString()) {
            folders << path.string();
        } else {
            for (int i = 0, n = path.size(); i < n; ++i)
                folders << path[i].string();
        }
        // An absolute folder stays as it is. With a base of /a/b, "shaders" becomes /a/b/shaders
        // and "../lib" becomes /a/lib. The list replaces the default, so the scene's own folder
        // has to be listed as "." to remain in it.
        for (QString& folder : folders)
            folder = QDir::cleanPath(QDir(m_baseDir).absoluteFilePath(folder));
        m_scene->setShaderPaths(folders);
    }
    if (s.has("size")) {
        const At size = s["size"];
        if (size.size() != 2)
            size.fail(QStringLiteral("expected [width, height]"));
        r.imageSize = QSize(size[0].integer(1), size[1].integer(1));
    }
    if (s.has("fps")) {
        const double fps = s["fps"].number();
        if (fps <= 0 || fps > 4800)
            s["fps"].fail(QStringLiteral("frames per second are between 0 and 4800"));
        // A frame is a whole number of ticks, so the rate is rounded to the nearest that fits: 24
        // gives 200, 30 gives 160, and 29.97 gives 160.16 and so 160 too.
        m_scene->setTimeStep(qMax(1, int(std::lround(4800.0 / fps))));
    }
    if (s.has("frames")) {
        const At frames = s["frames"];
        int first, last;
        // A lone number is a range of one frame: 7 means the same as [7, 7].
        if (frames.isNumber()) {
            first = last = frames.integer();
        } else {
            if (frames.size() != 2)
                frames.fail(QStringLiteral("expected a frame or [first, last]"));
            first = frames[0].integer();
            last = frames[1].integer();
        }
        if (last < first)
            frames.fail(QStringLiteral("the last frame comes before the first"));
        r.firstFrame = first;
        r.lastFrame = last;
    }
    if (s.has("render"))
        readRender(s["render"]);
}

void Reader::readRender(const At& at)
{
    at.object({"samples", "filter", "filterWidth", "gain", "gamma", "shadingRate", "rayDepth", "motionBlur",
               "motionSamples", "motionPct"});
    VexoRenderSettings& r = m_scene->renderSettings();
    if (at.has("samples")) {
        // Called for its check that there are two numbers; the values are read again below as
        // whole numbers of at least 1.
        at["samples"].numbers(2);
        r.xSamples = at["samples"][0].integer(1);
        r.ySamples = at["samples"][1].integer(1);
    }
    if (at.has("filter")) {
        const int filter = VexoRenderSettings::filterFromName(at["filter"].string());
        if (filter < 0)
            at["filter"].fail(QStringLiteral("unknown filter \"%1\"").arg(at["filter"].string()));
        r.filter = filter;
    }
    if (at.has("filterWidth")) {
        at["filterWidth"].numbers(2);
        r.xFilterWidth = at["filterWidth"][0].number(0.001, 64);
        r.yFilterWidth = at["filterWidth"][1].number(0.001, 64);
    }
    if (at.has("gain"))
        r.gain = at["gain"].number(0, 1e6);
    if (at.has("gamma"))
        r.gamma = at["gamma"].number(0.01, 100);
    if (at.has("shadingRate"))
        r.shadingRate = at["shadingRate"].number(0.001, 1e4);
    if (at.has("rayDepth"))
        r.rayDepth = at["rayDepth"].integer(0);
    if (at.has("motionBlur"))
        r.motionBlur = at["motionBlur"].boolean();
    if (at.has("motionSamples"))
        r.motionSamples = at["motionSamples"].integer(2);
    // The fraction is cut off, not rounded: 49.9 becomes 49.
    if (at.has("motionPct"))
        r.motionPct = int(at["motionPct"].number(0, 100));
}

void Reader::readMaterial(const At& at)
{
    at.object({"name", "shader", "color", "opacity", "parameters", "texture"});
    if (!at.has("name"))
        at.fail(QStringLiteral("a material needs a name"));
    const QString name = at["name"].string();
    if (name.isEmpty() || m_materials.contains(name))
        at["name"].fail(QStringLiteral("material names are unique and not empty"));
    auto* material = new VxMaterial(name);
    // Registered before its properties are read, since any of them may throw and rollback()
    // deletes what is in this map.
    m_materials.insert(name, material);
    if (at.has("shader"))
        material->setShaderName(at["shader"].string());
    if (at.has("color"))
        material->setColor(at["color"].color());
    if (at.has("opacity")) {
        const At o = at["opacity"];
        // A number is a grey: 0.5 means half opacity in red, green and blue alike. Anything else
        // is read as a colour.
        if (o.isNumber()) {
            const double v = o.number(0, 1);
            material->setOpacity(QColor::fromRgbF(v, v, v));
        } else {
            material->setOpacity(o.color());
        }
    }
    if (at.has("parameters")) {
        const At params = at["parameters"];
        // The names below are the shader's parameters and not a fixed set of keys, so each is
        // passed on as written.
        params.object({});
        for (const QString& key : params.keys())
            material->setParameter(key, readParameter(params[key.toUtf8().constData()]));
    }
    if (at.has("texture")) {
        const QString file = at["texture"].string();
        const QString path = QDir::cleanPath(QDir(m_baseDir).absoluteFilePath(file));
        // A missing file is reported now, at its place in the scene, rather than left for the
        // render to meet.
        if (!QFileInfo(path).isFile())
            at["texture"].fail(QStringLiteral("no file %1").arg(path));
        auto* texture = new VxTexture(path, material);
        m_textures.append(texture);
        // Set after "parameters", so "texture" wins over a "texturename" given there.
        material->setParameter(QStringLiteral("texturename"), path);
    }
}

// Reads what nodes, lights and cameras share. Which of these keys an object may have is settled by
// the key list its caller checks; a camera, for one, is not allowed "visible" or "priority".
void Reader::readCommon(const At& at, VxNode* node)
{
    m_byName.insert(node->getName(), node);
    if (at.has("transform"))
        readTransform(at["transform"], node);
    // The static transform goes along because its parts fill the gaps in the keys.
    if (at.has("keys"))
        readKeys(at["keys"], node, at["transform"]);
    if (at.has("visible"))
        node->setVisible(at["visible"].boolean());
    if (at.has("renderable"))
        node->setVisibleInRender(at["renderable"].boolean());
    if (at.has("priority"))
        node->setRenderPriority(at["priority"].integer());
    // Noted only; the parent may not have been read yet.
    if (at.has("parent"))
        m_parents.append(qMakePair(node, at["parent"]));
}

namespace {

// One number scales evenly: 2 gives (2, 2, 2).
QVector3D scaleOf(const At& at)
{
    if (at.isNumber()) {
        const float s = float(at.number());
        return QVector3D(s, s, s);
    }
    return at.vector();
}

} // namespace

// Places a node in one of two ways: by translate, rotate and scale, or by standing at "translate"
// and looking at a point. Mixing the two is refused, since "lookAt" already settles the rotation.
void Reader::readTransform(const At& at, VxNode* node)
{
    at.object({"translate", "rotate", "scale", "lookAt", "up"});
    const QVector3D translate = at.has("translate") ? at["translate"].vector() : QVector3D();
    const QVector3D scale = at.has("scale") ? scaleOf(at["scale"]) : QVector3D(1, 1, 1);
    if (!at.has("lookAt")) {
        if (at.has("up"))
            at["up"].fail(QStringLiteral("\"up\" goes with \"lookAt\""));
        const QVector3D rotate = at.has("rotate") ? at["rotate"].vector() : QVector3D();
        node->setTransform(VxNode::composeTransform(translate, rotate, scale));
        return;
    }
    if (at.has("rotate"))
        at["rotate"].fail(QStringLiteral("give \"rotate\" or \"lookAt\", not both"));
    const QVector3D target = at["lookAt"].vector();
    const QVector3D up = at.has("up") ? at["up"].vector() : QVector3D(0, 1, 0);
    const QVector3D forward = target - translate;
    // Closer than about a millionth of a unit there is no direction to look in.
    if (forward.lengthSquared() < 1e-12f)
        at["lookAt"].fail(QStringLiteral("the target is where the node stands"));
    // The cross product grows with the length of forward, so the limit is scaled by that length
    // and the test depends on the angle, not on the distance. It also catches an "up" of zero
    // length. A node looking straight down fails with the default up of +Y and has to give
    // another, such as [0, 0, -1].
    if (QVector3D::crossProduct(forward, up).lengthSquared() < 1e-12f * forward.lengthSquared())
        at["up"].fail(QStringLiteral("\"up\" is along the direction looked in"));
    // lookAt makes a view (world to eye, looking down -Z); the node's transform is its inverse.
    QMatrix4x4 view;
    view.lookAt(translate, target, up);
    QMatrix4x4 m = view.inverted();
    // Multiplied on the right, so the scale acts first, along the node's own axes, and neither
    // moves the node nor skews its direction.
    m.scale(scale);
    node->setTransform(m);
}

// Each key is a full transform. A part it leaves out comes from the static transform, not from the
// key before: with a translate of [0, 5, 0] there, a key giving only "rotate" stays at height 5
// whatever the earlier keys did.
void Reader::readKeys(const At& at, VxNode* node, const At& transform)
{
    if (transform.has("lookAt"))
        at.fail(QStringLiteral("an animated node cannot use \"lookAt\""));
    const QVector3D translate = transform.has("translate") ? transform["translate"].vector() : QVector3D();
    const QVector3D rotate = transform.has("rotate") ? transform["rotate"].vector() : QVector3D();
    const QVector3D scale = transform.has("scale") ? scaleOf(transform["scale"]) : QVector3D(1, 1, 1);
    for (int i = 0, n = at.size(); i < n; ++i) {
        const At key = at[i];
        key.object({"frame", "ticks", "translate", "rotate", "scale"});
        // Equal means both are given or neither is; both cases are errors.
        if (key.has("frame") == key.has("ticks"))
            key.fail(QStringLiteral("a key has a \"frame\" or \"ticks\", one of them"));
        // With 160 ticks to a frame, frame 10 is tick 1600. Keys given in frames move when the
        // scene's rate changes; those given in ticks stay.
        const int ticks = key.has("frame") ? key["frame"].integer() * m_scene->timeStep() : key["ticks"].integer();
        node->setTransformKey(ticks, key.has("translate") ? key["translate"].vector() : translate,
                              key.has("rotate") ? key["rotate"].vector() : rotate,
                              key.has("scale") ? scaleOf(key["scale"]) : scale);
    }
}

namespace {

// The order has to match the list of type names in readNode(), whose position is used as this
// value.
enum NodeType { Group, Sphere, Plane, Box, Mesh };

// Appends one four-sided face with points of its own. Sharing corners would not do, because
// normals and st are stored per point and neighbouring faces of a box differ in both; a box thus
// has 24 points, not 8.
void addQuad(VxGeometry& g, const QVector3D corners[4], const QVector3D& normal)
{
    static const QVector2D st[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Taken before the loop appends, so the indices refer to this quad's points after any earlier
    // ones.
    const int first = g.points.size();
    for (int i = 0; i < 4; ++i) {
        g.points.append(corners[i]);
        g.normals.append(normal);
        g.st.append(st[i]);
        g.faceVertices.append(first + i);
    }
    g.faceSizes.append(4);
}

QVector3D sizeOf(const At& at, int dimensions)
{
    if (at.isNumber()) {
        const float s = float(at.number(1e-6, 1e9));
        return QVector3D(s, s, s);
    }
    // Checks how many numbers there are; the loop then checks each against the range, so that a
    // fault is reported at that element.
    const QList<double> v = at.numbers(dimensions);
    for (int i = 0; i < dimensions; ++i)
        at[i].number(1e-6, 1e9);
    // With two dimensions z repeats the second number, which is where the plane takes its depth
    // from: [4, 2] gives (4, 2, 2).
    return QVector3D(float(v[0]), float(v[1]), dimensions == 3 ? float(v[2]) : float(v[1]));
}

} // namespace

// Makes the geometry for any type but Group. Mesh data is checked as it is read, so every face
// index, normal, st pair and material slot in the result agrees with the points, faces and
// materials given.
VxGeometry Reader::readGeometry(const At& n, int type)
{
    VxGeometry g;
    switch (type) {
    case Sphere:
        g.kind = VxGeometry::Sphere;
        g.radius = n.has("radius") ? float(n["radius"].number(1e-6, 1e9)) : 1.0f;
        break;
    case Plane: {
        // Lies in XZ, facing +Y.
        const QVector3D s = (n.has("size") ? sizeOf(n["size"], 2) : QVector3D(1, 1, 1)) * 0.5f;
        // Counter-clockwise seen from above, in keeping with the normal. A size of [4, 2] reaches
        // from -2 to 2 in X and from -1 to 1 in Z.
        const QVector3D corners[4] = {{-s.x(), 0, s.z()}, {s.x(), 0, s.z()}, {s.x(), 0, -s.z()}, {-s.x(), 0, -s.z()}};
        addQuad(g, corners, QVector3D(0, 1, 0));
        break;
    }
    case Box: {
        const QVector3D h = (n.has("size") ? sizeOf(n["size"], 3) : QVector3D(1, 1, 1)) * 0.5f;
        // Each face seen from outside, counter-clockwise.
        for (int axis = 0; axis < 3; ++axis)
            for (float side : {-1.0f, 1.0f}) {
                QVector3D normal;
                normal[axis] = side;
                // Taking the axes in turn (x, y, z, x) makes u cross v point along +axis: for y, u
                // is z and v is x.
                const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                QVector3D corners[4];
                const float us[4] = {-1, 1, 1, -1}, vs[4] = {-1, -1, 1, 1};
                for (int i = 0; i < 4; ++i) {
                    corners[i][axis] = side * h[axis];
                    // On the negative side u is mirrored, which reverses the order of the corners.
                    // Without it those three faces would wind clockwise seen from outside.
                    corners[i][u] = us[i] * h[u] * side;
                    corners[i][v] = vs[i] * h[v];
                }
                addQuad(g, corners, normal);
            }
        break;
    }
    case Mesh: {
        // Points come first because the face indices are checked against their number.
        const At points = n["points"];
        for (int i = 0, count = points.size(); i < count; ++i)
            g.points.append(points[i].vector());
        const At faces = n["faces"];
        for (int f = 0, count = faces.size(); f < count; ++f) {
            const At face = faces[f];
            const int size = face.size();
            if (size < 3)
                face.fail(QStringLiteral("a face has at least 3 vertices"));
            for (int i = 0; i < size; ++i) {
                const int index = face[i].integer(0);
                if (index >= g.points.size())
                    face[i].fail(
                        QStringLiteral("vertex %1 does not exist; there are %2").arg(index).arg(g.points.size()));
                g.faceVertices.append(index);
            }
            g.faceSizes.append(size);
        }
        if (n.has("normals")) {
            const At normals = n["normals"];
            // Normals and st go with points, not with face corners, so a hard edge or a texture
            // seam needs its points repeated in the file.
            if (normals.size() != g.points.size())
                normals.fail(QStringLiteral("one normal per point"));
            for (int i = 0; i < g.points.size(); ++i)
                g.normals.append(normals[i].vector());
        }
        if (n.has("st")) {
            const At st = n["st"];
            if (st.size() != g.points.size())
                st.fail(QStringLiteral("one [s, t] per point"));
            for (int i = 0; i < g.points.size(); ++i)
                g.st.append(st[i].vector2());
        }
        if (n.has("faceMaterials")) {
            const At slots = n["faceMaterials"];
            if (slots.size() != g.faceSizes.size())
                slots.fail(QStringLiteral("one material slot per face"));
            // A mesh with a single "material", or with none, has slot 0 alone; with a "materials"
            // list of three, slots 0 to 2 are valid.
            const int materials = n.has("materials") ? n["materials"].size() : 1;
            for (int i = 0; i < g.faceSizes.size(); ++i) {
                const int slot = slots[i].integer(0);
                if (slot >= materials)
                    slots[i].fail(QStringLiteral("slot %1 has no material; there are %2").arg(slot).arg(materials));
                g.faceMaterials.append(slot);
            }
        }
        break;
    }
    }
    return g;
}

void Reader::readNode(const At& at)
{
    if (!at.has("type"))
        at.fail(QStringLiteral("a node needs a type"));
    // Gives the position in the list, which is the NodeType value.
    const int type = at["type"].choice({"group", "sphere", "plane", "box", "mesh"}, "node type");
    // Each type has its own set of keys, so that a "radius" on a box, say, is an error rather than
    // ignored.
    switch (type) {
    case Group:
        at.object({"name", "type", "transform", "keys", "visible", "renderable", "priority", "parent"});
        break;
    case Sphere:
        at.object({"name", "type", "transform", "keys", "visible", "renderable", "priority", "parent", "radius",
                   "material", "materials", "template"});
        break;
    case Plane:
    case Box:
        at.object({"name", "type", "transform", "keys", "visible", "renderable", "priority", "parent", "size",
                   "material", "materials", "template"});
        break;
    case Mesh:
        at.object({"name", "type", "transform", "keys", "visible", "renderable", "priority", "parent", "points",
                   "faces", "normals", "st", "faceMaterials", "material", "materials", "template"});
        if (!at.has("points") || !at.has("faces"))
            at.fail(QStringLiteral("a mesh needs \"points\" and \"faces\""));
        break;
    }
    if (!at.has("name"))
        at.fail(QStringLiteral("a node needs a name"));
    auto* node = new VxNode(uniqueName(at["name"]));
    m_nodes.append(node);
    readCommon(at, node);
    if (type == Group)
        return;

    auto* shape = new VxShape(node->getName(), node);
    shape->setGeometry(readGeometry(at, type));
    node->setObject(shape);
    if (at.has("material") && at.has("materials"))
        at["materials"].fail(QStringLiteral("give \"material\" or \"materials\", not both"));
    // Kept as JSON values so that an unknown material is reported at its own entry.
    QList<At> slots;
    if (at.has("material"))
        slots.append(at["material"]);
    if (at.has("materials"))
        for (int i = 0, n = at["materials"].size(); i < n; ++i)
            slots.append(at["materials"][i]);
    for (int slot = 0; slot < slots.size(); ++slot) {
        const QString name = slots[slot].string();
        VxMaterial* material = m_materials.value(name);
        if (!material)
            slots[slot].fail(QStringLiteral("no material is called \"%1\"").arg(name));
        // The slot is the position in "materials", the same number "faceMaterials" uses. One
        // material may fill several slots.
        shape->setMaterial(slot, material);
    }
    if (at.has("template")) {
        const QString name = at["template"].string();
        if (name.isEmpty())
            at["template"].fail(QStringLiteral("a template needs a name"));
        // Names are checked both within this file and against the templates already registered,
        // because commit() adds them without looking again.
        for (const Template& t : qAsConst(m_templates))
            if (t.name == name)
                at["template"].fail(QStringLiteral("the template \"%1\" is given twice").arg(name));
        if (vxApp->getTextureConvertorMgr()->findTemplate(name))
            at["template"].fail(QStringLiteral("a template \"%1\" exists already").arg(name));
        Template t{name, node, {}};
        // A material in several slots is converted once: slots a, b, a give the list a, b.
        for (int slot = 0; slot < slots.size(); ++slot)
            if (!t.materials.contains(shape->getMaterial(slot)))
                t.materials.append(shape->getMaterial(slot));
        if (t.materials.isEmpty())
            at["template"].fail(QStringLiteral("a template converts its materials; this node has none"));
        m_templates.append(t);
    }
}

void Reader::readLight(const At& at)
{
    at.object({"name", "type", "intensity", "color", "cone", "penumbra", "on", "shadow", "transform", "keys", "visible",
               "renderable", "priority", "parent"});
    if (!at.has("name") || !at.has("type"))
        at.fail(QStringLiteral("a light needs a name and a type"));
    const QString name = uniqueName(at["name"]);
    // The position in the list is cast to the enum, so the names have to stay in the order of
    // VxLight::LightType.
    const auto type = VxLight::LightType(at["type"].choice({"ambient", "distant", "point", "spot"}, "light type"));
    auto* light = new VxLight(name, type);
    m_lights.append(light);
    readCommon(at, light);
    if (at.has("intensity"))
        light->setIntensity(at["intensity"].number(0, 1e9));
    if (at.has("color"))
        light->setColor(at["color"].color());
    if (at.has("cone"))
        light->setConeAngle(at["cone"].number(0.01, 179));
    if (at.has("penumbra"))
        light->setPenumbraAngle(at["penumbra"].number(0, 90));
    if (at.has("on"))
        light->setOn(at["on"].boolean());
    // Also passed on as a position in the list, so the order of these names matters.
    if (at.has("shadow"))
        light->setShadowType(at["shadow"].choice({"none", "map", "raytraced"}, "shadow type"));
}

void Reader::readCamera(const At& at)
{
    at.object({"name", "fov", "clipping", "headlight", "transform", "keys", "parent"});
    if (!at.has("name"))
        at.fail(QStringLiteral("a camera needs a name"));
    auto* camera = new VxCamera(uniqueName(at["name"]));
    m_cameras.append(camera);
    readCommon(at, camera);
    if (at.has("fov"))
        camera->setFieldOfView(at["fov"].number(0.01, 179));
    if (at.has("clipping")) {
        const QList<double> clip = at["clipping"].numbers(2);
        // Near has to be above zero and below far; equal planes are refused too.
        if (clip[0] <= 0 || clip[1] <= clip[0])
            at["clipping"].fail(QStringLiteral("expected [near, far] with 0 < near < far"));
        camera->setClipping(clip[0], clip[1]);
    }
    if (at.has("headlight"))
        camera->setHeadlightMode(
            VxCamera::HeadlightMode(at["headlight"].choice({"off", "auto", "always"}, "headlight mode")));
}

// Hands everything over. It reads no JSON and so throws no ReadError, which is why all checks
// belong in read(): a fault found here would leave the scene half filled.
void Reader::commit()
{
    vxScene->setTimeStep(m_scene->timeStep());
    for (VxNode* node : qAsConst(m_nodes))
        vxScene->addNode(node);
    for (VxLight* light : qAsConst(m_lights))
        vxScene->addLight(light);
    if (m_backdrop)
        vxScene->setBackdrop(m_backdrop);
    for (VxCamera* camera : qAsConst(m_cameras))
        m_scene->addCamera(camera);
    // A texture deleted since it was read is skipped.
    for (const QPointer<VxTexture>& texture : qAsConst(m_textures))
        if (texture)
            vxApp->getImageMgr()->addImage(texture);
    // The converters refer to nodes and materials that were handed over above or are still held in
    // m_materials.
    for (const Template& t : qAsConst(m_templates)) {
        auto* converter = new VxTextureConverterTemplate(t.name);
        converter->setNode(t.node);
        for (VxMaterial* material : t.materials)
            converter->addMaterial(material);
        vxApp->getTextureConvertorMgr()->addTemplate(converter);
    }
    m_templates.clear();
    // These objects belong to the scene now. Left in the lists, they would be deleted by the
    // destructor's rollback().
    m_nodes.clear();
    m_lights.clear();
    m_cameras.clear();
    m_backdrop = nullptr;
    // What no shape uses has no one to release it.
    for (const QPointer<VxMaterial>& material : qAsConst(m_materials))
        if (material && material->refCount() == 0)
            delete material.data();
    // Materials in use live on with their shapes; forgetting them here keeps rollback() from
    // deleting them.
    m_materials.clear();
}

// Nodes go before materials, so that shapes let go of their materials first. A material released
// on the way leaves a null pointer in the map and is not deleted twice.
void Reader::rollback()
{
    qDeleteAll(m_nodes);
    qDeleteAll(m_lights);
    qDeleteAll(m_cameras);
    delete m_backdrop;
    for (const QPointer<VxMaterial>& material : qAsConst(m_materials))
        if (material)
            delete material.data();
}

} // namespace

// Returns null on failure, with the reason in error if the caller passed one.
std::unique_ptr<VexoScene> VexoSceneReader::readJson(const QByteArray& json, const QString& baseDir, QString* error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        const QByteArray before = json.left(parse.offset);
        const int line = before.count('\n') + 1;
        const int column = parse.offset - (before.lastIndexOf('\n') + 1) + 1;
        if (error)
            *error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(parse.errorString());
        return nullptr;
    }
    if (!vxScene || !vxApp) {
        if (error)
            *error = QStringLiteral("no scene to read into");
        return nullptr;
    }
    auto scene = std::make_unique<VexoScene>();
    try {
        // Declared inside the try block, so on a throw it is destroyed, and its objects with it,
        // before the handler runs and while the scene it points to still exists.
        Reader reader(baseDir, scene.get());
        // A top-level array is passed on as well, so that read() judges it like any other value of
        // the wrong kind.
        reader.read(At(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()), QString()));
        reader.commit();
    } catch (const ReadError& e) {
        if (error)
            *error = e.message;
        return nullptr;
    }
    return scene;
}

// Relative paths in the scene are taken from the file's own folder, not from the working
// directory.
std::unique_ptr<VexoScene> VexoSceneReader::readFile(const QString& file, QString* error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
        return nullptr;
    }
    QString why;
    // What follows the scene (an interactive render) holds back until the load is over.
    const VxSceneLoadScope load;
    auto scene = readJson(f.readAll(), QFileInfo(file).absolutePath(), &why);
    if (!scene && error)
        *error = file + QStringLiteral(": ") + why;
    return scene;
}
