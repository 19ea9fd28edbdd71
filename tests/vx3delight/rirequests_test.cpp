// The one description of each RIB request: every entry read into its call
// and written back to the same text, through the reader and the writer.

#include "ri/ribreader.h"
#include "ri/ribwriter.h"
#include "ri/rirequests.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Arguments in the written form for each letter of a shape, different at
// each place so that a swap shows.
std::string argumentsOf(std::string_view shape)
{
    // The texts are spelled just as the writer spells them, since the result is compared letter by
    // letter. The list lengths are limits: a shape may hold at most eight f, four i and eight s
    // before an index runs past its end.
    const char* floats[] = {"1.5", "-2.5", "3.25", "4", "0.125", "-6", "7.75", "8e+20"};
    const char* ints[] = {"7", "-8", "9", "10"};
    const char* strings[] = {"\"a\"", "\"b b\"", "\"c\"", "\"d\"", "\"e\"", "\"f\"", "\"g\"", "\"h\""};
    std::string out;
    // Each kind counts on its own, so a shape iif gives " 7 -8 1.5" wherever its letters stand.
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
            // The first basis of a shape is given by name and the second by sixteen numbers, so a
            // request with two of them covers both forms.
            out += b++ % 2 ? " [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]" : " \"catmull-rom\"";
            // A basis also uses up a place in the list of strings, so a string after it takes the
            // next one along.
            ++s;
            break;
        // A letter added to the table but not here fails the test instead of silently leaving an
        // argument out.
        default:
            ADD_FAILURE() << "unknown shape letter " << kind;
        }
    }
    return out;
}

// n numbers, 0 1 2 ..., as values of a parameter.
std::string numbers(int n)
{
    std::string out;
    // The blank goes before every number but the first, so numbers(3) is "0 1 2" and fits between
    // brackets as it is.
    for (int k = 0; k < n; ++k)
        out += (k ? " " : "") + std::to_string(k);
    return out;
}

// The outcome of one pass through reader and writer; severities are not kept because the tests
// here ask only whether there were messages.
struct Played
{
    std::string written;
    std::vector<std::string> messages;
};

// The reader's return value is not kept: callers judge by the text and the messages.
Played play(const std::string& rib)
{
    Played out;
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    VxRibReader reader(writer, [&](int, int, const char* text) { out.messages.push_back(text); });
    // Pass makes ReadArchive come out as a request again, so the "a.rib" in the test's text need
    // not exist.
    reader.setArchives(VxRibReader::Archives::Pass);
    reader.read(rib, "requests.rib");
    out.written = writer.buffer();
    return out;
}

} // namespace

// The table and the ids must keep the same order, since an entry's position has to equal its id.
// Inserting an entry in one without the other shifts those after it and fails here.
TEST(VxRiRequests, EachEntryIsFoundByItsNameAndStandsAtItsId)
{
    std::set<std::string_view> names;
    int index = 0;
    for (const VxRiRequest* r = VxRiRequest::begin(); r != VxRiRequest::end(); ++r, ++index) {
        SCOPED_TRACE(std::string(r->name));
        EXPECT_EQ(int(r->id), index);
        EXPECT_EQ(&VxRiRequest::of(r->id), r);
        EXPECT_EQ(VxRiRequest::find(r->name), r);
        // insert reports false for a name already in the set, which catches two entries sharing
        // one name.
        EXPECT_TRUE(names.insert(r->name).second) << "named twice";
        // These are the letters argumentsOf knows how to fill; a new one has to be added in both
        // places.
        EXPECT_EQ(r->shape.find_first_not_of("fiscmbaISphB"), std::string_view::npos);
    }
    EXPECT_EQ(VxRiRequest::find("Nonesuch"), nullptr);
    // Names are matched with their case, so the lower-case form of Translate is unknown.
    EXPECT_EQ(VxRiRequest::find("translate"), nullptr);
}

// Array sizes in the texts must agree with the counts. The bicubic PatchMesh has 7 × 4 points of 3
// floats, 84 in all, and 2 × 1 patches, hence 2 uniform and 3 × 2 varying values. Curves [4 7] has
// 11 points, 33 floats, and 1 and 2 segments, hence 2 + 3 varying values. NuPatch has 4 × 3 points
// of 4 floats, 48 in all, and 1 × 2 segments, hence 2 uniform and 2 × 3 varying values.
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
        // Text written by hand comes first, whatever the entry's own flag says; the shape is used
        // only for entries that have none.
        const auto own = ownText.find(r->name);
        if (own != ownText.end()) {
            const Played p = play(own->second);
            EXPECT_EQ(p.written, own->second);
            EXPECT_TRUE(p.messages.empty()) << p.messages.front();
        } else if (!r->own) {
            // An entry that takes parameters gets a number and a string, so its params flag is
            // tested along with its shape.
            const std::string rib = std::string(r->name) + argumentsOf(r->shape) +
                                    (r->params ? " \"uniform float k\" [0.5] \"string s\" [\"x\"]" : "") + "\n";
            const Played p = play(rib);
            EXPECT_EQ(p.written, rib);
            EXPECT_TRUE(p.messages.empty()) << p.messages.front();
        } else {
            // A new entry with a form of its own must be given a text above or be listed as
            // skipped; otherwise the test stops here.
            ASSERT_EQ(skipped.count(r->name), 1u) << "a request with neither a call nor a test";
            const Played p = play(std::string(r->name) + argumentsOf(r->shape) + "\n");
            EXPECT_EQ(p.written, "");
            EXPECT_LE(p.messages.size(), 1u);
        }
        ++covered;
    }
    // Ids start at 0 and Version is the last, so the number of entries is its id plus one. An id
    // added after it makes this count fail until the line is changed.
    EXPECT_EQ(covered, int(VxRiReq::Version) + 1);
}

namespace {

// A target that carries out nothing itself: every request reaches request().
struct Arrivals : VxRiTarget
{
    std::vector<VxRiReq> ids;
    VxRiArgs last;
    void request(VxRiReq id, const VxRiArgs& args, const VxRiParamList&) override
    {
        ids.push_back(id);
        // The copy keeps the pointers, not the arrays behind them, so the caller's arrays must
        // live as long as last is looked at.
        last = args;
    }
};

} // namespace

// Each entry hands its request to a target's call, whose default passes it on
// to request() under the entry's own id, once, with the arguments where the
// table keeps them: a call listed under another request's name, or an
// argument put in another slot, shows here.
TEST(VxRiRequests, EveryRequestReachesATargetOnceUnderItsOwnIdWithItsArguments)
{
    const float colour[3] = {0.25f, 0.5f, 0.75f};
    const int ints[4] = {3, 1, 2, 0};
    const char* strings[2] = {"first", "second"};
    VxRiArgs a;
    // Each float slot gets a value of its own, 1.5 to 8.5, and the strings alternate: "first" in
    // even slots, "second" in odd ones.
    for (int k = 0; k < 8; ++k) {
        a.f[k] = 1.5f + float(k);
        a.s[k] = strings[k % 2];
    }
    // The integers run from 10 to 13, away from the float values, so a number taken from the wrong
    // kind of slot shows.
    for (int k = 0; k < 4; ++k) {
        a.i[k] = 10 + k;
        a.ints[k] = ints;
        a.nints[k] = 4;
    }
    for (int k = 0; k < 6; ++k) {
        // The six float arrays share one address and a count of 3; that address is what the checks
        // below look for.
        a.floats[k] = colour;
        a.count[k] = 3;
    }
    a.strings[0] = strings;
    a.nstrings[0] = 2;
    // A handle given by name, the kind that LightSource "spotlight" "key" makes.
    a.handle = {"key", false};
    const VxRiParamList none;
    for (const VxRiRequest* r = VxRiRequest::begin(); r != VxRiRequest::end(); ++r) {
        SCOPED_TRACE(std::string(r->name));
        // A fresh target for each entry, so the single id expected below can only come from this
        // call.
        Arrivals target;
        r->call(target, a, none);
        ASSERT_EQ(target.ids.size(), 1u);
        EXPECT_EQ(target.ids[0], r->id);
        // Each argument the shape names arrives in its place.
        int f = 0, i = 0, str = 0, fa = 0;
        // Each kind has its own counter, as in the table: a shape iif is checked against i[0],
        // i[1] and f[0]. The letters c, m and a draw on the same float array slots and so share
        // one counter.
        for (const char kind : r->shape) {
            if (kind == 'f') {
                EXPECT_EQ(target.last.f[f], a.f[f]) << "float " << f;
                ++f;
            } else if (kind == 'i') {
                EXPECT_EQ(target.last.i[i], a.i[i]) << "integer " << i;
                ++i;
            } else if (kind == 's') {
                EXPECT_EQ(target.last.s[str], a.s[str]) << "string " << str;
                ++str;
            } else if (kind == 'c' || kind == 'm' || kind == 'a') {
                // Compares addresses, not contents: the array has to be handed through as it is.
                EXPECT_EQ(target.last.floats[fa], a.floats[fa]) << "array " << fa;
                ++fa;
            }
        }
    }
    // The slots a call takes its arguments from, one request of each kind of argument.
    Arrivals target;
    // This target serves several calls and keeps only the latest arguments, so the checks for a
    // call must come before the next call.
    VxRiRequest::of(VxRiReq::Format).call(target, a, none);
    EXPECT_EQ(target.last.i[0], 10);
    EXPECT_EQ(target.last.i[1], 11);
    EXPECT_EQ(target.last.f[0], 1.5f);
    VxRiRequest::of(VxRiReq::Display).call(target, a, none);
    EXPECT_STREQ(target.last.s[0], "first");
    EXPECT_STREQ(target.last.s[1], "second");
    // Slot 2 is even and so holds "first" again.
    EXPECT_STREQ(target.last.s[2], "first");
    VxRiRequest::of(VxRiReq::Color).call(target, a, none);
    EXPECT_EQ(target.last.floats[0], colour);
    // Mesh arguments come from four kinds of slot at once: integers, strings, integer arrays and
    // float arrays.
    VxRiRequest::of(VxRiReq::SubdivisionMesh).call(target, a, none);
    EXPECT_EQ(target.last.i[0], 10);
    EXPECT_EQ(target.last.i[1], 11);
    EXPECT_EQ(target.last.strings[0], strings);
    EXPECT_EQ(target.last.ints[3], ints);
    EXPECT_EQ(target.last.floats[0], colour);
    VxRiRequest::of(VxRiReq::Illuminate).call(target, a, none);
    EXPECT_STREQ(target.last.handle.text, "key");
    EXPECT_EQ(target.last.i[0], 10);
}

// A call's arguments, in the order of the RenderMan Interface's procedure,
// are written in that order: the list puts each in the slot its shape reads.
TEST(VxRiRequests, EachCallsArgumentsAreWrittenInTheProceduresOrder)
{
    // Rows are written one after another, so the numbers 1 to 16 come out in order only if the
    // matrix is neither transposed nor shifted.
    const float m[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    const float rgb[3] = {0.25f, 0.5f, 0.75f};
    const float times[2] = {0, 0.5f};
    const VxRiParamList none;
    // Pairs the expected line with the call that should write it. Where a call takes several
    // numbers they mostly differ, so swapped arguments change the text. The lambdas refer to the
    // arrays above, which outlive the list.
    const std::vector<std::pair<std::string, std::function<void(VxRiTarget&)>>> cases = {
        {"Attribute \"a\"", [&](VxRiTarget& t) { t.attribute("a", none); }},
        {"Camera \"c\"", [&](VxRiTarget& t) { t.camera("c", none); }},
        {"Clipping 0.5 100", [](VxRiTarget& t) { t.clipping(0.5f, 100); }},
        {"Color [0.25 0.5 0.75]", [&](VxRiTarget& t) { t.color(rgb); }},
        {"ConcatTransform [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]", [&](VxRiTarget& t) { t.concatTransform(m); }},
        {"CoordinateSystem \"s\"", [](VxRiTarget& t) { t.coordinateSystem("s"); }},
        {"CropWindow 0.1 0.2 0.3 0.4", [](VxRiTarget& t) { t.cropWindow(0.1f, 0.2f, 0.3f, 0.4f); }},
        {"Display \"n\" \"file\" \"rgba\"", [&](VxRiTarget& t) { t.display("n", "file", "rgba", none); }},
        {"EditBegin \"k\"", [&](VxRiTarget& t) { t.editBegin("k", none); }},
        {"EditWorldBegin \"w\"", [&](VxRiTarget& t) { t.editWorldBegin("w", none); }},
        {"Exposure 2 2.2", [](VxRiTarget& t) { t.exposure(2, 2.2f); }},
        {"Format 640 480 1.5", [](VxRiTarget& t) { t.format(640, 480, 1.5f); }},
        {"Hider \"h\"", [&](VxRiTarget& t) { t.hider("h", none); }},
        {"Imager \"i\"", [&](VxRiTarget& t) { t.imager("i", none); }},
        {"MotionBegin [0 0.5]", [&](VxRiTarget& t) { t.motionBegin(2, times); }},
        {"Opacity [0.25 0.5 0.75]", [&](VxRiTarget& t) { t.opacity(rgb); }},
        {"Option \"o\"", [&](VxRiTarget& t) { t.option("o", none); }},
        {"PixelSamples 3 4", [](VxRiTarget& t) { t.pixelSamples(3, 4); }},
        {"Projection \"p\"", [&](VxRiTarget& t) { t.projection("p", none); }},
        {"Rotate 90 1 2 3", [](VxRiTarget& t) { t.rotate(90, 1, 2, 3); }},
        {"Scale 1 2 3", [](VxRiTarget& t) { t.scale(1, 2, 3); }},
        {"ScreenWindow -1 2 -3 4", [](VxRiTarget& t) { t.screenWindow(-1, 2, -3, 4); }},
        {"ShadingRate 0.25", [](VxRiTarget& t) { t.shadingRate(0.25f); }},
        {"Shutter 0 0.5", [](VxRiTarget& t) { t.shutter(0, 0.5f); }},
        {"Sides 1", [](VxRiTarget& t) { t.sides(1); }},
        {"Sphere 1 -0.5 0.75 270", [&](VxRiTarget& t) { t.sphere(1, -0.5f, 0.75f, 270, none); }},
        {"Surface \"s\"", [&](VxRiTarget& t) { t.surface("s", none); }},
        {"Transform [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]", [&](VxRiTarget& t) { t.transform(m); }},
        {"Translate 1 2 3", [](VxRiTarget& t) { t.translate(1, 2, 3); }},
    };
    for (const auto& [text, call] : cases) {
        // A new writer for each case, so its buffer holds this one request and nothing from the
        // case before.
        VxRibWriter writer(VxRibWriter::Pointers::PrintAddress);
        call(writer);
        // The listed texts leave out the line end that the writer puts after a request.
        EXPECT_EQ(writer.buffer(), text + "\n");
    }
}
