/*
 * Formats renderer calls as RIB text, one request to a line, in a string buffer that is handed to
 * the sink in blocks. A request is built in a fixed order: begin() prints its name, the argument
 * printers add positional values, params() adds the token-value pairs, and end() closes the line
 * and may flush. Most of this is driven by write() from the request's shape string, while calls
 * that must work out array lengths or treat an argument specially put the same pieces together
 * themselves. The Pointers mode decides whether callback parameters are printed as addresses or
 * replaced by a comment line.
 */
#include "ribwriter.h"

#include "rifilters.h"
#include "rirequests.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>

namespace {

// Big enough that a file write is rare, small enough to stay in cache.
constexpr size_t flushSize = 1 << 16;

} // namespace

VxRibWriter::VxRibWriter(Pointers pointers, Sink sink) : pointers(pointers), sink(std::move(sink))
{
    // end() tests the size only once a request is complete, so the extra 4096 bytes let a short
    // request run past the threshold without reallocating.
    out.reserve(flushSize + 4096);
}

VxRibWriter::~VxRibWriter() = default;

// Call this before any other output, since the ## line is a structure hint that belongs at the
// very top.
void VxRibWriter::writeHeader() { out += "##RenderMan RIB\nversion 3.04\n"; }

void VxRibWriter::writeComment(std::string_view text)
{
    out += "# ";
    // A newline would end the comment, and the rest of the text would be read as requests.
    for (char c : text)
        out += c == '\n' ? ' ' : c;
    out += '\n';
}

// Without a sink the buffer is left alone and gathers the whole text. The destructor does not
// flush, so the owner must call this after the last request or the tail is lost. The sink has to
// use or copy the bytes before it returns, because the buffer is then cleared and refilled.
void VxRibWriter::flush()
{
    if (sink && !out.empty()) {
        sink(out.data(), out.size());
        out.clear();
    }
}

void VxRibWriter::appendString(std::string& out, std::string_view text)
{
    out += '"';
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the c < 0x20 test
        // and come out as octal escapes.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                // Always three octal digits, so that a digit following in the text is not taken
                // into the escape: byte 1 followed by '7' becomes \0017, which reads back as \001
                // and 7. Byte 0x7f gives \177.
                const char octal[4] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7))};
                out.append(octal, 4);
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void VxRibWriter::appendFloat(std::string& out, float value)
{
    char text[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same float, so
    // 0.1f prints as 0.1. It writes no terminator, hence the length taken from result.ptr.
    const auto result = std::to_chars(text, text + sizeof(text), value);
    out.append(text, size_t(result.ptr - text));
}

void VxRibWriter::appendInt(std::string& out, int value)
{
    char text[16];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    out.append(text, size_t(result.ptr - text));
}

void VxRibWriter::appendPointer(std::string& out, const void* pointer)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof(text), reinterpret_cast<std::uintptr_t>(pointer), 16);
    out += "0x";
    out.append(text, size_t(result.ptr - text));
}

void VxRibWriter::begin(VxRiReq id, const VxRiParamList* list)
{
    const char* request = VxRiRequest::of(id).name.data();
    // These comment lines must precede the request name, since a # in mid-request would swallow
    // its remaining arguments. params() drops the same parameters later, so both need the same
    // list.
    if (list && pointers == Pointers::LeaveOut) {
        for (int i = 0; i < list->size(); ++i) {
            const VxRiParam& p = (*list)[i];
            if (p.decl.storage() != VxRiStorage::Pointer)
                continue;
            out += "# ";
            out += request;
            out += ": callback parameter ";
            appendString(out, p.token);
            out += " left out\n";
        }
    }
    out += request;
}

void VxRibWriter::end()
{
    out += '\n';
    if (sink && out.size() >= flushSize)
        flush();
}

// Prints the positional arguments as the request's shape names them.
void VxRibWriter::write(VxRiReq id, const VxRiArgs& a, const VxRiParamList* list)
{
    const VxRiRequest& r = VxRiRequest::of(id);
    begin(id, list);
    // One cursor per argument array, each moving only when its kind is met: the shape "fsf" reads
    // f[0], s[0], f[1]. All float arrays, whatever their letter, share fa.
    int f = 0, i = 0, s = 0, fa = 0, ia = 0, sa = 0;
    for (const char kind : r.shape) {
        switch (kind) {
        case 'f':
            num(a.f[f++]);
            break;
        case 'i':
            num(a.i[i++]);
            break;
        case 's':
            str(a.s[s++]);
            break;
        case 'I':
            ints(a.nints[ia], a.ints[ia]);
            ++ia;
            break;
        case 'S':
            strs(a.nstrings[sa], a.strings[sa]);
            ++sa;
            break;
        case 'h':
            handle(a.handle);
            break;
        case 'p':
            if (const char* name = vxRiFilterName(a.filter)) {
                str(name);
            } else {
                out += ' ';
                appendPointer(out, reinterpret_cast<const void*>(a.filter));
            }
            break;
        case 'B': // a basis by name, or its matrix
            if (a.s[s])
                str(a.s[s]);
            else
                floats(a.count[fa], a.floats[fa]);
            // A basis holds a slot in both arrays whichever form was printed. Moving only one
            // cursor would make a second basis read the wrong slot.
            ++s;
            ++fa;
            break;
        case 'c': // a call's colour, matrix or bound carries no count
        case 'm':
        case 'b':
            // A count that is set wins, so a colour may have other than three samples; zero falls
            // back to 3, 16 or 6 values.
            floats(a.count[fa] ? a.count[fa] : kind == 'c' ? 3 : kind == 'm' ? 16 : 6, a.floats[fa]);
            ++fa;
            break;
        default: // an array
            floats(a.count[fa], a.floats[fa]);
            ++fa;
            break;
        }
    }
    if (list)
        params(*list);
    end();
}

void VxRibWriter::request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& list)
{
    write(id, args, VxRiRequest::of(id).params ? &list : nullptr);
}

void VxRibWriter::strs(int n, const char* const* values)
{
    out += " [";
    for (int k = 0; k < n; ++k) {
        if (k)
            out += ' ';
        // A null entry still prints as an empty string, keeping the array at n entries.
        appendString(out, values[k] ? values[k] : "");
    }
    out += ']';
}

void VxRibWriter::str(const char* text)
{
    out += ' ';
    appendString(out, text ? text : "");
}

void VxRibWriter::num(float value)
{
    out += ' ';
    appendFloat(out, value);
}

void VxRibWriter::num(int value)
{
    out += ' ';
    appendInt(out, value);
}

void VxRibWriter::floats(int n, const float* values)
{
    out += " [";
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        appendFloat(out, values[i]);
        // True at i = 1023, 2047 and so on, so the size is tested once per 1024 values. A block
        // given to the sink can therefore end inside an array.
        if ((i & 1023) == 1023)
            flushLarge();
    }
    out += ']';
}

void VxRibWriter::ints(int n, const int* values)
{
    out += " [";
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        appendInt(out, values[i]);
        if ((i & 1023) == 1023)
            flushLarge();
    }
    out += ']';
}

// A large array goes out while it is formatted, rather than growing the buffer to its size.
void VxRibWriter::flushLarge()
{
    if (sink && out.size() >= flushSize)
        flush();
}

void VxRibWriter::params(const VxRiParamList& list, std::string_view skip)
{
    for (int i = 0; i < list.size(); ++i) {
        const VxRiParam& p = list[i];
        // Compares the declared name, not the token as written; an empty skip leaves nothing out.
        if (!skip.empty() && p.decl.name == skip)
            continue;
        const VxRiStorage storage = p.decl.storage();
        if (storage == VxRiStorage::Pointer && pointers == Pointers::LeaveOut)
            continue;
        str(p.token);
        switch (storage) {
        case VxRiStorage::Float:
            // The count is in single floats, not elements: 8 points need a count of 24.
            floats(p.count, p.floats());
            break;
        case VxRiStorage::Integer:
            ints(p.count, p.ints());
            break;
        case VxRiStorage::String:
            out += " [";
            for (int k = 0; k < p.count; ++k) {
                if (k)
                    out += ' ';
                appendString(out, p.strings()[k] ? p.strings()[k] : "");
            }
            out += ']';
            break;
        case VxRiStorage::Pointer:
            out += " [";
            for (int k = 0; k < p.count; ++k) {
                if (k)
                    out += ' ';
                appendPointer(out, p.pointers()[k]);
            }
            out += ']';
            break;
        }
    }
}

void VxRibWriter::handle(VxRiLightHandle h)
{
    if (!h.text)
        return;
    // Numbered handles go out unquoted, so that the number 3 and the string "3" stay distinct when
    // read back.
    if (h.numbered) {
        out += ' ';
        out += h.text;
    } else {
        str(h.text);
    }
}

void VxRibWriter::declare(const char* name, const char* declaration)
{
    begin(VxRiReq::Declare);
    str(name);
    str(declaration);
    end();
}

void VxRibWriter::pixelFilter(VxRiFilterFunc function, float xwidth, float ywidth)
{
    const char* name = vxRiFilterName(function);
    // The filter is a positional argument and cannot be dropped alone, so the whole request gives
    // way to the comment.
    if (!name && pointers == Pointers::LeaveOut) {
        out += "# PixelFilter: unknown filter function left out\n";
        return;
    }
    begin(VxRiReq::PixelFilter);
    if (name) {
        str(name);
    } else {
        out += ' ';
        appendPointer(out, reinterpret_cast<const void*>(function));
    }
    num(xwidth);
    num(ywidth);
    end();
}

void VxRibWriter::worldBegin()
{
    ++worlds;
    write(VxRiReq::WorldBegin, VxRiArgs());
}

void VxRibWriter::worldEnd()
{
    --worlds;
    write(VxRiReq::WorldEnd, VxRiArgs());
}

void VxRibWriter::lightSource(const char* name, VxRiLightHandle h, const VxRiParamList& list)
{
    begin(VxRiReq::LightSource, &list);
    str(name);
    handle(h);
    // handle() has already printed the handle, and a reader adds "__handleid" again from a string
    // handle.
    params(list, "__handleid");
    end();
}

void VxRibWriter::illuminate(VxRiLightHandle h, int on)
{
    begin(VxRiReq::Illuminate);
    handle(h);
    num(on);
    end();
}

// The vertex count is not printed, as the RIB request has no place for it; it follows from the
// length of the parameter arrays.
void VxRibWriter::polygon(int, const VxRiParamList& list)
{
    begin(VxRiReq::Polygon, &list);
    params(list);
    end();
}

void VxRibWriter::pointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& list)
{
    // The call gives no length for verts, so it is the sum of the face sizes: nverts {4, 3} means
    // 7 indices.
    int corners = 0;
    for (int i = 0; i < npolys; ++i)
        corners += nverts[i];
    begin(VxRiReq::PointsPolygons, &list);
    ints(npolys, nverts);
    ints(corners, verts);
    params(list);
    end();
}

void VxRibWriter::pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                                        const VxRiParamList& list)
{
    // Lengths are found in two stages, since nverts has one entry per loop, not per polygon. A
    // square with a square hole plus a triangle has nloops {2, 1}, so 3 loops, and nverts {4, 4,
    // 3}, so 11 indices.
    int loops = 0;
    for (int i = 0; i < npolys; ++i)
        loops += nloops[i];
    int corners = 0;
    for (int i = 0; i < loops; ++i)
        corners += nverts[i];
    begin(VxRiReq::PointsGeneralPolygons, &list);
    ints(npolys, nloops);
    ints(loops, nverts);
    ints(corners, verts);
    params(list);
    end();
}

void VxRibWriter::subdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices, int ntags,
                                  const char* const* tags, const int* nargs, const int* intargs, const float* floatargs,
                                  const VxRiParamList& list)
{
    int corners = 0;
    for (int i = 0; i < nfaces; ++i)
        corners += nvertices[i];
    int nints = 0;
    int nfloats = 0;
    // nargs holds a pair for each tag, its integer count and then its float count. With two tags
    // and nargs {2, 1, 3, 0}, intargs has 5 values and floatargs 1.
    for (int i = 0; i < ntags; ++i) {
        nints += nargs[2 * i];
        nfloats += nargs[2 * i + 1];
    }
    begin(VxRiReq::SubdivisionMesh, &list);
    str(scheme);
    ints(nfaces, nvertices);
    ints(corners, vertices);
    strs(ntags, tags);
    ints(2 * ntags, nargs);
    ints(nints, intargs);
    floats(nfloats, floatargs);
    params(list);
    end();
}

void VxRibWriter::readArchive(const char* name, void* callback, const VxRiParamList& list)
{
    // Has to come before begin() for the same reason as the comment lines there.
    if (callback && pointers == Pointers::LeaveOut)
        out += "# ReadArchive: callback left out\n";
    begin(VxRiReq::ReadArchive, &list);
    str(name);
    if (callback && pointers == Pointers::PrintAddress) {
        out += ' ';
        appendPointer(out, callback);
    }
    params(list);
    end();
}
