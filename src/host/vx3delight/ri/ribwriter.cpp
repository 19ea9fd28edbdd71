#include "ribwriter.h"

#include "rifilters.h"

#include <charconv>
#include <cstdint>

namespace {

// Big enough that a file write is rare, small enough to stay in cache.
constexpr size_t flushSize = 1 << 16;

} // namespace

VxRiTarget::~VxRiTarget() = default;

VxRibWriter::VxRibWriter(Pointers pointers, Sink sink) : pointers(pointers), sink(std::move(sink))
{
    out.reserve(flushSize + 4096);
}

VxRibWriter::~VxRibWriter() = default;

void VxRibWriter::writeHeader() { out += "##RenderMan RIB\nversion 3.04\n"; }

void VxRibWriter::writeComment(std::string_view text)
{
    out += "# ";
    for (char c : text)
        out += c == '\n' ? ' ' : c;
    out += '\n';
}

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

void VxRibWriter::begin(const char* request, const VxRiParamList* list)
{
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

void VxRibWriter::bare(const char* request)
{
    begin(request);
    end();
}

void VxRibWriter::named(const char* request, const char* name, const VxRiParamList& list)
{
    begin(request, &list);
    str(name);
    params(list);
    end();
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
        if (!skip.empty() && p.decl.name == skip)
            continue;
        const VxRiStorage storage = p.decl.storage();
        if (storage == VxRiStorage::Pointer && pointers == Pointers::LeaveOut)
            continue;
        str(p.token);
        switch (storage) {
        case VxRiStorage::Float:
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
    if (h.numbered) {
        out += ' ';
        out += h.text;
    } else {
        str(h.text);
    }
}

void VxRibWriter::declare(const char* name, const char* declaration)
{
    begin("Declare");
    str(name);
    str(declaration);
    end();
}

void VxRibWriter::option(const char* name, const VxRiParamList& list) { named("Option", name, list); }
void VxRibWriter::attribute(const char* name, const VxRiParamList& list) { named("Attribute", name, list); }
void VxRibWriter::attributeBegin() { bare("AttributeBegin"); }
void VxRibWriter::attributeEnd() { bare("AttributeEnd"); }
void VxRibWriter::transformBegin() { bare("TransformBegin"); }
void VxRibWriter::transformEnd() { bare("TransformEnd"); }
void VxRibWriter::identity() { bare("Identity"); }

void VxRibWriter::transform(const float m[4][4])
{
    begin("Transform");
    floats(16, &m[0][0]);
    end();
}

void VxRibWriter::concatTransform(const float m[4][4])
{
    begin("ConcatTransform");
    floats(16, &m[0][0]);
    end();
}

void VxRibWriter::translate(float dx, float dy, float dz)
{
    begin("Translate");
    num(dx);
    num(dy);
    num(dz);
    end();
}

void VxRibWriter::rotate(float angle, float dx, float dy, float dz)
{
    begin("Rotate");
    num(angle);
    num(dx);
    num(dy);
    num(dz);
    end();
}

void VxRibWriter::scale(float sx, float sy, float sz)
{
    begin("Scale");
    num(sx);
    num(sy);
    num(sz);
    end();
}

void VxRibWriter::coordinateSystem(const char* space)
{
    begin("CoordinateSystem");
    str(space);
    end();
}

void VxRibWriter::format(int xres, int yres, float aspect)
{
    begin("Format");
    num(xres);
    num(yres);
    num(aspect);
    end();
}

void VxRibWriter::screenWindow(float left, float right, float bottom, float top)
{
    begin("ScreenWindow");
    num(left);
    num(right);
    num(bottom);
    num(top);
    end();
}

void VxRibWriter::clipping(float hither, float yon)
{
    begin("Clipping");
    num(hither);
    num(yon);
    end();
}

void VxRibWriter::cropWindow(float xmin, float xmax, float ymin, float ymax)
{
    begin("CropWindow");
    num(xmin);
    num(xmax);
    num(ymin);
    num(ymax);
    end();
}

void VxRibWriter::projection(const char* name, const VxRiParamList& list) { named("Projection", name, list); }

void VxRibWriter::pixelSamples(float xsamples, float ysamples)
{
    begin("PixelSamples");
    num(xsamples);
    num(ysamples);
    end();
}

void VxRibWriter::pixelFilter(VxRiFilterFunc function, float xwidth, float ywidth)
{
    const char* name = vxRiFilterName(function);
    if (!name && pointers == Pointers::LeaveOut) {
        out += "# PixelFilter: unknown filter function left out\n";
        return;
    }
    begin("PixelFilter");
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

void VxRibWriter::exposure(float gain, float gamma)
{
    begin("Exposure");
    num(gain);
    num(gamma);
    end();
}

void VxRibWriter::shadingRate(float size)
{
    begin("ShadingRate");
    num(size);
    end();
}

void VxRibWriter::shutter(float open, float close)
{
    begin("Shutter");
    num(open);
    num(close);
    end();
}

void VxRibWriter::sides(int value)
{
    begin("Sides");
    num(value);
    end();
}

void VxRibWriter::hider(const char* name, const VxRiParamList& list) { named("Hider", name, list); }

void VxRibWriter::display(const char* name, const char* type, const char* mode, const VxRiParamList& list)
{
    begin("Display", &list);
    str(name);
    str(type);
    str(mode);
    params(list);
    end();
}

void VxRibWriter::imager(const char* name, const VxRiParamList& list) { named("Imager", name, list); }
void VxRibWriter::camera(const char* name, const VxRiParamList& list) { named("Camera", name, list); }
void VxRibWriter::worldBegin()
{
    ++worlds;
    bare("WorldBegin");
}

void VxRibWriter::worldEnd()
{
    --worlds;
    bare("WorldEnd");
}

void VxRibWriter::lightSource(const char* name, VxRiLightHandle h, const VxRiParamList& list)
{
    begin("LightSource", &list);
    str(name);
    handle(h);
    params(list, "__handleid");
    end();
}

void VxRibWriter::illuminate(VxRiLightHandle h, int on)
{
    begin("Illuminate");
    handle(h);
    num(on);
    end();
}

void VxRibWriter::surface(const char* name, const VxRiParamList& list) { named("Surface", name, list); }

void VxRibWriter::color(const float rgb[3])
{
    begin("Color");
    floats(3, rgb);
    end();
}

void VxRibWriter::opacity(const float rgb[3])
{
    begin("Opacity");
    floats(3, rgb);
    end();
}

void VxRibWriter::motionBegin(int n, const float* times)
{
    begin("MotionBegin");
    floats(n, times);
    end();
}

void VxRibWriter::motionEnd() { bare("MotionEnd"); }

void VxRibWriter::sphere(float radius, float zmin, float zmax, float thetamax, const VxRiParamList& list)
{
    begin("Sphere", &list);
    num(radius);
    num(zmin);
    num(zmax);
    num(thetamax);
    params(list);
    end();
}

void VxRibWriter::polygon(int, const VxRiParamList& list)
{
    begin("Polygon", &list);
    params(list);
    end();
}

void VxRibWriter::pointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& list)
{
    int corners = 0;
    for (int i = 0; i < npolys; ++i)
        corners += nverts[i];
    begin("PointsPolygons", &list);
    ints(npolys, nverts);
    ints(corners, verts);
    params(list);
    end();
}

void VxRibWriter::pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                                        const VxRiParamList& list)
{
    int loops = 0;
    for (int i = 0; i < npolys; ++i)
        loops += nloops[i];
    int corners = 0;
    for (int i = 0; i < loops; ++i)
        corners += nverts[i];
    begin("PointsGeneralPolygons", &list);
    ints(npolys, nloops);
    ints(loops, nverts);
    ints(corners, verts);
    params(list);
    end();
}

void VxRibWriter::subdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices,
                                  int ntags, const char* const* tags, const int* nargs, const int* intargs,
                                  const float* floatargs, const VxRiParamList& list)
{
    int corners = 0;
    for (int i = 0; i < nfaces; ++i)
        corners += nvertices[i];
    int nints = 0;
    int nfloats = 0;
    for (int i = 0; i < ntags; ++i) {
        nints += nargs[2 * i];
        nfloats += nargs[2 * i + 1];
    }
    begin("SubdivisionMesh", &list);
    str(scheme);
    ints(nfaces, nvertices);
    ints(corners, vertices);
    out += " [";
    for (int i = 0; i < ntags; ++i) {
        if (i)
            out += ' ';
        appendString(out, tags[i] ? tags[i] : "");
    }
    out += ']';
    ints(2 * ntags, nargs);
    ints(nints, intargs);
    floats(nfloats, floatargs);
    params(list);
    end();
}

void VxRibWriter::readArchive(const char* name, void* callback, const VxRiParamList& list)
{
    if (callback && pointers == Pointers::LeaveOut)
        out += "# ReadArchive: callback left out\n";
    begin("ReadArchive", &list);
    str(name);
    if (callback && pointers == Pointers::PrintAddress) {
        out += ' ';
        appendPointer(out, callback);
    }
    params(list);
    end();
}

void VxRibWriter::editBegin(const char* kind, const VxRiParamList& list) { named("EditBegin", kind, list); }
void VxRibWriter::editEnd() { bare("EditEnd"); }

void VxRibWriter::editWorldBegin(const char* name, const VxRiParamList& list)
{
    named("EditWorldBegin", name, list);
}

void VxRibWriter::editWorldEnd() { bare("EditWorldEnd"); }
