/*
 * Converts a shader description to and from a line-based text form. The writer puts out a version
 * line, the kind, the name, the parameters with their constant defaults, optional base64 records
 * for program and source, and a closing "end". The reader takes the same records in the same
 * order, splitting the text into lines and the lines into fields, and stops at the first mismatch
 * with a line number. A change to one side therefore needs the matching change to the other.
 */
#include "sldescription.h"

#include "ri/ribwriter.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace {

// Indexed by the enumerator's value and searched to get it back, so the order must match VxSlKind.
// The words are also part of the text format.
const char* const kindNames[] = {"surface", "light", "displacement", "volume", "imager"};
// Same rule as above, for VxSlType. "void" can be looked up here, but readParameter refuses it as
// a parameter type.
const char* const typeNames[] = {"float", "color", "point", "vector", "normal", "matrix", "string", "void"};

// Guards against descriptions that claim more than a shader could hold.
constexpr long maxParameters = 100000;
// Bounds one parameter's array length and also the sum of elements over all parameters.
constexpr long maxElements = 1 << 20;

const char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes are packed into 24 bits, first byte highest, and cut into four 6-bit digits.
        // The cast to unsigned char keeps bytes above 127 from sign-extending into the other
        // digits.
        unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            v |= unsigned(static_cast<unsigned char>(bytes[i + 2]));
        out += base64Digits[(v >> 18) & 63];
        out += base64Digits[(v >> 12) & 63];
        // Missing bytes become padding: the single byte 'M' (77) gives digits 19 and 16, so
        // "TQ==".
        out += i + 1 < bytes.size() ? base64Digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? base64Digits[v & 63] : '=';
    }
    return out;
}

// Strict inverse of base64(): line breaks, blanks and other foreign characters are refused. Empty
// text decodes to an empty string. On failure out may hold the bytes decoded so far.
bool unbase64(std::string_view text, std::string& out)
{
    if (text.size() % 4 != 0)
        return false;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int digit;
            // Padding counts only in the last two places of the last group; the branch after it
            // refuses a digit that follows padding, as in "TQ=A".
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                digit = 0;
                ++pad;
            } else if (pad) {
                return false;
            } else if (c >= 'A' && c <= 'Z') {
                digit = c - 'A';
            } else if (c >= 'a' && c <= 'z') {
                digit = c - 'a' + 26;
            } else if (c >= '0' && c <= '9') {
                digit = c - '0' + 52;
            } else if (c == '+') {
                digit = 62;
            } else if (c == '/') {
                digit = 63;
            } else {
                return false;
            }
            v = (v << 6) | unsigned(digit);
        }
        // Each padding character drops one byte: "TQ==" has pad 2 and yields just (19 << 2) + (16
        // >> 4) = 77, 'M'.
        out += char((v >> 16) & 255);
        if (pad < 2)
            out += char((v >> 8) & 255);
        if (pad < 1)
            out += char(v & 255);
    }
    return true;
}

// Strings are quoted as RIB quotes them; the reader below knows those escapes.
void quote(std::string& out, const std::string& s) { VxRibWriter::appendString(out, s); }

void number(std::string& out, float f)
{
    // to_chars writes the shortest text that reads back as the same float, whatever the locale,
    // and adds no terminating null, hence the append up to r.ptr.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    out.append(buf, r.ptr);
}

// Reads one line's fields; `at` walks the line.
class Fields
{
public:
    // Keeps a view, not a copy, so the line's text must outlive this object.
    explicit Fields(std::string_view line) : line(line) {}

    // A trailing space counts as text left over, so callers that finish with this check refuse it.
    bool atEnd() const { return at >= line.size(); }

    // Takes the characters up to the next space and leaves that space for the next separator().
    // Two spaces in a row yield an empty word with a true result, which callers refuse when they
    // compare or convert it. A quoted field is not a word.
    bool word(std::string_view& w)
    {
        if (!separator() || at >= line.size() || line[at] == '"')
            return false;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ')
            ++at;
        w = line.substr(start, at - start);
        return true;
    }

    // The whole word must be a number from 0 to max: "12x" fails because parsing stops before the
    // word's end, and an overflowing value fails through r.ec.
    bool integer(long& v, long max)
    {
        std::string_view w;
        if (!word(w))
            return false;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
        return r.ec == std::errc() && r.ptr == w.data() + w.size() && v >= 0 && v <= max;
    }

    bool real(float& v)
    {
        std::string_view w;
        if (!word(w))
            return false;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
        return r.ec == std::errc() && r.ptr == w.data() + w.size();
    }

    // Decodes a quoted field into s. False for a missing opening or closing quote, a bad escape,
    // or text stuck to the closing quote; s may then be partly filled.
    bool string(std::string& s)
    {
        if (!separator() || at >= line.size() || line[at] != '"')
            return false;
        s.clear();
        for (++at; at < line.size(); ++at) {
            const char c = line[at];
            if (c == '"') {
                ++at;
                // The space after the quote is checked but not consumed, since the next field's
                // separator() expects it.
                return at >= line.size() || line[at] == ' ';
            }
            if (c != '\\') {
                s += c;
                continue;
            }
            if (++at >= line.size())
                return false;
            switch (line[at]) {
            case '\\':
                s += '\\';
                break;
            case '"':
                s += '"';
                break;
            case 'n':
                s += '\n';
                break;
            case 't':
                s += '\t';
                break;
            case 'r':
                s += '\r';
                break;
            // Other escapes are exactly three octal digits: \101 is (1 * 8 + 0) * 8 + 1 = 65, 'A'.
            // Values above 255, such as \400, do not fit a byte and are refused.
            default: {
                if (at + 2 >= line.size())
                    return false;
                int v = 0;
                for (int k = 0; k < 3; ++k) {
                    const char d = line[at + k];
                    if (d < '0' || d > '7')
                        return false;
                    v = v * 8 + (d - '0');
                }
                if (v > 255)
                    return false;
                s += char(v);
                // Stops on the third digit; the loop's own increment steps past it.
                at += 2;
            }
            }
        }
        return false;
    }

private:
    // Fields after the first are preceded by exactly one space.
    bool separator()
    {
        // The flag is needed besides the position because an empty first word leaves at on 0, and
        // the next field must still find its space.
        if (at == 0 && !started) {
            started = true;
            return true;
        }
        if (at >= line.size() || line[at] != ' ')
            return false;
        ++at;
        return true;
    }

    std::string_view line;
    size_t at = 0;
    bool started = false;
};

// Hands out lines as views into the text, which must outlive them. Both "\n" and "\r\n" endings
// work, and a final newline does not produce an extra empty line.
class Lines
{
public:
    explicit Lines(std::string_view text) : text(text) {}

    bool next(std::string_view& line)
    {
        if (at >= text.size())
            return false;
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Goes one past the end of the text when the last line has no newline, which the check at
        // the top also takes as the end.
        at = end + 1;
        ++number;
        return true;
    }

    // Number of lines handed out so far, so it is the current line counted from 1, as error
    // messages use it.
    int number = 0;

private:
    std::string_view text;
    size_t at = 0;
};

// Reads a line such as: parameter "Cs" output varying color 4 "" nonconst. The word "output" is
// optional, and after "const" the values follow in the same line. p may be partly filled on
// failure.
bool readParameter(std::string_view line, VxSlParameter& p)
{
    Fields f(line);
    std::string_view w;
    if (!f.word(w) || w != "parameter" || !f.string(p.name) || p.name.empty() || !f.word(w))
        return false;
    p.output = w == "output";
    // w holds either "output" or already the storage word; one more word is read just in the first
    // case.
    if (p.output && !f.word(w))
        return false;
    if (w != "uniform" && w != "varying")
        return false;
    p.varying = w == "varying";
    long length = 0;
    if (!f.word(w) || !vxSlTypeFromName(w, p.type) || p.type == VxSlType::Void || !f.integer(length, maxElements) ||
        !f.string(p.space) || !f.word(w))
        return false;
    // Fits an int because integer() capped it at maxElements.
    p.arrayLength = int(length);
    if (w == "nonconst") {
        // Also clears the space that was just read, so a space on a nonconst line is not kept.
        vxSlSetZeroDefault(p);
        return f.atEnd();
    }
    if (w != "const")
        return false;
    p.constant = true;
    // The line carries no value count; it follows from type and array length. With 4 elements a
    // color needs 4 * 3 = 12 numbers. Too few fail in the loops below, too many at the final
    // atEnd().
    const int elements = vxSlElements(p);
    if (p.type == VxSlType::String) {
        p.strings.resize(size_t(elements));
        for (std::string& s : p.strings)
            if (!f.string(s))
                return false;
    } else {
        p.floats.resize(size_t(elements) * size_t(vxSlComponents(p.type)));
        for (float& v : p.floats)
            if (!f.real(v))
                return false;
    }
    return f.atEnd();
}

} // namespace

// No range check: kind must be one of the enumerators that have a name in the table.
const char* vxSlKindName(VxSlKind kind) { return kindNames[int(kind)]; }

namespace {

// Deducing N from the array makes the search cover the whole table. value is left alone when no
// name matches.
template <typename E, size_t N> bool fromName(const char* const (&names)[N], std::string_view name, E& value)
{
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) {
            value = E(i);
            return true;
        }
    return false;
}

} // namespace

bool vxSlKindFromName(std::string_view name, VxSlKind& kind) { return fromName(kindNames, name, kind); }

const char* vxSlTypeName(VxSlType type) { return typeNames[int(type)]; }

bool vxSlTypeFromName(std::string_view name, VxSlType& type) { return fromName(typeNames, name, type); }

// Floats per element. String and void give 0, which keeps the floats of a string parameter empty;
// the default covers the four three-component types.
int vxSlComponents(VxSlType type)
{
    switch (type) {
    case VxSlType::Float:
        return 1;
    case VxSlType::Matrix:
        return 16;
    case VxSlType::String:
    case VxSlType::Void:
        return 0;
    default:
        return 3;
    }
}

// Sizes the defaults from the type and array length, so p.type and p.arrayLength must be set
// before the call. Either floats or strings is filled and the other emptied.
void vxSlSetZeroDefault(VxSlParameter& p)
{
    p.constant = false;
    p.space.clear();
    p.floats.assign(size_t(vxSlElements(p)) * size_t(vxSlComponents(p.type)), 0.0f);
    p.strings.assign(p.type == VxSlType::String ? size_t(vxSlElements(p)) : 0, std::string());
}

std::string vxSlWriteDescription(const VxSlDescription& d)
{
    // The version tells whether a program record follows; the reader refuses text where the two
    // disagree.
    std::string out = d.hasProgram ? "vxsdl 2\nkind " : "vxsdl 1\nkind ";
    out += vxSlKindName(d.kind);
    out += "\nname ";
    quote(out, d.name);
    out += "\nparameters " + std::to_string(d.parameters.size()) + "\n";
    for (const VxSlParameter& p : d.parameters) {
        out += "parameter ";
        quote(out, p.name);
        out += p.output ? " output " : " ";
        out += p.varying ? "varying " : "uniform ";
        out += vxSlTypeName(p.type);
        out += ' ' + std::to_string(p.arrayLength) + ' ';
        quote(out, p.space);
        // Values held by a nonconst parameter are not written; reading the line back fills in
        // zeros.
        if (!p.constant) {
            out += " nonconst\n";
            continue;
        }
        out += " const";
        // Both lists are written without a count, so their sizes must agree with the type and
        // array length, and the list that does not belong to the type must be empty, or the line
        // will not read back.
        for (const std::string& s : p.strings) {
            out += ' ';
            quote(out, s);
        }
        for (float v : p.floats) {
            out += ' ';
            number(out, v);
        }
        out += '\n';
    }
    // The program goes before the source, the order the reader expects. The size is that of the
    // base64 text, not of the raw bytes.
    if (d.hasProgram) {
        const std::string encoded = base64(d.program);
        out += "program " + std::to_string(encoded.size()) + "\n" + encoded + "\n";
    }
    if (d.hasSource) {
        const std::string encoded = base64(d.source);
        out += "source " + std::to_string(encoded.size()) + "\n" + encoded + "\n";
    }
    out += "end\n";
    return out;
}

// Resets out first and fills it as it goes, so after a failure it holds whatever was read up to
// then and error names the line.
bool vxSlReadDescription(std::string_view text, VxSlDescription& out, std::string& error)
{
    Lines lines(text);
    std::string_view line, w;
    // Returns false so that callers can set the error and leave in one statement.
    auto fail = [&](const char* what) {
        error = "line " + std::to_string(lines.number) + ": " + what;
        return false;
    };
    out = VxSlDescription();
    if (!lines.next(line) || (line != "vxsdl 1" && line != "vxsdl 2"))
        return fail("not a compiled shader of version 1 or 2 (expected \"vxsdl 1\" or \"vxsdl 2\")");
    const bool version2 = line == "vxsdl 2";
    {
        if (!lines.next(line))
            return fail("missing the shader's kind");
        Fields f(line);
        if (!f.word(w) || w != "kind" || !f.word(w) || !vxSlKindFromName(w, out.kind) || !f.atEnd())
            return fail("expected the shader's kind");
    }
    {
        if (!lines.next(line))
            return fail("missing the shader's name");
        Fields f(line);
        if (!f.word(w) || w != "name" || !f.string(out.name) || out.name.empty() || !f.atEnd())
            return fail("expected the shader's name");
    }
    long count = 0;
    {
        if (!lines.next(line))
            return fail("missing the parameter count");
        Fields f(line);
        if (!f.word(w) || w != "parameters" || !f.integer(count, maxParameters) || !f.atEnd())
            return fail("expected the parameter count");
    }
    long elements = 0;
    // Allocated before the parameter lines are seen, which is why the count is capped by
    // maxParameters.
    out.parameters.resize(size_t(count));
    for (VxSlParameter& p : out.parameters) {
        if (!lines.next(line) || !readParameter(line, p))
            return fail("malformed parameter");
        // Each array length is already capped on its own; this stops many large parameters from
        // adding up.
        if ((elements += vxSlElements(p)) > maxElements)
            return fail("too many default values");
    }
    // From here line holds the next unprocessed line: each optional record below tests it, and
    // after reading its own data moves on to the line that follows.
    if (!lines.next(line))
        return fail("missing \"end\"");
    // A record of a byte count and that much base64 text on the next line.
    auto encoded = [&](std::string& into, const char* what) {
        Fields f(line);
        long size = 0;
        std::string_view text64;
        // No record can be longer than the text it sits in, so the text's size serves as the upper
        // limit.
        if (!f.word(w) || !f.integer(size, long(text.size())) || !f.atEnd() || !lines.next(text64) ||
            long(text64.size()) != size || !unbase64(text64, into))
            return fail(what);
        // fail() returns false, so this is true exactly when another line was there to read.
        return lines.next(line) || fail("missing \"end\"");
    };
    if (line.substr(0, 8) == "program ") {
        if (!version2)
            return fail("a program in a description of version 1");
        if (!encoded(out.program, "malformed program record"))
            return false;
        out.hasProgram = true;
    } else if (version2) {
        return fail("a description of version 2 without its program");
    }
    if (line.substr(0, 7) == "source ") {
        Fields f(line);
        long size = 0;
        // Hides the lambda of the same name within this block.
        std::string_view encoded;
        if (!f.word(w) || !f.integer(size, long(text.size())) || !f.atEnd())
            return fail("malformed source record");
        if (!lines.next(encoded) || long(encoded.size()) != size || !unbase64(encoded, out.source))
            return fail("malformed embedded source");
        out.hasSource = true;
        if (!lines.next(line))
            return fail("missing \"end\"");
    }
    if (line != "end")
        return fail("expected \"end\"");
    // One newline after "end" is accepted, since it opens no further line; an additional blank
    // line is refused.
    if (lines.next(line))
        return fail("text after \"end\"");
    return true;
}

bool vxSlReadDescriptionFile(const std::string& path, VxSlDescription& out, std::string& error)
{
    // Binary mode leaves the line endings alone; Lines removes a '\r' itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!vxSlReadDescription(text.str(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}
