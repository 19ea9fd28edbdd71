/*
 * Checks how a token becomes a typed parameter with a known number of values. Text is parsed into
 * a declaration, a table keeps declarations by name, and resolve joins a token list, a value list
 * and the counts of a primitive into a parameter list. Parameters that cannot be used are left out
 * and reported through a callback, while the rest are kept in their order. The last test is
 * separate and compares the pixel filter functions with values worked out by hand.
 */
#include "ri/ritokens.h"
#include "vxritokens.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// When ok is false the remaining fields are placeholders and are not compared.
struct DeclCase
{
    const char* text;
    bool ok;
    VxRiClass storageClass;
    VxRiType type;
    int arraySize;
    const char* name;
};

TEST(VxRiTokens, ParsesInlineDeclarations)
{
    // Without a class the result is uniform, and without brackets the array size is 1. Spaces may
    // surround the words and stand before the bracket, but a size of 0, an unclosed bracket, a
    // missing name or a word after the name is refused.
    const DeclCase cases[] = {
        {"int progressive", true, VxRiClass::Uniform, VxRiType::Integer, 1, "progressive"},
        {"integer threads", true, VxRiClass::Uniform, VxRiType::Integer, 1, "threads"},
        {"uniform float[2] foo", true, VxRiClass::Uniform, VxRiType::Float, 2, "foo"},
        {"varying float [3] bar", true, VxRiClass::Varying, VxRiType::Float, 3, "bar"},
        {"vertex point P", true, VxRiClass::Vertex, VxRiType::Point, 1, "P"},
        {"facevarying normal N", true, VxRiClass::FaceVarying, VxRiType::Normal, 1, "N"},
        {"facevertex color Cs", true, VxRiClass::FaceVertex, VxRiType::Color, 1, "Cs"},
        {"constant hpoint h", true, VxRiClass::Constant, VxRiType::HPoint, 1, "h"},
        {"string __handleid", true, VxRiClass::Uniform, VxRiType::String, 1, "__handleid"},
        {"  matrix   m ", true, VxRiClass::Uniform, VxRiType::Matrix, 1, "m"},
        {"color bgcolor", true, VxRiClass::Uniform, VxRiType::Color, 1, "bgcolor"},
        {"pointer cb", true, VxRiClass::Uniform, VxRiType::Pointer, 1, "cb"},
        {"flot x", false, {}, {}, 0, ""},
        {"uniform x", false, {}, {}, 0, ""},
        {"float[0] x", false, {}, {}, 0, ""},
        {"float[2 x", false, {}, {}, 0, ""},
        {"float[a] x", false, {}, {}, 0, ""},
        {"float", false, {}, {}, 0, ""},
        {"varying color Cs extra", false, {}, {}, 0, ""},
    };
    for (const DeclCase& c : cases) {
        SCOPED_TRACE(c.text);
        VxRiDeclaration decl;
        // With true the text must contain the name as well, so "float" alone fails here, while
        // declare below gets name and type separately.
        ASSERT_EQ(VxRiDeclaration::parse(c.text, true, decl), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(decl.storageClass, c.storageClass);
        EXPECT_EQ(decl.type, c.type);
        EXPECT_EQ(decl.arraySize, c.arraySize);
        EXPECT_EQ(decl.name, c.name);
    }
}

// A table must know these names from the start, as the callers pass them bare. Each declaration
// decides how many values are read and of what type.
TEST(VxRiTokens, PredeclaresStandardAndPluginTokens)
{
    struct Case
    {
        const char* token;
        const char* declaration;
    };
    const Case cases[] = {
        {"P", "vertex point"},
        {"N", "varying normal"},
        {"Cs", "varying color"},
        {"st", "varying float[2]"},
        {"Pw", "vertex hpoint"},
        {"Kd", "uniform float"},
        {"specularcolor", "uniform color"},
        {"from", "uniform point"},
        {"texturename", "uniform string"},
        {"fov", "uniform float"},
        {"function", "uniform pointer"},
        {"stopper_function", "uniform pointer"},
        {"progresscallback", "uniform pointer"},
        {"bucketorder", "uniform string"},
        {"bucketsize", "uniform integer[2]"},
        {"maxdepth", "uniform integer"},
        {"maxdiffusedepth", "uniform integer"},
        {"maxspeculardepth", "uniform integer"},
        {"associatealpha", "uniform integer"},
        {"bias", "uniform float"},
        {"exactscopename", "uniform string"},
        {"__handleid", "uniform string"},
    };
    VxRiTokens tokens;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        VxRiDeclaration decl;
        ASSERT_TRUE(tokens.lookup(c.token, decl));
        // text() leaves the name out, always names the class, and gives an array size only where
        // there is more than one: uniform integer[2] but uniform float.
        EXPECT_EQ(decl.text(), c.declaration);
        EXPECT_EQ(decl.name, c.token);
    }
    VxRiDeclaration decl;
    EXPECT_FALSE(tokens.lookup("nosuchtoken", decl));
}

TEST(VxRiTokens, DeclareOverridesAndRejectsBadDeclarations)
{
    VxRiTokens tokens;
    // declare returns the declared name on success and null when it refuses; it replaces the
    // built-in declaration of Kd.
    const char* kept = tokens.declare("Kd", "varying color");
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept, "Kd");
    VxRiDeclaration decl;
    ASSERT_TRUE(tokens.lookup("Kd", decl));
    EXPECT_EQ(decl.text(), "varying color");

    EXPECT_EQ(tokens.declare("bad", "uniform flot"), nullptr);
    // The type is fine here, but a name with a space in it could not be told from a type and a
    // name when used as a token.
    EXPECT_EQ(tokens.declare("two words", "float"), nullptr);
    // A refused declaration must leave no entry behind.
    EXPECT_FALSE(tokens.lookup("bad", decl));
    // Another table is not affected by this one's declarations.
    ASSERT_TRUE(VxRiTokens().lookup("Kd", decl));
    EXPECT_EQ(decl.text(), "uniform float");
}

// A count is the number of elements for the class, times the numbers in the type, times the array
// size. A face-varying float[2] on a polygon of 4 corners gives 4 x 1 x 2 = 8.
TEST(VxRiTokens, CountsValuesByClassAndRequest)
{
    // Two triangles sharing an edge: 4 points, 6 corners, 2 faces.
    const int triVerts[] = {3, 3};
    // The number of points is not passed but follows from the highest index, here 3 + 1 = 4, so P
    // has 12 values and a face-vertex normal 6 x 3 = 18.
    const int triIndices[] = {0, 1, 2, 0, 2, 3};
    // One face with a hole: loops of 4 and 3 corners over 7 points.
    const int loops[] = {2};
    const int loopVerts[] = {4, 3};
    // Both loops belong to one polygon: a uniform float has 1 value, not 2, and the 7 corners give
    // 7 face-varying values.
    const int loopIndices[] = {0, 1, 2, 3, 4, 5, 6};
    const int quadVerts[] = {4, 4};
    // Two quads that share the edge from 1 to 4: 8 corners but 6 points. A varying colour has 18
    // values, and st, which is declared varying float[2], has 6 x 2 = 12.
    const int quadIndices[] = {0, 1, 4, 3, 1, 2, 5, 4};

    struct Case
    {
        const char* what;
        VxRiCounts counts;
        const char* token;
        int values;
    };
    const Case cases[] = {
        {"polygon P", VxRiCounts::polygon(4), "P", 12},
        {"polygon uniform", VxRiCounts::polygon(4), "uniform color c", 3},
        {"polygon constant", VxRiCounts::polygon(4), "constant float k", 1},
        {"polygon facevarying st", VxRiCounts::polygon(4), "facevarying float[2] uv", 8},
        {"pointspolygons P", VxRiCounts::pointsPolygons(2, triVerts, triIndices), "P", 12},
        {"pointspolygons uniform", VxRiCounts::pointsPolygons(2, triVerts, triIndices), "uniform float u", 2},
        {"pointspolygons facevarying", VxRiCounts::pointsPolygons(2, triVerts, triIndices), "facevarying float f", 6},
        {"pointspolygons facevertex", VxRiCounts::pointsPolygons(2, triVerts, triIndices), "facevertex normal n", 18},
        {"general polygons vertex", VxRiCounts::pointsGeneralPolygons(1, loops, loopVerts, loopIndices), "P", 21},
        {"general polygons uniform", VxRiCounts::pointsGeneralPolygons(1, loops, loopVerts, loopIndices),
         "uniform float u", 1},
        {"general polygons facevarying", VxRiCounts::pointsGeneralPolygons(1, loops, loopVerts, loopIndices),
         "facevarying float f", 7},
        {"subdivision varying", VxRiCounts::subdivisionMesh(2, quadVerts, quadIndices), "varying color v", 18},
        {"subdivision facevarying", VxRiCounts::subdivisionMesh(2, quadVerts, quadIndices), "st", 12},
        {"sphere varying", VxRiCounts::quadric(), "Cs", 12},
        {"sphere uniform", VxRiCounts::quadric(), "uniform float u", 1},
        {"option", VxRiCounts(), "bucketsize", 2},
        {"option matrix", VxRiCounts(), "matrix m", 16},
        {"option array", VxRiCounts(), "uniform string[3] names", 3},
    };
    VxRiTokens tokens;
    // One buffer serves all the cases, since only counts and tokens are checked. The largest count
    // is 21; a case with more than 64 values would need a larger one.
    float storage[64] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* tokenList[] = {c.token};
        void* values[] = {storage};
        VxRiParamList list;
        tokens.resolve("Test", c.counts, 1, tokenList, values, list, VxRiErrorSink());
        // Must stop the case here if nothing was kept, as the next lines read the first element.
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].count, c.values);
        // The token stays as the caller wrote it, inline type included, which is the form the RIB
        // text repeats.
        EXPECT_STREQ(list[0].token, c.token);
    }
}

TEST(VxRiTokens, CountsPastAnIntLeaveTheParameterOut)
{
    // Three corners whose highest index stands for 2^31 - 1 points: 3 x (2^31 - 1)
    // positions are past an int, 3 x 2^20 face-varying values are not.
    // Corners past an int: no face-varying value fits, and no point is named.
    // A matrix array whose values are past an int whatever the count.
    const int nverts[] = {3};
    // The point count is the highest index plus 1, so this is the largest index whose count still
    // fits an int. P then needs 6,442,450,941 values against a limit of 2,147,483,647; the three
    // corners need 3,145,728 for f.
    const int indices[] = {0, 1, INT32_MAX - 1};
    // The two add up to 4,294,967,294 corners, so the sum itself has to be kept from overflowing.
    const int farVerts[] = {INT32_MAX, INT32_MAX};
    const struct
    {
        const char* what;
        VxRiCounts counts;
        const char* kept;
        // The start of the quoted token in the first message, with its opening quote but not
        // necessarily its end.
        const char* leftOut;
    } cases[] = {
        {"the highest index", VxRiCounts::pointsPolygons(1, nverts, indices), "f", "\"P\""},
        {"corners past an int", VxRiCounts::pointsPolygons(2, farVerts, nullptr), "P", "\"facevarying"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VxRiTokens tokens;
        // Far smaller than the counts claim, which works only as long as resolve counts the values
        // without reading them.
        float p[9] = {};
        // The matrix array alone needs 2,000,000,000 x 16 values, so it is refused in both cases,
        // and always as the second error.
        const char* tokenList[] = {"P", "facevarying float[1048576] f", "constant matrix[2000000000] m"};
        void* values[] = {p, p, p};
        std::vector<std::string> errors;
        VxRiParamList list;
        tokens.resolve("PointsPolygons", c.counts, 3, tokenList, values, list, [&](int code, int, const char* text) {
            EXPECT_EQ(code, VI_E_RANGE);
            errors.emplace_back(text);
        });
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0].decl.name, c.kept);
        ASSERT_EQ(errors.size(), 2u);
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(errors[0].rfind(std::string("PointsPolygons: ") + c.leftOut, 0), 0u) << errors[0];
        EXPECT_EQ(errors[1].rfind("PointsPolygons: \"constant matrix", 0), 0u) << errors[1];
        for (const std::string& e : errors)
            EXPECT_NE(e.find("has too many values"), std::string::npos) << e;
    }
}

TEST(VxRiTokens, ResolveReportsAndSkipsUnusableParameters)
{
    VxRiTokens tokens;
    float kd = 0.5f;
    float ks = 0.25f;
    // In order: usable, unknown name, null token, usable, malformed declaration, null value. The
    // null token does not end the list, as the count is passed, so Ks after it must be kept.
    const char* tokenList[] = {"Kd", "nosuch", nullptr, "Ks", "float[2 broken", "Ka"};
    void* values[] = {&kd, &kd, &kd, &ks, &kd, nullptr};
    std::vector<std::pair<int, std::string>> errors;
    VxRiParamList list;
    tokens.resolve("Surface", VxRiCounts(), 6, tokenList, values, list,
                   [&](int code, int, const char* text) { errors.emplace_back(code, text); });
    ASSERT_EQ(list.size(), 2);
    EXPECT_STREQ(list[0].token, "Kd");
    EXPECT_STREQ(list[1].token, "Ks");
    // One error for each of the four unusable entries, in list order: a bad name or declaration
    // gives BADTOKEN, a null token or value MISSINGDATA.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].first, VI_E_BADTOKEN);
    EXPECT_EQ(errors[0].second, "Surface: unknown token \"nosuch\", parameter left out");
    EXPECT_EQ(errors[1].first, VI_E_MISSINGDATA);
    EXPECT_EQ(errors[2].first, VI_E_BADTOKEN);
    EXPECT_EQ(errors[3].first, VI_E_MISSINGDATA);
}

TEST(VxRiTokens, ManyParametersOverflowTheInlineList)
{
    VxRiTokens tokens;
    // Filled completely before c_str() is taken below, because growing the vector could move the
    // strings and leave the token pointers dangling.
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("float p" + std::to_string(i));
    std::vector<const char*> tokenList;
    // Sized at once for the same reason: the addresses of its elements are kept in values.
    std::vector<float> storage(20);
    std::vector<void*> values;
    for (int i = 0; i < 20; ++i) {
        tokenList.push_back(names[i].c_str());
        storage[i] = float(i);
        values.push_back(&storage[i]);
    }
    VxRiParamList list;
    tokens.resolve("Option", VxRiCounts(), 20, tokenList.data(), values.data(), list, VxRiErrorSink());
    ASSERT_EQ(list.size(), 20);
    // Copied after the overflow, so the copy has to bring along the elements beyond the inline
    // part as well.
    const VxRiParamList copy = list;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(copy[i].floats()[0], float(i));
    // find goes by the declared name alone, not by the token "float p17".
    ASSERT_NE(copy.find("p17"), nullptr);
    EXPECT_EQ(copy.find("p17")->floats()[0], 17.0f);
}

// The widths are full widths centred on 0, so a triangle of width 2 reaches 0 at x = 1. The axes
// multiply: 0.5 in both gives 0.25. Catmull-Rom is expected to be 2 at its centre, not 1, and at
// 1.5 it gives -3.375 + 11.25 - 12 + 4 = -0.125.
TEST(VxRiFilters, FollowTheStandardDefinitions)
{
    struct Case
    {
        const char* what;
        VtFilterFunc filter;
        float x, y, xwidth, ywidth;
        float expected;
    };
    const Case cases[] = {
        {"box anywhere", ViBoxFilter, 0.7f, -0.3f, 2, 2, 1.0f},
        {"triangle centre", ViTriangleFilter, 0, 0, 2, 2, 1.0f},
        {"triangle half way", ViTriangleFilter, 0.5f, 0, 2, 2, 0.5f},
        {"triangle both axes", ViTriangleFilter, 0.5f, 0.5f, 2, 2, 0.25f},
        {"triangle edge", ViTriangleFilter, 1, 0, 2, 2, 0.0f},
        {"triangle outside", ViTriangleFilter, 1.5f, 0, 2, 2, 0.0f},
        {"gaussian centre", ViGaussianFilter, 0, 0, 2, 2, 1.0f},
        {"gaussian half width", ViGaussianFilter, 1, 0, 2, 2, std::exp(-2.0f)},
        {"gaussian scales with width", ViGaussianFilter, 2, 0, 4, 4, std::exp(-2.0f)},
        {"catmull-rom centre", ViCatmullRomFilter, 0, 0, 4, 4, 2.0f},
        {"catmull-rom zero crossing", ViCatmullRomFilter, 1, 0, 4, 4, 0.0f},
        {"catmull-rom negative lobe", ViCatmullRomFilter, 1.5f, 0, 4, 4, -0.125f},
        {"catmull-rom support", ViCatmullRomFilter, 0, 2, 4, 4, 0.0f},
        {"sinc centre", ViSincFilter, 0, 0, 4, 4, 1.0f},
        {"sinc zero crossing", ViSincFilter, 1, 0, 4, 4, 0.0f},
        {"sinc window", ViSincFilter, 0.5f, 0, 4, 4, std::cos(float(M_PI) / 16) / (float(M_PI) / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A tolerance is needed because the sine of a float near pi is not exactly 0. It is
        // absolute, since several expected values are 0.
        EXPECT_NEAR(c.filter(c.x, c.y, c.xwidth, c.ywidth), c.expected, 1e-6f);
    }
}

} // namespace
