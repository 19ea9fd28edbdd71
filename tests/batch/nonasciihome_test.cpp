// A host installation whose path is not ASCII: its display drivers, its
// shaders and its tools must still be found. test_batch_nonascii runs these
// with the home "hôme"; in a home of plain ASCII there is nothing to check.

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
#include "vxshape.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class NonAsciiHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vxApp->getHomePath().contains(QChar(0x00f4)))
            GTEST_SKIP() << "run by test_batch_nonascii, whose home is \"hôme\"";
        vxtest::resetDelightOptions();
        stopRequested = false;
        VxProgress::setDrawing(false);
    }
    void TearDown() override { vxtest::resetDelightOptions(); }
};

class PixelCount : public VxRenderHandler
{
public:
    void receiveBlock(const VxRenderData& block) override { pixels += block.getWidth() * block.getHeight(); }
    int pixels = 0;
};

} // namespace

TEST_F(NonAsciiHome, AFrameFindsItsDisplayDriversAndToolsTheirHome)
{
    VxDelightRenderer renderer; // the first of this process: it sets DELIGHT
    EXPECT_EQ(qgetenv("DELIGHT"), QFile::encodeName(vxApp->getHomePath()));

    // A sphere under a light with a shadow map: the frame needs both of the home's displays
    // (a map that is not written fails the frame).
    VxCamera camera(QStringLiteral("cam"));
    QMatrix4x4 back;
    back.translate(0, 0, 6);
    camera.setTransform(back);
    VxGeometry sphere;
    sphere.kind = VxGeometry::Sphere;
    VxShape shape(QStringLiteral("ball"));
    shape.setGeometry(sphere);
    VxNode node(QStringLiteral("ballNode"));
    node.setObject(&shape);
    VxLight light(QStringLiteral("Key"), VxLight::SpotLight);
    light.setShadowType(VxLight::ShadowMap);
    VxRenderOptions options;
    options.setXPixelSamples(1);
    options.setYPixelSamples(1);
    PixelCount handler;
    handler.setImageSize(QSize(32, 24));
    vxApp->clearMessages();
    EXPECT_TRUE(renderer.customRender(&handler, &camera, {&light}, {&node}, &options))
        << vxApp->getLogEntries().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(handler.pixels, 32 * 24);

    // ribdepends finds the home's shaders through DELIGHT.
    const QString shader = vxApp->getHomePath() + QStringLiteral("/shaders/homeshader.sdl");
    {
        QFile f(shader);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a compiled shader");
    }
    const QString folder = vxtest::makeTempDir(QStringLiteral("collect"));
    {
        QFile rib(folder + QStringLiteral("/scene.rib"));
        ASSERT_TRUE(rib.open(QIODevice::WriteOnly));
        rib.write("WorldBegin\nSurface \"homeshader\"\nWorldEnd\n");
    }
    vxApp->clearMessages();
    renderer.collectRIBDependencies(folder + QStringLiteral("/scene.rib"));
    QFile::remove(shader);
    EXPECT_EQ(vxApp->getLogEntries(), QStringList(QStringLiteral("Finished collecting RIB dependencies.")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/scene_collected/shaders/homeshader.sdl")));
}
