/*
 * Tests the scene graph from the bottom up: keyed transforms, parent and child nodes, bounding
 * boxes, and then what the scene, shapes and viewports own or count. Most transform checks map a
 * point or a direction through the matrix and compare the result within a small tolerance.
 * Ownership is checked with QPointer, which turns null when the object it watches is destroyed.
 * The scene test works on the shared vxScene and leaves it cleared.
 */
#include "testsupport.h"

#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vxlight.h"
#include "vxmainwindow.h"
#include "vxmaterial.h"
#include "vxscene.h"
#include "vxshape.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Compares by distance, because rotations give results such as cos 90 degrees that are only nearly
// zero.
void expectNear(const QVector3D& a, const QVector3D& b, const char* what)
{
    EXPECT_LT((a - b).length(), 1e-4f) << what << ": (" << a.x() << ", " << a.y() << ", " << a.z() << ")";
}

TEST(AnimationKeys, InterpolateBetweenKeysAndHoldOutsideThem)
{
    VxNode node;
    EXPECT_FALSE(node.isAnimated());
    // The keys lie at ticks 160 and 480, so tick 320 is halfway and the origin is at half of (8,
    // 0, -4).
    node.setTransformKey(160, QVector3D(0, 0, 0), QVector3D(0, 0, 0), QVector3D(1, 1, 1));
    node.setTransformKey(480, QVector3D(8, 0, -4), QVector3D(0, 90, 0), QVector3D(3, 3, 3));
    EXPECT_TRUE(node.isAnimated());

    const struct {
        int ticks;
        QVector3D origin;  // where the node's origin goes
        QVector3D xAxis;   // where its unit X axis points (rotation and scale)
    } cases[] = {
        {0, {0, 0, 0}, {1, 0, 0}},                      // before the first key: holds it
        {160, {0, 0, 0}, {1, 0, 0}},
        {320, {4, 0, -2}, {1.4142136f, 0, -1.4142136f}}, // halfway: 45 degrees about Y, scale 2
        {480, {8, 0, -4}, {0, 0, -3}},
        {9600, {8, 0, -4}, {0, 0, -3}},                 // after the last: holds it
    };
    for (const auto& c : cases) {
        const QMatrix4x4 m = node.getLocalTransform(c.ticks);
        expectNear(m.map(QVector3D()), c.origin, "origin");
        // mapVector leaves the translation out, so only rotation and scale show. At tick 320 that
        // is a length of 2 turned by 45 degrees: 2 * 0.7071 = 1.4142 along X and -1.4142 along Z.
        expectNear(m.mapVector(QVector3D(1, 0, 0)), c.xAxis, "x axis");
    }
}

TEST(AnimationKeys, RotationsApplyXThenYThenZ)
{
    VxNode node;
    // This choice tells the orders apart: with Y first, +Y would stay where it is and X would then
    // turn it to +Z.
    node.setTransformKey(0, QVector3D(), QVector3D(90, 90, 0), QVector3D(1, 1, 1));
    // X turns +Y to +Z, then Y turns +Z to +X.
    expectNear(node.getLocalTransform(0).mapVector(QVector3D(0, 1, 0)), QVector3D(1, 0, 0), "y axis");
}

TEST(NodeHierarchy, WorldTransformsComposeAndChildrenAreListedDepthFirst)
{
    VxNode root(QStringLiteral("root")), arm(QStringLiteral("arm")), hand(QStringLiteral("hand")),
        leg(QStringLiteral("leg"));
    QMatrix4x4 up;
    up.translate(0, 2, 0);
    root.setTransform(up);
    QMatrix4x4 out;
    out.translate(3, 0, 0);
    arm.setTransform(out);
    hand.setTransform(out);
    arm.setNodeParent(&root);
    hand.setNodeParent(&arm);
    leg.setNodeParent(&root);
    // The arm and the hand add 3 each along X, and the root adds 2 along Y.
    expectNear(hand.getWorldTransform(0).map(QVector3D()), QVector3D(6, 2, 0), "hand");

    QList<VxNode*> direct, all;
    root.getNodeChildren(direct, false);
    root.getNodeChildren(all, true);
    EXPECT_EQ(direct, (QList<VxNode*>{&arm, &leg}));
    // The hand comes straight after its parent and before the leg, the arm's sibling.
    EXPECT_EQ(all, (QList<VxNode*>{&arm, &hand, &leg}));

    root.setNodeParent(&hand); // a cycle is refused
    EXPECT_EQ(root.getNodeParent(), nullptr);
    hand.setNodeParent(nullptr);
    // Leaving the parent keeps the local transform and not the place in the world, so the hand
    // jumps from (6, 2, 0) to (3, 0, 0).
    expectNear(hand.getWorldTransform(0).map(QVector3D()), QVector3D(3, 0, 0), "hand, unparented");
    all.clear();
    root.getNodeChildren(all, true);
    EXPECT_EQ(all, (QList<VxNode*>{&arm, &leg}));
}

TEST(BoundingBoxes, FollowTheObjectAndTheNodesWorldTransform)
{
    VxGeometry sphere;
    sphere.kind = VxGeometry::Sphere;
    sphere.radius = 2;
    VxGeometry mesh;
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {1, 3, -1}};
    // A face is described by its number of corners here and by that many point indices in the next
    // list.
    mesh.faceSizes = {3};
    mesh.faceVertices = {0, 1, 2};
    QMatrix4x4 moved;
    moved.translate(10, 0, 0);
    QMatrix4x4 turned;
    // With this turn the point (1, 3, -1) goes to (-3, 1, -1), which gives the last row of the
    // table its box.
    turned.rotate(90, 0, 0, 1); // X to Y, Y to -X

    const struct {
        VxGeometry geometry;
        QMatrix4x4 transform;
        QVector3D min, max;
    } cases[] = {
        {sphere, QMatrix4x4(), {-2, -2, -2}, {2, 2, 2}},
        {sphere, moved, {8, -2, -2}, {12, 2, 2}},
        {mesh, QMatrix4x4(), {0, 0, -1}, {1, 3, 0}},
        {mesh, turned, {-3, 0, -1}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        VxShape shape;
        shape.setGeometry(c.geometry);
        // Declared after the shape, so it is destroyed first and does not outlive the object it
        // shows.
        VxNode node;
        node.setObject(&shape);
        node.setTransform(c.transform);
        const VxBoundingBox box = node.getBoundingBox();
        ASSERT_FALSE(box.isEmpty());
        expectNear(box.min, c.min, "min");
        expectNear(box.max, c.max, "max");
    }

    VxNode bare;
    EXPECT_TRUE(bare.getBoundingBox().isEmpty());
    VxBoundingBox box;
    // An empty box adds nothing. If it counted as a point at the origin, the result would no
    // longer be empty.
    box.add(VxBoundingBox());
    EXPECT_TRUE(box.isEmpty());
    EXPECT_TRUE(box.transformed(moved).isEmpty());
}

TEST(Scene, RoutesLightsOwnsItsBackdropAndClearsEverything)
{
    QPointer<VxNode> node = new VxNode;
    QPointer<VxLight> light = new VxLight;
    QPointer<VxBackdrop> backdrop = new VxBackdrop;
    vxScene->addNode(node);
    // A light passed as a node is counted among the lights only, hence one of each below.
    vxScene->addNode(light);
    vxScene->setBackdrop(backdrop);
    EXPECT_EQ(vxScene->getNumNodes(), 1);
    EXPECT_EQ(vxScene->getNumLights(), 1);
    EXPECT_EQ(vxScene->getBackdrop(), backdrop.data());

    QPointer<VxBackdrop> second = new VxBackdrop;
    // The scene owns its backdrop, so replacing it deletes the former one.
    vxScene->setBackdrop(second);
    EXPECT_TRUE(backdrop.isNull());

    QSignalSpy cleared(vxScene, &VxScene::sceneCleared);
    vxScene->clear();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_TRUE(node.isNull());
    EXPECT_TRUE(light.isNull());
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(vxScene->getBackdrop(), nullptr);
}

TEST(Materials, ShapesShareThemAndTheLastShapeReleasesThem)
{
    QPointer<VxMaterial> shared = new VxMaterial(QStringLiteral("Steel"));
    auto a = std::make_unique<VxShape>();
    auto b = std::make_unique<VxShape>();
    a->setMaterial(0, shared);
    // References are counted per slot: two in this shape and one in the other make three.
    a->setMaterial(2, shared); // the same material in two slots of one shape
    b->setMaterial(0, shared);
    // Filling slot 2 extends the list to three, with slot 1 left empty. A slot beyond the end,
    // such as 7, also reads as null.
    EXPECT_EQ(a->getNumMaterials(), 3);
    EXPECT_EQ(a->getMaterial(1), nullptr);
    EXPECT_EQ(a->getMaterial(7), nullptr);
    EXPECT_EQ(shared->refCount(), 3);
    QList<VxShape*> users;
    for (QListIterator<VxShape*> it = shared->shapeListIterator(); it.hasNext();)
        users.append(it.next());
    // A shape is listed once, however many of its slots hold the material.
    EXPECT_EQ(users, (QList<VxShape*>{a.get(), b.get()}));

    // Someone else's reference keeps it while it is held.
    shared->ref();
    a.reset();
    b.reset();
    ASSERT_FALSE(shared.isNull());
    EXPECT_FALSE(shared->shapeListIterator().hasNext());
    EXPECT_EQ(shared->unref(), 0);
    // The extra reference was the last. Had the material already gone, data() would be null and
    // the delete would do nothing.
    delete shared.data();

    QPointer<VxMaterial> alone = new VxMaterial;
    auto c = std::make_unique<VxShape>();
    c->setMaterial(0, alone);
    c.reset();
    // With no reference but the shape's, the material is deleted together with its last user.
    EXPECT_TRUE(alone.isNull());
}

TEST(ViewportMgr, RedrawLocksNest)
{
    VxMainWindow window;
    VxViewportMgr* viewports = window.getViewportMgr();
    ASSERT_NE(viewports, nullptr);
    viewports->lockRedraws();
    viewports->lockRedraws();
    viewports->unlockRedraws();
    // Two locks need two unlocks, so one is still in force.
    EXPECT_TRUE(viewports->areRedrawsLocked());
    viewports->unlockRedraws();
    EXPECT_FALSE(viewports->areRedrawsLocked());
    viewports->unlockRedraws(); // one unlock too many does not leave a debt
    // If the count had dropped to -1, this lock would only bring it back to 0 and redraws would
    // stay unlocked.
    viewports->lockRedraws();
    EXPECT_TRUE(viewports->areRedrawsLocked());
}

} // namespace
