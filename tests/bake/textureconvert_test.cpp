/*
 * Runs texture conversions over two plain boxes and checks them without opening an image: the
 * evidence is the renderer's request trace, the log of rendered nodes and the application's status
 * lines. Each test adjusts the fixture's handler, options or selection, and convert() then returns
 * the requests to search, from which numbersOf() takes the arguments. Scene, settings store and
 * application are shared by the process, so SetUp() has to put them back before each test.
 */
#include "testsupport.h"

#include "bakesupport.h"
#include "batchsupport.h"

#include "vxapp.h"
#include "vxrenderhandler.h"
#include "vxrenderoptions.h"
#include "vxtexturebaker.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace vxtest;

namespace {

// The numbers of the first traced request of that name.
std::vector<double> numbersOf(const std::vector<std::string>& lines, const std::string& request)
{
    for (const std::string& line : lines) {
        // The added space keeps a longer request name with the same beginning from matching.
        if (line.rfind(request + " ", 0) != 0)
            continue;
        std::istringstream in(line.substr(request.size()));
        std::vector<double> numbers;
        double v;
        // Reading ends at the first token that is not a number, so a request with a quoted
        // argument first gives an empty list.
        while (in >> v)
            numbers.push_back(v);
        return numbers;
    }
    // An absent request also gives an empty list, which is why callers assert the size before they
    // index.
    return {};
}

class ConvertTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetDelightOptions();
        stopRequested = false;
        vxScene->setTime(0);
        // FramesAndProgress relies on this step: a start time of 4 * 160 is frame 4.
        vxScene->setTimeStep(160);
        vxScene->setSelectedNodes({});
        handler.setImageSize(QSize(8, 8));
        handler.setStartTime(0);
        handler.setFrameCount(1);
        VxProgress::setDrawing(false);
        vxApp->clearMessages();
        vxApp->getTextureConvertorMgr()->setTempTextureConvertPath(makeTempDir(QStringLiteral("convertempty")));
        options.setImageSize(QSize(8, 8));
        options.setConvertImgPath(makeTempDir(QStringLiteral("convertout")));
        options.setTemplate(&converter);
        group.setRenderPriority(0);
        // The template sits on the child, so the conversion must climb to group to find the root
        // whose box frames the view.
        child.setNodeParent(&group);
        converter.setNode(&child);
    }
    // Tests select nodes that live on their own stack; those pointers must not reach a later test.
    void TearDown() override { vxScene->setSelectedNodes({}); }

    std::vector<std::string> convert()
    {
        log.events.clear();
        renderer.enableTrace(true);
        // ASSERT_TRUE cannot be used here, because it returns without a value.
        EXPECT_TRUE(renderer.textureConvert(&handler, nullptr, &options));
        renderer.enableTrace(false);
        return requestsAfter(renderer, "Declare \"secondV\"");
    }

    // The log comes before the boxes because members are built in this order and both boxes are
    // given it.
    SceneLog log;
    VxDelightRenderer renderer;
    VxTextureConvertorOptions options;
    VxRenderHandler handler;
    VxTextureConverterTemplate converter{QStringLiteral("marble")};
    BoxNode group{log, QStringLiteral("group"), {0, 0, 0}, {10, 5, 2}};
    BoxNode child{log, QStringLiteral("child"), {1, 1, 1}, {2, 2, 2}};
};

} // namespace

TEST_F(ConvertTest, CameraLooksDownZAtTheWidenedBox)
{
    const auto lines = convert();
    // x 0..10, y 0..5, z 0..2 widened by a fifth of each extent.
    const std::vector<double> window = numbersOf(lines, "ScreenWindow");
    ASSERT_EQ(window.size(), 4u);
    EXPECT_NEAR(window[0], -2, 1e-5);
    EXPECT_NEAR(window[1], 12, 1e-5);
    EXPECT_NEAR(window[2], -1, 1e-5);
    EXPECT_NEAR(window[3], 6, 1e-5);
    const std::vector<double> clipping = numbersOf(lines, "Clipping");
    ASSERT_EQ(clipping.size(), 2u);
    // The tolerance is far below the value itself; with 1e-5 a near plane of zero would pass too.
    EXPECT_NEAR(clipping[0], 1e-10, 1e-15);
    // The z extent of 2 grows by 0.4 at each end, to -0.4..2.4, which is 2.8 deep.
    EXPECT_NEAR(clipping[1], 2.8, 1e-5);
    const std::vector<double> translate = numbersOf(lines, "Translate");
    ASSERT_EQ(translate.size(), 3u);
    // The camera sits at the widened upper z, 2 + 0.4.
    EXPECT_NEAR(translate[2], -2.4, 1e-5);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Projection \"orthographic\""), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Format 8 8 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Scale 1 1 -1"), lines.end());
    EXPECT_EQ(vxApp->getLastStatusLine(), QStringLiteral("Finished Converting"));
}

TEST_F(ConvertTest, OnlyTheTemplatesHierarchyIsRenderedOtherRootsWidenTheView)
{
    // Without a parent this box is a root of its own, 10 units beyond group in x.
    BoxNode elsewhere(log, QStringLiteral("elsewhere"), {20, 0, 0}, {30, 5, 2});
    BoxNode sibling(log, QStringLiteral("sibling"), {0, 0, 0}, {1, 1, 1});
    sibling.setNodeParent(&group);
    // Two selected nodes under one root count once; the template's root comes first.
    vxScene->setSelectedNodes({&elsewhere, &sibling, &child});
    const auto lines = convert();
    // Children are logged before their parent, and elsewhere does not appear although it is
    // selected.
    EXPECT_EQ(log.events, (std::vector<std::string>{"node child", "node sibling", "node group"}));
    const std::vector<double> window = numbersOf(lines, "ScreenWindow");
    ASSERT_EQ(window.size(), 4u);
    // x 0..30 widened by 6 on each side.
    EXPECT_NEAR(window[0], -6, 1e-5);
    EXPECT_NEAR(window[1], 36, 1e-5);
}

TEST_F(ConvertTest, NothingToConvert)
{
    options.setTemplate(nullptr);
    EXPECT_FALSE(renderer.textureConvert(&handler, nullptr, &options));
    EXPECT_TRUE(vxApp->getStatusLines().isEmpty());
}

TEST_F(ConvertTest, FramesAndProgress)
{
    handler.setStartTime(4 * 160);
    handler.setFrameCount(3);
    qint64 steps = 0;
    // The progress is read while a node renders, since it belongs to the running conversion; -1
    // would mean that there was none.
    group.onRender = [&](VxRenderSettings&) { steps = currentProgress ? currentProgress->getSteps() : -1; };
    convert();
    QStringList frames;
    for (const QString& s : vxApp->getStatusLines())
        if (s.startsWith(QStringLiteral("Converting frame")))
            frames << s;
    EXPECT_EQ(frames, (QStringList{QStringLiteral("Converting frame 4"), QStringLiteral("Converting frame 5"),
                                   QStringLiteral("Converting frame 6")}));
    // 8 x 8 pixels of a single frame; all three frames together would make 192.
    EXPECT_EQ(steps, 64);
    EXPECT_TRUE(vxApp->getStatusLines().contains(QStringLiteral("Converting texture with marble...")));
}
