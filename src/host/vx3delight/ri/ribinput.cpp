/*
 * Turns the bytes of a RIB file into plain ASCII RIB and can compress text again. Gzip data is
 * inflated first, member after member, and the result may itself be binary RIB, so the
 * uncompressing has to come before the decoding. The decoder walks the text once, copies ASCII
 * through and writes each encoded token as the text it stands for. It remembers the request names
 * and strings that the stream defines, since later tokens refer to them by number. Both directions
 * into text stop with an error once the result passes the size limit.
 */
#include "ribinput.h"

#include "ribwriter.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>

bool vxRibIsGzip(const std::string& text)
{
    return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f &&
           static_cast<unsigned char>(text[1]) == 0x8b;
}

// The error string must come in empty, since a text left in it counts as a failure at the end. The
// result is gathered in a string of its own and replaces text after success alone.
bool vxRibGunzip(std::string& text, std::string& error)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        error = "cannot uncompress";
        return false;
    }
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = uInt(std::min<size_t>(text.size(), UINT32_MAX));
    char chunk[1 << 16];
    int status = Z_OK;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof(chunk);
        status = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof(chunk) - z.avail_out);
        // Checked after each chunk of 64 KB, so a small file that expands enormously is stopped at
        // most one chunk past the limit.
        if (out.size() > VxRibMaxUncompressed) {
            error = "larger than " + std::to_string(VxRibMaxUncompressed >> 20) + " MB uncompressed";
            break;
        }
        if (status == Z_STREAM_END) {
            // Another member may follow, as concatenated gzip files make.
            if (z.avail_in == 0)
                break;
            // The reset keeps the place in the input, so the next member is read from where this
            // one ended. Bytes after a member that are not a gzip member themselves therefore end
            // in the damaged-stream error.
            if (inflateReset(&z) != Z_OK)
                break;
            continue;
        }
        if (status != Z_OK) {
            // With room for output given on each turn, Z_BUF_ERROR means that the input ran out
            // before the end of the stream.
            error = status == Z_BUF_ERROR ? "compressed stream cut off" : "damaged compressed stream";
            break;
        }
    }
    inflateEnd(&z);
    // The size error can be set on the very turn that ends the stream, so the status alone does
    // not tell success.
    if (status != Z_STREAM_END || !error.empty()) {
        if (error.empty())
            error = "damaged compressed stream";
        return false;
    }
    text = std::move(out);
    return true;
}

bool vxRibGzip(const std::string& text, std::string& out)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    out.clear();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    size_t left = text.size();
    char chunk[1 << 16];
    int status = Z_OK;
    do {
        // zlib counts its input in a 32-bit uInt, so a long text is handed over in steps of at
        // most 1 GB. The outer loop runs once even for an empty text, which gives a valid empty
        // member.
        const uInt step = uInt(std::min<size_t>(left, 1u << 30));
        z.avail_in = step;
        left -= step;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof(chunk);
            status = deflate(&z, flush);
            out.append(chunk, sizeof(chunk) - z.avail_out);
        } while (z.avail_out == 0);
    } while (left > 0);
    deflateEnd(&z);
    return status == Z_STREAM_END;
}

namespace {

class Decoder
{
public:
    explicit Decoder(const std::string& in) : in(in) {}

    bool run(std::string& out, std::string& error);

private:
    const std::string& in;
    size_t p = 0;
    // What the stream has defined so far, by number. A second definition of a number replaces the
    // first, and one- and two-byte string numbers share one table.
    std::map<int, std::string> requests;
    std::map<int, std::string> strings;

    // To be asked before byte() or bigEndian(), which do not check for the end themselves. The
    // subtraction cannot wrap, as p does not pass the size.
    bool has(size_t n) const { return in.size() - p >= n; }
    uint8_t byte() { return static_cast<uint8_t>(in[p++]); }
    uint64_t bigEndian(int n)
    {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k)
            v = (v << 8) | byte();
        return v;
    }
    bool readString(std::string& s, std::string& error);
};

void appendNumber(std::string& out, float value)
{
    // to_chars writes the shortest text that reads back as the same float, so decoding loses no
    // precision.
    char text[32];
    const auto r = std::to_chars(text, text + sizeof(text), value);
    std::string_view number(text, size_t(r.ptr - text));
    out += number;
    // A float stays one: "2" would be read as an integer.
    if (number.find_first_not_of("-0123456789") == std::string_view::npos)
        out += ".0";
}

float floatOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// A string in any of its encodings: short (0220-0237), with its length
// (0240-0243) or interned (0317, 0320).
bool Decoder::readString(std::string& s, std::string& error)
{
    if (!has(1)) {
        error = "string cut off";
        return false;
    }
    const uint8_t code = byte();
    size_t length = 0;
    if (code >= 0x90 && code <= 0x9f) {
        // The length is in the code itself: 0x93 is followed by 3 characters, and 0x90 is the
        // empty string.
        length = code - 0x90;
    } else if (code >= 0xa0 && code <= 0xa3) {
        const int n = code - 0xa0 + 1;
        if (!has(size_t(n))) {
            error = "string length cut off";
            return false;
        }
        length = size_t(bigEndian(n));
    } else if (code == 0xcf || code == 0xd0) {
        const int n = code == 0xcf ? 1 : 2;
        if (!has(size_t(n))) {
            error = "string reference cut off";
            return false;
        }
        const auto it = strings.find(int(bigEndian(n)));
        if (it == strings.end()) {
            error = "reference to an undefined string";
            return false;
        }
        s = it->second;
        return true;
    } else {
        error = "string expected";
        return false;
    }
    if (!has(length)) {
        error = "string cut off";
        return false;
    }
    s.assign(in, p, length);
    p += length;
    return true;
}

bool Decoder::run(std::string& out, std::string& error)
{
    bool inString = false;
    while (p < in.size()) {
        const uint8_t c = static_cast<uint8_t>(in[p]);
        // ASCII RIB, which may stand between encoded tokens, passes unchanged.
        if (inString) {
            // Inside an ASCII string a byte with its top bit set is a character, not a token. An
            // escaped character is copied with its backslash, so that \" does not end the string.
            out += in[p++];
            if (c == '\\' && p < in.size())
                out += in[p++];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c < 0x80) {
            if (c == '#') {
                // A comment is copied whole, so that quotes and high bytes in it start neither a
                // string nor a token.
                const size_t nl = in.find('\n', p);
                const size_t stop = nl == std::string::npos ? in.size() : nl;
                out.append(in, p, stop - p);
                p = stop;
                continue;
            }
            inString = c == '"';
            out += in[p++];
            continue;
        }
        // An encoded request starts a line, as it would in ASCII.
        const bool definition = c >= 0xcc && c <= 0xce;
        // The blanks around a token keep it apart from ASCII text that touches it. A definition
        // stands for no text, so it adds nothing to the output.
        if (c != 0xa6 && !definition)
            out += ' ';
        else if (c == 0xa6 && !out.empty() && out.back() != '\n')
            out += '\n';
        if (c <= 0x8f) { // a fixed-point number: w+1 bytes, d of them the fraction
            ++p;
            // The low two bits give the byte count less one, the next two the bytes of fraction.
            // 0x85 means two bytes with one of fraction: 0x01 0x80 is 384, and 384 / 256 gives
            // 1.5.
            const int bytes = (c & 3) + 1;
            const int fraction = (c >> 2) & 3;
            if (!has(size_t(bytes))) {
                error = "number cut off";
                return false;
            }
            uint64_t raw = bigEndian(bytes);
            // Sign-extend from the top bit of the bytes given.
            const int shift = 64 - 8 * bytes;
            // Moving the top bit given up to bit 63 and back copies it downwards. A single byte
            // 0xff has a shift of 56 and becomes -1.
            const int64_t value = int64_t(raw << shift) >> shift;
            if (fraction == 0)
                out += std::to_string(value);
            else
                appendNumber(out, float(double(value) / double(uint64_t(1) << (8 * fraction))));
        } else if (c <= 0xa3 || c == 0xcf || c == 0xd0) {
            std::string s;
            // The code byte is not consumed here, because readString reads it to tell the
            // encodings apart.
            if (!readString(s, error))
                return false;
            VxRibWriter::appendString(out, s);
        } else if (c == 0xa4 || c == 0xa5) {
            ++p;
            if (!has(c == 0xa4 ? 4 : 8)) {
                error = "number cut off";
                return false;
            }
            if (c == 0xa4) {
                appendNumber(out, floatOf(uint32_t(bigEndian(4))));
            } else {
                const uint64_t bits = bigEndian(8);
                double d;
                std::memcpy(&d, &bits, sizeof(d));
                appendNumber(out, float(d));
            }
        } else if (c == 0xa6) {
            ++p;
            if (!has(1)) {
                error = "request cut off";
                return false;
            }
            const auto it = requests.find(byte());
            if (it == requests.end()) {
                error = "undefined encoded request";
                return false;
            }
            out += it->second;
        } else if (c >= 0xc8 && c <= 0xcb) { // an array of floats, its length in l+1 bytes
            ++p;
            const int n = c - 0xc8 + 1;
            if (!has(size_t(n))) {
                error = "array cut off";
                return false;
            }
            const uint64_t count = bigEndian(n);
            // Dividing what is left, rather than multiplying the count, compares without a product
            // to overflow, and an absurd count fails before anything is written.
            if ((in.size() - p) / 4 < count) {
                error = "array cut off";
                return false;
            }
            out += '[';
            for (uint64_t k = 0; k < count; ++k) {
                if (k)
                    out += ' ';
                appendNumber(out, floatOf(uint32_t(bigEndian(4))));
            }
            out += ']';
        } else if (c == 0xcc) { // defines an encoded request
            ++p;
            if (!has(1)) {
                error = "request definition cut off";
                return false;
            }
            const int code = byte();
            std::string name;
            if (!readString(name, error))
                return false;
            // From here on 0xa6 followed by this code writes the name.
            requests[code] = name;
        } else if (c == 0xcd || c == 0xce) { // defines an interned string
            ++p;
            const int n = c == 0xcd ? 1 : 2;
            if (!has(size_t(n))) {
                error = "string definition cut off";
                return false;
            }
            const int token = int(bigEndian(n));
            std::string value;
            if (!readString(value, error))
                return false;
            strings[token] = value;
        } else {
            error = "unknown binary code " + std::to_string(c);
            return false;
        }
        if (!definition)
            out += ' ';
        if (out.size() > VxRibMaxUncompressed) {
            error = "larger than " + std::to_string(VxRibMaxUncompressed >> 20) + " MB as text";
            return false;
        }
    }
    return true;
}

// Whether any byte stands outside strings and comments with its top bit
// set: only the binary encoding puts one there.
bool hasBinary(const std::string& text)
{
    bool inString = false;
    for (size_t k = 0; k < text.size(); ++k) {
        const uint8_t c = static_cast<uint8_t>(text[k]);
        if (inString) {
            if (c == '\\')
                ++k;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '#') {
            const size_t nl = text.find('\n', k);
            if (nl == std::string::npos)
                return false;
            k = nl;
        } else if (c >= 0x80) {
            return true;
        }
    }
    return false;
}

} // namespace

// Text without binary tokens returns untouched and uncopied. Otherwise the decoder refers to text
// while it runs, so the result is moved in afterwards, and on failure too, which lets the caller
// read what was decoded before the error.
bool vxRibDecodeBinary(std::string& text, std::string& error)
{
    if (!hasBinary(text))
        return true;
    std::string out;
    out.reserve(text.size() * 2);
    Decoder decoder(text);
    const bool ok = decoder.run(out, error);
    text = std::move(out);
    return ok;
}
