/*
 * Runs the shaderdl tool on small shader sources written into a temporary folder and checks its
 * exit code, its error text and the description file it leaves. A test typically writes a source
 * with writeText, runs the tool through shaderdl, and then either looks for a message of the form
 * path:line:column: error: text or reads the .sdl back with described and compares its fields.
 * Exit code 0 stands for success, 1 for a source or output that was refused and 2 for a bad
 * command line. The tests share no state, as each makes a folder of its own.
 */
#include "shadersupport.h"
#include "sl/sldescription.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace vxshaders;

namespace {

// Reads a compiled description back for checking. It uses EXPECT because the ASSERT macros need a
// function that returns void, so after a failed read the caller goes on with whatever d holds.
VxSlDescription described(const QString& sdl)
{
    VxSlDescription d;
    std::string error;
    EXPECT_TRUE(vxSlReadDescriptionFile(sdl.toStdString(), d, error)) << error;
    return d;
}

TEST(Shaderdl, MalformedSourcesLeaveNoDescriptionAndSayWhereTheErrorIs)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("malformed"));
    const struct
    {
        const char* name;
        const char* source;
        const char* where; // line:column
        const char* says;
    } cases[] = {
        {"missingsemicolon", "surface s()\n{\n    Ci = 1\n}\n", "4:1", "expected ';'"},
        {"badparameters", "surface s(float Ka = 1 float Kd = 2)\n{\n}\n", "1:24", "expected ')'"},
        {"unbalanced", "surface s()\n{\n    Ci = (1 + 2;\n}\n", "3:16", "expected ')'"},
        {"undeclaredname", "surface s()\n{\n    Ci = Cs * gain;\n}\n", "3:15", "undeclared identifier 'gain'"},
        {"undeclaredfunction", "surface s()\n{\n    Ci = brighten(Cs);\n}\n", "3:10", "undeclared function 'brighten'"},
        {"builtincount", "surface s()\n{\n    float x = sin(1, 2);\n}\n", "3:15", "'sin' takes 1 argument, 2 given"},
        {"builtinfew", "surface s()\n{\n    Ci = specular(N, I);\n}\n", "3:10", "'specular' takes 3 arguments"},
        {"usercount", "float twice(float x) { return 2 * x; }\nsurface s()\n{\n    Ci = twice(1, 2);\n}\n", "4:10",
         "'twice' takes 1 argument, 2 given"},
        {"readonlyglobal", "surface s()\n{\n    float a = 1;\n    s = a;\n}\n", "4:5", "read-only global variable 's'"},
        {"readonlyinlight", "light l()\n{\n    Ci = 1;\n}\n", "3:5", "undeclared identifier 'Ci'"},
        {"readonlyparameter", "float f(float x) { x = 1; return x; }\nsurface s() { }\n", "1:20",
         "not an output parameter"},
        {"unterminatedcomment", "surface s()\n{\n}\n  /* never closed\n", "4:3", "unterminated comment"},
        {"unterminatedstring", "surface s(string name = \"open)\n{\n}\n", "1:25", "missing terminating"},
        {"missinginclude", "#include \"nothere.h\"\nsurface s() { }\n", "1:10", "cannot find include file 'nothere.h'"},
        {"breakoutside", "surface s()\n{\n    break;\n}\n", "3:5", "'break' outside a loop"},
        {"breaktoofar", "surface s()\n{\n    while (1) {\n        break 2;\n    }\n}\n", "4:9", "'break 2'"},
        {"nodefault", "surface s(float Ka;)\n{\n}\n", "1:17", "has no default value"},
        {"noshader", "float f() { return 1; }\n", "2:1", "no shader is defined"},
        {"illuminatehere", "surface s()\n{\n    illuminate(P) { }\n}\n", "3:5", "cannot be used in a surface"},
        {"strayerror", "#if 1\n#error stop here\n#endif\nsurface s() { }\n", "2:1", "#error stop here"},
        {"unterminatedif", "#ifdef X\nsurface s() { }\n", "1:1", "unterminated conditional"},
    };
    // SCOPED_TRACE adds the case name to each failure inside the loop, since the assertions share
    // the same lines for all the cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = dir + "/" + c.name + ".sl";
        const QString sdl = dir + "/" + c.name + ".sdl";
        writeText(source, c.source);
        // A stale output is planted first, so the check below proves that a failed compile removes
        // the old description and does not just skip writing a new one.
        writeText(sdl, "an old compiled shader");
        const ToolRun r = shaderdl({"--embed-encrypted-source", "-o", sdl, "-d", dir, source});
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(sdl));
        // The path appears in the message just as it was passed on the command line, so the
        // expected text is built from the same string.
        const QString expected = source + ":" + c.where + ": error: ";
        const int at = r.err.indexOf(expected);
        EXPECT_GE(at, 0) << "expected " << expected.toStdString() << "\n" << r.err.toStdString();
        // Only the rest of the line that holds the position is searched, so the wording cannot be
        // matched by some other error further down. The guard is needed because indexOf gives -1
        // when the position is missing.
        if (at >= 0) {
            EXPECT_TRUE(r.err.mid(at + expected.size()).section('\n', 0, 0).contains(QString::fromUtf8(c.says)))
                << r.err.toStdString();
        }
    }
    // The pattern ends in a star so that it also catches names that merely begin with an .sdl
    // part, such as a half-written output under a temporary suffix.
    EXPECT_EQ(QDir(dir).entryList({"*.sdl*"}, QDir::Files), QStringList()) << "no temporary file is left";
}

// Compiles one shader whose parameters cover the types, storage classes, arrays and default
// expressions, then compares the description with a table in declaration order. Constant
// expressions must arrive already computed, for example 2 * (1.5 + 0.5) - 1 as 3 and the dot
// product of (1, 2, 3) and (4, 5, 6) as 4 + 10 + 18 = 32. The body uses a, f and c so that
// parameters are also read and, through extern, assigned.
TEST(Shaderdl, DescribesEveryParameterInOrderWithStorageArraysAndDefaults)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("many"));
    writeText(dir + "/many.sl", R"(
surface many(
    float f = 2 * (1.5 + 0.5) - 1;
    uniform float uf = -.25e1;
    varying float vf = 1 / 4;
    color c = color "hsv" (0.5, 1, 1);
    color grey = 0.5;
    point p = point "world" (1, -2, 3e2);
    vector v = vector (1, 0, 0) ^ vector (0, 1, 0);
    normal n = normal "object" 1;
    matrix m = matrix "shader" (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    matrix ident = 1;
    string s = "a \"quoted\" text";
    string joined = concat("pre", "fix");
    float a[3] = {1, 2, PI};
    color ca[2] = {1, color (0, 0.5, 1)};
    string sa[] = {"x", "y"};
    output float o = 0;
    output varying color oc = 1;
    float angle = degrees(PI / 2);
    float notconst = u;
    color alsonot = Cs * 2;
    float dot = vector (1, 2, 3) . vector (4, 5, 6);
    float ternary = 1 > 0 ? 1 : 2;
)
{
    extern float f;
    float i;
    for (i = 0; i < 3; i += 1) {
        if (i == 1)
            continue;
        else
            f += a[i];
    }
    Ci = c;
}
)");
    const ToolRun r = shaderdl({"-o", dir + "/many.sdl", dir + "/many.sl"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const VxSlDescription d = described(dir + "/many.sdl");
    EXPECT_EQ(d.kind, VxSlKind::Surface);
    EXPECT_EQ(d.name, "many");
    EXPECT_FALSE(d.hasSource) << "embedded only when asked";

    // One row for each parameter. Array elements are laid end to end, so the two colors of ca give
    // six floats, the leading 1 spreading to 1, 1, 1. A named space is recorded beside the numbers
    // as written: c keeps (0.5, 1, 1) with "hsv" and is not converted. An unsized array takes its
    // length from its initializer, so sa has 2. A default that is not constant has constant false
    // and zeros for its value; the conditional expression of ternary counts as such, though both
    // its operands are literals.
    const struct
    {
        const char* name;
        VxSlType type;
        bool output, varying;
        int arrayLength;
        const char* space;
        bool constant;
        std::vector<float> floats;
        std::vector<std::string> strings;
    } expected[] = {
        {"f", VxSlType::Float, false, false, 0, "", true, {3}, {}},
        {"uf", VxSlType::Float, false, false, 0, "", true, {-2.5f}, {}},
        {"vf", VxSlType::Float, false, true, 0, "", true, {0.25f}, {}},
        {"c", VxSlType::Color, false, false, 0, "hsv", true, {0.5f, 1, 1}, {}},
        {"grey", VxSlType::Color, false, false, 0, "", true, {0.5f, 0.5f, 0.5f}, {}},
        {"p", VxSlType::Point, false, false, 0, "world", true, {1, -2, 300}, {}},
        {"v", VxSlType::Vector, false, false, 0, "", true, {0, 0, 1}, {}},
        {"n", VxSlType::Normal, false, false, 0, "object", true, {1, 1, 1}, {}},
        {"m",
         VxSlType::Matrix,
         false,
         false,
         0,
         "shader",
         true,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {}},
        {"ident", VxSlType::Matrix, false, false, 0, "", true, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}},
        {"s", VxSlType::String, false, false, 0, "", true, {}, {"a \"quoted\" text"}},
        {"joined", VxSlType::String, false, false, 0, "", true, {}, {"prefix"}},
        {"a", VxSlType::Float, false, false, 3, "", true, {1, 2, float(M_PI)}, {}},
        {"ca", VxSlType::Color, false, false, 2, "", true, {1, 1, 1, 0, 0.5f, 1}, {}},
        {"sa", VxSlType::String, false, false, 2, "", true, {}, {"x", "y"}},
        {"o", VxSlType::Float, true, false, 0, "", true, {0}, {}},
        {"oc", VxSlType::Color, true, true, 0, "", true, {1, 1, 1}, {}},
        {"angle", VxSlType::Float, false, false, 0, "", true, {90}, {}},
        {"notconst", VxSlType::Float, false, false, 0, "", false, {0}, {}},
        {"alsonot", VxSlType::Color, false, false, 0, "", false, {0, 0, 0}, {}},
        {"dot", VxSlType::Float, false, false, 0, "", true, {32}, {}},
        {"ternary", VxSlType::Float, false, false, 0, "", false, {0}, {}},
    };
    // The sizes must agree before the loop indexes both lists by the same i, so this check ends
    // the test when it fails.
    ASSERT_EQ(d.parameters.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const VxSlParameter& p = d.parameters[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.type, e.type);
        EXPECT_EQ(p.output, e.output);
        EXPECT_EQ(p.varying, e.varying);
        EXPECT_EQ(p.arrayLength, e.arrayLength);
        EXPECT_EQ(p.space, e.space);
        EXPECT_EQ(p.constant, e.constant);
        EXPECT_EQ(p.strings, e.strings);
        // Again a hard stop, since the loop below reads both float lists by the same index. The
        // tolerance there grows with the expected value: 1e-5 up to a magnitude of 1, and 0.003
        // for the 300 in p.
        ASSERT_EQ(p.floats.size(), e.floats.size());
        for (size_t k = 0; k < p.floats.size(); ++k)
            EXPECT_NEAR(p.floats[k], e.floats[k], 1e-5f * std::max(1.0f, std::fabs(e.floats[k])));
    }
}

// Compiles a source that leans on the preprocessor and reads the results from the parameter
// defaults, as these are visible in the description without running the shader.
TEST(Shaderdl, PreprocessesIncludesMacrosAndConditions)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("preprocess"));
    // Lies in a folder of its own, which is neither that of the source nor on the search path
    // unless -I names it. Besides macros it defines the function boost, which the shader calls.
    writeText(dir + "/include/common.h", "#pragma once\n#define HALF(x) ((x) / 2)\n#define NAME \"common\"\n"
                                         "float boost(float x) { return x * 2; }\n");
    writeText(dir + "/src/local.h", "#define LOCAL 3\n");
    writeText(dir + "/src/pre.sl", R"(#include <common.h>
#include "local.h"
#define STR(x) #x
#if defined(LOCAL) && LOCAL > 2 && !defined(MISSING)
#  define KD HALF(LOCAL)
#elif 1
#  define KD wrong
#else
#  define KD alsowrong
#endif
surface pre(float Kd = KD; string name = NAME; string word = STR(hello); \
            float spliced = 1;)
{
    Ci = boost(Kd) * Cs;
}
#ifndef MISSING
#undef LOCAL
#endif
#ifdef LOCAL
#error LOCAL should be gone
#endif
)");
    const ToolRun withInclude = shaderdl({"-I", dir + "/include", "-d", dir, dir + "/src/pre.sl"});
    ASSERT_EQ(withInclude.exitCode, 0) << withInclude.err.toStdString();
    const VxSlDescription d = described(dir + "/pre.sdl");
    ASSERT_EQ(d.parameters.size(), 4u);
    // LOCAL is 3, so the first condition holds and KD becomes HALF(LOCAL), that is ((3) / 2) =
    // 1.5. Had the #elif 1 branch been taken as well, KD would be the undeclared name wrong.
    EXPECT_EQ(d.parameters[0].floats, std::vector<float>{1.5f});
    EXPECT_EQ(d.parameters[1].strings, std::vector<std::string>{"common"});
    EXPECT_EQ(d.parameters[2].strings, std::vector<std::string>{"hello"});
    // This parameter stands after a backslash at the end of a line, so its presence shows that the
    // two lines were joined.
    EXPECT_EQ(d.parameters[3].name, "spliced");

    // Without -I the angle-bracket include is not found beside the source.
    const ToolRun without = shaderdl({"-o", dir + "/pre.sdl", dir + "/src/pre.sl"});
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_TRUE(without.err.contains(dir + "/src/pre.sl:1:10: error: cannot find include file 'common.h'"))
        << without.err.toStdString();
    // The first run left pre.sdl at this very path, so its absence shows that the failed run
    // removed it.
    EXPECT_FALSE(QFile::exists(dir + "/pre.sdl"));
}

// Checks acceptance only: the sources must compile with exit code 0, and nothing is said of the
// values they compute. A construct added to the language belongs in one of these sources.
TEST(Shaderdl, CompilesEveryStatementAndOperatorOfTheLanguage)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("language"));
    // Covers the surface side: user functions with output parameters and nested definitions,
    // compound assignments, loops, illuminance and gather with its else branch. The break 2 sits
    // inside two loops, for inside a single one it is an error, as the malformed sources show.
    writeText(dir + "/lang.sl", R"(
/* A user function with an output parameter, a nested function and a void one. */
void setTo(output float target; float value) { target = value; }
color tint(color c; uniform float k)
{
    float square(float x) { return x * x; }
    return c * square(k);
}
surface lang(uniform string map = ""; float Kd = .8; varying float stripes[2] = {0, 1};)
{
    normal Nf = faceforward(normalize(N), I);
    vector V = -normalize(I), R = reflect(I, Nf);
    point Pw = transform("world", P);
    matrix M = matrix "current" 1;
    float x = 0, y, z[4];
    color C = 0;
    setTo(y, 2);
    x += 1; x -= 0.5; x *= 3; x /= 2;
    z[0] = x < y && !(x >= y) || x == y ? 1 : x != y;
    C = mix(Cs, tint(Cs, 0.5), smoothstep(0, 1, s)) + noise(Pw) * 0.1;
    if (map != "")
        C *= color texture(map[0], s, t, "blur", 0.01);
    else if (x > 100) {
        C = color "hsv" (x, 1, 1);
    }
    while (x > 0) {
        x -= 1;
        if (x > 5)
            continue;
        for (y = 0; y < 3; y += 1) {
            if (y == 2)
                break 2;
        }
    }
    illuminance("sun", Pw, Nf, PI / 2) {
        C += Cl * max(0, normalize(L) . Nf);
    }
    gather("illuminance", P, R, 0.1, 4, "surface:Ci", C) {
        C += 0;
    } else {
        C += ambient();
    }
    float d = depth(P) + comp(M, 0, 0) + xcomp(V ^ Nf) + length(Pw) + area(P);
    printf("%f %c\n", d, C);
    Oi = Os;
    Ci = Os * C * Kd * (diffuse(Nf) + specular(Nf, V, .1) + phong(Nf, V, 20));
    return;
}
)");
    const ToolRun r = shaderdl({"-o", dir + "/lang.sdl", dir + "/lang.sl"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    // The statements that give out light are legal in a light but not in a surface, so they need a
    // source of their own. Both forms of solar, with and without arguments, are present.
    writeText(dir + "/lights.sl", R"(
light sun(float intensity = 1; output varying float __nonspecular = 0;)
{
    solar(vector "world" (0, 0, -1), 0) Cl = intensity;
    solar() Cl += 0;
    illuminate(point "shader" (0, 0, 0), vector (0, 0, 1), radians(20)) { Cl = intensity / (L . L); }
}
)");
    EXPECT_EQ(shaderdl({"-o", dir + "/lights.sdl", dir + "/lights.sl"}).exitCode, 0);
    // One source each for the remaining kinds, as every kind has its own set of global variables:
    // alpha, for example, is assigned in the imager.
    const char* const others[] = {
        "displacement bumps(float Km = 1;) { P += Km * normalize(N) * noise(P); N = calculatenormal(P); }",
        "volume fog(float distance = 1; color background = 0;) { float d = 1 - exp(-length(I) / distance); "
        "Ci = mix(Ci, background, d); Oi = mix(Oi, color 1, d); }",
        "imager paper(color bgcolor = 1;) { Ci += (1 - alpha) * bgcolor; Oi = 1; alpha = 1; }",
    };
    // The same two paths are reused, which works because writeText truncates the file before
    // writing the next source.
    for (const char* source : others) {
        writeText(dir + "/other.sl", source);
        const ToolRun o = shaderdl({"-o", dir + "/other.sdl", dir + "/other.sl"});
        EXPECT_EQ(o.exitCode, 0) << source << "\n" << o.err.toStdString();
    }
}

// Returns text joined to itself count times, or an empty array when count is 0.
QByteArray repeated(const char* text, int count)
{
    QByteArray r;
    for (int i = 0; i < count; ++i)
        r += text;
    return r;
}

// Generated sources that once overflowed the stack or the memory: each is
// compiled, or refused with one error at its place, in a moment.
TEST(Shaderdl, BoundsNestingChainsAndMacroExpansions)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("bounds"));
    QByteArray doubling = "#define A0 x\n";
    for (int i = 1; i <= 30; ++i)
        doubling += "#define A" + QByteArray::number(i) + " A" + QByteArray::number(i - 1) + " A" +
                    QByteArray::number(i - 1) + "\n";
    doubling += "surface t()\n{\n    A30;\n}\n";
    // The cases come in contrasting shapes. A conditional nested in its middle operand must be
    // refused, while the same number chained through the last operand must compile, as must 100000
    // chained assignments. Macro arguments meet two separate limits, one on the size of the
    // expansion and one on its depth, each with its own message. Where only a line is given, the
    // column is left open because it depends on the limit.
    const struct
    {
        const char* name;
        QByteArray source;
        const char* where; // line:column, or empty when the source compiles
        const char* says;
    } cases[] = {
        {"deepconditional",
         "surface t()\n{\n    Ci = " + repeated("s ? ", 20000) + "1" + repeated(" : 0", 20000) + ";\n}\n",
         "3:", "nesting too deep"},
        {"longassignment", "surface t()\n{\n    float a = 0;\n    a = " + repeated("a = ", 100000) + "1;\n}\n", "", ""},
        {"longconditionalchain", "surface t()\n{\n    Ci = " + repeated("s > 0.5 ? 1 : ", 20000) + "0;\n}\n", "", ""},
        {"doublingmacro", doubling, "34:5", "macro expansion too large"},
        {"nestedarguments",
         "#define F(x) x\nsurface t()\n{\n    Ci = " + repeated("F(", 100000) + "1" + repeated(")", 100000) + ";\n}\n",
         "4:10", "macro expansion too large"},
        {"deepmacroarguments",
         "#define F(x) x\nsurface t()\n{\n    Ci = " + repeated("F(", 300) + "1" + repeated(")", 300) + ";\n}\n",
         "4:", "macro expansion nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = dir + "/" + c.name + ".sl";
        const QString sdl = dir + "/" + c.name + ".sdl";
        writeText(source, c.source);
        const ToolRun r = shaderdl({"-o", sdl, source});
        // An empty place marks a source that has to compile, so the checks for errors are skipped.
        if (!*c.where) {
            // The output is cut to its first 2000 characters, since a message about such a source
            // could be huge.
            EXPECT_EQ(r.exitCode, 0) << r.err.left(2000).toStdString();
            EXPECT_TRUE(QFile::exists(sdl));
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.err.left(2000).toStdString();
        EXPECT_FALSE(QFile::exists(sdl));
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        // Two lines mean the one error and the closing summary. More would show that the compiler
        // went on reporting after it had given up. The lines are indexed next, hence the ASSERT.
        ASSERT_EQ(lines.size(), 2) << r.err.left(2000).toStdString();
        const QString expected = source + ":" + c.where;
        EXPECT_TRUE(lines[0].startsWith(expected)) << lines[0].left(200).toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral(": error: ") + c.says)) << lines[0].left(200).toStdString();
    }
}

// Both sources hold far more than twenty errors, so the output must have the same length for each,
// whatever the kind of error.
TEST(Shaderdl, StopsAfterTwentyErrors)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("manyerrors"));
    // 20 KB of bytes from a fixed linear congruential generator.
    QByteArray noise;
    uint32_t state = 12345;
    // The unsigned state wraps modulo 2^32 by definition, and the fixed seed gives the same bytes
    // on every run and platform. The top byte is taken because the low bits of such a generator
    // repeat with short periods.
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        noise += char(state >> 24);
    }
    // A hundred different names are used, so each line is an error of its own even if a repeated
    // name were reported once.
    QByteArray wrong = "surface t()\n{\n";
    for (int i = 0; i < 100; ++i)
        wrong += "    Ci = nothing" + QByteArray::number(i) + ";\n";
    wrong += "}\n";
    for (const auto& [name, text] : {std::pair<const char*, QByteArray>{"noise", noise}, {"undeclared", wrong}}) {
        SCOPED_TRACE(name);
        const QString source = dir + "/" + name + ".sl";
        writeText(source, text);
        const ToolRun r = shaderdl({"-o", dir + "/" + name + ".sdl", source});
        EXPECT_EQ(r.exitCode, 1);
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        // 20 errors, the one that says so, and the summary.
        ASSERT_EQ(lines.size(), 22) << r.err.left(3000).toStdString();
        // The closing summary is the line without the error mark, which leaves 21 of the 22. The
        // notice of stopping comes right after the twenty errors, at index 20.
        EXPECT_EQ(lines.filter(": error: ").size(), 21);
        EXPECT_TRUE(lines[20].endsWith(QStringLiteral(": error: too many errors, stopping")))
            << lines[20].toStdString();
    }
}

// With -d and no -o, the output takes the base name of the source, so src/glow.sl becomes
// out/glow.sdl.
TEST(Shaderdl, NamesTheDescriptionAfterTheSourceInTheFolderOfMinusD)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("naming"));
    writeText(dir + "/src/glow.sl", "surface glow(float gain = 2;) { Ci = gain * Cs; }\n");
    // writeText made the src folder but nothing has made out yet, so this run shows that the tool
    // does not create the folder itself.
    const ToolRun r = shaderdl({"--embed-encrypted-source", "-d", dir + "/out", dir + "/src/glow.sl"});
    ASSERT_EQ(r.exitCode, 1) << "the folder of -d must exist";
    QDir().mkpath(dir + "/out");
    const ToolRun ok = shaderdl({"--embed-encrypted-source", "-d", dir + "/out", dir + "/src/glow.sl"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    const VxSlDescription d = described(dir + "/out/glow.sdl");
    EXPECT_TRUE(d.hasSource);
    // The source must come back byte for byte in plain form, although it was embedded with the
    // encrypting option.
    EXPECT_EQ(QByteArray::fromStdString(d.source), readText(dir + "/src/glow.sl"));
    // A missing source and an unknown option are errors of usage, told apart from compile errors
    // by the code 2.
    EXPECT_EQ(shaderdl({}).exitCode, 2);
    EXPECT_EQ(shaderdl({"-x", dir + "/src/glow.sl"}).exitCode, 2);
}

} // namespace
