// The render thread count a farm task gives vexo: on the command line, and
// through the renderer's process-wide default for frames that do not set it.

#include "render/scene/riscene.h"
#include "renderarguments.h"
#include "vx3delightdll.h"

#include <gtest/gtest.h>

namespace {

// The "limits" "threads" a render context has recorded, or -1 without one.
int recordedThreads(Vx3DelightDll& ri, VtContextHandle context)
{
    const VxRiScene* scene = ri.renderScene(context);
    if (!scene)
        return -2;
    auto it = scene->options.named.find("limits");
    if (it == scene->options.named.end())
        return -1;
    const VxRiValue* v = it->second.find("threads");
    return v && !v->ints.empty() ? v->ints[0] : -1;
}

struct DefaultThreads
{
    explicit DefaultThreads(int n) { Vx3DelightDll::setDefaultThreadCount(n); }
    ~DefaultThreads() { Vx3DelightDll::setDefaultThreadCount(0); }
};

} // namespace

TEST(FarmThreads, TheDefaultCountGoesToRenderContextsUnlessTheFrameSetsItsOwn)
{
    Vx3DelightDll ri;
    {
        const VtContextHandle none = ri.ViBegin(nullptr);
        EXPECT_EQ(recordedThreads(ri, none), -1) << "without a default the frame decides";
        ri.ViEnd();
    }
    const DefaultThreads three(3);
    const VtContextHandle context = ri.ViBegin(nullptr);
    EXPECT_EQ(recordedThreads(ri, context), 3);
    int five = 5;
    ri.ViOption("limits", "threads", &five, VI_NULL);
    EXPECT_EQ(recordedThreads(ri, context), 5);
    ri.ViEnd();
    // Contexts begun later take the default again.
    const VtContextHandle next = ri.ViBegin(nullptr);
    EXPECT_EQ(recordedThreads(ri, next), 3);
    ri.ViEnd();
}

TEST(FarmThreads, ThreadsAreARunSettingThatRibFilesTakeToo)
{
    const struct
    {
        QStringList args;
        int threads;      // expected, when it parses
        const char* says; // the refusal otherwise
    } cases[] = {
        {{"f.rib", "-o", "a.png", "--threads", "4"}, 4, nullptr},
        {{"s.json", "-o", "a.png", "--threads", "1"}, 1, nullptr},
        {{"s.json", "-o", "a.png"}, 0, nullptr},
        {{"f.rib", "-o", "a.png", "--threads", "0"}, 0, "--threads: 0 is out of range"},
        {{"f.rib", "-o", "a.png", "--threads", "two"}, 0, "--threads: \"two\" is not a whole number"},
        {{"f.rib", "-o", "a.png", "--threads"}, 0, "--threads: needs a value"},
    };
    for (const auto& c : cases) {
        VexoRenderRequest request;
        QString error;
        const bool parsed = request.parse(c.args, &error);
        if (c.says) {
            EXPECT_FALSE(parsed) << qPrintable(c.args.join(' '));
            EXPECT_TRUE(error.startsWith(QLatin1String(c.says))) << qPrintable(error);
        } else {
            ASSERT_TRUE(parsed) << qPrintable(error);
            EXPECT_EQ(request.threads.value_or(0), c.threads) << qPrintable(c.args.join(' '));
        }
    }
}
