/*
 * Checks a VxDelightRenderer inside the test process without starting a real render. The tests put
 * a renderer into a given state by writing its public members, call one entry point such as
 * killRender(), and then look at the flags, the handlers and the recorded calls. The environment
 * variable DELIGHT and the flag stopRequested outlive a single renderer, so the tests that change
 * them put them back before they end.
 */
#include "delightiprcontext.h"
#include "delightiprrenderhandler.h"
#include "delightoptions.h"
#include "delightrenderer.h"
#include "delightrenderoptionshelper.h"
#include "testsupport.h"

#include "vxapp.h"
#include "vxelement.h"
#include "vxrenderhandler.h"
#include "vxrendermgr.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Notes the calls that end an interactive render, in order.
class WatchedRenderer : public VxDelightRenderer
{
public:
    std::vector<std::string> calls;
    void ViEditEnd() override
    {
        // The name is logged before the base class runs, so a nested call would appear after the
        // one that made it.
        calls.push_back("EditEnd");
        VxDelightRenderer::ViEditEnd();
    }
    void ViEnd() override
    {
        calls.push_back("End");
        VxDelightRenderer::ViEnd();
    }
};

class FrameCounter : public VxRenderHandler
{
public:
    void endFrame() override { ++framesEnded; }
    int framesEnded = 0;
};

} // namespace

TEST(RendererObject, DescribesItselfToTheHost)
{
    VxDelightRenderer r;
    // The mode is held by reference, so r has to stay alive while it is examined.
    const VxRendererMode& mode = r.getRendererMode();
    EXPECT_EQ(mode.getSupportedLanguages(), QStringList(QStringLiteral("RSL")));
    EXPECT_TRUE(mode.isRenderManCompliant());
    EXPECT_TRUE(mode.usesCatmarkLimitSurface());
    EXPECT_TRUE(mode.isBiased());

    EXPECT_EQ(r.getName(), QStringLiteral("3Delight"));
    EXPECT_STREQ(r.metaObject()->className(), "VxDelightRenderer");
    EXPECT_EQ(r.getShaderExtension(), QStringLiteral("sdl"));
    EXPECT_EQ(r.getShaderCompilerPath(), vxApp->getUtilitiesPath() + QStringLiteral("/shaderdl"));
    EXPECT_EQ(r.getTextureUtilityPath(), vxApp->getUtilitiesPath() + QStringLiteral("/tdlmake"));
    EXPECT_FALSE(r.isRendering());
    EXPECT_EQ(r.getCurrentNode(), nullptr);
    EXPECT_FALSE(r.isIPRRendering());
    EXPECT_TRUE(r.imagesNeedRePrep);
    EXPECT_EQ(r.runningProcCount, 0);
    EXPECT_FALSE(r.pendingProcTimer->isActive());
    EXPECT_FALSE(r.errorTimer->isActive());
    EXPECT_EQ(r.pendingProcTimer->parent(), &r);
    EXPECT_EQ(r.errorTimer->parent(), &r);
}

TEST(RendererObject, OnlyTheFirstRendererRegistersTheStoreAndSetsDelight)
{
    // Whichever renderer of this run came first has done both already.
    auto first = std::make_unique<VxDelightRenderer>();
    EXPECT_TRUE(vxApp->isStaticObjectRegistered(gDelightOptions));
    EXPECT_EQ(qgetenv("DELIGHT"), QFile::encodeName(vxApp->getHomePath()));
    const int registered = vxApp->staticObjectCount();

    // With the variable cleared, a second write by the next constructor would show up as a set
    // variable; left in place, the same value written twice would look like no write at all.
    qunsetenv("DELIGHT");
    auto second = std::make_unique<VxDelightRenderer>();
    EXPECT_FALSE(qEnvironmentVariableIsSet("DELIGHT"));
    EXPECT_EQ(vxApp->staticObjectCount(), registered);
    // Put back by hand, because later renderers in this process are expected not to set it again.
    qputenv("DELIGHT", QFile::encodeName(vxApp->getHomePath()));
}

TEST(RendererObject, FilterValuesMapToFilterFunctions)
{
    VxDelightRenderer r;
    // Values 0 to 3 each have their own filter. The rest tried here, 4, 7 and the negative -1, end
    // at the sinc filter, so an out-of-range value still yields a usable function.
    const struct
    {
        int value;
        VtFilterFunc function;
    } cases[] = {{0, ViBoxFilter},  {1, ViTriangleFilter}, {2, ViCatmullRomFilter}, {3, ViGaussianFilter},
                 {4, ViSincFilter}, {7, ViSincFilter},     {-1, ViSincFilter}};
    for (const auto& c : cases)
        EXPECT_EQ(r.getFilterFunction(c.value), c.function) << c.value;
}

TEST(RendererObject, KillWithoutARenderOnlyAsksForAStop)
{
    WatchedRenderer r;
    // Cleared first, so that a true value afterwards can only come from the call under test.
    stopRequested = false;
    r.killRender();
    EXPECT_TRUE(stopRequested);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_FALSE(r.rendering);

    stopRequested = false;
    r.iprRendering = true;
    r.rendering = true;
    r.requestStop(); // never ends an interactive render
    EXPECT_TRUE(stopRequested);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(r.isIPRRendering());
    stopRequested = false;
}

TEST(RendererObject, KillEndsASuspendedInteractiveRender)
{
    WatchedRenderer r;
    FrameCounter frames;
    auto* handler = new VxDelightIPRRenderHandler;
    r.setIPRRenderHandler(handler);
    // A spy records only what is emitted after it is built, so it must exist before killRender().
    QSignalSpy finished(handler, &VxIPRRenderHandler::renderFinished);
    r.renderHandler = &frames;
    r.iprContext = new VxDelightIPRContext(handler);
    // The iprEditing flag marks the render as suspended in an edit. The edit has to be closed
    // before the render, which is why EditEnd is expected ahead of End.
    r.rendering = r.iprRendering = r.iprEditing = true;

    r.killRender();

    EXPECT_EQ(r.calls, (std::vector<std::string>{"EditEnd", "End"}));
    EXPECT_FALSE(r.rendering);
    EXPECT_FALSE(r.iprRendering);
    EXPECT_FALSE(r.iprEditing);
    EXPECT_FALSE(r.isIPRRendering());
    EXPECT_EQ(frames.framesEnded, 1);
    EXPECT_EQ(finished.count(), 1);
    // The context was built with a handler, and the kill clears the pointer; the next test shows
    // the opposite for a context built with null.
    EXPECT_EQ(r.iprContext, nullptr);
    stopRequested = false;
}

TEST(RendererObject, KillKeepsAContextThatRefersToNoHandler)
{
    WatchedRenderer r;
    r.iprContext = new VxDelightIPRContext(nullptr);
    // The iprEditing flag is not set here, so End is expected alone, without an EditEnd before it.
    r.rendering = r.iprRendering = true;
    r.killRender();
    EXPECT_EQ(r.calls, (std::vector<std::string>{"End"}));
    EXPECT_NE(r.iprContext, nullptr);
    stopRequested = false;
}

TEST(RendererObject, EveryIPRHandlerResetMakesANewHandlerForThisRenderer)
{
    VxDelightRenderer r;
    auto* first = qobject_cast<VxDelightIPRRenderHandler*>(r.getIPRRenderHandler());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getRenderer(), &r);
    // QPointer turns null when its object is destroyed, so the check on guard further down proves
    // that the old handler was deleted during the reset and not merely replaced.
    QPointer<VxIPRRenderHandler> guard(first);
    // Called by name through the meta-object. Both sides live in one thread, so the call runs at
    // once and its effects can be checked on the next line.
    QMetaObject::invokeMethod(&r, "resetIPRHandler");
    auto* second = qobject_cast<VxDelightIPRRenderHandler*>(r.getIPRRenderHandler());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(second->getRenderer(), &r);

    // A renderer of the base class is no VxDelightRenderer, so the handler reports null instead of
    // a wrongly typed pointer.
    VxRenderer plain;
    second->setRenderer(&plain);
    EXPECT_EQ(second->getRenderer(), nullptr);
}

TEST(RendererObject, AddRenderElementsAppendsTheOptionsElementEveryTime)
{
    VxDelightRenderer r;
    ASSERT_NE(r.optionsHelper, nullptr);
    EXPECT_EQ(r.optionsHelper->getName(), QStringLiteral("3Delight Options"));
    VxElementList list;
    r.addRenderElements(list);
    // The second call does not look for an existing entry: the list grows from one to two, and
    // both entries point to the same helper.
    r.addRenderElements(list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0), r.optionsHelper);
    EXPECT_EQ(list.at(1), r.optionsHelper);
}
