/*
 * Each test makes Vx3DelightDll calls inside ribOf, which starts a fresh RIB context and returns
 * the text after the header, and checks that text. Two tests walk tables that pair a group of
 * calls with the exact RIB expected, so spacing, quoting and line ends count as much as the
 * values. The other two read the text themselves: one parses floats back to compare their bits,
 * one counts lines in a long output. As every case has its own context, declarations and light
 * numbers from one case do not reach the next.
 */
#include "ribsupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

using vx3dtest::ribOf;

namespace {

// Matches none of the five Vi filters that have a RIB name, so the case that passes it expects a
// comment line in place of the request.
float unknownFilter(float, float, float, float) { return 1.0f; }
// Wanted for its address alone: the cases that pass it expect the writer to leave it out, as a
// function pointer has no RIB form.
void displayCallback() {}

// The lambdas stored in calls capture nothing, which is why the data they use has to be static in
// the tests below.
struct RibCase
{
    const char* what;
    std::function<void(Vx3DelightDll&)> calls;
    // Compared whole, so an extra line or a missing newline at the end fails the case too.
    std::string expected;
};

TEST(VxRibWriter, WritesEachRequestAsStandardRib)
{
    // Parameter values go in by address, a single integer just like an array; the writer learns
    // how many to read from the token's declaration.
    static int threads = 4;
    static int bucket[2] = {16, 32};
    static int one = 1;
    static float half[2] = {0.5f, 0.25f};
    static float kd = 0.8f;
    // The g ends the hexadecimal escape before it, which would otherwise take in further hex
    // digits. In RIB the control characters come out as three octal digits: 0x01 as \001 and 0x7f,
    // which is 127, as \177.
    static const char* awkward = "a\"b\\c\nd\te\x01g\x7f";
    static const char* names[2] = {"x.tex", "y.tex"};
    // Used in two ways: a parameter takes the address of this variable, as for a string, while
    // ViReadArchive takes the pointer itself.
    static void* callback = reinterpret_cast<void*>(&displayCallback);
    static const char* fileName = "out.tif";
    static float fov = 45.0f;
    static const char* keyName = "key";
    static float intensity = 2.0f;
    // Not symmetric, so a transposed matrix would show: the row 0.5 -1 4 1 has to come last in the
    // text.
    static float matrix[4][4] = {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}, {0.5f, -1, 4, 1}};
    static float red[3] = {1, 0, 0};
    static float grey[3] = {0.5f, 0.5f, 0.5f};

    const RibCase cases[] = {
        {"inline typed option",
         [](Vx3DelightDll& ri) { ri.ViOption("limits", "integer threads", &threads, VI_NULL); },
         "Option \"limits\" \"integer threads\" [4]\n"},
        {"predeclared array keeps its bare token",
         [](Vx3DelightDll& ri) { ri.ViOption("limits", "bucketsize", bucket, VI_NULL); },
         "Option \"limits\" \"bucketsize\" [16 32]\n"},
        {"int shorthand stays as written",
         [](Vx3DelightDll& ri) { ri.ViHider("hidden", "int progressive", &one, VI_NULL); },
         "Hider \"hidden\" \"int progressive\" [1]\n"},
        {"string escapes",
         [](Vx3DelightDll& ri) { ri.ViAttribute("identifier", "string name", &awkward, VI_NULL); },
         "Attribute \"identifier\" \"string name\" [\"a\\\"b\\\\c\\nd\\te\\001g\\177\"]\n"},
        {"string arrays",
         [](Vx3DelightDll& ri) { ri.ViOption("user", "uniform string[2] maps", names, VI_NULL); },
         "Option \"user\" \"uniform string[2] maps\" [\"x.tex\" \"y.tex\"]\n"},
        {"Declare is written and honoured",
         [](Vx3DelightDll& ri) {
             // Has to come before ViSurface, since the bare name carries no type. The float[2]
             // given here is what makes the writer take two values from half, and one from kd by
             // the built-in declaration.
             ri.ViDeclare("myfloats", "uniform float[2]");
             ri.ViSurface("plastic", "myfloats", half, "Kd", &kd, VI_NULL);
         },
         "Declare \"myfloats\" \"uniform float[2]\"\nSurface \"plastic\" \"myfloats\" [0.5 0.25] \"Kd\" [0.8]\n"},
        {"inline array size",
         [](Vx3DelightDll& ri) { ri.ViSurface("s", "uniform float[2] foo", half, VI_NULL); },
         "Surface \"s\" \"uniform float[2] foo\" [0.5 0.25]\n"},
        {"callback parameter left out with a comment",
         [](Vx3DelightDll& ri) {
             // The comment is expected on a line before the request, not within it, and the string
             // parameter after the callback must still be written.
             ri.ViDisplay("+out", "framebuffer", "rgba", "function", &callback, "string file", &fileName, VI_NULL);
         },
         "# Display: callback parameter \"function\" left out\n"
         "Display \"+out\" \"framebuffer\" \"rgba\" \"string file\" [\"out.tif\"]\n"},
        {"known filters by name",
         [](Vx3DelightDll& ri) {
             ri.ViPixelFilter(ViBoxFilter, 1, 1);
             ri.ViPixelFilter(ViTriangleFilter, 2, 2);
             ri.ViPixelFilter(ViCatmullRomFilter, 3, 3);
             // The widths differ, so exchanging x and y would show.
             ri.ViPixelFilter(ViGaussianFilter, 2, 2.5f);
             ri.ViPixelFilter(ViSincFilter, 4, 4);
         },
         "PixelFilter \"box\" 1 1\nPixelFilter \"triangle\" 2 2\nPixelFilter \"catmull-rom\" 3 3\n"
         "PixelFilter \"gaussian\" 2 2.5\nPixelFilter \"sinc\" 4 4\n"},
        {"unknown filter left out", [](Vx3DelightDll& ri) { ri.ViPixelFilter(unknownFilter, 2, 2); },
         "# PixelFilter: unknown filter function left out\n"},
        {"transforms",
         [](Vx3DelightDll& ri) {
             ri.ViIdentity();
             ri.ViTransform(matrix);
             ri.ViConcatTransform(matrix);
             // 0.1f is expected as 0.1, the shortest text that reads back to the same float, and
             // not as 0.100000001.
             ri.ViTranslate(1, -2.5f, 0.1f);
             ri.ViRotate(90, 0, 0, 1);
             ri.ViScale(2, 2, -1);
             ri.ViCoordinateSystem("shadowcam");
         },
         "Identity\nTransform [1 0 0 0 0 2 0 0 0 0 3 0 0.5 -1 4 1]\n"
         "ConcatTransform [1 0 0 0 0 2 0 0 0 0 3 0 0.5 -1 4 1]\nTranslate 1 -2.5 0.1\nRotate 90 0 0 1\n"
         "Scale 2 2 -1\nCoordinateSystem \"shadowcam\"\n"},
        {"camera and image options",
         [](Vx3DelightDll& ri) {
             ri.ViFormat(640, 480, 1);
             // Here the shortest text that gives the same float back needs eight significant
             // digits, so a six-digit format would fail.
             ri.ViScreenWindow(-1.3333334f, 1.3333334f, -1, 1);
             ri.ViClipping(0.1f, 1000);
             ri.ViCropWindow(0, 0.5f, 0.25f, 1);
             ri.ViProjection(VI_PERSPECTIVE, VI_FOV, &fov, VI_NULL);
             ri.ViPixelSamples(3, 3);
             ri.ViExposure(1, 2.2f);
             ri.ViShadingRate(0.5f);
             ri.ViShutter(0, 0.5f);
             ri.ViSides(1);
             ri.ViImager("", VI_NULL);
             ri.ViCamera("world", VI_NULL);
         },
         "Format 640 480 1\nScreenWindow -1.3333334 1.3333334 -1 1\nClipping 0.1 1000\nCropWindow 0 0.5 0.25 1\n"
         "Projection \"perspective\" \"fov\" [45]\nPixelSamples 3 3\nExposure 1 2.2\nShadingRate 0.5\n"
         "Shutter 0 0.5\nSides 1\nImager \"\"\nCamera \"world\"\n"},
        {"blocks, colours and motion",
         [](Vx3DelightDll& ri) {
             ri.ViWorldBegin();
             ri.ViAttributeBegin();
             ri.ViTransformBegin();
             ri.ViColor(red);
             ri.ViOpacity(grey);
             // The times are variadic arguments read as double, so they must be written as 0.0 and
             // not 0. The first argument says how many follow, and one ViTranslate is given for
             // each time.
             ri.ViMotionBegin(2, 0.0, 0.5);
             ri.ViTranslate(0, 0, 0);
             ri.ViTranslate(1, 0, 0);
             ri.ViMotionEnd();
             ri.ViTransformEnd();
             ri.ViAttributeEnd();
             ri.ViWorldEnd();
         },
         "WorldBegin\nAttributeBegin\nTransformBegin\nColor [1 0 0]\nOpacity [0.5 0.5 0.5]\nMotionBegin [0 0.5]\n"
         "Translate 0 0 0\nTranslate 1 0 0\nMotionEnd\nTransformEnd\nAttributeEnd\nWorldEnd\n"},
        {"light handles, named and numbered",
         [](Vx3DelightDll& ri) {
             // The __handleid value becomes the light's handle: it is written straight after the
             // shader name and does not appear again among the parameters.
             VtLightHandle key = ri.ViLightSource("spotlight", "string __handleid", &keyName, VI_INTENSITY,
                                                  &intensity, VI_NULL);
             // A light without a name gets the next number. The named light before it used none
             // up, so this one is 1 and the next is 2.
             VtLightHandle fill = ri.ViLightSource("pointlight", VI_NULL);
             VtLightHandle rim = ri.ViLightSource("distantlight", VI_NULL);
             // Illuminate must refer to a light in the form its LightSource line used, quoted for
             // a name and bare for a number.
             ri.ViIlluminate(key, 0);
             ri.ViIlluminate(fill, 1);
             ri.ViIlluminate(rim, 0);
         },
         "LightSource \"spotlight\" \"key\" \"intensity\" [2]\nLightSource \"pointlight\" 1\n"
         "LightSource \"distantlight\" 2\nIlluminate \"key\" 0\nIlluminate 1 1\nIlluminate 2 0\n"},
        {"ErrorHandler writes nothing",
         [](Vx3DelightDll& ri) {
             ri.ViErrorHandler(vx3dtest::recordError);
             // Shows that the context still writes after the handler was changed, so the missing
             // line is not just missing output.
             ri.ViSides(2);
         },
         "Sides 2\n"},
        {"archives and edits",
         [](Vx3DelightDll& ri) {
             ri.ViReadArchive("scene.rib", nullptr, VI_NULL);
             // With a callback the request is still written, after a comment; the null callback in
             // the call before gives no comment.
             ri.ViReadArchive("cb.rib", callback, VI_NULL);
             ri.ViEditBegin("attribute", "exactscopename", &keyName, VI_NULL);
             ri.ViEditEnd();
             ri.ViEditWorldBegin("world.rib", VI_NULL);
             ri.ViEditWorldEnd();
         },
         "ReadArchive \"scene.rib\"\n# ReadArchive: callback left out\nReadArchive \"cb.rib\"\n"
         "EditBegin \"attribute\" \"exactscopename\" [\"key\"]\nEditEnd\nEditWorldBegin \"world.rib\"\n"
         "EditWorldEnd\n"},
    };
    for (const RibCase& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT and not ASSERT, so that one wrong case does not hide the ones after it; the trace
        // names the case that failed.
        EXPECT_EQ(ribOf(c.calls), c.expected);
    }
}

// The calls pass no lengths for primitive variables, so the writer must work them out from the
// variable's class, its type and the shape of the primitive. A count that is too small or too
// large changes the text.
TEST(VxRibWriter, CountsPrimitiveVariablesByClass)
{
    // Four points of three floats each, 12 values for a vertex point.
    static float quad[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    static float cs[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    static float uniformColor[3] = {0.25f, 0.5f, 0.75f};
    static int nverts[2] = {3, 3};
    // Two triangles over the four points: the highest index is 3, so P has 4 x 3 values, although
    // there are 6 corners.
    static int verts[6] = {0, 1, 2, 0, 2, 3};
    static float st[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    // Face-varying, so one pair for each of the 6 corners, 12 floats; st above is varying and has
    // one pair for each of the 4 points, 8 floats.
    static float uv[12] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    static float faceValues[2] = {7, 8};
    static int nloops[1] = {2};
    // One polygon with two loops of 3 and 1 corners, so 4 indices follow. The index array's length
    // is the sum of these, not the number of polygons.
    static int loopVerts[2] = {3, 1};
    static int loopIndices[4] = {0, 1, 2, 3};
    static int quadVerts[1] = {4};
    static int quadIndices[4] = {0, 1, 2, 3};
    static const char* tags[2] = {"interpolateboundary", "crease"};
    // Two numbers for each tag, its integers and then its floats: 0 0 for the first tag and 2 1
    // for the crease. The sums, 2 and 1, are the lengths of intargs and floatargs.
    static int nargs[4] = {0, 0, 2, 1};
    static int intargs[2] = {0, 1};
    static float floatargs[1] = {2.5f};
    // A quadric has four corners for varying values, so a colour takes 4 x 3 floats.
    static float sphereCs[12] = {1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0};

    const RibCase cases[] = {
        {"polygon", [](Vx3DelightDll& ri) { ri.ViPolygon(4, VI_P, quad, VI_CS, cs, VI_NULL); },
         "Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0] \"Cs\" [1 0 0 0 1 0 0 0 1 1 1 1]\n"},
        {"points polygons with uniform and facevarying values",
         [](Vx3DelightDll& ri) {
             // One variable of each kind of count: 4 points, 2 faces, 4 points again for st, 6
             // corners, and a single constant colour.
             ri.ViPointsPolygons(2, nverts, verts, VI_P, quad, "uniform float f", faceValues, VI_ST, st,
                                 "facevarying float[2] uv", uv, "constant color c", uniformColor, VI_NULL);
         },
         "PointsPolygons [3 3] [0 1 2 0 2 3] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0] \"uniform float f\" [7 8] "
         "\"st\" [0 0 1 0 1 1 0 1] \"facevarying float[2] uv\" [0 0 1 0 1 1 0 0 1 1 0 1] "
         "\"constant color c\" [0.25 0.5 0.75]\n"},
        {"general polygons",
         [](Vx3DelightDll& ri) { ri.ViPointsGeneralPolygons(1, nloops, loopVerts, loopIndices, VI_P, quad, VI_NULL); },
         "PointsGeneralPolygons [2] [3 1] [0 1 2 3] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"},
        {"subdivision mesh with tags",
         [](Vx3DelightDll& ri) {
             ri.ViSubdivisionMesh(VI_CATMULLCLARK, 1, quadVerts, quadIndices, 2, const_cast<VtToken*>(tags), nargs,
                                  intargs, floatargs, VI_P, quad, VI_NULL);
         },
         "SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3] [\"interpolateboundary\" \"crease\"] [0 0 2 1] [0 1] "
         "[2.5] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"},
        {"sphere with varying colour at its corners",
         [](Vx3DelightDll& ri) { ri.ViSphere(1, -1, 1, 360, VI_CS, sphereCs, VI_NULL); },
         "Sphere 1 -1 1 360 \"Cs\" [1 1 1 0 0 0 1 1 1 0 0 0]\n"},
    };
    for (const RibCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ribOf(c.calls), c.expected);
    }
}

TEST(VxRibWriter, FloatsReadBackBitExact)
{
    std::vector<float> values = vx3dtest::awkwardFloats();
    const std::string rib = ribOf([&](Vx3DelightDll& ri) {
        // All the values form one uniform array, so the declared size must equal the vector's size
        // for the writer to read exactly that many.
        const std::string token = "uniform float[" + std::to_string(values.size()) + "] v";
        ri.ViAttribute("user", token.c_str(), values.data(), VI_NULL);
    });
    // The first bracket belongs to the array size within the token. The search therefore starts at
    // the quote that closes the token, and finds the bracket that opens the values.
    const size_t open = rib.find('[', rib.find("] v\"") + 3);
    const size_t close = rib.find(']', open);
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    const char* p = rib.data() + open + 1;
    const char* end = rib.data() + close;
    for (float expected : values) {
        while (p < end && *p == ' ')
            ++p;
        float read = 0;
        // from_chars does not depend on the locale and takes inf and nan as well as numbers. If
        // there are too few values it is called with an empty range and fails, which ends the
        // test.
        const auto result = std::from_chars(p, end, read);
        ASSERT_EQ(result.ec, std::errc()) << rib;
        p = result.ptr;
        uint32_t a, b;
        // Compared as bits, because == would take -0 for 0 and would never hold for NaN.
        std::memcpy(&a, &expected, 4);
        std::memcpy(&b, &read, 4);
        EXPECT_EQ(a, b) << "wrote " << expected << " read " << read;
    }
    // Anything left before the bracket would be a value that was written but never asked for.
    EXPECT_EQ(p, end);
}

TEST(VxRibWriter, LargeOutputIsWrittenCompletely)
{
    // More than the writer buffers at once, so the flushes in between count.
    const int count = 20000;
    std::string rib = ribOf([&](Vx3DelightDll& ri) {
        // One array serves all the calls and its first value is overwritten each time round, so
        // the writer has to take the values during the call and not keep the pointer.
        float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        for (int i = 0; i < count; ++i) {
            p[0] = float(i);
            ri.ViPolygon(3, VI_P, p, VI_NULL);
        }
    });
    // Each polygon makes one line of at least 32 characters, over 640,000 in all. The line count
    // shows text lost or repeated at a flush.
    size_t lines = 0;
    for (char c : rib)
        lines += c == '\n';
    EXPECT_EQ(lines, size_t(count));
    // The last polygon is looked for by its text, which would be cut off if the end of the buffer
    // were never flushed.
    EXPECT_NE(rib.find("Polygon \"P\" [19999 0 0 1 0 0 0 1 0]\n"), std::string::npos);
}

} // namespace
