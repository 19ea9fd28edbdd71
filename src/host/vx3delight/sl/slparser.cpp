/*
 * Parses a shader's tokens by recursive descent, reports errors and fills a VxSlDescription with
 * the first shader's kind, name and parameters, working out constant defaults. Parser::run reads
 * definitions, which read statements, which read expressions, all moving one shared token
 * position. No tree is built: an expression returns a Value holding its type, its constant if
 * known and the variable it names, and initialisers and assignments are checked with that. Names
 * are sought in the scope stack, then among the predefined variables the current context allows.
 * Calls to functions not yet defined are checked after the last definition.
 */
#include "slparser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>

namespace {

// Where a name may be used: the five shader kinds, and user functions
// outside a shader, which may be called from any of them.
enum Context : unsigned { S = 1, L = 2, D = 4, V = 8, I = 16, F = 32, All = 63 };

// readable and writable are sets of Context bits, tested against the bit of the code being parsed.
// N has L in readable but not in writable, so a light shader may read it and gets an error on
// assigning it. Ci has no L bit at all, so there the name counts as undeclared.
struct Global
{
    const char* name;
    VxSlType type;
    unsigned readable;
    unsigned writable;
};

// The predefined variables of each kind of shader; a user function outside a
// shader may read any and write what some kind may write.
const Global globals[] = {
    {"Cs", VxSlType::Color, S | D | F, 0},
    {"Os", VxSlType::Color, S | D | F, 0},
    {"P", VxSlType::Point, All, S | D | F},
    {"dPdu", VxSlType::Vector, S | L | D | F, 0},
    {"dPdv", VxSlType::Vector, S | L | D | F, 0},
    {"N", VxSlType::Normal, S | L | D | F, S | D | F},
    {"Ng", VxSlType::Normal, S | L | D | F, 0},
    {"u", VxSlType::Float, S | L | D | F, 0},
    {"v", VxSlType::Float, S | L | D | F, 0},
    {"du", VxSlType::Float, S | L | D | F, 0},
    {"dv", VxSlType::Float, S | L | D | F, 0},
    {"s", VxSlType::Float, S | L | D | F, 0},
    {"t", VxSlType::Float, S | L | D | F, 0},
    {"L", VxSlType::Vector, S | L | V | F, L | F},
    {"Cl", VxSlType::Color, S | L | V | F, L | F},
    {"Ol", VxSlType::Color, S | L | V | F, L | F},
    {"Ps", VxSlType::Point, L | F, 0},
    {"E", VxSlType::Point, S | L | V | D | F, 0},
    {"I", VxSlType::Vector, S | V | D | F, 0},
    {"Ci", VxSlType::Color, S | V | I | F, S | V | I | F},
    {"Oi", VxSlType::Color, S | V | I | F, S | V | I | F},
    {"alpha", VxSlType::Float, I | F, I | F},
    {"ncomps", VxSlType::Float, All, 0},
    {"time", VxSlType::Float, All, 0},
    {"dtime", VxSlType::Float, All, 0},
    {"dPdtime", VxSlType::Vector, S | D | F, 0},
    {"PI", VxSlType::Float, All, 0},
};

struct Builtin
{
    const char* name;
    int min, max; // max -1: any number from min
};

// Parser::call looks here after the user's functions, so a user function already defined hides a
// built-in of the same name. A name missing from this table is taken for a user function and
// reported as undeclared if no definition turns up. Only the number of arguments is checked, not
// their types.
const Builtin builtins[] = {
    // mathematics
    {"radians", 1, 1},
    {"degrees", 1, 1},
    {"sin", 1, 1},
    {"asin", 1, 1},
    {"cos", 1, 1},
    {"acos", 1, 1},
    {"tan", 1, 1},
    {"atan", 1, 2},
    {"pow", 2, 2},
    {"exp", 1, 1},
    {"sqrt", 1, 1},
    {"inversesqrt", 1, 1},
    {"log", 1, 2},
    {"mod", 2, 2},
    {"abs", 1, 1},
    {"sign", 1, 1},
    {"min", 2, -1},
    {"max", 2, -1},
    {"clamp", 3, 3},
    {"mix", 3, 3},
    {"floor", 1, 1},
    {"ceil", 1, 1},
    {"round", 1, 1},
    {"step", 2, 2},
    {"smoothstep", 3, 3},
    {"filterstep", 2, -1},
    {"spline", 2, -1},
    {"Du", 1, 1},
    {"Dv", 1, 1},
    {"Deriv", 2, 2},
    {"random", 0, 0},
    {"noise", 1, 2},
    {"snoise", 1, 2},
    {"pnoise", 2, 4},
    {"cellnoise", 1, 2},
    {"filterwidth", 1, 1},
    {"arraylength", 1, 1},
    // geometry
    {"xcomp", 1, 1},
    {"ycomp", 1, 1},
    {"zcomp", 1, 1},
    {"setxcomp", 2, 2},
    {"setycomp", 2, 2},
    {"setzcomp", 2, 2},
    {"length", 1, 1},
    {"normalize", 1, 1},
    {"distance", 2, 2},
    {"ptlined", 3, 3},
    {"rotate", 3, 4},
    {"area", 1, 1},
    {"faceforward", 2, 3},
    {"reflect", 2, 2},
    {"refract", 3, 3},
    {"fresnel", 4, 7},
    {"transform", 2, 3},
    {"vtransform", 2, 3},
    {"ntransform", 2, 3},
    {"depth", 1, 1},
    {"calculatenormal", 1, 1},
    // colours and matrices
    {"comp", 2, 3},
    {"setcomp", 3, 4},
    {"ctransform", 2, 3},
    {"determinant", 1, 1},
    {"translate", 2, 2},
    {"scale", 2, 2},
    // strings
    {"concat", 1, -1},
    {"printf", 1, -1},
    {"format", 1, -1},
    {"match", 2, 2},
    // shading and lighting
    {"ambient", 0, 0},
    {"diffuse", 1, 1},
    {"specular", 3, 3},
    {"specularbrdf", 4, 4},
    {"phong", 3, 3},
    {"trace", 2, 2},
    {"occlusion", 2, -1},
    {"indirectdiffuse", 2, -1},
    {"transmission", 2, -1},
    // textures
    {"texture", 1, -1},
    {"environment", 1, -1},
    {"shadow", 2, -1},
    {"bump", 1, -1},
    {"textureinfo", 3, 3},
    // message passing and information
    {"atmosphere", 2, 2},
    {"displacement", 2, 2},
    {"lightsource", 2, 2},
    {"surface", 2, 2},
    {"incident", 2, 2},
    {"opposite", 2, 2},
    {"attribute", 2, 2},
    {"option", 2, 2},
    {"rendererinfo", 2, 2},
    {"shadername", 0, 1},
    {"raylevel", 0, 0},
    {"isshadowray", 0, 0},
};

// These words are not keywords. They start a shader only when a name and an opening parenthesis
// follow, which leaves surface(...) and displacement(...) free as calls to the built-ins above.
const std::pair<const char*, VxSlKind> kindWords[] = {
    {"surface", VxSlKind::Surface}, {"light", VxSlKind::Light},   {"displacement", VxSlKind::Displacement},
    {"volume", VxSlKind::Volume},   {"imager", VxSlKind::Imager},
};

unsigned contextOf(VxSlKind kind)
{
    switch (kind) {
    case VxSlKind::Surface:
        return S;
    case VxSlKind::Light:
        return L;
    case VxSlKind::Displacement:
        return D;
    case VxSlKind::Volume:
        return V;
    case VxSlKind::Imager:
        return I;
    }
    return F;
}

// Leaves the token unread, so callers can look further ahead before they commit. Callers that need
// a type with a value, for a parameter, a variable or a cast, test for Void themselves.
bool typeWord(const VxSlToken& t, VxSlType& type)
{
    return t.kind == VxSlToken::Identifier && vxSlTypeFromName(t.text, type);
}

std::string plural(int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Thrown by Parser::syntax once the error has been reported. There is no recovery at a later
// statement, so nothing after the first syntax error is parsed.
struct SyntaxError
{
};
struct TooManyErrors
{
};

// An expression's type and, when it is a constant, its value.
struct Value
{
    // The defaults describe a float that is not constant. Value{} is therefore the answer where
    // nothing more is known, as after an error or for a call to a user function.
    VxSlType type = VxSlType::Float;
    bool tuple = false; // an untyped (a, b, c): takes the type it is used as
    bool constant = false;
    // One float for a scalar, three for a triple, sixteen for a matrix. It can still hold numbers
    // when constant is false, because assignment and conditional clear only the flag, so test
    // constant before using it.
    std::vector<float> f;
    std::string s;
    std::string space;
    // For assignment: the variable named, if the expression is one.
    const VxSlToken* variable = nullptr;
    // Matters only while variable is set. Indexing carries both over, so assigning to an element
    // obeys the rule for the whole array.
    bool readOnly = false;
    std::string readOnlyWhy;
};

Value constantFloat(float v)
{
    Value r;
    r.constant = true;
    r.f = {v};
    return r;
}

// readOnlyWhy holds the whole error message, written where the reason is known, so that assignment
// can report it without asking whether the name is a parameter or a predefined variable.
struct Symbol
{
    VxSlType type;
    bool array = false;
    bool readOnly = false;
    std::string readOnlyWhy;
};

// Holds references to the tokens, the error sink and the result, so all three must outlive it.
// Values also point into the token list, which must not change during the parse. One object serves
// for one run, because the position, the error count and the tables are not reset.
class Parser
{
public:
    Parser(const std::vector<VxSlToken>& tokens, const VxSlErrorSink& errors, VxSlDescription& out)
        : t(tokens), errors(errors), out(out)
    {}

    // True only when no error was counted. On false the description may be partly filled: kind and
    // name are stored at the shader's heading, the parameters once their list is closed.
    bool run()
    {
        try {
            while (peek().kind != VxSlToken::End)
                definition();
            if (!haveShader)
                error(peek().at, "no shader is defined");
            // Checked last so that a function may be called above its definition. An exception
            // skips this loop, so after a syntax error no call is reported as undeclared merely
            // because its definition was not reached.
            for (const Pending& p : pending) {
                auto f = functions.find(p.name);
                if (f == functions.end())
                    error(p.at, "call to undeclared function '" + p.name + "'");
                else
                    checkUserCall(p.name, f->second, p.args, p.at);
            }
        } catch (const SyntaxError&) {
        } catch (const TooManyErrors&) {
        }
        return errorCount == 0;
    }

private:
    struct Pending
    {
        std::string name;
        int args;
        VxSlLocation at;
    };

    // --- tokens ---
    const VxSlToken& peek(size_t ahead = 0) const
    {
        // Looking past the end gives the last token again, so callers may look ahead anywhere.
        // This needs a list that is not empty and ends with an End token, which is also what ends
        // the loop in run.
        const size_t i = std::min(pos + ahead, t.size() - 1);
        return t[i];
    }
    const VxSlToken& next()
    {
        // pos never moves past the last token, so End can be read repeatedly. The reference is
        // into the token list and stays valid after later calls.
        const VxSlToken& tok = t[pos];
        if (pos + 1 < t.size())
            ++pos;
        return tok;
    }
    bool is(const char* p, size_t ahead = 0) const { return vxSlIs(peek(ahead), p); }
    bool isWord(const char* w, size_t ahead = 0) const
    {
        return peek(ahead).kind == VxSlToken::Identifier && peek(ahead).text == w;
    }
    bool take(const char* p)
    {
        if (!is(p))
            return false;
        next();
        return true;
    }
    void expect(const char* p, const char* what)
    {
        if (!take(p))
            syntax(std::string("expected '") + p + "' " + what);
    }
    [[noreturn]] void syntax(const std::string& message)
    {
        // The message names the token at the current position, so this has to be called before the
        // offending token is consumed.
        const VxSlToken& at = peek();
        std::string where;
        switch (at.kind) {
        case VxSlToken::End:
            where = " at end of input";
            break;
        case VxSlToken::String:
            where = " before string constant";
            break;
        default:
            where = " before '" + at.text + "'";
        }
        error(at.at, message + where);
        throw SyntaxError();
    }
    void error(const VxSlLocation& at, const std::string& message)
    {
        if (errors)
            errors(at, message);
        // The twentieth error is still reported, then followed by the stopping message. Errors
        // count even when there is no sink, so the result of run does not depend on having one.
        if (++errorCount >= 20) {
            if (errors)
                errors(at, "too many errors, stopping");
            throw TooManyErrors();
        }
    }
    std::string identifier(const char* what)
    {
        if (peek().kind != VxSlToken::Identifier || isKeyword(peek().text))
            syntax(std::string("expected ") + what);
        return next().text;
    }
    // Parameters and variables may not be named by any of these. Type words belong here too: unary
    // handles a cast before primary looks, so a type word that reaches primary is misplaced.
    static bool isKeyword(const std::string& w)
    {
        static const char* const words[] = {"if",         "else",   "while",  "for",     "break",   "continue",
                                            "return",     "output", "extern", "uniform", "varying", "illuminance",
                                            "illuminate", "solar",  "gather", "float",   "color",   "point",
                                            "vector",     "normal", "matrix", "string",  "void"};
        for (const char* k : words)
            if (w == k)
                return true;
        return false;
    }

    // --- scopes ---
    void push() { scopes.emplace_back(); }
    void pop() { scopes.pop_back(); }
    // Only the innermost scope is searched for a clash, so an inner block may reuse an outer or
    // predefined name and hides it. After a clash the new symbol replaces the old one and parsing
    // goes on.
    void declare(const VxSlToken& name, Symbol symbol)
    {
        auto& scope = scopes.back();
        if (scope.count(name.text))
            error(name.at, "redefinition of '" + name.text + "'");
        scope[name.text] = std::move(symbol);
    }
    // Searches from the innermost scope outwards and then the predefined variables, so a
    // declaration in the source wins. A predefined variable that the context may not read is
    // skipped as if it did not exist.
    bool lookup(const std::string& name, Symbol& out) const
    {
        for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
            auto s = it->find(name);
            if (s != it->end()) {
                out = s->second;
                return true;
            }
        }
        for (const Global& g : globals)
            if (name == g.name && (g.readable & context)) {
                out.type = g.type;
                out.array = false;
                out.readOnly = !(g.writable & context);
                out.readOnlyWhy =
                    name == "PI" ? "'PI' is a constant" : "cannot assign to read-only global variable '" + name + "'";
                return true;
            }
        return false;
    }

    // --- definitions ---
    void definition()
    {
        for (const auto& k : kindWords)
            if (isWord(k.first) && peek(1).kind == VxSlToken::Identifier && is("(", 2))
                return shader(k.second);
        // Only the type is consumed before function is called, which expects the name next;
        // shader, by contrast, consumes both its word and its name.
        VxSlType type;
        if (typeWord(peek(), type) && peek(1).kind == VxSlToken::Identifier && is("(", 2)) {
            next();
            return function(type);
        }
        syntax("expected a shader or function definition");
    }

    // Only the first shader fills the description. A second one is an error, but it is still
    // parsed, with its parameters thrown away, so that mistakes inside it are reported too.
    void shader(VxSlKind kind)
    {
        const VxSlToken& word = next();
        const VxSlToken& name = next();
        if (haveShader)
            error(word.at, "a second shader '" + name.text + "' in one file; only one shader may be defined");
        const bool first = !haveShader;
        haveShader = true;
        if (first) {
            out.kind = kind;
            out.name = name.text;
        }
        // Set before the parameters are read, since their defaults may already name predefined
        // variables.
        context = contextOf(kind);
        expect("(", "after the shader's name");
        push();
        std::vector<VxSlParameter> params;
        while (!is(")")) {
            formals(true, first ? &params : nullptr);
            if (!take(";"))
                break;
        }
        expect(")", "after the shader's parameters");
        if (first)
            out.parameters = std::move(params);
        body();
        pop();
        context = F;
    }

    // Serves functions at the top level and those nested in a shader or another function. A nested
    // one keeps the surrounding context and scopes, so it sees the outer names and its shader's
    // predefined variables; a top-level one gets F.
    void function(VxSlType type)
    {
        (void)type;
        const VxSlToken& name = next();
        expect("(", "after the function's name");
        const unsigned outer = context;
        const int outerLoops = loops;
        // break and continue cannot leave a function, so one defined inside a loop starts counting
        // from zero. The old count comes back at the end.
        loops = 0;
        if (scopes.empty())
            context = F;
        push();
        int count = 0;
        while (!is(")")) {
            count += formals(false, nullptr);
            if (!take(";"))
                break;
        }
        expect(")", "after the function's parameters");
        // Entered before the body is read, which lets the body call the function itself. A name
        // can collect several counts: definitions with one and with two parameters give {1, 2},
        // and a call may match either. The table is not scoped, so a nested function stays known
        // after its block ends.
        functions[name.text].push_back(count);
        body();
        pop();
        context = outer;
        loops = outerLoops;
    }

    // One group of formal parameters sharing a type: "output varying color a = 1, b[2] = {...}".
    // Returns the count of names declared.
    int formals(bool shaderParams, std::vector<VxSlParameter>* params)
    {
        // Shader parameters are uniform unless marked varying, function parameters varying unless
        // marked uniform. Qualifiers may come in any order, and of uniform and varying the last
        // one counts.
        bool output = false, varying = !shaderParams, extern_ = false;
        for (;;) {
            if (isWord("output")) {
                output = true;
            } else if (isWord("varying")) {
                varying = true;
            } else if (isWord("uniform")) {
                varying = false;
            } else if (isWord("extern") && !shaderParams) {
                extern_ = true;
            } else {
                break;
            }
            next();
        }
        (void)extern_;
        VxSlType type;
        if (!typeWord(peek(), type) || type == VxSlType::Void)
            syntax("expected a parameter type");
        next();
        int count = 0;
        do {
            const VxSlToken& name = peek();
            identifier("a parameter name");
            VxSlParameter p;
            p.name = name.text;
            p.type = type;
            p.output = output;
            p.varying = varying;
            bool array = false, sized = false;
            if (take("[")) {
                array = true;
                if (!is("]")) {
                    p.arrayLength = arrayLength();
                    sized = true;
                }
                expect("]", "after the array's length");
            }
            Symbol symbol{type, array, false, std::string()};
            if (!shaderParams && !output) {
                symbol.readOnly = true;
                symbol.readOnlyWhy = "cannot assign to '" + name.text + "': it is not an output parameter";
            }
            if (take("=")) {
                if (!shaderParams)
                    error(name.at, "a function parameter cannot have a default value");
                initialiser(p, array, sized, name);
            } else if (shaderParams) {
                error(name.at, "shader parameter '" + name.text + "' has no default value");
                if (array && !sized)
                    p.arrayLength = 0;
                vxSlSetZeroDefault(p);
            }
            // Declared only after its default has been read, so a default may use earlier
            // parameters but not the parameter itself. Using one makes the default not constant:
            // in float a = 1, b = a, the default of b is recorded as the type's zero.
            declare(name, symbol);
            if (params)
                params->push_back(std::move(p));
            ++count;
        } while (take(","));
        return count;
    }

    int arrayLength()
    {
        const VxSlToken& at = peek();
        const Value v = expression();
        // Accepts a folded constant from 1 to 1048576 without a fraction: 2 * 3 gives 6, while 0,
        // 2.5 and a variable are errors. The upper limit keeps the conversion to int in range.
        // After an error 1 is returned so that parsing can go on.
        if (!v.constant || v.f.size() != 1 || v.f[0] < 1 || v.f[0] != std::floor(v.f[0]) || v.f[0] > (1 << 20)) {
            error(at.at, "an array's length must be a positive whole constant");
            return 1;
        }
        return int(v.f[0]);
    }

    // A default or initial value; fills p's default with the constant value, or its zero.
    void initialiser(VxSlParameter& p, bool array, bool sized, const VxSlToken& name)
    {
        // Also run for local variables, where the filled parameter is thrown away and only the
        // checks matter. All values are read before any is examined, because an array without a
        // length takes its length from their number.
        std::vector<Value> values;
        std::vector<VxSlLocation> places;
        if (array) {
            expect("{", "to begin the array's values");
            if (!is("}")) {
                do {
                    places.push_back(peek().at);
                    values.push_back(assignment());
                } while (take(","));
            }
            expect("}", "after the array's values");
            // b[] = {1, 2, 3} gets length 3. An empty list leaves 0, which vxSlElements counts as
            // one element, so the size check at the end finds a value missing and sets the zero
            // default.
            if (!sized)
                p.arrayLength = int(values.size());
            else if (int(values.size()) != p.arrayLength)
                error(name.at, "array '" + name.text + "' has " + plural(p.arrayLength, "element") + " but " +
                                   plural(int(values.size()), "value") + " are given");
        } else {
            places.push_back(peek().at);
            values.push_back(expression());
        }
        p.constant = true;
        p.floats.clear();
        p.strings.clear();
        p.space.clear();
        const int components = vxSlComponents(p.type);
        // The second bound ignores surplus values, which have been reported already. One value
        // that is not constant makes the whole default not constant, yet the loop goes on so that
        // type errors in later values are still found.
        for (size_t i = 0; i < values.size() && int(i) < vxSlElements(p); ++i) {
            const Value& v = values[i];
            if ((p.type == VxSlType::String) != (v.type == VxSlType::String)) {
                error(places[i], std::string("cannot initialise '") + p.name + "' of type " + vxSlTypeName(p.type) +
                                     " with a " + vxSlTypeName(v.type));
                p.constant = false;
                continue;
            }
            if (!v.constant) {
                p.constant = false;
                continue;
            }
            // A parameter has one space for all its elements, so an array takes that of its first
            // value.
            if (i == 0)
                p.space = v.space;
            if (p.type == VxSlType::String) {
                p.strings.push_back(v.s);
            } else if (int(v.f.size()) == components) {
                p.floats.insert(p.floats.end(), v.f.begin(), v.f.end());
            } else if (v.f.size() == 1) {
                // A single float spreads over the type: 0.5 becomes (0.5, 0.5, 0.5) for a triple.
                // For a matrix, components 0, 5, 10 and 15 get the value and the rest 0, which is
                // the float times the identity.
                for (int c = 0; c < components; ++c)
                    p.floats.push_back(components == 16 && c % 5 != 0 ? 0.0f : v.f[0]);
            } else {
                error(places[i], std::string("cannot initialise '") + p.name + "' of type " + vxSlTypeName(p.type) +
                                     " with a " + vxSlTypeName(v.type));
                p.constant = false;
            }
        }
        // Either every element has its constant or the whole default is replaced; a partly filled
        // list never reaches the description. A colour array of length 3 given two colours holds 6
        // floats where 9 are due, so it falls back to zero.
        if (!p.constant ||
            int(p.floats.size() + p.strings.size()) != vxSlElements(p) * (p.type == VxSlType::String ? 1 : components))
            vxSlSetZeroDefault(p);
    }

    // Pushes no scope of its own. The caller's scope already holds the parameters, so a variable
    // at the top of the body that repeats a parameter's name is a redefinition.
    void body()
    {
        expect("{", "to begin the body");
        while (!is("}")) {
            if (peek().kind == VxSlToken::End)
                syntax("expected '}' to end the body");
            statement();
        }
        next();
    }

    // --- statements ---
    bool declarationStart() const
    {
        // output is accepted here, though no variable may have it, so that declaration can give a
        // precise error. A type word counts only with a name after it; otherwise, as in color (1,
        // 0, 0), it begins a cast and the statement is an expression.
        if (isWord("output") || isWord("extern") || isWord("uniform") || isWord("varying"))
            return true;
        VxSlType type;
        return typeWord(peek(), type) && peek(1).kind == VxSlToken::Identifier;
    }

    void statement()
    {
        Nesting guard(*this);
        const VxSlToken& tok = peek();
        if (take("{")) {
            push();
            while (!is("}")) {
                if (peek().kind == VxSlToken::End)
                    syntax("expected '}' to end the block");
                statement();
            }
            next();
            pop();
            return;
        }
        if (take(";"))
            return;
        if (tok.kind == VxSlToken::Identifier) {
            const std::string& w = tok.text;
            if (w == "if") {
                next();
                condition();
                statement();
                if (isWord("else")) {
                    next();
                    statement();
                }
                return;
            }
            if (w == "while") {
                next();
                condition();
                loop();
                return;
            }
            if (w == "for") {
                next();
                expect("(", "after 'for'");
                if (!is(";"))
                    expression();
                expect(";", "after the loop's start");
                if (!is(";"))
                    expression();
                expect(";", "after the loop's condition");
                if (!is(")"))
                    expression();
                expect(")", "after the loop's step");
                loop();
                return;
            }
            if (w == "break" || w == "continue") {
                next();
                int level = 1;
                if (peek().kind == VxSlToken::Number) {
                    const VxSlToken& n = next();
                    // The number of loops to leave, 1 if none is written. It is capped before it
                    // is narrowed to int, so a huge number simply ends up larger than loops. Text
                    // with anything but digits, such as 1.5, is an error and then counts as 1.
                    level = int(std::min(std::strtol(n.text.c_str(), nullptr, 10), 1000000L));
                    if (level < 1 || n.text.find_first_not_of("0123456789") != std::string::npos) {
                        error(n.at, "'" + w + "' needs a positive whole number of levels");
                        level = 1;
                    }
                }
                // Inside two loops, break 2 passes and break 3 is an error. Light loops and gather
                // count as well, since their bodies also go through loop.
                if (loops == 0)
                    error(tok.at, "'" + w + "' outside a loop");
                else if (level > loops)
                    error(tok.at, "'" + w + " " + std::to_string(level) + "' leaves more loops than the " +
                                      plural(loops, "loop") + " it is in");
                expect(";", ("after '" + w + "'").c_str());
                return;
            }
            if (w == "return") {
                next();
                if (!is(";"))
                    expression();
                expect(";", "after the return value");
                return;
            }
            if (w == "illuminance" || w == "illuminate" || w == "solar" || w == "gather") {
                lightLoop(tok);
                return;
            }
            if (w == "else")
                syntax("'else' without 'if'");
            VxSlType type;
            // Tested before declarationStart, which would also accept a type followed by a name.
            // The opening parenthesis is what makes it a nested function.
            if (typeWord(tok, type) && peek(1).kind == VxSlToken::Identifier && is("(", 2)) {
                next();
                return function(type);
            }
            if (declarationStart())
                return declaration();
        }
        expression();
        expect(";", "after the expression");
    }

    void condition()
    {
        expect("(", "before the condition");
        expression();
        expect(")", "after the condition");
    }

    void loop()
    {
        ++loops;
        statement();
        --loops;
    }

    void lightLoop(const VxSlToken& word)
    {
        next();
        const std::string& w = word.text;
        struct Form
        {
            const char* name;
            int min, max;
            unsigned allowed;
        };
        // Each allowed set includes F, so a function outside a shader may use all four forms. A
        // max of -1 means no upper limit.
        static const Form forms[] = {{"illuminance", 1, -1, S | V | F},
                                     {"illuminate", 1, 3, L | F},
                                     {"solar", 0, 2, L | F},
                                     {"gather", 5, -1, S | V | L | D | I | F}};
        const Form* form = nullptr;
        for (const Form& f : forms)
            if (w == f.name)
                form = &f;
        if (!(form->allowed & context))
            error(word.at, "'" + w + "' cannot be used in a " + vxSlKindName(out.kind) + " shader");
        expect("(", ("after '" + w + "'").c_str());
        int count = 0;
        if (!is(")")) {
            do {
                assignment();
                ++count;
            } while (take(","));
        }
        expect(")", ("after the arguments of '" + w + "'").c_str());
        // The bounds alone would let through a count in the middle: illuminate takes 1 or 3
        // arguments but not 2, solar takes none or 2 but not 1.
        if ((w == "illuminate" && count == 2) || (w == "solar" && count == 1) || count < form->min ||
            (form->max >= 0 && count > form->max))
            error(word.at, "'" + w + "' cannot take " + plural(count, "argument"));
        loop();
        // gather may have an else part. It is read as a loop body too, so break and continue are
        // accepted in it.
        if (w == "gather" && isWord("else")) {
            next();
            loop();
        }
    }

    void declaration()
    {
        bool extern_ = false;
        for (;;) {
            if (isWord("extern"))
                extern_ = true;
            else if (isWord("output")) {
                error(peek().at, "'output' is only allowed for parameters");
            } else if (!isWord("uniform") && !isWord("varying"))
                break;
            next();
        }
        VxSlType type;
        if (!typeWord(peek(), type) || type == VxSlType::Void)
            syntax("expected a type");
        next();
        do {
            const VxSlToken& name = peek();
            identifier("a variable name");
            Symbol symbol{type, false, false, std::string()};
            // An extern name takes over the outer symbol with its read-only rule, so a variable
            // that could not be assigned outside cannot be assigned through extern either. When no
            // outer name is found, the symbol keeps the type written here, and later uses do not
            // raise further errors for an undeclared name.
            if (extern_) {
                Symbol outer;
                if (!lookup(name.text, outer))
                    error(name.at, "extern variable '" + name.text + "' is not declared in an enclosing scope");
                else
                    symbol = outer;
            }
            VxSlParameter p;
            p.name = name.text;
            p.type = type;
            bool sized = false;
            if (take("[")) {
                symbol.array = true;
                if (!is("]")) {
                    p.arrayLength = arrayLength();
                    sized = true;
                }
                expect("]", "after the array's length");
            }
            if (take("=")) {
                if (extern_)
                    error(name.at, "an extern variable cannot be initialised");
                initialiser(p, symbol.array, sized, name);
            }
            // The name is declared after its initial value, so in an inner block float x = x + 1
            // reads the outer x. An extern for a name already in this very scope is not treated as
            // a redefinition.
            if (!extern_ || !scopes.back().count(name.text))
                declare(name, symbol);
        } while (take(","));
        expect(";", "after the declaration");
    }

    // --- expressions ---
    // Deeper nesting than any shader needs would only exhaust the stack.
    struct Nesting
    {
        Parser& p;
        explicit Nesting(Parser& p) : p(p)
        {
            // If this throws, the destructor does not run and depth stays raised, which no longer
            // matters because the parse ends there. A pair of parentheses costs two levels, one in
            // expression and one in unary, so fewer than a hundred pairs can be nested.
            if (++p.depth > 200)
                p.syntax("nesting too deep");
        }
        ~Nesting() { --p.depth; }
    };

    Value expression()
    {
        Nesting guard(*this);
        return assignment();
    }

    // Right-associative chains (a = b = c, a ? b : c ? d : e) are read in a
    // loop, so that their length costs no stack.
    Value assignment()
    {
        static const char* const ops[] = {"=", "+=", "-=", "*=", "/="};
        auto assigns = [&] {
            for (const char* op : ops)
                if (is(op))
                    return true;
            return false;
        };
        // lhs is the operand read last and start is where it began, for the error's location. In a
        // = b = c the first operator checks a and the second checks b; no operator follows c, so
        // it need not be assignable.
        const VxSlToken* start = &peek();
        Value result = conditional();
        Value lhs = result;
        while (assigns()) {
            next();
            if (!lhs.variable)
                error(start->at, "expression is not assignable");
            else if (lhs.readOnly)
                error(lhs.variable->at, lhs.readOnlyWhy);
            // The result keeps the type of the leftmost operand but is neither constant nor
            // assignable, so an assignment used as a default is not folded.
            result.constant = false;
            result.variable = nullptr;
            start = &peek();
            lhs = conditional();
        }
        return result;
    }

    Value conditional()
    {
        Value c = binary(0);
        if (!is("?"))
            return c;
        // What follows each colon serves as the condition of the next question mark. For a ? b : c
        // ? d : e, the first round reads b and c, the second d and e. The type comes from the
        // first middle value, here b, and the result is never constant, even if all parts are.
        Value result;
        bool first = true;
        while (take("?")) {
            Value a;
            {
                // Unlike the rest of the chain, the middle part is read by real recursion, so it
                // has to count as nesting.
                Nesting guard(*this);
                a = assignment();
            }
            if (first)
                result = a;
            first = false;
            expect(":", "in the conditional expression");
            binary(0);
        }
        result.constant = false;
        result.variable = nullptr;
        return result;
    }

    // Reads one row of the table, which runs from the loosest operators to the tightest, and takes
    // its operands from the next row. Each row loops, so equal operators group to the left: a - b
    // - c is (a - b) - c. The cross and dot products bind tighter than * and /, so 2 * a . b is 2
    // * (a . b).
    Value binary(int level)
    {
        static const std::vector<std::vector<const char*>> levels = {
            {"||"}, {"&&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/"}, {"^"}, {"."}};
        if (level == int(levels.size()))
            return unary();
        Value v = binary(level + 1);
        for (;;) {
            const char* op = nullptr;
            for (const char* o : levels[size_t(level)])
                if (is(o))
                    op = o;
            if (!op)
                return v;
            next();
            const Value r = binary(level + 1);
            v = arithmetic(op, v, r);
        }
    }

    // Works out the result's type and, when both sides are constant and fit together, its value.
    // Sides that do not fit raise no error here; the result is then just not constant.
    static Value arithmetic(const std::string& op, const Value& a, const Value& b)
    {
        Value r;
        const bool numeric = a.type != VxSlType::String && b.type != VxSlType::String;
        if (op == "||" || op == "&&" || op == "==" || op == "!=" || op[0] == '<' || op[0] == '>' || op == ".") {
            r.type = VxSlType::Float;
            // Comparisons and logic give a float that is not folded. Of this group only the dot
            // product of two constant triples is: (1, 2, 3) . (4, 5, 6) is 4 + 10 + 18 = 32.
            if (op == "." && numeric && a.constant && b.constant && a.f.size() == 3 && b.f.size() == 3) {
                r.constant = true;
                r.f = {a.f[0] * b.f[0] + a.f[1] * b.f[1] + a.f[2] * b.f[2]};
            }
            return r;
        }
        // A float meets a triple or matrix as that; an untyped tuple takes the other side's type.
        const bool aWider = vxSlComponents(a.type) >= vxSlComponents(b.type);
        const Value& wide = aWider ? a : b;
        const Value& other = aWider ? b : a;
        r.type = wide.type;
        r.tuple = wide.tuple;
        // In (1, 0, 0) * color 2 both sides have three components, so the left one counts as wide;
        // being an untyped tuple, it gives way and the result is a color. Against a plain float a
        // tuple stays a tuple and can still take a type later.
        if (wide.tuple && !other.tuple && vxSlComponents(other.type) == vxSlComponents(wide.type)) {
            r.type = other.type;
            r.tuple = false;
        }
        if (!numeric || !a.constant || !b.constant || a.f.empty() || b.f.empty())
            return r;
        if (op == "^") {
            if (a.f.size() != 3 || b.f.size() != 3)
                return r;
            r.constant = true;
            r.f = {a.f[1] * b.f[2] - a.f[2] * b.f[1], a.f[2] * b.f[0] - a.f[0] * b.f[2],
                   a.f[0] * b.f[1] - a.f[1] * b.f[0]};
            return r;
        }
        const size_t n = std::max(a.f.size(), b.f.size());
        // A single float is applied to every component of the other side: (1, 2, 3) * 2 is (2, 4,
        // 6). Other unequal sizes, such as a triple with a matrix, are not folded.
        if ((a.f.size() != n && a.f.size() != 1) || (b.f.size() != n && b.f.size() != 1))
            return r;
        if (n == 16 && a.f.size() == 16 && b.f.size() == 16 && op != "+" && op != "-")
            return r; // matrix products and quotients are left to the renderer
        r.constant = true;
        r.f.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const float x = a.f[a.f.size() == 1 ? 0 : i], y = b.f[b.f.size() == 1 ? 0 : i];
            r.f[i] = op == "+" ? x + y : op == "-" ? x - y : op == "*" ? x * y : x / y;
        }
        return r;
    }

    Value unary()
    {
        Nesting guard(*this);
        if (take("-")) {
            // The sign works on every component. Clearing variable keeps -a from being assigned
            // to.
            Value v = unary();
            for (float& x : v.f)
                x = -x;
            v.variable = nullptr;
            return v;
        }
        if (take("+")) {
            Value v = unary();
            v.variable = nullptr;
            return v;
        }
        if (take("!")) {
            unary();
            return Value{};
        }
        VxSlType type;
        if (typeWord(peek(), type) && type != VxSlType::Void) {
            next();
            std::string space;
            // A string right after a type word is taken as the space's name, not as the operand.
            // The cast then covers just the next unary, so color 1 * 2 is (color 1) * 2.
            if (peek().kind == VxSlToken::String) {
                if (type == VxSlType::Float || type == VxSlType::String)
                    error(peek().at, std::string("a ") + vxSlTypeName(type) + " has no space");
                space = next().text;
            }
            Value v = unary();
            return cast(type, space, v);
        }
        return postfix();
    }

    // The result has the cast's type even when its value cannot be worked out, as for a variable
    // or a triple cast to a matrix. It is a new Value without a variable, so a cast cannot be
    // assigned to.
    static Value cast(VxSlType type, const std::string& space, Value v)
    {
        Value r;
        r.type = type;
        r.space = space;
        const int components = vxSlComponents(type);
        if (!v.constant || v.type == VxSlType::String || type == VxSlType::String)
            return r;
        if (int(v.f.size()) == components) {
            r.f = v.f;
        } else if (v.f.size() == 1) {
            for (int c = 0; c < components; ++c)
                r.f.push_back(components == 16 && c % 5 != 0 ? 0.0f : v.f[0]);
        } else {
            return r;
        }
        r.constant = true;
        return r;
    }

    Value postfix()
    {
        Value v = primary();
        while (is("[")) {
            next();
            expression();
            expect("]", "after the index");
            // An element is not a constant but can still be assigned through its variable, so
            // these three fields are saved before the fresh Value wipes them. In a[0][1] each
            // index passes them on.
            const bool readOnly = v.readOnly;
            const std::string why = v.readOnlyWhy;
            const VxSlToken* variable = v.variable;
            v = Value{};
            v.variable = variable;
            v.readOnly = readOnly;
            v.readOnlyWhy = why;
        }
        return v;
    }

    Value primary()
    {
        const VxSlToken& tok = peek();
        switch (tok.kind) {
        case VxSlToken::Number: {
            next();
            float f = 0;
            const auto r = std::from_chars(tok.text.data(), tok.text.data() + tok.text.size(), f);
            // A token with anything left over after the number is invalid. from_chars does not
            // depend on the locale, so the decimal separator is always a point.
            if (r.ptr != tok.text.data() + tok.text.size() || tok.text.find_first_of("xX") != std::string::npos)
                error(tok.at, "invalid number '" + tok.text + "'");
            return constantFloat(f);
        }
        case VxSlToken::String: {
            next();
            Value v;
            v.type = VxSlType::String;
            v.constant = true;
            v.s = tok.text;
            return v;
        }
        case VxSlToken::Identifier: {
            if (isKeyword(tok.text))
                syntax("expected an expression");
            next();
            if (is("("))
                return call(tok);
            Symbol symbol;
            Value v;
            if (!lookup(tok.text, symbol)) {
                error(tok.at, "use of undeclared identifier '" + tok.text + "'");
                return v;
            }
            v.type = symbol.type;
            v.variable = &tok;
            v.readOnly = symbol.readOnly;
            v.readOnlyWhy = symbol.readOnlyWhy;
            // PI is the one predefined variable with a known value, so 2 * PI can be a constant
            // default. A parameter or variable of the same name hides it and is not constant.
            if (tok.text == "PI" && !scopesHave("PI")) {
                v.constant = true;
                v.f = {float(M_PI)};
            }
            return v;
        }
        default:
            break;
        }
        if (take("(")) {
            std::vector<Value> parts{expression()};
            while (take(","))
                parts.push_back(expression());
            expect(")", "to close the parenthesis");
            if (parts.size() == 1) {
                // Parentheses yield a value rather than a variable, so (a) = 1 is rejected as not
                // assignable.
                parts[0].variable = nullptr;
                return parts[0];
            }
            if (parts.size() != 3 && parts.size() != 16) {
                error(tok.at, "a tuple has 3 or 16 components, not " + std::to_string(parts.size()));
                return Value{};
            }
            Value v;
            // Three parts start as a Point but are marked as a tuple, so that a colour or vector
            // on the other side of an operator can claim them. Sixteen parts can only be a matrix
            // and need no mark.
            v.type = parts.size() == 3 ? VxSlType::Point : VxSlType::Matrix;
            v.tuple = parts.size() == 3;
            v.constant = true;
            // A tuple is constant only if every part is a constant float: (1, 2, 3 * 2) folds to
            // {1, 2, 6}, while (1, 2, x) with a variable x keeps its type and drops the numbers.
            for (const Value& p : parts) {
                if (!p.constant || p.f.size() != 1 || p.type == VxSlType::String)
                    v.constant = false;
                else
                    v.f.push_back(p.f[0]);
            }
            if (!v.constant)
                v.f.clear();
            return v;
        }
        syntax("expected an expression");
    }

    bool scopesHave(const std::string& name) const
    {
        for (const auto& s : scopes)
            if (s.count(name))
                return true;
        return false;
    }

    Value call(const VxSlToken& name)
    {
        next(); // (
        std::vector<Value> args;
        if (!is(")")) {
            do {
                args.push_back(assignment());
            } while (take(","));
        }
        expect(")", "after the function's arguments");
        const int n = int(args.size());
        // Tries the functions defined so far, then the built-ins, and otherwise puts the call
        // aside for run. A user function is not evaluated, so a default that calls one is not
        // constant.
        if (auto f = functions.find(name.text); f != functions.end()) {
            checkUserCall(name.text, f->second, n, name.at);
            return Value{};
        }
        for (const Builtin& b : builtins)
            if (name.text == b.name) {
                if (n < b.min || (b.max >= 0 && n > b.max)) {
                    std::string expects = b.max == b.min ? plural(b.min, "argument")
                                          : b.max < 0    ? "at least " + plural(b.min, "argument")
                                                         : std::to_string(b.min) + " to " + plural(b.max, "argument");
                    error(name.at,
                          "function '" + name.text + "' takes " + expects + ", " + std::to_string(n) + " given");
                    return Value{};
                }
                // Reached only with an allowed number of arguments, which fold relies on, for
                // instance when pow reads its second one.
                Value r = fold(name.text, args);
                // These give strings whether or not their arguments are constants.
                if (!r.constant && (name.text == "format" || name.text == "concat" || name.text == "shadername"))
                    r.type = VxSlType::String;
                return r;
            }
        pending.push_back(Pending{name.text, n, name.at});
        return Value{};
    }

    void checkUserCall(const std::string& name, const std::vector<int>& counts, int n, const VxSlLocation& at)
    {
        // counts has one entry for each definition and is never empty, because function adds to it
        // as soon as it creates it, so front is valid. The message quotes the first definition
        // only.
        for (int c : counts)
            if (c == n)
                return;
        error(at, "function '" + name + "' takes " + plural(counts.front(), "argument") + ", " + std::to_string(n) +
                      " given");
    }

    // The built-in functions a constant default may use.
    static Value fold(const std::string& name, const std::vector<Value>& args)
    {
        Value r;
        if (args.empty())
            return r;
        for (const Value& a : args)
            if (!a.constant)
                return r;
        if (name == "concat") {
            r.type = VxSlType::String;
            r.constant = true;
            for (const Value& a : args) {
                // A number among the constants stops the folding, but call still marks the result
                // as a string.
                if (a.type != VxSlType::String)
                    return Value{};
                r.s += a.s;
            }
            return r;
        }
        for (const Value& a : args)
            if (a.type == VxSlType::String || a.f.empty())
                return r;
        using F1 = float (*)(float);
        static const std::map<std::string, F1> one = {
            {"radians", [](float x) { return float(x * M_PI / 180); }},
            {"degrees", [](float x) { return float(x * 180 / M_PI); }},
            {"sin", [](float x) { return std::sin(x); }},
            {"cos", [](float x) { return std::cos(x); }},
            {"tan", [](float x) { return std::tan(x); }},
            {"asin", [](float x) { return std::asin(x); }},
            {"acos", [](float x) { return std::acos(x); }},
            {"sqrt", [](float x) { return std::sqrt(x); }},
            {"exp", [](float x) { return std::exp(x); }},
            {"abs", [](float x) { return std::fabs(x); }},
            {"floor", [](float x) { return std::floor(x); }},
            {"ceil", [](float x) { return std::ceil(x); }},
            {"round", [](float x) { return std::round(x); }},
            {"sign", [](float x) { return float((x > 0) - (x < 0)); }},
        };
        // The result starts as a copy of the first argument and so takes over its type and number
        // of components. Writing to the copy leaves the arguments intact while they are still
        // being read.
        r = args[0];
        r.variable = nullptr;
        r.space.clear();
        // Runs op once for each component, with up to three arguments side by side in the array.
        // The other arguments must have as many components as the first or be single floats, which
        // are reused: mix((0, 0, 0), (1, 2, 3), 0.5) gives (0.5, 1, 1.5).
        auto each = [&](auto op) {
            for (size_t i = 0; i < r.f.size(); ++i) {
                float in[3];
                for (size_t k = 0; k < args.size() && k < 3; ++k) {
                    if (args[k].f.size() != 1 && args[k].f.size() != r.f.size())
                        return false;
                    in[k] = args[k].f[args[k].f.size() == 1 ? 0 : i];
                }
                r.f[i] = op(in);
            }
            return true;
        };
        // A built-in without a branch below, such as noise, leaves ok false and its result is not
        // constant. mod rounds the quotient down, so mod(-1, 4) is -1 - 4 * -1 = 3.
        bool ok = false;
        if (auto f = one.find(name); f != one.end() && args.size() == 1)
            ok = each([&](const float* x) { return f->second(x[0]); });
        else if (name == "atan" && args.size() == 1)
            ok = each([](const float* x) { return std::atan(x[0]); });
        else if (name == "atan")
            ok = each([](const float* x) { return std::atan2(x[0], x[1]); });
        else if (name == "log" && args.size() == 1)
            ok = each([](const float* x) { return std::log(x[0]); });
        else if (name == "log")
            ok = each([](const float* x) { return std::log(x[0]) / std::log(x[1]); });
        else if (name == "pow")
            ok = each([](const float* x) { return std::pow(x[0], x[1]); });
        else if (name == "mod")
            ok = each([](const float* x) { return x[0] - x[1] * std::floor(x[0] / x[1]); });
        else if (name == "clamp")
            ok = each([](const float* x) { return std::min(std::max(x[0], x[1]), x[2]); });
        else if (name == "mix")
            ok = each([](const float* x) { return x[0] * (1 - x[2]) + x[1] * x[2]; });
        else if (name == "min" || name == "max") {
            // Kept apart from each because there may be more than three arguments. Here every
            // argument needs as many components as the first, and the result is updated one
            // argument at a time: max(1, 5, 3) goes from 1 to 5 and stays there.
            ok = true;
            for (size_t k = 1; k < args.size() && ok; ++k) {
                if (args[k].f.size() != r.f.size())
                    ok = false;
                for (size_t i = 0; ok && i < r.f.size(); ++i)
                    r.f[i] = name == "min" ? std::min(r.f[i], args[k].f[i]) : std::max(r.f[i], args[k].f[i]);
            }
        }
        r.constant = ok;
        if (!ok)
            r.f.clear();
        return r;
    }

    const std::vector<VxSlToken>& t;
    const VxSlErrorSink& errors;
    VxSlDescription& out;
    size_t pos = 0;
    int errorCount = 0;
    bool haveShader = false;
    unsigned context = F;
    int loops = 0;
    int depth = 0;
    // The innermost scope is at the back. An empty stack means that no shader or function is open,
    // which is how function recognises a top-level definition.
    std::vector<std::unordered_map<std::string, Symbol>> scopes;
    std::map<std::string, std::vector<int>> functions;
    std::vector<Pending> pending;
};

} // namespace

// Returns true when no error was found, which takes exactly one shader in the tokens. The program
// and source fields of the description are left as they were.
bool vxSlParse(const std::vector<VxSlToken>& tokens, const VxSlErrorSink& errors, VxSlDescription& out)
{
    Parser parser(tokens, errors, out);
    return parser.run();
}
