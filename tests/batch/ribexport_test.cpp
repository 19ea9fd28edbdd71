// Frames written to a RIB file instead of rendered, with real scene objects.

#include "testsupport.h"

#include "batchsupport.h"

#include "vxapp.h"
#include "vxcamera.h"
#include "vxlight.h"
#include "vxmaterial.h"
#include "vxnode.h"
#include "vxprogress.h"
#include "vxrenderdata.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"
#include "vxscene.h"
#include "vxshape.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Adds a call counter to a handler and leaves the rest of its base's behaviour alone. The base is
// a parameter so that the plain handler and the region handler are counted in the same way.
template <typename Base> class Counting : public Base
{
public:
    // The block's data is dropped: the tests ask only whether blocks arrived.
    void receiveBlock(const VxRenderData&) override { ++blocks; }
    int blocks = 0;
};
using CountingHandler = Counting<VxRenderHandler>;
using CountingRegionHandler = Counting<VxSpotRenderHandler>;

// A sphere on a node, under a spot light with a shadow map, seen by a camera.
struct SmallScene
{
    SmallScene()
    {
        // The lambda runs on the spot, because QMatrix4x4 is built up by calls and setTransform
        // takes a finished matrix. The camera ends 6 units along +z from the origin.
        camera.setTransform([] {
            QMatrix4x4 m;
            m.translate(0, 0, 6);
            return m;
        }());
        material->setShaderName(QStringLiteral("plastic"));
        VxGeometry sphere;
        sphere.kind = VxGeometry::Sphere;
        shape.setGeometry(sphere);
        shape.setMaterial(0, material); // the shape keeps its unowned material
        node.setObject(&shape);
        light.setShadowType(VxLight::ShadowMap);
        // QMatrix4x4 multiplies on the right, so a point is rotated first and moved second. The
        // local point (0, 0, -1) turns to (0, -1, 0) and then lands at (0, 4, 0), between the
        // light and the origin. With the calls swapped, the rotation would also swing the light's
        // position away from above the ball.
        light.setTransform([] {
            QMatrix4x4 m;
            m.translate(0, 5, 0);
            m.rotate(-90, 1, 0, 0);
            return m;
        }());
        // The lists hold addresses of this object's own members, so they are good only while it
        // stays where it is. A copy would still point at the first object's light and node.
        lights = {&light};
        nodes = {&node};
    }
    VxCamera camera{QStringLiteral("cam")};
    VxMaterial* material = new VxMaterial(QStringLiteral("Shiny"));
    // Declared before the node, so it is built first and destroyed after it: the node that points
    // at it is gone by then.
    VxShape shape{QStringLiteral("ball")};
    VxNode node{QStringLiteral("ballNode")};
    VxLight light{QStringLiteral("Key"), VxLight::SpotLight};
    QList<VxLight*> lights;
    QList<VxNode*> nodes;
};

class RibExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The options are global and outlive the fixture. They are reset here and in TearDown,
        // which gtest also runs after a failed ASSERT, so no test passes its settings on to the
        // next.
        vxtest::resetDelightOptions();
        // A global flag that AStoppedExportLeavesNoFileBehind raises and does not lower. Without
        // this line the next test's export would begin with a stop already requested.
        stopRequested = false;
        folder = vxtest::makeTempDir(QStringLiteral("rib"));
        ribFile = folder + QStringLiteral("/frame.rib");
        gDelightOptions->setRenderToRIB(true);
        gDelightOptions->setRIBFilename(ribFile);
        handler.setImageSize(QSize(64, 48));
        options.setXPixelSamples(1);
        options.setYPixelSamples(1);
        VxProgress::setDrawing(false);
    }
    void TearDown() override { vxtest::resetDelightOptions(); }

    // The lists are read at the time of the call, so a test changes what is exported by changing
    // scene.nodes or scene.lights first.
    bool exportFrame() { return renderer.customRender(&handler, &scene.camera, scene.lights, scene.nodes, &options); }

    QString ribText() const
    {
        // A missing file and an empty one both give an empty string, so callers check for that
        // before they search the text.
        QFile f(ribFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The map file the exported light reads.
    QString shadowMapOf(const QString& rib) const
    {
        // Matches both the bare form, "shadowname" ["a.shd"], and the typed one, "string
        // shadowname" ["a.shd"], and captures a.shd. Only the first match counts, which is enough
        // for a scene with one shadowed light.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("\"(?:string )?shadowname\" \\[\"([^\"]+)\"\\]")).match(rib);
        return m.hasMatch() ? m.captured(1) : QString();
    }

    QString folder;
    QString ribFile;
    SmallScene scene;
    VxDelightRenderer renderer;
    VxRenderOptions options;
    CountingHandler handler;
};

} // namespace

TEST_F(RibExportTest, AFrameIsWrittenInsteadOfRendered)
{
    // Both settings must pass the same checks on the RIB. They differ only in whether the map it
    // names is still on disk afterwards.
    const struct
    {
        bool keepShadows;
    } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        gDelightOptions->setRIBKeepShadows(c.keepShadows);
        // The handler and the file are shared by both rounds. Without the reset and the removal,
        // the second round could be judged by what the first one left.
        handler.blocks = 0;
        QFile::remove(ribFile);
        EXPECT_TRUE(exportFrame());
        EXPECT_EQ(handler.blocks, 0) << "nothing is rendered for the handler";
        const QString rib = ribText();
        ASSERT_FALSE(rib.isEmpty());
        EXPECT_TRUE(rib.contains(QStringLiteral("Display \"render.tiff\" \"file\" \"rgba\"")));
        EXPECT_FALSE(rib.contains(QStringLiteral("stopper_function")));
        // WorldEnd closes the scene description, so finding it shows that the export got past the
        // last object.
        EXPECT_TRUE(rib.contains(QStringLiteral("WorldEnd")));
        const QString map = shadowMapOf(rib);
        // An empty name must end the test here: no file exists under it, so the check below would
        // pass for keepShadows false without having looked at a map.
        ASSERT_FALSE(map.isEmpty()) << qPrintable(rib);
        EXPECT_EQ(QFile::exists(map), c.keepShadows) << "keep shadows " << c.keepShadows;
        // A kept map would stay in the temporary folder, where AStoppedExportLeavesNoFileBehind
        // expects to find no *.shd file.
        QFile::remove(map);
    }
}

TEST_F(RibExportTest, ARegionRendersNormallyAndWritesNoFile)
{
    // Writing to a RIB is still switched on from SetUp. The handler's type and its region are all
    // that differ from the export above.
    CountingRegionHandler region;
    region.setImageSize(handler.getImageSize());
    // QRect counts both corners in, so this is 32 by 24 pixels (39 - 8 + 1 and 31 - 8 + 1), well
    // inside the 64 by 48 image.
    region.setRegion(QRect(QPoint(8, 8), QPoint(39, 31)));
    EXPECT_TRUE(renderer.customRender(&region, &scene.camera, scene.lights, scene.nodes, &options));
    EXPECT_FALSE(QFile::exists(ribFile));
    EXPECT_GT(region.blocks, 0);
}

TEST_F(RibExportTest, AStoppedExportLeavesNoFileBehind)
{
    // Asks for the stop from inside the export, when the frame's own objects are being written,
    // which a flag set before the call could not do.
    struct StoppingNode : VxNode
    {
        using VxNode::VxNode;
        void renderNode(VxRenderSettings& settings) override
        {
            // Shadow passes go through this method too. They are let by, so that the stop comes in
            // the frame's main pass.
            if (!settings.isShadowPass())
                stopRequested = true;
            VxNode::renderNode(settings);
        }
    } stopper(QStringLiteral("stopper"));
    stopper.setRenderPriority(10);
    // The list now holds the address of a local that dies before the fixture does, so nothing may
    // be exported after this test's body.
    scene.nodes.prepend(&stopper);
    EXPECT_FALSE(exportFrame());
    EXPECT_FALSE(QFile::exists(ribFile));
    // With no RIB left to name the map, the whole temporary folder is searched for one.
    EXPECT_TRUE(QDir(vxApp->getTempPath()).entryList({QStringLiteral("*.shd")}, QDir::Files).isEmpty());
}

TEST_F(RibExportTest, CollectionPackagesTheFileBesideItAndReusesTheFolder)
{
    gDelightOptions->setRIBCollectAll(true);
    gDelightOptions->setRIBKeepShadows(true);
    const QString package = folder + QStringLiteral("/frame_collected");
    // The second round finds the package folder of the first, which is left in place on purpose,
    // and must succeed all the same.
    for (int round = 0; round < 2; ++round) {
        // Without this the second round would find the messages of the first.
        vxApp->clearMessages();
        EXPECT_TRUE(exportFrame());
        EXPECT_TRUE(vxApp->getStatusLines().contains(QStringLiteral("Collecting RIB dependencies.")));
        EXPECT_FALSE(vxApp->getStatusLines().contains(QStringLiteral("Failed to start ribdepends process.")));
        EXPECT_TRUE(vxApp->getLogEntries().contains(QStringLiteral("Finished collecting RIB dependencies.")));
        ASSERT_TRUE(QFile::exists(package + QStringLiteral("/frame.rib"))) << round;
        const QString map = shadowMapOf(ribText());
        EXPECT_FALSE(QDir(package).entryList({QStringLiteral("*.shd")}, QDir::Files).isEmpty())
            << "the kept shadow map is packaged";
        QFile::remove(map);
    }
}

namespace {

// A ribdepends of the test's own making, for the ways the real one does not fail.
class FakeToolRenderer : public VxDelightRenderer
{
public:
    QString tool;
    // An empty tool falls back to the real path, so one renderer type serves the cases with and
    // without a script.
    QString getRIBDependsPath() const override
    {
        return tool.isEmpty() ? VxDelightRenderer::getRIBDependsPath() : tool;
    }
};

} // namespace

TEST_F(RibExportTest, CollectionSaysHowItWentAndTakesTheMapsBeforeTheyGo)
{
    gDelightOptions->setRIBCollectAll(true);
    gDelightOptions->setRIBKeepShadows(false);
    const QString tools = vxtest::makeTempDir(QStringLiteral("tools"));
    auto script = [&](const char* name, const QByteArray& body) {
        const QString path = tools + QLatin1Char('/') + QLatin1String(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        // Closed before it is used: the text must be on disk, and Linux refuses to execute a file
        // that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    // An empty status means that no line about a failed collection may appear. The scripts cover a
    // tool that exits with an error and one that dies by a signal.
    const struct
    {
        const char* what;
        QString tool;     // empty: the real ribdepends
        bool missingFile; // the scene names a texture that is not there
        QString log;      // the collection's log entry, from its start
        QString status;   // the last status line, when it says more than the driver's own
    } cases[] = {
        {"clean", QString(), false, QStringLiteral("Finished collecting RIB dependencies."), QString()},
        {"missing files", QString(), true,
         QStringLiteral("RIB dependencies collected with missing files:\nribdepends: missing: "), QString()},
        {"an error", script("fails", "echo 'ribdepends: cannot read \"x\"' >&2\nexit 2\n"), false,
         QStringLiteral("Failed to collect RIB dependencies: ribdepends: cannot read \"x\""),
         QStringLiteral("Failed to collect RIB dependencies: ribdepends: cannot read \"x\"")},
        {"a crash", script("crashes", "kill -SEGV $$\n"), false, QStringLiteral("Failed to collect RIB dependencies: "),
         QStringLiteral("Failed to collect RIB dependencies: ")},
    };
    // The stored name is relative, as a user may type it; the tool runs elsewhere.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder));
    gDelightOptions->setRIBFilename(QStringLiteral("frame.rib"));
    // A shader that takes a map, so that the map reaches the file.
    scene.material->setShaderName(QStringLiteral("paintedplastic"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeToolRenderer r;
        r.tool = c.tool;
        // Set in every round, so that the missing texture of one case does not carry over into the
        // next.
        scene.material->setParameter(QStringLiteral("texturename"),
                                     c.missingFile ? QStringLiteral("nothere.tif") : QString());
        vxApp->clearMessages();
        // True in every case: a collection that fails is reported but does not fail the export.
        EXPECT_TRUE(r.customRender(&handler, &scene.camera, scene.lights, scene.nodes, &options));
        QStringList collection;
        // The search is for the lower-case "collect", which the finished, the missing-files and
        // the failed entries all contain. Exactly one entry may match, so a round cannot report
        // both success and failure.
        for (const QString& entry : vxApp->getLogEntries())
            if (entry.contains(QStringLiteral("collect")))
                collection << entry;
        ASSERT_EQ(collection.size(), 1) << collection.join(QLatin1Char('|')).toStdString();
        // Only the start is compared, because paths or the reason for the crash follow it.
        EXPECT_TRUE(collection.first().startsWith(c.log)) << collection.first().toStdString();
        if (c.missingFile) {
            EXPECT_TRUE(collection.first().contains(QStringLiteral("nothere.tif")));
        }
        const QStringList status = vxApp->getStatusLines();
        if (!c.status.isEmpty()) {
            EXPECT_TRUE(status.filter(c.status).size() == 1) << status.join(QLatin1Char('|')).toStdString();
        } else {
            EXPECT_TRUE(status.filter(QStringLiteral("Failed to collect")).isEmpty());
        }
        // The scripts make no package, so only the rounds with the real tool have one to look
        // into.
        if (c.tool.isEmpty()) {
            // The map was packaged before it was removed from the temporary folder.
            const QString map = shadowMapOf(ribText());
            EXPECT_FALSE(QFile::exists(map));
            EXPECT_EQ(QDir(folder + QStringLiteral("/frame_collected")).entryList({QStringLiteral("*.shd")}).size(), 1);
        }
        // Two rounds use the real tool. A map left by the first could make the second count two.
        QDir(folder + QStringLiteral("/frame_collected")).removeRecursively();
    }
    // The working folder belongs to the whole process, so later tests would otherwise run in this
    // one's.
    QDir::setCurrent(previous);
}
