/*
 * Checks how the renderer turns a texture into a tdlmake run, or answers without one. prepareImage
 * either queues a process, whose command the tests read from pendingProcs, or copies or rejects
 * the file and emits textureImagePrepared before it returns. The fixture records that signal in
 * answer. The first two tests do not run the event loop themselves, so what is queued stays
 * unstarted; the last one lets the real tool run and opens its output. Gamma correction is an
 * application-wide setting, so TearDown turns it off again after each test.
 */
#include "delightprocess.h"
#include "delightrenderer.h"
#include "testsupport.h"

#include "vxapp.h"
#include "vxrendermgr.h"
#include "vxrenderoptions.h"
#include "vxtexture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <vector>

namespace {

void setGammaCorrection(bool on)
{
    vxApp->getRenderMgr()->getRenderOptions()->setGammaCorrection(on ? VxRenderOptions::GammaCorrectionOn
                                                                     : VxRenderOptions::GammaCorrectionOff);
}

// The last textureImagePrepared signal and how many have come, so that a missing or repeated
// signal shows.
struct Answer
{
    const VxTexture* texture = nullptr;
    QString file;
    int count = 0;
};

class ImagePrep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vxApp->clearMessages();
        dir = vxtest::makeTempDir(QStringLiteral("imageprep"));
        QObject::connect(&renderer, &VxRenderer::textureImagePrepared, &context,
                         [this](const VxTexture* texture, const QString& file) {
                             answer.texture = texture;
                             answer.file = file;
                             ++answer.count;
                         });
    }
    void TearDown() override { setGammaCorrection(false); }

    // The command prepareImage queued for the texture; the queue is emptied again.
    QStringList queuedCommand(VxTexture& texture, const QString& file)
    {
        renderer.prepareImage(&texture, file);
        // No event loop has run since the call, so the process is still waiting. An empty result
        // fails the caller's size check, which expects at least the tool, an input and an output.
        if (renderer.pendingProcs.size() != 1)
            return {};
        auto* process = qobject_cast<VxDelightImagePrepProcess*>(renderer.pendingProcs.first());
        QStringList command = process ? process->getCommand() : QStringList();
        if (process && process->getOutputFilename() != command.value(command.size() - 1))
            command.clear();
        // Called by name through Qt's meta-object system. Emptying the queue lets the next case
        // find one process again and keeps this one from starting.
        QMetaObject::invokeMethod(&renderer, "clearPendingProcs");
        return command;
    }

    QString dir;
    VxDelightRenderer renderer;
    // Receiver of the connection made in SetUp. It is declared after renderer and so destroyed
    // first, which disconnects the handler before the renderer goes.
    QObject context;
    Answer answer;
};

// A 1x1 GIF whose only colour is transparent.
const char transparentGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00"
                              "\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

TEST_F(ImagePrep, BuildsTheToolsCommandLine)
{
    const QString bmp = dir + QStringLiteral("/plain.bmp");
    QImage opaque(4, 4, QImage::Format_RGB32);
    opaque.fill(Qt::red);
    ASSERT_TRUE(opaque.save(bmp, "BMP"));
    const QString gif = dir + QStringLiteral("/clear.gif");
    {
        QFile f(gif);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // sizeof counts the terminating zero, hence the minus one; strlen would stop at the first
        // zero byte inside the data.
        f.write(transparentGif, sizeof(transparentGif) - 1);
    }

    // With correction off, or with gamma 1, no gamma option is expected. With it on, another
    // positive gamma is passed on as -gamma, while 0 or -1 leaves the choice to the file:
    // -colorspace srgb for the JPEG and TIFF, -rgbagamma for the PNG, nothing for the EXR. Type 1
    // adds -envlatl; type 2 gives -lightprobe and drops -mode.
    const struct {
        QString file;
        bool gammaCorrection;
        float gamma;
        int type;
        QStringList middle;      // between the tool and the input file
        const char* convertedTo; // extension of a converted input, or null
    } cases[] = {
        {QStringLiteral("/tex/Photo.JPG"), false, 1.0f, 0, {"-mode", "periodic", "-deflate"}, nullptr},
        {QStringLiteral("/tex/Photo.JPG"),
         true,
         0.0f,
         0,
         {"-colorspace", "srgb", "-mode", "periodic", "-deflate"},
         nullptr},
        {QStringLiteral("/tex/sky.hdr"), true, 1.0f, 1, {"-envlatl", "-mode", "periodic", "-deflate"}, nullptr},
        {QStringLiteral("/tex/a.png"),
         true,
         0.0f,
         0,
         {"-rgbagamma", "2.2", "2.2", "2.2", "1.0", "-mode", "periodic", "-deflate"},
         nullptr},
        {QStringLiteral("/tex/a.png"), true, 2.2f, 0, {"-gamma", "2.2", "-mode", "periodic", "-deflate"}, nullptr},
        {QStringLiteral("/tex/skin.tif"),
         true,
         0.4545f,
         0,
         {"-gamma", "0.4545", "-mode", "periodic", "-deflate"},
         nullptr},
        {QStringLiteral("/tex/skin.tif"),
         true,
         -1.0f,
         0,
         {"-colorspace", "srgb", "-mode", "periodic", "-deflate"},
         nullptr},
        {QStringLiteral("/tex/a.exr"), true, 0.0f, 0, {"-mode", "periodic", "-deflate"}, nullptr},
        {QStringLiteral("/tex/a.tga"), false, 0.0f, 0, {"-mode", "periodic", "-deflate"}, nullptr},
        {QStringLiteral("/tex/a.png"), true, 1.0f, 0, {"-mode", "periodic", "-deflate"}, nullptr},
        {QStringLiteral("/tex/probe.hdr"), false, 1.0f, 2, {"-lightprobe", "-deflate"}, nullptr},
        {QStringLiteral("/tex/bump.psd"), false, 1.0f, 5, {"-mode", "periodic", "-deflate"}, nullptr},
        {bmp, true, 0.0f, 0, {"-colorspace", "srgb", "-mode", "periodic", "-deflate"}, "jpg"},
        {gif, true, 0.0f, 0, {"-mode", "periodic", "-deflate"}, "png"},
    };
    const QString tool = vxApp->getUtilitiesPath() + QStringLiteral("/tdlmake");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString() + " gamma " + std::to_string(c.gamma));
        setGammaCorrection(c.gammaCorrection);
        VxTexture texture(c.file);
        texture.setGamma(c.gamma);
        texture.setTextureType(c.type);
        const QStringList command = queuedCommand(texture, c.file);
        // Tool, input and output make up the three: the first case has three middle arguments, so
        // six in total.
        ASSERT_EQ(command.size(), c.middle.size() + 3) << command.join(' ').toStdString();
        EXPECT_EQ(command.first(), tool);
        EXPECT_EQ(command.mid(1, c.middle.size()), c.middle);
        const QString input = command.at(command.size() - 2);
        const QString output = command.last();
        const QString tempPrefix = vxApp->getTempPath() + QStringLiteral("/");
        // The opaque BMP is expected as a JPEG and the GIF with its transparent pixel as a PNG,
        // both in the temporary folder.
        if (c.convertedTo) {
            EXPECT_TRUE(input.startsWith(tempPrefix)) << input.toStdString();
            EXPECT_TRUE(input.endsWith(QLatin1Char('.') + QLatin1String(c.convertedTo))) << input.toStdString();
            QImage converted;
            ASSERT_TRUE(converted.load(input));
            // imageFormat looks at the contents, so a file that merely carries the right extension
            // fails. It says jpeg where the extension is jpg.
            EXPECT_EQ(QString::fromLatin1(QImageReader::imageFormat(input)),
                      QString::fromLatin1(c.convertedTo[0] == 'j' ? "jpeg" : "png"));
        } else {
            EXPECT_EQ(input, c.file);
        }
        const QString base = QFileInfo(input).completeBaseName();
        EXPECT_TRUE(output.startsWith(tempPrefix)) << output.toStdString();
        // The name after the underscore comes from the tool's input, so for Photo.JPG the output
        // ends in _Photo.tdl.
        EXPECT_TRUE(output.endsWith(QLatin1Char('_') + base + QStringLiteral(".tdl"))) << output.toStdString();
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_EQ(answer.count, 0);
    }
}

TEST_F(ImagePrep, CopiesRendererReadyFilesAndReportsFailuresAtOnce)
{
    // The capital extension must still count as renderer-ready, and the copy gets a lower-case
    // .tdl.
    const QString tdl = dir + QStringLiteral("/scene.TDL");
    {
        QFile f(tdl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("ready texture");
    }
    const QString garbage = dir + QStringLiteral("/broken.bmp");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not an image");
    }
    const QString missing = dir + QStringLiteral("/missing.ptx");

    VxTexture texture(tdl);
    renderer.prepareImage(&texture, tdl);
    EXPECT_TRUE(renderer.pendingProcs.isEmpty());
    ASSERT_EQ(answer.count, 1);
    EXPECT_EQ(answer.texture, &texture);
    EXPECT_TRUE(answer.file.startsWith(vxApp->getTempPath() + QStringLiteral("/"))) << answer.file.toStdString();
    EXPECT_TRUE(answer.file.endsWith(QStringLiteral(".tdl")));
    QFile copy(answer.file);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("ready texture"));

    const struct {
        QString file;
        QString log;
    } failures[] = {
        {missing, QStringLiteral("Error copying file for tdlmake on image %1.").arg(missing)},
        {garbage, QStringLiteral("Error loading file for tdlmake on image %1.").arg(garbage)},
    };
    // Each failure still gives one answer, with an empty file name, so the host is not left
    // waiting. Clearing the messages and the answer first lets the checks see just this case.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.file.toStdString());
        vxApp->clearMessages();
        answer = Answer();
        VxTexture failing(f.file);
        renderer.prepareImage(&failing, f.file);
        EXPECT_TRUE(renderer.pendingProcs.isEmpty());
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.texture, &failing);
        EXPECT_TRUE(answer.file.isEmpty());
        EXPECT_EQ(vxApp->getLogEntries(), QStringList(f.log));
    }
}

TEST_F(ImagePrep, TheRealToolPreparesTheExampleTexture)
{
    setGammaCorrection(true);
    const QString checker = QStringLiteral(VX_EXAMPLES_DIR "/checker.png");
    VxTexture texture(checker);
    texture.setGamma(0.0f);
    renderer.prepareImage(&texture, checker);
    ASSERT_TRUE(vxtest::waitFor([&] { return answer.count == 1; }, 15000));
    ASSERT_FALSE(answer.file.isEmpty()) << vxApp->getStatusLines().join('\n').toStdString();
    EXPECT_TRUE(vxApp->getLogEntries().contains(QStringLiteral("Ran tdlmake on image ") + checker));
    auto in = OIIO::ImageInput::open(answer.file.toStdString());
    ASSERT_TRUE(in);
    // A tile width above zero shows a tiled image, and the wrap modes show that -mode periodic
    // reached the tool.
    EXPECT_GT(in->spec().tile_width, 0);
    EXPECT_EQ(in->spec().get_string_attribute("wrapmodes"), "periodic,periodic");
}

} // namespace
