// The one description of each RIB request: every entry read into its call
// and written back to the same text, through the reader and the writer.

#include "ri/ribreader.h"
#include "ri/ribwriter.h"
#include "ri/rirequests.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Arguments in the written form for each letter of a shape, different at
// each place so that a swap shows.
std::string argumentsOf(std::string_view shape)
{
    // These are already spelled as the writer spells them, such as 8e+20 with its plus sign,
    // because the text read is compared with the text written.
    const char* floats[] = {"1.5", "-2.5", "3.25", "4", "0.125", "-6", "7.75", "8e+20"};
    const char* ints[] = {"7", "-8", "9", "10"};
    const char* strings[] = {"\"a\"", "\"b b\"", "\"c\"", "\"d\"", "\"e\"", "\"f\"", "\"g\"", "\"h\""};
    std::string out;
    // One counter for each kind, so the second f takes the second float whatever stands between.
    // The arrays are indexed without a check: a shape with more than 8 floats, 4 integers or 8
    // strings needs more literals first.
    int f = 0, i = 0, s = 0, b = 0;
    for (const char kind : shape) {
        switch (kind) {
        case 'f':
            out += std::string(" ") + floats[f++];
            break;
        case 'i':
            out += std::string(" ") + ints[i++];
            break;
        case 's':
            out += std::string(" ") + strings[s++];
            break;
        case 'c':
            out += " [0.25 0.5 0.75]";
            break;
        case 'm':
            out += " [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]";
            break;
        case 'a':
            out += " [0 0.5 1]";
            break;
        case 'p':
            out += " \"catmull-rom\"";
            break;
        case 'b':
            out += " [-1 1 -2 2 -3 3]";
            break;
        case 'I':
            out += " [3 0 2]";
            break;
        case 'S':
            out += " [\"u\" \"v w\"]";
            break;
        case 'h':
            out += " \"handle\"";
            break;
        case 'B': // one basis by name, the next by its matrix
            out += b++ % 2 ? " [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]" : " \"catmull-rom\"";
            // A basis uses up a string's place as well, so the shape Bs gives "catmull-rom" "b b"
            // and not "a".
            ++s;
            break;
        default:
            // The failure is recorded and the loop goes on, so the text then simply lacks that
            // argument.
            ADD_FAILURE() << "unknown shape letter " << kind;
        }
    }
    return out;
}

// n numbers, 0 1 2 ..., as values of a parameter.
std::string numbers(int n)
{
    std::string out;
    for (int k = 0; k < n; ++k)
        out += (k ? " " : "") + std::to_string(k);
    return out;
}

// What one pass through reader and writer produced: the RIB text, and the reader's messages in the
// order they came.
struct Played
{
    std::string written;
    std::vector<std::string> messages;
};

// The reader makes its calls on the writer as it parses, so the result depends on both. Reader and
// writer are new for each text, which is why a text that uses a light or an object handle must
// first create it.
Played play(const std::string& rib)
{
    Played out;
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    VxRibReader reader(writer, [&](int, int, const char* text) { out.messages.push_back(text); });
    // Must be set before read: the archive named in the test text is to be passed on as a request,
    // not opened.
    reader.setArchives(VxRibReader::Archives::Pass);
    reader.read(rib, "requests.rib");
    out.written = writer.buffer();
    return out;
}

} // namespace

// Checks what the round trip below relies on: entries in the order of their ids, names that lead
// back to their entry, and shapes that argumentsOf can turn into text.
TEST(VxRiRequests, EachEntryIsFoundByItsNameAndStandsAtItsId)
{
    std::set<std::string_view> names;
    int index = 0;
    for (const VxRiRequest* r = VxRiRequest::begin(); r != VxRiRequest::end(); ++r, ++index) {
        SCOPED_TRACE(std::string(r->name));
        EXPECT_EQ(int(r->id), index);
        EXPECT_EQ(&VxRiRequest::of(r->id), r);
        EXPECT_EQ(VxRiRequest::find(r->name), r);
        // insert reports false for a name already in the set, which find alone could not show for
        // certain.
        EXPECT_TRUE(names.insert(r->name).second) << "named twice";
        // These are the letters argumentsOf has a case for; a new letter has to be added in both
        // places.
        EXPECT_EQ(r->shape.find_first_not_of("fiscmbaISphB"), std::string_view::npos);
    }
    EXPECT_EQ(VxRiRequest::find("Nonesuch"), nullptr);
    // Names are matched with their case: Translate is a request, translate is not.
    EXPECT_EQ(VxRiRequest::find("translate"), nullptr);
}

TEST(VxRiRequests, EachRequestsTextIsReadIntoItsCallAndWrittenBackTheSame)
{
    // Requests with a call of their own kind take text written here; the
    // shape of every other entry makes its text.
    const std::map<std::string_view, std::string> ownText = {
        {"Declare", "Declare \"k\" \"uniform float[2]\"\n"},
        {"LightSource", "LightSource \"spotlight\" \"key\" \"intensity\" [2]\nLightSource \"pointlight\" 1\n"},
        {"Illuminate", "LightSource \"pointlight\" 1\nIlluminate 1 0\n"},
        {"Polygon", "Polygon \"P\" [0 0 0 1 0 0 1 1 0]\n"},
        {"PointsPolygons", "PointsPolygons [3] [0 1 2] \"P\" [0 0 0 1 0 0 1 1 0]\n"},
        {"PointsGeneralPolygons", "PointsGeneralPolygons [1] [3] [0 1 2] \"P\" [0 0 0 1 0 0 1 1 0]\n"},
        {"SubdivisionMesh", "SubdivisionMesh \"catmull-clark\" [3] [0 1 2] [\"crease\"] [2 1] [0 1] [5] \"P\" [0 0 0 1 "
                            "0 0 1 1 0]\n"},
        {"ReadArchive", "ReadArchive \"a.rib\"\n"},
        {"Points", "Points \"P\" [0 0 0 1 1 1] \"varying float w\" [0.5 0.25]\n"},
        // Counted by the basis step: 7 points in u make 2 bicubic patches, 4 in v one.
        {"PatchMesh", "Basis \"bezier\" 3 \"bezier\" 3\nPatchMesh \"bicubic\" 7 \"nonperiodic\" 4 \"nonperiodic\" "
                      "\"P\" [" +
                          numbers(84) + "] \"uniform float k\" [1 2] \"varying float v\" [" + numbers(6) +
                          "]\nPatchMesh \"bilinear\" 3 \"periodic\" 2 \"nonperiodic\" \"P\" [" + numbers(18) +
                          "] \"uniform float k\" [1 2 3] \"varying float v\" [" + numbers(6) + "]\n"},
        // Under the b-spline basis (step 1) 5 points make 2 segments, 3 varying values.
        {"Curves", "Curves \"cubic\" [4 7] \"nonperiodic\" \"P\" [" + numbers(33) +
                       "] \"uniform float k\" [1 2] \"varying float w\" [" + numbers(5) +
                       "]\nBasis \"b-spline\" 1 \"b-spline\" 1\nCurves \"cubic\" [5] \"nonperiodic\" \"P\" [" +
                       numbers(15) + "] \"varying float w\" [1 2 3]\nCurves \"linear\" [2 3] \"periodic\" \"P\" [" +
                       numbers(15) + "] \"varying float w\" [" + numbers(5) + "]\n"},
        {"NuPatch", "NuPatch 4 4 [0 0 0 0 1 1 1 1] 0 1 3 2 [0 0 0.5 1 1] 0 1 \"Pw\" [" + numbers(48) +
                        "] \"uniform float k\" [1 2] \"varying float v\" [" + numbers(6) + "]\n"},
        {"Blobby", "Blobby 1 [1001 0] [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1] [] \"varying float w\" [0.5]\n"},
        {"HierarchicalSubdivisionMesh", "HierarchicalSubdivisionMesh \"catmull-clark\" [3] [0 1 2] [\"crease\"] "
                                        "[2 1 0] [0 1] [5] [] \"P\" [0 0 0 1 0 0 1 1 0] \"uniform float k\" [1]\n"},
        {"ObjectInstance", "ObjectBegin 4\nObjectEnd\nObjectInstance 4\n"},
        {"FrameEnd", "FrameBegin 1\nFrameEnd\n"},
    };
    // Read and left out with one message: nothing is written for them.
    const std::set<std::string_view> skipped = {"Atmosphere", "Deformation", "Displacement",
                                                "Exterior",   "Interior",    "version"};
    int covered = 0;
    for (const VxRiRequest* r = VxRiRequest::begin(); r != VxRiRequest::end(); ++r) {
        SCOPED_TRACE(std::string(r->name));
        const auto own = ownText.find(r->name);
        if (own != ownText.end()) {
            // The value counts in these texts must fit the primitive. In NuPatch, 4 points of
            // order 4 make 1 segment in u and 3 of order 2 make 2 in v: 2 uniform values, 2 x 3
            // varying ones, and 12 x 4 floats for Pw.
            const Played p = play(own->second);
            EXPECT_EQ(p.written, own->second);
            // The text after << is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(p.messages.empty()) << p.messages.front();
        } else if (!r->own) {
            // Where the entry takes parameters, one float and one string with inline declarations
            // are added, so the test needs nothing declared beforehand.
            const std::string rib = std::string(r->name) + argumentsOf(r->shape) +
                                    (r->params ? " \"uniform float k\" [0.5] \"string s\" [\"x\"]" : "") + "\n";
            const Played p = play(rib);
            EXPECT_EQ(p.written, rib);
            EXPECT_TRUE(p.messages.empty()) << p.messages.front();
        } else {
            // An entry with a call of its own but no text above must be listed as skipped. A new
            // request of that sort stops the test here until one of the two is supplied.
            ASSERT_EQ(skipped.count(r->name), 1u) << "a request with neither a call nor a test";
            const Played p = play(std::string(r->name) + argumentsOf(r->shape) + "\n");
            EXPECT_EQ(p.written, "");
            // One message at most: a request that is left out must not bring further errors from
            // its arguments.
            EXPECT_LE(p.messages.size(), 1u);
        }
        ++covered;
    }
    // Ids start at 0, so the last one plus 1 is the number of entries. This holds only while
    // Version stays last in the enumeration.
    EXPECT_EQ(covered, int(VxRiReq::Version) + 1);
}
