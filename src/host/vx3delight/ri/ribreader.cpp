/*
 * Reads RIB text and turns its requests into calls on a target, keeping track of search paths,
 * declarations and inline archives on the way. A frame holds one decoded text; run lexes a
 * request's arguments into shared pools, then dispatch takes them in order, checks their types and
 * counts and calls the target or a hook. ReadArchive can start a nested run on a new frame with
 * the same pools, so values handed out are to be used or copied during the call. Bad input is
 * reported, the request or parameter dropped, and reading goes on.
 */
#include "ribreader.h"

#include <cctype>

#include "ribinput.h"
#include "rifilters.h"
#include "rirequests.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

namespace fs = std::filesystem;

namespace {

// An empty dir gives the name alone; otherwise a slash is added unless dir already ends in one, so
// "/a" and "/a/" both give "/a/x".
std::string joinPath(const std::string& dir, std::string_view name)
{
    std::string path = dir;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += name;
    return path;
}

bool isFile(const std::string& path)
{
    // The error code overload keeps a missing or unreadable path from throwing: it just counts as
    // no file, and so does a directory.
    std::error_code ec;
    return fs::is_regular_file(fs::path(path), ec);
}

} // namespace

// A leading slash or backslash counts on every platform. On Windows a drive letter needs a slash
// behind its colon as well, so "C:maps" is taken as relative.
bool VxRibSearchPaths::isAbsolute(std::string_view path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return true;
#if defined(_WIN32)
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '/' || path[2] == '\\');
#else
    return false;
#endif
}

// Cuts a search path at its colons into views of value, which must outlive them. Empty entries, as
// between two colons or at either end, are dropped.
std::vector<std::string_view> VxRibSearchPaths::split(std::string_view value)
{
    std::vector<std::string_view> entries;
    size_t start = 0;
    for (;;) {
        size_t colon = value.find(':', start);
#if defined(_WIN32)
        // The colon of a drive letter is not a separator: in "C:/maps:D:/tex" the first colon
        // stands at start + 1 with a slash behind it, so the search goes on to the one at 7 and
        // the entry is "C:/maps".
        if (colon == start + 1 && colon + 1 < value.size() && (value[colon + 1] == '/' || value[colon + 1] == '\\'))
            colon = value.find(':', colon + 1);
#endif
        const size_t stop = colon == std::string_view::npos ? value.size() : colon;
        if (stop > start)
            entries.push_back(value.substr(start, stop - start));
        if (colon == std::string_view::npos)
            return entries;
        start = colon + 1;
    }
}

// Joins the relative entries to baseDir, so that the path means the same when used from another
// folder. "&" stays as it is, since its meaning depends on the list it is later set over.
std::string VxRibSearchPaths::absolute(std::string_view value, const std::string& baseDir)
{
    std::string result;
    for (std::string_view entry : split(value)) {
        if (!result.empty())
            result += ':';
        if (entry == "&" || isAbsolute(entry) || baseDir.empty())
            result += entry;
        else
            result += joinPath(baseDir, entry);
    }
    return result;
}

// Replaces the list of one kind. "&" puts the old entries in its place: with an old list of /a and
// a baseDir of /b, "&:maps" gives /a and /b/maps. The new list is built apart because the old one
// is still being read.
void VxRibSearchPaths::set(Kind kind, std::string_view value, const std::string& baseDir)
{
    std::vector<std::string> list;
    for (std::string_view entry : split(value)) {
        if (entry == "&")
            list.insert(list.end(), lists[kind].begin(), lists[kind].end());
        else if (isAbsolute(entry) || baseDir.empty())
            list.emplace_back(entry);
        else
            list.push_back(joinPath(baseDir, entry));
    }
    lists[kind] = std::move(list);
}

// Leaves kind untouched when it returns false, so kind may be read only after a true.
bool VxRibSearchPaths::kindOf(std::string_view parameter, Kind& kind)
{
    static constexpr std::pair<std::string_view, Kind> names[] = {
        {"shader", Shader}, {"texture", Texture}, {"archive", Archive}};
    for (const auto& entry : names)
        if (entry.first == parameter) {
            kind = entry.second;
            return true;
        }
    return false;
}

// Picks the search paths out of a parameter list and passes over the rest, as well as values that
// are not strings or are empty. Only the first string of each is read.
void VxRibSearchPaths::apply(const VxRiParamList& params, const std::string& baseDir)
{
    for (int i = 0; i < params.size(); ++i) {
        const VxRiParam& p = params[i];
        Kind kind;
        if (kindOf(p.decl.name, kind) && p.decl.storage() == VxRiStorage::String && p.count > 0 && p.strings()[0])
            set(kind, p.strings()[0], baseDir);
    }
}

// Looks in baseDir first, then through the kind's folders in order, and the first regular file
// wins. An absolute name is tried as given and nowhere else. An empty result means not found.
std::string VxRibSearchPaths::find(Kind kind, std::string_view name, const std::string& baseDir) const
{
    if (name.empty())
        return std::string();
    if (isAbsolute(name)) {
        std::string path(name);
        return isFile(path) ? path : std::string();
    }
    if (!baseDir.empty()) {
        std::string path = joinPath(baseDir, name);
        if (isFile(path))
            return path;
    }
    for (const std::string& dir : lists[kind]) {
        std::string path = joinPath(dir, name);
        if (isFile(path))
            return path;
    }
    return std::string();
}

namespace {

// Empty is an array with nothing in it: it has no type yet, and the array getters accept it as
// numbers or as strings.
enum class ArgKind : uint8_t { Numbers, Strings, Empty };

// One argument of a request: a number, a string or an array. Values live in
// the reader's pools, so that a request costs no allocation once they have grown.
struct Arg
{
    ArgKind kind = ArgKind::Empty;
    // Told apart from the count: ["P"] and "P" both hold one string, but only the bare one can
    // name a parameter.
    bool bracketed = false;
    bool integral = true; // numbers are in ints until one is not an integer
    int line = 0;
    // An index into the pool of its kind rather than a pointer, because a pool may move while
    // later arguments are added to it.
    size_t offset = 0;
    size_t count = 0;
    size_t floatOffset = SIZE_MAX; // integral numbers once converted to floats
};

// Where a string stood in the frame's text, quotes included, under the pointer handed out for its
// value. The offsets are those of the escaped source: "a\"b" spans 6 characters while its value
// has 3.
struct Span
{
    const char* value;
    size_t begin;
    size_t end;
};

// One text being read: a file, an inline archive or a string given to read. Once run has set p and
// end, which point into text, the text must not be resized nor the frame moved.
struct Frame
{
    std::string name;
    std::string directory;
    // Strings are unescaped where they stand, so their values need no copy.
    std::string text;
    const char* p = nullptr;
    const char* end = nullptr;
    int line = 1;
    // How many archives deep this text is, 0 for the outermost; readArchive holds it below
    // MaxArchiveDepth.
    int depth = 0;
};

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
// Only tells that a number may start here. scanNumber decides, and turns down a lone "-" or "1x".
bool isNumberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

// What may directly follow a number. The end of the text counts, so a number can be the last
// token; a letter does not, so "12abc" is a bad number rather than 12 and a name.
bool isDelimiter(const char* p, const char* end)
{
    if (p == end)
        return true;
    switch (*p) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\f':
    case '\v':
    case '[':
    case ']':
    case '"':
    case '#':
        return true;
    default:
        return false;
    }
}

// Infinities and NaN are written as words ("inf", "nan"), which stand where a
// number may: no request has such a name.
bool isFloatWord(const char* p, const char* end)
{
    if (p == end || !isNameStart(*p))
        return false;
    float f = 0;
    const auto r = std::from_chars(p, end, f);
    // The whole word must be the number: "inf" passes, while "info" leaves an o over and stays a
    // name.
    return r.ptr != p && r.ec == std::errc() && isDelimiter(r.ptr, end);
}

bool isNumber(const char* p, const char* end) { return p != end && (isNumberStart(*p) || isFloatWord(p, end)); }

// A decimal past float's range, as IEEE rounding to nearest gives it (as
// strtof does): an infinity past the largest float, a zero under the least.
float beyondFloatRange(const char* p, const char* end)
{
    const bool negative = *p == '-';
    double d = 0;
    // Read again as a double, which has the wider range: 1e39 turns out to lie past the limit and
    // becomes an infinity, and 1e-50 converts to zero.
    const auto r = std::from_chars(p, end, d);
    if (r.ec == std::errc()) {
        // Half a unit in the last place past the largest float rounds up to infinity.
        const double overflow = double(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
        if (std::fabs(d) >= overflow)
            return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
        if (std::fabs(d) > double(std::numeric_limits<float>::max()))
            return negative ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
        return float(d);
    }
    // Past double's range too: a negative exponent, or no whole part, makes it small.
    const std::string_view text(p, size_t(end - p));
    // So 1e-400 becomes zero and 1e400 an infinity.
    const size_t e = text.find_first_of("eE");
    bool small;
    if (e != std::string_view::npos) {
        small = e + 1 < text.size() && text[e + 1] == '-';
    } else {
        const std::string_view whole = text.substr(0, text.find('.'));
        small = whole.find_first_of("123456789") == std::string_view::npos;
    }
    const float magnitude = small ? 0.0f : std::numeric_limits<float>::infinity();
    return negative ? -magnitude : magnitude;
}

// Text for a message: at most 64 bytes of it, then "...", with control characters as '?', so that
// damaged input can neither break up a message nor flood it.
std::string quoted(std::string_view text)
{
    std::string result = "\"";
    for (char c : text.substr(0, 64))
        result += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    if (text.size() > 64)
        result += "...";
    return result + '"';
}

// A printable character comes in quotes, any other byte as three octal digits, so that byte 7
// reads \007.
std::string describeChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7f)
        return std::string("'") + c + "'";
    char text[8];
    std::snprintf(text, sizeof(text), "\\%03o", u);
    return text;
}

bool loadFile(const std::string& path, std::string& text)
{
    std::error_code ec;
    // Asked before opening, since fopen can succeed on a directory on some systems.
    if (!fs::is_regular_file(fs::path(path), ec))
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    text.clear();
    char chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        text.append(chunk, n);
    // fread returns 0 both at the end and on an error. ferror tells them apart and must be asked
    // before the file is closed; after an error text holds what was read so far.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// The absolute, normalized folder of a file, for its relative references to start from. A bare
// file name gives the current folder, and a path that cannot be made absolute stays as given.
std::string folderOf(const std::string& path)
{
    std::error_code ec;
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty())
        dir = ".";
    fs::path full = fs::absolute(dir, ec);
    std::string result = (ec ? dir : full.lexically_normal()).string();
    // Trailing slashes go, but a lone "/" stays, since an empty string would mean no folder at
    // all.
    while (result.size() > 1 && (result.back() == '/' || result.back() == '\\'))
        result.pop_back();
    return result;
}

// What empty arrays point to, so that a count of 0 still comes with a non-null address; indexing
// an empty pool for one would be out of range.
const float noFloats[1] = {0};
const int noInts[1] = {0};
const char* const noStrings[1] = {nullptr};

} // namespace

// Nested archives share this one object, so the tokens an archive declares and the search paths
// and basis it sets stay in force in the text that reads it.
class VxRibReader::Private
{
public:
    Private(VxRiTarget& target, VxRiErrorSink errors) : target(target), errors(std::move(errors)) {}

    VxRiTarget& target;
    VxRiErrorSink errors;
    VxRiTokens tokens;
    VxRibSearchPaths search;
    Archives archives = Archives::Pass;
    ArchiveHook archiveHook;
    ShaderHook shaderHook;
    UndeclaredHook undeclaredHook;
    // The text being read, null outside a run. report takes the file name from it, so it must be
    // set before anything is reported.
    Frame* frame = nullptr;
    int errorCount = 0;

    // The request being read.
    const char* request = "";
    int requestLine = 0;
    size_t requestStart = 0;
    std::vector<Arg> args;
    // The pools are cleared before the next request is scanned, so pointers into them, those in
    // params included, last for one request.
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<const char*> strings;
    std::vector<Span> spans;
    size_t at = 0; // next argument to take
    VxRiParamList params;
    // Where getFloats gathers loose numbers. The next such call overwrites it, so getArgs copies
    // the values into groups.
    float fixed[16];
    std::vector<std::vector<float>> groups;
    struct Steps
    {
        int ustep = 3;
        int vstep = 3;
    };
    // One entry per open block, the innermost last, above a bottom one that stays.
    std::vector<Steps> basis = std::vector<Steps>(1);
    std::vector<VxRibSearchPaths> frames;
    // Members rather than locals because the target gets pointers to them: handleText is the text
    // of a numbered handle, handleValue the variable that an added "__handleid" points to.
    std::string handleText;
    const char* handleValue = nullptr;

    bool readFile(const std::string& path, int depth);
    void decode(Frame& f);
    void run(Frame& f);

    // Errors are counted even when no sink is set, since read and readFile judge success by the
    // count. Warnings do not count.
    void report(int code, int severity, int line, const std::string& text)
    {
        if (severity >= VI_E_ERROR)
            ++errorCount;
        if (!errors)
            return;
        const std::string message = frame->name + ':' + std::to_string(line) + ": " + text;
        errors(code, severity, message.c_str());
    }
    void syntaxError(int line, const std::string& text) { report(VI_E_SYNTAX, VI_E_ERROR, line, text); }
    void requestError(int code, const std::string& text)
    {
        report(code, VI_E_ERROR, requestLine, std::string(request) + ": " + text);
    }

    // Lexing.
    void skipSpace();
    const char* scanString();
    int scanNumber(int& i, float& f);
    void skipToken();
    bool scanNumberArg();
    bool scanArray();
    bool scanArgs();

    // Taking arguments; each reports what it expected when the argument is not that.
    bool wrong(const char* what);
    bool done();
    const float* floatsOf(Arg& a);
    const int* intsOf(const Arg& a) const { return a.count ? &ints[a.offset] : noInts; }
    const char* const* stringsOf(const Arg& a) const { return a.count ? &strings[a.offset] : noStrings; }
    bool getFloat(float& out);
    bool getInt(int& out);
    bool getString(const char*& out);
    bool getFloats(int n, const float*& out);
    bool getFloatArray(const float*& out, int& n);
    bool getIntArray(const int*& out, int& n);
    bool getStringArray(const char* const*& out, int& n);
    bool getParams(const VxRiCounts& counts);
    void addParam(const char* token, int line, Arg& value, const VxRiCounts& counts);
    bool getIndices(const int* counts, int n, const int*& indices, int& total, bool checkRange);

    bool getArgs(const VxRiRequest& r, VxRiArgs& out);
    void track(VxRiReq id, const VxRiArgs& a);
    void dispatch(const VxRiRequest& r);
    void shader(void (VxRiTarget::*call)(const char*, const VxRiParamList&));
    void otherShader();
    void lightSource();
    void illuminate();
    void polygon(VxRiReq id);
    void pointsPolygons();
    void pointsGeneralPolygons();
    void subdivisionMesh();
    void readArchive();
    void keepInlineArchive(const char* name);
    void declare();

    struct InlineArchive
    {
        std::string text;
        // Where the text starts in the file that holds it, so that messages from a later read give
        // that file's line numbers.
        int line;
        std::string directory;
    };
    std::map<std::string, InlineArchive> inlineArchives;
};

void VxRibReader::Private::skipSpace()
{
    const char* p = frame->p;
    const char* end = frame->end;
    int line = frame->line;
    while (p < end) {
        const char c = *p;
        if (c == '\n') {
            ++line;
            ++p;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++p;
        } else if (c == '#') {
            const void* nl = std::memchr(p, '\n', size_t(end - p));
            // Stops on the newline rather than past it, so that the loop counts the line.
            p = nl ? static_cast<const char*>(nl) : end;
        } else {
            break;
        }
    }
    frame->p = p;
    frame->line = line;
}

// Unescapes in place: w stays at or behind r, since an escape is at least as long as what it
// stands for. The terminator falls on or before the closing quote, so the value needs no copy and
// lasts as long as the frame's text. Without a closing quote the result is null and the rest of
// the text is used up.
const char* VxRibReader::Private::scanString()
{
    char* const base = frame->text.data();
    char* const open = base + (frame->p - base);
    const char* const end = frame->end;
    const int startLine = frame->line;
    char* r = open + 1;
    char* w = r;
    while (r < end) {
        char c = *r;
        if (c == '"') {
            *w = '\0';
            frame->p = r + 1;
            spans.push_back({open + 1, size_t(open - base), size_t(r + 1 - base)});
            return open + 1;
        }
        ++r;
        if (c != '\\') {
            if (c == '\n')
                ++frame->line;
            *w++ = c;
            continue;
        }
        if (r == end)
            break;
        c = *r++;
        switch (c) {
        case 'n':
            *w++ = '\n';
            break;
        case 't':
            *w++ = '\t';
            break;
        case 'r':
            *w++ = '\r';
            break;
        case 'b':
            *w++ = '\b';
            break;
        case 'f':
            *w++ = '\f';
            break;
        case '\n': // the string goes on on the next line
            ++frame->line;
            break;
        case '\r':
            // After the backslash, \r\n is one line break, counted once; a lone \r is dropped
            // without being counted.
            if (r < end && *r == '\n') {
                ++r;
                ++frame->line;
            }
            break;
        default:
            if (c >= '0' && c <= '7') {
                // Up to three octal digits: "\101" goes 1, 8, 65, the letter A. The mask keeps a
                // value such as \777 within a byte.
                int value = c - '0';
                for (int k = 0; k < 2 && r < end && *r >= '0' && *r <= '7'; ++k)
                    value = value * 8 + (*r++ - '0');
                *w++ = char(value & 0xff);
            } else {
                *w++ = c; // \" \\ and any other character stand for themselves
            }
        }
    }
    syntaxError(startLine, "unterminated string");
    frame->p = end;
    return nullptr;
}

// 1: an integer in i; 2: a float in f; 0: not a number; -1: out of range.
int VxRibReader::Private::scanNumber(int& i, float& f)
{
    const char* s = frame->p;
    const char* end = frame->end;
    // std::from_chars takes no plus sign, so it is stepped over, except in "+-5", which thereby
    // stays a bad number.
    if (*s == '+' && s + 1 < end && *(s + 1) != '-')
        ++s;
    // An integer only when it fits an int and a delimiter follows: "5." and "3000000000" go on to
    // be read as floats.
    const auto ri = std::from_chars(s, end, i);
    // "-0" is kept as a float, so that negative zero survives.
    if (ri.ec == std::errc() && isDelimiter(ri.ptr, end) && !(i == 0 && *s == '-')) {
        frame->p = ri.ptr;
        return 1;
    }
    const auto rf = std::from_chars(s, end, f);
    if (rf.ptr == s || !isDelimiter(rf.ptr, end))
        return 0;
    if (rf.ec == std::errc::result_out_of_range)
        f = beyondFloatRange(s, rf.ptr);
    else if (rf.ec != std::errc())
        return -1;
    frame->p = rf.ptr;
    return 2;
}

void VxRibReader::Private::skipToken()
{
    // A bad number starts with a character that is no delimiter, so this moves on by at least one
    // and the scan cannot stall.
    while (!isDelimiter(frame->p, frame->end))
        ++frame->p;
}

bool VxRibReader::Private::scanNumberArg()
{
    const char* start = frame->p;
    Arg arg;
    arg.kind = ArgKind::Numbers;
    arg.line = frame->line;
    arg.count = 1;
    int i = 0;
    float f = 0;
    switch (scanNumber(i, f)) {
    case 1:
        arg.offset = ints.size();
        ints.push_back(i);
        break;
    case 2:
        arg.integral = false;
        arg.offset = floats.size();
        floats.push_back(f);
        break;
    default:
        skipToken();
        syntaxError(arg.line, "bad number " + quoted(std::string_view(start, size_t(frame->p - start))));
        return false;
    }
    args.push_back(arg);
    return true;
}

// Reads from '[' to ']' as one argument. After a bad element it reads on, so that later faults are
// reported too and scanning resumes behind the array; the false it returns keeps the request from
// being run. An array cut off by a request name ends in front of it, so that this next request can
// still be read.
bool VxRibReader::Private::scanArray()
{
    Arg arg;
    arg.bracketed = true;
    arg.line = frame->line;
    ++frame->p;
    bool ok = true;
    bool mixed = false;
    for (;;) {
        skipSpace();
        // A request name cannot stand inside an array.
        if (frame->p == frame->end || (isNameStart(*frame->p) && !isFloatWord(frame->p, frame->end))) {
            syntaxError(arg.line, "unterminated array, ']' missing");
            return false;
        }
        const char c = *frame->p;
        if (c == ']') {
            ++frame->p;
            break;
        }
        if (c == '"') {
            const char* s = scanString();
            if (!s)
                return false;
            if (arg.kind == ArgKind::Empty) {
                arg.kind = ArgKind::Strings;
                arg.offset = strings.size();
            }
            // The first element sets the type. Elements of the other one are scanned but not
            // stored, and the mixture is reported once, after the bracket.
            if (arg.kind != ArgKind::Strings) {
                mixed = true;
                continue;
            }
            strings.push_back(s);
            ++arg.count;
        } else if (isNumber(frame->p, frame->end)) {
            const char* start = frame->p;
            const int line = frame->line;
            int i = 0;
            float f = 0;
            const int kind = scanNumber(i, f);
            if (kind <= 0) {
                skipToken();
                syntaxError(line, "bad number " + quoted(std::string_view(start, size_t(frame->p - start))));
                ok = false;
                continue;
            }
            if (arg.kind == ArgKind::Empty) {
                arg.kind = ArgKind::Numbers;
                arg.offset = ints.size();
            }
            if (arg.kind != ArgKind::Numbers) {
                mixed = true;
                continue;
            }
            if (arg.integral && kind == 2) {
                // The first non-integer turns the array into floats.
                const size_t first = floats.size();
                // In [1 2 0.5], 1 and 2 are the last values of ints. They move to the end of
                // floats, ints shrinks back to where the array began, and 0.5 follows them, so
                // that the array lies in one piece.
                for (size_t k = arg.offset; k < ints.size(); ++k)
                    floats.push_back(float(ints[k]));
                ints.resize(arg.offset);
                arg.offset = first;
                arg.integral = false;
            }
            // An integer after a decimal joins the floats: the 3 of [0.5 3] is stored as 3.0.
            if (arg.integral)
                ints.push_back(i);
            else
                floats.push_back(kind == 1 ? float(i) : f);
            ++arg.count;
        } else if (c == '[') {
            syntaxError(frame->line, "nested array");
            ++frame->p;
            ok = false;
        } else {
            syntaxError(frame->line, "unexpected character " + describeChar(c));
            ++frame->p;
            ok = false;
        }
    }
    if (mixed) {
        syntaxError(arg.line, "array mixes numbers and strings");
        return false;
    }
    args.push_back(arg);
    return ok;
}

// Takes arguments up to the next request name or the end of the text, as a RIB request has no
// closing mark of its own. Scanning goes on after most faults, so that one pass reports several;
// false means there was at least one.
bool VxRibReader::Private::scanArgs()
{
    bool ok = true;
    for (;;) {
        skipSpace();
        if (frame->p == frame->end)
            return ok;
        const char c = *frame->p;
        if (isNameStart(c) && !isFloatWord(frame->p, frame->end))
            return ok;
        if (c == '"') {
            Arg arg;
            arg.kind = ArgKind::Strings;
            arg.line = frame->line;
            arg.offset = strings.size();
            arg.count = 1;
            const char* s = scanString();
            if (!s)
                return false;
            strings.push_back(s);
            args.push_back(arg);
        } else if (c == '[') {
            // scanArray stands first so that it runs even when ok is already false. The other way
            // round the array would be left unread, p would stay on its bracket and the loop would
            // not end.
            ok = scanArray() && ok;
        } else if (isNumber(frame->p, frame->end)) {
            ok = scanNumberArg() && ok;
        } else if (c == ']') {
            syntaxError(frame->line, "unbalanced ']'");
            ++frame->p;
            ok = false;
        } else {
            syntaxError(frame->line, "unexpected character " + describeChar(c));
            ++frame->p;
            ok = false;
        }
    }
}

// Reports the argument at, counted from 1, as missing or of the wrong kind. It returns false so
// that a getter can return its result directly.
bool VxRibReader::Private::wrong(const char* what)
{
    if (at >= args.size())
        requestError(VI_E_MISSINGDATA, "argument " + std::to_string(at + 1) + " missing, " + what + " expected");
    else
        requestError(VI_E_CONSISTENCY, "argument " + std::to_string(at + 1) + " is not " + what);
    return false;
}

// Ends a request without a parameter list: arguments left over make it fail instead of being
// passed over.
bool VxRibReader::Private::done()
{
    if (at == args.size())
        return true;
    requestError(VI_E_CONSISTENCY, "unexpected argument " + std::to_string(at + 1));
    return false;
}

// Integers are converted at the first call and appended to floats. floatOffset remembers where, so
// that asking twice adds nothing and the room reserved by run is enough.
const float* VxRibReader::Private::floatsOf(Arg& a)
{
    if (a.count == 0)
        return noFloats;
    if (!a.integral)
        return &floats[a.offset];
    // Room for this was reserved before the request was dispatched, so pointers
    // already handed out stay valid.
    if (a.floatOffset == SIZE_MAX) {
        a.floatOffset = floats.size();
        for (size_t k = 0; k < a.count; ++k)
            floats.push_back(float(ints[a.offset + k]));
    }
    return &floats[a.floatOffset];
}

// Takes a loose number or an array of one. On failure at stays where it is, so that the message
// names the argument that did not fit.
bool VxRibReader::Private::getFloat(float& out)
{
    if (at < args.size() && args[at].kind == ArgKind::Numbers && args[at].count == 1) {
        out = *floatsOf(args[at++]);
        return true;
    }
    return wrong("a number");
}

// A number written as a decimal is refused even when it is whole: 2.0 is no integer here.
bool VxRibReader::Private::getInt(int& out)
{
    if (at < args.size() && args[at].kind == ArgKind::Numbers && args[at].count == 1 && args[at].integral) {
        out = ints[args[at++].offset];
        return true;
    }
    return wrong("an integer");
}

bool VxRibReader::Private::getString(const char*& out)
{
    if (at < args.size() && args[at].kind == ArgKind::Strings && args[at].count == 1) {
        out = strings[args[at++].offset];
        return true;
    }
    return wrong("a string");
}

// An array of n numbers, or n numbers in a row.
bool VxRibReader::Private::getFloats(int n, const float*& out)
{
    // An array must hold exactly n numbers. Loose ones are gathered in fixed, so n must not be
    // more than its 16 places.
    if (at < args.size() && args[at].bracketed) {
        if (args[at].kind == ArgKind::Numbers && args[at].count == size_t(n)) {
            out = floatsOf(args[at++]);
            return true;
        }
    } else {
        for (int k = 0; k < n; ++k)
            if (!getFloat(fixed[k]))
                return false;
        out = fixed;
        return true;
    }
    return wrong(("an array of " + std::to_string(n) + " numbers").c_str());
}

bool VxRibReader::Private::getFloatArray(const float*& out, int& n)
{
    // Asks only that the argument is not strings, so that [] passes with n = 0, and a loose number
    // as an array of one.
    if (at < args.size() && args[at].kind != ArgKind::Strings && args[at].count <= size_t(INT32_MAX)) {
        n = int(args[at].count);
        out = floatsOf(args[at++]);
        return true;
    }
    return wrong("an array of numbers");
}

bool VxRibReader::Private::getIntArray(const int*& out, int& n)
{
    // integral starts out true, so an empty array passes here as well.
    if (at < args.size() && args[at].kind != ArgKind::Strings && args[at].integral &&
        args[at].count <= size_t(INT32_MAX)) {
        n = int(args[at].count);
        out = intsOf(args[at++]);
        return true;
    }
    return wrong("an array of integers");
}

bool VxRibReader::Private::getStringArray(const char* const*& out, int& n)
{
    if (at < args.size() && args[at].kind != ArgKind::Numbers && args[at].count <= size_t(INT32_MAX)) {
        n = int(args[at].count);
        out = stringsOf(args[at++]);
        return true;
    }
    return wrong("an array of strings");
}

// Takes the remaining arguments as pairs of name and value. A value that does not fit costs only
// its own parameter, which addParam leaves out; a broken pairing fails the whole request.
bool VxRibReader::Private::getParams(const VxRiCounts& counts)
{
    params.clear();
    while (at < args.size()) {
        const Arg& name = args[at];
        if (name.kind != ArgKind::Strings || name.count != 1 || name.bracketed) {
            requestError(VI_E_CONSISTENCY, "argument " + std::to_string(at + 1) + " is not a parameter name");
            return false;
        }
        const char* token = strings[name.offset];
        // A last name with nothing behind it; without this test args[at + 1] would lie past the
        // end.
        if (at + 1 == args.size()) {
            requestError(VI_E_MISSINGDATA, "parameter \"" + std::string(token) + "\" has no value");
            return false;
        }
        addParam(token, name.line, args[at + 1], counts);
        at += 2;
    }
    return true;
}

// Checks a value against the declaration of its token and the request's count for that storage
// class, then adds it to params as a pointer into the pools. With 3 components, an array size of 2
// and a class count of 4, the value must hold 3 * 2 * 4 = 24 items.
void VxRibReader::Private::addParam(const char* token, int line, Arg& value, const VxRiCounts& counts)
{
    auto leaveOut = [&](int code, const std::string& why) {
        report(code, VI_E_ERROR, line, std::string(request) + ": \"" + token + "\" " + why + ", parameter left out");
    };
    VxRiParam p;
    p.token = token;
    if (!tokens.lookup(token, p.decl)) {
        // A token with a blank in it brings its own declaration, so a failed lookup means that
        // this is malformed. A plain name has just not been declared, and only then is the hook
        // offered its string values.
        const bool inlineDeclaration = std::strpbrk(token, " \t") != nullptr;
        if (undeclaredHook && !inlineDeclaration && value.kind == ArgKind::Strings && value.count <= size_t(INT32_MAX))
            undeclaredHook(token, stringsOf(value), int(value.count));
        leaveOut(VI_E_BADTOKEN, inlineDeclaration ? "is not a valid declaration" : "is an unknown token");
        return;
    }
    VxRiDeclaration element = p.decl;
    // With arraySize at 1, components gives one element's size. The array length is multiplied in
    // afterwards in 64 bits, so that a huge declared array is seen as too large instead of
    // overflowing an int.
    element.arraySize = 1;
    const int64_t perValue = int64_t(element.components()) * p.decl.arraySize;
    const int64_t expected = int64_t(counts.of(p.decl.storageClass)) * perValue;
    if (perValue > INT32_MAX)
        return leaveOut(VI_E_RANGE, "declares too many values");
    switch (p.decl.storage()) {
    case VxRiStorage::Float:
        if (value.kind == ArgKind::Strings)
            return leaveOut(VI_E_CONSISTENCY, "needs numbers");
        break;
    case VxRiStorage::Integer:
        if (value.kind == ArgKind::Strings || !value.integral)
            return leaveOut(VI_E_CONSISTENCY, "needs integers");
        break;
    case VxRiStorage::String:
        if (value.kind == ArgKind::Numbers)
            return leaveOut(VI_E_CONSISTENCY, "needs strings");
        break;
    case VxRiStorage::Pointer:
        return leaveOut(VI_E_CONSISTENCY, "is a pointer, which RIB cannot carry");
    }
    // Too many values are refused as well as too few, since the target gets only the pointer and
    // the count expected here.
    if (int64_t(value.count) != expected)
        return leaveOut(VI_E_CONSISTENCY,
                        "has " + std::to_string(value.count) + " values, " + std::to_string(expected) + " expected");
    if (expected > INT32_MAX)
        return leaveOut(VI_E_RANGE, "has too many values");
    switch (p.decl.storage()) {
    case VxRiStorage::Float:
        p.data = floatsOf(value);
        break;
    case VxRiStorage::Integer:
        p.data = intsOf(value);
        break;
    default:
        p.data = stringsOf(value);
        break;
    }
    p.count = int(expected);
    params.add(p);
}

// Indices that n counts describe: the counts are not negative and add up to the
// length of the next argument. With checkRange the indices are not negative either.
bool VxRibReader::Private::getIndices(const int* counts, int n, const int*& indices, int& total, bool checkRange)
{
    // This must be called right after the counts were taken: at - 1 is then their argument, which
    // the message names.
    const size_t countsArg = at - 1;
    int64_t sum = 0;
    for (int k = 0; k < n; ++k) {
        if (counts[k] < 0) {
            requestError(VI_E_RANGE, "argument " + std::to_string(countsArg + 1) + " has a negative count");
            return false;
        }
        // Added up in 64 bits, as counts that each fit an int can have a sum that does not.
        sum += counts[k];
    }
    if (!getIntArray(indices, total))
        return false;
    if (sum != total) {
        requestError(VI_E_CONSISTENCY, "argument " + std::to_string(at) + " has " + std::to_string(total) +
                                           " values, " + std::to_string(sum) + " expected");
        return false;
    }
    // INT32_MAX is refused along with negative indices, so that one more than any index still fits
    // an int.
    for (int k = 0; checkRange && k < total; ++k)
        if (indices[k] < 0 || indices[k] == INT32_MAX) {
            requestError(VI_E_RANGE, "argument " + std::to_string(at) + " has an index out of range");
            return false;
        }
    return true;
}

// These shader requests go to the hook instead of the target. Without a hook they give a warning,
// which does not count as an error; their arguments are checked either way.
void VxRibReader::Private::otherShader()
{
    const char* name = nullptr;
    if (!getString(name) || !getParams(VxRiCounts()))
        return;
    if (shaderHook)
        shaderHook(request, name, params);
    else
        report(VI_E_UNIMPLEMENT, VI_E_WARNING, requestLine, std::string(request) + ": not supported, skipped");
}

void VxRibReader::Private::lightSource()
{
    const char* name = nullptr;
    if (!getString(name))
        return;
    // A handle comes before an even number of parameter arguments.
    VxRiLightHandle handle;
    // LightSource "point" 3 "intensity" 5 leaves three arguments behind the name, an odd number,
    // so 3 is the handle; without it two would be left.
    if ((args.size() - at) % 2 == 1) {
        const Arg& a = args[at];
        if (a.kind == ArgKind::Numbers && a.count == 1 && a.integral) {
            handleText = std::to_string(ints[a.offset]);
            handle = {handleText.c_str(), true};
        } else if (a.kind == ArgKind::Strings && a.count == 1) {
            handle = {strings[a.offset], false};
        } else {
            wrong("a light handle");
            return;
        }
        ++at;
    }
    if (!getParams(VxRiCounts()))
        return;
    // A handle given as a string is passed as a "__handleid" parameter too, unless the request
    // already has one of its own.
    if (handle.text && !handle.numbered && !params.find("__handleid")) {
        VxRiParam id;
        id.token = "__handleid";
        tokens.lookup(id.token, id.decl);
        handleValue = handle.text;
        id.data = &handleValue;
        id.count = 1;
        params.add(id);
    }
    target.lightSource(name, handle, params);
}

// A number becomes text just as in lightSource, so that both requests name a light by the same
// string.
void VxRibReader::Private::illuminate()
{
    VxRiLightHandle handle;
    if (at < args.size() && args[at].kind == ArgKind::Numbers && args[at].count == 1 && args[at].integral) {
        handleText = std::to_string(ints[args[at].offset]);
        handle = {handleText.c_str(), true};
        ++at;
    } else if (!getString(handle.text)) {
        return;
    }
    int on = 0;
    if (getInt(on) && done())
        target.illuminate(handle, on);
}

void VxRibReader::Private::polygon(VxRiReq id)
{
    // RIB gives no vertex count: "P" (or "Pw") holds one point per vertex.
    int nvertices = -1;
    std::string_view position;
    // Looks ahead without taking anything: at stays put, and getParams reads the same pairs again
    // once the vertex count it needs is known.
    for (size_t k = at; k + 1 < args.size(); k += 2) {
        const Arg& name = args[k];
        VxRiDeclaration decl;
        if (name.kind != ArgKind::Strings || name.count != 1 || !tokens.lookup(strings[name.offset], decl))
            continue;
        if (decl.name == "P" || decl.name == "Pw") {
            // 12 numbers in "P" give 4 vertices, as do 16 in "Pw". 13 in "P" also divide to 4, so
            // addParam finds 13 values where 12 are expected and leaves "P" out, which the test
            // after getParams reports.
            nvertices = int(std::min<size_t>(args[k + 1].count / (decl.name == "P" ? 3 : 4), INT32_MAX));
            position = decl.name;
            break;
        }
    }
    if (nvertices < 0)
        return requestError(VI_E_MISSINGDATA, "no \"P\", skipped");
    if (!getParams(VxRiCounts::polygon(nvertices)))
        return;
    // A polygon whose points were left out has nothing to draw.
    if (!params.find(position))
        return requestError(VI_E_MISSINGDATA, "no usable \"" + std::string(position) + "\", skipped");
    // Points goes through the general request with empty arguments, so its number of points shows
    // only in the length of its position parameter.
    if (id == VxRiReq::Polygon) {
        target.polygon(nvertices, params);
    } else {
        VxRiArgs a;
        target.request(id, a, params);
    }
}

// The order of the chain matters: getIndices makes sure that the counts and the indices agree
// before VxRiCounts is given both. Counts of [4 3] need 7 indices.
void VxRibReader::Private::pointsPolygons()
{
    const int* nverts = nullptr;
    const int* verts = nullptr;
    int npolys = 0;
    int corners = 0;
    if (getIntArray(nverts, npolys) && getIndices(nverts, npolys, verts, corners, true) &&
        getParams(VxRiCounts::pointsPolygons(npolys, nverts, verts)))
        target.pointsPolygons(npolys, nverts, verts, params);
}

// nloops counts the loops of each polygon, nverts the corners of each loop: nloops [2] and nverts
// [4 3] need 7 indices in verts. nverts holds counts, not indices, so the first getIndices leaves
// its range alone and the second refuses negative ones.
void VxRibReader::Private::pointsGeneralPolygons()
{
    const int* nloops = nullptr;
    const int* nverts = nullptr;
    const int* verts = nullptr;
    int npolys = 0;
    int loops = 0;
    int corners = 0;
    if (getIntArray(nloops, npolys) && getIndices(nloops, npolys, nverts, loops, false) &&
        getIndices(nverts, loops, verts, corners, true) &&
        getParams(VxRiCounts::pointsGeneralPolygons(npolys, nloops, nverts, verts)))
        target.pointsGeneralPolygons(npolys, nloops, nverts, verts, params);
}

void VxRibReader::Private::subdivisionMesh()
{
    const char* scheme = nullptr;
    const int* nvertices = nullptr;
    const int* vertices = nullptr;
    const char* const* tags = nullptr;
    const int* nargs = nullptr;
    const int* intargs = nullptr;
    const float* floatargs = nullptr;
    int nfaces = 0, corners = 0, ntags = 0, nnargs = 0, nints = 0, nfloats = 0;
    if (!getString(scheme) || !getIntArray(nvertices, nfaces) ||
        !getIndices(nvertices, nfaces, vertices, corners, true))
        return;
    // The short form has no tags: the parameter list follows the vertices.
    if (at == args.size() || !args[at].bracketed) {
        // The absent tags are passed as a count of 0 with pointers that are not null.
        if (getParams(VxRiCounts::subdivisionMesh(nfaces, nvertices, vertices)))
            target.subdivisionMesh(scheme, nfaces, nvertices, vertices, 0, noStrings, noInts, noInts, noFloats, params);
        return;
    }
    if (!getStringArray(tags, ntags) || !getIntArray(nargs, nnargs))
        return;
    // nargs has two entries per tag, its number of integers and its number of floats: for two
    // tags, [1 0 2 1] asks for 3 integers and 1 float in the two arrays that follow.
    if (nnargs != 2 * ntags) {
        requestError(VI_E_CONSISTENCY, "argument " + std::to_string(at) + " has " + std::to_string(nnargs) +
                                           " values, 2 per tag (" + std::to_string(2 * ntags) + ") expected");
        return;
    }
    int64_t wantInts = 0;
    int64_t wantFloats = 0;
    for (int k = 0; k < ntags; ++k) {
        if (nargs[2 * k] < 0 || nargs[2 * k + 1] < 0) {
            requestError(VI_E_RANGE, "argument " + std::to_string(at) + " has a negative count");
            return;
        }
        wantInts += nargs[2 * k];
        wantFloats += nargs[2 * k + 1];
    }
    if (!getIntArray(intargs, nints) || !getFloatArray(floatargs, nfloats))
        return;
    if (nints != wantInts || nfloats != wantFloats) {
        requestError(VI_E_CONSISTENCY, "tag arguments: " + std::to_string(nints) + " integers and " +
                                           std::to_string(nfloats) + " floats, " + std::to_string(wantInts) + " and " +
                                           std::to_string(wantFloats) + " expected");
        return;
    }
    if (getParams(VxRiCounts::subdivisionMesh(nfaces, nvertices, vertices)))
        target.subdivisionMesh(scheme, nfaces, nvertices, vertices, ntags, tags, nargs, intargs, floatargs, params);
}

// The text up to the matching ArchiveEnd is kept under the name, not run:
// a later ReadArchive of the name reads it.
void VxRibReader::Private::keepInlineArchive(const char* name)
{
    // Tells names from strings and comments and no more, so that an ArchiveEnd inside either does
    // not end the archive. Nothing is unescaped here, so the text is kept raw and can be lexed
    // anew at each read.
    const char* p = frame->p;
    const char* const end = frame->end;
    const char* const start = p;
    const int line = frame->line;
    int depth = 0;
    while (p < end) {
        const char c = *p;
        if (c == '\n') {
            ++frame->line;
            ++p;
        } else if (c == '#') {
            while (p < end && *p != '\n')
                ++p;
        } else if (c == '"') {
            for (++p; p < end && *p != '"'; ++p) {
                // The character behind a backslash is passed over, so that \" does not end the
                // string; a newline there is still counted by the test below.
                if (*p == '\\' && p + 1 < end)
                    ++p;
                if (*p == '\n')
                    ++frame->line;
            }
            if (p < end)
                ++p;
        } else if (isNameStart(c)) {
            const char* word = p;
            while (p < end && isNameChar(*p))
                ++p;
            const std::string_view w(word, size_t(p - word));
            // depth counts the archives open inside this one. An inner ArchiveBegin makes it 1,
            // its ArchiveEnd finds 1 and lowers it to 0, and the next ArchiveEnd finds 0 and is
            // the matching one.
            if (w == "ArchiveBegin") {
                ++depth;
            } else if (w == "ArchiveEnd" && depth-- == 0) {
                // The kept text stops before the word ArchiveEnd, while reading goes on behind it.
                // A later archive of the same name replaces this one.
                inlineArchives[name ? name : ""] = {std::string(start, word), line, frame->directory};
                frame->p = p;
                return;
            }
        } else {
            ++p;
        }
    }
    // Without an end the rest of the text is skipped, not run.
    frame->p = end;
    requestError(VI_E_NESTING, "no ArchiveEnd, the archive \"" + std::string(name ? name : "") + "\" is not kept");
}

// Reads an archive where it is asked for, or hands the request on when archives are passed. A name
// kept by ArchiveBegin is used before a file of that name is looked for.
void VxRibReader::Private::readArchive()
{
    const char* name = nullptr;
    if (!getString(name) || !getParams(VxRiCounts()))
        return;
    if (archives == Archives::Pass) {
        target.readArchive(name, nullptr, params);
        return;
    }
    if (auto it = inlineArchives.find(name); it != inlineArchives.end()) {
        // This also ends an archive that reads itself, which would otherwise recurse until the
        // stack ran out.
        if (frame->depth + 1 >= MaxArchiveDepth)
            return requestError(VI_E_NESTING, "archives nested deeper than " + std::to_string(MaxArchiveDepth) +
                                                  ", \"" + name + "\" not read");
        Frame f;
        // A copy, because scanString writes into the text it reads, and the archive may be read
        // again or be replaced under its name while it runs.
        f.text = it->second.text;
        f.name = frame->name + ": ArchiveBegin \"" + name + "\"";
        f.directory = it->second.directory;
        f.line = it->second.line;
        f.depth = frame->depth + 1;
        run(f);
        return;
    }
    const std::string path = search.find(VxRibSearchPaths::Archive, name, frame->directory);
    if (!path.empty() && frame->depth + 1 >= MaxArchiveDepth) {
        requestError(VI_E_NESTING,
                     "archives nested deeper than " + std::to_string(MaxArchiveDepth) + ", \"" + name + "\" not read");
        return;
    }
    if (archiveHook) {
        // The hook is asked even when no file was found, with an empty path. It can turn the read
        // down by returning false, and a missing file gives no error here when there is a hook.
        if (!archiveHook(name, path) || path.empty())
            return;
    } else if (path.empty()) {
        requestError(VI_E_NOFILE, "cannot find \"" + std::string(name) + "\"");
        return;
    }
    // The archive's requests reuse the pools: this request is finished with them.
    const int depth = frame->depth + 1;
    // readFile fails only before it runs anything, so request still names ReadArchive in this
    // message.
    if (!readFile(path, depth))
        requestError(VI_E_NOFILE, "cannot read \"" + path + "\"");
}

// The target hears of a declaration only after the reader's own tokens have accepted it.
void VxRibReader::Private::declare()
{
    const char* name = nullptr;
    const char* declaration = nullptr;
    if (!getString(name) || !getString(declaration) || !done())
        return;
    VxRiDeclaration decl;
    // Only the size is judged here. A declaration that does not parse goes on to tokens.declare,
    // and is reported if that refuses it.
    if (VxRiDeclaration::parse(declaration, false, decl)) {
        VxRiDeclaration element = decl;
        element.arraySize = 1;
        if (int64_t(element.components()) * decl.arraySize > INT32_MAX) {
            requestError(VI_E_RANGE, "\"" + std::string(declaration) + "\" declares too many values");
            return;
        }
    }
    if (!tokens.declare(name, declaration)) {
        requestError(VI_E_SYNTAX, "cannot declare \"" + std::string(name) + "\" as \"" + declaration + "\"");
        return;
    }
    target.declare(name, declaration);
}

// Takes the arguments in the order of the letters in r.shape; f, i, s, a, ia and sa are the next
// free places in the arrays of out. It stops at the first argument that does not fit, which has
// then been reported, and the request is not carried out.
bool VxRibReader::Private::getArgs(const VxRiRequest& r, VxRiArgs& out)
{
    int f = 0, i = 0, s = 0, a = 0, ia = 0, sa = 0;
    // Fixed-size groups come in a row or as one array; each keeps its own
    // copy, as several may be taken for one request.
    auto fixedFloats = [&](int n) {
        const float* values = nullptr;
        if (!getFloats(n, values))
            return false;
        if (values == fixed) {
            // When groups grows, its vectors are moved and keep their storage, so pointers to
            // earlier groups stay valid.
            groups.emplace_back(fixed, fixed + n);
            values = groups.back().data();
        }
        out.floats[a] = values;
        out.count[a++] = n;
        return true;
    };
    for (size_t k = 0; k < r.shape.size(); ++k) {
        const char kind = r.shape[k];
        // A run of numbers may come as one array of as many.
        if ((kind == 'f' || kind == 'i') && at < args.size() && args[at].bracketed &&
            args[at].kind == ArgKind::Numbers && args[at].count > 1) {
            // For a shape of four numbers, [0 1 0 1] matches a run of 4 and fills all four places,
            // and k is left on the run's last letter for the loop to step past. An array of one
            // does not come here: getFloat and getInt take it themselves.
            size_t run = k;
            while (run < r.shape.size() && (r.shape[run] == 'f' || r.shape[run] == 'i'))
                ++run;
            Arg& array = args[at];
            bool fits = array.count == run - k;
            const float* values = fits ? floatsOf(array) : nullptr;
            // An array with a decimal in it is all floats: an integer's place takes a whole one.
            for (size_t n = 0; fits && !array.integral && n < array.count; ++n)
                fits = r.shape[k + n] == 'f' || (std::floor(values[n]) == values[n] && std::fabs(values[n]) < 2e9f);
            if (fits) {
                // A float bound for an integer's place was found whole and under 2e9 in size
                // above, so the cast to int is exact.
                for (size_t n = 0; n < array.count; ++n) {
                    if (r.shape[k + n] == 'f')
                        out.f[f++] = values[n];
                    else
                        out.i[i++] = array.integral ? ints[array.offset + n] : int(values[n]);
                }
                ++at;
                k = run - 1;
                continue;
            }
        }
        bool ok = false;
        switch (kind) {
        case 'f':
            ok = getFloat(out.f[f++]);
            break;
        case 'i':
            ok = getInt(out.i[i++]);
            break;
        case 's':
            ok = getString(out.s[s++]);
            break;
        case 'c':
            ok = fixedFloats(3);
            break;
        case 'm':
            ok = fixedFloats(16);
            break;
        case 'b':
            ok = fixedFloats(6);
            break;
        case 'a':
            ok = getFloatArray(out.floats[a], out.count[a]);
            ++a;
            break;
        case 'I':
            ok = getIntArray(out.ints[ia], out.nints[ia]);
            ++ia;
            break;
        case 'S':
            ok = getStringArray(out.strings[sa], out.nstrings[sa]);
            ++sa;
            break;
        // A basis comes by name or as 16 numbers. Either way one place in s and one in floats are
        // used up, so that the places of later arguments do not depend on the form.
        case 'B':
            if (at < args.size() && args[at].kind == ArgKind::Strings && !args[at].bracketed) {
                ok = getString(out.s[s++]);
                ++a;
            } else {
                ++s;
                ok = fixedFloats(16);
            }
            break;
        case 'h':
            // Left out when what follows is a complete parameter list.
            if (r.params && (args.size() - at) % 2 == 0) {
                ok = true;
            } else if (at < args.size() && args[at].kind == ArgKind::Numbers && args[at].count == 1 &&
                       args[at].integral && !args[at].bracketed) {
                handleText = std::to_string(ints[args[at++].offset]);
                out.handle = {handleText.c_str(), true};
                ok = true;
            } else {
                ok = getString(out.handle.text);
            }
            break;
        case 'p': {
            const char* name = nullptr;
            if (!getString(name))
                return false;
            out.filter = vxRiFilterByName(name);
            ok = out.filter != nullptr;
            if (!ok)
                requestError(VI_E_BADTOKEN, "unknown filter \"" + std::string(name) + "\"");
            break;
        }
        }
        if (!ok)
            return false;
    }
    // Set before r.counts is called, since that works out its counts from out.
    out.ustep = basis.back().ustep;
    out.vstep = basis.back().vstep;
    return r.params ? getParams(r.counts ? r.counts(out) : VxRiCounts()) : done();
}

// The reader's own state that frames and attribute blocks scope: the basis
// steps patch meshes and curves count by, the search paths of a frame.
void VxRibReader::Private::track(VxRiReq id, const VxRiArgs& a)
{
    // Reached only when the request's arguments were good, so a faulty Basis leaves the steps as
    // they were.
    switch (id) {
    case VxRiReq::AttributeBegin:
    case VxRiReq::WorldBegin:
        // The block starts with a copy of the outer steps, which its end throws away along with
        // any change.
        basis.push_back(basis.back());
        break;
    case VxRiReq::AttributeEnd:
    case VxRiReq::WorldEnd:
        // Keeps the bottom entry even when there are more ends than begins, so that basis.back()
        // stays valid.
        if (basis.size() > 1)
            basis.pop_back();
        break;
    case VxRiReq::FrameBegin:
        basis.push_back(basis.back());
        frames.push_back(search);
        break;
    case VxRiReq::FrameEnd:
        if (basis.size() > 1)
            basis.pop_back();
        // A frame gives the search paths back as they were at its start; attribute and world
        // blocks leave them alone.
        if (!frames.empty()) {
            search = std::move(frames.back());
            frames.pop_back();
        }
        break;
    case VxRiReq::Basis:
        basis.back() = {a.i[0], a.i[1]};
        break;
    default:
        break;
    }
}

// Requests that their table entry describes in full go through getArgs and then to the target.
// Those marked own need their arguments looked at in a way of their own, such as counting vertices
// or telling whether a handle is there, and are handled by the switch below.
void VxRibReader::Private::dispatch(const VxRiRequest& r)
{
    // For requests without a parameter list, because params still holds what an earlier request
    // left in it.
    static const VxRiParamList none;
    if (!r.own) {
        VxRiArgs a;
        groups.clear();
        if (!getArgs(r, a))
            return;
        // Applied for the reader's own file lookups; the option still goes on to the target as
        // well.
        if (r.id == VxRiReq::Option && std::strcmp(a.s[0], "searchpath") == 0)
            search.apply(params, frame->directory);
        // Must come before track, which would otherwise drop basis steps that no FrameBegin had
        // pushed.
        if (r.id == VxRiReq::FrameEnd && frames.empty()) {
            requestError(VI_E_NESTING, "no frame to end, ignored");
            return;
        }
        track(r.id, a);
        // With inline archives neither ArchiveBegin nor ArchiveEnd reaches the target: the first
        // keeps the text up to its end, and an end met here has no beginning.
        if (r.id == VxRiReq::ArchiveBegin && archives == Archives::Inline)
            return keepInlineArchive(a.s[0]);
        if (r.id == VxRiReq::ArchiveEnd && archives == Archives::Inline)
            return requestError(VI_E_NESTING, "no ArchiveBegin to end, ignored");
        if (r.call)
            r.call(target, a, r.params ? params : none);
        else
            target.request(r.id, a, r.params ? params : none);
        return;
    }
    float version = 0;
    switch (r.id) {
    case VxRiReq::Version:
        // The version is checked for form and then goes no further.
        if (getFloat(version))
            done();
        break;
    case VxRiReq::Declare:
        declare();
        break;
    case VxRiReq::LightSource:
        lightSource();
        break;
    case VxRiReq::Illuminate:
        illuminate();
        break;
    case VxRiReq::Displacement:
    case VxRiReq::Atmosphere:
    case VxRiReq::Interior:
    case VxRiReq::Exterior:
    case VxRiReq::Deformation:
        otherShader();
        break;
    case VxRiReq::Polygon:
    case VxRiReq::Points:
        polygon(r.id);
        break;
    case VxRiReq::PointsPolygons:
        pointsPolygons();
        break;
    case VxRiReq::PointsGeneralPolygons:
        pointsGeneralPolygons();
        break;
    case VxRiReq::SubdivisionMesh:
        subdivisionMesh();
        break;
    case VxRiReq::ReadArchive:
        readArchive();
        break;
    default:
        break;
    }
}

// Reads one text from start to end, a request at a time. It is entered again for each archive, so
// the outer frame is put back when it returns.
void VxRibReader::Private::run(Frame& f)
{
    Frame* const outer = frame;
    frame = &f;
    // Set here rather than where the text is loaded, because decode may have replaced the text in
    // between.
    f.p = f.text.data();
    f.end = f.p + f.text.size();
    for (;;) {
        skipSpace();
        if (f.p == f.end)
            break;
        args.clear();
        ints.clear();
        floats.clear();
        strings.clear();
        spans.clear();
        const char* start = f.p;
        const int line = f.line;
        if (!isNameStart(*start)) {
            // Other characters are reported by scanArgs itself.
            if (*start == '"' || *start == '[' || isNumberStart(*start))
                syntaxError(line, "arguments without a request");
            scanArgs();
            continue;
        }
        while (f.p < f.end && isNameChar(*f.p))
            ++f.p;
        const std::string_view word(start, size_t(f.p - start));
        const VxRiRequest* known = VxRiRequest::find(word);
        requestLine = line;
        requestStart = size_t(start - f.text.data());
        // Arguments are scanned before the name is judged, so that an unknown request takes its
        // arguments with it and reading resumes at the next name.
        const bool ok = scanArgs();
        if (!known) {
            report(VI_E_BADTOKEN, VI_E_WARNING, line, "unknown request " + quoted(word) + ", skipped");
            continue;
        }
        if (!ok)
            continue;
        request = known->name.data();
        at = 0;
        // Makes room for floatsOf to convert each integer once: with 3 floats and 5 integers, for
        // 8 in all. Without it a push_back during dispatch could move the pool and leave pointers
        // already taken from it dangling.
        floats.reserve(floats.size() + ints.size());
        dispatch(*known);
    }
    frame = outer;
}

// False only when the file cannot be loaded. Errors inside it are reported and counted, but the
// result is still true.
bool VxRibReader::Private::readFile(const std::string& path, int depth)
{
    Frame f;
    if (!loadFile(path, f.text))
        return false;
    f.name = path;
    f.directory = folderOf(path);
    f.depth = depth;
    decode(f);
    run(f);
    return true;
}

// Compressed and binary files are read as the ASCII text they hold.
void VxRibReader::Private::decode(Frame& f)
{
    std::string error;
    // Made current so that report can name this file; run does the same for itself later.
    Frame* const outer = frame;
    frame = &f;
    // A damaged gzip stream leaves nothing to read, hence the clear. A good one is then searched
    // for the binary encoding like any other text.
    if (vxRibIsGzip(f.text) && !vxRibGunzip(f.text, error)) {
        report(VI_E_BADFILE, VI_E_ERROR, 1, error + ", not read");
        f.text.clear();
    } else if (!vxRibDecodeBinary(f.text, error)) {
        report(VI_E_BADFILE, VI_E_ERROR, 1, "binary RIB: " + error + ", read up to there");
    }
    frame = outer;
}

VxRibReader::VxRibReader(VxRiTarget& target, VxRiErrorSink errors)
    : d(std::make_unique<Private>(target, std::move(errors)))
{}

VxRibReader::~VxRibReader() = default;

void VxRibReader::setArchives(Archives mode) { d->archives = mode; }
void VxRibReader::setArchiveHook(ArchiveHook hook) { d->archiveHook = std::move(hook); }
void VxRibReader::setShaderHook(ShaderHook hook) { d->shaderHook = std::move(hook); }
void VxRibReader::setUndeclaredHook(UndeclaredHook hook) { d->undeclaredHook = std::move(hook); }
VxRibSearchPaths& VxRibReader::searchPaths() { return d->search; }
const VxRiTokens& VxRibReader::tokens() const { return d->tokens; }

// True when this call added no error, whatever earlier calls met. A file that cannot be loaded is
// reported straight to the sink, since no frame has been made current that report could take a
// name from.
bool VxRibReader::readFile(const std::string& path)
{
    const int before = d->errorCount;
    if (!d->readFile(path, 0)) {
        ++d->errorCount;
        if (d->errors)
            d->errors(VI_E_NOFILE, VI_E_ERROR, (path + ": cannot read the file").c_str());
    }
    return d->errorCount == before;
}

// The text is copied because reading unescapes strings in place. baseDir stands for the folder a
// file would have when relative names are looked up.
bool VxRibReader::read(std::string_view text, const std::string& name, const std::string& baseDir)
{
    const int before = d->errorCount;
    Frame f;
    f.text.assign(text.data(), text.size());
    f.name = name;
    f.directory = baseDir;
    d->decode(f);
    d->run(f);
    return d->errorCount == before;
}

// The innermost text being read, so inside an archive the archive's name. Outside a run it is
// empty, which makes it useful from the target's calls and the hooks.
const std::string& VxRibReader::fileName() const
{
    static const std::string none;
    return d->frame ? d->frame->name : none;
}

const std::string& VxRibReader::directory() const
{
    static const std::string none;
    return d->frame ? d->frame->directory : none;
}

int VxRibReader::line() const { return d->requestLine; }
// Counted in the decoded text, not in the bytes of a compressed or binary file.
size_t VxRibReader::requestOffset() const { return d->requestStart; }

// Finds a string by its address, not by its characters, so value must be the very pointer that was
// handed out, and for the current request, as run clears the spans before the next one. The range
// includes both quotes.
bool VxRibReader::sourceRange(const char* value, size_t& begin, size_t& end) const
{
    for (const Span& span : d->spans)
        if (span.value == value) {
            begin = span.begin;
            end = span.end;
            return true;
        }
    return false;
}

std::string VxRibReader::findFile(VxRibSearchPaths::Kind kind, std::string_view name) const
{
    return d->search.find(kind, name, directory());
}

// A string counts as a file when its parameter is one of the map parameters or, failing that, when
// it ends in one of the extensions in upper or lower case, as "wood.TIF" does.
bool VxRibSearchPaths::isFileReference(std::string_view parameter, std::string_view value)
{
    static const char* const mapParameters[] = {"texturename",     "shadowname", "mapname", "envname",
                                                "environmentname", "bakename",   "filename"};
    static const char* const mapExtensions[] = {".tdl", ".tif",  ".tiff", ".tx",  ".tex", ".png",
                                                ".jpg", ".jpeg", ".exr",  ".hdr", ".tga", ".shd",
                                                ".sm",  ".ptx",  ".ptc",  ".bkm", ".dsm", ".bake"};
    for (const char* p : mapParameters)
        if (parameter == p)
            return true;
    const size_t dot = value.rfind('.');
    const size_t slash = value.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "maps/v1.2/wood" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
        return false;
    std::string extension(value.substr(dot));
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : mapExtensions)
        if (extension == e)
            return true;
    return false;
}
