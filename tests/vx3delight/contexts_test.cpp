/*
 * Checks how Vx3DelightDll keeps its contexts apart: which one is current, when an output file
 * appears, and which handler hears of an error. A test opens a context with ViBegin, makes calls
 * that go to the current context, closes it with ViEnd, then looks at the files or the recorded
 * errors. Errors arrive through recordError in the list behind reported(), which outlives a single
 * test, so the fixture empties it and makes a new folder before each one.
 */
#include "ribsupport.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using vx3dtest::readFile;
using vx3dtest::reported;

namespace {

class Vx3DelightContexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reported().clear();
        dir = vxtest::makeTempDir(QStringLiteral("contexts"));
    }

    // Gives the path as encoded bytes because ViBegin takes a C string. Keep the returned array in
    // a variable while its constData() is in use.
    QByteArray fileIn(const char* name) const { return QFile::encodeName(dir + QLatin1Char('/') + name); }

    QString dir;
};

TEST_F(Vx3DelightContexts, TwoOpenContextsWriteTheirOwnFiles)
{
    Vx3DelightDll ri;
    const QByteArray a = fileIn("a.rib");
    const QByteArray b = fileIn("b.rib");
    VtContextHandle first = ri.ViBegin(a.constData());
    ri.ViFormat(100, 50, 1);
    VtContextHandle second = ri.ViBegin(b.constData());
    EXPECT_NE(first, second);
    EXPECT_EQ(ri.ViGetContext(), second);
    ri.ViFormat(200, 80, 1);
    // From here calls go to a.rib again, although b.rib is still open and already holds its Format
    // line.
    ri.ViContext(first);
    EXPECT_EQ(ri.ViGetContext(), first);
    ri.ViWorldBegin();
    ri.ViContext(second);
    ri.ViSides(1);
    ri.ViEnd();
    // Ending the current context does not fall back to the other open one, so ViContext(first) has
    // to come before the remaining calls.
    EXPECT_EQ(ri.ViGetContext(), nullptr);
    ri.ViContext(first);
    ri.ViWorldEnd();
    ri.ViEnd();

    const std::string header = "##RenderMan RIB\nversion 3.04\n";
    EXPECT_EQ(readFile(QFile::decodeName(a)), header + "Format 100 50 1\nWorldBegin\nWorldEnd\n");
    EXPECT_EQ(readFile(QFile::decodeName(b)), header + "Format 200 80 1\nSides 1\n");
    EXPECT_TRUE(reported().empty());
}

TEST_F(Vx3DelightContexts, FileAppearsUnderItsNameOnlyAtEnd)
{
    const QByteArray name = fileIn("frame.rib");
    {
        Vx3DelightDll ri;
        ri.ViBegin(name.constData());
        ri.ViWorldBegin();
        ri.ViWorldEnd();
        // Ending the world is not enough; the file takes its final name in ViEnd.
        EXPECT_FALSE(QFile::exists(QFile::decodeName(name)));
        ri.ViEnd();
        EXPECT_TRUE(QFile::exists(QFile::decodeName(name)));
    }
    // A context never ended leaves neither its file nor its temporary behind.
    const QByteArray dropped = fileIn("dropped.rib");
    {
        Vx3DelightDll ri;
        ri.ViBegin(dropped.constData());
        ri.ViWorldBegin();
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("frame.rib")});
}

TEST_F(Vx3DelightContexts, UnwritableFileIsReportedAndLeavesNothing)
{
    // A regular file standing where the folder should be: not writable even as root.
    QFile blocker(dir + QStringLiteral("/notafolder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray name = fileIn("notafolder/out.rib");

    Vx3DelightDll ri;
    // Installed before ViBegin so that a failure as early as opening the file is recorded too.
    ri.ViErrorHandler(vx3dtest::recordError);
    // The caller still gets a handle when the file cannot be created, and the calls that follow
    // must add no further errors: the whole sequence yields one report.
    EXPECT_NE(ri.ViBegin(name.constData()), nullptr);
    ri.ViWorldBegin();
    ri.ViSphere(1, -1, 1, 360, VI_NULL);
    ri.ViWorldEnd();
    ri.ViEnd();

    ASSERT_EQ(reported().size(), 1u);
    EXPECT_EQ(reported()[0].code, VI_E_NOFILE);
    EXPECT_EQ(reported()[0].severity, VI_E_ERROR);
    EXPECT_NE(reported()[0].text.find("notafolder/out.rib"), std::string::npos) << reported()[0].text;
    EXPECT_FALSE(QFile::exists(QFile::decodeName(name)));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("notafolder")});
}

TEST_F(Vx3DelightContexts, ErrorsReachTheHandlerAndTheCallGoesOn)
{
    // One row is one faulty call, or a short sequence ending in it, with the single error it must
    // produce.
    struct Case
    {
        const char* what;
        bool render; // a render context rather than a RIB file
        std::function<void(Vx3DelightDll&)> calls;
        int code;
        int severity;
        std::string text;
    };
    static float kd = 0.5f;
    // A null in the value position must be reported as a missing value, not taken for the end of
    // the parameter list.
    static float* nothing = nullptr;
    const Case cases[] = {
        {"unknown token", false,
         [](Vx3DelightDll& ri) { ri.ViSurface("plastic", "nosuchtoken", &kd, "Kd", &kd, VI_NULL); }, VI_E_BADTOKEN,
         VI_E_ERROR, "Surface: unknown token \"nosuchtoken\", parameter left out"},
        {"unparsable inline type", false,
         [](Vx3DelightDll& ri) { ri.ViSurface("plastic", "uniform flaot x", &kd, VI_NULL); }, VI_E_BADTOKEN,
         VI_E_ERROR, "Surface: unknown token \"uniform flaot x\", parameter left out"},
        {"missing value", false, [](Vx3DelightDll& ri) { ri.ViSurface("plastic", "Kd", nothing, VI_NULL); },
         VI_E_MISSINGDATA, VI_E_ERROR, "Surface: no value for \"Kd\", parameter left out"},
        {"bad declaration", false, [](Vx3DelightDll& ri) { ri.ViDeclare("x", "uniform flaot"); }, VI_E_SYNTAX,
         VI_E_ERROR, "Declare: cannot declare \"x\" as \"uniform flaot\", ignored"},
        {"missing face data", false,
         [](Vx3DelightDll& ri) { ri.ViPointsPolygons(2, nullptr, nullptr, VI_NULL); }, VI_E_MISSINGDATA,
         VI_E_ERROR, "PointsPolygons: missing face data, ignored"},
        {"unbalanced block", true, [](Vx3DelightDll& ri) { ri.ViAttributeEnd(); }, VI_E_NESTING, VI_E_ERROR,
         "AttributeEnd: no matching begin, ignored"},
        {"geometry outside the world", true, [](Vx3DelightDll& ri) { ri.ViSphere(1, -1, 1, 360, VI_NULL); },
         VI_E_NOTPRIMS, VI_E_ERROR, "Sphere: geometry outside the world is ignored"},
        {"unknown light", true,
         [](Vx3DelightDll& ri) {
             // The world is opened so that the light name is the only thing wrong. It is never
             // closed, and ViEnd must not report that, since exactly one error is expected.
             ri.ViWorldBegin();
             ri.ViIlluminate("nolight", 1);
         },
         VI_E_BADHANDLE, VI_E_ERROR, "Illuminate: unknown light \"nolight\", ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture clears the list once per test, but each row counts its own errors.
        reported().clear();
        const QByteArray file = fileIn("errors.rib");
        Vx3DelightDll ri;
        ri.ViBegin(c.render ? nullptr : file.constData());
        // Set after ViBegin, so the handler belongs to the context this row has just opened.
        ri.ViErrorHandler(vx3dtest::recordError);
        c.calls(ri);
        ri.ViSides(1); // the context still works
        ri.ViEnd();
        ASSERT_EQ(reported().size(), 1u);
        EXPECT_EQ(reported()[0].code, c.code);
        EXPECT_EQ(reported()[0].severity, c.severity);
        EXPECT_EQ(reported()[0].text, c.text);
        // A render context was given no file name, so only the RIB rows can show that the ViSides
        // call after the error was written.
        if (!c.render) {
            EXPECT_NE(readFile(QFile::decodeName(file)).find("Sides 1\n"), std::string::npos);
        }
    }
    // The bad parameter is left out, the good one written.
    const std::string rib = vx3dtest::ribOf(
        [](Vx3DelightDll& ri) { ri.ViSurface("plastic", "nosuchtoken", &kd, "Kd", &kd, VI_NULL); });
    EXPECT_EQ(rib, "Surface \"plastic\" \"Kd\" [0.5]\n");
}

TEST_F(Vx3DelightContexts, HandlersBelongToTheirContext)
{
    Vx3DelightDll ri;
    float kd = 0.5f;
    const QByteArray a = fileIn("a.rib");
    const QByteArray b = fileIn("b.rib");
    VtContextHandle first = ri.ViBegin(a.constData());
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(b.constData());
    ri.ViSurface("plastic", "b-token", &kd, VI_NULL); // no handler here: goes to standard error
    ri.ViEnd();
    // Ending b left no context current, so a must be selected again; it still has the handler it
    // was given before b was opened.
    ri.ViContext(first);
    ri.ViSurface("plastic", "a-token", &kd, VI_NULL);
    ri.ViEnd();
    // Had b taken over a's handler, b-token would be recorded as well and the count would be 2.
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_NE(reported()[0].text.find("a-token"), std::string::npos);
}

TEST_F(Vx3DelightContexts, CallsWithoutAContextAreReportedNotFatal)
{
    Vx3DelightDll ri;
    ri.ViErrorHandler(vx3dtest::recordError);
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    float c[3] = {1, 1, 1};
    int nverts[1] = {3};
    int verts[3] = {0, 1, 2};
    float p[9] = {};
    const char* handle = "h";
    ri.ViEnd();
    ri.ViOption("limits", "threads", nverts, VI_NULL);
    ri.ViWorldBegin();
    ri.ViTransform(m);
    ri.ViColor(c);
    VtLightHandle light = ri.ViLightSource("pointlight", VI_HANDLEID, &handle, VI_NULL);
    ri.ViIlluminate("h", 1);
    ri.ViPointsPolygons(1, nverts, verts, VI_P, p, VI_NULL);
    // The name comes back even without a context, yet the call is still reported and counts in the
    // total below.
    EXPECT_EQ(ri.ViDeclare("x", "float"), std::string("x"));
    ri.ViContext(reinterpret_cast<VtContextHandle>(&ri)); // not a context of ours
    ri.ViWorldEnd();
    EXPECT_EQ(light, nullptr);
    EXPECT_EQ(ri.ViGetContext(), nullptr);

    // One report for each of the eleven calls from ViEnd to ViWorldEnd; ViGetContext answers null
    // without adding one.
    ASSERT_EQ(reported().size(), 11u);
    for (const auto& r : reported()) {
        // rfind with position 0 tests whether the text starts with "Context:". Only ViContext was
        // handed a bad handle; the other ten fail because nothing has been started.
        const bool badHandle = r.text.rfind("Context:", 0) == 0;
        EXPECT_EQ(r.code, badHandle ? VI_E_BADHANDLE : VI_E_NOTSTARTED) << r.text;
    }
    EXPECT_EQ(reported()[0].text, "End: no current context, ignored");
}

} // namespace
