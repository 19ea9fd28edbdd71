#pragma once

// Prints requests as standard ASCII RIB, one request per line. The same
// formatter serves RIB files and the call trace; they differ only in what
// happens to pointers (callbacks), which RIB cannot carry.
//
// Format: request name, then its arguments separated by one space; arrays in
// brackets; strings quoted, with \" \\ \n \t escaped and other control
// characters as three-digit octal (\033); floats in the shortest form that
// reads back to the same bits (std::to_chars, independent of the locale);
// parameters as "token" [values] with the token as the caller wrote it.
//
// Pointers: in LeaveOut mode a pointer parameter is dropped and a comment line
// `# Request: callback parameter "token" left out` goes before the request; an
// unknown pixel filter becomes the comment `# PixelFilter: unknown filter
// function left out`; a ReadArchive callback gets a comment too. In
// PrintAddress mode a pointer is printed as 0x followed by its address in
// lower-case hexadecimal without leading zeros (null is 0x0): a parameter as
// "function" [0x55d0c0a0f2b0], an unknown filter in place of the filter name,
// a ReadArchive callback after the archive name.

#include "rirequests.h"
#include "ritarget.h"

#include <functional>
#include <string>

class VX3DELIGHT_EXPORT VxRibWriter : public VxRiTarget
{
public:
    enum class Pointers { LeaveOut, PrintAddress };
    // Receives the text when the buffer fills and on flush().
    using Sink = std::function<void(const char* data, size_t size)>;

    explicit VxRibWriter(Pointers pointers, Sink sink = Sink());
    ~VxRibWriter() override;

    // "##RenderMan RIB" and the version line, which start a file.
    void writeHeader();
    void writeComment(std::string_view text);
    void flush();
    // Text written and not yet flushed; the trace takes its lines from here.
    std::string& buffer() { return out; }

    static void appendString(std::string& out, std::string_view text);
    static void appendFloat(std::string& out, float value);
    static void appendInt(std::string& out, int value);
    static void appendPointer(std::string& out, const void* pointer);

    // The requests whose text is not their shape's alone; every other one reaches request().
    void declare(const char* name, const char* declaration) override;
    void pixelFilter(VxRiFilterFunc function, float xwidth, float ywidth) override;
    void worldBegin() override;
    void worldEnd() override;
    void lightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params) override;
    void illuminate(VxRiLightHandle handle, int on) override;
    void polygon(int nvertices, const VxRiParamList& params) override;
    void pointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& params) override;
    void pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                               const VxRiParamList& params) override;
    void subdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices, int ntags,
                         const char* const* tags, const int* nargs, const int* intargs, const float* floatargs,
                         const VxRiParamList& params) override;
    void readArchive(const char* name, void* callback, const VxRiParamList& params) override;
    void request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params) override;

    // Worlds begun and not yet ended.
    int openWorlds() const { return worlds; }

private:
    int worlds = 0;
    void begin(VxRiReq id, const VxRiParamList* params = nullptr);
    void end();
    void write(VxRiReq id, const VxRiArgs& args, const VxRiParamList* params = nullptr);
    void str(const char* text);
    void strs(int n, const char* const* values);
    void num(float value);
    void num(int value);
    void floats(int n, const float* values);
    void ints(int n, const int* values);
    void flushLarge();
    void params(const VxRiParamList& params, std::string_view skip = std::string_view());
    void handle(VxRiLightHandle handle);

    Pointers pointers;
    Sink sink;
    std::string out;
};
