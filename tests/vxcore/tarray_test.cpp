/*
 * Checks how VxTArray grows, how it reacts to misuse, and how its warnings name the source file.
 * The fixture installs a Qt message handler around each test that copies warnings into one list
 * shared by the whole file, and tests judge misuse by the count and text found there. A test that
 * provokes several warnings in turn empties the list before each one.
 */
#include "testsupport.h"
#include "vxtarray.h"

#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

QStringList warnings;

// Messages of other types are dropped unprinted while this handler is installed.
void collect(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        warnings << text;
}

class TArrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        warnings.clear();
        // The handler is process-wide, so the earlier one is kept for TearDown to put back.
        previous = qInstallMessageHandler(collect);
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    // The warning's text after "file(line): ".
    static QString lastMessage()
    {
        if (warnings.isEmpty())
            return QString();
        const QString w = warnings.last();
        // The separator is three characters long: "a.h(42): boom" gives "boom".
        return w.mid(w.indexOf(QStringLiteral("): ")) + 3);
    }

    QtMessageHandler previous = nullptr;
};

} // namespace

TEST_F(TArrayTest, GrowsEightEntriesAtATime)
{
    VxTArray<int> a(8);
    EXPECT_EQ(a.addSpace(1), 0);
    EXPECT_EQ(a.capacity(), 8);
    a.addSpace(7);
    EXPECT_EQ(a.capacity(), 8);
    // The first two calls filled all eight entries (1 + 7), so this ninth one forces another step
    // of eight, to 16.
    a.append(9);
    EXPECT_EQ(a.capacity(), 16);
    EXPECT_EQ(a.count(), 9);
    EXPECT_EQ(a[8], 9);
    a.clear();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 16); // storage is kept for the next entries
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(TArrayTest, MisuseIsWarnedAndLeavesTheArrayAlone)
{
    VxTArray<int> a;
    a.addSpace(3);
    a[0] = 1;
    a[1] = 2;
    a[2] = 3;
    // The cases run on one array, so each relies on the one before having left its three entries
    // alone. Three entries plus the largest int would not fit an int.
    const struct {
        std::function<void()> misuse;
        const char* message;
    } cases[] = {
        {[&] { a.addSpace(0); }, "Invalid size '0' passed to VxTArray::addSpace()"},
        {[&] { a.addSpace(-4); }, "Invalid size '-4' passed to VxTArray::addSpace()"},
        {[&] { a.addSpace(std::numeric_limits<int>::max()); },
         "Invalid size '2147483647' passed to VxTArray::addSpace()"},
        {[&] { (void)a[3]; }, "Index out of range in VxTArray::operator[]"},
        {[&] { (void)a[-1]; }, "Index out of range in VxTArray::operator[]"},
        {[&] { a.removeByIndex(3, 1); }, "Invalid starting index specified in VxTArray::removeByIndex()"},
        {[&] { a.removeByIndex(1, 3); }, "Too many items specified for removal in VxTArray::removeByIndex()"},
    };
    for (const auto& c : cases) {
        warnings.clear();
        c.misuse();
        ASSERT_EQ(warnings.size(), 1) << c.message;
        EXPECT_EQ(lastMessage(), QString::fromLatin1(c.message));
        EXPECT_EQ(a.count(), 3) << c.message;
    }
    // The largest valid removal from index 1: it takes entries 1 and 2, where a count of 3 was
    // refused above.
    a.removeByIndex(1, 2);
    EXPECT_EQ(a.count(), 1);
    EXPECT_EQ(a[0], 1);
}

TEST_F(TArrayTest, ReportShortensTheFileToItsSourceFolder)
{
    // The shown path starts at the last src folder, with either kind of slash; a name without such
    // a folder is shown whole.
    const struct {
        const char* file;
        const char* shown;
    } cases[] = {
        {"C:\\work\\vexo\\src\\host\\vxtarray.h", "\\src\\host\\vxtarray.h"},
        {"C:\\a\\src\\b\\src\\c.h", "\\src\\c.h"},
        {"\\src\\top.h", "\\src\\top.h"},
        {"/home/dev/vexo/src/host/vxcore/vxtarray.h", "/src/host/vxcore/vxtarray.h"},
        {"vxtarray.h", "vxtarray.h"},
    };
    for (const auto& c : cases) {
        warnings.clear();
        reportArrayError(c.file, 42, QStringLiteral("boom"));
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings.first(), QStringLiteral("%1(42): boom").arg(QString::fromLatin1(c.shown)));
    }
}
