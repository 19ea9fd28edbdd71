/*
 * Evaluates the expressions of conditional requests and lets only the requests of taken branches
 * through to the target behind. Parser computes the value while it reads the text, with no tree in
 * between, and asks a lookup for references. VxRiConditions supplies that lookup from the option
 * and attribute values it has recorded; it records them only while passing, or a skipped branch
 * could steer later tests. Branches stack up per IfBegin, apart from the saved attribute state
 * that blocks push and pop. A fault in an expression goes to the error sink and counts as false.
 */
#include "riconditions.h"

#include "rirequests.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace {

// The whole text has to be a number: "2.5" gives 2.5, while "2.5px" and the empty string give
// nothing, which makes a comparison fall back to text.
std::optional<double> asNumber(const VxRiCondValue& v)
{
    if (v.isNumber)
        return v.number;
    if (v.text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double n = std::strtod(v.text.c_str(), &end);
    // The first test catches text that holds no number, where strtod leaves end at the start; the
    // second catches characters left over after one.
    if (end == v.text.c_str() || *end != '\0')
        return std::nullopt;
    return n;
}

std::string asText(const VxRiCondValue& v)
{
    if (!v.isNumber)
        return v.text;
    char buffer[32];
    // Nine significant digits are enough to tell two different floats apart, and a small whole
    // number prints without a decimal point, so 3 becomes "3".
    std::snprintf(buffer, sizeof buffer, "%.9g", v.number);
    return buffer;
}

// The type decides, not the look: the number 0 is false, but the string "0" is true because it is
// not empty.
bool truth(const VxRiCondValue& v) { return v.isNumber ? v.number != 0 : !v.text.empty(); }

VxRiCondValue number(double n)
{
    VxRiCondValue v;
    v.isNumber = true;
    v.number = n;
    return v;
}

VxRiCondValue text(std::string s)
{
    VxRiCondValue v;
    v.text = std::move(s);
    return v;
}

// Recursive descent; the first fault found stops it.
class Parser
{
public:
    // Keeps references to both arguments, so the expression and the lookup must outlive the
    // parser.
    Parser(const std::string& s, const VxRiCondLookup& lookup) : s(s), lookup(lookup) {}

    // Parses from the loosest operator down, then insists that nothing but white space is left.
    // For 1 < 2 < 3 the comparison stops after 1 < 2, and the rest is reported as unexpected.
    std::optional<VxRiCondValue> whole()
    {
        VxRiCondValue v = disjunction();
        space();
        if (error.empty() && at < s.size())
            fail("unexpected \"" + s.substr(at) + "\"");
        if (!error.empty())
            return std::nullopt;
        return v;
    }

    std::string error;

private:
    const std::string& s;
    const VxRiCondLookup& lookup;
    size_t at = 0;

    // Keeps the first message only, since callers further up may add their own while the failed
    // parse unwinds.
    void fail(const std::string& why)
    {
        if (error.empty())
            error = why;
    }
    void space()
    {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at])))
            ++at;
    }
    // Skips white space, then consumes token only if it comes next. On a mismatch the position
    // stays at the next visible character, so the caller can try another token.
    bool eat(const char* token)
    {
        space();
        const size_t n = std::char_traits<char>::length(token);
        if (s.compare(at, n, token) != 0)
            return false;
        at += n;
        return true;
    }

    VxRiCondValue disjunction()
    {
        VxRiCondValue v = conjunction();
        while (error.empty() && eat("||")) {
            // The right side is parsed whatever the left one gave, because its text has to be
            // consumed and checked. With an operator the result is 1 or 0; a lone operand keeps
            // its own value and type.
            const VxRiCondValue r = conjunction();
            v = number(truth(v) || truth(r));
        }
        return v;
    }
    VxRiCondValue conjunction()
    {
        VxRiCondValue v = negation();
        while (error.empty() && eat("&&")) {
            // Parsed before truth(v) is looked at, for the same reason as in disjunction().
            // Calling negation() here makes && bind tighter than ||.
            const VxRiCondValue r = negation();
            v = number(truth(v) && truth(r));
        }
        return v;
    }
    VxRiCondValue negation()
    {
        space();
        // A "!" followed by "=" is not a negation. Since the operand is read by negation() and so
        // by comparison(), "!" covers a whole comparison: !1 == 2 means !(1 == 2) and is true.
        if (at + 1 < s.size() && s[at] == '!' && s[at + 1] != '=') {
            ++at;
            if (!deeper())
                return {};
            const VxRiCondValue v = number(!truth(negation()));
            --depth;
            return v;
        }
        return comparison();
    }
    // Nesting is bounded, so that no expression can exhaust the stack.
    int depth = 0;
    // Called once for each "(", "!" and argument list entered, and undone by --depth when that
    // part ends. On failure the count stays raised, which does no harm because the error ends the
    // parse.
    bool deeper()
    {
        if (++depth <= MaxDepth)
            return true;
        fail("nested deeper than " + std::to_string(MaxDepth) + " levels");
        return false;
    }
    static constexpr int MaxDepth = 64;
    // What match takes, so that a pattern's backtracking stays small.
    static constexpr size_t MaxMatch = 256;
    VxRiCondValue comparison()
    {
        const VxRiCondValue l = primary();
        if (error.empty() && eat("=~")) {
            // The pattern stands on the right here but comes first in matches(), hence the swapped
            // arguments.
            const VxRiCondValue r = primary();
            return error.empty() ? matches(r, l) : VxRiCondValue();
        }
        // Two-character operators come before their one-character beginnings; otherwise "<" would
        // match the start of "<=" and leave "=" as a bad operand.
        static const char* const operators[] = {"==", "!=", "<=", ">=", "<", ">"};
        for (const char* op : operators) {
            if (!error.empty() || !eat(op))
                continue;
            const VxRiCondValue r = primary();
            const std::optional<double> a = asNumber(l), b = asNumber(r);
            // Gives a negative, zero or positive order that all six operators share. "10" and "9"
            // compare as numbers, so "10" is greater; "10" and "9a" compare as text, so "10" is
            // less. An unset reference is empty text and therefore not equal to 0.
            const int order = a && b ? (*a < *b ? -1 : *a > *b ? 1 : 0) : asText(l).compare(asText(r));
            const std::string o = op;
            return number(o == "=="   ? order == 0
                          : o == "!=" ? order != 0
                          : o == "<=" ? order <= 0
                          : o == ">=" ? order >= 0
                          : o == "<"  ? order < 0
                                      : order > 0);
        }
        return l;
    }
    VxRiCondValue primary()
    {
        space();
        if (at >= s.size()) {
            fail("an operand is missing at the end");
            return {};
        }
        const char c = s[at];
        if (c == '(') {
            ++at;
            if (!deeper())
                return {};
            // Starts again at the loosest operator. The value passes through unchanged, so a
            // string in parentheses is still a string.
            VxRiCondValue v = disjunction();
            --depth;
            if (!eat(")"))
                fail("a \")\" is missing");
            return v;
        }
        if (c == '\'' || c == '"') {
            // There are no escapes: the string runs to the next quote of the same kind, and the
            // other kind may appear inside it, as in 'a "b" c'.
            const size_t end = s.find(c, at + 1);
            if (end == std::string::npos) {
                fail("a string is not closed");
                return {};
            }
            VxRiCondValue v = text(s.substr(at + 1, end - at - 1));
            at = end + 1;
            return v;
        }
        if (c == '$') {
            ++at;
            const bool braced = at < s.size() && s[at] == '{';
            // Adds one for an opening brace and nothing without it. In ${user:size} the name
            // starts after the brace and stops at "}", which is not a name character.
            at += braced;
            const size_t start = at;
            while (at < s.size() &&
                   (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '_' || s[at] == ':' || s[at] == '.'))
                ++at;
            const std::string name = s.substr(start, at - start);
            if (name.empty() || (braced && !eat("}"))) {
                fail("a reference has no name");
                return {};
            }
            std::optional<VxRiCondValue> v = lookup ? lookup(name) : std::nullopt;
            // Must be recorded here, because an unset reference and one set to an empty string
            // give the same value; defined() reads the difference from this flag.
            referenceSet = v.has_value();
            return v ? *v : VxRiCondValue();
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+') {
            char* end = nullptr;
            const double n = std::strtod(s.c_str() + at, &end);
            if (end == s.c_str() + at) {
                fail("\"" + s.substr(at) + "\" is not a number");
                return {};
            }
            // Continues right after the characters strtod used, so the sign, fraction and exponent
            // belong to the number.
            at = size_t(end - s.c_str());
            return number(n);
        }
        if (std::isalpha(static_cast<unsigned char>(c)))
            return call();
        fail("unexpected \"" + s.substr(at) + "\"");
        return {};
    }
    VxRiCondValue call()
    {
        const size_t start = at;
        while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '_'))
            ++at;
        const std::string name = s.substr(start, at - start);
        if (name != "concat" && name != "match" && name != "defined") {
            fail("unknown word \"" + name + "\"");
            return {};
        }
        if (!eat("(")) {
            fail(name + " needs \"(\"");
            return {};
        }
        // Handled ahead of the general arguments because it needs to know whether the reference is
        // set, not its value. Hence it accepts a bare reference and no larger expression.
        if (name == "defined") {
            space();
            if (at >= s.size() || s[at] != '$') {
                fail("defined takes a reference");
                return {};
            }
            primary();
            const bool set = referenceSet;
            if (error.empty() && !eat(")"))
                fail("defined needs \")\"");
            return number(set);
        }
        std::vector<VxRiCondValue> args;
        if (!deeper())
            return {};
        // Trying ")" first allows an empty list, so concat() gives the empty string.
        if (!eat(")")) {
            do
                args.push_back(disjunction());
            while (error.empty() && eat(","));
            if (error.empty() && !eat(")"))
                fail(name + " needs \")\"");
        }
        --depth;
        if (!error.empty())
            return {};
        if (name == "concat") {
            std::string joined;
            // Numbers are joined in their text form: concat("v", 2) gives "v2".
            for (const VxRiCondValue& a : args)
                joined += asText(a);
            return text(joined);
        }
        if (args.size() != 2) {
            fail("match takes a pattern and a string");
            return {};
        }
        return matches(args[0], args[1]);
    }
    bool referenceSet = false; // whether the last reference read names something set
    // match(pattern, subject) and subject =~ pattern.
    VxRiCondValue matches(const VxRiCondValue& p, const VxRiCondValue& subject)
    {
        const std::string pattern = asText(p), text = asText(subject);
        if (pattern.size() > MaxMatch || text.size() > MaxMatch) {
            fail("a match takes at most " + std::to_string(MaxMatch) + " characters of pattern and of string");
            return {};
        }
        try {
            // Searches anywhere in the string, so "ar" matches "bar"; a pattern needs ^ and $ to
            // cover all of it. Both building the pattern and searching can throw regex_error, and
            // both end up in the handler below.
            return number(std::regex_search(text, std::regex(pattern)));
        } catch (const std::regex_error&) {
            fail("\"" + pattern + "\" is not a regular expression");
            return {};
        }
    }
};

} // namespace

// error is overwritten in either case and ends up empty on success.
std::optional<bool> vxRiEvaluateCondition(const std::string& expression, const VxRiCondLookup& lookup,
                                          std::string& error)
{
    Parser parser(expression, lookup);
    const std::optional<VxRiCondValue> v = parser.whole();
    error = parser.error;
    if (!v)
        return std::nullopt;
    return truth(*v);
}

// Holds target by reference, so it must outlive this object. The error sink may be empty and is
// tested before each use.
VxRiConditions::VxRiConditions(VxRiTarget& target, VxRiErrorSink errors) : target(target), errors(std::move(errors)) {}

// The innermost branch is enough: one begun inside a skipped branch is recorded as not passing and
// can never become passing.
bool VxRiConditions::passing() const { return branches.empty() || branches.back().passing; }

// Stores each parameter under "name:parameter", the key that test() looks up. Only the first value
// of an array is kept, and a later request replaces an earlier value. Parameters without values
// and pointers are passed over, leaving what was stored before.
void VxRiConditions::keep(Values& values, const char* name, const VxRiParamList& params)
{
    const std::string prefix = std::string(name ? name : "") + ":";
    for (int i = 0; i < params.size(); ++i) {
        const VxRiParam& p = params[i];
        if (p.count < 1)
            continue;
        VxRiCondValue v;
        switch (p.decl.storage()) {
        case VxRiStorage::Float:
            v = number(p.floats()[0]);
            break;
        case VxRiStorage::Integer:
            v = number(p.ints()[0]);
            break;
        case VxRiStorage::String:
            v = text(p.strings()[0] ? p.strings()[0] : "");
            break;
        case VxRiStorage::Pointer:
            continue;
        }
        values[prefix + std::string(p.decl.name)] = std::move(v);
    }
}

bool VxRiConditions::test(const char* request, const char* expression)
{
    const std::string e = expression ? expression : "";
    const VxRiCondLookup lookup = [this](const std::string& name) -> std::optional<VxRiCondValue> {
        if (name == "Frame")
            return number(frameNumber);
        auto find = [&](const Values& values, const std::string& key) -> std::optional<VxRiCondValue> {
            auto it = values.find(key);
            return it == values.end() ? std::nullopt : std::optional<VxRiCondValue>(it->second);
        };
        // The prefix is cut off before the search: $Option:user:size looks for "user:size" among
        // the options only.
        if (name.rfind("Option:", 0) == 0)
            return find(options, name.substr(7));
        if (name.rfind("Attribute:", 0) == 0)
            return find(attributes, name.substr(10));
        // Without a prefix an attribute hides an option of the same key.
        if (std::optional<VxRiCondValue> v = find(attributes, name))
            return v;
        return find(options, name);
    };
    std::string error;
    const std::optional<bool> result = vxRiEvaluateCondition(e, lookup, error);
    // A malformed expression yields false, so the branch is not marked as taken and a later ElseIf
    // or Else can still be.
    if (!result && errors)
        errors(VI_E_SYNTAX, VI_E_ERROR,
               (std::string(request) + ": cannot read the expression \"" + e + "\": " + error +
                "; the branch is not taken")
                   .c_str());
    return result.value_or(false);
}

// Saves the attributes alone. The frame flag is false, so pop() leaves the options and the frame
// number as they are then.
void VxRiConditions::push() { saved.push_back({attributes, {}, false, frameNumber}); }

void VxRiConditions::pop()
{
    // An end without a begin leaves the state untouched; the request itself is still passed on by
    // the callers.
    if (saved.empty())
        return;
    attributes = std::move(saved.back().attributes);
    // Only FrameBegin saved options, so option changes made inside other blocks last beyond them.
    if (saved.back().frame) {
        options = std::move(saved.back().options);
        frameNumber = saved.back().frameNumber;
    }
    saved.pop_back();
}

void VxRiConditions::request(VxRiReq id, const VxRiArgs& args, const VxRiParamList& params)
{
    auto unmatched = [&] {
        if (errors)
            errors(VI_E_NESTING, VI_E_ERROR,
                   (std::string(VxRiRequest::of(id).name) + ": no matching IfBegin, ignored").c_str());
    };
    switch (id) {
    case VxRiReq::IfBegin:
        // An IfBegin inside a skipped branch is still pushed, so that its IfEnd finds its own
        // entry. Its expression is not evaluated.
        if (!passing())
            branches.push_back({false, true, false, false});
        else {
            const bool yes = test("IfBegin", args.s[0]);
            branches.push_back({true, yes, yes, false});
        }
        return;
    case VxRiReq::ElseIf:
    case VxRiReq::Else: {
        if (branches.empty())
            return unmatched();
        Branch& b = branches.back();
        if (b.elseSeen && errors)
            errors(VI_E_NESTING, VI_E_ERROR,
                   (std::string(VxRiRequest::of(id).name) + ": after Else, its branch is not taken").c_str());
        // Worked out before elseSeen is updated, so that the first Else is not shut out by itself.
        // After IfBegin false and ElseIf true, taken is set and a following Else stays closed.
        const bool open = b.parentPassing && !b.taken && !b.elseSeen;
        // The expression is evaluated only when the branch could be taken, so a malformed one
        // after a taken branch is not reported.
        b.passing = open && (id == VxRiReq::Else || test("ElseIf", args.s[0]));
        b.taken = b.taken || b.passing;
        b.elseSeen = b.elseSeen || id == VxRiReq::Else;
        return;
    }
    case VxRiReq::IfEnd:
        if (branches.empty())
            return unmatched();
        branches.pop_back();
        return;
    default:
        break;
    }
    // Comes after the conditional requests, which must be tracked even while skipping.
    if (!passing())
        return;
    if (id == VxRiReq::FrameBegin) {
        // Saves the outer frame number before it is replaced, so that pop() can bring it back.
        saved.push_back({attributes, options, true, frameNumber});
        frameNumber = args.i[0];
    } else if (id == VxRiReq::FrameEnd || id == VxRiReq::ObjectEnd) {
        pop();
    } else if (id == VxRiReq::ObjectBegin) {
        push(); // an object's definition is an attribute block
    }
    // Goes through the table, so that a request with its own method reaches that method in the
    // target and not just request().
    VxRiRequest::of(id).call(target, args, params);
}

void VxRiConditions::option(const char* name, const VxRiParamList& params)
{
    // These overrides do not pass through request() above, so each has to make this test itself,
    // before it changes any state.
    if (!passing())
        return;
    keep(options, name, params);
    target.option(name, params);
}

void VxRiConditions::attribute(const char* name, const VxRiParamList& params)
{
    if (!passing())
        return;
    keep(attributes, name, params);
    target.attribute(name, params);
}

void VxRiConditions::attributeBegin()
{
    if (!passing())
        return;
    // Saved before the call, so attribute values recorded inside the block are dropped by the
    // matching attributeEnd().
    push();
    target.attributeBegin();
}

void VxRiConditions::attributeEnd()
{
    if (!passing())
        return;
    pop();
    target.attributeEnd();
}

void VxRiConditions::worldBegin()
{
    if (!passing())
        return;
    // A world scopes attributes like an attribute block; options set inside it stay.
    push();
    target.worldBegin();
}

void VxRiConditions::worldEnd()
{
    if (!passing())
        return;
    pop();
    target.worldEnd();
}
