/*
 * Follows renderer messages from the callback to the user, and checks the disk space question and
 * the decoding of renderer text. renderMessageHandler puts messages into a queue guarded by
 * gRenderMessageLock, and a tick of errorTimer, or a direct call of postErrorEvent, turns the
 * whole queue into one log entry. Queue and application log outlive a test, so the fixture empties
 * both first. The disk space test has to install its answer before asking, because the message box
 * blocks the caller.
 */
#include "delightmessages.h"
#include "delightrenderer.h"
#include "delighttext.h"

#include "testsupport.h"
#include "vxapp.h"
#include "vxmaterial.h"
#include "vxrenderoptions.h"
#include "vxrendersettings.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

class MessagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vxApp->clearMessages();
        QMutexLocker lock(&gRenderMessageLock);
        gRenderMessages.clear();
    }
    // The override sits in the shared application object and would reach later tests.
    void TearDown() override { vxApp->clearDiskSpaceOverride(); }

    VxDelightRenderer renderer;
};

} // namespace

TEST_F(MessagesTest, MessagesFromRendererThreadsMakeOneLogEntryPerTick)
{
    std::thread worker([]() {
        renderMessageHandler(12, 2, "abc");
        renderMessageHandler(7, 1, "second");
        renderMessageHandler(3, 3, "third");
    });
    // All three messages are queued before the timer starts, so a single tick finds them together;
    // otherwise they could spread over several entries.
    worker.join();

    renderer.errorTimer->start(1);
    ASSERT_TRUE(vxtest::waitFor([]() { return !vxApp->getLogEntries().isEmpty(); }));
    // Further ticks with nothing queued show nothing.
    QTimer::singleShot(30, []() {});
    // The condition is never true, so this runs the event loop for the full 30 ms, room for many
    // ticks of the 1 ms timer.
    vxtest::waitFor([]() { return false; }, 30);
    renderer.errorTimer->stop();

    // Messages keep their order of arrival, whatever their number or severity, with a line break
    // between them and none at the end.
    EXPECT_EQ(vxApp->getLogEntries(), QStringList(QStringLiteral("3Delight message #12 (Severity 2): abc\n"
                                                                 "3Delight message #7 (Severity 1): second\n"
                                                                 "3Delight message #3 (Severity 3): third")));
    // The status line has room for one message and gets the first of the batch.
    EXPECT_EQ(vxApp->getStatusLines(), QStringList(QStringLiteral("3Delight message #12 (Severity 2): abc")));
    QMutexLocker lock(&gRenderMessageLock);
    EXPECT_TRUE(gRenderMessages.isEmpty());
}

TEST_F(MessagesTest, NullMessageTextIsKeptAsEmpty)
{
    renderMessageHandler(1, 0, nullptr);
    // Runs directly in this thread, so the log can be read on the next line.
    QMetaObject::invokeMethod(&renderer, "postErrorEvent");
    EXPECT_EQ(vxApp->getLogEntries(), QStringList(QStringLiteral("3Delight message #1 (Severity 0): ")));
}

TEST_F(MessagesTest, DiskSpaceQuestionOnlyBelowHalfAGigabyte)
{
    // The limit is 512 of these units and is exclusive: exactly 512 asks nothing, while 400 asks,
    // and then the clicked button decides whether rendering goes on.
    const qint64 mib = 1024 * 1024;
    struct Case
    {
        qint64 available;
        const char* answer; // button to click, or null when no question may be asked
        bool goesOn;
    } cases[] = {{600 * mib, nullptr, true},
                 {512 * mib, nullptr, true},
                 {400 * mib, "&Cancel", false},
                 {400 * mib, "Contin&ue", true}};
    for (const Case& c : cases) {
        vxApp->setDiskSpaceOverride(1024 * mib, c.available);
        QString title, text, defaultButton;
        QStringList buttons;
        // Starts as the opposite of what is expected, so the check fails if the watcher never
        // fills it in.
        bool escapeButton = true;
        bool asked = false;
        vxtest::answerNextModal([&](QWidget* w) {
            asked = true;
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            escapeButton = box->escapeButton() != nullptr;
            for (QAbstractButton* b : box->buttons())
                if (c.answer && b->text() == QLatin1String(c.answer))
                    b->click();
            // Closes a box that should not have come, so the test fails on asked and does not
            // hang.
            if (!c.answer)
                box->reject();
        });
        const bool goesOn = renderer.checkDiskSpace();
        EXPECT_EQ(goesOn, c.goesOn) << c.available;
        EXPECT_EQ(asked, c.answer != nullptr) << c.available;
        if (c.answer) {
            EXPECT_EQ(title, QStringLiteral("Low Disk Space"));
            EXPECT_EQ(text, QStringLiteral("Your disk space is getting low! You may not have enough\ndisk space "
                                           "available for temporary files during rendering."));
            EXPECT_EQ(buttons, QStringList({QStringLiteral("Contin&ue"), QStringLiteral("&Cancel")}));
            EXPECT_EQ(defaultButton, QStringLiteral("&Cancel"));
            EXPECT_FALSE(escapeButton);
        }
        // Drop the watcher left waiting when no box came.
        vxtest::cancelModalAnswers();
    }
}

TEST_F(MessagesTest, RealFreeSpaceOfTheTemporaryVolumeIsRead)
{
    // No valid answer is negative, so a value left unwritten fails the checks below.
    qint64 total = -1, available = -1;
    ASSERT_TRUE(vxApp->getDiskSpace(vxApp->getTempPath(), &total, &available));
    EXPECT_GT(total, 0);
    EXPECT_GE(available, 0);
    EXPECT_LE(available, total);
}

// Bytes that form no valid sequence each become the character with their own value. In the mix, C3
// A4 is decoded to U+00E4, E4 before a space stands alone and also gives U+00E4, and E2 82 AC
// gives U+20AC. Overlong forms, surrogates and values past U+10FFFF count as invalid, so C0 AF
// gives two characters and not a slash.
TEST(RendererText, ValidUtf8IsDecodedAndEveryOtherByteIsLatin1)
{
    const struct
    {
        const char* what;
        // A hex escape takes in every hex digit after it, so the last case splits its literal to
        // keep the letter a out of the byte.
        QByteArray bytes;
        const char16_t* text;
    } cases[] = {
        {"ASCII", "abc", u"abc"},
        {"UTF-8", "m\xC3\xA4tt\xC3\xAB", u"m\u00e4tt\u00eb"},
        {"Latin-1", "m\xE4tt\xEB", u"m\u00e4tt\u00eb"},
        {"a mix", "\xC3\xA4 \xE4 \xE2\x82\xAC", u"\u00e4 \u00e4 \u20ac"},
        {"four bytes", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
        {"truncated at the end", "a\xC3", u"a\u00c3"},
        {"truncated three bytes", "\xE2\x82x", u"\u00e2\u0082x"},
        {"truncated four bytes", "\xF0\x9F\x98", u"\u00f0\u009f\u0098"},
        {"overlong", "\xC0\xAF", u"\u00c0\u00af"},
        {"a surrogate", "\xED\xA0\x80", u"\u00ed\u00a0\u0080"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
        {"a lone continuation",
         "\x80"
         "a",
         u"\u0080a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeRendererText(c.bytes), QString::fromUtf16(c.text)) << c.what;
}

TEST_F(MessagesTest, AShaderNameOutsideAsciiReadsAsTheUserWroteIt)
{
    VxRenderOptions options;
    VxRenderSettings settings(&renderer, &options);
    VxMaterial material;
    material.setShaderName(QString::fromUtf16(u"m\u00e4tt\u00eb"));
    renderer.ViBegin(nullptr);
    // Installed before the shader call, whose complaint about the unknown name is the message
    // under test.
    renderer.ViErrorHandler(renderMessageHandler);
    renderer.ViWorldBegin();
    material.renderShader(settings);
    renderer.ViEnd();
    // The timer was not started here, so the queue is emptied by hand.
    QMetaObject::invokeMethod(&renderer, "postErrorEvent");
    const QStringList log = vxApp->getLogEntries();
    ASSERT_EQ(log.size(), 1);
    // The name went to the renderer as bytes and came back inside its message, so both directions
    // have to agree on the encoding.
    EXPECT_TRUE(log.first().contains(QString::fromUtf16(u"Surface \"m\u00e4tt\u00eb\": no such shader")))
        << log.first().toStdString();
}
