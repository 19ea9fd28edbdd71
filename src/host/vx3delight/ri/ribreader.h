#pragma once

// Reads RIB into calls on a VxRiTarget: the calls the RIB writer prints, so
// that writing what was read gives the same text back. Files and archives
// may be gzip-compressed, and may use the binary encoding (ribinput.h).
//
// Syntax: a request name, then its arguments (numbers, "strings", [arrays] of
// numbers or of strings), then for most requests a parameter list of
// "token" value pairs, where the value is an array or a single number or
// string. Comments run from # to the end of the line. Strings know the escapes
// \" \\ \n \t \r \b \f, octal \d, \dd, \ddd, and a backslash before a newline
// continues the string on the next line. Numbers are read with std::from_chars,
// so the locale plays no part; floats read back bit-exact what the writer printed.
//
// Errors go to the sink as "file:line: text" (code, severity, text), for
// instance "scene.rib:12: unterminated string". A request with a bad argument
// is skipped; an unknown request is a warning, and its arguments are skipped; a parameter with an unknown token, or
// with values of the wrong type or count for its declaration, is left out of its request. Reading goes on after an
// error, so that one pass reports them all. Nothing is allocated from a count written in the file: every array holds
// its values itself.
//
// FrameEnd restores the search paths and basis steps FrameBegin found.
//
// Light handles may be numbers or strings. A string handle is added to the
// parameters as "__handleid", as the target expects.
//
// Relative file names (archives) resolve against the folder of the file being
// read, then along the search paths, which follow Option "searchpath".

#include "ritarget.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The search paths of Option "searchpath" for shaders, textures and archives.
// A value lists folders separated by ':'; "&" stands for the list as it was.
// Relative folders are taken relative to the folder of the file that sets them.
class VX3DELIGHT_EXPORT VxRibSearchPaths
{
public:
    enum Kind { Shader, Texture, Archive };
    static constexpr int KindCount = 3;

    const std::vector<std::string>& paths(Kind kind) const { return lists[kind]; }
    void setPaths(Kind kind, std::vector<std::string> paths) { lists[kind] = std::move(paths); }
    void set(Kind kind, std::string_view value, const std::string& baseDir);
    // Takes the "shader", "texture" and "archive" parameters of Option "searchpath".
    void apply(const VxRiParamList& params, const std::string& baseDir);

    // An absolute name if it is a file; a relative one in baseDir (skipped when
    // empty), then in each folder of the kind's list. Empty when nothing is found.
    std::string find(Kind kind, std::string_view name, const std::string& baseDir) const;

    // The kind a searchpath parameter sets: "shader", "texture" or "archive".
    static bool kindOf(std::string_view parameter, Kind& kind);
    // A value's entries, keeping a drive letter ("C:/maps") in one piece.
    static std::vector<std::string_view> split(std::string_view value);
    // The value with every relative entry made absolute against baseDir; "&" stays.
    static std::string absolute(std::string_view value, const std::string& baseDir);
    static bool isAbsolute(std::string_view path);
    // Whether a string parameter's value names a file (a texture, map or bake
    // file): a parameter that takes maps, or a value with such an extension.
    // Other strings (names, identifiers) stay what they are even when a file
    // of that name happens to exist.
    static bool isFileReference(std::string_view parameter, std::string_view value);

private:
    std::vector<std::string> lists[KindCount];
};

// A target that ignores every request; derive from it to watch a few.
class VX3DELIGHT_EXPORT VxRiNullTarget : public VxRiTarget
{
};

class VX3DELIGHT_EXPORT VxRibReader
{
public:
    VxRibReader(VxRiTarget& target, VxRiErrorSink errors);
    ~VxRibReader();
    VxRibReader(const VxRibReader&) = delete;
    VxRibReader& operator=(const VxRibReader&) = delete;

    // Pass hands ReadArchive (and ArchiveBegin, ArchiveEnd) to the target;
    // Inline reads the archive in its place, into the same target, up to
    // MaxArchiveDepth files deep, and keeps the text between ArchiveBegin and
    // ArchiveEnd under its name, for a later ReadArchive of that name to read.
    enum class Archives { Pass, Inline };
    static constexpr int MaxArchiveDepth = 16;
    void setArchives(Archives mode);

    // Inline mode: called before an archive is read with the name as written and
    // the file it resolved to, empty when none was found (the hook then owns
    // reporting it). Returning false skips the archive.
    using ArchiveHook = std::function<bool(const char* name, const std::string& path)>;
    void setArchiveHook(ArchiveHook hook);

    // Shader requests VxRiTarget has no call for (Displacement, Atmosphere,
    // Interior, Exterior, Deformation). Without a hook they are reported as
    // unsupported (a warning) and skipped.
    using ShaderHook = std::function<void(const char* request, const char* name, const VxRiParamList& params)>;
    void setShaderHook(ShaderHook hook);

    // A parameter whose token is not declared is left out of its request; this
    // hook still sees the strings it held (a file named under a token nobody
    // declared), while the request is being read.
    using UndeclaredHook = std::function<void(const char* token, const char* const* values, int count)>;
    void setUndeclaredHook(UndeclaredHook hook);

    VxRibSearchPaths& searchPaths();
    const VxRiTokens& tokens() const;

    // Relative names in the file resolve against its folder. Both return true
    // when no error (warnings aside) was reported.
    bool readFile(const std::string& path);
    // name stands for the text in messages; baseDir is where relative names resolve.
    bool read(std::string_view text, const std::string& name, const std::string& baseDir = ".");

    // While a request is being delivered: the file, its folder, the line the request starts on.
    const std::string& fileName() const;
    const std::string& directory() const;
    int line() const;
    // Where the request starts in the text of the current file.
    size_t requestOffset() const;
    // Where a string argument of the current request stands in the current
    // file's text, quotes included; false for a pointer that is not one.
    bool sourceRange(const char* value, size_t& begin, size_t& end) const;
    // searchPaths().find from the current file's folder.
    std::string findFile(VxRibSearchPaths::Kind kind, std::string_view name) const;

private:
    class Private;
    std::unique_ptr<Private> d;
};
