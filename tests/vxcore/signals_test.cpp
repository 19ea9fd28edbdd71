/*
 * Checks which signals the scene's objects send, how often and in what order. The first tests
 * change one object at a time and count signals with QSignalSpy, including that setting an equal
 * value sends none. The later ones use the shared vxScene and the application's managers, and
 * record calls as text so that a whole sequence can be compared at once. Because those objects
 * outlive a test, each test that connects lambdas to them disconnects again, and scene contents
 * are cleared at the end. The final test covers the name built from a material and a shape.
 */
#include "testsupport.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxcontentmgr.h"
#include "vxiprrenderhandler.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxrenderer.h"
#include "vxrendermgr.h"
#include "vxscene.h"
#include "vxshape.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One four-cornered face without texture coordinates, the starting point that the tests alter in a
// single respect.
VxGeometry quad()
{
    VxGeometry g;
    g.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    g.faceSizes = {4};
    g.faceVertices = {0, 1, 2, 3};
    return g;
}

// Everything a setter may change, fresh for each case.
struct Objects
{
    VxCamera camera{QStringLiteral("cam")};
    VxNode node{QStringLiteral("node")};
    VxLight light{QStringLiteral("key"), VxLight::SpotLight};
    VxShape shape{QStringLiteral("shape")};
    VxShape other{QStringLiteral("other")};
    VxMaterial material{QStringLiteral("paint")};
    VxMaterial second{QStringLiteral("second")};

    Objects()
    {
        shape.setGeometry(quad());
        node.setObject(&shape);
        // Kept by the test, not by their shapes.
        material.ref();
        // The materials are members and not heap objects, so the last shape to let go must not
        // bring their count to zero and delete them.
        second.ref();
        shape.setMaterial(0, &material);
    }
    // Members are destroyed in reverse order, materials before shapes and shapes before the node.
    // Without this the shape would still refer to a destroyed material, and the node to a
    // destroyed shape.
    ~Objects()
    {
        shape.setMaterial(0, nullptr);
        node.setObject(nullptr);
    }
};

TEST(ChangeSignals, EachSetterAnnouncesARealChangeOnceAndASameValueSetNever)
{
    QMatrix4x4 moved;
    moved.translate(1, 2, 3);
    VxGeometry withUVs = quad();
    withUVs.st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

    const struct
    {
        const char* what;
        // Picks the object to watch, which need not be the one that is changed: for the texture
        // coordinates the shape is altered while the node is listened to.
        std::function<QObject*(Objects&)> sender;
        // Given as SIGNAL() text because the table mixes signals of different classes and
        // signatures, which have no common member pointer type.
        const char* signal;
        // Run twice for each case, so it must set a fixed value and not, say, add to the present
        // one.
        std::function<void(Objects&)> change;
    } cases[] = {
        {"field of view", [](Objects& o) { return &o.camera; }, SIGNAL(projectionChanged()),
         [](Objects& o) { o.camera.setFieldOfView(60); }},
        {"clipping", [](Objects& o) { return &o.camera; }, SIGNAL(projectionChanged()),
         [](Objects& o) { o.camera.setClipping(1, 50); }},
        {"headlight mode", [](Objects& o) { return &o.camera; }, SIGNAL(drawnDataChanged()),
         [](Objects& o) { o.camera.setHeadlightMode(VxCamera::HeadlightAlways); }},
        {"camera moved", [](Objects& o) { return &o.camera; }, SIGNAL(transformChanged()),
         [&](Objects& o) { o.camera.setTransform(moved); }},
        {"node moved: transform", [](Objects& o) { return &o.node; }, SIGNAL(transformChanged()),
         [&](Objects& o) { o.node.setTransform(moved); }},
        {"node moved: drawn data", [](Objects& o) { return &o.node; }, SIGNAL(drawnDataChanged()),
         [&](Objects& o) { o.node.setTransform(moved); }},
        {"transform key", [](Objects& o) { return &o.node; }, SIGNAL(transformChanged()),
         [](Objects& o) { o.node.setTransformKey(160, QVector3D(1, 0, 0), QVector3D(), QVector3D(1, 1, 1)); }},
        {"hidden", [](Objects& o) { return &o.node; }, SIGNAL(visibilityChanged()),
         [](Objects& o) { o.node.setVisible(false); }},
        {"hidden in renders", [](Objects& o) { return &o.node; }, SIGNAL(visibilityChanged()),
         [](Objects& o) { o.node.setVisibleInRender(false); }},
        {"another object", [](Objects& o) { return &o.node; }, SIGNAL(objectChanged(VxNode*, VxObject*, VxObject*)),
         [](Objects& o) { o.node.setObject(&o.other); }},
        {"new texture coordinates", [](Objects& o) { return &o.node; }, SIGNAL(uvsChanged()),
         [&](Objects& o) { o.shape.setGeometry(withUVs); }},
        {"light intensity", [](Objects& o) { return &o.light; }, SIGNAL(drawnDataChanged()),
         [](Objects& o) { o.light.setIntensity(2.5); }},
        {"light colour", [](Objects& o) { return &o.light; }, SIGNAL(drawnDataChanged()),
         [](Objects& o) { o.light.setColor(QColor(255, 0, 0)); }},
        {"light off", [](Objects& o) { return &o.light; }, SIGNAL(drawnDataChanged()),
         [](Objects& o) { o.light.setOn(false); }},
        {"light type", [](Objects& o) { return &o.light; }, SIGNAL(drawnDataChanged()),
         [](Objects& o) { o.light.setLightType(VxLight::PointLight); }},
        {"cone", [](Objects& o) { return &o.light; }, SIGNAL(drawnDataChanged()),
         [](Objects& o) { o.light.setConeAngle(30); }},
        {"penumbra", [](Objects& o) { return &o.light; }, SIGNAL(drawnDataChanged()),
         [](Objects& o) { o.light.setPenumbraAngle(12); }},
        {"shadows", [](Objects& o) { return &o.light; }, SIGNAL(drawnDataChanged()),
         [](Objects& o) { o.light.setShadowType(VxLight::RayTracedShadow); }},
        {"light moved", [](Objects& o) { return &o.light; }, SIGNAL(drawnDataChanged()),
         [&](Objects& o) { o.light.setTransform(moved); }},
        {"material colour", [](Objects& o) { return &o.material; }, SIGNAL(settingsChanged()),
         [](Objects& o) { o.material.setColor(QColor(0, 255, 0)); }},
        {"material opacity", [](Objects& o) { return &o.material; }, SIGNAL(settingsChanged()),
         [](Objects& o) { o.material.setOpacity(QColor(128, 128, 128)); }},
        {"material shader", [](Objects& o) { return &o.material; }, SIGNAL(settingsChanged()),
         [](Objects& o) { o.material.setShaderName(QStringLiteral("matte")); }},
        {"material parameter", [](Objects& o) { return &o.material; }, SIGNAL(settingsChanged()),
         [](Objects& o) { o.material.setParameter(QStringLiteral("Kd"), 0.25); }},
        {"material in a slot", [](Objects& o) { return &o.shape; }, SIGNAL(materialListChanged()),
         [](Objects& o) { o.shape.setMaterial(0, &o.second); }},
        {"new faces", [](Objects& o) { return &o.shape; }, SIGNAL(shapeTopologyChanged()),
         [](Objects& o) {
             // The points stay as they are; only the face list differs, one triangle in place of
             // the four-cornered face.
             VxGeometry g = quad();
             g.faceSizes = {3};
             g.faceVertices = {0, 1, 2};
             o.shape.setGeometry(g);
         }},
        {"sphere instead of mesh", [](Objects& o) { return &o.shape; }, SIGNAL(currentShapeSwitched()),
         [](Objects& o) {
             VxGeometry g;
             g.kind = VxGeometry::Sphere;
             o.shape.setGeometry(g);
         }},
        {"points moved", [](Objects& o) { return &o.shape; }, SIGNAL(cachedGeomInvalidated()),
         [](Objects& o) {
             // One corner moves while the faces stay the same, so only the positions differ.
             VxGeometry g = quad();
             g.points[2] = QVector3D(2, 2, 0);
             o.shape.setGeometry(g);
         }},
    };
    for (const auto& c : cases) {
        // New objects for each case; a value left by an earlier case could turn this change into
        // one that changes nothing.
        Objects o;
        QSignalSpy spy(c.sender(o), c.signal);
        // Text signals are looked up at run time, so a misspelt one is caught here. Without the
        // check its count would just stay at 0.
        ASSERT_TRUE(spy.isValid()) << c.what;
        c.change(o);
        EXPECT_EQ(spy.count(), 1) << c.what << ": the change";
        // For geometry this builds a new but equal VxGeometry, so the comparison has to go by
        // content.
        c.change(o);
        EXPECT_EQ(spy.count(), 1) << c.what << ": the same value again";
    }
}

TEST(ChangeSignals, ObjectChangedNamesTheNodeAndBothObjects)
{
    Objects o;
    QSignalSpy spy(&o.node, &VxNode::objectChanged);
    o.node.setObject(&o.other);
    o.node.setObject(nullptr);
    ASSERT_EQ(spy.count(), 2);
    // The first index is the emission and the second the argument: the node, the object before,
    // and the object after.
    EXPECT_EQ(spy.at(0).at(0).value<VxNode*>(), &o.node);
    EXPECT_EQ(spy.at(0).at(1).value<VxObject*>(), &o.shape);
    EXPECT_EQ(spy.at(0).at(2).value<VxObject*>(), &o.other);
    // The second emission starts from where the first one ended and goes to null.
    EXPECT_EQ(spy.at(1).at(1).value<VxObject*>(), &o.other);
    EXPECT_EQ(spy.at(1).at(2).value<VxObject*>(), nullptr);
}

TEST(ChangeSignals, ANodeReportsTheTextureCoordinatesOfTheObjectItShowsOnly)
{
    Objects o;
    QSignalSpy uvs(&o.node, &VxNode::uvsChanged);
    VxGeometry g = quad();
    // One coordinate pair for each of the four points.
    g.st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    o.other.setGeometry(g);
    EXPECT_EQ(uvs.count(), 0) << "an object the node does not show";
    o.node.setObject(&o.other);
    // A further change is needed, since the other shape already has these coordinates and equal
    // geometry is silent.
    g.st[0] = QVector2D(0.5f, 0.5f);
    o.other.setGeometry(g);
    // A single signal covers both steps above: swapping the object sends no uvsChanged of its own,
    // only the edit does.
    EXPECT_EQ(uvs.count(), 1);
    // A real change, as this shape had no coordinates until now, yet the node no longer listens to
    // it.
    o.shape.setGeometry(g);
    EXPECT_EQ(uvs.count(), 1) << "the object the node showed before";
}

TEST(ChangeSignals, AGeometryChangeSaysWhatKindOfChangeItIs)
{
    VxGeometry sphere;
    sphere.kind = VxGeometry::Sphere;
    VxGeometry bigSphere = sphere;
    bigSphere.radius = 3;
    VxGeometry movedPoint = quad();
    movedPoint.points[0] = QVector3D(0, 0, 1);
    VxGeometry withUVs = quad();
    withUVs.st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    VxGeometry twoSlots = quad();
    // One entry per face: the only face now takes its material from slot 1.
    twoSlots.faceMaterials = {1};

    const struct
    {
        const char* what;
        VxGeometry before;
        VxGeometry after;
        // The expected number of emissions of each signal. The last one accompanies every real
        // change, while the others narrow it down: going from mesh to sphere sends three, but no
        // uvs, since neither has coordinates.
        int switched, topology, uvs, invalidated;
    } cases[] = {
        {"same geometry", quad(), quad(), 0, 0, 0, 0},        {"mesh to sphere", quad(), sphere, 1, 1, 0, 1},
        {"sphere radius", sphere, bigSphere, 0, 0, 0, 1},     {"a point moved", quad(), movedPoint, 0, 0, 0, 1},
        {"texture coordinates", quad(), withUVs, 0, 0, 1, 1}, {"faces in another slot", quad(), twoSlots, 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        VxShape shape;
        // Done before the spies are attached, so the signals for the first geometry are not
        // counted.
        shape.setGeometry(c.before);
        QSignalSpy switched(&shape, &VxObject::currentShapeSwitched);
        QSignalSpy topology(&shape, &VxObject::shapeTopologyChanged);
        QSignalSpy uvs(&shape, &VxObject::uvsChanged);
        QSignalSpy invalidated(&shape, &VxObject::cachedGeomInvalidated);
        shape.setGeometry(c.after);
        EXPECT_EQ(switched.count(), c.switched) << c.what;
        EXPECT_EQ(topology.count(), c.topology) << c.what;
        EXPECT_EQ(uvs.count(), c.uvs) << c.what;
        EXPECT_EQ(invalidated.count(), c.invalidated) << c.what;
    }
    VxShape fresh;
    QSignalSpy switched(&fresh, &VxObject::currentShapeSwitched);
    // Going from no geometry to some counts as a switch, although nothing was shown before.
    fresh.setGeometry(quad());
    EXPECT_EQ(switched.count(), 1) << "a shape without geometry gains some";
}

// Records, in order, what the scene tells an IPR handler.
class RecordingIPRHandler : public VxIPRRenderHandler
{
public:
    std::vector<std::string> calls;
    void addNode(VxNode* node) override { calls.push_back("addNode " + node->getName().toStdString()); }
    void addLight(VxLight* light) override { calls.push_back("addLight " + light->getName().toStdString()); }
    void activeCameraChanged(VxCamera* camera) override
    {
        // The camera is null when the scene is left without an active one, and must be tested
        // before its name is read.
        calls.push_back("activeCameraChanged " + (camera ? camera->getName().toStdString() : std::string("null")));
    }
};

// A renderer of the host's render manager for as long as it lives.
struct RegisteredRenderer
{
    VxRenderer renderer;
    // Not deleted here: the renderer takes the handler over when it is installed. The pointer is
    // kept only to read the calls.
    RecordingIPRHandler* handler = new RecordingIPRHandler;
    RegisteredRenderer()
    {
        // The handler is installed before the renderer is registered, so it is in place for the
        // first thing the scene reports.
        renderer.setIPRRenderHandler(handler);
        vxApp->getRenderMgr()->addRenderer(&renderer);
    }
    // Runs before the renderer member is destroyed, so the manager is not left with a pointer to a
    // dead renderer.
    ~RegisteredRenderer() { vxApp->getRenderMgr()->removeRenderer(&renderer); }
};

TEST(SceneSignals, TheIPRHandlerHearsOfAddedNodesLightsAndTheActiveCamera)
{
    RegisteredRenderer r;
    // The scene deletes its nodes and lights when cleared, so these come from the heap.
    auto* node = new VxNode(QStringLiteral("box"));
    auto* light = new VxLight(QStringLiteral("fill"));
    auto* lamp = new VxLight(QStringLiteral("lamp"));
    // Never added to the scene, only made active, so it can live on the stack. It is replaced by
    // null before it goes out of scope.
    VxCamera camera(QStringLiteral("shot"));
    vxScene->addNode(node);
    // A node that is already in the scene is not added or reported again, and the list below has
    // "addNode box" once. The repeated setActiveCamera is dropped in the same way.
    vxScene->addNode(node);
    vxScene->addLight(light);
    vxScene->addNode(lamp); // a light given as a node joins the lights
    vxScene->setActiveCamera(&camera);
    vxScene->setActiveCamera(&camera);
    vxScene->setActiveCamera(nullptr);
    EXPECT_EQ(r.handler->calls, (std::vector<std::string>{"addNode box", "addLight fill", "addLight lamp",
                                                          "activeCameraChanged shot", "activeCameraChanged null"}));
    vxScene->clear();
}

TEST(SceneSignals, ARemovedNodeIsAnnouncedBeforeAndAfterItLeaves)
{
    auto* node = new VxNode(QStringLiteral("box"));
    auto* light = new VxLight(QStringLiteral("fill"));
    vxScene->addNode(node);
    vxScene->addLight(light);
    // The cast gives both entries one type, which a braced list in a range-for needs.
    for (VxNode* n : {node, static_cast<VxNode*>(light)}) {
        std::vector<std::string> seen;
        // The lambda refers to the local list, which ends with this round, so it has to be
        // disconnected before then.
        QObject::connect(n, &VxNode::aboutToBeRemoved, [&] {
            // The scene holds one node and one light, so a sum of 2 means that the one being
            // removed is still there. Listeners to the first signal can therefore still find it in
            // the scene.
            seen.push_back(std::string("aboutToBeRemoved, in scene ") +
                           (vxScene->getNumNodes() + vxScene->getNumLights() == 2 ? "yes" : "no"));
        });
        QObject::connect(n, &VxNode::removed, [&] {
            seen.push_back(std::string("removed, in scene ") +
                           (vxScene->getNumNodes() + vxScene->getNumLights() == 2 ? "yes" : "no"));
        });
        // Removal gives the object back and does not delete it, in contrast to clear; it is used
        // and added again below.
        vxScene->removeNode(n);
        vxScene->removeNode(n); // no longer in the scene: nothing
        EXPECT_EQ(seen, (std::vector<std::string>{"aboutToBeRemoved, in scene yes", "removed, in scene no"}))
            << n->getName().toStdString();
        // Drops every connection from this object. Otherwise the clear further down would emit the
        // signals into a list that no longer exists.
        QObject::disconnect(n, nullptr, nullptr, nullptr);
        // Put back so that the next round again starts from a sum of 2, and so that clear finds
        // both. For the light this goes through addNode, which files it under the lights.
        vxScene->addNode(n);
    }
    QSignalSpy nodeGoing(node, &VxNode::aboutToBeRemoved);
    QSignalSpy lightGoing(light, &VxNode::aboutToBeRemoved);
    QSignalSpy lightGone(light, &VxNode::removed);
    // A QPointer is needed because clear deletes the light and a plain pointer could not tell.
    const QPointer<VxLight> guard(light);
    vxScene->clear();
    EXPECT_EQ(nodeGoing.count(), 1);
    EXPECT_EQ(lightGoing.count(), 1);
    // The spies are objects of their own, so their counts can still be read after the senders are
    // deleted.
    EXPECT_EQ(lightGone.count(), 1);
    EXPECT_TRUE(guard.isNull()) << "clear deletes what it removes";
}

TEST(SceneSignals, LoadsAndLoadScriptsAreAnnouncedAroundThemEvenWhenTheyFail)
{
    QSignalSpy starting(vxScene, &VxScene::sceneLoadStarting);
    QSignalSpy loaded(vxScene, &VxScene::sceneLoaded);
    {
        // The constructor announces the start and the destructor the end, so the second signal
        // comes on any way out of the block, including an early return or an exception.
        const VxSceneLoadScope load;
        EXPECT_EQ(starting.count(), 1);
        EXPECT_EQ(loaded.count(), 0);
    }
    EXPECT_EQ(loaded.count(), 1);

    VxContentMgr* content = vxApp->getContentMgr();
    std::vector<std::string> order;
    QObject::connect(content, &VxContentMgr::loadScriptStarting, [&] { order.push_back("starting"); });
    QObject::connect(content, &VxContentMgr::loadScriptFinished, [&] { order.push_back("finished"); });
    // The script's own entry in the list shows that it runs between the two signals.
    EXPECT_TRUE(content->runLoadScript([&] {
        order.push_back("script");
        return true;
    }));
    // The exception reaches the caller, but the finish is announced first: the second pair in the
    // list has no "script" between its entries. The lambda names its return type because it has no
    // return statement to deduce bool from.
    EXPECT_THROW(content->runLoadScript([]() -> bool { throw std::runtime_error("broken script"); }),
                 std::runtime_error);
    // The content manager outlives this test, while the list that the lambdas refer to does not.
    QObject::disconnect(content, nullptr, nullptr, nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"starting", "script", "finished", "starting", "finished"}));
}

TEST(ShapeEmission, TheScopeNameHasTheMaterialIDInDecimalAndTheShapeIDInLowerCaseHex)
{
    // Enough elements that the shape's ID has hexadecimal letters in it.
    std::vector<std::unique_ptr<VxElement>> filler;
    auto shape = std::make_unique<VxShape>();
    // Goes on until the ID is at least 0xab and its last digit is a letter. 0xab (171) qualifies,
    // while 0xb0 does not, as it ends in 0. Only with a letter can lower-case hexadecimal be told
    // from upper case.
    while (shape->getElementID() < 0xab || (shape->getElementID() & 0xf) < 0xa) {
        // The shapes passed over are kept alive, so the loop does not depend on what becomes of an
        // ID once its element is gone. The move empties the pointer, which is refilled before the
        // condition is read again.
        filler.push_back(std::move(shape));
        shape = std::make_unique<VxShape>();
    }
    // The name itself has an underscore and a digit, the same characters that separate and form
    // the IDs after it.
    VxMaterial material(QStringLiteral("Skin_2"));
    char expected[128];
    // The material's ID is printed in decimal and the shape's in hexadecimal, so a shape with ID
    // 171 ends the name in "_ab".
    std::snprintf(expected, sizeof expected, "shapematerial_Skin_2_%d_%x", material.getElementID(),
                  unsigned(shape->getElementID()));
    EXPECT_EQ(shape->materialScopeName(&material).toStdString(), std::string(expected));
    // Names are taken as they are, even those that look like placeholders.
    VxMaterial odd(QStringLiteral("a%1b"));
    // In a printf format "%%" yields one percent sign, so the expected text contains "a%1b"
    // unchanged.
    std::snprintf(expected, sizeof expected, "shapematerial_a%%1b_%d_%x", odd.getElementID(),
                  unsigned(shape->getElementID()));
    EXPECT_EQ(shape->materialScopeName(&odd).toStdString(), std::string(expected));
}

} // namespace
