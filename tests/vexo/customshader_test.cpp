// A scene's own compiled surface, named by a material of a scene file: its
// image predicted from the parameters, the declarations a render gives them,
// the warning for a parameter the shader cannot take, and interactive edits
// of its parameters against batch renders of the edited scene.

#include "ri/ribreader.h"
#include "testsupport.h"
#include "vexorun.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using vexotest::readImage;
using vexotest::writeFile;

// Stripes across s, dimmed by a string, scaled by a matrix and lifted by an array.
const char* const stripesSource = R"(surface stripes(uniform float freq = 4; color a = 1, b = 0; string label = "";
                matrix m = 1; float w[3] = {0, 0, 0};)
{
    color c = mod(s * freq, 1) < 0.5 ? a : b;
    if (label == "dim")
        c *= 0.5;
    Ci = c * xcomp(transform(m, point(1, 0, 0))) + color(w[0], w[1], w[2]);
    Oi = 1;
}
)";

// Compiles the shader into dir/shaders with the build's shaderdl.
void compileStripes(const QString& dir)
{
    QDir().mkpath(dir + QStringLiteral("/shaders"));
    writeFile(dir + QStringLiteral("/shaders/stripes.sl"), stripesSource);
    QProcess shaderdl;
    shaderdl.start(QStringLiteral(VX_HOME_DIR "/utilities/shaderdl"),
                   {QStringLiteral("-o"), dir + QStringLiteral("/shaders/stripes.sdl"),
                    dir + QStringLiteral("/shaders/stripes.sl")});
    ASSERT_TRUE(shaderdl.waitForFinished(60000));
    ASSERT_EQ(shaderdl.exitCode(), 0) << shaderdl.readAllStandardError().toStdString();
}

constexpr int Width = 64, Height = 16;

// A card from x = -4 to 4 (s from 0 to 1) and z = -1 to 1, seen from 2 above with a view
// (tan of half the field of view 0.25 across the height) of x in [-2, 2]; more nodes may wear it.
QByteArray sceneJson(const QByteArray& parameters, const QByteArray& extra = QByteArray())
{
    return R"({"settings": {"size": [64, 16], "camera": "cam", "shaderPath": "shaders",
               "render": {"samples": [2, 2]}},
  "materials": [{"name": "paint", "shader": "stripes", "parameters": )" +
           parameters + R"(}],
  "nodes": [{"name": "card", "type": "mesh", "material": "paint",
             "points": [[-4, 0, 1], [4, 0, 1], [4, 0, -1], [-4, 0, -1]], "faces": [[0, 1, 2, 3]],
             "st": [[0, 0], [1, 0], [1, 1], [0, 1]]})" +
           extra + R"(],
  "cameras": [{"name": "cam", "fov": 28.072486935852957, "headlight": "off",
               "transform": {"translate": [0, 2, 0], "lookAt": [0, 0, 0], "up": [0, 0, -1]}}]})";
}

// The s of the card at a distance of x pixels from the image's left edge.
double sAt(double x) { return ((2.0 * x / Width - 1.0) * 2.0 + 4.0) / 8.0; }

// Whether stripe a shades column px: 1, b: 0; -1 when the pixel or a neighbour straddles a stripe's edge.
int stripeOf(int px, double freq)
{
    const double lo = std::floor(2 * freq * sAt(px - 1.0)), hi = std::floor(2 * freq * sAt(px + 2.0));
    if (lo != hi)
        return -1;
    return int(lo) % 2 == 0 ? 1 : 0;
}

using Rgb = std::array<double, 3>;

// The columns of one row whose stripe is unambiguous, against the colour of each stripe.
void expectStripes(const QImage& image, double freq, const Rgb& a, const Rgb& b, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(image.size(), QSize(Width, Height));
    int checked[2] = {0, 0};
    for (int px = 0; px < Width; ++px) {
        const int stripe = stripeOf(px, freq);
        if (stripe < 0)
            continue;
        ++checked[stripe];
        const Rgb& c = stripe ? a : b;
        const QRgb got = image.pixel(px, Height / 2);
        const int want[3] = {int(std::lround(255 * c[0])), int(std::lround(255 * c[1])), int(std::lround(255 * c[2]))};
        EXPECT_NEAR(qRed(got), want[0], 1) << "column " << px;
        EXPECT_NEAR(qGreen(got), want[1], 1) << "column " << px;
        EXPECT_NEAR(qBlue(got), want[2], 1) << "column " << px;
    }
    EXPECT_GT(checked[0], 8);
    EXPECT_GT(checked[1], 8);
}

// The parameters of every Surface call of a RIB file, as the renderer's reader reads them.
struct Declared
{
    VxRiClass storageClass;
    VxRiType type;
    int arraySize;
    std::vector<float> floats;
    std::vector<std::string> strings;
};
struct SurfaceCalls : VxRiNullTarget
{
    std::vector<std::pair<std::string, std::map<std::string, Declared>>> calls;
    void surface(const char* name, const VxRiParamList& params) override
    {
        std::map<std::string, Declared> byName;
        for (int i = 0; i < params.size(); ++i) {
            const VxRiParam& p = params[i];
            Declared d{p.decl.storageClass, p.decl.type, p.decl.arraySize, {}, {}};
            if (p.decl.storage() == VxRiStorage::Float)
                d.floats.assign(p.floats(), p.floats() + p.count);
            if (p.decl.storage() == VxRiStorage::String)
                d.strings.assign(p.strings(), p.strings() + p.count);
            byName[std::string(p.decl.name)] = d;
        }
        calls.emplace_back(name, byName);
    }
};

SurfaceCalls surfacesOf(const QString& rib)
{
    SurfaceCalls target;
    std::vector<std::string> errors;
    VxRibReader reader(target, [&](int, int, const char* text) { errors.push_back(text); });
    EXPECT_TRUE(reader.readFile(QFile::encodeName(rib).toStdString()));
    for (const std::string& e : errors)
        ADD_FAILURE() << e;
    return target;
}

const QByteArray givenEverything = R"({"freq": 4, "a": [1, 0.4, 0], "b": 0.4, "label": "dim",
    "m": {"matrix": [0.5, 0, 0, 0,  0, 1, 0, 0,  0, 0, 1, 0,  0.25, 0, 0, 1]},
    "w": {"array": [0.1, 0.2, 0.3]}})";

// Each stripe's colour is its colour halved by "dim", times the x of (1, 0, 0) through m (0.5 + 0.25,
// the translation in the last row), plus w; b's 0.4 is a grey.
const Rgb everythingA = {1 * 0.5 * 0.75 + 0.1, 0.4 * 0.5 * 0.75 + 0.2, 0 * 0.5 * 0.75 + 0.3};
const Rgb everythingB = {0.4 * 0.5 * 0.75 + 0.1, 0.4 * 0.5 * 0.75 + 0.2, 0.4 * 0.5 * 0.75 + 0.3};

TEST(VexoCustomShader, EveryParameterReachesTheShaderWithItsDeclaredType)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("customshader"));
    ASSERT_NO_FATAL_FAILURE(compileStripes(dir));
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), sceneJson(givenEverything));
    const vexotest::VexoRun r = vexotest::vexo(
        {"render", scene, "--filter", "box", "--filter-width", "1", "-o", dir + QStringLiteral("/out.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("stripes"))) << r.err.toStdString();
    expectStripes(readImage(dir + QStringLiteral("/out.png")), 4, everythingA, everythingB, "the render");

    const vexotest::VexoRun rib = vexotest::vexo({"render", scene, "--rib", dir + QStringLiteral("/scene.rib")});
    ASSERT_EQ(rib.exitCode, 0) << rib.err.toStdString();
    const SurfaceCalls surfaces = surfacesOf(dir + QStringLiteral("/scene.rib"));
    ASSERT_EQ(surfaces.calls.size(), 1u);
    EXPECT_EQ(surfaces.calls[0].first, "stripes");
    const std::map<std::string, Declared>& p = surfaces.calls[0].second;
    // Shader parameters are uniform unless the shader says varying.
    const struct
    {
        const char* name;
        VxRiType type;
        int arraySize;
        std::vector<float> floats;
        std::vector<std::string> strings;
    } expected[] = {
        {"freq", VxRiType::Float, 1, {4}, {}},
        {"a", VxRiType::Color, 1, {1, 0.4f, 0}, {}},
        {"b", VxRiType::Color, 1, {0.4f, 0.4f, 0.4f}, {}},
        {"label", VxRiType::String, 1, {}, {"dim"}},
        {"m", VxRiType::Matrix, 1, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1}, {}},
        {"w", VxRiType::Float, 3, {0.1f, 0.2f, 0.3f}, {}},
    };
    EXPECT_EQ(p.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        auto it = p.find(e.name);
        ASSERT_NE(it, p.end());
        EXPECT_EQ(it->second.storageClass, VxRiClass::Uniform);
        EXPECT_EQ(it->second.type, e.type);
        EXPECT_EQ(it->second.arraySize, e.arraySize);
        ASSERT_EQ(it->second.floats.size(), e.floats.size());
        for (size_t i = 0; i < e.floats.size(); ++i)
            EXPECT_NEAR(it->second.floats[i], e.floats[i], 1e-6) << i;
        EXPECT_EQ(it->second.strings, e.strings);
    }
}

// Wrong parameters are each said once, though two shapes wear the material over two frames,
// and left out: the shader shades with its defaults (white and black stripes, four across s).
TEST(VexoCustomShader, AParameterTheShaderCannotTakeIsOneWarningAndNotSent)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("customshader-warn"));
    ASSERT_NO_FATAL_FAILURE(compileStripes(dir));
    const QByteArray twin = R"(,
            {"name": "twin", "type": "sphere", "radius": 0.1, "material": "paint",
             "transform": {"translate": [0, -5, 0]}})";
    QByteArray text = sceneJson(R"({"gain": 3, "freq": "fast", "a": {"point": [1, 0, 0]},
                                     "w": {"array": [0.1, 0.2]}, "m": [1, 0, 0]})",
                                twin);
    text.replace("\"shaderPath\"", "\"frames\": [1, 2], \"shaderPath\"");
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), text);
    const vexotest::VexoRun r = vexotest::vexo(
        {"render", scene, "--filter", "box", "--filter-width", "1", "-o", dir + QStringLiteral("/out.#.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const char* const said[] = {
        R"(material "paint": the shader "stripes" has no parameter "gain"; it is not sent)",
        R"(material "paint": parameter "freq" is given a string, but the shader "stripes" declares "uniform float freq"; it is not sent)",
        R"(material "paint": parameter "a" is given a point, but the shader "stripes" declares "uniform color a"; it is not sent)",
        R"(material "paint": parameter "w" is given an array of 2, but the shader "stripes" declares "uniform float[3] w"; it is not sent)",
        R"(material "paint": parameter "m" is given a colour, but the shader "stripes" declares "uniform matrix m"; it is not sent)",
    };
    for (const char* line : said)
        EXPECT_EQ(r.err.count(QLatin1String(line)), 1) << line << "\n" << r.err.toStdString();
    for (const char* frame : {"/out.1.png", "/out.2.png"})
        expectStripes(readImage(dir + QLatin1String(frame)), 4, {1, 1, 1}, {0, 0, 0}, frame);
}

// A RIB file's value that the shader's declaration cannot take (text for a float, two floats
// for three) is said once and leaves the shader its default, as an undeclared one would.
TEST(VexoCustomShader, ARibValueOfTheWrongTypeLeavesTheShaderItsDefault)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("customshader-rib"));
    ASSERT_NO_FATAL_FAILURE(compileStripes(dir));
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), sceneJson(R"({"freq": 8})"));
    const vexotest::VexoRun written = vexotest::vexo({"render", scene, "--rib", dir + QStringLiteral("/good.rib")});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    QFile good(dir + QStringLiteral("/good.rib"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    QByteArray rib = good.readAll();
    const QByteArray given = "Surface \"stripes\" \"uniform float freq\" [8]";
    ASSERT_TRUE(rib.contains(given)) << rib.toStdString();
    rib.replace(given, "Surface \"stripes\" \"string freq\" [\"8\"] \"float[2] w\" [1 2] \"color a\" [0.5 0.5 0.5]");
    // A box a pixel wide, as the other renders here, keeps each stripe's edge to its pixel.
    rib = QString::fromUtf8(rib)
              .replace(QRegularExpression(QStringLiteral("^PixelFilter .*$"), QRegularExpression::MultilineOption),
                       QStringLiteral("PixelFilter \"box\" 1 1"))
              .toUtf8();
    const QString bad = writeFile(dir + QStringLiteral("/bad.rib"), rib);
    const vexotest::VexoRun r = vexotest::vexo({"render", bad, "-o", dir + QStringLiteral("/bad.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1String(R"(Surface "stripes": the value given to "freq" is not a float; the )"
                                        R"(shader's default is used)")),
              1)
        << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1String(R"(the value given to "w" is not a float;)")), 1) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String(R"("a")"))) << r.err.toStdString();
    expectStripes(readImage(dir + QStringLiteral("/bad.png")), 4, {0.5, 0.5, 0.5}, {0, 0, 0}, "the default frequency");
}

// Edits of the shader's parameters in an interactive render: each refined image equals the
// batch render of the scene as the edit left it, and the stripes the parameters predict.
TEST(VexoCustomShader, InteractiveEditsOfItsParametersEqualTheBatchRenderOfTheEditedScene)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("customshader-ipr"));
    ASSERT_NO_FATAL_FAILURE(compileStripes(dir));
    const QByteArray start = R"({"freq": 4, "a": [1, 0.4, 0], "b": [0, 0, 1]})";
    const QByteArray denser = R"({"freq": 8, "a": [1, 0.4, 0], "b": [0, 0, 1]})";
    const QByteArray recoloured = R"({"freq": 8, "a": 0.2, "b": [0, 0, 1], "label": "dim"})";
    const QString scene = writeFile(dir + QStringLiteral("/scene.json"), sceneJson(start));
    // A scene elsewhere whose own shader lies beside it, where a scene's shader path starts.
    QDir().mkpath(dir + QStringLiteral("/elsewhere"));
    writeFile(dir + QStringLiteral("/elsewhere/bands.sl"), "surface bands(color c = 0;) { Ci = c; Oi = 1; }\n");
    QProcess shaderdl;
    shaderdl.start(QStringLiteral(VX_HOME_DIR "/utilities/shaderdl"),
                   {QStringLiteral("-o"), dir + QStringLiteral("/elsewhere/bands.sdl"),
                    dir + QStringLiteral("/elsewhere/bands.sl")});
    ASSERT_TRUE(shaderdl.waitForFinished(60000));
    ASSERT_EQ(shaderdl.exitCode(), 0) << shaderdl.readAllStandardError().toStdString();
    QByteArray bands = sceneJson(R"({"c": [0.2, 0.6, 0.4]})");
    bands.replace("\"shader\": \"stripes\"", "\"shader\": \"bands\"");
    bands.replace("\"shaderPath\": \"shaders\",", "");
    const QString elsewhere = writeFile(dir + QStringLiteral("/elsewhere/scene.json"), bands);
    const QString script = writeFile(dir + QStringLiteral("/edits.json"), R"({"edits": [
        {"kind": "material", "material": "paint", "parameters": {"freq": 8}},
        {"kind": "material", "material": "paint", "parameters": {"a": 0.2, "label": "dim"}},
        {"kind": "load", "scene": "elsewhere/scene.json"}]})");
    const QString shots = dir + QStringLiteral("/shots");
    const vexotest::VexoRun run =
        vexotest::vexo({"ipr", scene, "--edits", script, "--snapshots", shots, "--timeout", "120"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    // Only the load starts the render again.
    EXPECT_EQ(run.out.count(QStringLiteral("restarting it")), 1) << run.out.toStdString();

    auto batch = [&](const char* name, const QByteArray& parameters) {
        const QString file =
            writeFile(dir + QStringLiteral("/%1.json").arg(QLatin1String(name)), sceneJson(parameters));
        const QString image = dir + QStringLiteral("/%1.png").arg(QLatin1String(name));
        const vexotest::VexoRun r =
            vexotest::vexo({"render", file, "--filter", "box", "--filter-width", "1", "-o", image});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return readImage(image);
    };
    const struct
    {
        const char* shot;
        const char* name;
        QByteArray parameters;
        double freq;
        Rgb a, b;
    } steps[] = {
        {"/000.png", "start", start, 4, {1, 0.4, 0}, {0, 0, 1}},
        {"/001.png", "denser", denser, 8, {1, 0.4, 0}, {0, 0, 1}},
        {"/002.png", "recoloured", recoloured, 8, {0.1, 0.1, 0.1}, {0, 0, 0.5}},
    };
    QImage previous;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const QImage shot = readImage(shots + QLatin1String(step.shot));
        ASSERT_FALSE(shot.isNull()) << run.out.toStdString();
        EXPECT_LE(vxtest::largestDifference(shot, batch(step.name, step.parameters)), vxtest::tolerance::Rounded);
        expectStripes(shot, step.freq, step.a, step.b, step.shot);
        if (!previous.isNull()) {
            EXPECT_GT(vxtest::largestDifference(shot, previous), vxtest::tolerance::Striking) << "the edit shows";
        }
        previous = shot;
    }

    const QImage loaded = readImage(shots + QStringLiteral("/003.png"));
    ASSERT_FALSE(loaded.isNull()) << run.out.toStdString();
    const QString image = dir + QStringLiteral("/elsewhere.png");
    const vexotest::VexoRun r =
        vexotest::vexo({"render", elsewhere, "--filter", "box", "--filter-width", "1", "-o", image});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_LE(vxtest::largestDifference(loaded, readImage(image)), vxtest::tolerance::Rounded);
    expectStripes(loaded, 4, {0.2, 0.6, 0.4}, {0.2, 0.6, 0.4}, "the loaded scene's shader");
}

} // namespace
