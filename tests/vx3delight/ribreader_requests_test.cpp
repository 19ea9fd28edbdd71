// Requests beyond one call each: unknown ones skipped with a warning, the
// short form of SubdivisionMesh, and frames that keep their state to themselves.

#include "render/scene/scenebuilder.h"
#include "ri/ribreader.h"
#include "ri/ribwriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A message as the error sink received it; the sink's first integer is dropped, so the tests
// compare severity and text alone.
struct Message
{
    int severity;
    std::string text;
};

struct Read
{
    bool ok = false;
    std::string written;
    std::vector<Message> messages;
};

// Feeds the text to a reader whose target is a writer, so written holds the requests as the reader
// understood them, spelled in the writer's own form. The name "scene.rib" is what the expected
// messages start with.
Read readInto(const std::string& rib)
{
    Read out;
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    VxRibReader reader(writer, [&](int, int severity, const char* text) { out.messages.push_back({severity, text}); });
    out.ok = reader.read(rib, "scene.rib");
    out.written = writer.buffer();
    return out;
}

} // namespace

TEST(VxRibReaderRequests, AnUnknownRequestIsAWarningAndItsArgumentsAreSkipped)
{
    const Read r = readInto("Sides 1\nFrobnicate 1 \"x\" [2 3]\n  \"k\" [\"v\"]\nSides 2\nWibble\n");
    // Skipping counts as a warning, so the read as a whole still succeeds.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.written, "Sides 1\nSides 2\n");
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0].text, "scene.rib:2: unknown request \"Frobnicate\", skipped");
    EXPECT_EQ(r.messages[0].severity, VI_E_WARNING);
    EXPECT_EQ(r.messages[1].text, "scene.rib:5: unknown request \"Wibble\", skipped");
}

TEST(VxRibReaderRequests, SubdivisionMeshReadsItsShortFormWithoutTags)
{
    // The first mesh has a parameter list right after the vertex indices and the second ends
    // there, so the reader has to tell a parameter name, or the end of the request, from the start
    // of the tag arrays.
    const Read r = readInto("SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
                            "SubdivisionMesh \"loop\" [3] [0 1 2]\n");
    EXPECT_TRUE(r.ok);
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(r.messages.empty()) << r.messages.front().text;
    // The writer spells out the four tag arrays even when they are empty, so the short form comes
    // back as the long one.
    EXPECT_EQ(r.written, "SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3] [] [] [] [] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
                         "SubdivisionMesh \"loop\" [3] [0 1 2] [] [] [] []\n");
}

// The first frame changes resolution, colour, sides and camera, the second sets nothing. Whatever
// the second world shows beyond the defaults must have leaked through FrameEnd.
TEST(VxRibReaderRequests, AFrameDoesNotSeeThePreviousFramesState)
{
    std::vector<VxRiScene> worlds;
    std::vector<std::string> errors;
    VxRiSceneBuilder builder([&](int, int, const char* text) { errors.push_back(text); });
    // The hook is handed a reference, so each scene is copied into worlds to be examined after the
    // whole text has been read.
    builder.setWorldEndHook([&](const VxRiScene& scene) { worlds.push_back(scene); });
    VxRibReader reader(builder, [&](int, int, const char* text) { errors.push_back(text); });
    ASSERT_TRUE(reader.read("FrameBegin 1\n Format 64 32 1\n Color [1 0 0]\n Sides 1\n Translate 0 0 5\n"
                            " WorldBegin\n  Sphere 1 -1 1 360\n WorldEnd\nFrameEnd\n"
                            "FrameBegin 2\n WorldBegin\n  Sphere 1 -1 1 360\n WorldEnd\nFrameEnd\n",
                            "frames.rib"));
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(worlds.size(), 2u);
    ASSERT_EQ(worlds[0].primitives.size(), 1u);
    ASSERT_EQ(worlds[1].primitives.size(), 1u);
    const VxRiAttributes& first = *worlds[0].primitives[0].attributes;
    const VxRiAttributes& second = *worlds[1].primitives[0].attributes;
    // Green tells the two colours apart: it is 0 in [1 0 0] and 1 in the default white, while red
    // is 1 in both and would prove nothing.
    EXPECT_EQ(first.color[1], 0.0f);
    EXPECT_EQ(first.sides, 1);
    EXPECT_EQ(worlds[0].options.xResolution, 64);
    // Translation sits in the last row of the matrix, so m[3][2] is the z offset: 5 from Translate
    // 0 0 5, and 0 in the second world.
    EXPECT_EQ(worlds[0].worldToCamera.samples.front().m[3][2], 5.0f);
    // The defaults of the RenderMan interface again.
    EXPECT_EQ(second.color[1], 1.0f);
    EXPECT_EQ(second.sides, 2);
    EXPECT_EQ(worlds[1].options.xResolution, 640);
    EXPECT_EQ(worlds[1].worldToCamera.samples.front().m[3][2], 0.0f);
}

// The same archive name is looked up twice, inside the frame that sets the search path and after
// its FrameEnd. Only the first lookup may find the file.
TEST(VxRibReaderRequests, AFramesSearchPathEndsWithIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the reader looks for it.
    std::ofstream(root + "/inner.rib") << "Sides 1\n";
    std::vector<std::string> found;
    VxRiNullTarget target;
    VxRibReader reader(target, VxRiErrorSink());
    reader.setArchives(VxRibReader::Archives::Inline);
    // The hook is called for a failed lookup too, with an empty path, which is why two entries are
    // expected below.
    reader.setArchiveHook([&](const char*, const std::string& path) {
        found.push_back(path);
        return false;
    });
    reader.read("FrameBegin 1\nOption \"searchpath\" \"archive\" \"" + root +
                    "\"\nReadArchive \"inner.rib\"\nFrameEnd\nReadArchive \"inner.rib\"\n",
                "frames.rib", "/nonexistent");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], root + "/inner.rib");
    EXPECT_EQ(found[1], "");
}

namespace {

// The binary encoding of RenderMan Interface 3.04, written out by hand.
const unsigned char binarySphere[] = {
    0xcc, 0x00, 0x96, 'S',  'p',  'h',  'e', 'r', 'e',       // request 0 is "Sphere"
    0xa6, 0x00,                                              // Sphere
    0x80, 0x01,                                              // 1, a one-byte integer
    0x80, 0xff,                                              // -1
    0x85, 0x00, 0x80,                                        // 0.5, two bytes of which one the fraction
    0xa4, 0x43, 0xb4, 0x00, 0x00,                            // 360 as an IEEE float
    '\n', 'S',  'i',  'd',  'e',  's',  ' ', '1', '\n',      // ASCII between
    0xcc, 0x01, 0x97, 'S',  'u',  'r',  'f', 'a', 'c',  'e', // request 1 is "Surface"
    0xcd, 0x05, 0x97, 'p',  'l',  'a',  's', 't', 'i',  'c', // string 5 is "plastic"
    0xa6, 0x01, 0xcf, 0x05,                                  // Surface "plastic"
    0x92, 'K',  'd',                                         // "Kd"
    0xc8, 0x01, 0x3e, 0x80, 0x00, 0x00,                      // [0.25]
    0xa0, 0x02, 'K',  's',                                   // "Ks", its length in one byte
    0xc8, 0x01, 0xbf, 0xc0, 0x00, 0x00,                      // [-1.5]
};

// The length is passed explicitly because the data contains zero bytes: taken as a C string it
// would end after the first byte. A smaller n gives a stream cut off at that byte.
std::string binary(size_t n = sizeof(binarySphere))
{
    return std::string(reinterpret_cast<const char*>(binarySphere), n);
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// therefore ends this helper but not the test that called it.
void writeGzip(const std::string& path, const std::string& text)
{
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // gzwrite returns the number of uncompressed bytes it took, so the result is compared with the
    // text's size and not with the size of the file.
    ASSERT_EQ(gzwrite(file, text.data(), unsigned(text.size())), int(text.size()));
    // Closing writes out what is still buffered and the end of the gzip stream; without it the
    // file would itself be a cut-off stream.
    gzclose(file);
}

// Like readInto, but through readFile, so that opening and decompressing are covered. With Pass a
// ReadArchive request is written on as it stands, with Inline the archive's own requests take its
// place.
Read readFileInto(const std::string& path, VxRibReader::Archives archives = VxRibReader::Archives::Pass)
{
    Read out;
    VxRibWriter writer(VxRibWriter::Pointers::LeaveOut);
    VxRibReader reader(writer, [&](int, int severity, const char* text) { out.messages.push_back({severity, text}); });
    reader.setArchives(archives);
    out.ok = reader.readFile(path);
    out.written = writer.buffer();
    return out;
}

} // namespace

TEST(VxRibReaderRequests, BinaryRibReadsIntoTheRequestsItEncodes)
{
    const Read r = readInto(binary());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front().text;
    // Sides 1 is plain text between two encoded requests and must come out in its place, so the
    // reader has to change between both forms in the middle of a stream.
    EXPECT_EQ(r.written, "Sphere 1 -1 0.5 360\nSides 1\nSurface \"plastic\" \"Kd\" [0.25] \"Ks\" [-1.5]\n");

    // Cut off inside the float of the first request: an error, and the ASCII
    // text in a string (bytes above 127 in a name) is no binary.
    const Read cut = readInto(binary(21));
    // 18 bytes come before the float: 9 for the definition, 2 for the request, 2 and 2 for the
    // integers and 3 for 0.5. A cut at 21 keeps the float's code and two of its four bytes.
    EXPECT_FALSE(cut.ok);
    // One cut gives two messages: the decoder reports the broken number, then Sphere finds only
    // three of its four arguments.
    ASSERT_EQ(cut.messages.size(), 2u);
    EXPECT_EQ(cut.messages[0].text, "scene.rib:1: binary RIB: number cut off, read up to there");
    EXPECT_EQ(cut.messages[1].text, "scene.rib:1: Sphere: argument 4 missing, a number expected");
    const Read utf8 = readInto("Surface \"caf\xc3\xa9\" # \xc3\xa9t\xc3\xa9\n");
    EXPECT_TRUE(utf8.ok);
    EXPECT_EQ(utf8.written, "Surface \"caf\xc3\xa9\"\n");
}

TEST(VxRibReaderRequests, GzipFilesAndArchivesAreReadUncompressed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    writeGzip(root + "/inner.rib.gz", "Sides 1\n");
    // The outer file is compressed although its name ends in .rib, so the suffix cannot be what
    // decides. Its content mixes text with binary requests, which must still be recognised after
    // decompression.
    writeGzip(root + "/scene.rib", "Color [1 0 0]\nReadArchive \"inner.rib.gz\"\n" + binary());
    const Read r = readFileInto(root + "/scene.rib", VxRibReader::Archives::Inline);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front().text;
    EXPECT_EQ(
        r.written,
        "Color [1 0 0]\nSides 1\nSphere 1 -1 0.5 360\nSides 1\nSurface \"plastic\" \"Kd\" [0.25] \"Ks\" [-1.5]\n");

    // A damaged stream is an error naming the file, not text full of errors.
    std::string gz;
    {
        // Binary mode keeps the compressed bytes unchanged on platforms that translate line ends.
        std::ifstream in(root + "/scene.rib", std::ios::binary);
        gz.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(root + "/cut.rib", std::ios::binary) << gz.substr(0, gz.size() / 2);
    const Read cut = readFileInto(root + "/cut.rib");
    EXPECT_FALSE(cut.ok);
    ASSERT_EQ(cut.messages.size(), 1u);
    EXPECT_EQ(cut.messages[0].text, root + "/cut.rib:1: compressed stream cut off, not read");
    // Nothing at all is written, not even the requests that the intact first half might have
    // yielded.
    EXPECT_EQ(cut.written, "");
}

// Every run of numbers a request takes may come as one array of as many: the
// array reads as the numbers in a row would.
TEST(VxRibReaderRequests, ARunOfNumbersMayComeAsOneArray)
{
    // Counts the requests that were really compared, so that the loop cannot pass by skipping
    // nearly everything.
    int runs = 0;
    for (const VxRiRequest* r = VxRiRequest::begin(); r != VxRiRequest::end(); ++r) {
        if (r->own)
            continue;
        std::string plain, bracketed;
        bool hasRun = false;
        // Numbering goes on across the whole request, so no two numbers are alike and a misplaced
        // one changes the written text.
        int number = 1;
        for (size_t k = 0; k < r->shape.size(); ++k) {
            const char kind = r->shape[k];
            if (kind == 'f' || kind == 'i') {
                // Finds the end of the run. For a shape iif, end - k is 3 and the run is "1 2
                // 3.5": plain gets it bare, bracketed gets [1 2 3.5]. A single number stays bare
                // in both texts.
                size_t end = k;
                while (end < r->shape.size() && (r->shape[end] == 'f' || r->shape[end] == 'i'))
                    ++end;
                std::string run;
                for (size_t n = k; n < end; ++n)
                    run += (run.empty() ? "" : " ") + std::to_string(number++) + (r->shape[n] == 'f' ? ".5" : "");
                plain += " " + run;
                bracketed += (end - k > 1 ? " [" + run + "]" : " " + run);
                hasRun = hasRun || end - k > 1;
                // The loop's own increment then moves on to the first letter after the run.
                k = end - 1;
                continue;
            }
            // Arguments that are not single numbers are the same in both texts, so only the
            // brackets around runs can make a difference.
            const char* arg = kind == 's'   ? " \"x\""
                              : kind == 'c' ? " [1 1 1]"
                              : kind == 'm' ? " [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]"
                              : kind == 'b' ? " [0 1 0 1 0 1]"
                              : kind == 'a' ? " [0 0 0 0 1 1 1 1]"
                              : kind == 'I' ? " [1]"
                              : kind == 'S' ? " [\"x\"]"
                              : kind == 'p' ? " \"box\""
                              : kind == 'B' ? " \"bezier\""
                                            : "";
            plain += arg;
            bracketed += arg;
        }
        if (!hasRun)
            continue;
        ++runs;
        SCOPED_TRACE(std::string(r->name) + bracketed);
        const Read a = readInto(std::string(r->name) + plain + "\n");
        const Read b = readInto(std::string(r->name) + bracketed + "\n");
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(b.ok);
        EXPECT_TRUE(b.messages.empty()) << b.messages.front().text;
        // Without this, two requests that both wrote nothing would count as equal.
        EXPECT_NE(a.written, "");
        EXPECT_EQ(b.written, a.written);
    }
    // Among them Clipping, Format, Rotate, Sphere, Translate and the texture-making requests.
    EXPECT_GE(runs, 25);
    // An array of another length, or of decimals where an integer stands, is refused as before.
    for (const char* wrong : {"Translate [0 0 5 1]\n", "Format [640.5 480 1]\n", "Sphere [1 -1 1] 360\n"}) {
        SCOPED_TRACE(wrong);
        const Read r = readInto(wrong);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.written, "");
    }
}
