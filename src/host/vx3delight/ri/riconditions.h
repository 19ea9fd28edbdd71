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

    // These keep what the expressions read; every other request reaches request().
    void option(const char* name, const VxRiParamList& params) override;
    void attribute(const char* name, const VxRiParamList& params) override;
    void attributeBegin() override;
    void attributeEnd() override;
    void worldBegin() override;
    void worldEnd() override;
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
