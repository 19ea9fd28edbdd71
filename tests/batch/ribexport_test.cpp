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
#include "vxrendersettings.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxscene.h"
#include "vxshape.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

template <typename Base>
class Counting : public Base
{
public:
    void receiveBlock(const VxRenderData&) override { ++blocks; }
    int blocks = 0;
};
using CountingHandler = Counting<VxRenderHandler>;
using CountingRegionHandler = Counting<VxSpotRenderHandler>;

// A sphere on a node, under a spot light with a shadow map, seen by a camera.
struct SmallScene {
    SmallScene()
    {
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
        light.setTransform([] {
            QMatrix4x4 m;
            m.translate(0, 5, 0);
            m.rotate(-90, 1, 0, 0);
            return m;
        }());
        lights = {&light};
        nodes = {&node};
    }
    VxCamera camera{QStringLiteral("cam")};
    VxMaterial* material = new VxMaterial(QStringLiteral("Shiny"));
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
        vxtest::resetDelightOptions();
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

    bool exportFrame()
    {
        return renderer.customRender(&handler, &scene.camera, scene.lights, scene.nodes, &options);
    }

    QString ribText() const
    {
        QFile f(ribFile);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The map file the exported light reads.
    QString shadowMapOf(const QString& rib) const
    {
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
    const struct {
        bool keepShadows;
    } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        gDelightOptions->setRIBKeepShadows(c.keepShadows);
        handler.blocks = 0;
        QFile::remove(ribFile);
        EXPECT_TRUE(exportFrame());
        EXPECT_EQ(handler.blocks, 0) << "nothing is rendered for the handler";
        const QString rib = ribText();
        ASSERT_FALSE(rib.isEmpty());
        EXPECT_TRUE(rib.contains(QStringLiteral("Display \"render.tiff\" \"file\" \"rgba\"")));
        EXPECT_FALSE(rib.contains(QStringLiteral("stopper_function")));
        EXPECT_TRUE(rib.contains(QStringLiteral("WorldEnd")));
        const QString map = shadowMapOf(rib);
        ASSERT_FALSE(map.isEmpty()) << qPrintable(rib);
        EXPECT_EQ(QFile::exists(map), c.keepShadows) << "keep shadows " << c.keepShadows;
        QFile::remove(map);
    }
}

TEST_F(RibExportTest, ARegionRendersNormallyAndWritesNoFile)
{
    CountingRegionHandler region;
    region.setImageSize(handler.getImageSize());
    region.setRegion(QRect(QPoint(8, 8), QPoint(39, 31)));
    EXPECT_TRUE(renderer.customRender(&region, &scene.camera, scene.lights, scene.nodes, &options));
    EXPECT_FALSE(QFile::exists(ribFile));
    EXPECT_GT(region.blocks, 0);
}

TEST_F(RibExportTest, AStoppedExportLeavesNoFileBehind)
{
    struct StoppingNode : VxNode {
        using VxNode::VxNode;
        void renderNode(VxRenderSettings& settings) override
        {
            if (!settings.isShadowPass())
                stopRequested = true;
            VxNode::renderNode(settings);
        }
    } stopper(QStringLiteral("stopper"));
    stopper.setRenderPriority(10);
    scene.nodes.prepend(&stopper);
    EXPECT_FALSE(exportFrame());
    EXPECT_FALSE(QFile::exists(ribFile));
    EXPECT_TRUE(QDir(vxApp->getTempPath()).entryList({QStringLiteral("*.shd")}, QDir::Files).isEmpty());
}

TEST_F(RibExportTest, CollectionPackagesTheFileBesideItAndReusesTheFolder)
{
    gDelightOptions->setRIBCollectAll(true);
    gDelightOptions->setRIBKeepShadows(true);
    const QString package = folder + QStringLiteral("/frame_collected");
    for (int round = 0; round < 2; ++round) {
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
