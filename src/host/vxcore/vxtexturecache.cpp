/*
 * Keeps prepared textures in a folder under names made from the SHA-1 of a key text, so equal keys
 * lead store and find to the same entry. There is no index or shared memory: processes coordinate
 * through the folder itself, with hard links to publish and flock to mark use. Both find and store
 * hand out a Lease, whose open descriptor carries the shared lock until it is closed. Modification
 * time doubles as time of last use, which evict sorts by when store has added an entry.
 */
#include "vxtexturecache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Size and modification time in nanoseconds, or false.
bool fileStamp(const QString& file, qint64* size, qint64* mtimeNs)
{
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = qint64(st.st_size);
    *mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    return true;
}

// Compares device and inode, because the name may have been unlinked or given to another file
// between opening it and getting the lock. Without this a lock could be held on a file that no
// longer has the name.
bool sameFile(int fd, const QString& file)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::stat(QFile::encodeName(file).constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The file as an entry in use, or an invalid lease when it is gone or being evicted.
int holdEntry(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Non-blocking, so an entry that an evicting process holds exclusively counts as a miss
    // instead of making the caller wait.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || !sameFile(fd, file)) {
        ::close(fd);
        return -1;
    }
    // Its use is what least recently used counts.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ::futimens(fd, times);
    return fd;
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

VxTextureCache::Lease::Lease(Lease&& other) noexcept : m_fd(other.m_fd), m_file(std::move(other.m_file))
{
    // The moved-from lease must forget the descriptor, or its destructor would close it and drop
    // the lock under the new owner.
    other.m_fd = -1;
}

VxTextureCache::Lease& VxTextureCache::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        // Closing the old descriptor releases the entry held so far before the new one is taken
        // over.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_file = std::move(other.m_file);
        other.m_fd = -1;
    }
    return *this;
}

VxTextureCache::Lease::~Lease()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

VxTextureCache::VxTextureCache(const QString& folder, qint64 maxBytes)
    : m_folder(QDir::cleanPath(QDir(folder).absolutePath())), m_maxBytes(maxBytes)
{}

QString VxTextureCache::makeKey(const QString& source, float gamma, int textureType, int gammaCorrection,
                                const QString& tool)
{
    qint64 size = 0, mtime = 0, toolSize = 0, toolMtime = 0;
    const QString path = QFileInfo(source).absoluteFilePath();
    if (!fileStamp(path, &size, &mtime) || !fileStamp(tool, &toolSize, &toolMtime))
        return QString();
    // Nine significant digits tell any two different floats apart. The text is hashed into the
    // entry name, so changing its wording or order makes existing entries unreachable.
    return QStringLiteral("source=%1\nsize=%2\nmtime=%3\ngamma=%4\ntype=%5\ngammacorrection=%6\n"
                          "tool=%7\ntoolsize=%8\ntoolmtime=%9\n")
        .arg(path)
        .arg(size)
        .arg(mtime)
        .arg(double(gamma), 0, 'g', 9)
        .arg(textureType)
        .arg(gammaCorrection)
        .arg(QFileInfo(tool).absoluteFilePath())
        .arg(toolSize)
        .arg(toolMtime);
}

QString VxTextureCache::entryStem(const QString& key) const
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

VxTextureCache::Lease VxTextureCache::find(const QString& key) const
{
    Lease lease;
    if (key.isEmpty())
        return lease;
    const QString stem = entryStem(key) + QLatin1Char('.');
    // The entry keeps its prepared file's extension, which the renderer reads by.
    for (const QString& name : QDir(m_folder).entryList({stem + QLatin1Char('*')}, QDir::Files)) {
        // stem already ends in a dot, so a second dot after it means a longer name: "<hash>.tex"
        // is accepted, "<hash>.tex.bak" is skipped.
        if (name.indexOf(QLatin1Char('.'), stem.size()) >= 0)
            continue;
        const QString file = m_folder + QLatin1Char('/') + name;
        lease.m_fd = holdEntry(file);
        if (lease.isValid()) {
            lease.m_file = file;
            break;
        }
    }
    return lease;
}

// error must not be null; it is written when the returned lease is invalid and left alone on
// success.
VxTextureCache::Lease VxTextureCache::store(const QString& key, const QString& prepared, bool move,
                                            QString* error) const
{
    Lease lease;
    const QString suffix = QFileInfo(prepared).suffix();
    if (key.isEmpty() || suffix.isEmpty() || suffix.contains(QLatin1Char('.'))) {
        *error = QStringLiteral("%1 has no extension to keep").arg(prepared);
        return lease;
    }
    if (!QDir().mkpath(m_folder)) {
        *error = QStringLiteral("cannot make the folder %1").arg(m_folder);
        return lease;
    }
    const QString stem = entryStem(key);
    const QString entry = m_folder + QLatin1Char('/') + stem + QLatin1Char('.') + suffix;
    const QByteArray entryName = QFile::encodeName(entry);
    // A link publishes the whole file at once and never replaces what another process published.
    bool published =
        move && (::link(QFile::encodeName(prepared).constData(), entryName.constData()) == 0 || errno == EEXIST);
    if (published) {
        // The entry is now a second name for the same data, so dropping the first completes the
        // move. If the entry already existed, the prepared file is simply discarded in its favour.
        QFile::remove(prepared);
    } else {
        // Reached when a copy was asked for or the direct link failed, as it does across file
        // systems. The leading dot keeps the partial file out of find and out of the size total,
        // and the process id keeps processes from sharing one.
        const QString part =
            QStringLiteral("%1/.%2.%3.part").arg(m_folder, stem).arg(QCoreApplication::applicationPid());
        // QFile::copy refuses to overwrite, so a leftover from an earlier process with the same id
        // has to go first.
        QFile::remove(part);
        if (!QFile::copy(prepared, part)) {
            *error = QStringLiteral("cannot copy %1 into %2").arg(prepared, m_folder);
            QFile::remove(part);
            return lease;
        }
        published = ::link(QFile::encodeName(part).constData(), entryName.constData()) == 0 || errno == EEXIST;
        // Read before the removal below, which may change errno.
        const QString why = systemError();
        QFile::remove(part);
        if (!published) {
            *error = QStringLiteral("cannot write %1: %2").arg(entry, why);
            return lease;
        }
    }
    lease.m_fd = holdEntry(entry);
    if (lease.isValid())
        lease.m_file = entry;
    else
        *error = QStringLiteral("%1 went as it was written").arg(entry);
    // Runs while the new lease is held: flock treats separately opened descriptors as rivals even
    // within one process, so the entry just stored cannot be evicted here.
    evict();
    return lease;
}

void VxTextureCache::evict() const
{
    struct Entry
    {
        QString file;
        qint64 size;
        qint64 used;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    // One day ago, converted from milliseconds to the nanoseconds fileStamp reports.
    const qint64 staleBefore = (QDateTime::currentMSecsSinceEpoch() - 24LL * 3600 * 1000) * 1000000LL;
    const QDir folder(m_folder);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
        const QString file = m_folder + QLatin1Char('/') + name;
        qint64 size = 0, mtime = 0;
        if (!fileStamp(file, &size, &mtime))
            continue;
        if (name.startsWith(QLatin1Char('.'))) {
            // Copies a killed process never published.
            if (name.endsWith(QLatin1String(".part")) && mtime < staleBefore)
                QFile::remove(file);
            continue;
        }
        entries.push_back({file, size, mtime});
        total += size;
    }
    if (total <= m_maxBytes)
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    // With a bound of 100 and entries of 50, 40 and 30, oldest first, the total is 120; removing
    // the 50 leaves 70 and the loop stops. If the 50 is in use, the 40 goes instead and leaves 80.
    // The total can stay above the bound when too many entries are held.
    for (const Entry& entry : entries) {
        if (total <= m_maxBytes)
            break;
        const int fd = ::open(QFile::encodeName(entry.file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // An entry some process renders from is held shared: it stays.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, entry.file) &&
            ::unlink(QFile::encodeName(entry.file).constData()) == 0)
            total -= entry.size;
        ::close(fd);
    }
}
