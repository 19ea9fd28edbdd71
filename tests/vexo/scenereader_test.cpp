/*
 * Checks how JSON text becomes nodes, lights and materials, and how command-line words become a
 * render request. What a scene adds to the render goes into the one global vxScene, while the
 * returned VexoScene keeps cameras, shader paths and settings, so the checks look in both. Because
 * vxScene is shared, a test has to clear it before reading and leave it empty afterwards. Most of
 * the checks are rows of tables run by one loop: a row pairs its input with a check of the result
 * or with a piece of the expected message. The argument tests only parse, and need no scene.
 */
#include "testsupport.h"

#include "renderarguments.h"
#include "scenefile.h"
#include "scenereader.h"

#include "vxapp.h"
#include "vxbackdrop.h"
#include "vxcamera.h"
#include "vximagemgr.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxrenderoptions.h"
#include "vxscene.h"
#include "vxshape.h"
#include "vxtexture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMatrix4x4>
#include <QtMath>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// What one read gives back: on success the scene, on failure a null scene and the reason in error.
struct Read
{
    std::unique_ptr<VexoScene> scene;
    QString error;
};

// Clears the global scene first, so that a case starts from nothing and can count what it added,
// such as exactly four lights. baseDir is the folder that file names in the JSON are relative to;
// cases that name no file leave it empty.
Read readScene(const char* json, const QString& baseDir = QString())
{
    vxScene->clear();
    Read r;
    r.scene = VexoSceneReader::readJson(QByteArray(json), baseDir, &r.error);
    return r;
}

// Searches the global scene by name and returns null when nothing matches. Cameras are not found
// this way, since they are not among the scene's nodes.
VxNode* node(const char* name)
{
    for (QListIterator<VxNode*> it = vxScene->nodeListIterator(); it.hasNext();)
        if (VxNode* n = it.next(); n->getName() == QLatin1String(name))
            return n;
    return nullptr;
}

// Steps over index lights and returns the next one: light(2) skips two and gives the third. Past
// the end it returns null, so the number of lights is asserted first where several are read.
VxLight* light(int index)
{
    QListIterator<VxLight*> it = vxScene->lightListIterator();
    for (int i = 0; i < index && it.hasNext(); ++i)
        it.next();
    return it.hasNext() ? it.next() : nullptr;
}

// Sends the point (0, 0, 0) through the world transform at the given tick, which yields the node's
// position with those of its parents included.
QVector3D originOf(const VxNode* n, int ticks = 0) { return n->getWorldTransform(ticks).map(QVector3D()); }

// Compares by distance, because transforms are worked out in floating point and need not come out
// exact.
bool near(const QVector3D& a, const QVector3D& b) { return (a - b).length() < 1e-4f; }

// Each row holds a small scene and a function that looks at what came of it. A new kind of thing
// is covered by adding a row; the loop at the end stays as it is.
TEST(SceneReader, ReadsEachKindOfThing)
{
    const struct
    {
        const char* json;
        // Receives the scene object for cameras and settings; nodes, lights and the backdrop are
        // taken from vxScene instead.
        std::function<void(const VexoScene&)> check;
    } cases[] = {
        {R"({"nodes": [{"name": "b", "type": "sphere", "radius": 2.5, "priority": 3, "visible": false}]})",
         [](const VexoScene&) {
             VxShape* s = VxShape::getCurrentShapeForNode(node("b"));
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->getGeometry()->kind, VxGeometry::Sphere);
             EXPECT_FLOAT_EQ(s->getGeometry()->radius, 2.5f);
             EXPECT_EQ(node("b")->getRenderPriority(), 3);
             // "visible" and "renderable" are independent: this sphere is hidden but still
             // rendered, while the plane in the next case is kept out of the render.
             EXPECT_FALSE(node("b")->isVisible());
             EXPECT_TRUE(node("b")->isVisibleInRender());
         }},
        {R"({"nodes": [{"name": "p", "type": "plane", "size": [4, 2], "renderable": false}]})",
         [](const VexoScene&) {
             // The size is the full extent, centred on the origin: [4, 2] gives x from -2 to 2 and
             // z from -1 to 1. The plane lies flat at y 0 and faces up.
             const VxBoundingBox box = node("p")->getBoundingBox();
             EXPECT_TRUE(near(box.min, QVector3D(-2, 0, -1)) && near(box.max, QVector3D(2, 0, 1)));
             EXPECT_EQ(VxShape::getCurrentShapeForNode(node("p"))->getGeometry()->normals.first(), QVector3D(0, 1, 0));
             EXPECT_FALSE(node("p")->isVisibleInRender());
         }},
        {R"({"nodes": [{"name": "x", "type": "box", "size": [2, 4, 6]}]})",
         [](const VexoScene&) {
             const VxGeometry* g = VxShape::getCurrentShapeForNode(node("x"))->getGeometry();
             EXPECT_EQ(g->faceSizes.size(), 6);
             // Four points for each of the 6 faces, 24 in all, instead of 8 shared corners: a
             // corner belongs to three faces and needs a different normal for each.
             EXPECT_EQ(g->points.size(), 24);
             const VxBoundingBox box = node("x")->getBoundingBox();
             EXPECT_TRUE(near(box.min, QVector3D(-1, -2, -3)) && near(box.max, QVector3D(1, 2, 3)));
             // Every face's normal points away from the centre, through the face's own points.
             for (int i = 0; i < g->points.size(); ++i)
                 EXPECT_GT(QVector3D::dotProduct(g->points[i], g->normals[i]), 0) << i;
         }},
        {R"({"materials": [{"name": "a"}, {"name": "b"}],
             "nodes": [{"name": "m", "type": "mesh", "points": [[0,0,0],[1,0,0],[1,1,0],[0,1,0]],
                        "faces": [[0,1,2],[0,2,3]], "normals": [[0,0,1],[0,0,1],[0,0,1],[0,0,1]],
                        "st": [[0,0],[1,0],[1,1],[0,1]], "faceMaterials": [1, 0], "materials": ["a", "b"]}]})",
         [](const VexoScene&) {
             VxShape* s = VxShape::getCurrentShapeForNode(node("m"));
             // The faces are stored one after the other in a single list, so [0,1,2] and [0,2,3]
             // become six entries.
             EXPECT_EQ(s->getGeometry()->faceVertices, (QList<int>{0, 1, 2, 0, 2, 3}));
             // These are positions in the mesh's own "materials" list, not names: the first face
             // takes entry 1, "b", and the second entry 0, "a".
             EXPECT_EQ(s->getGeometry()->faceMaterials, (QList<int>{1, 0}));
             EXPECT_EQ(s->getGeometry()->st.size(), 4);
             ASSERT_EQ(s->getNumMaterials(), 2);
             EXPECT_EQ(s->getMaterial(1)->getName(), QStringLiteral("b"));
         }},
        {R"({"materials": [{"name": "gold", "shader": "metal", "color": [1, 0.8, 0], "opacity": 0.5,
                            "parameters": {"Ks": 0.9, "specularcolor": [1, 1, 0], "spot": {"point": [1, 2, 3]},
                                           "mapname": "x.tex", "place": {"matrix": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                           11, 12, 13, 14, 15, 16]}, "weights": {"array": [0.5, 2]},
                                           "tints": {"array": [[1, 0, 0], [0, 1, 0]]}}}],
             "settings": {"shaderPath": ["/sl", "/more/sl"]},
             "nodes": [{"name": "g", "type": "sphere", "material": "gold"}]})",
         [](const VexoScene& scene) {
             // The folders are kept by the scene object, in the order given.
             EXPECT_EQ(scene.shaderPaths(), (QStringList{"/sl", "/more/sl"}));
             VxMaterial* m = VxShape::getCurrentShapeForNode(node("g"))->getMaterial(0);
             EXPECT_EQ(m->getShaderName(), QStringLiteral("metal"));
             EXPECT_EQ(m->getColor(), QColor::fromRgbF(1, 0.8, 0));
             // A single number stands for all three components, so 0.5 becomes an even grey.
             EXPECT_EQ(m->getOpacity(), QColor::fromRgbF(0.5, 0.5, 0.5));
             const QVariantMap p = m->getParameters();
             EXPECT_DOUBLE_EQ(p.value(QStringLiteral("Ks")).toDouble(), 0.9);
             // Three bare numbers are read as a colour. A point has to say so with {"point": ...},
             // as "spot" does, or it could not be told from a colour.
             EXPECT_EQ(p.value(QStringLiteral("specularcolor")).value<QColor>(), QColor::fromRgbF(1, 1, 0));
             EXPECT_EQ(p.value(QStringLiteral("spot")).value<QVector3D>(), QVector3D(1, 2, 3));
             EXPECT_EQ(p.value(QStringLiteral("mapname")).toString(), QStringLiteral("x.tex"));
             // Row by row, as a parameter list gives the numbers.
             const QMatrix4x4 place = p.value(QStringLiteral("place")).value<QMatrix4x4>();
             // The matrix holds 1 to 16 in order, so these places tell rows from columns: read row
             // by row, (0, 1) is 2 and (1, 0) is 5, and a transposed matrix would swap the two.
             EXPECT_EQ(place(0, 1), 2);
             EXPECT_EQ(place(1, 0), 5);
             EXPECT_EQ(place(3, 0), 13);
             EXPECT_EQ(p.value(QStringLiteral("weights")).toList(), (QVariantList{0.5, 2.0}));
             // The elements of an array follow the same rule as single values, so triples become
             // colours.
             EXPECT_EQ(p.value(QStringLiteral("tints")).toList(),
                       (QVariantList{QColor::fromRgbF(1, 0, 0), QColor::fromRgbF(0, 1, 0)}));
         }},
        {R"({"lights": [{"name": "s", "type": "spot", "intensity": 3, "color": [1, 0, 0], "cone": 30,
                         "penumbra": 4, "on": false, "shadow": "map"},
                        {"name": "a", "type": "ambient"}, {"name": "d", "type": "distant", "shadow": "raytraced"},
                        {"name": "p", "type": "point"}]})",
         [](const VexoScene&) {
             // Asserted, because light(1) to light(3) below would be null if fewer lights had been
             // read.
             ASSERT_EQ(vxScene->getNumLights(), 4);
             const VxLight* s = light(0);
             EXPECT_EQ(s->getLightType(), VxLight::SpotLight);
             EXPECT_DOUBLE_EQ(s->getIntensity(), 3);
             EXPECT_EQ(s->getColor(), QColor(Qt::red));
             EXPECT_DOUBLE_EQ(s->getConeAngle(), 30);
             EXPECT_DOUBLE_EQ(s->getPenumbraAngle(), 4);
             EXPECT_FALSE(s->isOn());
             // getShadowType() is compared as an int, hence the casts of the enum values.
             EXPECT_EQ(s->getShadowType(), int(VxLight::ShadowMap));
             EXPECT_EQ(light(1)->getLightType(), VxLight::AmbientLight);
             EXPECT_EQ(light(2)->getShadowType(), int(VxLight::RayTracedShadow));
             EXPECT_EQ(light(3)->getLightType(), VxLight::PointLight);
         }},
        {R"({"cameras": [{"name": "a"}, {"name": "b", "fov": 30, "clipping": [1, 50], "headlight": "always",
                          "transform": {"translate": [0, 0, 10], "lookAt": [0, 0, 0]}}],
             "settings": {"camera": "b"}})",
         [](const VexoScene& scene) {
             ASSERT_EQ(scene.cameras().size(), 2);
             // The scene names "b" as its camera although "a" comes first. When it names none, the
             // first camera is the active one, as the next case shows.
             VxCamera* b = scene.activeCamera();
             ASSERT_NE(b, nullptr);
             EXPECT_EQ(b->getName(), QStringLiteral("b"));
             EXPECT_DOUBLE_EQ(b->getFieldOfView(), 30);
             EXPECT_DOUBLE_EQ(b->getNearClip(), 1);
             EXPECT_DOUBLE_EQ(b->getFarClip(), 50);
             EXPECT_EQ(b->getHeadlightMode(), VxCamera::HeadlightAlways);
             EXPECT_EQ(vxScene->getNumNodes(), 0); // cameras belong to the scene file, not to the render's nodes
             // lookAt turns the camera's -Z towards the target.
             EXPECT_TRUE(near(b->getWorldTransform(0).mapVector(QVector3D(0, 0, -1)), QVector3D(0, 0, -1)));
             EXPECT_TRUE(near(originOf(b), QVector3D(0, 0, 10)));
         }},
        {R"({"cameras": [{"name": "first"}, {"name": "second"}]})",
         [](const VexoScene& scene) { EXPECT_EQ(scene.activeCamera()->getName(), QStringLiteral("first")); }},
        {R"({"backdrop": [0, 0.5, 1]})",
         [](const VexoScene&) {
             ASSERT_NE(vxScene->getBackdrop(), nullptr);
             EXPECT_EQ(vxScene->getBackdrop()->getColor(), QColor::fromRgbF(0, 0.5, 1));
         }},
        {R"({"settings": {"fps": 24, "size": [320, 200], "frames": [3, 7],
                          "render": {"samples": [2, 3], "filter": "catmull-rom", "filterWidth": [3, 4], "gain": 2,
                                     "gamma": 2.2, "shadingRate": 0.5, "rayDepth": 4, "motionBlur": true,
                                     "motionSamples": 3, "motionPct": 50}}})",
         [](const VexoScene& scene) {
             // Time is counted in ticks, 4800 to the second, so at 24 frames per second a frame
             // lasts 4800 / 24 = 200 ticks. The step is set on the global scene as well.
             EXPECT_EQ(scene.timeStep(), 200);
             EXPECT_EQ(vxScene->getTimeStep(), 200);
             VxRenderOptions options;
             // applyTo() carries the image settings over to the options that the renderer takes.
             // The frame range is read from the settings themselves.
             scene.renderSettings().applyTo(options);
             EXPECT_EQ(scene.renderSettings().firstFrame, 3);
             EXPECT_EQ(scene.renderSettings().lastFrame, 7);
             EXPECT_EQ(options.getImageSize(), QSize(320, 200));
             EXPECT_EQ(options.getXPixelSamples(), 2);
             EXPECT_EQ(options.getYPixelSamples(), 3);
             EXPECT_EQ(options.getPixelFilter(), VxRenderOptions::CatmullRomFilter);
             // The pair is x then y, so the 4 of [3, 4] is the height.
             EXPECT_DOUBLE_EQ(options.getYFilterWidth(), 4);
             EXPECT_DOUBLE_EQ(options.getGain(), 2);
             // Giving a gamma is enough to turn the correction on; the scene has no separate
             // switch for it.
             EXPECT_EQ(options.getGammaCorrection(), VxRenderOptions::GammaCorrectionOn);
             EXPECT_DOUBLE_EQ(options.getGamma(), 2.2);
             EXPECT_DOUBLE_EQ(options.getShadingRate(), 0.5);
             EXPECT_EQ(options.rayTraceDepth(), 4);
             EXPECT_TRUE(options.useMotionBlur());
             EXPECT_EQ(options.getMotionBlurSamples(), 3);
             EXPECT_EQ(options.getMotionBlurPct(), 50);
         }},
        // Keys at frames (24 fps: 200 ticks each) and at ticks; missing parts come from the transform.
        {R"({"settings": {"fps": 24},
             "nodes": [{"name": "k", "type": "group", "transform": {"translate": [0, 5, 0], "scale": 2},
                        "keys": [{"frame": 1, "translate": [0, 0, 0]}, {"ticks": 600, "translate": [8, 0, 0]}]}]})",
         [](const VexoScene&) {
             VxNode* k = node("k");
             EXPECT_TRUE(k->isAnimated());
             EXPECT_TRUE(near(originOf(k, 200), QVector3D(0, 0, 0)));
             // Frame 1 is tick 200 and the second key is at 600, so tick 400 lies halfway and x is
             // (0 + 8) / 2 = 4. A key's translate replaces the whole translation, which is why the
             // 5 in y is gone. The keys give no scale, so the 2 of the transform still applies
             // below.
             EXPECT_TRUE(near(originOf(k, 400), QVector3D(4, 0, 0)));
             EXPECT_TRUE(near(k->getWorldTransform(400).mapVector(QVector3D(1, 0, 0)), QVector3D(2, 0, 0)));
         }},
        {R"({"nodes": [{"name": "arm", "type": "group", "parent": "body", "transform": {"translate": [1, 0, 0]}},
                       {"name": "body", "type": "group", "transform": {"translate": [0, 2, 0]}}],
             "lights": [{"name": "lamp", "type": "point", "parent": "arm"}]})",
         [](const VexoScene&) {
             // "arm" names its parent before "body" has been listed, so parents cannot be looked
             // up while the nodes are still being read one by one.
             EXPECT_EQ(node("arm")->getNodeParent(), node("body"));
             EXPECT_TRUE(near(originOf(node("arm")), QVector3D(1, 2, 0)));
             // A light can hang from a node. With no transform of its own it sits at the arm's
             // place, (0, 2, 0) + (1, 0, 0).
             EXPECT_TRUE(near(originOf(light(0)), QVector3D(1, 2, 0)));
         }},
    };
    for (const auto& c : cases) {
        const Read r = readScene(c.json);
        ASSERT_TRUE(r.scene) << qPrintable(r.error) << "\n" << c.json;
        // An ASSERT that fails inside a check leaves that check alone, and the loop goes on to the
        // next case. A scene that could not be read, by contrast, ends the test.
        c.check(*r.scene);
    }
    vxScene->clear();
}

// Follows one texture from the file name in a material to the image manager and the shader
// parameter, and then to its release when the scene is cleared.
TEST(SceneReader, ATextureBecomesAnImageOfTheImageManagerAndTheMaterialsTextureName)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("scene"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(dir + QStringLiteral("/wood.png")));
    // The image manager is shared by the whole program and may already hold images, so the count
    // before the read is noted. It is also the index at which the new image is expected.
    const int before = vxApp->getImageMgr()->getNumImages();
    const Read r = readScene(R"({"materials": [{"name": "w", "shader": "paintedplastic", "texture": "wood.png"}],
                                 "nodes": [{"name": "b", "type": "sphere", "material": "w"}]})",
                             dir);
    ASSERT_TRUE(r.scene) << qPrintable(r.error);
    ASSERT_EQ(vxApp->getImageMgr()->getNumImages(), before + 1);
    const VxTexture* texture = vxApp->getImageMgr()->getImage(before);
    EXPECT_EQ(texture->getFilename(), dir + QStringLiteral("/wood.png"));
    VxMaterial* m = VxShape::getCurrentShapeForNode(node("b"))->getMaterial(0);
    // The short key "texture" ends up as the parameter "texturename", holding the full path
    // instead of the name written in the scene.
    EXPECT_EQ(m->getParameters().value(QStringLiteral("texturename")).toString(), texture->getFilename());
    vxScene->clear(); // the texture goes with its material
    // The place in the manager now yields null, so a texture pointer from before the clear must
    // not be used any more.
    EXPECT_EQ(vxApp->getImageMgr()->getImage(before), nullptr);
}

// Each broken scene has to fail with a message that names the place, and must leave the scene that
// was there before as it was: its one node, no lights and the old time step.
TEST(SceneReader, ErrorsSayWhereAndLeaveTheSceneAlone)
{
    const struct
    {
        const char* json;
        // Part of the expected message, so the rest of the wording may change. A place is written
        // as a path with positions counted from 0: lights[2].type is the type of the third light.
        // Text that is not valid JSON has no such path and is reported by line and column.
        const char* message;
    } cases[] = {
        {R"({"lights": [{"name": "a", "type": "point"}, {"name": "b", "type": "spot"},
                        {"name": "c", "type": "area"}]})",
         "lights[2].type: unknown light type \"area\""},
        {R"({"nodes": [{"name": "b", "type": "sphere", "radus": 1}]})", "nodes[0].radus: unknown key"},
        {R"({"nodes": [{"name": "b", "type": "sphere", "radius": "big"}]})", "nodes[0].radius: expected a number"},
        {R"({"nodes": [{"name": "b", "type": "cone"}]})", "nodes[0].type: unknown node type \"cone\""},
        {R"({"nodes": [{"type": "sphere"}]})", "nodes[0]: a node needs a name"},
        {R"({"nodes": [{"name": "b", "type": "sphere"}, {"name": "b", "type": "box"}]})",
         "nodes[1].name: the name \"b\" is used twice"},
        {R"({"nodes": [{"name": "m", "type": "mesh", "points": [[0,0,0],[1,0,0],[1,1,0]], "faces": [[0,1,3]]}]})",
         "nodes[0].faces[0][2]: vertex 3 does not exist; there are 3"},
        {R"({"nodes": [{"name": "m", "type": "mesh", "points": [[0,0,0],[1,0,0]], "faces": [[0,1]]}]})",
         "nodes[0].faces[0]: a face has at least 3 vertices"},
        {R"({"nodes": [{"name": "m", "type": "mesh", "points": [[0,0]], "faces": []}]})",
         "nodes[0].points[0]: expected an array of 3 numbers"},
        {R"({"nodes": [{"name": "b", "type": "sphere", "material": "gold"}]})",
         "nodes[0].material: no material is called \"gold\""},
        {R"({"materials": [{"name": "a", "color": [1, 2, 0]}]})",
         "materials[0].color[1]: colour components are between 0 and 1"},
        {R"({"materials": [{"name": "a", "texture": "missing.png"}]})", "materials[0].texture: no file"},
        {R"({"materials": [{"name": "a", "parameters": {"Kd": true}}]})", "materials[0].parameters.Kd: expected"},
        {R"({"materials": [{"name": "a", "parameters": {"m": {"matrix": [1, 0, 0]}}}]})",
         "materials[0].parameters.m.matrix: expected an array of 16 numbers"},
        {R"({"materials": [{"name": "a", "parameters": {"w": {"array": [1, "two"]}}}]})",
         "materials[0].parameters.w.array[1]: the elements of an array are of one type"},
        {R"({"materials": [{"name": "a", "parameters": {"w": {"array": []}}}]})",
         "materials[0].parameters.w.array: an array has at least one element"},
        {R"({"materials": [{"name": "a", "parameters": {"w": {"array": [{"array": [1]}]}}}]})",
         "materials[0].parameters.w.array[0]: expected a number"},
        {R"({"settings": {"shaderPath": [1]}})", "settings.shaderPath[0]: expected a string"},
        {R"({"lights": [{"name": "s", "type": "spot", "shadow": "soft"}]})",
         "lights[0].shadow: unknown shadow type \"soft\""},
        {R"({"cameras": [{"name": "c", "clipping": [10, 1]}]})",
         "cameras[0].clipping: expected [near, far] with 0 < near < far"},
        {R"({"cameras": [{"name": "c", "headlight": "sometimes"}]})",
         "cameras[0].headlight: unknown headlight mode \"sometimes\""},
        {R"({"cameras": [{"name": "c"}], "settings": {"camera": "d"}})", "settings.camera: no camera is called \"d\""},
        {R"({"settings": {"fps": 0}})", "settings.fps: frames per second are between 0 and 4800"},
        {R"({"settings": {"frames": [5, 2]}})", "settings.frames: the last frame comes before the first"},
        {R"({"settings": {"render": {"filter": "lanczos"}}})", "settings.render.filter: unknown filter \"lanczos\""},
        {R"({"nodes": [{"name": "k", "type": "group", "keys": [{"translate": [0, 0, 0]}]}]})",
         "nodes[0].keys[0]: a key has a \"frame\" or \"ticks\", one of them"},
        {R"({"nodes": [{"name": "k", "type": "group", "transform": {"rotate": [0, 0, 0], "lookAt": [0, 0, 1]}}]})",
         "nodes[0].transform.rotate: give \"rotate\" or \"lookAt\", not both"},
        {R"({"nodes": [{"name": "a", "type": "group", "parent": "b"}, {"name": "b", "type": "group", "parent": "a"}]})",
         "would be its own ancestor"},
        {R"({"nodes": [{"name": "a", "type": "group", "parent": "nobody"}]})",
         "nodes[0].parent: no node, light or camera is called \"nobody\""},
        {R"({"nodes": {"name": "a"}})", "nodes: expected an array"},
        {R"([1, 2])", "scene: expected an object"},
        {"{\"nodes\": [\n  {\"name\": }]}", "line 2, column"},
    };
    for (const auto& c : cases) {
        // Puts one node into the scene for the failed read to leave alone. The returned object is
        // dropped at once, but the node stays, as it belongs to vxScene.
        readScene(R"({"nodes": [{"name": "kept", "type": "sphere"}]})");
        // 160 ticks are 30 frames per second, a step set by hand so that a reader which touched it
        // before failing would be noticed.
        vxScene->setTimeStep(160);
        Read r;
        // Calls the reader directly: readScene() would clear the scene first, and the node from
        // above would be gone before the read began.
        r.scene = VexoSceneReader::readJson(QByteArray(c.json), QString(), &r.error);
        EXPECT_FALSE(r.scene) << c.json;
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.message)))
            << qPrintable(r.error) << "\n  wanted: " << c.message;
        // Nothing of a scene that failed is added.
        EXPECT_EQ(vxScene->getNumNodes(), 1) << c.json;
        EXPECT_EQ(vxScene->getNumLights(), 0) << c.json;
        EXPECT_EQ(vxScene->getTimeStep(), 160) << c.json;
    }
    vxScene->clear();
}

// Gives nearly every option at once and checks the field where each value arrives, then how such
// settings are laid over those of a scene.
TEST(RenderArguments, ReadTheCommandLine)
{
    VexoRenderRequest r;
    QString error;
    ASSERT_TRUE(r.parse({QStringLiteral("s.json"),
                         QStringLiteral("-o"),
                         QStringLiteral("out.exr"),
                         QStringLiteral("--size"),
                         QStringLiteral("320x200"),
                         QStringLiteral("--frames"),
                         QStringLiteral("4-9"),
                         QStringLiteral("--region"),
                         QStringLiteral("1,2,30,40"),
                         QStringLiteral("--samples"),
                         QStringLiteral("3"),
                         QStringLiteral("--filter"),
                         QStringLiteral("sinc"),
                         QStringLiteral("--filter-width"),
                         QStringLiteral("2.5,3"),
                         QStringLiteral("--gain"),
                         QStringLiteral("1.5"),
                         QStringLiteral("--gamma"),
                         QStringLiteral("2.2"),
                         QStringLiteral("--shading-rate"),
                         QStringLiteral("0.25"),
                         QStringLiteral("--ray-depth"),
                         QStringLiteral("5"),
                         QStringLiteral("--motion-blur"),
                         QStringLiteral("--motion-samples"),
                         QStringLiteral("4"),
                         QStringLiteral("--motion-pct"),
                         QStringLiteral("60"),
                         QStringLiteral("--progressive")},
                        &error))
        << qPrintable(error);
    EXPECT_EQ(r.scene, QStringLiteral("s.json"));
    EXPECT_EQ(r.output, QStringLiteral("out.exr"));
    EXPECT_EQ(r.settings.imageSize, QSize(320, 200));
    EXPECT_EQ(r.settings.firstFrame, 4);
    EXPECT_EQ(r.settings.lastFrame, 9);
    // Both corners belong to the region, as QRect counts them: 1 to 30 is 30 columns and 2 to 40
    // is 39 rows.
    EXPECT_EQ(r.region, QRect(QPoint(1, 2), QPoint(30, 40)));
    // One number serves both directions, so "3" sets x and y. The filter width below is given as a
    // pair, and its halves go to x and y.
    EXPECT_EQ(r.settings.xSamples, 3);
    EXPECT_EQ(r.settings.ySamples, 3);
    EXPECT_EQ(r.settings.filter, int(VxRenderOptions::SincFilter));
    EXPECT_EQ(r.settings.xFilterWidth, 2.5);
    EXPECT_EQ(r.settings.yFilterWidth, 3.0);
    EXPECT_EQ(r.settings.gain, 1.5);
    EXPECT_EQ(r.settings.gamma, 2.2);
    EXPECT_EQ(r.settings.shadingRate, 0.25);
    EXPECT_EQ(r.settings.rayDepth, 5);
    EXPECT_EQ(r.settings.motionBlur, true);
    EXPECT_EQ(r.settings.motionSamples, 4);
    EXPECT_EQ(r.settings.motionPct, 60);
    EXPECT_EQ(r.settings.progressive, true);

    // The command line wins over the scene, and leaves alone what it does not give.
    VexoRenderSettings scene;
    scene.gain = 3;
    scene.rayDepth = 1;
    scene.xSamples = 8;
    // Only xSamples is given here, so override() replaces the scene's 8 by 2, while the gain of 3
    // is kept. It changes the object it is called on.
    VexoRenderSettings cmd;
    cmd.xSamples = 2;
    scene.override(cmd);
    EXPECT_EQ(scene.gain, 3.0);
    EXPECT_EQ(scene.xSamples, 2);
}

TEST(RenderArguments, ARibFileTakesItsProceduralPathAsAbsoluteFolders)
{
    VexoRenderRequest r;
    QString error;
    const QString sep = QDir::listSeparator();
    // The two separators in a row enclose an empty entry, which has to be dropped and not taken
    // for the current folder. "local" is completed from the folder in which the program was
    // started, so a later change of folder cannot move it.
    ASSERT_TRUE(r.parse({QStringLiteral("s.rib"), QStringLiteral("-o"), QStringLiteral("out.png"),
                         QStringLiteral("--procedural-path"), QStringLiteral("/opt/procs") + sep + sep + "local"},
                        &error))
        << qPrintable(error);
    EXPECT_EQ(r.proceduralPath, (QStringList{QStringLiteral("/opt/procs"), QDir::current().absoluteFilePath("local")}));
}

// Each row is a command line that must be turned down while parsing, before a scene is opened; the
// files named here need not exist.
TEST(RenderArguments, RefuseWhatCannotBeRendered)
{
    const struct
    {
        QStringList args;
        // Part of the expected message, which starts with the option or file at fault where there
        // is one. "0x10" for --size is split at the x into 0 and 10 and refused for its zero, not
        // read as a hexadecimal number.
        const char* message;
    } cases[] = {
        {{}, "no scene given"},
        {{"s.json"}, "no image given (-o IMAGE)"},
        {{"s.obj", "-o", "a.png"}, "s.obj: vexo renders .json scenes and .rib files"},
        {{"s.rib", "-o", "a.png", "--size", "10x10"},
         "s.rib: a RIB file is rendered as it is; only -o, --threads and --procedural-path apply"},
        {{"s.json", "--collect", "-o", "a.png"}, "--collect and --keep-shadows go with --rib FILE.rib"},
        {{"s.json", "-o", "a.png", "--procedural-path", "procs"}, "--procedural-path goes with a RIB file"},
        {{"s.json", "--rib", "f.rib", "-o", "a.png"}, "--rib writes the frame instead of an image: leave out -o"},
        {{"s.json", "--rib", "f.txt"}, "--rib: \"f.txt\": a RIB file ends in .rib"},
        {{"s.json", "--rib", "f.rib", "--region", "0,0,5,5"}, "a region render is never written as RIB"},
        {{"s.json", "-o", "a.bmp"}, "-o: \"a.bmp\": vexo writes .png, .tif, .tiff and .exr images"},
        {{"s.json", "-o"}, "-o: needs a value"},
        {{"s.json", "-o", "a.png", "--size", "640"}, "--size: expected WIDTHxHEIGHT"},
        {{"s.json", "-o", "a.png", "--size", "0x10"}, "--size: 0 is out of range"},
        {{"s.json", "-o", "a.png", "--frames", "9-3"}, "--frames: the last frame comes before the first"},
        {{"s.json", "-o", "a.png", "--frames", "a-b"}, "--frames: \"a\" is not a whole number"},
        {{"s.json", "-o", "a.png", "--region", "1,2,3"}, "--region: expected X1,Y1,X2,Y2"},
        {{"s.json", "-o", "a.png", "--region", "5,5,2,9"}, "--region: the second corner is above or left"},
        {{"s.json", "-o", "a.png", "--samples", "2,3,4"}, "--samples: expected X or X,Y"},
        {{"s.json", "-o", "a.png", "--filter", "mitchell"}, "--filter: unknown filter \"mitchell\""},
        {{"s.json", "-o", "a.png", "--gain", "x"}, "--gain: \"x\" is not a number"},
        {{"s.json", "-o", "a.png", "--motion-samples", "1"}, "--motion-samples: 1 is out of range"},
        {{"s.json", "-o", "a.png", "--motion-pct", "101"}, "--motion-pct: 101 is out of range"},
        {{"s.json", "-o", "a.png", "--fast"}, "--fast: unknown option"},
        {{"s.json", "t.json", "-o", "a.png"}, "t.json: only one scene is rendered at a time"},
    };
    for (const auto& c : cases) {
        // A new request for each row, so that an option taken from one command line cannot carry
        // over into the next.
        VexoRenderRequest r;
        QString error;
        EXPECT_FALSE(r.parse(c.args, &error)) << qPrintable(c.args.join(' '));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << qPrintable(error) << "\n  wanted: " << c.message;
    }
}

} // namespace
