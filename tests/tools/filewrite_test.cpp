// The one write helper every output of the project goes through.

#include "testsupport.h"
#include "vxfilewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison in the caller.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every entry of dir, hidden ones too.
QStringList entries(const std::string& dir)
{
    // QDir::System is what brings FIFOs, device nodes and broken links into the list. The names
    // come sorted, which lets tests compare against a fixed list.
    return QDir(QString::fromStdString(dir))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

mode_t typeOf(const std::string& path)
{
    // lstat looks at the entry itself, so a link reports S_IFLNK whatever it points to. The 0 for
    // a missing entry equals none of the types the tests ask for.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Reads everything written into a FIFO on a thread of its own.
struct FifoReader
{
    explicit FifoReader(std::string path)
        : thread([this, path] {
              // Blocks until some writer opens the FIFO; the reads below then run until the last
              // writer has closed it and read returns 0.
              const int fd = ::open(path.c_str(), O_RDONLY);
              char buffer[4096];
              ssize_t n;
              while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                  bytes.append(buffer, size_t(n));
              if (fd >= 0)
                  ::close(fd);
          })
    {}
    // To be called once per reader. The join comes first because bytes belongs to the thread until
    // it has ended.
    std::string wait()
    {
        thread.join();
        return bytes;
    }
    // Has to stay above thread: members are constructed in this order, and the thread may append
    // here as soon as it is constructed.
    std::string bytes;
    std::thread thread;
};

class FileWrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = vxtest::makeTempDir(QStringLiteral("filewrite")).toStdString();
        // Writes into devices go through the temporary folder: this test's own.
        tmp = dir + "/tmp";
        ::mkdir(tmp.c_str(), 0755);
        // The value is copied into oldTmpdir because setenv may invalidate the pointer getenv
        // returned. hadTmpdir keeps an unset variable apart from one set to an empty string.
        const char* old = std::getenv("TMPDIR");
        hadTmpdir = old != nullptr;
        if (old)
            oldTmpdir = old;
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmpdir)
            ::setenv("TMPDIR", oldTmpdir.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::string dir, tmp, oldTmpdir;
    bool hadTmpdir = false;
};

TEST_F(FileWrite, ReplacesAFileWholeKeepingItsPermissionsAndLeavesItAsItWasOnFailure)
{
    const std::string target = dir + "/out.txt";
    writeText(target, "old");
    // chmod is not subject to the umask, so the mode is exactly 0640 and differs from the 0644 a
    // newly created file would usually get.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(vxWriteFile(target, "new contents", error)) << error;
    EXPECT_EQ(readAll(target), "new contents");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    {
        // The block ends this object's life without a commit, and its destructor is what has to
        // drop the half-written file.
        VxFileWrite file(target);
        ASSERT_TRUE(file.begin(error)) << error;
        EXPECT_NE(file.path(), target);
        // The temporary lies in the target's own folder, under another name.
        EXPECT_EQ(QFileInfo(QString::fromStdString(file.path())).absolutePath().toStdString(), dir);
        writeText(file.path(), "half");
        EXPECT_EQ(readAll(target), "new contents"); // nothing under the name until the commit
        // Not committed: a writer that failed.
    }
    EXPECT_EQ(readAll(target), "new contents");
    // SetUp made tmp, so these two names mean that neither the finished nor the abandoned write
    // left a temporary.
    EXPECT_EQ(entries(dir), (QStringList{"out.txt", "tmp"}));
}

TEST_F(FileWrite, WritesIntoPipesAndDevicesInPlace)
{
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string link = dir + "/pipelink";
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    for (const std::string& target : {fifo, link}) {
        SCOPED_TRACE(target);
        // The reader has to exist before the write: opening a FIFO for writing blocks until
        // someone has it open for reading.
        FifoReader reader(fifo);
        std::string error;
        const std::string data(300000, 'x'); // more than a pipe holds
        ASSERT_TRUE(vxWriteFile(target, data, error)) << error;
        EXPECT_EQ(reader.wait(), data);
        EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO));
        EXPECT_EQ(typeOf(link), mode_t(S_IFLNK));
        // Whatever was staged under TMPDIR for the write in place must be gone once it has
        // returned.
        EXPECT_TRUE(entries(tmp).isEmpty()) << entries(tmp).join(' ').toStdString();
    }

    // A character device of the null device's numbers, in this test's own folder.
    const std::string device = dir + "/null";
    // Making a device node usually needs privileges. The skip comes last, so the pipe checks above
    // have run either way.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    std::string error;
    ASSERT_TRUE(vxWriteFile(device, "into the device", error)) << error;
    EXPECT_EQ(typeOf(device), mode_t(S_IFCHR));
    // For a device the call reports success yet leaves the node standing, as the next check shows.
    EXPECT_TRUE(vxRemoveOutput(device, error)) << error;
    EXPECT_EQ(typeOf(device), mode_t(S_IFCHR));
    EXPECT_TRUE(entries(tmp).isEmpty());
}

TEST_F(FileWrite, ReplacesALinkWhenAskedNeverWritingThroughIt)
{
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string link = dir + "/link";
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    VxFileWrite file(link, VxFileWrite::Links::Replace);
    std::string error;
    ASSERT_TRUE(file.begin(error)) << error;
    // The link leads to a FIFO, which would be written in place if followed. No reader is started
    // here, so a write through the link would block instead of finishing.
    EXPECT_FALSE(file.inPlace());
    writeText(file.path(), "copy");
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_EQ(typeOf(link), mode_t(S_IFREG));
    EXPECT_EQ(readAll(link), "copy");
    EXPECT_EQ(typeOf(fifo), mode_t(S_IFIFO));
}

TEST_F(FileWrite, AFolderIsAnErrorAndStaysAsItWas)
{
    const std::string folder = dir + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string error;
    EXPECT_FALSE(vxWriteFile(folder, "text", error));
    EXPECT_EQ(error, "it is a folder");
    // Cleared so that the message of the first call cannot satisfy the check on the second.
    error.clear();
    EXPECT_FALSE(vxRemoveOutput(folder, error));
    EXPECT_EQ(error, "it is a folder");
    VxFileWrite file(folder, VxFileWrite::Links::Follow, VxFileWrite::Place::OwnFolder);
    EXPECT_FALSE(file.begin(error));
    EXPECT_EQ(typeOf(folder), mode_t(S_IFDIR));
    // The failed begin must not have created its own folder inside the target, nor, by the next
    // check, beside it.
    EXPECT_TRUE(entries(folder).isEmpty());
    EXPECT_EQ(entries(dir), (QStringList{"folder", "tmp"}));
}

TEST_F(FileWrite, GivesTheWriterANameWithoutPercentInAnyFolder)
{
    // The folder's own name holds a percent sign, so a temporary path that merely ran through this
    // folder would carry it too, whatever the file was called.
    const std::string folder = dir + "/pc%x";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const VxFileWrite::Place place : {VxFileWrite::Place::Beside, VxFileWrite::Place::OwnFolder}) {
        const std::string target = folder + "/o%d.tdl";
        VxFileWrite file(target, VxFileWrite::Links::Follow, place);
        std::string error;
        ASSERT_TRUE(file.begin(error)) << error;
        EXPECT_EQ(file.path().find('%'), std::string::npos) << file.path();
        writeText(file.path(), "texture");
        ASSERT_TRUE(file.commit(error)) << error;
        EXPECT_EQ(readAll(target), "texture");
        EXPECT_EQ(entries(folder), QStringList{"o%d.tdl"});
    }
}

TEST_F(FileWrite, AWriterOfItsOwnFolderMayLeaveFilesThatGoWithTheWrite)
{
    const std::string target = dir + "/out.tdl";
    // The discarded round runs first, while no out.tdl exists: it must leave only tmp, and the
    // committed round then adds out.tdl. The stray .other file has to vanish in both.
    for (const bool commit : {false, true}) {
        VxFileWrite file(target, VxFileWrite::Links::Follow, VxFileWrite::Place::OwnFolder);
        std::string error;
        ASSERT_TRUE(file.begin(error)) << error;
        // As make_texture does: its own temporary beside the name, renamed over it.
        const std::string own = file.path() + ".1234.temp";
        writeText(own, "made");
        ASSERT_EQ(::rename(own.c_str(), file.path().c_str()), 0);
        writeText(file.path() + ".other", "left over");
        if (commit)
            ASSERT_TRUE(file.commit(error)) << error;
        else
            file.discard();
        EXPECT_EQ(entries(dir), commit ? (QStringList{"out.tdl", "tmp"}) : QStringList{"tmp"});
    }
    EXPECT_EQ(readAll(target), "made");
}

// A child that removes its temporaries on signals and then runs body, which
// never returns; its pid once it is ready, or -1.
template <typename Body> pid_t startChild(Body body)
{
    // The pipe holds the parent back until the child has its signal handling in place. A SIGTERM
    // sent earlier would kill the child with its temporaries still on disk.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        vxRemoveTemporariesOnSignals();
        const char c = 1;
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // process.
        if (::write(ready[1], &c, 1) != 1)
            ::_exit(2);
        body();
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own writing end, so a child that dies before its byte gives end of
    // file: read returns 0 and the result is -1 instead of a hang.
    const bool started = child > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return started ? child : -1;
}

// SIGTERM to the child after a delay: whether it ended by that signal.
bool endsOnSigterm(pid_t child, std::chrono::microseconds delay = {})
{
    std::this_thread::sleep_for(delay);
    int status = 0;
    // waitpid also reaps the child. WIFSIGNALED demands a death by the signal itself, so a child
    // that cleaned up and then exited normally would give false.
    return ::kill(child, SIGTERM) == 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGTERM;
}

TEST_F(FileWrite, ASignalRemovesTheTemporariesOfWritesInProgress)
{
    VxFileWrite beside(dir + "/a.png");
    VxFileWrite own(dir + "/b.tdl", VxFileWrite::Links::Follow, VxFileWrite::Place::OwnFolder);
    std::string error;
    ASSERT_TRUE(beside.begin(error)) << error;
    ASSERT_TRUE(own.begin(error)) << error;
    writeText(own.path() + ".1234.temp", "partial");
    // The three are tmp and one entry for each of the two writes.
    ASSERT_EQ(entries(dir).size(), 3);

    // Only calls that are safe after fork: the child inherits the writes in progress.
    const pid_t child = startChild([] {
        for (;;)
            ::pause();
    });
    ASSERT_GT(child, 0);
    EXPECT_TRUE(endsOnSigterm(child));
    // The parent's two writes are still open at this point, so it was the child that removed their
    // temporaries.
    EXPECT_EQ(entries(dir), QStringList{"tmp"});
}

TEST_F(FileWrite, ASignalAtAnyMomentOfABeginLeavesNothingBehind)
{
    const QStringList before = entries(dir);
    for (const VxFileWrite::Place place : {VxFileWrite::Place::Beside, VxFileWrite::Place::OwnFolder}) {
        int signalled = 0;
        for (int round = 0; round < 150; ++round) {
            // Begun and dropped over and over, so that the signal lands anywhere in a begin.
            const pid_t child = startChild([&] {
                for (;;) {
                    VxFileWrite file(dir + "/c.tdl", VxFileWrite::Links::Follow, place);
                    std::string error;
                    if (file.begin(error))
                        file.discard();
                }
            });
            ASSERT_GT(child, 0);
            // Delays spread over many begins.
            signalled += endsOnSigterm(child, std::chrono::microseconds(round * 37 % 400));
            // Compared after each round, before another child could add to or hide what this one
            // left.
            ASSERT_EQ(entries(dir), before) << "round " << round;
        }
        // Each child must have died of SIGTERM; one that ended in another way would not have
        // tested the cleanup.
        EXPECT_EQ(signalled, 150);
    }
}

} // namespace
