// The shading language as the VM runs it, over a batch of four points whose
// s is 0, 0.25, 0.5 and 0.75 (t = 1 - s): each case's Ci against values
// worked out by hand from the language's definitions.

#include "shadingsupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

namespace {

// Has to be the size of the array shadeFourPoints returns, or run() does not compile.
constexpr int Lanes = 4;
using vxshading::Rgb;

// One shader and its expected colour as a function of s alone, since t is 1 - s and the other
// inputs are fixed.
struct Case
{
    const char* what;
    std::string source; // a whole shader; defaults to "surface t() { <body> }" when it has no "surface"
    std::function<Rgb(double s)> want;
};

// The reference for smoothstep, in double. From 0.2 to 0.6, x = 0.5 gives t = 0.75 and 0.5625 *
// 1.5 = 0.84375. When lo equals hi one of the two early returns is taken, so the division by zero
// is not reached.
double smooth(double lo, double hi, double x)
{
    if (x < lo)
        return 0;
    if (x >= hi)
        return 1;
    const double t = (x - lo) / (hi - lo);
    return t * t * (3 - 2 * t);
}

// Runs the shader (a body, or a whole shader) over the four points; Ci at each.
std::array<Rgb, Lanes> run(const std::string& text, vxshading::TestServices& services)
{
    // The word is looked for anywhere in the text, not just at its start, because a whole shader
    // may define functions first. A body must therefore not contain it, even in a string.
    return vxshading::shadeFourPoints(
        text.find("surface") == std::string::npos ? "surface t() {\n" + text + "\n}\n" : text, services);
}

// The four points run as one batch, so where a condition differs between them, a case also shows
// that a branch, break or return taken at one point leaves the values at the others alone.
TEST(SlvmLanguage, ExpressionsStatementsAndFunctionsGiveTheirValuesAtEveryPoint)
{
    const double pi = M_PI;
    const std::vector<Case> cases = {
        {"a colour of s", "Ci = color(s, 2 * s, 3);",
         [](double s) {
             return Rgb{s, 2 * s, 3};
         }},
        {"mix and arithmetic on colours", "Ci = mix(color 0, color 1, s) * 2 - 1;",
         [](double s) {
             // At s = 0 this is -1: Ci is not clamped to the range of a displayable colour.
             return Rgb{2 * s - 1, 2 * s - 1, 2 * s - 1};
         }},
        {"smoothstep", "float x = smoothstep(0.2, 0.6, s); Ci = x;",
         [](double s) {
             return Rgb{smooth(0.2, 0.6, s), smooth(0.2, 0.6, s), smooth(0.2, 0.6, s)};
         }},
        {"pow exp sqrt", "Ci = color(pow(2, s), exp(s), sqrt(s));",
         [](double s) {
             return Rgb{std::pow(2, s), std::exp(s), std::sqrt(s)};
         }},
        {"trigonometry in degrees", "Ci = color(sin(radians(90 * s)), cos(PI * s), atan(1, 1));",
         [=](double s) {
             return Rgb{std::sin(pi / 2 * s), std::cos(pi * s), pi / 4};
         }},
        {"mod floor ceil clamp step",
         "Ci = color(mod(-s, 0.5), floor(s * 3) + ceil(s * 3), clamp(s, 0.3, 0.6) + step(0.5, s));",
         [](double s) {
             // The language's mod rounds down, unlike C's fmod: at s = 0.25, mod(-0.25, 0.5) is
             // -0.25 + 0.5 = 0.25. At s = 0.5 step(0.5, s) is already 1.
             return Rgb{-s - 0.5 * std::floor(-s / 0.5), std::floor(s * 3) + std::ceil(s * 3),
                        std::min(std::max(s, 0.3), 0.6) + (s < 0.5 ? 0 : 1)};
         }},
        {"varying if and else", "if (s < 0.4) Ci = 1; else Ci = color(2, 3, 4);",
         [](double s) {
             return s < 0.4 ? Rgb{1, 1, 1} : Rgb{2, 3, 4};
         }},
        {"nested varying conditions", "if (s > 0.1) { if (s > 0.6) Ci = 3; else Ci = 2; } else Ci = 1;",
         [](double s) {
             // The inner else must reach only points that passed the outer test: s = 0 gives 1,
             // 0.25 and 0.5 give 2, 0.75 gives 3.
             return s > 0.6 ? Rgb{3, 3, 3} : s > 0.1 ? Rgb{2, 2, 2} : Rgb{1, 1, 1};
         }},
        {"a while loop left by a varying break",
         "float i = 0, n = 0; while (i < 10) { i += 1; if (i > s * 8) break; n += 1; } Ci = n;",
         [](double s) {
             // The points leave at different turns. At s = 0.25 the limit is 2, so i = 1 and 2 are
             // counted and i = 3 breaks, giving 2. The 1e-9 keeps rounding from taking floor one
             // too low.
             const double n = std::floor(s * 8 + 1e-9);
             return Rgb{n, n, n};
         }},
        {"a for loop with continue",
         "float i, n = 0; for (i = 0; i < 6; i += 1) { if (mod(i, 2) == 0) continue; n += i; } Ci = n;",
         [](double) {
             // Adds 1 + 3 + 5. The continue still has to run the loop's increment, or i would stay
             // at 0.
             return Rgb{9, 9, 9};
         }},
        {"a varying continue",
         "float i, n = 0; for (i = 0; i < 4; i += 1) { if (i < s * 4) continue; n += 1; } Ci = n;",
         [](double s) {
             // At s = 0.5 the turns i = 0 and 1 are skipped at that point only, leaving n = 2.
             const double n = 4 - std::ceil(s * 4 - 1e-9);
             return Rgb{n, n, n};
         }},
        {"a user function with an output parameter and a varying return",
         "float f(float x; output float y) { y = x * 2; if (x > 0.3) return 1; return 2; }\n"
         "surface t() { float y; float r = f(s, y); Ci = color(r, y, 0); }",
         [](double s) {
             // y is set before either return, so it is 2 * s at each point, while a point that
             // returned 1 must not be overwritten by the later return 2.
             return Rgb{s > 0.3 ? 1.0 : 2.0, 2 * s, 0};
         }},
        {"functions calling functions",
         "float sq(float x) { return x * x; }\nfloat quad(float x) { return sq(sq(x)); }\n"
         "surface t() { Ci = quad(s + 1); }",
         [](double s) {
             const double v = std::pow(s + 1, 4);
             return Rgb{v, v, v};
         }},
        {"dot cross length",
         "vector a = vector(1, 2, 3); vector b = vector(s, 1, 0); Ci = color(a . b, length(a ^ b), 0);",
         [](double s) {
             // The cross product is (-3, 3 * s, 1 - 2 * s), whose squares are summed here.
             return Rgb{s + 2, std::sqrt(9 + 9 * s * s + (1 - 2 * s) * (1 - 2 * s)), 0};
         }},
        {"normalize and components",
         "vector v = normalize(vector(3, 4, 0)); Ci = color(xcomp(v), ycomp(v), comp(v, 2));",
         [](double) {
             return Rgb{0.6, 0.8, 0};
         }},
        {"setcomp", "color c = 0; setcomp(c, 1, s); setxcomp(c, 2); Ci = c;",
         [](double s) {
             return Rgb{2, s, 0};
         }},
        {"the conditional operator", "Ci = s > 0.3 ? color(1, 0, 0) : color(0, 1, 0);",
         [](double s) {
             return s > 0.3 ? Rgb{1, 0, 0} : Rgb{0, 1, 0};
         }},
        {"logical operators", "Ci = (s > 0.1 && s < 0.6) || s == 0.75;",
         [](double s) {
             // The equality at s = 0.75 is exact, as the value has an exact binary form; it makes
             // the last point true although the range test fails there.
             const double v = (s > 0.1 && s < 0.6) || s == 0.75;
             return Rgb{v, v, v};
         }},
        {"min max with several arguments", "Ci = color(min(0.5, s, 0.6), max(s, 0.2, 0.1), abs(s - 0.5));",
         [](double s) {
             return Rgb{std::min(0.5, s), std::max(s, 0.2), std::fabs(s - 0.5)};
         }},
        {"reflect and faceforward",
         "vector r = reflect(vector(1, -1, 0), vector(0, 1, 0)); "
         "normal n = faceforward(normal(0, 0, 1), vector(0, 0, 1), normal(0, 0, 1)); "
         "Ci = color(xcomp(r) + ycomp(r), zcomp(n), 0);",
         [](double) {
             // The reflection is I - 2 * (I . N) * N = (1, 1, 0), so x + y = 2. The normal is
             // turned to z = -1 because it points the same way as the incident vector.
             return Rgb{2, -1, 0};
         }},
        {"transform between named spaces", "Ci = color transform(\"myspace\", point(s, 0, 0));",
         [](double s) {
             // Going into the space undoes its translation by (1, 2, 3); the next case goes the
             // other way and adds it.
             return Rgb{s - 1, -2, -3};
         }},
        {"transform from a space to another", "Ci = color transform(\"myspace\", \"world\", point(s, 0, 0));",
         [](double s) {
             return Rgb{s + 1, 2, 3};
         }},
        {"vectors do not translate", "Ci = color vtransform(\"myspace\", vector(s, 0, 0));",
         [](double s) {
             return Rgb{s, 0, 0};
         }},
        {"a point given in a space", "Ci = color(point \"myspace\" (0, 0, 0));",
         [](double) {
             return Rgb{1, 2, 3};
         }},
        {"matrices",
         "matrix m = matrix(2, 0, 0, 0,  0, 3, 0, 0,  0, 0, 4, 0,  1, 1, 1, 1); "
         "Ci = color transform(m, point(s, 1, 1));",
         [](double s) {
             // Points are row vectors, so the translation is the matrix's last row: (2 * s + 1, 3
             // + 1, 4 + 1).
             return Rgb{2 * s + 1, 4, 5};
         }},
        {"depth", "Ci = depth(point(0, 0, 10 * s));",
         [](double s) {
             return Rgb{s, s, s};
         }},
        {"strings compare, concatenate and match",
         "string a = concat(\"ab\", \"cd\"); if (a == \"abcd\" && match(\"b.d\", a) && !match(\"^d\", a)) Ci = 1;",
         [](double) {
             return Rgb{1, 1, 1};
         }},
        {"format", "string f = format(\"%g-%s-%d\", 1.5, \"x\", 3.7); if (f == \"1.5-x-3\") Ci = 1;",
         [](double) {
             // %d drops the fraction, so 3.7 prints as 3.
             return Rgb{1, 1, 1};
         }},
        {"texture at s and t", "surface t(string map = \"m\") { Ci = color texture(map); }",
         [](double s) {
             return Rgb{s, 1 - s, 0};
         }},
        {"a float texture is its first channel", "surface t(string map = \"m\") { Ci = float texture(map, 0.5, s); }",
         [](double) {
             // The lookup is at s = 0.5 whatever the point, and the shader's s goes into the
             // second coordinate, which the first channel does not show.
             return Rgb{0.5, 0.5, 0.5};
         }},
        {"illuminance over every light", "illuminance(P) Ci += Cl;",
         [](double) {
             // The key and fill lights add up to (1, 1, 0); the ambient light has no direction and
             // is left out, or blue would not be 0.
             return Rgb{1, 1, 0};
         }},
        {"illuminance in a cone", "illuminance(P, N, PI / 2) Ci += Cl;",
         [](double) {
             // The fill light's L points along -z, at an angle of PI from N and so outside the
             // cone.
             return Rgb{1, 0, 0};
         }},
        {"illuminance of a category", "illuminance(\"fill\", P) Ci += Cl * (L . vector(0, 0, -1));",
         [](double) {
             // L keeps its length of 2 in the loop, so the dot product is 2 rather than 1.
             return Rgb{0, 2, 0};
         }},
        {"illuminance outside a category", "illuminance(\"-fill\", P) Ci += Cl;",
         [](double) {
             return Rgb{1, 0, 0};
         }},
        {"ambient and diffuse", "Ci = ambient() + diffuse(N);",
         [](double) {
             // Ambient gives (0.5, 0, 0.5), and the key light, straight along N, adds (1, 0, 0).
             // The fill light is behind the surface and adds nothing.
             return Rgb{1.5, 0, 0.5};
         }},
        {"specular in the highlight's direction", "Ci = specular(N, vector(0, 0, 1), 0.1);",
         [](double) {
             // The view and the key light both lie along N, so the half vector is N and the
             // highlight is 1 at any roughness.
             return Rgb{1, 0, 0};
         }},
    };
    vxshading::TestServices services;
    // A key light above (L towards it), a fill light below of twice the length, an ambient one.
    services.lightList = {{"key,spec", {1, 0, 0}, {0, 0, 1}, false},
                          {"fill", {0, 1, 0}, {0, 0, -2}, false},
                          {"", {0.5f, 0, 0.5f}, {0, 0, 0}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = run(c.source, services);
        for (int i = 0; i < Lanes; ++i) {
            const Rgb want = c.want(0.25 * i);
            // The VM works in float and the expected values in double, hence a tolerance instead
            // of equality.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[size_t(i)][size_t(k)], want[size_t(k)], 1e-5)
                    << "s = " << 0.25 * i << ", channel " << k;
        }
    }
}

TEST(SlvmLanguage, PrintfSaysItsValuesOnce)
{
    vxshading::TestServices services;
    // The doubled backslash hands the shader compiler the two characters of its own newline
    // escape, which has to come out as a real newline below.
    run("printf(\"v=%.2f %s\\n\", 0.25, \"ok\"); Ci = 1;", services);
    ASSERT_EQ(services.printed.size(), 1u);
    EXPECT_EQ(services.printed[0], "v=0.25 ok\n");
}

TEST(SlvmLanguage, NoiseStaysInItsRangeRepeatsAndIsHalfAtTheLattice)
{
    double lo = 1, hi = 0, sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        // x runs to about 274, past one period of 256, while y and z cycle through 97 and 31
        // values, so their pairs repeat only after 3007 samples. Adding 256 costs x some low bits,
        // so the repeat is compared with a tolerance.
        const float x = 0.0137f * float(i), y = 0.731f * float(i % 97), z = 0.173f * float(i % 31);
        const float v = vxSlNoise(x, y, z);
        lo = std::min(lo, double(v));
        hi = std::max(hi, double(v));
        sum += v;
        // Perlin noise is periodic over 256 in each dimension.
        EXPECT_NEAR(vxSlNoise(x + 256, y, z), v, 1e-3);
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    EXPECT_LT(lo, 0.25); // it spreads over its range
    EXPECT_GT(hi, 0.75);
    EXPECT_NEAR(sum / n, 0.5, 0.02);
    // Gradient noise is 0 at whole coordinates, which becomes 0.5 in the range 0 to 1. Negative k
    // checks the lattice below zero too.
    for (int k = -3; k < 4; ++k)
        EXPECT_FLOAT_EQ(vxSlNoise(float(k), float(2 * k), 5), 0.5f);
    // cellnoise: one value over each unit cell, others elsewhere.
    EXPECT_EQ(vxSlCellNoise(1.1f, 2.2f, 3.3f, 0), vxSlCellNoise(1.9f, 2.7f, 3.01f, 0));
    // Only x changes cell here, from 1 to 2, while the pair above stays within cell (1, 2, 3).
    EXPECT_NE(vxSlCellNoise(1.1f, 2.2f, 3.3f, 0), vxSlCellNoise(2.1f, 2.2f, 3.3f, 0));
}

} // namespace
