#pragma once

// IfBegin, ElseIf, Else and IfEnd: a target in front of another that passes
// on only the requests of the branches taken, so that nothing of the others
// reaches it. It keeps what the expressions read: the frame number, and the
// values of Option and Attribute requests (attributes scoped by the
// attribute, world, object and frame blocks).
//
// Expressions: numbers, quoted strings ('...' or "..."), references
// ($Frame, $Option:name:param, $Attribute:name:param, and $name:param for
// the attribute if set, else the option), == != < <= > >=, && || !,
// parentheses, concat(a, ...), match("regex", string), string =~ "regex"
// and defined($reference). A reference to
// nothing set is the empty string. Two operands compare as numbers when both
// read as numbers, else as strings; a value is true when it is a number other
// than 0 or a string that is not empty.

#include "rierrors.h"
#include "ritarget.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct VxRiCondValue
{
    bool isNumber = false;
    double number = 0;
    std::string text;
};

// What a reference names (without its "$"), or nothing when unset.
using VxRiCondLookup = std::function<std::optional<VxRiCondValue>(const std::string& name)>;

// The value of expression as a truth value; nothing, with error saying why, when it is malformed.
VX3DELIGHT_EXPORT std::optional<bool> vxRiEvaluateCondition(const std::string& expression, const VxRiCondLookup& lookup,
                                                            std::string& error);

class VX3DELIGHT_EXPORT VxRiConditions : public VxRiTarget
{
public:
    VxRiConditions(VxRiTarget& target, VxRiErrorSink errors = VxRiErrorSink());

    // Outside every branch not taken.
    bool passing() const;

    void declare(const char* name, const char* declaration) override;
    void option(const char* name, const VxRiParamList& params) override;
    void attribute(const char* name, const VxRiParamList& params) override;
    void attributeBegin() override;
    void attributeEnd() override;
    void transformBegin() override;
    void transformEnd() override;
    void identity() override;
    void transform(const float m[4][4]) override;
    void concatTransform(const float m[4][4]) override;
    void translate(float dx, float dy, float dz) override;
    void rotate(float angle, float dx, float dy, float dz) override;
    void scale(float sx, float sy, float sz) override;
    void coordinateSystem(const char* space) override;
    void format(int xres, int yres, float aspect) override;
    void screenWindow(float left, float right, float bottom, float top) override;
    void clipping(float hither, float yon) override;
    void cropWindow(float xmin, float xmax, float ymin, float ymax) override;
    void projection(const char* name, const VxRiParamList& params) override;
    void pixelSamples(float xsamples, float ysamples) override;
    void pixelFilter(VxRiFilterFunc function, float xwidth, float ywidth) override;
    void exposure(float gain, float gamma) override;
    void shadingRate(float size) override;
    void shutter(float open, float close) override;
    void sides(int sides) override;
    void hider(const char* name, const VxRiParamList& params) override;
    void display(const char* name, const char* type, const char* mode, const VxRiParamList& params) override;
    void imager(const char* name, const VxRiParamList& params) override;
    void camera(const char* name, const VxRiParamList& params) override;
    void worldBegin() override;
    void worldEnd() override;
    void lightSource(const char* name, VxRiLightHandle handle, const VxRiParamList& params) override;
    void illuminate(VxRiLightHandle handle, int on) override;
    void surface(const char* name, const VxRiParamList& params) override;
    void color(const float rgb[3]) override;
    void opacity(const float rgb[3]) override;
    void motionBegin(int n, const float* times) override;
    void motionEnd() override;
    void sphere(float radius, float zmin, float zmax, float thetamax, const VxRiParamList& params) override;
    void polygon(int nvertices, const VxRiParamList& params) override;
    void pointsPolygons(int npolys, const int* nverts, const int* verts, const VxRiParamList& params) override;
    void pointsGeneralPolygons(int npolys, const int* nloops, const int* nverts, const int* verts,
                               const VxRiParamList& params) override;
    void subdivisionMesh(const char* scheme, int nfaces, const int* nvertices, const int* vertices, int ntags,
                         const char* const* tags, const int* nargs, const int* intargs, const float* floatargs,
                         const VxRiParamList& params) override;
    void readArchive(const char* name, void* callback, const VxRiParamList& params) override;
    void editBegin(const char* kind, const VxRiParamList& params) override;
    void editEnd() override;
    void editWorldBegin(const char* name, const VxRiParamList& params) override;
    void editWorldEnd() override;
    void request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params) override;

private:
    struct Branch
    {
        bool parentPassing = true;
        bool taken = false; // a branch of this IfBegin has been taken
        bool passing = false;
        bool elseSeen = false;
    };
    using Values = std::map<std::string, VxRiCondValue>;

    void keep(Values& values, const char* name, const VxRiParamList& params);
    bool test(const char* request, const char* expression);
    void push();
    void pop();

    VxRiTarget& target;
    VxRiErrorSink errors;
    std::vector<Branch> branches;
    Values options;
    Values attributes;
    struct Saved
    {
        Values attributes;
        Values options; // a frame's
        bool frame = false;
        int frameNumber = 0;
    };
    std::vector<Saved> saved;
    int frameNumber = 0;
};
