/*
 * Stores a shape's geometry and its material slots and emits both to a renderer. setGeometry()
 * compares the new geometry with the old to choose which change signals to send, and setMaterial()
 * keeps reference counts and the materials' shape lists in step with the slots. When rendering, a
 * mesh is split by slot into self-contained smaller meshes, and each goes out in an attribute
 * block of its own.
 */
#include "vxshape.h"

#include "vxmaterial.h"
#include "vxrenderer.h"
#include "vxrendersettings.h"

#include <functional>
#include <map>
#include <vector>

// A sphere of radius 2 gives the box from (-2, -2, -2) to (2, 2, 2). A mesh counts all its points,
// also those no face uses, and one without points leaves the box as constructed.
VxBoundingBox VxGeometry::bounds() const
{
    VxBoundingBox box;
    if (kind == Sphere) {
        box.add(QVector3D(-radius, -radius, -radius));
        box.add(QVector3D(radius, radius, radius));
        return box;
    }
    for (const QVector3D& p : points)
        box.add(p);
    return box;
}

VxShape::VxShape(const QString& name, QObject* parent) : VxObject(name, parent) {}

VxShape::~VxShape()
{
    // Emptying each slot through setMaterial() gives back its reference and takes this shape off
    // the material's list, which may delete the material.
    for (int slot = 0; slot < m_materials.size(); ++slot)
        setMaterial(slot, nullptr);
}

VxGeometry* VxShape::getGeometry() const { return m_geometry.data(); }

void VxShape::setGeometry(const VxGeometry& geometry)
{
    const VxGeometry* old = m_geometry.data();
    // From nothing to something, or between a sphere and a mesh, the shape shows another kind of surface.
    const bool switched = !old || old->kind != geometry.kind;
    // Moving points alone is no topology change, but a different number of points is, even when
    // the faces stay the same.
    const bool topology = switched || old->points.size() != geometry.points.size() ||
                          old->faceSizes != geometry.faceSizes || old->faceVertices != geometry.faceVertices ||
                          old->faceMaterials != geometry.faceMaterials;
    // A first geometry without texture coordinates does not count as a change of them.
    const bool uvs = old ? old->st != geometry.st : !geometry.st.isEmpty();
    const bool moved =
        !old || old->radius != geometry.radius || old->points != geometry.points || old->normals != geometry.normals;
    if (!switched && !topology && !uvs && !moved)
        return;
    // The shape keeps its own copy. The old geometry is freed here, so the comparisons must come
    // before, and a pointer taken from getGeometry() earlier is no longer valid.
    m_geometry.reset(new VxGeometry(geometry));
    if (switched)
        Q_EMIT currentShapeSwitched();
    if (topology)
        Q_EMIT shapeTopologyChanged();
    if (uvs)
        Q_EMIT uvsChanged();
    Q_EMIT cachedGeomInvalidated();
    Q_EMIT objectChanged();
}

int VxShape::getNumMaterials() const { return m_materials.size(); }

VxMaterial* VxShape::getMaterial(int slot) const
{
    return slot >= 0 && slot < m_materials.size() ? m_materials.at(slot).data() : nullptr;
}

void VxShape::setMaterial(int slot, VxMaterial* material)
{
    if (slot < 0)
        return;
    // Slots up to the one asked for are filled with empty ones: setting slot 3 on a new shape
    // makes four. This happens for a null material too, which then returns below without a signal.
    while (m_materials.size() <= slot)
        m_materials.append(QPointer<VxMaterial>());
    VxMaterial* old = m_materials.at(slot).data();
    if (old == material)
        return;
    m_materials[slot] = material;
    // Each slot holds a reference of its own, so a material used in two slots is counted twice.
    if (material) {
        material->ref();
        material->addShape(this);
    }
    if (old) {
        // The slot already holds the new material, so this finds the old one only if another slot
        // still uses it; the material must keep listing this shape until the last such slot lets
        // go.
        if (!m_materials.contains(QPointer<VxMaterial>(old)))
            old->removeShape(this);
        // A material nobody else keeps goes with its last shape.
        if (old->unref() <= 0 && !old->parent())
            delete old;
    }
    Q_EMIT materialListChanged();
}

VxShape* VxShape::getCurrentShapeForNode(VxNode* node)
{
    // An object of another kind gives null, just as a missing node does.
    return node ? qobject_cast<VxShape*>(node->getObject()) : nullptr;
}

QString VxShape::materialScopeName(const VxMaterial* material) const
{
    // A material "Gold" with ID 12 on a shape with ID 255 gives "shapematerial_Gold_12_ff": the
    // material's ID is decimal, the shape's hexadecimal. All three go in with one arg() call, so a
    // "%2" inside a material's name stays as it is.
    return QStringLiteral("shapematerial_%1_%2_%3")
        .arg(material->getName(), QString::number(quint64(material->getElementID())),
             QString::number(quint64(getElementID()), 16));
}

VxBoundingBox VxShape::getLocalBoundingBox() const { return m_geometry ? m_geometry->bounds() : VxBoundingBox(); }

namespace {

bool isEmptyGeometry(const VxGeometry* g)
{
    if (!g)
        return true;
    if (g->kind == VxGeometry::Sphere)
        return g->radius <= 0.0f;
    return g->points.isEmpty() || g->faceSizes.isEmpty();
}

// The faces of one material slot, with their vertices renumbered so that
// the slot's own point list is complete and holds nothing else.
struct SlotMesh
{
    // One vertex count per face; verts holds the faces' vertices as positions in sourceVertex,
    // which maps them back to the geometry's own indices.
    std::vector<VtInt> nverts;
    std::vector<VtInt> verts;
    std::vector<int> sourceVertex;
};

// With faceVertices 0 1 2 2 1 3 and faceMaterials 0 1, the second triangle goes to slot 1 with
// sourceVertex 2 1 3 and verts 0 1 2. New numbers are given in order of first use, and a vertex
// shared by faces of one slot is stored once.
std::map<int, SlotMesh> splitBySlot(const VxGeometry& g)
{
    std::map<int, SlotMesh> slots;
    std::map<int, std::map<int, int>> renumber;
    int first = 0;
    for (int face = 0; face < g.faceSizes.size(); ++face) {
        const int size = g.faceSizes.at(face);
        // A face beyond the end of faceMaterials uses slot 0, which also covers an empty list.
        const int slot = face < g.faceMaterials.size() ? g.faceMaterials.at(face) : 0;
        SlotMesh& mesh = slots[slot];
        std::map<int, int>& index = renumber[slot];
        mesh.nverts.push_back(size);
        for (int v = first; v < first + size && v < g.faceVertices.size(); ++v) {
            const int source = g.faceVertices.at(v);
            auto it = index.find(source);
            if (it == index.end()) {
                it = index.emplace(source, int(mesh.sourceVertex.size())).first;
                mesh.sourceVertex.push_back(source);
            }
            mesh.verts.push_back(it->second);
        }
        first += size;
    }
    return slots;
}

template <typename V, int N> std::vector<float> gather(const QList<V>& values, const std::vector<int>& indices)
{
    std::vector<float> out;
    out.reserve(indices.size() * N);
    for (int i : indices) {
        // An index outside the list yields zeros, so the result has N floats for each index and
        // stays in step with the other arrays.
        const V v = i >= 0 && i < values.size() ? values.at(i) : V();
        for (int c = 0; c < N; ++c)
            out.push_back(v[c]);
    }
    return out;
}

void emitMesh(VxRenderer* ri, const VxGeometry& g, SlotMesh& mesh)
{
    std::vector<float> p = gather<QVector3D, 3>(g.points, mesh.sourceVertex);
    // Declared out here because values keeps raw pointers into them, which must hold until the
    // polygon call below. Normals and texture coordinates are passed only when there is one for
    // each point.
    std::vector<float> n, st;
    std::vector<VtToken> tokens{"P"};
    std::vector<VtPointer> values{p.data()};
    if (g.normals.size() == g.points.size()) {
        n = gather<QVector3D, 3>(g.normals, mesh.sourceVertex);
        tokens.push_back("N");
        values.push_back(n.data());
    }
    if (g.st.size() == g.points.size()) {
        st = gather<QVector2D, 2>(g.st, mesh.sourceVertex);
        tokens.push_back("varying float[2] st");
        values.push_back(st.data());
    }
    ri->ViPointsPolygonsV(VtInt(mesh.nverts.size()), mesh.nverts.data(), mesh.verts.data(), VtInt(tokens.size()),
                          tokens.data(), values.data());
}

} // namespace

void VxShape::renderObject(VxRenderSettings& settings, VxNode*)
{
    VxRenderer* ri = settings.renderEngine();
    Q_EMIT ri->shapeRenderBeginning(this);
    if (isEmptyGeometry(m_geometry.data()))
        return;

    // The begin and end pair keeps a slot's attributes and shader from reaching the next slot. The
    // scope name is set in shadow passes as well, and a slot without a material still emits its
    // geometry, only unnamed.
    auto emitSlot = [&](int slot, const std::function<void()>& geometry) {
        VxMaterial* material = getMaterial(slot);
        ri->ViAttributeBegin();
        if (material) {
            const QByteArray scope = materialScopeName(material).toUtf8();
            const char* scopePtr = scope.constData();
            ri->ViAttribute("identifier", "string name", &scopePtr, VI_NULL);
            // A shadow pass needs only where the surfaces are.
            if (!settings.isShadowPass()) {
                material->renderAttributes(settings);
                material->renderShader(settings);
            }
        }
        geometry();
        ri->ViAttributeEnd();
    };

    const VxGeometry& g = *m_geometry;
    if (g.kind == VxGeometry::Sphere) {
        // A full sphere, from -radius to radius along z and swept through 360 degrees; it has no
        // faces to carry slots, so slot 0 is used.
        emitSlot(0, [&] { ri->ViSphere(g.radius, -g.radius, g.radius, 360.0f, VI_NULL); });
        return;
    }
    // Slots come in ascending order, and one that no face uses gets no block.
    for (auto& [slot, mesh] : splitBySlot(g))
        emitSlot(slot, [&, meshPtr = &mesh] { emitMesh(ri, g, *meshPtr); });
}
