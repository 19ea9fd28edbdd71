#pragma once

// How every file of the project is written: under a new name beside the
// target, then renamed over it, so that no reader ever finds a partial file
// under the target's name and a failed write leaves the old file as it was.
// A target that is a device, a FIFO or a pipe (/dev/null, /dev/stdout) is
// written in place instead: a rename would replace it with a plain file, for
// every program of the machine. A target that is a folder is an error.
//
// The writer gets a name of its own (path()) that holds no '%', whatever the
// target's folder is called: OpenImageIO's make_texture replaces every '%' of
// the name it is given with a random digit. Depends on nothing but the
// standard library and POSIX, so that the renderer, its tools and the host
// application all use it.

#include <string>
#include <string_view>

class VxFileWrite
{
public:
    enum class Links {
        Follow, // a link to a device or a pipe is written through
        Replace // a link is always replaced, never written through
    };
    enum class Place {
        Beside,   // path() is a new file beside the target
        OwnFolder // path() lies in a new folder beside the target, for writers that make files of
                  // their own beside what they write (OpenImageIO's make_texture)
    };

    explicit VxFileWrite(std::string target, Links links = Links::Follow, Place place = Place::Beside);
    // A write not committed removes what it wrote.
    ~VxFileWrite();
    VxFileWrite(const VxFileWrite&) = delete;
    VxFileWrite& operator=(const VxFileWrite&) = delete;

    // Reserves the name the writer writes to. False, with the reason in error,
    // when the target is a folder or no new file can be made beside it.
    bool begin(std::string& error);
    // The name to hand the writer: an empty file begin() made, which the writer
    // may truncate or replace.
    const std::string& path() const { return writerName; }
    const std::string& target() const { return targetName; }
    // Whether the target is a device or a pipe, which commit() writes into.
    bool inPlace() const { return intoDevice; }

    // Moves what the writer wrote to the target: a rename, or for a device or
    // a pipe a copy of the bytes into it. False, with the reason in error, when
    // that fails; the temporary is gone either way.
    bool commit(std::string& error);
    // Removes what was written under path(); the target is left as it was.
    void discard();

private:
    void forget();

    std::string targetName;
    Links links;
    Place place;
    std::string writerName; // what the writer opens
    std::string realName;   // the same file by its name in its folder
    std::string folder;     // with Place::OwnFolder, the folder made for the write
    int dirFd = -1;         // the folder the writer reaches through /proc, or the own folder
    int slot = -1;          // in the list of temporaries removed on a signal
    bool intoDevice = false;
    bool open = false;
};

// The whole of data written to target through a VxFileWrite.
bool vxWriteFile(const std::string& target, std::string_view data, std::string& error);

// Removes an output about to be remade, so that a failed run leaves no stale
// one: a file or a link is removed, a device or a pipe left alone; a folder is
// an error.
bool vxRemoveOutput(const std::string& target, std::string& error);

// How the names of a write's temporaries to target start (within target's
// folder), so that a program that killed a writer can remove what it left.
std::string vxTemporaryPrefix(const std::string& target);

// For command-line tools: SIGINT, SIGTERM and SIGHUP remove the temporaries of
// the writes in progress, then end the process as the signal would.
void vxRemoveTemporariesOnSignals();
