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
    const char* floats[] = {"1.5", "-2.5", "3.25", "4"};
    const char* ints[] = {"7", "-8"};
    const char* strings[] = {"\"a\"", "\"b b\"", "\"c\""};
    std::string out;
    int f = 0, i = 0, s = 0;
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
        default:
            ADD_FAILURE() << "unknown shape letter " << kind;
        }
    }
    return out;
}

struct Played
{
    std::string written;
    std::vector<std::string> messages;
};

Played play(const std::string& rib)
{
    Played out;
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    VxRibReader reader(writer, [&](int, int, const char* text) { out.messages.push_back(text); });
    reader.setArchives(VxRibReader::Archives::Pass);
    reader.read(rib, "requests.rib");
    out.written = writer.buffer();
    return out;
}

} // namespace

TEST(VxRiRequests, EachEntryIsFoundByItsNameAndStandsAtItsId)
{
    std::set<std::string_view> names;
    int index = 0;
    for (const VxRiRequest* r = VxRiRequest::begin(); r != VxRiRequest::end(); ++r, ++index) {
        SCOPED_TRACE(std::string(r->name));
        EXPECT_EQ(int(r->id), index);
        EXPECT_EQ(&VxRiRequest::of(r->id), r);
        EXPECT_EQ(VxRiRequest::find(r->name), r);
        EXPECT_TRUE(names.insert(r->name).second) << "named twice";
        EXPECT_EQ(r->shape.find_first_not_of("fiscmap"), std::string_view::npos);
    }
    EXPECT_EQ(VxRiRequest::find("Nonesuch"), nullptr);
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
    };
    // Read and left out with one message: nothing is written for them.
    const std::set<std::string_view> skipped = {"Atmosphere", "Deformation", "Displacement",
                                                "Exterior",   "Interior",    "version"};
    int covered = 0;
    for (const VxRiRequest* r = VxRiRequest::begin(); r != VxRiRequest::end(); ++r) {
        SCOPED_TRACE(std::string(r->name));
        const auto own = ownText.find(r->name);
        if (r->call) {
            ASSERT_EQ(own, ownText.end());
            const std::string rib = std::string(r->name) + argumentsOf(r->shape) +
                                    (r->params ? " \"uniform float k\" [0.5] \"string s\" [\"x\"]" : "") + "\n";
            const Played p = play(rib);
            EXPECT_EQ(p.written, rib);
            EXPECT_TRUE(p.messages.empty()) << p.messages.front();
        } else if (own != ownText.end()) {
            const Played p = play(own->second);
            EXPECT_EQ(p.written, own->second);
            EXPECT_TRUE(p.messages.empty()) << p.messages.front();
        } else {
            ASSERT_EQ(skipped.count(r->name), 1u) << "a request with neither a call nor a test";
            const Played p = play(std::string(r->name) + argumentsOf(r->shape) + "\n");
            EXPECT_EQ(p.written, "");
            EXPECT_LE(p.messages.size(), 1u);
        }
        ++covered;
    }
    EXPECT_EQ(covered, int(VxRiReq::Version) + 1);
}
