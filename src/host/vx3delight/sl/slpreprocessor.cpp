#include "slpreprocessor.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr int maxIncludeDepth = 64;
constexpr int maxErrors = 20;
// Far beyond what shaders use: a macro's expansion in another's argument in another's...
constexpr int maxExpansionDepth = 200;
// About 30 MB of tokens, and a second of work in a sanitized build; the standard
// shaders expand to a few thousand.
constexpr size_t maxExpansionTokens = size_t(1) << 19;
constexpr int maxConditionDepth = 200;

bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool identChar(char c) { return identStart(c) || digit(c); }

// Tried before the single characters, so "<=" becomes one token and not "<" followed by "=". All
// entries have the same length, so at most one matches and their order does not matter.
const char* const twoCharPuncts[] = {"+=", "-=", "*=", "/=", "==", "!=", "<=", ">=", "&&", "||", "##", "<<", ">>"};
const char oneCharPuncts[] = "+-*/^.=<>!?:;,(){}[]#%&|~";

bool readFile(const std::string& path, std::string& text)
{
    std::error_code ec;
    // On some platforms a directory can be opened as a stream and fails only on reading, so it is
    // turned away first.
    if (fs::is_directory(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // An empty file inserts nothing and sets the failbit of s, but str() is still an empty string,
    // so the read counts as a success.
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// Integer arithmetic of #if, over tokens that are numbers and punctuators only.
class ConditionParser
{
public:
    ConditionParser(const std::vector<VxSlToken>& t) : t(t) {}

    // Success needs the whole input consumed: for "1 2" the parse stops with pos at 1 of 2 tokens
    // and returns false. v may hold a partial result then.
    bool parse(long long& v)
    {
        v = ternary();
        return ok && pos == t.size();
    }

private:
    bool is(const char* p) const { return pos < t.size() && vxSlIs(t[pos], p); }
    bool take(const char* p)
    {
        if (!is(p))
            return false;
        ++pos;
        return true;
    }

    // Nesting deeper than any condition needs would only exhaust the stack.
    bool enter()
    {
        if (++depth <= maxConditionDepth)
            return true;
        ok = false;
        pos = t.size();
        return false;
    }
    struct Leave
    {
        int& depth;
        ~Leave() { --depth; }
    };

    long long ternary()
    {
        const Leave leave{depth};
        if (!enter())
            return 0;
        const long long c = binary(0);
        if (!take("?"))
            return c;
        const long long a = ternary();
        if (!take(":"))
            ok = false;
        const long long b = ternary();
        return c ? a : b;
    }

    // Precedence climbing: a level reads its operands from the next tighter level and folds them
    // from the left. For 7 - 2 - 1 the level of "+" and "-" holds 7, then 5, then 4. Both operands
    // are always computed, for "||" and "&&" too.
    long long binary(int level)
    {
        // Ordered from loosest to tightest binding; the index is the level, and the level past the
        // end is unary.
        static const std::vector<std::vector<const char*>> levels = {
            {"||"},       {"&&"},     {"|"},          {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
            {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
        if (level == int(levels.size()))
            return unary();
        long long v = binary(level + 1);
        for (;;) {
            const char* op = nullptr;
            for (const char* o : levels[size_t(level)])
                if (is(o))
                    op = o;
            if (!op)
                return v;
            ++pos;
            const long long r = binary(level + 1);
            const std::string o = op;
            if (o == "||")
                v = v || r;
            else if (o == "&&")
                v = v && r;
            else if (o == "|")
                v |= r;
            else if (o == "^")
                v ^= r;
            else if (o == "&")
                v &= r;
            else if (o == "==")
                v = v == r;
            else if (o == "!=")
                v = v != r;
            else if (o == "<")
                v = v < r;
            else if (o == ">")
                v = v > r;
            else if (o == "<=")
                v = v <= r;
            else if (o == ">=")
                v = v >= r;
            else if (o == "<<")
                v = r >= 0 && r < 63 ? (long long)((unsigned long long)v << r) : 0;
            else if (o == ">>")
                v = r >= 0 && r < 63 ? v >> r : 0;
            else if (o == "+")
                v = (long long)((unsigned long long)v + (unsigned long long)r);
            else if (o == "-")
                v = (long long)((unsigned long long)v - (unsigned long long)r);
            else if (o == "*")
                v = (long long)((unsigned long long)v * (unsigned long long)r);
            else if (r == 0 || (v == -v - 1 && r == -1)) {
                ok = false;
                // Lets evaluate tell a zero divisor from a malformed expression. The result is set
                // to 0 so that parsing can go on to the end.
                divideByZero = r == 0;
                v = 0;
            } else {
                v = o == "/" ? v / r : v % r;
            }
        }
    }

    long long unary()
    {
        const Leave leave{depth};
        if (!enter())
            return 0;
        if (take("-"))
            return (long long)(0ull - (unsigned long long)unary());
        if (take("+"))
            return unary();
        if (take("!"))
            return !unary();
        if (take("~"))
            return ~unary();
        if (take("(")) {
            const long long v = ternary();
            if (!take(")"))
                ok = false;
            return v;
        }
        if (pos < t.size() && t[pos].kind == VxSlToken::Number) {
            const std::string& s = t[pos++].text;
            if (s.find_first_of(".eE") != std::string::npos && s.find_first_of("xX") == std::string::npos) {
                const double d = std::strtod(s.c_str(), nullptr);
                // A value beyond the integers' range is clamped, as converting it would be undefined.
                return d >= 9.2e18 ? LLONG_MAX : d <= -9.2e18 ? LLONG_MIN : d == d ? (long long)d : 0;
            }
            return std::strtoll(s.c_str(), nullptr, 0);
        }
        ok = false;
        return 0;
    }

    // Held by reference, so the token vector must outlive the parser.
    const std::vector<VxSlToken>& t;
    size_t pos = 0;
    bool ok = true;
    int depth = 0;

public:
    bool divideByZero = false;
};

} // namespace

VxSlPreprocessor::VxSlPreprocessor(std::vector<std::string> includeDirs, VxSlErrorSink errors)
    : includeDirs(std::move(includeDirs)), errors(std::move(errors))
{}

// The value is lexed with file index -1, as it belongs to no entry of files. lex ends its output
// with an End token, which must not become part of the body. An empty value gives a macro that
// expands to nothing, and an existing macro of that name is replaced.
void VxSlPreprocessor::define(const std::string& name, const std::string& value)
{
    Macro m;
    lex(-1, value, m.body);
    m.body.pop_back();
    macros[name] = std::move(m);
}

void VxSlPreprocessor::error(const VxSlLocation& at, const std::string& message)
{
    failed = true;
    if (stopped)
        return;
    if (errors)
        errors(at, message);
    if (++errorCount >= maxErrors)
        stop(at, "too many errors, stopping");
}

void VxSlPreprocessor::stop(const VxSlLocation& at, const std::string& message)
{
    if (!stopped && errors)
        errors(at, message);
    failed = stopped = true;
}

bool VxSlPreprocessor::spend(size_t tokens, const VxSlLocation& at)
{
    if (tokens <= expansionBudget) {
        expansionBudget -= tokens;
        return true;
    }
    stop(at, "macro expansion too large (more than " + std::to_string(maxExpansionTokens) + " tokens)");
    return false;
}

// If the file cannot be read, out is left as it was, without an End token. Once runText is
// reached, out ends in End even when the result is false.
bool VxSlPreprocessor::run(const std::string& path, std::vector<VxSlToken>& out)
{
    std::string text;
    if (!readFile(path, text)) {
        files.push_back(path);
        error(VxSlLocation{0, 0, 0}, "cannot read the source file");
        return false;
    }
    return runText(path, text, out);
}

bool VxSlPreprocessor::runText(const std::string& path, const std::string& text, std::vector<VxSlToken>& out)
{
    files.assign(1, path);
    main = text;
    failed = stopped = false;
    errorCount = expansionDepth = 0;
    expansionBudget = maxExpansionTokens;
    out.clear();
    process(0, text, out, 0);
    VxSlToken end;
    end.at.file = 0;
    end.at.line = int(std::count(text.begin(), text.end(), '\n')) + 1;
    end.lineStart = true;
    out.push_back(end);
    return !failed;
}

void VxSlPreprocessor::lex(int file, const std::string& text, std::vector<VxSlToken>& out)
{
    int line = 1, column = 1;
    size_t i = 0;
    bool lineStart = true, space = false;
    const size_t n = text.size();
    auto advance = [&](size_t count) {
        for (size_t k = 0; k < count && i < n; ++k, ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    };
    while (i < n && !stopped) {
        const char c = text[i];
        if (c == '\\' && i + 1 < n &&
            (text[i + 1] == '\n' || (text[i + 1] == '\r' && i + 2 < n && text[i + 2] == '\n'))) {
            advance(text[i + 1] == '\n' ? 2 : 3);
            continue;
        }
        if (c == '\n') {
            advance(1);
            lineStart = true;
            space = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            advance(1);
            space = true;
            continue;
        }
        VxSlToken t;
        t.at = VxSlLocation{file, line, column};
        t.lineStart = lineStart;
        t.spaceBefore = space;
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t close = text.find("*/", i + 2);
            if (close == std::string::npos) {
                error(t.at, "unterminated comment");
                return out.push_back(VxSlToken{VxSlToken::End, "", VxSlLocation{file, line, column}, true, true});
            }
            advance(close + 2 - i);
            space = true;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n')
                advance(1);
            space = true;
            continue;
        }
        lineStart = false;
        space = false;
        const size_t start = i;
        if (identStart(c)) {
            while (i < n && identChar(text[i]))
                advance(1);
            t.kind = VxSlToken::Identifier;
            t.text = text.substr(start, i - start);
        } else if (digit(c) || (c == '.' && i + 1 < n && digit(text[i + 1]))) {
            if (c == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
                advance(2);
                while (i < n &&
                       (digit(text[i]) || (text[i] >= 'a' && text[i] <= 'f') || (text[i] >= 'A' && text[i] <= 'F')))
                    advance(1);
            } else {
                while (i < n && digit(text[i]))
                    advance(1);
                if (i < n && text[i] == '.') {
                    advance(1);
                    while (i < n && digit(text[i]))
                        advance(1);
                }
                if (i < n && (text[i] == 'e' || text[i] == 'E')) {
                    size_t k = i + 1;
                    if (k < n && (text[k] == '+' || text[k] == '-'))
                        ++k;
                    if (k < n && digit(text[k])) {
                        advance(k - i);
                        while (i < n && digit(text[i]))
                            advance(1);
                    }
                }
            }
            t.kind = VxSlToken::Number;
            t.text = text.substr(start, i - start);
        } else if (c == '"') {
            t.kind = VxSlToken::String;
            advance(1);
            bool closed = false;
            while (i < n && text[i] != '\n') {
                const char d = text[i];
                if (d == '"') {
                    advance(1);
                    closed = true;
                    break;
                }
                if (d == '\\' && i + 1 < n && text[i + 1] != '\n') {
                    const char e = text[i + 1];
                    advance(2);
                    switch (e) {
                    case 'n':
                        t.text += '\n';
                        break;
                    case 't':
                        t.text += '\t';
                        break;
                    case 'r':
                        t.text += '\r';
                        break;
                    case 'a':
                        t.text += '\a';
                        break;
                    case 'b':
                        t.text += '\b';
                        break;
                    case 'f':
                        t.text += '\f';
                        break;
                    case 'v':
                        t.text += '\v';
                        break;
                    default:
                        if (e >= '0' && e <= '7') {
                            int v = e - '0';
                            for (int k = 0; k < 2 && i < n && text[i] >= '0' && text[i] <= '7'; ++k, advance(1))
                                v = v * 8 + (text[i] - '0');
                            t.text += char(v & 255);
                        } else {
                            t.text += e;
                        }
                    }
                    continue;
                }
                t.text += d;
                advance(1);
            }
            if (!closed)
                error(t.at, "missing terminating '\"' character");
        } else {
            t.kind = VxSlToken::Punct;
            for (const char* p : twoCharPuncts)
                if (i + 1 < n && text[i] == p[0] && text[i + 1] == p[1])
                    t.text = p;
            if (t.text.empty() && c != '\0' && std::string_view(oneCharPuncts).find(c) != std::string_view::npos)
                t.text = std::string(1, c);
            if (t.text.empty()) {
                const unsigned char u = static_cast<unsigned char>(c);
                char buf[64];
                if (u >= 0x21 && u < 0x7f)
                    std::snprintf(buf, sizeof buf, "unexpected character '%c'", c);
                else
                    std::snprintf(buf, sizeof buf, "unexpected byte 0x%02x", u);
                error(t.at, buf);
                advance(1);
                continue;
            }
            advance(t.text.size());
        }
        out.push_back(std::move(t));
    }
    VxSlToken end;
    end.at = VxSlLocation{file, line, column};
    end.lineStart = true;
    out.push_back(end);
}

bool VxSlPreprocessor::process(int file, const std::string& text, std::vector<VxSlToken>& out, int depth)
{
    std::vector<VxSlToken> tokens;
    lex(file, text, tokens);
    std::vector<Conditional> stack;
    std::vector<std::string> active;
    size_t i = 0;
    while (!stopped && tokens[i].kind != VxSlToken::End) {
        if (vxSlIs(tokens[i], "#") && tokens[i].lineStart) {
            std::vector<VxSlToken> line{tokens[i++]};
            while (!tokens[i].lineStart)
                line.push_back(tokens[i++]);
            directive(line, stack, out, file, depth);
            continue;
        }
        if (!stack.empty() && !stack.back().active) {
            ++i;
            continue;
        }
        expand(tokens, i, out, active, nullptr);
    }
    for (const Conditional& c : stack)
        error(c.at, "unterminated conditional directive");
    return true;
}

// An absolute name is tried as it stands and nowhere else. A quoted name is tried beside the
// including file first, then in includeDirs in order; a name in angle brackets goes straight to
// includeDirs. An empty result means not found.
std::string VxSlPreprocessor::find(const std::string& name, bool quoted, int from) const
{
    std::error_code ec;
    auto usable = [&](const fs::path& p) { return fs::is_regular_file(p, ec); };
    const fs::path given(name);
    if (given.is_absolute())
        return usable(given) ? name : std::string();
    if (quoted && from >= 0) {
        const fs::path beside = fs::path(files[size_t(from)]).parent_path() / given;
        if (usable(beside))
            return beside.generic_string();
    }
    for (const std::string& dir : includeDirs) {
        const fs::path p = fs::path(dir) / given;
        if (usable(p))
            return p.generic_string();
    }
    return std::string();
}

void VxSlPreprocessor::directive(const std::vector<VxSlToken>& line, std::vector<Conditional>& stack,
                                 std::vector<VxSlToken>& out, int file, int depth)
{
    if (line.size() == 1)
        return;
    const VxSlToken& name = line[1];
    const std::string d = name.kind == VxSlToken::Identifier ? name.text : std::string();
    // Tells whether the text around this directive is active. For #elif and #else it describes the
    // preceding branch, so those use the outerActive saved in their Conditional.
    const bool outerActive = stack.empty() || stack.back().active;
    auto condition = [&](size_t from) {
        std::vector<VxSlToken> expr;
        for (size_t k = from; k < line.size(); ++k) {
            // Must be resolved before macros are expanded, or the name being asked about would be
            // replaced by its body. With defined(A) at k = 2, at is 4 and k becomes 5, so the loop
            // continues behind the closing parenthesis.
            if (line[k].kind == VxSlToken::Identifier && line[k].text == "defined") {
                const bool paren = k + 1 < line.size() && vxSlIs(line[k + 1], "(");
                const size_t at = k + (paren ? 2 : 1);
                if (at >= line.size() || line[at].kind != VxSlToken::Identifier ||
                    (paren && (at + 1 >= line.size() || !vxSlIs(line[at + 1], ")")))) {
                    error(line[k].at, "'defined' needs a macro name");
                    return false;
                }
                VxSlToken v = line[k];
                v.kind = VxSlToken::Number;
                v.text = macros.count(line[at].text) ? "1" : "0";
                expr.push_back(v);
                k = at + (paren ? 1 : 0);
                continue;
            }
            expr.push_back(line[k]);
        }
        if (expr.empty()) {
            error(name.at, "#" + d + " needs an expression");
            return false;
        }
        return evaluate(expr, name.at) != 0;
    };
    auto macroName = [&]() -> const VxSlToken* {
        if (line.size() < 3 || line[2].kind != VxSlToken::Identifier) {
            error(name.at, "#" + d + " needs a macro name");
            return nullptr;
        }
        return &line[2];
    };

    if (d == "if" || d == "ifdef" || d == "ifndef") {
        bool c = false;
        if (outerActive) {
            if (d == "if") {
                c = condition(2);
            } else if (const VxSlToken* m = macroName()) {
                // The comparison flips the test for #ifndef: an undefined name gives false ==
                // false, which is true.
                c = (macros.count(m->text) != 0) == (d == "ifdef");
            }
        }
        // Inside a skipped group the condition is not evaluated and taken starts out true, so no
        // later #elif or #else of this conditional can become active.
        stack.push_back(Conditional{outerActive && c, !outerActive || c, false, outerActive, line[0].at});
        return;
    }
    if (d == "elif" || d == "else" || d == "endif") {
        if (stack.empty())
            return error(line[0].at, "#" + d + " without #if");
        Conditional& c = stack.back();
        if (d == "endif")
            return stack.pop_back();
        if (c.elseSeen)
            return error(line[0].at, "#" + d + " after #else");
        if (d == "else") {
            c.elseSeen = true;
            c.active = c.outerActive && !c.taken;
            c.taken = true;
        } else {
            // condition comes last so that it runs only if it can matter: after a taken #if 1, a
            // faulty #elif expression is not evaluated and gives no error.
            c.active = c.outerActive && !c.taken && condition(2);
            c.taken = c.taken || c.active;
        }
        return;
    }
    // The conditional directives have to be handled above this line; those below have no effect in
    // a skipped group, and unknown names are not reported there.
    if (!outerActive)
        return;
    if (d == "include") {
        std::string target;
        bool quoted = true;
        if (line.size() >= 3 && line[2].kind == VxSlToken::String) {
            target = line[2].text;
        } else if (line.size() >= 3 && vxSlIs(line[2], "<")) {
            quoted = false;
            size_t k = 3;
            // The name was split into tokens such as sys / a . h, and is joined again with a space
            // only where the source had one.
            for (; k < line.size() && !vxSlIs(line[k], ">"); ++k)
                target += (line[k].spaceBefore && !target.empty() ? " " : "") + line[k].text;
            if (k == line.size())
                target.clear();
        }
        if (target.empty())
            return error(name.at, "#include expects \"FILENAME\" or <FILENAME>");
        if (depth + 1 >= maxIncludeDepth)
            return error(line[0].at, "#include nested too deeply");
        const std::string path = find(target, quoted, file);
        std::string text;
        if (path.empty() || !readFile(path, text))
            return error(line[2].at, "cannot find include file '" + target + "'");
        // Added before processing so that the new index is valid for the tokens and for includes
        // beside this file. A file included twice gets two entries.
        files.push_back(path);
        process(int(files.size()) - 1, text, out, depth + 1);
        return;
    }
    if (d == "define") {
        const VxSlToken* m = macroName();
        if (!m)
            return;
        Macro macro;
        size_t k = 3;
        // A parenthesis directly after the name opens a parameter list, while in "#define F (x)"
        // it belongs to the body. For "#define F(a,b) a+b" the body starts at k = 8.
        if (k < line.size() && vxSlIs(line[k], "(") && !line[k].spaceBefore) {
            macro.functionLike = true;
            ++k;
            bool ok = false;
            if (k < line.size() && vxSlIs(line[k], ")")) {
                ok = true;
                ++k;
            }
            // After a comma another name must follow, so "(a,)" leaves the loop with ok still
            // false and is reported.
            while (!ok && k < line.size() && line[k].kind == VxSlToken::Identifier) {
                macro.params.push_back(line[k++].text);
                if (k < line.size() && vxSlIs(line[k], ")")) {
                    ok = true;
                    ++k;
                } else if (k < line.size() && vxSlIs(line[k], ",")) {
                    ++k;
                } else {
                    break;
                }
            }
            if (!ok)
                return error(line[k < line.size() ? k : 2].at, "malformed parameter list of macro '" + m->text + "'");
        }
        macro.body.assign(line.begin() + long(k), line.end());
        macros[m->text] = std::move(macro);
        return;
    }
    if (d == "undef") {
        if (const VxSlToken* m = macroName())
            macros.erase(m->text);
        return;
    }
    if (d == "error") {
        std::string text;
        for (size_t k = 2; k < line.size(); ++k)
            text += (k > 2 && line[k].spaceBefore ? " " : "") + line[k].text;
        return error(line[0].at, "#error " + text);
    }
    // Accepted and dropped, so #line does not change the reported locations.
    if (d == "pragma" || d == "line")
        return;
    error(name.at, "unknown preprocessing directive '" + name.text + "'");
}

void VxSlPreprocessor::expand(const std::vector<VxSlToken>& in, size_t& i, std::vector<VxSlToken>& out,
                              std::vector<std::string>& active, const VxSlToken* site)
{
    if (stopped) {
        i = in.size();
        return;
    }
    const VxSlToken& t = in[i];
    const VxSlToken& place = site ? *site : t;
    auto it = t.kind == VxSlToken::Identifier ? macros.find(t.text) : macros.end();
    if (it == macros.end() || std::find(active.begin(), active.end(), t.text) != active.end()) {
        if (site && !spend(1, place.at)) {
            i = in.size();
            return;
        }
        out.push_back(t);
        out.back().at = place.at;
        ++i;
        return;
    }
    const Macro& m = it->second;
    const struct Leave
    {
        int& depth;
        ~Leave() { --depth; }
    } leave{++expansionDepth};
    if (expansionDepth > maxExpansionDepth) {
        stop(place.at,
             "macro expansion nested too deeply (more than " + std::to_string(maxExpansionDepth) + " levels)");
        i = in.size();
        return;
    }
    if (!spend(m.body.size(), place.at)) {
        i = in.size();
        return;
    }
    std::vector<VxSlToken> body;
    if (!m.functionLike) {
        body = m.body;
        ++i;
    } else {
        size_t k = i + 1;
        if (k >= in.size() || !vxSlIs(in[k], "(")) {
            out.push_back(t);
            out.back().at = place.at;
            ++i;
            return;
        }
        std::vector<std::vector<VxSlToken>> args(1);
        int level = 1;
        for (++k; k < in.size(); ++k) {
            const VxSlToken& a = in[k];
            if (a.kind == VxSlToken::End || (vxSlIs(a, "#") && a.lineStart))
                break;
            if (vxSlIs(a, "("))
                ++level;
            else if (vxSlIs(a, ")") && --level == 0)
                break;
            if (level == 1 && vxSlIs(a, ","))
                args.emplace_back();
            else
                args.back().push_back(a);
        }
        if (level != 0) {
            error(place.at, "unterminated call of macro '" + t.text + "'");
            i = k;
            return;
        }
        if (!spend(k - i, place.at)) {
            i = in.size();
            return;
        }
        i = k + 1;
        if (m.params.empty() && args.size() == 1 && args[0].empty())
            args.clear();
        if (args.size() != m.params.size()) {
            error(place.at, "macro '" + t.text + "' takes " + std::to_string(m.params.size()) + " argument" +
                                (m.params.size() == 1 ? "" : "s") + ", " + std::to_string(args.size()) + " given");
            return;
        }
        std::vector<std::string> name = active; // Arguments are expanded before substitution.
        for (size_t b = 0; b < m.body.size(); ++b) {
            const VxSlToken& bt = m.body[b];
            auto param = [&](const VxSlToken& p) -> int {
                if (p.kind != VxSlToken::Identifier)
                    return -1;
                auto at = std::find(m.params.begin(), m.params.end(), p.text);
                return at == m.params.end() ? -1 : int(at - m.params.begin());
            };
            if (vxSlIs(bt, "#") && b + 1 < m.body.size() && param(m.body[b + 1]) >= 0) {
                VxSlToken s = bt;
                s.kind = VxSlToken::String;
                s.text.clear();
                for (const VxSlToken& a : args[size_t(param(m.body[b + 1]))])
                    s.text += (a.spaceBefore && !s.text.empty() ? " " : "") + a.text;
                body.push_back(s);
                ++b;
                continue;
            }
            const int p = param(bt);
            if (p < 0) {
                body.push_back(bt);
                continue;
            }
            const std::vector<VxSlToken>& arg = args[size_t(p)];
            for (size_t a = 0; a < arg.size();)
                expand(arg, a, body, name, &place);
        }
    }
    active.push_back(t.text);
    for (size_t b = 0; b < body.size();)
        expand(body, b, out, active, &place);
    active.pop_back();
}

// Computes a condition in which defined has already been resolved. Names that are left after
// expansion count as 0, so FOO > 2 with FOO undefined is false. A failed expression is reported
// and returns 0, which skips the group.
long long VxSlPreprocessor::evaluate(const std::vector<VxSlToken>& expr, const VxSlLocation& at)
{
    std::vector<VxSlToken> expanded;
    std::vector<std::string> active;
    for (size_t i = 0; i < expr.size();)
        expand(expr, i, expanded, active, nullptr);
    for (VxSlToken& t : expanded)
        if (t.kind == VxSlToken::Identifier) {
            t.kind = VxSlToken::Number;
            t.text = "0";
        }
    ConditionParser parser(expanded);
    long long v = 0;
    if (!parser.parse(v)) {
        error(at, parser.divideByZero ? "division by zero in #if" : "invalid #if expression");
        return 0;
    }
    return v;
}
