/*
 * Feeds RIB text to VxRibReader and checks the messages its callback gets, the result of the read
 * and, where a VxRibWriter is the target, the text that came through. The tests cover malformed
 * requests, several errors in one file, paths that cannot be read and decimals outside float's
 * range. The malformed cases share one rule: a broken request is dropped, a broken parameter is
 * usually dropped alone, and reading goes on where the text allows it. Either way the read returns
 * false, even though the good requests have already reached the target.
 */
#include "ri/ribreader.h"
#include "ri/ribwriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What is left of one read: the messages in the order they were reported, and the text the writer
// holds at the end.
struct Outcome
{
    std::vector<std::string> errors;
    std::string written;
};

// Reads text that must fail and returns copies of the results, so they outlive the reader and the
// writer. The read has to return false even when only a parameter was left out, and each message
// must have at least the severity of an error.
Outcome readBad(const std::string& rib)
{
    Outcome outcome;
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    // The callback holds a reference to outcome, which is therefore declared before the reader and
    // outlives it. Each message is copied into a string, so its text need only last for the call.
    VxRibReader reader(writer, [&](int, int severity, const char* text) {
        EXPECT_GE(severity, int(VI_E_ERROR)) << text;
        outcome.errors.push_back(text);
    });
    EXPECT_FALSE(reader.read(rib, "bad.rib"));
    outcome.written = writer.buffer();
    return outcome;
}

// Many rows end with a valid "Sides 2" on a second line. Finding it in the written text proves
// that the reader dropped the broken request and found the start of the next one. An unterminated
// string has no such recovery, since it runs to the end of the text.
TEST(VxRibReader, RejectsMalformedRibWithFileAndLine)
{
    struct Case
    {
        const char* what;
        std::string rib;
        // Only the first message is compared, because one fault may lead to others: a polygon that
        // loses its "P" is itself dropped.
        std::string error;   // the first error reported
        std::string written; // what still reached the target
    };
    // Expected counts follow from the other arguments. Face counts [3 3] need 3 + 3 = 6 indices.
    // The counts [-1 4] add up to 3 and would match the three indices, so the sign needs a check
    // of its own. Eight values of "P" make two whole points, hence 6 expected. The tag counts [2
    // 1] ask for 2 integers and 1 float. An index of 1000000000 needs 1000000001 points of 3
    // floats, which is 3000000003. That number and the sum 4000000000 do not fit a 32-bit int, so
    // they must be computed in a wider type.
    const Case cases[] = {
        {"unterminated string", "Sides 1\n\nSurface \"plastic\n", "bad.rib:3: unterminated string", "Sides 1\n"},
        {"unterminated string after an escape", "Surface \"a\\", "bad.rib:1: unterminated string", ""},
        {"unbalanced ]", "Sides 1 ]\nSides 2", "bad.rib:1: unbalanced ']'", "Sides 2\n"},
        {"unterminated array", "Color [1 0 0\nSides 2", "bad.rib:1: unterminated array, ']' missing", "Sides 2\n"},
        {"unterminated array at the end", "Sides 1\nColor [1 0", "bad.rib:2: unterminated array, ']' missing",
         "Sides 1\n"},
        {"nested array", "Color [[1 0 0]]\nSides 2", "bad.rib:1: nested array", "Sides 2\n"},
        {"array of numbers and strings", "Attribute \"user\" \"float[2] x\" [1 \"a\"]\nSides 2",
         "bad.rib:1: array mixes numbers and strings", "Sides 2\n"},
        {"arguments with no request", "[1 2] \"x\"\nSides 2", "bad.rib:1: arguments without a request", "Sides 2\n"},
        {"unexpected character", "Sides { 1\nSides 2", "bad.rib:1: unexpected character '{'", "Sides 2\n"},
        {"control character", "Sides \x01 1\nSides 2", "bad.rib:1: unexpected character \\001", "Sides 2\n"},
        {"bad number", "\nSides 1x\nSides 2", "bad.rib:2: bad number \"1x\"", "Sides 2\n"},
        {"lone sign", "Translate - 0 0\nSides 2", "bad.rib:1: bad number \"-\"", "Sides 2\n"},
        {"missing argument", "Translate 1 2\nSides 2", "bad.rib:1: Translate: argument 3 missing, a number expected",
         "Sides 2\n"},
        {"extra argument", "Translate 1 2 3 4\nSides 2", "bad.rib:1: Translate: unexpected argument 4", "Sides 2\n"},
        {"float for an integer", "Format 640.5 480 1\nSides 2", "bad.rib:1: Format: argument 1 is not an integer",
         "Sides 2\n"},
        {"number for a string", "Surface 1\nSides 2", "bad.rib:1: Surface: argument 1 is not a string", "Sides 2\n"},
        {"short matrix", "Transform [1 0 0 1]\nSides 2",
         "bad.rib:1: Transform: argument 1 is not an array of 16 numbers", "Sides 2\n"},
        {"parameter name missing", "Surface \"plastic\" [1]\nSides 2",
         "bad.rib:1: Surface: argument 2 is not a parameter name", "Sides 2\n"},
        {"parameter without a value", "Surface \"plastic\" \"Kd\"\nSides 2",
         "bad.rib:1: Surface: parameter \"Kd\" has no value", "Sides 2\n"},
        {"unknown filter", "PixelFilter \"lanczos\" 2 2\nSides 2", "bad.rib:1: PixelFilter: unknown filter \"lanczos\"",
         "Sides 2\n"},
        {"light handle of the wrong kind", "LightSource \"spotlight\" [1 2] \"intensity\" [1]\nSides 2",
         "bad.rib:1: LightSource: argument 2 is not a light handle", "Sides 2\n"},
        {"Declare that does not parse", "Declare \"x\" \"uniform blob\"\nSides 2",
         "bad.rib:1: Declare: cannot declare \"x\" as \"uniform blob\"", "Sides 2\n"},
        {"Polygon without P", "Polygon \"Cs\" [1 0 0]\nSides 2", "bad.rib:1: Polygon: no \"P\", skipped", "Sides 2\n"},
        {"face counts that do not match the indices", "PointsPolygons [3 3] [0 1 2]\nSides 2",
         "bad.rib:1: PointsPolygons: argument 2 has 3 values, 6 expected", "Sides 2\n"},
        {"negative face count", "PointsPolygons [-1 4] [0 1 2]\nSides 2",
         "bad.rib:1: PointsPolygons: argument 1 has a negative count", "Sides 2\n"},
        {"negative index", "PointsPolygons [3] [0 -1 2] \"P\" [0 0 0 1 0 0 0 1 0]\nSides 2",
         "bad.rib:1: PointsPolygons: argument 2 has an index out of range", "Sides 2\n"},
        {"loop counts that do not match", "PointsGeneralPolygons [2] [3] [0 1 2]\nSides 2",
         "bad.rib:1: PointsGeneralPolygons: argument 2 has 1 values, 2 expected", "Sides 2\n"},
        {"tag counts that do not match",
         "SubdivisionMesh \"catmull-clark\" [3] [0 1 2] [\"crease\"] [2 0 1] [0 1] []\nSides 2",
         "bad.rib:1: SubdivisionMesh: argument 5 has 3 values, 2 per tag (2) expected", "Sides 2\n"},
        {"tag arguments that do not match",
         "SubdivisionMesh \"catmull-clark\" [3] [0 1 2] [\"crease\"] [2 1] [0] []\nSides 2",
         "bad.rib:1: SubdivisionMesh: tag arguments: 1 integers and 0 floats, 2 and 1 expected", "Sides 2\n"},
        {"Illuminate with a float", "Illuminate 1 0.5\nSides 2", "bad.rib:1: Illuminate: argument 2 is not an integer",
         "Sides 2\n"},
        {"too few vertex values: the polygon goes too", "Polygon \"P\" [0 0 0 1 0 0 1 1] \"Cs\" [1 0 0 0 1 0]\nSides 2",
         "bad.rib:1: Polygon: \"P\" has 8 values, 6 expected, parameter left out", "Sides 2\n"},
        // Parameter problems leave the parameter out and keep the request.
        {"too many values for the declaration", "Surface \"plastic\" \"Kd\" [0.5 0.5]",
         "bad.rib:1: Surface: \"Kd\" has 2 values, 1 expected, parameter left out", "Surface \"plastic\"\n"},
        {"numbers for a string", "Surface \"paintedplastic\" \"texturename\" [1]",
         "bad.rib:1: Surface: \"texturename\" needs strings, parameter left out", "Surface \"paintedplastic\"\n"},
        {"floats for an integer", "Hider \"hidden\"\n\"int progressive\" [1.5]",
         "bad.rib:2: Hider: \"int progressive\" needs integers, parameter left out", "Hider \"hidden\"\n"},
        {"strings for floats", "Surface \"plastic\" \"Kd\" [\"x\"]",
         "bad.rib:1: Surface: \"Kd\" needs numbers, parameter left out", "Surface \"plastic\"\n"},
        {"unknown token", "Surface \"plastic\" \"frob\" [1] \"Kd\" [1]",
         "bad.rib:1: Surface: \"frob\" is an unknown token, parameter left out", "Surface \"plastic\" \"Kd\" [1]\n"},
        {"inline declaration that does not parse", "Surface \"plastic\" \"uniform flaot x\" [1]",
         "bad.rib:1: Surface: \"uniform flaot x\" is not a valid declaration, parameter left out",
         "Surface \"plastic\"\n"},
        {"pointer parameter", "Display \"x\" \"framebuffer\" \"rgba\" \"function\" [0]",
         "bad.rib:1: Display: \"function\" is a pointer, which RIB cannot carry, parameter left out",
         "Display \"x\" \"framebuffer\" \"rgba\"\n"},
        // Hostile counts are compared with the values given, never allocated.
        {"huge face counts", "PointsPolygons [2000000000 2000000000] [0 1 2]\nSides 2",
         "bad.rib:1: PointsPolygons: argument 2 has 3 values, 4000000000 expected", "Sides 2\n"},
        {"index at the integer limit", "PointsPolygons [3] [0 1 2147483647] \"P\" [0 0 0]\nSides 2",
         "bad.rib:1: PointsPolygons: argument 2 has an index out of range", "Sides 2\n"},
        {"huge index", "PointsPolygons [3] [0 1 1000000000] \"P\" [0 0 0 1 0 0 0 1 0]",
         "bad.rib:1: PointsPolygons: \"P\" has 9 values, 3000000003 expected, parameter left out",
         "PointsPolygons [3] [0 1 1000000000]\n"},
        {"huge inline array", "Surface \"s\" \"color[2000000000] c\" [1 2 3]",
         "bad.rib:1: Surface: \"color[2000000000] c\" declares too many values, parameter left out", "Surface \"s\"\n"},
        {"huge Declare", "Declare \"big\" \"color[2000000000]\"\nSides 2",
         "bad.rib:1: Declare: \"color[2000000000]\" declares too many values", "Sides 2\n"},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message, as the rows share the same checks.
        SCOPED_TRACE(c.what);
        const Outcome outcome = readBad(c.rib);
        // Has to stop the test here, because front() on an empty vector is undefined. The
        // remaining rows are then not run.
        ASSERT_FALSE(outcome.errors.empty());
        EXPECT_EQ(outcome.errors.front(), c.error);
        EXPECT_EQ(outcome.written, c.written);
    }
}

// Four faults on four lines must give four messages in file order. "Translate 1" lacks two numbers
// but is reported once, for the first one missing. The "Surface" request survives without its
// "Kd", and "FrameEnd" is dropped because no frame was opened.
TEST(VxRibReader, ReportsEveryErrorOfAFileInOnePass)
{
    const Outcome outcome = readBad("Sides 1\nSides \"x\"\nTranslate 1\nSurface \"s\" \"Kd\" [1 2]\nFrameEnd\n");
    EXPECT_EQ(outcome.errors,
              (std::vector<std::string>{"bad.rib:2: Sides: argument 1 is not an integer",
                                        "bad.rib:3: Translate: argument 2 missing, a number expected",
                                        "bad.rib:4: Surface: \"Kd\" has 2 values, 1 expected, parameter left out",
                                        "bad.rib:5: FrameEnd: no frame to end, ignored"}));
    EXPECT_EQ(outcome.written, "Sides 1\nSurface \"s\"\n");
}

TEST(VxRibReader, ReportsAFileItCannotRead)
{
    std::vector<std::string> errors;
    // No request can arrive from a file that was not read, so the target has nothing to record.
    VxRiNullTarget target;
    VxRibReader reader(target, [&](int code, int, const char* text) {
        EXPECT_EQ(code, int(VI_E_NOFILE));
        errors.push_back(text);
    });
    EXPECT_FALSE(reader.readFile("/nonexistent/scene.rib"));
    // A directory is a case of its own: on some platforms opening it succeeds and only reading
    // fails, so a check of the open alone would miss it. The same reader is used again, which also
    // shows that a failed file does not block the next.
    EXPECT_FALSE(reader.readFile("/"));
    EXPECT_EQ(errors,
              (std::vector<std::string>{"/nonexistent/scene.rib: cannot read the file", "/: cannot read the file"}));
}

} // namespace

// A decimal past float's range reads as IEEE rounding to nearest gives it,
// as every C library's strtof does: from the largest float (3.40282347e38)
// and half a unit in its last place (2^103, 1.014e31) on, an infinity, below half the least
// denormal (2^-150) a zero of its sign; numbers past double's range too.
TEST(VxRibReader, DecimalsPastFloatRangeRoundAsIeeeDoes)
{
    // The upper limit lies near 3.40282357e38: 3.40282356e38 is below it and rounds down to the
    // largest float, while 3.4028236e38 is above it and becomes infinite. At the lower end the
    // least denormal is about 1.4e-45 and half of it about 7e-46, so 1e-45 rounds up to that
    // denormal, while 1e-50 becomes zero and keeps its sign.
    const struct
    {
        const char* number;
        const char* written;
    } cases[] = {
        {"1e39", "inf"},
        {"-1e39", "-inf"},
        {"1e999", "inf"},
        {"-1e999", "-inf"},
        {"1e-50", "0"},
        {"-1e-50", "-0"},
        {"1e-999", "0"},
        {"3.4028235e38", "3.4028235e+38"},
        {"3.40282356e38", "3.4028235e+38"},
        {"3.4028236e38", "inf"},
        {"3.5e38", "inf"},
        {"1e-45", "1e-45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
        std::vector<std::string> errors;
        VxRibReader reader(writer, [&](int, int, const char* text) { errors.push_back(text); });
        // Each number is given twice, bare and as an array of one, so both ways of reading a
        // number are covered. The writer gives both back without brackets. A value out of range is
        // no error, so the read returns true.
        EXPECT_TRUE(reader.read(std::string("Translate ") + c.number + " 0 [" + c.number + "]\n", "big.rib"));
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(writer.buffer(), std::string("Translate ") + c.written + " 0 " + c.written + "\n");
    }
}
