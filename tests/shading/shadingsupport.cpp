/*
 * Gives the shading tests two ways to run a shader. The short one compiles a source and runs it on
 * the virtual machine over four made-up points, with TestServices answering lookups by simple
 * formulas whose results can be worked out by hand. The long one installs compiled shaders in a
 * temporary folder, reads a RIB scene that uses them and shades the points that rays hit. Problems
 * on the way are reported as test failures, so a test need not check for them itself.
 */
#include "shadingsupport.h"

#include "render/geometry/geometry.h"
#include "render/shading/shading.h"
#include "ri/ribreader.h"
#include "ri/rirequests.h"
#include "sl/slcompiler.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace vxshading {

// Compiles source text in memory. Warnings fail the test just as errors do, and on failure the
// program returned has no code, which is how callers recognise it.
VxSlProgram compile(const std::string& source)
{
    VxSlProgram program;
    const VxSlCompileResult result = vxSlCompileText("test.sl", source, {}, false);
    for (const VxSlDiagnostic& d : result.diagnostics)
        ADD_FAILURE() << d.format();
    for (const VxSlDiagnostic& d : result.warnings)
        ADD_FAILURE() << d.format();
    if (!result.ok || !result.description.hasProgram)
        return program;
    std::string error;
    EXPECT_TRUE(vxSlReadProgram(result.description.program, program, error)) << error;
    return program;
}

// Runs the shader once over four lanes and returns the Ci of each. The lanes differ in s, which is
// 0, 0.25, 0.5 and 0.75, with t = 1 - s and P = (s, 0, 5); N is the same for all. Without a
// program the result is all zeros.
std::array<Rgb, 4> shadeFourPoints(const std::string& source, VxSlServices& services)
{
    constexpr int Lanes = 4;
    const VxSlProgram program = compile(source);
    std::array<Rgb, Lanes> out{};
    if (program.code.empty())
        return out;
    VxSlMachine m(program, Lanes);
    for (int i = 0; i < Lanes; ++i) {
        const float s = 0.25f * float(i), P[3] = {s, 0, 5}, N[3] = {0, 0, 1};
        // A global may have no storage in the machine, in which case the pointer is null and it is
        // skipped. A float has one value per lane, while a triple takes three in a row, so lane 2
        // of P starts at index 6.
        if (float* g = m.global("s"))
            g[i] = s;
        if (float* g = m.global("t"))
            g[i] = 1 - s;
        if (float* g = m.global("P"))
            std::copy(P, P + 3, g + 3 * i);
        if (float* g = m.global("N"))
            std::copy(N, N + 3, g + 3 * i);
        // Starts from black, so that a shader adding to Ci gives a defined result.
        if (float* g = m.global("Ci"))
            std::fill_n(g + 3 * i, 3, 0.0f);
    }
    m.run(Lanes, services);
    const float* Ci = m.global("Ci");
    if (!Ci) {
        ADD_FAILURE() << "the shader sets no Ci";
        return out;
    }
    for (int i = 0; i < Lanes; ++i)
        for (int c = 0; c < 3; ++c)
            out[size_t(i)][size_t(c)] = Ci[3 * i + c];
    return out;
}

// Points DELIGHT at the build's home for as long as the object lives. The old value is copied into
// a string before setenv, as the pointer from getenv may not survive the change.
BuildHome::BuildHome()
{
    const char* old = std::getenv("DELIGHT");
    // Kept apart from the text, because an unset variable and an empty one both leave saved empty,
    // yet they are restored differently.
    had = old != nullptr;
    saved = old ? old : "";
    setenv("DELIGHT", VX_HOME_DIR, 1);
}

BuildHome::~BuildHome()
{
    if (had)
        setenv("DELIGHT", saved.c_str(), 1);
    else
        unsetenv("DELIGHT");
}

void TestServices::lights(const float*, bool, int lanes, VxSlLights& out)
{
    // Sizes the arrays for this number of lights and lanes, so it has to come before they are
    // filled. The position and cone are ignored: every lane sees the same lights.
    out.reset(int(lightList.size()), lanes);
    for (size_t k = 0; k < lightList.size(); ++k) {
        out.ambient[k] = lightList[k].ambient;
        out.category[k] = lightList[k].category;
        for (int i = 0; i < lanes; ++i)
            for (int c = 0; c < 3; ++c) {
                out.cl(int(k), i)[c] = lightList[k].Cl[c];
                out.l(int(k), i)[c] = lightList[k].L[c];
            }
    }
}

namespace {

// The channels asked for of a three-channel value, the fill past its third.
void channels(const float value[3], const VxLookupOptions& o, float* out)
{
    // Asking for 3 channels from channel 2, for example, gives the third value and then the fill
    // twice.
    for (int c = 0; c < o.channels; ++c)
        out[c] = o.firstChannel + c < 3 ? value[o.firstChannel + c] : o.fill;
}

} // namespace

void TestServices::texture(const std::string&, int, const VxSlLookup& q, float* out)
{
    // Answers with the place looked up instead of an image: the mean of the four corners as (s, t,
    // 0), so a test can read from the color where the shader sampled.
    const float st[3] = {(q.area.s[0] + q.area.s[1] + q.area.s[2] + q.area.s[3]) / 4,
                         (q.area.t[0] + q.area.t[1] + q.area.t[2] + q.area.t[3]) / 4, 0};
    channels(st, q.area.options, out);
}

void TestServices::environment(const std::string&, int, const VxSlLookup& q, float* out)
{
    channels(q.D, q.area.options, out);
}

float TestServices::shadow(const std::string&, int, const VxSlLookup&, const float*) { return 0.25f; }

bool TestServices::spaceMatrix(const std::string& from, const std::string& to, float m[16])
{
    // Gives each known space its multiple of the shift (1, 2, 3), and a negative number to an
    // unknown name, for which the function returns false and leaves m untouched.
    auto offset = [](const std::string& space) {
        return space == "myspace" ? 1.0f : space == "world" || space == "current" ? 0.0f : -1.0f;
    };
    const float a = offset(from), b = offset(to);
    if (a < 0 || b < 0)
        return false;
    // Indices 0, 5, 10 and 15 are the diagonal, so this is the identity.
    for (int k = 0; k < 16; ++k)
        m[k] = k % 5 == 0 ? 1.0f : 0.0f;
    // Points in myspace are world points less (1, 2, 3).
    const float k = a - b;
    // From myspace to world k is 1 and the shift is (1, 2, 3); the other way it is -1, and between
    // equal offsets 0. The shift lies in the last row, as points are row vectors multiplied from
    // the left.
    m[12] = 1 * k;
    m[13] = 2 * k;
    m[14] = 3 * k;
    return true;
}

float TestServices::depth(const float P[3]) { return P[2] / 10; }

void TestServices::print(const std::string& text) { printed.push_back(text); }

Scene::Scene(const std::string& rib)
{
    VxRibReader reader(conditions, [this](int, int, const char* text) { errors.push_back(text); });
    // Atmosphere and the other shaders without a call of their own, as the RIB player passes them.
    reader.setShaderHook([this](const char* request, const char* name, const VxRiParamList& params) {
        // Looks the request up by name and replays it to conditions with the shader's name as its
        // first string. A name that find does not know is passed over.
        if (const VxRiRequest* known = VxRiRequest::find(request ? request : "")) {
            VxRiArgs a;
            a.s[0] = name;
            conditions.request(known->id, a, params);
        }
    });
    reader.read(rib, "scene.rib");
}

void ShaderRender::SetUp() { dir = vxtest::makeTempDir(QStringLiteral("slvm")).toStdString(); }

void ShaderRender::install(const std::string& name, const std::string& source, bool program)
{
    // Compiles the source and writes its description where the shader search path of shoot will
    // find it.
    VxSlCompileResult r = vxSlCompileText(dir + "/" + name + ".sl", source, {}, true);
    ASSERT_TRUE(r.ok) << (r.diagnostics.empty() ? "" : r.diagnostics[0].format());
    ASSERT_TRUE(r.description.hasProgram) << (r.warnings.empty() ? "" : r.warnings[0].format());
    // Drops the program after a good compile, which leaves a description that has parameters but
    // nothing to run.
    if (!program) {
        r.description.hasProgram = false;
        r.description.program.clear();
    }
    writeFile(dir + "/" + name + ".sdl", vxSlWriteDescription(r.description));
}

std::vector<ShaderRender::Shot> ShaderRender::shoot(const std::string& world,
                                                    const std::vector<std::array<float, 2>>& at)
{
    // The test's own folder is listed before the shipped shaders. The world text goes between
    // WorldBegin and WorldEnd, so it must not contain them.
    const std::string rib = "Option \"searchpath\" \"shader\" [\"" + dir + ":" + VX_HOME_DIR +
                            "/shaders\"]\nOption \"searchpath\" \"texture\" [\"" + dir +
                            "\"]\nProjection \"perspective\" \"fov\" [60]\nWorldBegin\n" + world + "WorldEnd\n";
    vxshading::Scene s(rib);
    for (const std::string& e : s.errors)
        ADD_FAILURE() << e;
    // After a call, messages holds only what that call reported, through the sink that geometry
    // and shading share.
    messages.clear();
    const VxRiErrorSink sink = [&](int, int, const char* text) { messages.push_back(text); };
    VxRtGeometry geometry(s.scene(), sink, 1);
    VxRtShading shading(s.scene(), geometry, sink);
    std::vector<Shot> out;
    for (const auto& xy : at) {
        Shot shot;
        // The ray leaves the origin through (x, y) on the plane z = 1. This dir hides the member
        // of the same name, which is the folder.
        const VxVec3 dir = VxVec3(xy[0], xy[1], 1);
        VxRtHit hit;
        if (geometry.intersect(VxVec3(), dir, 0, 100, 0, hit)) {
            // A pinhole's differentials: the direction changes by pixel along x and y.
            const VxRtRayDifferentials rd{VxVec3(), VxVec3(), VxVec3(pixel, 0, 0), VxVec3(0, pixel, 0)};
            // With pixel at 0 no differentials are passed.
            const VxRtSurfacePoint sp = geometry.surfacePoint(hit, VxVec3(), dir, 0, pixel > 0 ? &rd : nullptr);
            shading.shade(sp, 0, shot.Ci, shot.Oi);
            shot.hit = true;
            shot.P = sp.P;
        }
        // A miss is stored too, with its default values, so that result i belongs to at[i].
        out.push_back(shot);
    }
    return out;
}

void writeFile(const std::string& path, const std::string& text)
{
    // Binary mode keeps the bytes as given, with no translation of line ends. The ASSERT below
    // leaves only this function, so the caller carries on after a failed write.
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

} // namespace vxshading
