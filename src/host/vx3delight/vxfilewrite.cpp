/*
 * Writes a file under a temporary name and puts it in place only when it is complete. begin picks
 * and creates the temporary, the writer fills it through the name that path gives, and commit
 * renames it over the target or, for a device or pipe, copies the bytes in. discard removes
 * whatever is left and runs on every way out, the destructor included. Each write also tries to
 * claim a slot in a fixed table, from which the signal handler removes temporaries of writes under
 * way.
 */
#include "vxfilewrite.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string reason(int error) { return std::strerror(error); }

// The temporaries of writes in progress, which a signal handler may remove:
// fixed storage, as a handler may not allocate.
struct Pending
{
    // A slot goes Free, Filling, Live and back to Free. The handler skips Filling because the name
    // may be half copied; nothing is lost, since the file is created only after the slot is Live.
    enum State { Free, Filling, Live };
    std::atomic<int> state{Free};
    char name[PATH_MAX]; // a file to remove, or a folder to empty (once its descriptor is known) and remove
    bool folder = false;
    // Stays -1 until begin has opened the folder. Up to then the folder is still empty, so rmdir
    // alone is enough.
    std::atomic<int> folderFd{-1};
};
constexpr int pendingSlots = 16;
Pending pending[pendingSlots];

// Returns the slot index, or -1 when the name does not fit or all slots are taken; the write goes
// on without a slot in that case. The exchange lets just one of several threads win a free slot.
int claimSlot(const std::string& name, bool folder)
{
    if (name.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < pendingSlots; ++i) {
        int expected = Pending::Free;
        if (!pending[i].state.compare_exchange_strong(expected, Pending::Filling, std::memory_order_acquire))
            continue;
        std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
        pending[i].folder = folder;
        pending[i].folderFd.store(-1, std::memory_order_relaxed);
        // The release store publishes the name and flags written above to a handler that loads
        // Live with acquire.
        pending[i].state.store(Pending::Live, std::memory_order_release);
        return i;
    }
    return -1; // more writes at once than slots: those are removed only on ordinary ways out
}

void releaseSlot(int slot)
{
    if (slot >= 0)
        pending[slot].state.store(Pending::Free, std::memory_order_release);
}

// Only calls a signal handler may make: the folder is read with getdents64.
void emptyFolder(int fd)
{
    // Mirrors the record layout the kernel fills in. name is only the start of a longer,
    // zero-terminated string, so reclen, not sizeof, gives the step to the next record.
    struct Entry
    {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[4096];
    // Removing entries while reading can make the listing skip some, so each round starts again
    // from the beginning. It ends when the listing is empty or a round removes nothing, as with a
    // subfolder, which unlinkat without flags refuses; 64 rounds bound the time spent in the
    // handler.
    for (int round = 0; round < 64; ++round) {
        ::lseek(fd, 0, SEEK_SET);
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        bool removed = false;
        for (long at = 0; at < n;) {
            const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
            at += e->reclen;
            if (std::strcmp(e->name, ".") && std::strcmp(e->name, ".."))
                removed = ::unlinkat(fd, e->name, 0) == 0 || removed;
        }
        if (!removed)
            return;
    }
}

// After the clean-up the default action is restored and the signal raised again, so the process
// ends by that signal and its parent sees the true cause.
extern "C" void removePendingAndDie(int sig)
{
    for (Pending& p : pending) {
        if (p.state.load(std::memory_order_acquire) != Pending::Live)
            continue;
        if (p.folder) {
            const int fd = p.folderFd.load(std::memory_order_acquire);
            if (fd >= 0)
                emptyFolder(fd);
            ::rmdir(p.name);
        } else {
            ::unlink(p.name);
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Writes all of data to fd, through interruptions.
bool writeAll(int fd, const char* data, size_t size)
{
    // A write may take only part of the data: of 10 bytes with 4 accepted, the next call gets the
    // remaining 6. A result of 0 counts as failure, which avoids looping forever.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// OpenImageIO's make_texture replaces each '%' with a random digit.
bool reinterpreted(const std::string& name) { return name.find('%') != std::string::npos; }

std::string withoutPercent(std::string s)
{
    for (char& c : s)
        if (c == '%')
            c = '_';
    return s;
}

std::string temporaryStem(const std::filesystem::path& target)
{
    // The cut at 100 bytes leaves room for the process id and serial number in the file name.
    std::string stem = withoutPercent(target.stem().string());
    if (stem.size() > 100)
        stem.resize(100);
    return stem;
}

std::string temporaryFolder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

} // namespace

VxFileWrite::VxFileWrite(std::string target, Links links, Place place)
    : targetName(std::move(target)), links(links), place(place)
{}

VxFileWrite::~VxFileWrite() { discard(); }

bool VxFileWrite::begin(std::string& error)
{
    // A second begin drops the unfinished write of the first.
    discard();
    if (targetName.empty()) {
        error = "no file name";
        return false;
    }
    struct stat st;
    const bool isLink = ::lstat(targetName.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    intoDevice = false;
    // A link that is not followed skips these checks, even if it points at a folder or device: the
    // rename replaces the link itself.
    if ((!isLink || links == Links::Follow) && ::stat(targetName.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "it is a folder";
            return false;
        }
        intoDevice = !S_ISREG(st.st_mode);
    }

    // Beside the target, so that the rename stays on one file system; a
    // device's own folder (/dev) is no place for files.
    namespace fs = std::filesystem;
    const fs::path target(targetName);
    std::string parent = intoDevice ? temporaryFolder() : target.parent_path().string();
    if (parent.empty())
        parent = ".";
    std::string stem = temporaryStem(target);
    const std::string extension = withoutPercent(target.extension().string());
    static std::atomic<unsigned> serial{0};
    const bool ownFolder = place == Place::OwnFolder;
    int fd = -1;
    int lastError = 0;
    std::string made;
    // For out/img.tif, process 123 and serial 0 this tries out/.img-part123-0.tif, or the folder
    // out/.img-part123-0 holding img.tif. Only a name already taken is worth another try, with the
    // next serial.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        made = (fs::path(parent) /
                (vxTemporaryPrefix(targetName) + std::to_string(::getpid()) + "-" +
                 std::to_string(serial.fetch_add(1, std::memory_order_relaxed)) + (ownFolder ? "" : extension)))
                   .string();
        // Claimed before it is made, so that a signal from the moment it exists removes it.
        slot = claimSlot(made, ownFolder);
        // For a folder, 0 merely marks success; the real descriptor comes from opening the file
        // inside it below.
        fd = ownFolder ? (::mkdir(made.c_str(), 0700) == 0 ? 0 : -1)
                       : ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        lastError = errno;
        if (fd < 0) {
            releaseSlot(slot);
            slot = -1;
            if (lastError != EEXIST)
                break;
        }
    }
    if (fd < 0) {
        error = "cannot make a file in \"" + parent + "\": " + reason(lastError);
        return false;
    }
    // Set before the steps that can still fail, because discard does nothing unless open is set.
    open = true;
    if (ownFolder) {
        folder = made;
        dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Known to the handler before the folder holds anything.
        if (slot >= 0)
            pending[slot].folderFd.store(dirFd, std::memory_order_release);
        realName = (fs::path(folder) / ((stem.empty() ? std::string("file") : stem) + extension)).string();
        fd = ::open(realName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || dirFd < 0) {
            error = "cannot make a file in \"" + folder + "\": " + reason(errno);
            if (fd >= 0)
                ::close(fd);
            discard();
            return false;
        }
    } else {
        realName = made;
    }
    ::close(fd);
    writerName = realName;
    // Stem and extension were cleaned above, so a '%' left here comes from the parent folder.
    // dirFd has to stay open as long as writerName is used.
    if (reinterpreted(realName)) {
        // The same folder by a name without '%': its descriptor under /proc.
        if (dirFd < 0)
            dirFd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const std::string viaProc = "/proc/self/fd/" + std::to_string(dirFd);
        if (dirFd >= 0 && ::access(viaProc.c_str(), F_OK) == 0)
            writerName = viaProc + "/" + fs::path(realName).filename().string();
    }
    return true;
}

// Ends the write whether it succeeds or not; another commit needs a new begin.
bool VxFileWrite::commit(std::string& error)
{
    if (!open) {
        error = "nothing was written";
        return false;
    }
    bool ok = true;
    if (intoDevice) {
        const int in = ::open(realName.c_str(), O_RDONLY | O_CLOEXEC);
        // No O_CREAT, no O_TRUNC: the device or pipe stays what it is.
        const int out = in < 0 ? -1 : ::open(targetName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (in < 0 || out < 0) {
            error = reason(errno);
            ok = false;
        }
        std::vector<char> buffer(ok ? size_t(1) << 20 : 0);
        while (ok) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || !writeAll(out, buffer.data(), size_t(n))) {
                error = reason(errno);
                ok = false;
            }
            // End of input: the writeAll above was given 0 bytes and returned true.
            if (n == 0)
                break;
        }
        if (out >= 0 && ::close(out) != 0 && ok) {
            error = reason(errno);
            ok = false;
        }
        if (in >= 0)
            ::close(in);
    } else {
        // A file replaced keeps its permissions.
        struct stat st;
        // A target with mode 0640 stays 0640, whereas the temporary was created with 0666 less the
        // umask.
        if (::stat(targetName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::chmod(realName.c_str(), st.st_mode & 07777);
        if (::rename(realName.c_str(), targetName.c_str()) != 0) {
            const int e = errno;
            error = e == EISDIR || e == ENOTEMPTY || e == EEXIST ? "it is a folder" : reason(e);
            ok = false;
        }
    }
    // After a successful rename the old name is gone and this only clears the state; with an own
    // folder it also removes the folder and anything else left in it.
    discard();
    return ok;
}

void VxFileWrite::discard()
{
    if (!open)
        return;
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    } else if (!realName.empty()) {
        ::unlink(realName.c_str());
    }
    // The slot is released after the removal, so a signal in between still finds the name.
    forget();
}

void VxFileWrite::forget()
{
    releaseSlot(slot);
    slot = -1;
    if (dirFd >= 0)
        ::close(dirFd);
    dirFd = -1;
    open = false;
    writerName.clear();
    realName.clear();
    folder.clear();
}

bool vxWriteFile(const std::string& target, std::string_view data, std::string& error)
{
    VxFileWrite file(target);
    if (!file.begin(error))
        return false;
    // The temporary already exists from begin, hence no O_CREAT. On failure below, the destructor
    // discards it and the target keeps its old content.
    const int fd = ::open(file.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0 && writeAll(fd, data.data(), data.size());
    const int e = errno;
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (!ok) {
        error = reason(e ? e : errno);
        return false;
    }
    return file.commit(error);
}

bool vxRemoveOutput(const std::string& target, std::string& error)
{
    struct stat st;
    // stat follows links, so a link to a folder is refused and one to a device is left alone with
    // success, while a link to a regular file is itself removed. A missing target also counts as
    // success.
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "it is a folder";
            return false;
        }
        if (!S_ISREG(st.st_mode))
            return true;
    }
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        error = reason(errno);
        return false;
    }
    return true;
}

void vxRemoveTemporariesOnSignals()
{
    // Any handler already installed for these signals is replaced, except where the signal is
    // ignored, as SIGHUP is under nohup.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now;
        if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
            continue; // an ignored signal stays ignored
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

// For shot.tif this gives .shot-part. Targets that differ only in folder, extension or beyond the
// first 100 bytes of the stem share a prefix.
std::string vxTemporaryPrefix(const std::string& target)
{
    return "." + temporaryStem(std::filesystem::path(target)) + "-part";
}
