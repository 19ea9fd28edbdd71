/*
 * Checks the RIB text that lights, shapes, materials, cameras and the backdrop send to a renderer.
 * Each test builds its objects, passes the settings of a TracedRenderer to their render calls and
 * compares the traced lines, or the numbers and matrices read back from them, with values worked
 * out by hand. Views and the imager are traced with BeforeWorld, since they belong ahead of the
 * world block. Some tests go through the shared vxScene or vxApp and must put back what they
 * change, because later tests see the same objects.
 */
#include "testsupport.h"
#include "tracesupport.h"

#include "vxapp.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vximagemgr.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxscene.h"
#include "vxshape.h"
#include "vxtexture.h"

#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using testing::ElementsAre;
using testing::ElementsAreArray;
using vxcoretest::TracedRenderer;
using vxcoretest::matrixOf;
using vxcoretest::numbersIn;

namespace {

// Starts from the identity, so the offset sits in the last column and mapping the origin gives (x,
// y, z).
QMatrix4x4 translation(float x, float y, float z)
{
    QMatrix4x4 m;
    m.translate(x, y, z);
    return m;
}

std::string quoted(const QString& s) { return "\"" + s.toStdString() + "\""; }

// At namespace scope because a Qt message handler is a plain function pointer and cannot carry a
// capture. It keeps growing until a test clears it.
QStringList warnings;
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // While this handler is installed it replaces the previous one, so messages of other types are
    // dropped, not printed.
    if (type == QtWarningMsg)
        warnings.append(text);
}

TEST(LightEmission, EachKindDeclaresItsShaderUnderItsHandleInsideATransformBlock)
{
    // %ID% stands where the light's ID goes, which is known only once the light has been created
    // in the loop.
    const struct {
        VxLight::LightType type;
        bool on;
        QString shadowMap;
        std::string shaderAndParameters;
    } cases[] = {
        {VxLight::AmbientLight, true, QString(), "\"ambientlight\" %ID% \"intensity\" [0.5] \"lightcolor\" [1 0 0]"},
        {VxLight::PointLight, false, QString(),
         "\"pointlight\" %ID% \"intensity\" [0.5] \"lightcolor\" [1 0 0] \"from\" [1 2 3]"},
        {VxLight::DistantLight, true, QStringLiteral("key.shd"),
         "\"distantlight\" %ID% \"intensity\" [0.5] \"lightcolor\" [1 0 0] \"from\" [1 2 3] \"to\" [1 2 2] "
         "\"shadowname\" [\"key.shd\"]"},
        // A 60 degree cone is 30 degrees each side of the axis: 0.5235988 radians; 5 degrees of penumbra.
        {VxLight::SpotLight, true, QString(),
         "\"spotlight\" %ID% \"intensity\" [0.5] \"lightcolor\" [1 0 0] \"from\" [1 2 3] \"to\" [1 2 2] "
         "\"coneangle\" [0.5235988] \"conedeltaangle\" [0.08726646] \"beamdistribution\" [2]"},
    };
    for (const auto& c : cases) {
        VxLight light(QStringLiteral("key"), c.type);
        light.setIntensity(0.5);
        light.setColor(Qt::red);
        // A light that is off is still declared with all its parameters; only the flag of its
        // Illuminate line turns to 0.
        light.setOn(c.on);
        // The light stands at (1, 2, 3) and is not turned, so it looks along -Z: "from" is [1 2 3]
        // and "to" lies one unit ahead, at [1 2 2]. The ambient light has neither, the point light
        // only "from".
        light.setTransform(translation(1, 2, 3));
        TracedRenderer r;
        light.renderLight(r.settings(), c.shadowMap);

        std::string params = c.shaderAndParameters;
        // The 4 is the length of %ID%. A case without the placeholder would make find return npos
        // and replace throw.
        params.replace(params.find("%ID%"), 4, quoted(light.getLightID()));
        EXPECT_THAT(r.lines(), ElementsAre("TransformBegin", "LightSource " + params,
                                           "Illuminate " + quoted(light.getLightID()) + (c.on ? " 1" : " 0"),
                                           "TransformEnd"))
            << params;
    }
}

TEST(LightEmission, ARayTracedLightNamesRaytraceAsItsShadowAndAMappedOneOnlyTheMapItIsGiven)
{
    // Crosses light types with shadow types and with the presence of a map. The map name counts
    // only for ShadowMap, while ray tracing needs none.
    const struct
    {
        VxLight::LightType type;
        int shadowType;
        QString shadowMap;
        const char* shadowName; // null: no shadowname at all
    } cases[] = {
        {VxLight::SpotLight, VxLight::RayTracedShadow, QString(), "raytrace"},
        {VxLight::DistantLight, VxLight::RayTracedShadow, QString(), "raytrace"},
        {VxLight::PointLight, VxLight::RayTracedShadow, QString(), "raytrace"},
        {VxLight::AmbientLight, VxLight::RayTracedShadow, QString(), nullptr}, // nothing to shadow
        {VxLight::SpotLight, VxLight::ShadowMap, QString(), nullptr},          // an interactive frame: no map
        {VxLight::SpotLight, VxLight::ShadowMap, QStringLiteral("key.shd"), "key.shd"},
        {VxLight::SpotLight, VxLight::NoShadow, QString(), nullptr},
    };
    for (const auto& c : cases) {
        VxLight light(QStringLiteral("key"), c.type);
        light.setShadowType(c.shadowType);
        TracedRenderer r;
        light.renderLight(r.settings(), c.shadowMap);
        // One light must give exactly one LightSource line; the assertion also guards the front()
        // below against an empty list.
        const std::vector<std::string> sources = r.linesOf("LightSource");
        ASSERT_EQ(sources.size(), 1u);
        const std::string& line = sources.front();
        if (c.shadowName)
            EXPECT_NE(line.find(std::string("\"shadowname\" [\"") + c.shadowName + "\"]"), std::string::npos) << line;
        else
            EXPECT_EQ(line.find("shadowname"), std::string::npos) << line;
    }
}

TEST(LightEmission, LightIDsAreUniqueAndStable)
{
    VxLight a, b;
    EXPECT_NE(a.getLightID(), b.getLightID());
    EXPECT_EQ(a.getLightID(), a.getLightID());
    // The ID is built from the element ID, which is what makes it unique per light and the same at
    // each call.
    EXPECT_EQ(a.getLightID(), QStringLiteral("light_%1").arg(a.getElementID()));
}

TEST(LightEmission, ALightPointsAlongItsNodesMinusZInWorldSpace)
{
    // The parent turns the light 90 degrees about Y: -Z becomes -X.
    VxNode parent;
    // Turning 90 degrees about Y takes (0, 0, -1) to (-1, 0, 0) and (0, 0, 4) to (4, 0, 0), so
    // both the place and the direction show whether the parent's transform was applied.
    QMatrix4x4 turn;
    turn.rotate(90, 0, 1, 0);
    parent.setTransform(turn);
    VxLight light(QStringLiteral("sun"), VxLight::DistantLight);
    light.setNodeParent(&parent);
    light.setTransform(translation(0, 0, 4)); // in the parent's space: world (4, 0, 0)
    TracedRenderer r;
    light.renderLight(r.settings(), QString());
    const std::vector<double> v = numbersIn(r.linesOf("LightSource").at(0));
    // intensity, colour, from, to
    ASSERT_EQ(v.size(), 10u);
    // Index 0 is the intensity, 1 to 3 the colour, 4 to 6 "from" and 7 to 9 "to". The direction is
    // checked as "to" minus "from", so that it does not depend on where the light stands.
    EXPECT_NEAR(v[4], 4, 1e-5);
    EXPECT_NEAR(v[6], 0, 1e-5);
    EXPECT_NEAR(v[7] - v[4], -1, 1e-5);
    EXPECT_NEAR(v[9] - v[6], 0, 1e-5);
}

TEST(ShadowCamera, SpotAndPointLightsLookDownTheirAxisWithTheirCone)
{
    const struct {
        VxLight::LightType type;
        // The spot's view must take in the cone and its penumbra: 60 + 10 = 70 degrees. The point
        // light gets 90 although the same two angles are set on it.
        double fov;
    } cases[] = {{VxLight::SpotLight, 70}, {VxLight::PointLight, 90}};
    for (const auto& c : cases) {
        VxLight light(QStringLiteral("spot"), c.type);
        light.setConeAngle(60);
        light.setPenumbraAngle(10);
        light.setTransform(translation(0, 5, 0));
        TracedRenderer r(TracedRenderer::BeforeWorld);
        // The list still holds what the previous case produced, and the count below is per light.
        warnings.clear();
        QtMessageHandler previous = qInstallMessageHandler(keepWarning);
        light.renderShadowCamera(r.settings(), nullptr);
        // Put back before any check runs, so that messages from the checks and from later tests
        // reach the usual handler.
        qInstallMessageHandler(previous);
        // A point light's map would need six views: it says so and still gives the pass a view.
        EXPECT_EQ(warnings.size(), c.type == VxLight::PointLight ? 1 : 0);
        const std::vector<std::string> projection = r.linesOf("Projection");
        ASSERT_EQ(projection.size(), 1u);
        // Converted to int because the traced line shows whole numbers without decimals, whereas
        // to_string of the double would give 70.000000.
        EXPECT_EQ(projection[0], "Projection \"perspective\" \"fov\" [" + std::to_string(int(c.fov)) + "]");
        // A point below the light on its axis is in front of the shadow camera.
        const QMatrix4x4 toLight = matrixOf(r.linesOf("ConcatTransform").at(0));
        // The light stands at (0, 5, 0) and looks along -Z. The point three units along that axis
        // must land at z = 3, as a RenderMan camera looks along +Z.
        const QVector3D p = toLight.map(QVector3D(0, 5, -3));
        EXPECT_NEAR(p.z(), 3, 1e-5);
        EXPECT_NEAR(p.x(), 0, 1e-5);
    }
}

TEST(ShadowCamera, ADistantLightSeesTheWholeSceneInItsOrthographicView)
{
    // Two unit spheres far apart, sharing one shape: the ball's box runs from (9, -1, -1) to (11,
    // 1, 1), the floor's from (-11, -4, 1) to (-9, -2, 3). A view fitted to only one of them, or
    // centred on the light, would miss corners.
    auto* ball = new VxNode(QStringLiteral("ball"));
    VxShape shape;
    VxGeometry sphere;
    sphere.kind = VxGeometry::Sphere;
    sphere.radius = 1;
    shape.setGeometry(sphere);
    ball->setObject(&shape);
    ball->setTransform(translation(10, 0, 0));
    vxScene->addNode(ball);
    auto* floor = new VxNode(QStringLiteral("floor"));
    floor->setObject(&shape);
    floor->setTransform(translation(-10, -3, 2));
    vxScene->addNode(floor);

    VxLight sun(QStringLiteral("sun"), VxLight::DistantLight);
    QMatrix4x4 tilt;
    // Takes the light's -Z to about (0, -0.87, -0.5), so it shines down and forward, and the
    // view's axes do not line up with the boxes.
    tilt.rotate(-60, 1, 0, 0);
    sun.setTransform(tilt);
    TracedRenderer r(TracedRenderer::BeforeWorld);
    sun.renderShadowCamera(r.settings(), nullptr);
    // Cleared before the checks: the nodes point at the local shape, and an at(0) on a missing
    // line throws, which would otherwise leave them in the shared scene.
    vxScene->clear();

    EXPECT_THAT(r.linesOf("Projection"), ElementsAre("Projection \"orthographic\""));
    const std::vector<double> window = numbersIn(r.linesOf("ScreenWindow").at(0));
    const std::vector<double> clip = numbersIn(r.linesOf("Clipping").at(0));
    const QMatrix4x4 toLight = matrixOf(r.linesOf("ConcatTransform").at(0));
    // Corners of the two bounding boxes, which lie outside the spheres themselves, so the view has
    // to hold the whole boxes. The window reads left, right, bottom, top and the clipping near,
    // far; the tolerance takes up the rounding of floats written as text.
    for (const QVector3D& corner : {QVector3D(9, -1, -1), QVector3D(11, 1, 1), QVector3D(-11, -4, 1),
                                    QVector3D(-9, -2, 3), QVector3D(11, -1, 1)}) {
        const QVector3D p = toLight.map(corner);
        EXPECT_GE(p.x(), window[0] - 1e-4);
        EXPECT_LE(p.x(), window[1] + 1e-4);
        EXPECT_GE(p.y(), window[2] - 1e-4);
        EXPECT_LE(p.y(), window[3] + 1e-4);
        EXPECT_GE(p.z(), clip[0] - 1e-4);
        EXPECT_LE(p.z(), clip[1] + 1e-4);
    }
    // The view looks along the light: its direction maps to +Z.
    const QVector3D along = toLight.mapVector(tilt.mapVector(QVector3D(0, 0, -1)));
    // mapVector leaves the translation out. For a direction of unit length, a z of 1 leaves no
    // room for an x or y part.
    EXPECT_NEAR(along.z(), 1, 1e-5);
}

// A node with one shape of two material slots, shared by the shape tests. The materials differ on
// purpose: one has parameters of several types, the other only a shader name.
struct MaterialScene
{
    VxShape shape{QStringLiteral("body")};
    VxMaterial* skin = new VxMaterial(QStringLiteral("Skin"));
    VxMaterial* cloth = new VxMaterial(QStringLiteral("Cloth"));
    VxNode node{QStringLiteral("figure")};

    MaterialScene()
    {
        // Two quads, the second in slot 1: each slot gets its own points, renumbered.
        VxGeometry g;
        g.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
        g.st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}, {2, 1}};
        g.faceSizes = {4, 4};
        // The quads share points 1 and 2. Slot 1 therefore uses points 1, 4, 5, 2, which must come
        // out as vertices 0 1 2 3 with the positions (1,0,0), (2,0,0), (2,1,0), (1,1,0) and their
        // own st values.
        g.faceVertices = {0, 1, 2, 3, 1, 4, 5, 2};
        g.faceMaterials = {0, 1};
        shape.setGeometry(g);
        skin->setShaderName(QStringLiteral("plastic"));
        skin->setColor(QColor(255, 0, 0));
        // A number, a colour and a string, since each is declared with another RIB type: float,
        // color and string.
        skin->setParameter(QStringLiteral("Kd"), 0.5);
        skin->setParameter(QStringLiteral("specularcolor"), QColor(0, 0, 255));
        skin->setParameter(QStringLiteral("texturename"), QStringLiteral("skin.png"));
        // No colour is set here, so the expected 0.8 grey is the material's default.
        cloth->setShaderName(QStringLiteral("matte"));
        shape.setMaterial(0, skin);
        shape.setMaterial(1, cloth);
        node.setObject(&shape);
    }
    // Builds the expected name independently of materialScopeName. A material Skin with ID 12 on a
    // shape with ID 26 gives shapematerial_Skin_12_1a.
    std::string scope(const VxMaterial* m) const
    {
        return "shapematerial_" + m->getName().toStdString() + "_" + std::to_string(m->getElementID()) + "_" +
               QString::number(shape.getElementID(), 16).toStdString();
    }
};

TEST(ShapeEmission, EachMaterialSlotIsAScopedAttributeBlockWithItsFaces)
{
    MaterialScene scene;
    TracedRenderer r;
    // The spy can store a VxShape* argument only if the type is known to Qt's meta-object system.
    qRegisterMetaType<VxShape*>();
    QSignalSpy beginning(&r.ri(), &VxRenderer::shapeRenderBeginning);
    // The node opens the outer block with its name and transform; the shape then adds one inner
    // block per material slot. The signal must still come once for the shape, not once per slot.
    scene.node.renderNode(r.settings());
    EXPECT_THAT(
        r.lines(),
        ElementsAre("AttributeBegin", "Attribute \"identifier\" \"string name\" [\"figure\"]",
                    "ConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]", "AttributeBegin",
                    "Attribute \"identifier\" \"string name\" [\"" + scene.scope(scene.skin) + "\"]", "Color [1 0 0]",
                    "Opacity [1 1 1]",
                    "Surface \"plastic\" \"float Kd\" [0.5] \"color specularcolor\" [0 0 1] \"string texturename\" "
                    "[\"skin.png\"]",
                    "PointsPolygons [4] [0 1 2 3] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0] \"varying float[2] st\" [0 0 1 0 1 1 0 1]",
                    "AttributeEnd", "AttributeBegin",
                    "Attribute \"identifier\" \"string name\" [\"" + scene.scope(scene.cloth) + "\"]",
                    "Color [0.8 0.8 0.8]", "Opacity [1 1 1]", "Surface \"matte\"",
                    "PointsPolygons [4] [0 1 2 3] \"P\" [1 0 0 2 0 0 2 1 0 1 1 0] \"varying float[2] st\" [1 0 2 0 2 1 1 1]",
                    "AttributeEnd", "AttributeEnd"));
    ASSERT_EQ(beginning.count(), 1);
    EXPECT_EQ(beginning.first().first().value<VxShape*>(), &scene.shape);
}

TEST(ShapeEmission, ScopeNamesUseDecimalMaterialAndHexadecimalShapeIDs)
{
    MaterialScene scene;
    const QString name = scene.shape.materialScopeName(scene.skin);
    EXPECT_EQ(name.toStdString(), scene.scope(scene.skin));
    EXPECT_TRUE(name.startsWith(QStringLiteral("shapematerial_Skin_")));
}

TEST(ShapeEmission, AShadowPassEmitsGeometryWithoutShading)
{
    MaterialScene scene;
    TracedRenderer r;
    r.settings().setShadowPass(true);
    // Calls the shape directly, without the node's own block around it. The two Attribute lines
    // counted below are therefore the scope names of the two slots, which stay even when shading
    // is left out.
    scene.shape.renderObject(r.settings(), &scene.node);
    EXPECT_TRUE(r.linesOf("Surface").empty());
    EXPECT_TRUE(r.linesOf("Color").empty());
    EXPECT_EQ(r.linesOf("PointsPolygons").size(), 2u);
    EXPECT_EQ(r.linesOf("Attribute").size(), 2u);
}

TEST(ShapeEmission, SpheresEmptyGeometryAndInvisibleNodes)
{
    VxShape ball;
    VxGeometry g;
    g.kind = VxGeometry::Sphere;
    g.radius = 2;
    ball.setGeometry(g);
    // Geometry that was set but has no faces, as opposed to the next shape, which never received
    // any. Both must render without a primitive.
    VxShape empty;
    empty.setGeometry(VxGeometry());
    VxShape none;

    const struct {
        VxShape* shape;
        bool visible, visibleInRender;
        std::vector<std::string> geometry;
    } cases[] = {
        {&ball, true, true, {"Sphere 2 -2 2 360"}},
        {&empty, true, true, {}},
        {&none, true, true, {}},
        {&ball, false, true, {}},
        {&ball, true, false, {}},
    };
    for (const auto& c : cases) {
        VxNode node(QStringLiteral("n"));
        node.setObject(c.shape);
        node.setVisible(c.visible);
        // The two flags are independent: either one being false suppresses the node entirely,
        // block and name included.
        node.setVisibleInRender(c.visibleInRender);
        TracedRenderer r;
        node.renderNode(r.settings());
        EXPECT_EQ(r.linesOf("Sphere"), c.geometry);
        if (!c.visible || !c.visibleInRender)
            EXPECT_TRUE(r.lines().empty());
        else
            EXPECT_TRUE(r.linesOf("PointsPolygons").empty());
    }
}

TEST(MaterialEmission, ATextureThatWasPreparedIsReadFromItsPreparedFile)
{
    VxTexture texture(QStringLiteral("/maps/wood.png"));
    texture.setTempFilename(QStringLiteral("/tmp/wood.tdl"));
    // The material knows only the file name. The prepared file is found through the image manager,
    // which holds a texture of the same name.
    vxApp->getImageMgr()->addImage(&texture);
    VxMaterial wood;
    wood.setShaderName(QStringLiteral("paintedplastic"));
    wood.setParameter(QStringLiteral("texturename"), QStringLiteral("/maps/wood.png"));
    TracedRenderer r;
    wood.renderShader(r.settings());
    // The texture is a local and the manager belongs to the application, so it is taken out before
    // it goes out of scope.
    vxApp->getImageMgr()->removeImage(&texture);
    EXPECT_THAT(r.lines(), ElementsAre("Surface \"paintedplastic\" \"string texturename\" [\"/tmp/wood.tdl\"]"));
}

TEST(MotionSamples, AreEmittedAsAMotionBlockInAscendingSeconds)
{
    VxNode node(QStringLiteral("ball"));
    // Keys at 0 and 480 ticks move the node from x = 0 to x = 10, which is 2.5 units for each 120
    // ticks. The expected times show 4800 ticks to the second.
    node.setTransformKey(0, QVector3D(0, 0, 0), QVector3D(), QVector3D(1, 1, 1));
    node.setTransformKey(480, QVector3D(10, 0, 0), QVector3D(), QVector3D(1, 1, 1));
    TracedRenderer r;
    // Recorded latest first, as a renderer may do for a shutter that closes on the frame.
    for (int ticks : {240, 120, 0}) {
        // A sample is taken at the scene's current time, so the time has to be set before each
        // call.
        vxScene->setTime(ticks);
        node.addMotionSample(r.settings());
    }
    vxScene->setTime(0);
    node.renderNode(r.settings());
    const std::vector<std::string> motion = r.linesOf("MotionBegin");
    ASSERT_EQ(motion.size(), 1u);
    const std::vector<double> times = numbersIn(motion[0]);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 0.0, 1e-6);
    EXPECT_NEAR(times[1], 120 / 4800.0, 1e-6);
    EXPECT_NEAR(times[2], 240 / 4800.0, 1e-6);
    // Sorting has to carry the transforms along with their times: at 0, 120 and 240 ticks the x
    // positions are 0, 2.5 and 5.
    const std::vector<std::string> transforms = r.linesOf("ConcatTransform");
    ASSERT_EQ(transforms.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(matrixOf(transforms[size_t(i)]).map(QVector3D()).x(), 2.5 * i, 1e-5);
    EXPECT_EQ(r.linesOf("MotionEnd").size(), 1u);

    node.clearMotionSamples();
    // Drops the lines traced so far, otherwise the first motion block would be counted again
    // below.
    r.clear();
    node.addMotionSample(r.settings()); // one sample is no motion
    node.renderNode(r.settings());
    EXPECT_TRUE(r.linesOf("MotionBegin").empty());
    EXPECT_EQ(r.linesOf("ConcatTransform").size(), 1u);
}

TEST(CameraEmission, FormatProjectionAndScreenWindowFollowTheImage)
{
    // The shorter side of the image spans -1 to 1 and the longer one grows with the aspect: 640 /
    // 480 = 1.3333334 across, or 600 / 300 = 2 upwards.
    const struct {
        float width, height;
        std::string window;
    } cases[] = {
        {640, 480, "ScreenWindow -1.3333334 1.3333334 -1 1"},
        {300, 600, "ScreenWindow -1 1 -2 2"},
        {256, 256, "ScreenWindow -1 1 -1 1"},
    };
    for (const auto& c : cases) {
        VxCamera camera;
        camera.setFieldOfView(40);
        camera.setClipping(0.5, 200);
        TracedRenderer r(TracedRenderer::BeforeWorld);
        camera.renderCamera(r.settings(), c.width, c.height);
        const std::vector<std::string> lines = r.lines();
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], "Format " + std::to_string(int(c.width)) + " " + std::to_string(int(c.height)) + " 1");
        EXPECT_EQ(lines[1], "Projection \"perspective\" \"fov\" [40]");
        EXPECT_EQ(lines[2], c.window);
        EXPECT_EQ(lines[3], "Clipping 0.5 200");
    }
}

TEST(CameraEmission, WhatTheCameraLooksAtIsInFrontAtPositiveZAndUpStaysUp)
{
    // The camera stands at (5, 1, 0), turned to look down -X at the origin's height.
    VxCamera camera;
    QMatrix4x4 place = translation(5, 1, 0);
    // Multiplied after the translation, so points are turned first and then moved. The camera
    // stays at (5, 1, 0), its -Z becomes -X and its right-hand side becomes -Z.
    place.rotate(90, 0, 1, 0);
    camera.setTransform(place);
    TracedRenderer r(TracedRenderer::BeforeWorld);
    camera.renderCamera(r.settings(), 64, 64);
    const QMatrix4x4 toCamera = matrixOf(r.linesOf("ConcatTransform").at(0));
    // A point five units ahead at the camera's own height: it must land on the axis, at z = 5.
    const QVector3D ahead = toCamera.map(QVector3D(0, 1, 0));
    EXPECT_NEAR(ahead.z(), 5, 1e-5);
    EXPECT_NEAR(ahead.x(), 0, 1e-5);
    EXPECT_NEAR(ahead.y(), 0, 1e-5);
    EXPECT_GT(toCamera.map(QVector3D(0, 3, 0)).y(), 0); // above is up on the screen
    EXPECT_GT(toCamera.map(QVector3D(0, 1, -2)).x(), 0); // the camera's right is +X on the screen

    // Inside the world, the camera's coordinate system undoes that transform.
    TracedRenderer world;
    camera.renderCameraWorld(world.settings());
    const std::vector<std::string> lines = world.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "TransformBegin");
    EXPECT_EQ(lines[2], "CoordinateSystem \"vexocamera\"");
    EXPECT_EQ(lines[3], "TransformEnd");
    // One matrix leads from the world to the camera and the other back, so their product must be
    // the identity.
    EXPECT_TRUE(qFuzzyCompare(toCamera * matrixOf(lines[1]), QMatrix4x4()));
}

TEST(CameraEmission, HeadlightFollowsTheCameraAsTheModeSays)
{
    const struct {
        VxCamera::HeadlightMode mode;
        bool withLights, withoutLights;
    } cases[] = {
        {VxCamera::HeadlightAlways, true, true},
        {VxCamera::HeadlightWhenNoLights, false, true},
        {VxCamera::HeadlightOff, false, false},
    };
    for (const auto& c : cases) {
        VxCamera camera;
        camera.setHeadlightMode(c.mode);
        // The mode and the presence of lights decide alone; the second argument must make no
        // difference.
        for (bool forRender : {true, false}) {
            EXPECT_EQ(camera.shouldDoHeadLight(true, forRender), c.withLights) << c.mode;
            EXPECT_EQ(camera.shouldDoHeadLight(false, forRender), c.withoutLights) << c.mode;
        }
    }
    VxCamera camera;
    camera.setTransform(translation(0, 0, 7));
    ASSERT_NE(camera.getHeadlight(), nullptr);
    EXPECT_EQ(camera.getHeadlight()->getLightType(), VxLight::DistantLight);
    TracedRenderer r;
    camera.getHeadlight()->renderLight(r.settings(), QString());
    // Intensity 1, white, standing at the camera's (0, 0, 7) and aimed one unit along its -Z, at
    // (0, 0, 6).
    EXPECT_THAT(numbersIn(r.linesOf("LightSource").at(0)), ElementsAre(1, 1, 1, 1, 0, 0, 7, 0, 0, 6));
}

TEST(BackdropEmission, IsABackgroundImagerWithItsColour)
{
    VxBackdrop backdrop;
    // Channels are scaled by 255, so 51 becomes 0.2.
    backdrop.setColor(QColor(255, 0, 51));
    TracedRenderer r(TracedRenderer::BeforeWorld);
    backdrop.renderBackdrop(r.settings(), 64, 48);
    EXPECT_THAT(r.lines(), ElementsAre("Imager \"background\" \"color bgcolor\" [1 0 0.2]"));
}

} // namespace
