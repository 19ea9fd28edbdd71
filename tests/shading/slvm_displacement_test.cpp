// Displacement shaders that move P, rendered: the silhouettes and depths of
// displaced spheres and patches against their perspective projections
// computed by hand, the displacement bound, the standard bumpy, and images
// that do not depend on the threads or buckets that made them.

#include "ribrender_support.h"
#include "shadingsupport.h"
#include "sl/slcompiler.h"
#include "testsupport.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// 128 pixels over a field of view of 40 degrees, 4 x 4 samples through a one-pixel box.
constexpr int Size = 128;
constexpr double Fov = 40;

// The radius in pixels of a sphere of radius r centred on the axis at distance z:
// its silhouette is the cone of half-angle asin(r / z), tan of which is the
// screen radius, and tan(fov / 2) of the screen is half the image.
double silhouette(double r, double z)
{
    const double a = std::asin(r / z);
    return std::tan(a) / std::tan(Fov / 2 * M_PI / 180) * (Size / 2.0);
}

class Displacement : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = vxtest::makeTempDir(QStringLiteral("displace")).toStdString();
        install("grow", "displacement grow(float d = 0.1) { P += d * normalize(N); N = calculatenormal(P); }");
        // Moves P, leaves N: the normal comes from the displaced surface.
        install("lift", "displacement lift(float d = 0.1) { P += d * normalize(N); }");
        // Sets N only: a bump, which leaves the surface where it is.
        install("tilt", "displacement tilt() { N = normalize(N + vector(0.3, 0, 0)); }");
        // Sends P to infinity, where the surface cannot go.
        install("away", "displacement away(float k = 1000) { P += vector(exp(k), 0, 0); }");
    }

    void install(const std::string& name, const std::string& source)
    {
        const VxSlCompileResult r = vxSlCompileText(dir + "/" + name + ".sl", source, {}, true);
        ASSERT_TRUE(r.ok) << (r.diagnostics.empty() ? "" : r.diagnostics[0].format());
        vxshading::writeFile(dir + "/" + name + ".sdl", vxSlWriteDescription(r.description));
    }

    std::string prologue(const std::string& extra = "") const
    {
        return "Option \"searchpath\" \"shader\" [\"" + dir + ":" + VX_HOME_DIR + "/shaders\"]\n" +
               "Option \"searchpath\" \"texture\" [\"" + dir + "\"]\nFormat " + std::to_string(Size) + " " +
               std::to_string(Size) + " 1\nProjection \"perspective\" \"fov\" [" + std::to_string(Fov) +
               "]\nPixelSamples 4 4\nPixelFilter \"box\" 1 1\n" + extra;
    }

    vxribrender::Picture render(const std::string& world, std::vector<std::string>& errors,
                                const std::string& extra = "", const std::string& surface = "constant")
    {
        return vxribrender::render(prologue(extra), world, errors, surface, "rgbaz");
    }

    // A map of one height everywhere.
    void evenMap(const std::string& name, float value)
    {
        const std::vector<float> texels(8 * 8, value);
        auto out = OIIO::ImageOutput::create(dir + "/" + name);
        ASSERT_TRUE(out && out->open(dir + "/" + name, OIIO::ImageSpec(8, 8, 1, OIIO::TypeDesc::FLOAT)));
        out->write_image(OIIO::TypeDesc::FLOAT, texels.data());
        out->close();
    }

    std::string dir;
    vxshading::BuildHome home;
};

double radius(const vxribrender::Picture& p) { return std::sqrt(p.coverage() / M_PI); }

TEST_F(Displacement, ASphereDisplacedByAConstantGrowsItsSilhouetteUpToItsBound)
{
    const std::string ball = "Attribute \"identifier\" \"name\" [\"ball\"]\n";
    struct Case
    {
        const char* what;
        std::string world;
        double r;          // the displaced sphere's radius
        const char* warns; // a part of the one warning, or null for none
    } cases[] = {
        {"not displaced", "Sphere 1 -1 1 360\n", 1, nullptr},
        {"by 0.1 within its bound",
         "Attribute \"displacementbound\" \"sphere\" [0.2]\nDisplacement \"grow\"\n"
         "Sphere 1 -1 1 360\n",
         1.1, nullptr},
        {"by 0.25 without a bound", "Displacement \"grow\" \"float d\" [0.25]\nSphere 1 -1 1 360\n", 1.25, nullptr},
        {"inwards by 0.2",
         "Attribute \"displacementbound\" \"sphere\" [0.3]\nDisplacement \"grow\" \"float d\" [-0.2]\n"
         "Sphere 1 -1 1 360\n",
         0.8, nullptr},
        {"moving P only, its normal from the displaced surface",
         "Attribute \"displacementbound\" \"sphere\" [0.2]\nDisplacement \"lift\"\nSphere 1 -1 1 360\n", 1.1, nullptr},
        {"beyond its bound of 0.05",
         ball + "Attribute \"displacementbound\" \"sphere\" [0.05]\n"
                "Displacement \"grow\"\nSphere 1 -1 1 360\n",
         1.05,
         "Displacement \"grow\" moves \"ball\" by up to 0.1, beyond its \"displacementbound\" of 0.05: the "
         "displacement is clamped to the bound"},
        // The sphere of radius 0.5 scaled by 2: a bound of 0.04 in object space is 0.08 in the world.
        {"beyond a bound in object space",
         ball + "Attribute \"displacementbound\" \"sphere\" [0.04]\n"
                "Displacement \"grow\"\nScale 2 2 2\nSphere 0.5 -0.5 0.5 360\n",
         1.08, "\"displacementbound\" of 0.04: the displacement is clamped"},
        {"beyond a bound in world space",
         ball + "Attribute \"displacementbound\" \"sphere\" [0.04] \"coordinatesystem\" [\"world\"]\n"
                "Displacement \"grow\"\nScale 2 2 2\nSphere 0.5 -0.5 0.5 360\n",
         1.04, "\"displacementbound\" of 0.04: the displacement is clamped"},
        {"by a bound in a coordinate system that is not there",
         ball + "Attribute \"displacementbound\" \"sphere\" [0.3] \"coordinatesystem\" [\"nowhere\"]\n"
                "Displacement \"grow\"\nSphere 1 -1 1 360\n",
         1.1, "no coordinate system \"nowhere\" for \"ball\", \"object\" is used"},
        {"by a bound of 0",
         ball + "Attribute \"displacementbound\" \"sphere\" [0]\nDisplacement \"grow\"\n"
                "Sphere 1 -1 1 360\n",
         1, "of 0: the displacement is clamped"},
        {"setting N only", "Displacement \"tilt\"\nSphere 1 -1 1 360\n", 1, nullptr},
        {"to infinity, which leaves it where it was", "Displacement \"away\"\nSphere 1 -1 1 360\n", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const vxribrender::Picture p = render("Translate 0 0 5\n" + c.world, errors);
        ASSERT_EQ(p.width, Size);
        if (c.warns) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(c.warns), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        // The coverage of a disc of that radius, to within a tenth of a pixel of radius.
        EXPECT_NEAR(radius(p), silhouette(c.r, 5), 0.1);
    }
}

// A square of side 2 facing the camera at depth 5, its normal (dP/du x dP/dv)
// along +z, away from the camera: displaced by d it lies at depth 5 + d, and
// its side in pixels is 2 / (5 + d) of the screen's tan(fov / 2) per half image.
TEST_F(Displacement, APatchAndAMeshMoveAlongTheirNormals)
{
    struct Case
    {
        const char* what;
        std::string surface;
        double d;
    } cases[] = {
        {"a bilinear patch", "Patch \"bilinear\" \"P\" [-1 -1 5  1 -1 5  -1 1 5  1 1 5]\n", 1},
        {"a polygon mesh", "PointsPolygons [4] [0 1 3 2] \"P\" [-1 -1 5  1 -1 5  -1 1 5  1 1 5]\n", -1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> errors;
        const vxribrender::Picture flat = render(c.surface, errors);
        const vxribrender::Picture moved =
            render("Attribute \"displacementbound\" \"sphere\" [2]\nDisplacement \"grow\" \"float d\" [" +
                       std::to_string(c.d) + "]\n" + c.surface,
                   errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        const double half = Size / 2.0 / std::tan(Fov / 2 * M_PI / 180);
        for (const auto& [p, z] : {std::make_pair(&flat, 5.0), std::make_pair(&moved, 5.0 + c.d)}) {
            const double side = 2 * half / z;
            EXPECT_NEAR(p->coverage(), side * side, 2 * side) << z;
        }
    }
}

TEST_F(Displacement, TheStandardBumpyMovesTheSilhouetteByItsHeights)
{
    evenMap("half.tif", 0.5f);
    const std::string bound = "Attribute \"displacementbound\" \"sphere\" [0.5]\n";
    std::vector<std::string> errors;
    // Km 0.4 times the height 0.5: the sphere grows by 0.2.
    const vxribrender::Picture grown =
        render("Translate 0 0 5\n" + bound +
                   "Displacement \"bumpy\" \"float Km\" [0.4] \"string texturename\" [\"half.tif\"]\n"
                   "Sphere 1 -1 1 360\n",
               errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_NEAR(radius(grown), silhouette(1.2, 5), 0.1);
}

// The built-in bumpy, which runs for the shipped one, against bumpy's own
// source compiled as a user's shader (a comment added, so that it is not the
// shipped one), which the VM runs: the same image, over heights rising along s.
TEST_F(Displacement, TheBuiltInBumpyDisplacesAsItsCompiledSource)
{
    std::vector<float> ramp(16 * 16);
    for (size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = float(k % 16) / 16;
    {
        auto out = OIIO::ImageOutput::create(dir + "/ramp.tif");
        ASSERT_TRUE(out && out->open(dir + "/ramp.tif", OIIO::ImageSpec(16, 16, 1, OIIO::TypeDesc::FLOAT)));
        out->write_image(OIIO::TypeDesc::FLOAT, ramp.data());
        out->close();
    }
    const std::string world = "LightSource \"distantlight\" 1 \"from\" [0 0 0] \"to\" [1 -1 3]\n"
                              "Attribute \"displacementbound\" \"sphere\" [0.3]\n"
                              "Displacement \"bumpy\" \"float Km\" [0.3] \"string texturename\" [\"ramp.tif\"]\n"
                              "Translate 0 0 5\nSphere 1 -1 1 360\n";
    std::vector<std::string> errors;
    const vxribrender::Picture builtIn = render(world, errors, "", "matte");
    std::ifstream in(std::string(VX_HOME_DIR) + "/shaders/bumpy.sl");
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(source.empty());
    install("bumpy", source + "\n// a user's copy\n");
    const vxribrender::Picture compiled = render(world, errors, "", "matte");
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(builtIn.rgba.size(), compiled.rgba.size());
    double worst = 0;
    for (size_t k = 0; k < builtIn.rgba.size(); ++k)
        worst = std::max(worst, std::fabs(double(builtIn.rgba[k]) - double(compiled.rgba[k])));
    EXPECT_LE(worst, 1e-4);
    // It moved: wider than the sphere, narrower than its heights' most.
    EXPECT_GT(radius(builtIn), silhouette(1, 5) + 1);
    EXPECT_LT(radius(builtIn), silhouette(1.3, 5));
}

// Where bumpy's heights are all 0 nothing moves: the image is the one of the
// sphere without it, shaded by a light so that its normals show.
TEST_F(Displacement, BumpyOfNoHeightLeavesTheImageAsItWas)
{
    evenMap("zero.tif", 0.0f);
    const std::string light = "LightSource \"distantlight\" 1 \"from\" [0 0 0] \"to\" [1 -1 3]\n"
                              "LightSource \"ambientlight\" 2 \"intensity\" [0.1]\n";
    std::vector<std::string> errors;
    const vxribrender::Picture plain = render(light + "Translate 0 0 5\nSphere 1 -1 1 360\n", errors, "", "matte");
    for (const char* bumpy : {"Displacement \"bumpy\" \"float Km\" [0] \"string texturename\" [\"zero.tif\"]\n",
                              "Displacement \"bumpy\" \"float Km\" [3] \"string texturename\" [\"zero.tif\"]\n"}) {
        SCOPED_TRACE(bumpy);
        const vxribrender::Picture bumped = render(light + "Attribute \"displacementbound\" \"sphere\" [1]\n" + bumpy +
                                                       "Translate 0 0 5\nSphere 1 -1 1 360\n",
                                                   errors, "", "matte");
        EXPECT_TRUE(errors.empty()) << errors.front();
        ASSERT_EQ(bumped.rgba.size(), plain.rgba.size());
        double worst = 0;
        for (size_t k = 0; k < plain.rgba.size(); ++k)
            worst = std::max(worst, std::fabs(double(plain.rgba[k]) - double(bumped.rgba[k])));
        EXPECT_LE(worst, 1e-4);
        EXPECT_DOUBLE_EQ(bumped.coverage(), plain.coverage());
    }
}

TEST_F(Displacement, TheImageIsTheSameAtAnyThreadCountAndBucketSize)
{
    const std::string world = "LightSource \"distantlight\" 1 \"from\" [0 0 0] \"to\" [1 -1 3]\n"
                              "Attribute \"displacementbound\" \"sphere\" [0.3]\n"
                              "Displacement \"grow\" \"float d\" [0.3]\nTranslate 0 0 5\nSphere 1 -1 1 360\n"
                              "Patch \"bilinear\" \"P\" [-3 -3 3  0 -3 3  -3 0 3  0 0 3]\n";
    std::vector<std::string> errors;
    const vxribrender::Picture one =
        render(world, errors, "Option \"limits\" \"threads\" [1] \"bucketsize\" [16 16]\n", "matte");
    const vxribrender::Picture many =
        render(world, errors, "Option \"limits\" \"threads\" [4] \"bucketsize\" [7 5]\n", "matte");
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(one.rgba.size(), many.rgba.size());
    EXPECT_TRUE(one.rgba == many.rgba);
    EXPECT_GT(one.coverage(), 1000);
}

} // namespace
