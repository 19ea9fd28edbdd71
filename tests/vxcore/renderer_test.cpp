/*
 * Tests what VxRenderer does itself: turning variadic calls into calls of the V forms, taking over
 * an IPR handler, and working out shader file names. RecordingRenderer overrides some V forms and
 * stores what arrives, so the tests can call the variadic form and compare. CountingHandler just
 * remembers the renderer it is given.
 */
#include "vxiprrenderhandler.h"
#include "vxrenderer.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the variadic forms hand to the V forms.
class RecordingRenderer : public VxRenderer
{
public:
    struct Call {
        std::string name;
        std::vector<std::string> tokens;
        // Holds the pointers as passed, not what they point to, so the tests can compare
        // addresses.
        std::vector<VtPointer> values;
    };
    std::vector<Call> calls;

    void record(VtToken name, VtInt n, VtToken tokens[], VtPointer params[])
    {
        // A std::string cannot be built from a null pointer, so a null name is recorded as empty
        // text.
        Call c{name ? name : "", {}, {}};
        for (VtInt i = 0; i < n; ++i) {
            c.tokens.emplace_back(tokens[i]);
            c.values.push_back(params[i]);
        }
        calls.push_back(c);
    }

    void ViOptionV(VtToken name, VtInt n, VtToken tokens[], VtPointer params[]) override
    {
        record(name, n, tokens, params);
    }
    void ViDisplayV(const char* name, VtToken, VtToken, VtInt n, VtToken tokens[], VtPointer params[]) override
    {
        record(name, n, tokens, params);
    }
    void ViMotionBeginV(VtInt n, VtFloat times[]) override
    {
        Call c{"MotionBegin", {}, {}};
        // The times are stored as text among the tokens, which lets one record type serve every
        // call.
        for (VtInt i = 0; i < n; ++i)
            c.tokens.push_back(std::to_string(times[i]));
        calls.push_back(c);
    }
};

class CountingHandler : public VxIPRRenderHandler
{
public:
    void setRenderer(VxRenderer* r) override { renderer = r; }
    VxRenderer* renderer = nullptr;
};

} // namespace

TEST(Renderer, VariadicFormsHandTheirPairsToTheVForms)
{
    RecordingRenderer r;
    int size[2] = {32, 32};
    const char* order = "spiral";
    // Pairs of a token and an address follow the name, and a null pointer ends them; without it
    // the reading would run past the arguments.
    r.ViOption("limits", "bucketsize", size, nullptr);
    // A string value is passed as the address of the char pointer, hence &order and not order.
    r.ViOption("render", "bucketorder", &order, "integer standardatmosphere", &size[0], nullptr);
    r.ViOption("empty", nullptr);
    r.ViDisplay("out.tif", "file", "rgba", "int associatealpha", &size[1], nullptr);
    // This form is led by a count and needs no terminator. The times travel as doubles, as
    // variadic arguments do, and arrive as VtFloat.
    r.ViMotionBegin(2, 0.0, 0.5);

    ASSERT_EQ(r.calls.size(), 5u);
    EXPECT_EQ(r.calls[0].tokens, std::vector<std::string>{"bucketsize"});
    EXPECT_EQ(r.calls[0].values[0], size);
    EXPECT_EQ(r.calls[1].tokens, (std::vector<std::string>{"bucketorder", "integer standardatmosphere"}));
    EXPECT_EQ(r.calls[1].values[0], &order);
    EXPECT_TRUE(r.calls[2].tokens.empty());
    EXPECT_EQ(r.calls[3].name, "out.tif");
    EXPECT_EQ(r.calls[3].values[0], &size[1]);
    EXPECT_EQ(r.calls[4].tokens, (std::vector<std::string>{std::to_string(0.0f), std::to_string(0.5f)}));
}

TEST(Renderer, InstallingAnIPRHandlerGivesItTheRendererAndDropsTheOldOne)
{
    VxRenderer r;
    auto* first = new CountingHandler;
    r.setIPRRenderHandler(first);
    EXPECT_EQ(first->renderer, &r);
    // Becomes null when the handler is destroyed, which shows that the renderer owns its handler
    // and deletes it on replacement.
    QPointer<VxIPRRenderHandler> guard(first);
    auto* second = new CountingHandler;
    r.setIPRRenderHandler(second);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(r.getIPRRenderHandler(), second);
    EXPECT_EQ(second->renderer, &r);
}

TEST(Renderer, ShaderFilesAreFoundAlongTheSearchPaths)
{
    struct SdlRenderer : VxRenderer {
        QString getShaderExtension() const override { return QStringLiteral("sdl"); }
    } r;
    // The extension is added only where it is lacking, so both spellings give one name.
    EXPECT_EQ(r.getShaderFileName(QStringLiteral("plastic")), QStringLiteral("plastic.sdl"));
    EXPECT_EQ(r.getShaderFileName(QStringLiteral("plastic.sdl")), QStringLiteral("plastic.sdl"));
    r.setShaderSearchPaths({QStringLiteral("/nonexistent")});
    // Unlike the file name, the path depends on the file being found, and is empty otherwise.
    EXPECT_TRUE(r.getShaderPath(QStringLiteral("plastic")).isEmpty());
}
