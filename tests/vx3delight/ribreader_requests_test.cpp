// Requests beyond one call each: unknown ones skipped with a warning, the
// short form of SubdivisionMesh, and frames that keep their state to themselves.

#include "render/scenebuilder.h"
#include "ri/ribreader.h"
#include "ri/ribwriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

namespace {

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
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.written, "Sides 1\nSides 2\n");
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0].text, "scene.rib:2: unknown request \"Frobnicate\", skipped");
    EXPECT_EQ(r.messages[0].severity, VI_E_WARNING);
    EXPECT_EQ(r.messages[1].text, "scene.rib:5: unknown request \"Wibble\", skipped");
}

TEST(VxRibReaderRequests, SubdivisionMeshReadsItsShortFormWithoutTags)
{
    const Read r = readInto("SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
                            "SubdivisionMesh \"loop\" [3] [0 1 2]\n");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.messages.empty()) << r.messages.front().text;
    EXPECT_EQ(r.written, "SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3] [] [] [] [] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
                         "SubdivisionMesh \"loop\" [3] [0 1 2] [] [] [] []\n");
}

TEST(VxRibReaderRequests, AFrameDoesNotSeeThePreviousFramesState)
{
    std::vector<VxRiScene> worlds;
    std::vector<std::string> errors;
    VxRiSceneBuilder builder([&](int, int, const char* text) { errors.push_back(text); });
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
    EXPECT_EQ(first.color[1], 0.0f);
    EXPECT_EQ(first.sides, 1);
    EXPECT_EQ(worlds[0].options.xResolution, 64);
    EXPECT_EQ(worlds[0].worldToCamera.samples.front().m[3][2], 5.0f);
    // The defaults of the RenderMan interface again.
    EXPECT_EQ(second.color[1], 1.0f);
    EXPECT_EQ(second.sides, 2);
    EXPECT_EQ(worlds[1].options.xResolution, 640);
    EXPECT_EQ(worlds[1].worldToCamera.samples.front().m[3][2], 0.0f);
}

TEST(VxRibReaderRequests, AFramesSearchPathEndsWithIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    std::ofstream(root + "/inner.rib") << "Sides 1\n";
    std::vector<std::string> found;
    VxRiNullTarget target;
    VxRibReader reader(target, VxRiErrorSink());
    reader.setArchives(VxRibReader::Archives::Inline);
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
