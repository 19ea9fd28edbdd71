// RIB files played into a render context: each frame its own image, the
// displays a file asks for, the texture-making requests and procedurals.
// Scenes are orthographic views of flat squares, so that every expected
// value follows from the RenderMan Interface alone.

#include "ri/rirequests.h"
#include "ribplayer.h"
#include "ribsupport.h"
#include "testsupport.h"

#include <OpenImageIO/Imath.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

// Makes the parent folder first, so a test can name a file in a folder that does not exist yet. It
// has to stay a void function, because ASSERT_TRUE leaves through a plain return. That return ends
// this helper and not the test that called it, which goes on with its next statement.
void writeText(const QString& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), qint64(text.size()));
}

// Encodes the name in the file system's own 8-bit form, which is how paths are handed to the
// player and to OpenImageIO here.
std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// What one call of play leaves behind. The tests check messages through mentions and atLeast, and
// stream all() into a failing check so that the log shows what was reported.
struct Played
{
    // The return value of vxPlayRibFile. It can be true although messages holds errors: the
    // cancelled render at the end of the tests expects true as well.
    bool read = false;
    // Two sources in one list: first what the player told its sink, then what reached the error
    // handler. The order between the two sources is therefore not the order in which things
    // happened.
    std::vector<vx3dtest::Reported> messages;
    std::vector<std::string> images;

    // The text may stand anywhere in a message, but the severity has to be equal: an error does
    // not satisfy a test that asks for a warning.
    bool mentions(const std::string& text, int severity) const
    {
        for (const vx3dtest::Reported& m : messages)
            if (m.severity == severity && m.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Counts messages of the given severity and of those with greater values, so it relies on the
    // VI_E_ constants rising with gravity. atLeast(VI_E_WARNING) == 0 still lets messages below a
    // warning through.
    int atLeast(int severity) const
    {
        int n = 0;
        for (const vx3dtest::Reported& m : messages)
            n += m.severity >= severity;
        return n;
    }
    std::string all() const
    {
        std::string out;
        for (const vx3dtest::Reported& m : messages)
            out += std::to_string(m.severity) + ": " + m.text + "\n";
        return out;
    }
};

// Plays one file in a context of its own. With an image given, the primary displays go there
// instead of to the names in the file; proceduralPath lists the folders that RunProgram and
// DynamicLoad may use. Both default to empty, which leaves the file's display names in force and
// no procedural folder.
Played play(const QString& rib, const std::string& image = std::string(),
            const std::vector<std::string>& proceduralPath = std::vector<std::string>())
{
    Played out;
    // The recorded list is shared by all calls, so without this a second play in the same test
    // would also count the messages of the first.
    vx3dtest::reported().clear();
    Vx3DelightDll ri;
    // Set before ViBegin, so that an error raised while the context opens is recorded too.
    ri.ViErrorHandler(vx3dtest::recordError);
    ri.ViBegin(nullptr);
    int threads = 2;
    ri.ViOption("limits", "threads", &threads, VI_NULL);
    // The sink appends straight to out.messages while the file plays; messages that go through
    // ViErrorHandler land in the shared list instead and are added further down.
    out.read = vxPlayRibFile(
        ri, local(rib),
        [&](int code, int severity, const char* text) {
            out.messages.push_back({code, severity, text});
        },
        image, proceduralPath, &out.images);
    ri.ViEnd();
    // Copied after ViEnd, so that whatever is reported while the context closes counts as well.
    for (const vx3dtest::Reported& r : vx3dtest::reported())
        out.messages.push_back(r);
    return out;
}

// An image read back as floats, row after row with the channels of a pixel side by side, whatever
// type the file stores.
struct Pixels
{
    // The name of the OpenImageIO reader that accepted the file, which tells what the file really
    // holds even where its extension says otherwise.
    std::string format;
    OIIO::ImageSpec spec;
    std::vector<float> values;

    // Points at the first channel of a pixel. In an image 8 wide with 4 channels, pixel (4, 4)
    // starts at (4 * 8 + 4) * 4 = 144. The caller keeps x and y inside the image, as no range is
    // checked here.
    const float* at(int x, int y) const
    {
        return values.data() + (size_t(y) * size_t(spec.width) + size_t(x)) * size_t(spec.nchannels);
    }
};

// Returns false when the file cannot be opened or its pixels cannot be read. Asking for FLOAT
// scales integer files to the range 0 to 1, so a stored byte of 51 comes back as 0.2.
bool readImage(const QString& path, Pixels& out)
{
    auto in = OIIO::ImageInput::open(local(path));
    if (!in)
        return false;
    // OpenImageIO tries its other readers when the one suggested by the extension refuses the
    // file, so a TIFF named a.png opens and reports "tiff" here.
    out.format = in->format_name();
    out.spec = in->spec();
    out.values.resize(size_t(out.spec.width) * size_t(out.spec.height) * size_t(out.spec.nchannels));
    return in->read_image(0, 0, 0, out.spec.nchannels, OIIO::TypeDesc::FLOAT, out.values.data());
}

// The depth map file as documented in shadowmap.h, read from its bytes.
struct DepthFile
{
    int width = 0, height = 0;
    std::vector<float> depth;
};

// Fails on a file that is missing, too short, without the leading mark, or of a size other than
// its width and height call for. The values between the two sizes and the depths are skipped.
bool readDepthFile(const QString& path, DepthFile& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    // 8 bytes of mark, two 4-byte sizes and 36 further 4-byte values make 160 bytes. An 8 by 8 map
    // is then 160 + 4 * 64 = 416 bytes long.
    const int header = 8 + 2 * 4 + (16 + 16 + 4) * 4;
    if (bytes.size() < header || !bytes.startsWith("VXDSM001"))
        return false;
    // Copied byte by byte rather than read through an int pointer, since the buffer promises no
    // alignment. The numbers are taken in the byte order of the machine that runs the test.
    std::memcpy(&out.width, bytes.constData() + 8, 4);
    std::memcpy(&out.height, bytes.constData() + 12, 4);
    const size_t n = size_t(out.width) * size_t(out.height);
    // The size has to match exactly, so a map cut short and one with bytes left over both fail.
    // The check comes before the resize and the copy, which rely on n values being there.
    if (size_t(bytes.size()) != size_t(header) + 4 * n)
        return false;
    out.depth.resize(n);
    std::memcpy(out.depth.data(), bytes.constData() + header, 4 * n);
    return true;
}

// A square facing the camera at depth z, covering x in [x0, x1] and y in [-2, 2].
std::string square(float z, float x0 = -2, float x1 = 2)
{
    // std::to_string writes a float with six decimals, so 4 becomes 4.000000 and -0.5 becomes
    // -0.500000, both plain RIB numbers.
    const std::string zs = std::to_string(z), a = std::to_string(x0), b = std::to_string(x1);
    // The corners run round the square: (x0, -2), (x1, -2), (x1, 2), (x0, 2). The text ends in
    // exactly one newline, which the test with the shell script cuts off to place the square
    // inside a printf format.
    return "Polygon \"P\" [" + a + " -2 " + zs + "  " + b + " -2 " + zs + "  " + b + " 2 " + zs + "  " + a + " 2 " +
           zs + "]\n";
}

// One sample at each pixel's centre, seen through a box filter.
const std::string exact = "PixelSamples 1 1\nPixelFilter \"box\" 1 1\nHider \"hidden\" \"int jitter\" [0]\n";

// Compares as many channels as expected holds; further channels of the image are not looked at, so
// a test that cares about their number checks it separately. The default tolerance is one and a
// half steps of an 8-bit value, about 0.006.
void expectColour(const Pixels& p, int x, int y, std::vector<float> expected, float tolerance = 1.5f / 255)
{
    // Stops before the loop would read past the pixel into its neighbour, or past the end of the
    // image at the last one.
    ASSERT_GE(p.spec.nchannels, int(expected.size()));
    for (size_t c = 0; c < expected.size(); ++c)
        EXPECT_NEAR(p.at(x, y)[c], expected[c], tolerance) << "pixel " << x << "," << y << " channel " << c;
}

// FrameEnd has to bring back the options and attributes that stood before FrameBegin. Frame 2
// leaves out just what frame 1 set, so a setting that leaks shows in its size or its colour.
TEST(VxRibFileRender, EachFrameIsItsOwnImageAndSeesNothingOfTheFrameBefore)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("frames"));
    // The first frame sets an exposure and a colour outside its world; the second sets neither.
    writeText(dir + "/two.rib", "FrameBegin 1\nFormat 8 8 1\n" + exact +
                                    "Exposure 0.5 1\nColor [1 0 0]\nSurface \"constant\"\n"
                                    "Display \"one.tif\" \"file\" \"rgba\"\n"
                                    "WorldBegin\n" +
                                    square(4) +
                                    "WorldEnd\nFrameEnd\n"
                                    "FrameBegin 2\nDisplay \"two.tif\" \"file\" \"rgba\"\n" +
                                    exact + "WorldBegin\nSurface \"constant\"\n" + square(4) + "WorldEnd\nFrameEnd\n");
    const Played run = play(dir + "/two.rib");
    EXPECT_TRUE(run.read);
    EXPECT_EQ(run.atLeast(VI_E_WARNING), 0) << run.all();
    Pixels one, two;
    ASSERT_TRUE(readImage(dir + "/one.tif", one));
    ASSERT_TRUE(readImage(dir + "/two.tif", two));
    EXPECT_EQ(one.spec.width, 8);
    // A gain of 0.5 halves the red of 1, while alpha is coverage and stays at 1.
    expectColour(one, 4, 4, {0.5f, 0, 0, 1});
    // The default format and colour, and no exposure.
    EXPECT_EQ(two.spec.width, 640);
    EXPECT_EQ(two.spec.height, 480);
    // A leaked exposure would give 0.5 here, and a leaked colour would leave green and blue at 0.
    expectColour(two, 320, 240, {1, 1, 1, 1});
}

// Runs three frames from one file. Frame 1 writes a shadow map and a zfile, MakeShadow turns the
// zfile into a second map, and frames 2 and 3 light the same floor, each through one of the two
// maps. The order matters because each map has to be on disk before the frame that names it.
TEST(VxRibFileRender, ATwoPassFileRendersItsShadowMapFirstAndReadsItInTheBeautyPass)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("twopass"));
    // The shadow pass sees a blocker over the left half of the floor; the
    // beauty pass has only the floor, lit from the camera by the light whose
    // map the first frame wrote (and a copy MakeShadow made of its zfile).
    const std::string light = "LightSource \"distantlight\" 1 \"from\" [0 0 0] \"to\" [0 0 1] \"shadowname\" ";
    // Frame 2 also writes made.tif, as its second display. Frame 3 comes later and writes the same
    // name again, so the made.tif that is checked shows the map made by MakeShadow.
    writeText(dir + "/shadow.rib",
              "FrameBegin 1\nFormat 64 64 1\n" + exact +
                  "Display \"maps/pass.shd\" \"shadow\" \"z\"\nDisplay \"+maps/pass.z\" \"zfile\" \"z\"\n"
                  "WorldBegin\n" +
                  square(5, -2, 0) + square(10) +
                  "WorldEnd\nFrameEnd\n"
                  "MakeShadow \"maps/pass.z\" \"maps/made.shd\"\n"
                  "FrameBegin 2\nFormat 32 32 1\n" +
                  exact +
                  "Display \"beauty.tif\" \"file\" \"rgb\"\n"
                  "Display \"+made.tif\" \"file\" \"rgb\"\n"
                  "WorldBegin\n" +
                  light + "[\"maps/pass.shd\"]\nSurface \"matte\"\n" + square(10) + "WorldEnd\nFrameEnd\n" +
                  "FrameBegin 3\nFormat 32 32 1\n" + exact +
                  "Display \"made.tif\" \"file\" \"rgb\"\n"
                  "WorldBegin\n" +
                  light + "[\"maps/made.shd\"]\nSurface \"matte\"\n" + square(10) + "WorldEnd\nFrameEnd\n");
    const Played run = play(dir + "/shadow.rib");
    EXPECT_TRUE(run.read);
    EXPECT_EQ(run.atLeast(VI_E_WARNING), 0) << run.all();
    for (const char* image : {"/beauty.tif", "/made.tif"}) {
        SCOPED_TRACE(image);
        Pixels p;
        ASSERT_TRUE(readImage(dir + image, p));
        // Kd 1 under a light of intensity 1 straight on: 1 where lit, 0 in the blocker's shadow.
        expectColour(p, 4, 16, {0, 0, 0});
        // The view spans x from -1 to 1, so pixel 28 of 32 is centred at -1 + 28.5 / 16 = 0.78, to
        // the right of the blocker's edge at 0. Pixel 4 lies at -0.72, behind the blocker.
        expectColour(p, 28, 16, {1, 1, 1});
    }
}

// One render feeds seven displays. A leading + adds a display to those already asked for; a name
// without it replaces them, which is why the first has none. Nothing here makes the folder out, so
// the render has to.
TEST(VxRibFileRender, DisplaysOfEveryTypeAreWrittenBesideTheFileWithTheirModesChannels)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("displays"));
    writeText(dir + "/displays.rib", "Format 8 8 1\n" + exact +
                                         "Display \"out/a.png\" \"tiff\" \"rgba\"\n"
                                         "Display \"+out/b.img\" \"png\" \"rgb\"\n"
                                         "Display \"+out/c.img\" \"exr\" \"a\"\n"
                                         "Display \"+out/d\" \"file\" \"rgb\"\n"
                                         "Display \"+out/e.exr\" \"framebuffer\" \"rgbz\"\n"
                                         "Display \"+out/f.z\" \"zfile\" \"z\"\n"
                                         "Display \"+out/g.shd\" \"shadow\" \"z\"\n"
                                         "WorldBegin\nSurface \"constant\"\nColor [0.2 0.4 0.6]\n" +
                                         square(4) + "WorldEnd\n");
    const Played run = play(dir + "/displays.rib");
    EXPECT_TRUE(run.read);
    EXPECT_EQ(run.atLeast(VI_E_WARNING), 0) << run.all();
    struct Case
    {
        // File names and types disagree on purpose. A type such as tiff, png or exr outweighs the
        // extension: a.png is expected to hold a TIFF and b.img a PNG. With "file" or
        // "framebuffer" the expected format is TIFF for a bare name and OpenEXR for e.exr.
        const char* file;
        const char* format;
        std::vector<float> pixel; // the mode's channels in order
    } cases[] = {
        {"a.png", "tiff", {0.2f, 0.4f, 0.6f, 1}},
        {"b.img", "png", {0.2f, 0.4f, 0.6f}},
        {"c.img", "openexr", {1}},
        {"d", "tiff", {0.2f, 0.4f, 0.6f}},
        {"e.exr", "openexr", {0.2f, 0.4f, 0.6f, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Pixels p;
        ASSERT_TRUE(readImage(dir + "/out/" + c.file, p));
        EXPECT_EQ(p.format, c.format);
        // Checked on its own, because expectColour accepts an image with more channels than it was
        // given values for.
        EXPECT_EQ(p.spec.nchannels, int(c.pixel.size()));
        // The square reaches from -2 to 2 and so fills the whole view, which makes one pixel as
        // good as another. The 4 in the rgbz case is the depth of the square.
        expectColour(p, 3, 5, c.pixel);
    }
    // These two are no images that OpenImageIO reads here; both display types write the same depth
    // map layout, and the square puts 4 in each value.
    for (const char* file : {"f.z", "g.shd"}) {
        SCOPED_TRACE(file);
        DepthFile depth;
        ASSERT_TRUE(readDepthFile(dir + "/out/" + file, depth));
        EXPECT_EQ(depth.width, 8);
        EXPECT_EQ(depth.height, 8);
        for (float z : depth.depth)
            EXPECT_NEAR(z, 4, 1e-4);
    }
}

// Gives play an image name and checks which displays it redirects. The primary colour display
// moves to the image, a + display keeps its own name, and so does a shadow map, even when it is
// the primary display of its frame.
TEST(VxRibFileRender, ThePrimaryDisplayOfEachFrameGoesToTheImageNumberedByFrame)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("primary"));
    const std::string frame = "Format 4 4 1\n" + exact + "Display \"named.tif\" \"framebuffer\" \"rgb\"\n" +
                              "Display \"+side.tif\" \"file\" \"rgb\"\nWorldBegin\n" + square(4) + "WorldEnd\n";
    writeText(dir + "/one.rib", frame);
    // Frame 7 has a shadow map as its primary display and nothing in its world. It must add no
    // entry to images, so the list starts with frame 12.
    writeText(dir + "/many.rib", "FrameBegin 7\nDisplay \"d.shd\" \"shadow\" \"z\"\nWorldBegin\nWorldEnd\nFrameEnd\n"
                                 "FrameBegin 12\n" +
                                     frame + "FrameEnd\nFrameBegin 13\n" + frame + "FrameEnd\n");
    const std::string image = local(dir + "/img/out.png");
    // Made by the test itself, so the folder of the host's image exists before the render starts.
    QDir().mkpath(dir + "/img");
    const Played one = play(dir + "/one.rib", image);
    // Without FrameBegin in the file, the name is used as it stands, with no number put in.
    EXPECT_EQ(one.images, std::vector<std::string>{image});
    EXPECT_TRUE(QFileInfo::exists(dir + "/img/out.png"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/named.tif"));
    EXPECT_TRUE(QFileInfo::exists(dir + "/side.tif"));

    // With frames, the number goes before the extension and is padded to four digits: frame 12
    // turns out.png into out.0012.png.
    const Played many = play(dir + "/many.rib", image);
    EXPECT_EQ(many.atLeast(VI_E_ERROR), 0) << many.all();
    // The shadow pass keeps its map where the file names it; the image frames are numbered.
    EXPECT_EQ(many.images,
              (std::vector<std::string>{local(dir + "/img/out.0012.png"), local(dir + "/img/out.0013.png")}));
    for (const char* file : {"/img/out.0012.png", "/img/out.0013.png", "/d.shd"})
        EXPECT_TRUE(QFileInfo::exists(dir + file)) << file;
}

// Makes textures with four requests, renders with one of them in the same file, then opens all
// four to check how they are stored and looks up the cube map through OpenImageIO. A fifth
// request, MakeBrickMap, must warn and write nothing.
TEST(VxRibFileRender, TextureMakingRequestsWriteWhatTheRestOfTheFileReads)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("maketexture"));
    // Writes a 16 by 16 PNG of a single colour into src. The assertion inside leaves the lambda
    // and not the test, so a failed write shows up again in the later checks.
    auto solid = [&](const char* name, float r, float g, float b) {
        OIIO::ImageSpec spec(16, 16, 3, OIIO::TypeDesc::UINT8);
        // Three floats a pixel; write_image converts them to the 8 bits of spec.
        std::vector<float> pixels(16 * 16 * 3);
        for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
        }
        auto out = OIIO::ImageOutput::create("png");
        ASSERT_TRUE(out && out->open(local(dir + "/src/" + name), spec));
        out->write_image(OIIO::TypeDesc::FLOAT, pixels.data());
        out->close();
    };
    QDir().mkpath(dir + "/src");
    // 51, 102 and 153 of 255: exact in 8 bits.
    solid("in.png", 0.2f, 0.4f, 0.6f);
    // Six different colours, so that a face swapped with another cannot pass the lookups at the
    // end.
    const std::map<std::string, std::vector<float>> faces = {{"px", {1, 0, 0}}, {"nx", {0, 1, 0}}, {"py", {0, 0, 1}},
                                                             {"ny", {1, 1, 0}}, {"pz", {0, 1, 1}}, {"nz", {1, 0, 1}}};
    for (const auto& [name, rgb] : faces)
        solid((name + ".png").c_str(), rgb[0], rgb[1], rgb[2]);
    // The two wrap modes of made.tdl differ, so that exchanging s and t would show in its
    // attribute. The textures come before the world that reads made.tdl.
    writeText(dir + "/make.rib", "MakeTexture \"src/in.png\" \"made.tdl\" \"periodic\" \"clamp\" \"box\" 1 1\n"
                                 "MakeBump \"src/in.png\" \"bump.tdl\" \"periodic\" \"periodic\" \"box\" 1 1\n"
                                 "MakeLatLongEnvironment \"src/in.png\" \"env.tdl\" \"box\" 1 1\n"
                                 "MakeCubeFaceEnvironment \"src/px.png\" \"src/nx.png\" \"src/py.png\" \"src/ny.png\" "
                                 "\"src/pz.png\" \"src/nz.png\" \"cube.tdl\" 90 \"box\" 1 1\n"
                                 "MakeBrickMap [\"points.ptc\"] \"brick.bkm\"\n"
                                 "Format 4 4 1\n" +
                                     exact +
                                     "Display \"lit.tif\" \"file\" \"rgb\"\n"
                                     "WorldBegin\nLightSource \"ambientlight\" 1\n"
                                     "Surface \"paintedplastic\" \"texturename\" [\"made.tdl\"] \"Ks\" [0]\n" +
                                     square(4) + "WorldEnd\n");
    const Played run = play(dir + "/make.rib");
    // Errors alone are ruled out here, because the MakeBrickMap line is meant to give a warning,
    // which the next check asks for.
    EXPECT_EQ(run.atLeast(VI_E_ERROR), 0) << run.all();
    EXPECT_TRUE(run.mentions("MakeBrickMap", VI_E_WARNING)) << run.all();
    EXPECT_FALSE(QFileInfo::exists(dir + "/brick.bkm"));

    for (const char* name : {"made.tdl", "bump.tdl", "env.tdl", "cube.tdl"}) {
        SCOPED_TRACE(name);
        auto in = OIIO::ImageInput::open(local(dir + "/" + name));
        ASSERT_TRUE(in);
        EXPECT_GT(in->spec().tile_width, 0) << "tiled";
        OIIO::ImageSpec level;
        // Subimage 0, level 1 is the first reduced level, so the seek succeeds only if the file
        // holds more than the full-size image.
        EXPECT_TRUE(in->seek_subimage(0, 1, level)) << "mip-mapped";
    }
    auto in = OIIO::ImageInput::open(local(dir + "/made.tdl"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().get_string_attribute("wrapmodes"), "periodic,clamp");
    auto env = OIIO::ImageInput::open(local(dir + "/env.tdl"));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->spec().get_string_attribute("textureformat"), "LatLong Environment");

    // Under an ambient light of 1 and Ka 1, painted plastic shows its texture.
    Pixels lit;
    ASSERT_TRUE(readImage(dir + "/lit.tif", lit));
    // Ks 0 takes the highlight away and the light is ambient, so the angle of the surface plays no
    // part and the texture's own colour is left.
    expectColour(lit, 1, 2, {0.2f, 0.4f, 0.6f});

    // The cube's faces, looked up down each axis of the lat-long map made of them.
    // OpenImageIO's destroy deletes through the wrong type: the system stays, reachable, until exit.
    static OIIO::TextureSystem* const system = OIIO::TextureSystem::create(false);
    const OIIO::ustring cube(local(dir + "/cube.tdl"));
    const std::map<std::string, std::array<float, 3>> axes = {{"px", {1, 0, 0}}, {"nx", {-1, 0, 0}},
                                                              {"py", {0, 1, 0}}, {"ny", {0, -1, 0}},
                                                              {"pz", {0, 0, 1}}, {"nz", {0, 0, -1}}};
    for (const auto& [face, axis] : axes) {
        SCOPED_TRACE(face);
        OIIO::TextureOpt opt;
        // Starts at -1, which no face colour contains, so a channel that the lookup does not fill
        // cannot match by chance.
        float rgb[3] = {-1, -1, -1};
        const Imath::V3f zero(0, 0, 0);
        // Zero derivatives ask for an unblurred lookup exactly along the axis, at the middle of a
        // face and far from the edges where two colours meet.
        ASSERT_TRUE(system->environment(cube, opt, Imath::V3f(axis[0], axis[1], axis[2]), zero, zero, 3, rgb));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[c], faces.at(face)[size_t(c)], 0.02) << "channel " << c;
    }
    // The texture system outlives the test, so it is told to drop everything it has cached from
    // the files in the temporary folder.
    system->invalidate_all(true);
}

// The archive paints the left half green and the scene paints the right half without setting a
// colour. The archive has to inherit the constant surface from the world and must not hand its
// green back.
TEST(VxRibFileRender, ADelayedReadArchiveIsReadInPlaceInsideItsOwnAttributes)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("delayed"));
    writeText(dir + "/parts/left.rib", "Color [0 1 0]\n" + square(4, -2, 0));
    writeText(dir + "/scene.rib", "Format 8 8 1\n" + exact +
                                      "Display \"out.tif\" \"file\" \"rgb\"\n"
                                      "WorldBegin\nSurface \"constant\"\n"
                                      "Procedural \"DelayedReadArchive\" [\"parts/left.rib\"] [-2 0 -2 2 4 4]\n" +
                                      square(4, 0, 2) + "WorldEnd\n");
    const Played run = play(dir + "/scene.rib");
    EXPECT_EQ(run.atLeast(VI_E_WARNING), 0) << run.all();
    Pixels p;
    ASSERT_TRUE(readImage(dir + "/out.tif", p));
    // Over x from -1 to 1, pixel 1 of 8 is centred at -1 + 1.5 / 4 = -0.625, inside the archive's
    // square, and pixel 6 at 0.625, inside the scene's own.
    expectColour(p, 1, 4, {0, 1, 0});
    // The archive's colour stays inside it.
    expectColour(p, 6, 4, {1, 1, 1});
}

// A RIB file may name a program or library but not say where it lives; the folders come from the
// host through play. The script ends each answer with the byte 377 octal, which in the RunProgram
// protocol marks the end of the geometry for one request.
TEST(VxRibFileRender, ProceduralProgramsRunOnlyFromTheHostsSearchPath)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("procedurals"));
    const QString procs = dir + "/procs";
    // Answers each request with a square in the colour its data gives, and
    // notes the detail it was asked at.
    writeText(procs + "/squares", "#!/bin/sh\n"
                                  "while read detail colour; do\n"
                                  "  echo \"$detail\" >> \"$(dirname \"$0\")/asked\"\n"
                                  "  printf 'Color [%s]\\n" +
                                      square(4).substr(0, square(4).size() - 1) +
                                      "\\n\\377' \"$colour\"\n"
                                      "done\n");
    // A newly written file is not executable, and without this the case that should run would fail
    // as well.
    QFile::setPermissions(procs + "/squares", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Plain text under a library's name: the file is found on the path, yet there is nothing in it
    // that could be loaded.
    writeText(procs + "/shapes.so", "not really a library");
    const std::string frame = "Format 8 8 1\n" + exact + "Display \"out.tif\" \"file\" \"rgb\"\n";
    const std::string asked = local(procs + "/asked");
    struct Case
    {
        const char* what;
        std::string rib; // what follows Surface "constant" in the world
        // Whether the host passes the procs folder as its search path. When false, the list is
        // empty, and even a bare name has to be turned down.
        bool onPath;
        // Whether the script is expected to answer. It decides between a blue square with no
        // warnings and a black pixel with the message below.
        bool runs;
        // Part of the expected message; null in the row that runs, where it is not read.
        const char* message;
        int severity;
    } cases[] = {
        {"a bare name on the path", "Procedural \"RunProgram\" [\"squares\" \"0 0 1\"] [-2 2 -2 2 4 4]\n", true, true,
         nullptr, 0},
        {"the program's own path",
         "Procedural \"RunProgram\" [\"" + local(procs) + "/squares\" \"0 0 1\"] [-2 2 -2 2 4 4]\n", true, false,
         "is refused", VI_E_SEVERE},
        {"no path set", "Procedural \"RunProgram\" [\"squares\" \"0 0 1\"] [-2 2 -2 2 4 4]\n", false, false,
         "is not on the procedural search path", VI_E_SEVERE},
        {"a path up from the file",
         "Procedural \"RunProgram\" [\"procs/../procs/squares\" \"0 0 1\"] [-2 2 -2 2 4 4]\n", true, false,
         "is refused", VI_E_SEVERE},
        {"a library on the path", "Procedural \"DynamicLoad\" [\"shapes\" \"\"] [-2 2 -2 2 4 4]\n", true, false,
         "not loaded", VI_E_WARNING},
        {"a library by its path",
         "Procedural \"DynamicLoad\" [\"" + local(procs) + "/shapes.so\" \"\"] [-2 2 -2 2 4 4]\n", true, false,
         "is refused", VI_E_SEVERE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script appends to this log, so a log left by an earlier case would look like a run
        // in this one.
        QFile::remove(procs + "/asked");
        // Removed for the same reason: the image checked below has to come from this case.
        QFile::remove(dir + "/out.tif");
        // The world's colour is red. The blue found in the case that runs can then come only from
        // the data string "0 0 1", which the script puts into its answer.
        writeText(dir + "/proc.rib",
                  frame + "WorldBegin\nSurface \"constant\"\nColor [1 0 0]\n" + c.rib + "WorldEnd\n");
        const Played run = play(dir + "/proc.rib", std::string(),
                                c.onPath ? std::vector<std::string>{local(procs)} : std::vector<std::string>());
        EXPECT_EQ(QFileInfo::exists(procs + "/asked"), c.runs);
        Pixels p;
        ASSERT_TRUE(readImage(dir + "/out.tif", p));
        if (c.runs) {
            EXPECT_EQ(run.atLeast(VI_E_WARNING), 0) << run.all();
            expectColour(p, 4, 4, {0, 0, 1});
            // The bound reaches from -2 to 2, well beyond the view, yet the detail is the 8 * 8 =
            // 64 pixels of the image. Comparing the whole log also shows that the program was
            // asked just once.
            EXPECT_EQ(vx3dtest::readFile(procs + "/asked"), "64\n") << "the detail is the image's pixels";
        } else {
            EXPECT_TRUE(run.mentions(c.message, c.severity)) << run.all();
            // A refused procedural leaves a hole and does not stop the render: the image is still
            // written, black where the square would have been.
            expectColour(p, 4, 4, {0, 0, 0});
        }
    }

    // A file cannot add a folder of its own to the path.
    writeText(dir + "/proc.rib", "Option \"searchpath\" \"procedural\" [\"procs\"]\n" + frame +
                                     "WorldBegin\nProcedural \"RunProgram\" [\"squares\" \"0 0 1\"] [-2 2 -2 2 4 4]\n"
                                     "WorldEnd\n");
    QFile::remove(procs + "/asked");
    // Played with no host path. The file's own searchpath option has to be warned about and
    // ignored, after which the bare name is not found.
    const Played own = play(dir + "/proc.rib");
    EXPECT_TRUE(own.mentions("Option \"searchpath\" \"procedural\"", VI_E_WARNING)) << own.all();
    EXPECT_TRUE(own.mentions("is not on the procedural search path", VI_E_SEVERE)) << own.all();
    EXPECT_FALSE(QFileInfo::exists(procs + "/asked"));
}

// Requests of the table that are the live-edit calls of this renderer, not RIB a file holds.
bool isEditRequest(VxRiReq id)
{
    // An edit request added to the table has to be added here as well, or the next test will
    // demand it in its RIB text.
    return id == VxRiReq::EditBegin || id == VxRiReq::EditEnd || id == VxRiReq::EditWorldBegin ||
           id == VxRiReq::EditWorldEnd;
}

// Holds the request table and the player together. The text must name each request of the table,
// nothing in it may be unknown or an error, and the warnings must be exactly the expected set. A
// new table entry therefore needs a line in the RIB text before this test passes.
TEST(VxRibFileRender, AFileUsingEveryRequestRendersWithoutAnError)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("everyrequest"));
    OIIO::ImageSpec spec(4, 4, 3, OIIO::TypeDesc::UINT8);
    const std::vector<float> grey(4 * 4 * 3, 0.5f);
    // pic.png feeds three of the texture requests and the other six are the faces of the cube map.
    // All are the same grey, since no pixel of the result is compared.
    for (const char* name : {"pic.png", "px.png", "nx.png", "py.png", "ny.png", "pz.png", "nz.png"}) {
        auto out = OIIO::ImageOutput::create("png");
        ASSERT_TRUE(out && out->open(local(dir + "/" + name), spec));
        out->write_image(OIIO::TypeDesc::FLOAT, grey.data());
        out->close();
    }
    writeText(dir + "/arch.rib", "Sphere 0.5 -0.5 0.5 360\n");
    // The order of the lines matters in places. Frame 0 writes depth.z, MakeShadow turns it into
    // depth.shd, and only then does frame 1 name that map in a light. Likewise ObjectBegin
    // precedes ObjectInstance, and "camspace" is set before it is returned to.
    const std::string rib = R"(version 3.04
ErrorHandler "print"
Declare "myfloat" "uniform float"
Option "searchpath" "texture" ["."]
MakeTexture "pic.png" "pic.tdl" "periodic" "periodic" "box" 1 1
MakeBump "pic.png" "bump.tdl" "periodic" "periodic" "box" 1 1
MakeLatLongEnvironment "pic.png" "env.tdl" "box" 1 1
MakeCubeFaceEnvironment "px.png" "nx.png" "py.png" "ny.png" "pz.png" "nz.png" "cube.tdl" 90 "box" 1 1
MakeBrickMap ["cloud.ptc"] "cloud.bkm"
FrameBegin 0
Format 8 8 1
Display "depth.z" "zfile" "z"
WorldBegin
Sphere 1 -1 1 360
WorldEnd
FrameEnd
MakeShadow "depth.z" "depth.shd"
FrameBegin 1
Format 16 16 1
FrameAspectRatio 1
ScreenWindow -1 1 -1 1
CropWindow 0 1 0 1
Projection "perspective" "fov" [40]
Clipping 0.1 100
ClippingPlane 0 0 1 0 0 -50
DepthOfField 1e+30 1 10
Shutter 0 1
PixelVariance 0.1
PixelSamples 1 1
PixelFilter "box" 1 1
Exposure 1 1
Imager "background" "bgcolor" [0 0 0]
Quantize "rgba" 255 0 255 0.5
ColorSamples [1 0 0 0 1 0 0 0 1] [1 0 0 0 1 0 0 0 1]
RelativeDetail 1
Hider "hidden"
Display "every.tif" "file" "rgba"
DisplayChannel "color Ci"
Camera "main"
PixelSampleImager ""
Perspective 40
Identity
Translate 0 0 5
Rotate 0 0 1 0
Scale 1 1 1
Skew 0 0 1 0 1 0 0
ConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]
Transform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 5 1]
CoordinateSystem "camspace"
WorldBegin
ScopedCoordinateSystem "scoped"
CoordSysTransform "camspace"
Identity
LightSource "ambientlight" 1 "intensity" [0.2]
LightSource "distantlight" "key" "from" [0 0 -1] "to" [0 0 0] "shadowname" ["depth.shd"]
AreaLightSource "ambientlight" 2
Illuminate 1 1
Illuminate "key" 1
Resource "res" "attributes" "string operation" ["save"]
ResourceBegin
ResourceEnd
IfBegin "1 == 1"
ElseIf "1 == 2"
Else
IfEnd
ArchiveBegin "inline"
ArchiveEnd
AttributeBegin
Attribute "identifier" "string name" ["every"]
Color [1 0.5 0.25]
Opacity [1 1 1]
TextureCoordinates 0 0 1 0 0 1 1 1
Surface "paintedplastic" "texturename" ["pic.tdl"]
Displacement "bumpy" "texturename" ["bump.tdl"] "float Km" [0.01]
Atmosphere "fog" "distance" [100]
Interior ""
Exterior ""
Deformation ""
Shader "plastic" "handle1"
ShadingRate 1
ShadingInterpolation "smooth"
Matte 0
Bound [-1 1 -1 1 -1 1]
Detail [-1 1 -1 1 -1 1]
DetailRange 0 0 1e+30 1e+30
GeometricApproximation "flatness" 1
Orientation "outside"
ReverseOrientation
Sides 2
Basis "bezier" 3 "bezier" 3
TransformBegin
MotionBegin [0 1]
Translate 0 0 0
Translate 0.01 0 0
MotionEnd
TransformEnd
Sphere 0.3 -0.3 0.3 360
Cone 0.5 0.3 360
Cylinder 0.3 -0.2 0.2 360
Disk 0.1 0.3 360
Hyperboloid 0.1 0 0 0.2 0.2 0.3 360
Paraboloid 0.3 0 0.4 360
Torus 0.3 0.05 0 360 360
Polygon "P" [0 0 0 0.1 0 0 0.1 0.1 0]
GeneralPolygon [3] "P" [0 0 0 0.1 0 0 0.1 0.1 0]
PointsPolygons [3] [0 1 2] "P" [0 0 0 0.1 0 0 0.1 0.1 0]
PointsGeneralPolygons [1] [3] [0 1 2] "P" [0 0 0 0.1 0 0 0.1 0.1 0]
Patch "bilinear" "P" [0 0 0 0.1 0 0 0 0.1 0 0.1 0.1 0]
PatchMesh "bilinear" 2 "nonperiodic" 2 "nonperiodic" "P" [0 0 0 0.1 0 0 0 0.1 0 0.1 0.1 0]
NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 "Pw" [0 0 0 1 0.1 0 0 1 0 0.1 0 1 0.1 0.1 0 1]
TrimCurve [1] [2] [0 0 1 1] [0] [1] [2] [0 1] [0 1] [1 1]
SubdivisionMesh "catmull-clark" [4] [0 1 2 3] "P" [0 0 0 0.1 0 0 0.1 0.1 0 0 0.1 0]
HierarchicalSubdivisionMesh "catmull-clark" [4] [0 1 2 3] ["interpolateboundary"] [0 0 0] [] [] [] "P" [0 0 0 0.1 0 0 0.1 0.1 0 0 0.1 0]
Points "P" [0 0 0 0.1 0 0] "constantwidth" [0.01]
Curves "linear" [2] "nonperiodic" "P" [0 0 0 0.1 0.1 0] "constantwidth" [0.01]
Blobby 1 [1001 0] [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1] [""]
SolidBegin "union"
SolidBegin "primitive"
Sphere 0.1 -0.1 0.1 360
SolidEnd
SolidEnd
ObjectBegin 1
Sphere 0.1 -0.1 0.1 360
ObjectEnd
ObjectInstance 1
Geometry "teapot"
Procedural "DelayedReadArchive" ["arch.rib"] [-1 1 -1 1 -1 1]
ReadArchive "arch.rib"
AttributeEnd
WorldEnd
FrameEnd
)";
    writeText(dir + "/every.rib", rib);
    // Every request of the table appears at the start of a line of the file.
    const std::string lines = "\n" + rib;
    // Walks the table itself and not a list kept here, so requests added later are covered without
    // a change to the loop.
    for (const VxRiRequest* r = VxRiRequest::begin(); r != VxRiRequest::end(); ++r)
        if (!isEditRequest(r->id)) {
            // The name must follow a newline and be followed by a space or a newline. Otherwise
            // ColorSamples would pass for Color, or PointsPolygons for Points. The newline put
            // before rib lets its very first line match too.
            EXPECT_TRUE(lines.find("\n" + std::string(r->name) + " ") != std::string::npos ||
                        lines.find("\n" + std::string(r->name) + "\n") != std::string::npos)
                << r->name;
        }
    const Played run = play(dir + "/every.rib");
    EXPECT_TRUE(run.read) << run.all();
    EXPECT_EQ(run.atLeast(VI_E_ERROR), 0) << run.all();
    // No request is unknown; what the renderer does not carry out says so once, naming itself.
    std::map<std::string, int> warned;
    for (const vx3dtest::Reported& m : run.messages) {
        EXPECT_EQ(m.text.find("unknown request"), std::string::npos) << m.text;
        // Counts warnings by the text before the first colon, which is the request's name. A
        // message without a colon is counted under its whole text and would then fail the
        // comparison.
        if (m.severity == VI_E_WARNING)
            ++warned[m.text.substr(0, m.text.find(':'))];
    }
    // Compared as a whole, so a new warning fails and so does one that no longer comes: carrying
    // out one of these requests means taking it off this list. SolidBegin stands twice in the file
    // and is still expected once.
    const std::map<std::string, int> expected = {
        {"Blobby", 1},       {"ColorSamples", 1},         {"FrameAspectRatio", 1}, {"GeometricApproximation", 1},
        {"MakeBrickMap", 1}, {"Orientation", 1},          {"PixelVariance", 1},    {"Quantize", 1},
        {"Resource", 1},     {"ResourceBegin", 1},        {"ResourceEnd", 1},      {"ReverseOrientation", 1},
        {"Shader", 1},       {"ShadingInterpolation", 1}, {"SolidBegin", 1},
    };
    EXPECT_EQ(warned, expected) << run.all();
    EXPECT_TRUE(QFileInfo(dir + "/every.tif").isFile());
}

} // namespace

namespace {

// Works out by hand what each atmosphere makes of a white square at depth 4 and compares the
// centre pixel. The last row, with no atmosphere, shows that the white is there to be faded.
TEST(VxRibFileRender, FogAndDepthcueFadeSurfacesAsTheirStandardShadersDo)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("atmosphere"));
    // The share of the surface colour left by the fog row, about 0.368. Mixed with a green
    // background, red and blue keep e, while green is e + (1 - e) = 1.
    const float e = std::exp(-1.0f);
    // In the third row, depth 4 between planes 1 and 5 is (4 - 1) / (5 - 1) = 0.75. That is beyond
    // the maxdistance of 0.5, so the background is all that remains.
    struct Case
    {
        const char* what;
        std::string options;
        std::string atmosphere;
        std::vector<float> pixel; // rgba of the centre pixel of a white constant square at depth 4
    } cases[] = {
        // The centre ray travels 4 to the square: 1 - exp(-4 / 4) of the way to the background.
        {"fog",
         "Projection \"perspective\" \"fov\" [90]\n",
         "Atmosphere \"fog\" \"float distance\" [4] \"color background\" [0 1 0]\n",
         {e, 1, e, 1}},
        // Depth 4 between clipping planes 1 and 9 is 0.375: a quarter of the way from 0.25 to 0.75.
        {"depthcue",
         "Clipping 1 9\n",
         "Atmosphere \"depthcue\" \"float mindistance\" [0.25] \"float maxdistance\" [0.75] \"color background\" [0 0 "
         "1]\n",
         {0.75f, 0.75f, 1, 1}},
        {"depthcue past its far distance",
         "Clipping 1 5\n",
         "Atmosphere \"depthcue\" \"float maxdistance\" [0.5] \"color background\" [0.5 0.5 0.5]\n",
         {0.5f, 0.5f, 0.5f, 1}},
        {"no atmosphere", "", "", {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(dir + "/fog.rib", "Format 3 3 1\n" + exact + c.options + "Display \"fog.tif\" \"tiff\" \"rgba\"\n" +
                                        "WorldBegin\nSurface \"constant\"\n" + c.atmosphere + square(4) + "WorldEnd\n");
        const Played run = play(dir + "/fog.rib");
        EXPECT_EQ(run.atLeast(VI_E_WARNING), 0) << run.all();
        Pixels p;
        ASSERT_TRUE(readImage(dir + "/fog.tif", p));
        // In a 3 by 3 image the middle pixel is centred on the view axis. Only there is the
        // distance along the ray equal to the depth of 4 that the fog value was worked out from.
        expectColour(p, 1, 1, c.pixel);
    }
}

// Turns a ramp of heights into a bump map and lights the square from three directions. Matte under
// a light of intensity 1 returns the cosine between normal and light, so the pixel value measures
// the tilt directly.
TEST(VxRibFileRender, BumpyTiltsTheNormalByTheSlopeOfItsHeights)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("bumpy"));
    // Heights rising linearly with s from 0 to 1 across the map.
    const int width = 64;
    // Four identical rows, each texel holding the height at its own centre: from 0.5 / 64 = 0.008
    // to 63.5 / 64 = 0.992. The slope is the same all along s and zero along t.
    std::vector<float> ramp(size_t(width) * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < width; ++x)
            ramp[size_t(y * width + x)] = (float(x) + 0.5f) / float(width);
    // Stored as floats, because 8-bit heights would be rounded to steps and the slope between
    // texels would no longer be exact.
    auto out = OIIO::ImageOutput::create("openexr");
    ASSERT_TRUE(out && out->open(local(dir + "/ramp.exr"), OIIO::ImageSpec(width, 4, 1, OIIO::TypeDesc::FLOAT)));
    out->write_image(OIIO::TypeDesc::FLOAT, ramp.data());
    out->close();
    // A square 4 wide at depth 4 whose s runs along x: displaced by Km * s along
    // its normal (away from the camera), it slopes by Km / 4 in depth over x,
    // and its normal towards the camera is (Km / 4, 0, -1), normalized.
    const std::string quad = "Polygon \"P\" [-2 -2 4  2 -2 4  2 2 4  -2 2 4] \"st\" [0 0  1 0  1 1  0 1]\n";
    struct Case
    {
        const char* what;
        const char* to; // where the distant light shines, from the eye
        // The height in units of the scene. With 4 the slope is 4 / 4 = 1, which tilts the normal
        // by 45 degrees.
        float Km;
        // The cosine for that tilt. The normal (1, 0, -1) / sqrt(2) gives 0.707 against a light
        // shining along +z, 1 when the light shines along (-1, 0, 1), and 0 when it shines along
        // (1, 0, 1).
        float lit;
    } cases[] = {
        {"flat, head on", "0 0 1", 0, 1},
        {"bumped, head on", "0 0 1", 4, float(1 / std::sqrt(2.0))},
        {"bumped, light along the tilted normal", "-1 0 1", 4, 1},
        {"bumped, light grazing it", "1 0 1", 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(dir + "/bump.rib", "MakeBump \"ramp.exr\" \"ramp.tdl\" \"clamp\" \"clamp\" \"box\" 1 1\n"
                                     "Format 9 9 1\n" +
                                         exact +
                                         "Display \"bump.tif\" \"tiff\" \"rgb\"\n"
                                         "WorldBegin\n"
                                         "LightSource \"distantlight\" 1 \"from\" [0 0 0] \"to\" [" +
                                         c.to +
                                         "]\n"
                                         "Surface \"matte\"\n"
                                         "Displacement \"bumpy\" \"float Km\" [" +
                                         std::to_string(c.Km) + "] \"string texturename\" [\"ramp.tdl\"]\n" + quad +
                                         "WorldEnd\n");
        const Played run = play(dir + "/bump.rib");
        EXPECT_EQ(run.atLeast(VI_E_WARNING), 0) << run.all();
        Pixels p;
        ASSERT_TRUE(readImage(dir + "/bump.tif", p));
        // Pixel 4 of 9 looks at x = 0, where s is 0.5, far from the ends of the ramp where
        // clamping would flatten the slope. The tolerance is wider than the default because the
        // slope comes from a filtered texture.
        expectColour(p, 4, 4, {c.lit, c.lit, c.lit}, 0.01f);
    }
}

} // namespace

namespace {

// The type in a Display line may name a driver, with or without its .dpy ending, but a path is
// turned down even when it leads to the very same driver.
TEST(VxRibFileRender, AFileNamesItsDisplayDriversAndNeverLoadsOneByItsPath)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("drivers"));
    // The environment belongs to the whole process, so the old value is kept and put back at the
    // end for the tests that follow.
    const QByteArray before = qgetenv("DELIGHT");
    // VX_HOME_DIR is the folder whose displays folder holds dsm.dpy, the driver that the third
    // case spells out by its path.
    qputenv("DELIGHT", VX_HOME_DIR);
    struct Case
    {
        const char* what;
        std::string type;
        const char* message; // null: written
    } cases[] = {
        {"a driver by name", "dsm", nullptr},
        {"a driver by its file name", "dsm.dpy", nullptr},
        {"a driver by its path", VX_HOME_DIR "/displays/dsm.dpy", "is named, not given by its path"},
        {"a driver that is nowhere", "nosuchdriver", "no such display type or driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes the same name, so a map from the case before would hide that this one
        // wrote nothing.
        QFile::remove(dir + "/depth.map");
        writeText(dir + "/driver.rib", "Format 4 4 1\n" + exact + "Display \"depth.map\" \"" + c.type +
                                           "\" \"z\"\nWorldBegin\n" + square(4) + "WorldEnd\n");
        const Played run = play(dir + "/driver.rib");
        EXPECT_EQ(QFileInfo::exists(dir + "/depth.map"), c.message == nullptr);
        if (c.message)
            EXPECT_TRUE(run.mentions(c.message, VI_E_ERROR)) << run.all();
        else
            EXPECT_EQ(run.atLeast(VI_E_WARNING), 0) << run.all();
    }
    // A null value means that the variable was not set before. It is then removed again and not
    // left behind as an empty one.
    if (before.isNull())
        qunsetenv("DELIGHT");
    else
        qputenv("DELIGHT", before);
}

} // namespace

namespace {

// Each return to a named system has to undo what was done since. The move by 5 in y would push the
// first square out of view, and the two skews would distort the second.
TEST(VxRibFileRender, CoordinateSystemsAreReturnedToAndWhatIsNotDrawnIsSaidOnce)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("coordsys"));
    // A square 1 wide made at the origin of "left", a system 1.5 to the left
    // of the centre, after the transformation moved elsewhere.
    writeText(dir + "/coordsys.rib", "Format 8 8 1\nScreenWindow -2 2 -2 2\n" + exact +
                                         "Display \"out.tif\" \"file\" \"rgb\"\n"
                                         "WorldBegin\nSurface \"constant\"\n"
                                         "TransformBegin\nTranslate -1.5 0 0\nCoordinateSystem \"left\"\n"
                                         "TransformEnd\nTranslate 1.5 0 0\nScopedCoordinateSystem \"right\"\n"
                                         "Translate 0 5 0\nCoordSysTransform \"left\"\n" +
                                         square(4, -0.5f, 0.5f) +
                                         "Skew 45 0 1 0 1 0 0\nSkew 45 0 1 0 1 0 0\nMatte 0\n"
                                         "CoordSysTransform \"right\"\n" +
                                         square(4, -0.5f, 0.5f) + "CoordSysTransform \"nowhere\"\nWorldEnd\n");
    // No check that the run is free of messages: the last CoordSysTransform names an unknown
    // system on purpose and has to report an error, without keeping the image from being written.
    const Played run = play(dir + "/coordsys.rib");
    Pixels p;
    ASSERT_TRUE(readImage(dir + "/out.tif", p));
    // Each pixel is half a unit wide: the squares cover pixels 1 and 2, and 5 and 6.
    expectColour(p, 1, 4, {1, 1, 1});
    // Moved by 1.5, the second square spans x from 1 to 2, and pixel 6 is centred at -2 + 6.5 / 2
    // = 1.25. Pixel 1 lies at -1.25, inside the first square, and pixel 3 at -0.25, between the
    // two.
    expectColour(p, 6, 4, {1, 1, 1});
    expectColour(p, 3, 4, {0, 0, 0});
    int skews = 0, mattes = 0;
    for (const vx3dtest::Reported& m : run.messages) {
        skews += m.text.find("Skew: not supported by the built-in renderer") != std::string::npos;
        mattes += m.text.find("Matte: not supported by the built-in renderer") != std::string::npos;
    }
    // The file holds Skew twice and Matte once, and neither may be reported as unsupported.
    EXPECT_EQ(skews, 0) << run.all();
    EXPECT_EQ(mattes, 0) << run.all();
    EXPECT_TRUE(run.mentions("CoordSysTransform: no coordinate system \"nowhere\"", VI_E_ERROR)) << run.all();
}

} // namespace

namespace {

// Requests without a Vi procedure of their own, and the shader requests the
// reader hands to its hook, as a RIB file holds them.
const std::string generic = "FrameBegin 5\n"
                            "Displacement \"bumpy\" \"Km\" [2]\n"
                            "Atmosphere \"fog\" \"distance\" [3]\n"
                            "Disk 0 1 360\n"
                            "MakeShadow \"a.z\" \"a.shd\"\n"
                            "Procedural \"DelayedReadArchive\" [\"part.rib\"] [-1 1 -1 1 -1 1]\n"
                            "Geometry \"teapot\"\n"
                            "FrameEnd\n";

// Plays the same text twice: into a context that writes RIB, where it must come out unchanged, and
// into a rendering context, where the trace must show the requests.
TEST(VxRibFileRender, RequestsWithoutAViCallReachTheContextAndTheTrace)
{
    // Written again into a RIB context, procedurals passed on: the same text.
    const std::string written = vx3dtest::ribOf([](Vx3DelightDll& ri) {
        // Reader and player refer to each other. The reader is built on the player, and the player
        // is given the reader before the first line is read. Both live until read has returned.
        VxRibPlayer player(ri);
        VxRibReader reader(player, [](int, int, const char* text) { ADD_FAILURE() << text; });
        player.setReader(&reader);
        // The declarations come first because "Km" and "distance" stand in the text without a
        // type.
        reader.read("Declare \"Km\" \"float\"\nDeclare \"distance\" \"float\"\n" + generic, "generic.rib");
    });
    // Compared character for character, so spacing, quoting and the way numbers are written count
    // as much as the order of the requests.
    EXPECT_EQ(written, "Declare \"Km\" \"float\"\nDeclare \"distance\" \"float\"\n" + generic);

    Vx3DelightDll ri;
    // Switched on before ViBegin, so that the trace covers the context from its start.
    ri.enableTrace(true);
    ri.ViBegin(nullptr);
    VxRibPlayer player(ri);
    VxRibReader reader(player, VxRiErrorSink());
    player.setReader(&reader);
    reader.read("Declare \"Km\" \"float\"\nDeclare \"distance\" \"float\"\n" + generic, "generic.rib");
    ri.ViEnd();
    // Fetched after ViEnd, when the recording is complete.
    const std::vector<std::string> trace = ri.traceLines();
    // Looks for whole lines, each with the word main before the request. Other lines may stand
    // between them, and their order is not checked.
    for (const char* line : {"main FrameBegin 5", "main Displacement \"bumpy\" \"Km\" [2]",
                             "main Atmosphere \"fog\" \"distance\" [3]", "main Disk 0 1 360", "main FrameEnd"})
        EXPECT_NE(std::find(trace.begin(), trace.end(), line), trace.end()) << line;
}

} // namespace

namespace {

// Calls vxPlayRibFile directly, because play has no way to pass the cancel callback. Without the
// cancellation, the wait for the program's answer could last the ten minutes that it sleeps.
TEST(VxRibFileRender, ACancelledRenderGivesUpOnAProgramThatDoesNotAnswer)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("hungprogram"));
    // Reads its request and never answers.
    writeText(dir + "/procs/silent", "#!/bin/sh\nread request\nexec sleep 600\n");
    QFile::setPermissions(dir + "/procs/silent", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeText(dir + "/hung.rib", "Format 4 4 1\nDisplay \"out.tif\" \"file\" \"rgb\"\nWorldBegin\n"
                                 "Procedural \"RunProgram\" [\"silent\" \"\"] [-1 1 -1 1 -1 1]\nWorldEnd\n");
    std::vector<vx3dtest::Reported> messages;
    // Counts the calls of the cancel callback, which answers no the first time and yes from the
    // second call on. The render is therefore cancelled after it has begun and not before.
    int asked = 0;
    Vx3DelightDll ri;
    ri.ViBegin(nullptr);
    const bool read = vxPlayRibFile(
        ri, local(dir + "/hung.rib"),
        [&](int code, int severity, const char* text) {
            messages.push_back({code, severity, text});
        },
        std::string(), {local(dir + "/procs")}, nullptr, [&]() { return ++asked > 1; });
    ri.ViEnd();
    // Giving up on the program is not a failure to read the file, and below it must not be
    // reported as an error either.
    EXPECT_TRUE(read);
    EXPECT_GE(asked, 2);
    // The text after the check is evaluated only if the check fails, that is when messages has an
    // entry, so front() is not called on an empty list.
    EXPECT_TRUE(messages.empty()) << messages.front().text;
    EXPECT_TRUE(QFileInfo::exists(dir + "/out.tif")) << "the rest of the file is read";
}

} // namespace

// "raytrace" as a shadow map's name is no file: the light traces its shadows.
TEST(VxRibFileRender, AShadowNamedRaytraceIsTracedNotLookedFor)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("raytraced"));
    // The default orthographic view over x in [-1, 1]; a light along (0.2, 0, 1): the
    // blocker at depth 5 over x in [-1, -0.5] shadows the floor at depth 10 over x in
    // [0, 0.5] (pixels 16 to 23); the rest is lit at N.L = 1 / sqrt(1.04).
    writeText(dir + "/traced.rib", "Format 32 32 1\n" + exact +
                                       "Display \"traced.tif\" \"file\" \"rgb\"\nWorldBegin\n"
                                       "LightSource \"distantlight\" 1 \"from\" [0 0 0] \"to\" [0.2 0 1] "
                                       "\"string shadowname\" [\"raytrace\"]\n"
                                       "Surface \"matte\"\n" +
                                       square(5, -1, -0.5f) + square(10) + "WorldEnd\n");
    const Played run = play(dir + "/traced.rib");
    EXPECT_TRUE(run.read) << run.all();
    EXPECT_EQ(run.atLeast(VI_E_WARNING), 0) << run.all();
    Pixels p;
    ASSERT_TRUE(readImage(dir + "/traced.tif", p));
    // The light's direction (0.2, 0, 1) has length sqrt(0.04 + 1), and the floor faces the camera,
    // so the cosine is 1 / 1.0198 = 0.981.
    const float lit = 1 / std::sqrt(1.04f);
    // Pixel 19 is centred at x = 0.22 on the floor. Going back along the light from depth 10 to
    // depth 5 moves x by 0.2 * 5 = 1, to -0.78, which hits the blocker.
    expectColour(p, 19, 16, {0, 0, 0});
    // Pixel 28, at 0.78, goes back to -0.22 and passes the blocker on its right.
    expectColour(p, 28, 16, {lit, lit, lit});
    // Pixel 12, at -0.22, goes back to -1.22 and passes on the left. A shadow drawn straight
    // behind the blocker, without the light's slant, would miss pixel 19 altogether.
    expectColour(p, 12, 16, {lit, lit, lit});
    expectColour(p, 4, 16, {lit, lit, lit}); // the blocker itself
}
