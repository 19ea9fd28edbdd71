/*
 * Translates the tokens of one shader into a register program in a single pass, with no syntax
 * tree: the parsing methods emit instructions as they read. A first walk over the top level notes
 * where the functions and the shader start, then the shader is read, and a call to one of its
 * functions moves the read position to that body and emits it in place. Expression methods hand
 * back a Val, which describes a register, while statement methods wrap their code in numbered mask
 * levels. The first error ends the run by an exception, and a finished program is checked before
 * it is returned.
 */
#include "slcodegen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace {

// Carries nothing, because fail() has already given the message to the sink when it throws. run()
// catches it, so one run reports at most one error, and the program written so far stays behind in
// the output.
struct GenError
{
};

// Strings count as 0 components whatever vxSlComponents gives for them. Registers carry this
// count, so constantString() can tell a string register by its 0, and convert() refuses a string
// where a float is wanted because 0 and 1 match none of its cases.
int componentsOf(VxSlType type)
{
    const int c = vxSlComponents(type);
    return type == VxSlType::String ? 0 : c;
}

bool isTriple(VxSlType t) { return componentsOf(t) == 3; }

// An expression's value: the register holding it, its type, whether it varies.
struct Val
{
    // An index into p.registers, or the first of several consecutive ones for an array; -1 while
    // there is no value, as for a void function's result. Copying a Val copies only this
    // description: both copies name the same register and no code is emitted.
    int reg = -1;
    VxSlType type = VxSlType::Float;
    bool varying = false;
    // 0 means a single value, so an array of length 1 still counts as an array, and convert()
    // refuses it where one value is expected.
    int elements = 0; // an array variable: its length
    // A map's name with a channel, name[channel]: the channel's register, -1 for none.
    int channel = -1;
    // A variable named by the expression, which an assignment writes.
    bool variable = false;
    std::string name;
};

// What function() records of a definition: its signature and where its body starts. The body is
// only skipped at that time and parsed anew by userCall() at each call, so apart from unbalanced
// braces a mistake in it is reported when something calls the function, not before.
struct Function
{
    VxSlType result = VxSlType::Void;
    struct Param
    {
        std::string name;
        VxSlType type;
        bool output;
    };
    std::vector<Param> params;
    size_t body = 0; // the token of its '{'
};

// The uniform globals; every other one varies over the points.
bool uniformGlobal(const std::string& name)
{
    return name == "E" || name == "time" || name == "dtime" || name == "ncomps";
}

// Serves both as the list of known globals and as their types. global() gives a name that is not
// listed the type Float, so callers pass it a name from this table or test isGlobal() first, as
// lookup() does.
const std::pair<const char*, VxSlType> globalTypes[] = {
    {"Cs", VxSlType::Color},    {"Os", VxSlType::Color},       {"P", VxSlType::Point},      {"dPdu", VxSlType::Vector},
    {"dPdv", VxSlType::Vector}, {"N", VxSlType::Normal},       {"Ng", VxSlType::Normal},    {"u", VxSlType::Float},
    {"v", VxSlType::Float},     {"du", VxSlType::Float},       {"dv", VxSlType::Float},     {"s", VxSlType::Float},
    {"t", VxSlType::Float},     {"L", VxSlType::Vector},       {"Cl", VxSlType::Color},     {"Ol", VxSlType::Color},
    {"Ps", VxSlType::Point},    {"E", VxSlType::Point},        {"I", VxSlType::Vector},     {"Ci", VxSlType::Color},
    {"Oi", VxSlType::Color},    {"alpha", VxSlType::Float},    {"ncomps", VxSlType::Float}, {"time", VxSlType::Float},
    {"dtime", VxSlType::Float}, {"dPdtime", VxSlType::Vector},
};

// Keeps references to the tokens, the description, the error sink and the output program, so these
// must outlive it. One object serves one run: run() resets the program but not the tables of
// scopes, globals and constants, whose register numbers belong to the program they were filled
// for.
class Generator
{
public:
    Generator(const std::vector<VxSlToken>& tokens, const VxSlDescription& d, const VxSlErrorSink& errors,
              VxSlProgram& out)
        : t(tokens), description(d), errors(errors), p(out)
    {}

    bool run()
    {
        p = VxSlProgram();
        p.kind = description.kind;
        try {
            // Functions first, wherever they are, so that calls find them.
            size_t shaderAt = t.size();
            // This walk sees only the top level, as function() and skipDefinition() each pass over
            // a whole definition. When there are several shaders, shaderAt keeps the position of
            // the last one, and that one is generated.
            for (pos = 0; peek().kind != VxSlToken::End;) {
                VxSlType type;
                const bool kind = isKindWord(peek().text);
                // A kind word opens a shader only when a name and then '(' follow, which takes a
                // look two tokens ahead. Near the end of the list peek() gives the last token
                // instead of reading past it.
                if (kind && peek(1).kind == VxSlToken::Identifier && vxIs(peek(2), "(")) {
                    shaderAt = pos;
                    skipDefinition();
                } else if (typeWord(peek(), type) || peek().text == "void") {
                    function();
                } else {
                    fail(peek(), "unexpected text");
                }
            }
            if (shaderAt == t.size())
                fail(peek(), "no shader");
            pos = shaderAt;
            shader();
        } catch (const GenError&) {
            return false;
        }
        return true;
    }

private:
    const std::vector<VxSlToken>& t;
    const VxSlDescription& description;
    const VxSlErrorSink& errors;
    VxSlProgram& p;
    size_t pos = 0;
    std::vector<std::map<std::string, Val>> scopes;
    std::map<std::string, Function> functions;
    std::map<std::string, Val> globals;
    std::map<float, int> floatConstants;
    std::map<std::string, int> stringConstants;
    int depth = 0;       // the current mask level
    // A count and not a flag, since such regions nest. store() and the component setters test it:
    // while it is above 0, a uniform register may not be written, because only some of the points
    // might take part.
    int varyingFlow = 0; // enclosing conditions or loops that vary
    struct Loop
    {
        int level;     // the loop's mask: what break clears
        int bodyLevel; // one iteration's: what continue clears
    };
    std::vector<Loop> loops;
    struct Call
    {
        int level;
        Val result;
        std::string name;
    };
    std::vector<Call> calls;
    VxSlType hint = VxSlType::Float; // the type a cast asks of an overloaded call
    bool gathering = false;          // within a gather loop's statements

    static bool vxIs(const VxSlToken& tok, const char* s) { return vxSlIs(tok, s); }
    static bool isKindWord(const std::string& w)
    {
        return w == "surface" || w == "light" || w == "displacement" || w == "volume" || w == "imager";
    }
    static bool typeWord(const VxSlToken& tok, VxSlType& type)
    {
        return tok.kind == VxSlToken::Identifier && vxSlTypeFromName(tok.text, type) && type != VxSlType::Void;
    }

    [[noreturn]] void fail(const VxSlToken& at, const std::string& message)
    {
        // The message goes out before the throw. The function does not return, so the code after a
        // failed test can rely on the condition it tested.
        errors(at.at, message);
        throw GenError();
    }
    const VxSlToken& peek(size_t ahead = 0) const
    {
        // Clamping to the last token makes a look past the end give that token again. It needs a
        // list that is not empty, as size() - 1 would wrap around for 0; vxSlGenerate() turns an
        // empty list away beforehand.
        const size_t i = std::min(pos + ahead, t.size() - 1);
        return t[i];
    }
    const VxSlToken& next()
    {
        const VxSlToken& tok = peek();
        // The position stops at the last token, so next() can return it over and over. Loops that
        // skip an unknown number of tokens, such as skipBalanced() and block(), therefore have to
        // test for End themselves or they would not finish.
        if (pos + 1 < t.size())
            ++pos;
        return tok;
    }
    bool is(const char* s) const { return vxIs(peek(), s); }
    bool isWord(const char* w) const { return peek().kind == VxSlToken::Identifier && peek().text == w; }
    bool take(const char* s)
    {
        if (!is(s))
            return false;
        next();
        return true;
    }
    void expect(const char* s)
    {
        if (!take(s))
            fail(peek(), std::string("expected '") + s + "'");
    }

    // --- registers and code ---
    int reg(int components, bool varying)
    {
        // A register is known by its index, and none is given back or reused. Arrays depend on
        // this: registers made one after another in a loop are neighbours, so element i is found
        // at the first index plus i.
        p.registers.push_back({uint8_t(components), varying});
        return int(p.registers.size()) - 1;
    }
    // A float constant is a register listed in p.initial with its value, and a repeated
    // non-negative constant gets the same register again. Sharing works because the Val of a
    // constant is not a variable, so assignment() refuses to write to it.
    int constant(float f)
    {
        auto it = floatConstants.find(f);
        if (it != floatConstants.end() && !std::signbit(f))
            return it->second;
        const int r = reg(1, false);
        p.initial.push_back({r, {f}, {}});
        floatConstants[f] = r;
        return r;
    }
    // A single float goes through the shared table above. Longer values get a new register at each
    // use, so the same matrix written twice takes two registers.
    int constant(const std::vector<float>& f)
    {
        if (f.size() == 1)
            return constant(f[0]);
        const int r = reg(int(f.size()), false);
        p.initial.push_back({r, f, {}});
        return r;
    }
    int constant(const std::string& s)
    {
        auto it = stringConstants.find(s);
        if (it != stringConstants.end())
            return it->second;
        const int r = reg(0, false);
        p.initial.push_back({r, {}, s});
        return stringConstants[s] = r;
    }
    // Operands of all instructions lie in one flat list, and an instruction keeps its start and
    // count there: with 10 operands already stored, a Mov of two gets first 10 and count 2. The
    // returned index is the instruction's, for patch() or as the target of a jump back.
    size_t emit(VxSlOp op, std::vector<int> operands)
    {
        VxSlInstruction in;
        in.op = op;
        in.first = uint32_t(p.operands.size());
        in.count = uint16_t(operands.size());
        p.operands.insert(p.operands.end(), operands.begin(), operands.end());
        p.code.push_back(in);
        return p.code.size() - 1;
    }
    // Fills in a jump target that was unknown when the instruction was emitted. It overwrites the
    // first operand, so an instruction to be patched must have been emitted with a placeholder
    // there, as the {0} of JumpNone, IlluminanceNext and GatherNext.
    void patch(size_t at, size_t target) { p.operands[p.code[at].first] = int(target); }
    void push()
    {
        emit(VxSlOp::MaskPush, {});
        // maskDepth becomes the deepest nesting plus one: the first push takes depth from 0 to 1
        // and maskDepth to 2, for levels 0 and 1. Each push() needs its pop(), since Clear names
        // its level by number and a lost pop would shift the levels of the code that follows.
        if (++depth + 1 > p.maskDepth)
            p.maskDepth = depth + 1;
    }
    void pop()
    {
        emit(VxSlOp::MaskPop, {});
        --depth;
    }
    Val temp(VxSlType type, bool varying)
    {
        Val v;
        v.type = type;
        v.varying = varying;
        v.reg = reg(componentsOf(type), varying);
        return v;
    }
    Val op(VxSlOp o, VxSlType type, std::initializer_list<Val> args)
    {
        bool varying = false;
        // Operand 0 is the result and the arguments follow in order. Its slot is held with 0 at
        // first, because the result's register can be made only after the loop has found whether
        // an argument varies; one varying argument is enough to make the result varying.
        std::vector<int> ops{0};
        for (const Val& a : args) {
            varying = varying || a.varying;
            ops.push_back(a.reg);
        }
        Val r = temp(type, varying);
        ops[0] = r.reg;
        emit(o, ops);
        return r;
    }
    Val constVal(float f)
    {
        Val v;
        v.reg = constant(f);
        return v;
    }
    Val stringVal(const std::string& s)
    {
        Val v;
        v.type = VxSlType::String;
        v.reg = constant(s);
        return v;
    }

    // A value as another type: floats widen, triples retype, a float is a matrix's diagonal.
    Val convert(const Val& v, VxSlType to, const VxSlToken& at)
    {
        // This test stands before the early return so that an array is refused even when its type
        // matches. Functions that accept whole arrays, such as spline and arraylength, look at
        // elements themselves and do not convert the array.
        if (v.elements)
            fail(at, "an array where a single value is expected");
        if (v.type == to)
            return v;
        const int from = componentsOf(v.type), want = componentsOf(to);
        // Equal widths need no code: a point used as a vector keeps its register and only its type
        // changes. The retyped copy is no longer a variable and cannot be assigned to, whereas the
        // early return above leaves a variable of the right type as one.
        if (from == want) {
            Val r = v;
            r.type = to;
            r.variable = false;
            return r;
        }
        if (from == 1 && want == 3) {
            // Mov gets a source of one component and a target of three here, so the operation has
            // to spread the float: 0.5 used as a color becomes (0.5, 0.5, 0.5).
            Val r = op(VxSlOp::Mov, to, {v});
            return r;
        }
        if (from == 1 && want == 16) {
            std::vector<float> identity(16, 0.0f);
            // k * 5 gives 0, 5, 10 and 15, the diagonal of a 4 by 4 matrix. Multiplying this
            // constant by a float of 2 gives a matrix with 2 on the diagonal and 0 elsewhere, and
            // the same instruction serves a varying float, whose product is then varying.
            for (int k = 0; k < 4; ++k)
                identity[size_t(k * 5)] = 1;
            Val id;
            id.type = VxSlType::Matrix;
            id.reg = constant(identity);
            return op(VxSlOp::Mul, VxSlType::Matrix, {id, v});
        }
        fail(at, std::string("cannot use a ") + vxSlTypeName(v.type) + " as a " + vxSlTypeName(to));
    }

    Val global(const std::string& name)
    {
        // A global gets its register at first use, so p.globals lists just those the program
        // touches. Some callers, like illuminance(), call this for that effect alone and drop the
        // result. It does not look at scopes, so a local variable called L does not get in the way
        // of the generator's own use of the global.
        auto it = globals.find(name);
        if (it != globals.end())
            return it->second;
        Val v;
        v.name = name;
        v.variable = true;
        for (const auto& g : globalTypes)
            if (name == g.first)
                v.type = g.second;
        v.varying = !uniformGlobal(name);
        v.reg = reg(componentsOf(v.type), v.varying);
        p.globals.push_back({name, v.reg, 1});
        return globals[name] = v;
    }
    bool isGlobal(const std::string& name) const
    {
        for (const auto& g : globalTypes)
            if (name == g.first)
                return true;
        return false;
    }
    bool lookup(const std::string& name, Val& v)
    {
        // Searched from the innermost scope outwards and then among the globals, so a parameter or
        // local variable hides a global of the same name. Inside a function the caller's scopes
        // are swapped out by userCall(), and its variables are not found.
        for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
            auto it = s->find(name);
            if (it != s->end()) {
                v = it->second;
                return true;
            }
        }
        if (isGlobal(name)) {
            v = global(name);
            return true;
        }
        return false;
    }

    // --- definitions ---
    void skipBalanced(const char* open, const char* close)
    {
        // Expects to stand on the opening token, which the first pass of the loop counts; testing
        // the level only after a step is what lets the loop start at 0. For "( a ( b ) )" the
        // level goes 1, 2, 1, 0, and the position ends just after the last ')'.
        int level = 0;
        do {
            if (peek().kind == VxSlToken::End)
                fail(peek(), std::string("expected '") + close + "'");
            if (is(open))
                ++level;
            else if (is(close))
                --level;
            next();
        } while (level > 0);
    }
    void skipDefinition()
    {
        next();
        next();
        skipBalanced("(", ")");
        skipBalanced("{", "}");
    }
    void function()
    {
        Function f;
        VxSlType type = VxSlType::Void;
        // The word void is tested first because typeWord() does not accept it; type then keeps its
        // starting value Void. For other words typeWord() writes the type.
        if (!isWord("void") && !typeWord(peek(), type))
            fail(peek(), "expected a type");
        f.result = type;
        next();
        const std::string name = next().text;
        expect("(");
        while (!is(")")) {
            // Reset for each group of parameters and shared by the names in it: with "output float
            // a, b; color c", a and b are outputs and c is not. The words uniform and varying are
            // read and dropped, since a parameter takes its variation from the argument it is
            // bound to.
            bool output = false;
            for (;;) {
                if (isWord("output"))
                    output = true;
                else if (!isWord("uniform") && !isWord("varying"))
                    break;
                next();
            }
            VxSlType pt;
            if (!typeWord(peek(), pt))
                fail(peek(), "expected a parameter type");
            next();
            do {
                Function::Param param{next().text, pt, output};
                if (is("["))
                    fail(peek(), "array parameters of functions are not supported");
                f.params.push_back(param);
            } while (take(","));
            if (!take(";") && !is(")"))
                fail(peek(), "expected ';' or ')'");
        }
        expect(")");
        // Points at the '{' itself, because userCall() sets the position here and calls block(),
        // which expects that token first.
        f.body = pos;
        skipBalanced("{", "}");
        // A later definition of the same name replaces an earlier one. call() looks in this table
        // before it tries the built-in functions, so a shader's own function named mix hides the
        // built-in mix.
        functions[name] = f;
    }

    void shader()
    {
        next(); // kind
        next(); // name
        scopes.emplace_back();
        // Parameters: registers named after them; their defaults are set by whoever binds them.
        for (const VxSlParameter& param : description.parameters) {
            Val v;
            v.type = param.type;
            v.varying = param.varying;
            v.variable = true;
            v.name = param.name;
            v.elements = param.arrayLength;
            const int n = vxSlElements(param);
            // An array takes n registers in a row and its Val names the first. An output parameter
            // other than a string gets varying registers even when it is declared uniform, so that
            // the shader may store varying values in it; v.varying is read back from the register
            // afterwards for that reason.
            for (int k = 0; k < n; ++k) {
                const int r =
                    reg(componentsOf(param.type), param.varying || (param.output && param.type != VxSlType::String));
                if (k == 0)
                    v.reg = r;
            }
            v.varying = p.registers[size_t(v.reg)].varying;
            p.parameters.push_back({param.name, v.reg, n});
            scopes.back()[param.name] = v;
        }
        // The text of the parameter list is only stepped over: names, types and lengths have come
        // from the description. block() then opens a scope of its own, so a local variable may
        // hide a parameter.
        skipBalanced("(", ")");
        block();
        scopes.pop_back();
    }

    // --- statements ---
    void block()
    {
        expect("{");
        scopes.emplace_back();
        while (!is("}")) {
            if (peek().kind == VxSlToken::End)
                fail(peek(), "expected '}'");
            statement();
        }
        next();
        scopes.pop_back();
    }

    // Tells a declaration from an expression that starts with a cast. "float x" has a name after
    // the type and is a declaration; "float (x)" and "color "hsv" (h, 1, 1)" do not, and are left
    // to unary().
    bool declarationStart() const
    {
        if (isWord("uniform") || isWord("varying") || isWord("extern"))
            return true;
        VxSlType type;
        return typeWord(peek(), type) && peek(1).kind == VxSlToken::Identifier;
    }

    void statement()
    {
        const VxSlToken& tok = peek();
        if (is("{")) {
            block();
            return;
        }
        if (take(";"))
            return;
        if (tok.kind == VxSlToken::Identifier) {
            const std::string w = tok.text;
            if (w == "if")
                return ifStatement();
            if (w == "while" || w == "for")
                return loop(w == "for");
            if (w == "break" || w == "continue") {
                next();
                int levels = 1;
                if (peek().kind == VxSlToken::Number)
                    levels = std::atoi(next().text.c_str());
                expect(";");
                if (levels < 1 || size_t(levels) > loops.size())
                    fail(tok, "'" + w + "' outside of so many loops");
                // The innermost loop is last in the list. With two loops open, a plain break takes
                // index 1 and "break 2" index 0, the outer one. The operand of Clear is a mask
                // level and not a register, and no jump is emitted: the statements after it are
                // still generated.
                const Loop& l = loops[loops.size() - size_t(levels)];
                emit(VxSlOp::Clear, {w == "break" ? l.level : l.bodyLevel});
                return;
            }
            if (w == "return") {
                next();
                if (calls.empty())
                    fail(tok, "'return' outside of a function");
                const Call c = calls.back(); // a copy: calls in the expression grow the list
                if (!is(";")) {
                    const Val v = expression();
                    // A void function's result has no register, which shows here as -1; without
                    // the test the value would be stored to that index.
                    if (c.result.reg < 0)
                        fail(tok, "'" + c.name + "' returns no value");
                    store(c.result, v, tok);
                }
                expect(";");
                // The points leave the call's mask only after the value has been stored. Cleared
                // first, the returning points would be out of the mask by the time their value is
                // written.
                emit(VxSlOp::Clear, {c.level});
                return;
            }
            if (w == "illuminance")
                return illuminance();
            if (w == "illuminate" || w == "solar")
                return illuminate(w == "solar");
            if (w == "gather")
                return gather();
            if (declarationStart())
                return declaration();
        }
        expression();
        expect(";");
    }

    // The condition of if or a loop, as a float.
    Val condition()
    {
        const VxSlToken& at = peek();
        const Val c = expression();
        if (componentsOf(c.type) != 1)
            fail(at, "a condition must be a float or a comparison");
        return c;
    }

    void ifStatement()
    {
        next();
        expect("(");
        const Val c = condition();
        expect(")");
        // A bool added to a count: a uniform condition adds 0, so uniform variables can still be
        // assigned in its branches, while a varying one adds 1 until the end of the statement.
        varyingFlow += c.varying;
        push();
        emit(VxSlOp::MaskAnd, {c.reg});
        const size_t skip = emit(VxSlOp::JumpNone, {0});
        statement();
        if (isWord("else")) {
            next();
            const size_t elseAt = emit(VxSlOp::MaskElse, {c.reg});
            // The jump leads to the MaskElse and not past it, since the mask has to be turned over
            // for the else branch even when the first branch is skipped. MaskElse is given the
            // condition's register again, so it does not depend on what the first branch did to
            // the mask.
            patch(skip, elseAt);
            const size_t skipElse = emit(VxSlOp::JumpNone, {0});
            statement();
            patch(skipElse, p.code.size());
        } else {
            // The target is the MaskPop that pop() emits next. It has to be reached on both paths,
            // or the mask stack would stay one level too deep when the branch is skipped.
            patch(skip, p.code.size());
        }
        pop();
        varyingFlow -= c.varying;
    }

    void loop(bool isFor)
    {
        next();
        expect("(");
        scopes.emplace_back();
        size_t stepAt = 0, stepEnd = 0;
        if (isFor) {
            if (!is(";")) {
                if (declarationStart())
                    fail(peek(), "a declaration in a for loop's start");
                expression();
            }
            expect(";");
        }
        // A loop uses two mask levels. This outer one is pushed once, before the loop's start, so
        // a point that failed the condition or took a break stays out for the later rounds; the
        // inner one is pushed and popped in each round, so a point that took continue is back for
        // the next.
        push();
        const int level = depth;
        // Taken before the condition is read, so that the jump back runs the condition's code
        // again in each round. An empty condition, as in for (;;), is replaced by the constant 1.
        const size_t top = p.code.size();
        Val c = constVal(1);
        if (!is(isFor ? ";" : ")"))
            c = condition();
        if (isFor) {
            expect(";");
            // The step is written after the body: its tokens are read again there.
            stepAt = pos;
            int nest = 0;
            // Parentheses inside the step must not end it. In "i = f(i))" the '(' takes nest to 1,
            // the first ')' brings it back to 0, and the second, met at nest 0, stops the loop
            // there for the expect() below.
            while (nest > 0 || !is(")")) {
                if (peek().kind == VxSlToken::End)
                    fail(peek(), "expected ')'");
                nest += is("(") - is(")");
                next();
            }
            stepEnd = pos;
        }
        expect(")");
        // Under a varying condition the points leave the loop at different times.
        varyingFlow += c.varying;
        emit(VxSlOp::MaskAnd, {c.reg});
        const size_t exit = emit(VxSlOp::JumpNone, {0});
        push();
        loops.push_back({level, depth});
        statement();
        loops.pop_back();
        pop();
        if (isFor && stepEnd > stepAt) {
            const size_t after = pos;
            // The step's tokens are parsed here for the first time; above they were only passed
            // over. Its code comes after the inner mask is popped, so points that took continue do
            // the step as well. varyingFlow still counts the condition, so a uniform counter
            // cannot be stepped in a loop whose condition varies.
            pos = stepAt;
            expression();
            pos = after;
        }
        emit(VxSlOp::Jump, {int(top)});
        // The exit leads to the MaskPop of the outer level emitted next. The jump back lands after
        // that level's push, at the same depth it left from, so the mask stack does not grow from
        // round to round.
        patch(exit, p.code.size());
        pop();
        varyingFlow -= c.varying;
        scopes.pop_back();
    }

    // A statement's parenthesized arguments, each with where it starts.
    void arguments(std::vector<Val>& args, std::vector<const VxSlToken*>& at)
    {
        expect("(");
        if (!is(")"))
            do {
                at.push_back(&peek());
                args.push_back(expression());
            } while (take(","));
        expect(")");
    }

    void illuminance()
    {
        const VxSlToken& word = next();
        if (p.kind != VxSlKind::Surface && p.kind != VxSlKind::Volume)
            fail(word, "'illuminance' is only for surfaces and volumes");
        std::vector<Val> args;
        std::vector<const VxSlToken*> at;
        arguments(args, at);
        Val category = stringVal("");
        // The optional category is taken off the front, and at is shortened with it: the two lists
        // run in parallel, and an error about args[0] has to point at the token of args[0]. What
        // is left must be one argument or three.
        if (!args.empty() && args.front().type == VxSlType::String) {
            category = args.front();
            args.erase(args.begin());
            at.erase(at.begin());
        }
        if (args.empty() || args.size() == 2 || args.size() > 3)
            fail(word, "'illuminance' takes a position, or a position, an axis and an angle");
        const Val P = convert(args[0], VxSlType::Point, *at[0]);
        Val axis, angle;
        if (args.size() == 3) {
            axis = convert(args[1], VxSlType::Vector, *at[1]);
            angle = convert(args[2], VxSlType::Float, *at[2]);
        } else {
            // The short form fills in the missing operands so that the instruction has four in
            // both forms. An angle of pi, measured from the axis, takes in the whole sphere, so
            // the direction of the axis does not matter.
            axis.type = VxSlType::Vector;
            axis.reg = constant(std::vector<float>{0, 0, 0});
            angle = constVal(float(M_PI));
        }
        emit(VxSlOp::IlluminanceStart, {category.reg, P.reg, axis.reg, angle.reg});
        push();
        // This instruction is both the head of the loop and its exit: the jump at the end comes
        // back to it, and its first operand is patched to the code after that jump, the MaskPop
        // that matches the first push.
        const size_t top = emit(VxSlOp::IlluminanceNext, {0});
        // The statement counts as varying flow even when all arguments are uniform, so it cannot
        // assign to a uniform variable. The count is taken back once the statement is read.
        varyingFlow += 1;
        push();
        loops.push_back({depth, depth});
        // Called so that these three have registers and entries in p.globals even when the
        // statement does not name them, as when it only calls a function that takes no arguments.
        global("L");
        global("Cl");
        global("Ol");
        statement();
        loops.pop_back();
        pop();
        varyingFlow -= 1;
        emit(VxSlOp::Jump, {int(top)});
        patch(top, p.code.size());
        pop();
    }

    // gather(category, P, dir, angle, samples, ...) statement [else statement]:
    // the statement once per ray that hit, with the outputs asked for, the
    // else statement once per ray that missed.
    void gather()
    {
        const VxSlToken& word = next();
        std::vector<Val> args;
        std::vector<const VxSlToken*> at;
        arguments(args, at);
        if (args.size() < 5)
            fail(word, "'gather' takes a category, a position, a direction, an angle and a sample count");
        // Stays set while both statements of a gather are generated, function bodies called from
        // them included, since those are emitted in place. A gather inside such a function is
        // therefore refused too.
        if (gathering)
            fail(word, "'gather' within 'gather' is not supported by this renderer");
        if (args[0].type != VxSlType::String || args[0].elements)
            fail(*at[0], "'gather' takes its category first");
        Val maxdist = constVal(1e30f), bias = constVal(-1), distribution = stringVal("uniform");
        std::vector<int> queries;
        // From the sixth argument on come pairs of a name and a value. The names decide what code
        // is generated, so they must be constants whose text constantString() can find; a string
        // variable is refused here. A name left without a value fails the k + 1 test before args[k
        // + 1] is read.
        for (size_t k = 5; k < args.size(); k += 2) {
            const std::string* key = args[k].type == VxSlType::String ? constantString(args[k]) : nullptr;
            if (!key || k + 1 >= args.size())
                fail(*at[k], "'gather' takes pairs of a parameter's name and its value");
            if (*key == "maxdist" || *key == "bias") {
                (*key == "bias" ? bias : maxdist) = convert(args[k + 1], VxSlType::Float, *at[k + 1]);
                continue;
            }
            if (*key == "distribution") {
                if (args[k + 1].type != VxSlType::String || args[k + 1].elements)
                    fail(*at[k + 1], "'gather' takes the distribution's name, \"uniform\" or \"cosine\"");
                distribution = args[k + 1];
                continue;
            }
            int components = 0;
            // The query's name gives the number of components its output has, and the variable's
            // width has to match it exactly, as no conversion is emitted for an output. Count is
            // the answer for a name that is not known.
            if (vxSlGatherQuery(*key, components) == VxSlGatherQuery::Count)
                fail(*at[k], "'gather' has no parameter or output \"" + *key + "\"");
            const Val& target = args[k + 1];
            if (!target.variable || target.elements || componentsOf(target.type) != components)
                fail(*at[k + 1], "'gather' gives \"" + *key + "\" to a variable of its type");
            // Each point has its own rays, so an output written once per ray cannot go into a
            // register that is shared by the points.
            if (!target.varying)
                fail(*at[k + 1], "'gather' gives \"" + *key + "\" to a varying variable");
            // Each output adds two operands, the register of its name and that of its variable,
            // after the eight fixed ones; with two outputs GatherStart has 12. The name's register
            // already exists as a constant, so stringVal() finds it and adds nothing.
            queries.push_back(stringVal(*key).reg);
            queries.push_back(target.reg);
        }
        std::vector<int> ops{args[0].reg,
                             convert(args[1], VxSlType::Point, *at[1]).reg,
                             convert(args[2], VxSlType::Vector, *at[2]).reg,
                             convert(args[3], VxSlType::Float, *at[3]).reg,
                             convert(args[4], VxSlType::Float, *at[4]).reg,
                             maxdist.reg,
                             bias.reg,
                             distribution.reg};
        ops.insert(ops.end(), queries.begin(), queries.end());
        emit(VxSlOp::GatherStart, ops);
        push(); // the points still gathering: what break leaves
        const int level = depth;
        push(); // the points of one ray: what continue leaves
        const size_t top = emit(VxSlOp::GatherNext, {0});
        varyingFlow += 1;
        gathering = true;
        // The else statement is generated under the same entry, so break and continue mean the
        // same in both statements: break clears the outer level and continue the level of one ray.
        loops.push_back({level, depth});
        const size_t skipHits = emit(VxSlOp::JumpNone, {0});
        statement();
        // Lands on the GatherMiss when there is an else statement, so that the misses are still
        // looked at when no point hit, and otherwise on the jump back to the next ray.
        patch(skipHits, p.code.size());
        if (isWord("else")) {
            next();
            emit(VxSlOp::GatherMiss, {});
            const size_t skipMisses = emit(VxSlOp::JumpNone, {0});
            statement();
            patch(skipMisses, p.code.size());
        }
        loops.pop_back();
        gathering = false;
        varyingFlow -= 1;
        // Both mask levels stay pushed from round to round, and GatherNext is run at the inner one
        // each time. The exit patched below leads to the two pops, which undo the pushes made
        // before the loop.
        emit(VxSlOp::Jump, {int(top)});
        patch(top, p.code.size());
        pop();
        pop();
    }

    void illuminate(bool solar)
    {
        const VxSlToken& word = next();
        if (p.kind != VxSlKind::Light)
            fail(word, "'" + word.text + "' is only for lights");
        std::vector<Val> args;
        std::vector<const VxSlToken*> at;
        arguments(args, at);
        const Val L = global("L");
        Val inside;
        bool cone = false;
        if (solar) {
            if (args.empty())
                fail(word, "'solar' without a direction is not supported by this renderer");
            const Val axis = convert(args[0], VxSlType::Vector, *at[0]);
            store(L, axis, word);
            // Marks a light whose rays come from infinitely far.
            if (!p.global("__solar"))
                p.globals.push_back({"__solar", L.reg, 1});
        } else {
            const Val from = convert(args[0], VxSlType::Point, *at[0]);
            // The vector runs from the light towards the point being lit: with Ps at (0, 0, 5) and
            // a light at (0, 0, 2), L is (0, 0, 3). It is not normalised, so its length is the
            // distance to the light.
            store(L, op(VxSlOp::Sub, VxSlType::Vector, {global("Ps"), from}), word);
            if (args.size() == 3) {
                // With an axis and an angle, the point has to lie inside a cone, which is tested
                // by cosines. For an angle of 0.5 the bound is about 0.878: a direction 0.3 off
                // the axis gives 0.955 and is inside, one 0.7 off gives 0.765 and is outside. L is
                // normalised in a temporary, so L itself keeps its length.
                const Val axis = op(VxSlOp::Normalize, VxSlType::Vector, {convert(args[1], VxSlType::Vector, *at[1])});
                const Val cosine = op(VxSlOp::Cos, VxSlType::Float, {convert(args[2], VxSlType::Float, *at[2])});
                const Val along =
                    op(VxSlOp::Dot, VxSlType::Float, {op(VxSlOp::Normalize, VxSlType::Vector, {L}), axis});
                inside = op(VxSlOp::Ge, VxSlType::Float, {along, cosine});
                cone = true;
            }
        }
        global("Cl");
        // The level is pushed with or without a cone, so that one pop serves both cases. Without a
        // cone nothing narrows the mask, and the statement is for the points that were active
        // already.
        push();
        if (cone)
            emit(VxSlOp::MaskAnd, {inside.reg});
        const size_t skip = emit(VxSlOp::JumpNone, {0});
        varyingFlow += 1;
        statement();
        varyingFlow -= 1;
        patch(skip, p.code.size());
        pop();
    }

    void declaration()
    {
        // A local variable varies unless it is declared uniform. Strings are the exception further
        // down: they are uniform even after the word varying.
        bool varying = true;
        for (;;) {
            if (isWord("uniform")) {
                varying = false;
            } else if (isWord("varying")) {
                varying = true;
            } else if (!isWord("extern")) {
                break;
            }
            next();
        }
        VxSlType type;
        typeWord(peek(), type);
        next();
        do {
            const VxSlToken& name = next();
            Val v;
            v.type = type;
            v.varying = type == VxSlType::String ? false : varying;
            v.variable = true;
            v.name = name.text;
            int n = 1;
            if (take("[")) {
                if (peek().kind != VxSlToken::Number)
                    fail(peek(), "an array needs a constant length");
                n = std::atoi(next().text.c_str());
                v.elements = n;
                expect("]");
                if (n < 1)
                    fail(name, "an array needs a length");
            }
            // The elements of an array get neighbouring registers and the Val names the first one,
            // which postfix() and spline rely on when they add an index to it.
            for (int k = 0; k < n; ++k) {
                const int r = reg(componentsOf(type), v.varying);
                if (k == 0)
                    v.reg = r;
            }
            if (take("=")) {
                if (v.elements)
                    fail(name, "array initialisers are not supported by this renderer");
                const VxSlToken& at = peek();
                const VxSlType before = hint;
                // The declared type tells overloaded calls what to return: in "color c = noise(P)"
                // the noise is asked for a color. The old hint is put back before the next name is
                // read.
                hint = type;
                Val init = assignment();
                hint = before;
                // The name enters the scope only after its initialiser has been read, so in "float
                // x = x + 1" the x on the right is the one from an outer scope.
                scopes.back()[v.name] = v;
                store(v, init, at);
            } else {
                scopes.back()[v.name] = v;
            }
        } while (take(","));
        expect(";");
    }

    // --- expressions ---
    Val expression() { return assignment(); }

    void store(const Val& target, const Val& value, const VxSlToken& at)
    {
        if (target.elements)
            fail(at, "cannot assign a whole array");
        const Val v = convert(value, target.type, at);
        if (target.type == VxSlType::String) {
            // A string register holds one text for all the points, so it cannot be given a new one
            // for just some of them.
            if (varyingFlow)
                fail(at, "a string assigned under a varying condition is not supported by this renderer");
            emit(VxSlOp::SMov, {target.reg, v.reg});
            return;
        }
        // Two things make a write varying: the value itself, or a place in the code that only some
        // points may reach. A uniform register holds one value for all the points, so both are
        // refused; a varying target takes uniform values as they are.
        if (!target.varying && (v.varying || varyingFlow))
            fail(at, "a varying value cannot be stored in the uniform '" + target.name + "'");
        emit(VxSlOp::Mov, {target.reg, v.reg});
    }

    // Right-associative chains (a = b = c, a ? b : c ? d : e) are read in a
    // loop and folded from the right, so that their length costs no stack.
    Val assignment()
    {
        static const std::pair<const char*, VxSlOp> ops[] = {
            {"=", VxSlOp::Mov}, {"+=", VxSlOp::Add}, {"-=", VxSlOp::Sub}, {"*=", VxSlOp::Mul}, {"/=", VxSlOp::Div}};
        struct Target
        {
            Val lhs;
            const char* op;
            const VxSlToken* at;
        };
        std::vector<Target> chain;
        const VxSlType before = hint;
        const VxSlToken* start = &peek();
        Val lhs = conditional();
        for (;;) {
            const char* found = nullptr;
            for (const auto& o : ops)
                if (is(o.first))
                    found = o.first;
            if (!found)
                break;
            next();
            if (!lhs.variable)
                fail(*start, "expression is not assignable");
            // The right side is read with the type of its target as the hint, so after a color C,
            // "C = noise(P)" gives a color noise. In a chain each right side takes the type of the
            // target just before it, and the hint from before the chain is restored at its end.
            hint = lhs.type;
            chain.push_back({lhs, found, &peek()});
            start = &peek();
            lhs = conditional();
        }
        hint = before;
        Val value = lhs;
        // For "a = b = c" the chain holds a and b, and value starts as c. The fold stores c in b,
        // then b in a, so a receives the value as converted to b's type. A compound step first
        // combines the target with the value, so "a += 2" becomes Add of a and 2 followed by a Mov
        // into a.
        for (size_t k = chain.size(); k-- > 0;) {
            const Target& t = chain[k];
            Val rhs = value;
            if (std::string(t.op) != "=")
                rhs = arithmetic(t.op[0] == '*' ? "*" : std::string(1, t.op[0]), t.lhs, rhs, *t.at);
            store(t.lhs, rhs, *t.at);
            value = t.lhs;
            // The result of an assignment can be used as a value but not written: without this,
            // "(a = b)" passed as an output argument would still name a.
            value.variable = false;
        }
        return value;
    }

    Val conditional()
    {
        std::vector<std::pair<Val, Val>> arms; // condition, value
        std::vector<const VxSlToken*> where;
        const VxSlToken* at = &peek();
        Val c = binary(0);
        while (take("?")) {
            Val a = assignment();
            expect(":");
            arms.emplace_back(c, a);
            where.push_back(at);
            at = &peek();
            c = binary(0);
        }
        Val r = c;
        // For "c ? a : d ? b : e" the arms are (c, a) and (d, b), and r starts as e. The fold
        // gives Select(d, b, e) and then Select(c, a, that). No jump is emitted, so the code of
        // each arm runs whatever the condition is, and an assignment inside an arm takes effect
        // either way.
        for (size_t k = arms.size(); k-- > 0;) {
            const Val& cond = arms[k].first;
            const Val& a = arms[k].second;
            if (componentsOf(cond.type) != 1 || a.type == VxSlType::String || r.type == VxSlType::String)
                fail(*where[k], "a conditional expression of strings is not supported by this renderer");
            // The wider of the two types wins and the other value is widened to it; at equal width
            // the type of the first value is kept. With a float 1 and a color, both become colors.
            const VxSlType type = componentsOf(a.type) >= componentsOf(r.type) ? a.type : r.type;
            r = op(VxSlOp::Select, type, {cond, convert(a, type, *where[k]), convert(r, type, *where[k])});
        }
        return r;
    }

    Val binary(int level)
    {
        // From the loosest to the tightest operators; each level reads its operands from the next
        // one. "a + b . c" is a + (b . c), as '.' stands last. Operators of one level group from
        // the left, so "a - b - c" is (a - b) - c, and a unary sign binds tighter than them all.
        static const std::vector<std::vector<const char*>> levels = {
            {"||"}, {"&&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/"}, {"^"}, {"."}};
        if (level == int(levels.size()))
            return unary();
        Val v = binary(level + 1);
        for (;;) {
            const char* o = nullptr;
            for (const char* candidate : levels[size_t(level)])
                if (is(candidate))
                    o = candidate;
            if (!o)
                return v;
            const VxSlToken& at = next();
            const Val r = binary(level + 1);
            v = arithmetic(o, v, r, at);
        }
    }

    Val arithmetic(const std::string& o, const Val& a, const Val& b, const VxSlToken& at)
    {
        if (a.elements || b.elements)
            fail(at, "an array in an expression");
        const bool strings = a.type == VxSlType::String || b.type == VxSlType::String;
        if (strings) {
            // Two strings compare through operations of their own and give a float. A string
            // beside another type is refused here, before the width logic below could take its 0
            // components for a narrower operand.
            if (a.type != b.type || (o != "==" && o != "!="))
                fail(at, "strings can only be compared");
            return op(o == "==" ? VxSlOp::SEq : VxSlOp::SNe, VxSlType::Float, {a, b});
        }
        const int ca = componentsOf(a.type), cb = componentsOf(b.type);
        if (o == "." || o == "^") {
            if (ca != 3 || cb != 3)
                fail(at, "'" + o + "' takes two triples");
            return o == "." ? op(VxSlOp::Dot, VxSlType::Float, {a, b}) : op(VxSlOp::Cross, VxSlType::Vector, {a, b});
        }
        // Both sides have been generated by the time this is reached, and no jump lies between
        // them: the right side runs even when the left one settles the result.
        if (o == "&&" || o == "||")
            return op(o == "&&" ? VxSlOp::And : VxSlOp::Or, VxSlType::Float,
                      {convert(a, VxSlType::Float, at), convert(b, VxSlType::Float, at)});
        // The wider operand's type, a float widened to it.
        const VxSlType type = ca >= cb ? a.type : b.type;
        // A matrix goes with another matrix or with a float. The test refuses a matrix beside a
        // triple, whose widths of 16 and 3 have no common form.
        if ((ca == 16) != (cb == 16) && ca != 1 && cb != 1)
            fail(at, "a matrix and a triple cannot be combined");
        if (o == "==" || o == "!=") {
            return op(o == "==" ? VxSlOp::Eq : VxSlOp::Ne, VxSlType::Float,
                      {convert(a, type, at), convert(b, type, at)});
        }
        if (o[0] == '<' || o[0] == '>') {
            if (ca != 1 || cb != 1)
                fail(at, "only floats can be ordered");
            const VxSlOp c = o == "<" ? VxSlOp::Lt : o == "<=" ? VxSlOp::Le : o == ">" ? VxSlOp::Gt : VxSlOp::Ge;
            return op(c, VxSlType::Float, {a, b});
        }
        if (ca == 16 && cb == 16 && o == "*")
            return op(VxSlOp::MatMul, VxSlType::Matrix, {a, b});
        if (ca == 16 && cb == 16 && o != "+" && o != "-")
            fail(at, "matrix division is not supported by this renderer");
        const VxSlOp arith = o == "+" ? VxSlOp::Add : o == "-" ? VxSlOp::Sub : o == "*" ? VxSlOp::Mul : VxSlOp::Div;
        // The operands go in unconverted, so a float times a color is a Mul with inputs of one and
        // three components and a result of three. The comparisons for equality above differ in
        // this: they widen the float by an instruction of its own first.
        return op(arith, type, {a, b});
    }

    Val unary()
    {
        if (take("-"))
            return negate(unary());
        if (take("+")) {
            Val v = unary();
            v.variable = false;
            return v;
        }
        if (is("!")) {
            const VxSlToken& at = next();
            return op(VxSlOp::Not, VxSlType::Float, {convert(unary(), VxSlType::Float, at)});
        }
        VxSlType type;
        // A type word here is a cast and applies to the next unary expression only: "color a + b"
        // casts a and then adds b. A string after the type names the space the value is given in.
        if (typeWord(peek(), type)) {
            const VxSlToken& at = next();
            std::string space;
            if (peek().kind == VxSlToken::String)
                space = next().text;
            const VxSlType before = hint;
            // The hint reaches through to the operand. In "color (1, 0, 0)" it makes primary()
            // build a color from the three numbers, and in "color noise(P)" it makes the noise
            // return one.
            hint = type;
            Val v = unary();
            hint = before;
            if (v.type == VxSlType::Float && componentsOf(type) == 3)
                v = convert(v, type, at);
            v = convert(v, type, at);
            v.variable = false;
            return space.empty() ? v : inSpace(v, space, at);
        }
        return postfix();
    }

    Val negate(const Val& v) { return op(VxSlOp::Neg, v.type, {v}); }

    // A value given in a named space, brought to the current one.
    Val inSpace(const Val& v, const std::string& space, const VxSlToken& at)
    {
        if (v.type == VxSlType::Color) {
            // The name is a constant of the shader text here, so an unknown colour space is
            // reported while the program is generated. A color in rgb needs no transform and emits
            // nothing.
            static const char* const spaces[] = {"rgb", "hsv", "hsl", "xyz", "XYZ", "xyY", "YIQ"};
            if (std::find(std::begin(spaces), std::end(spaces), space) == std::end(spaces))
                fail(at, "unknown colour space \"" + space + "\"");
            return space == "rgb"
                       ? v
                       : op(VxSlOp::ColorTransform, VxSlType::Color, {stringVal(space), stringVal("rgb"), v});
        }
        // A space has no meaning for a float or a string, so the name is dropped and the value
        // passes unchanged.
        if (v.type == VxSlType::Float || v.type == VxSlType::String)
            return v;
        if (space == "current")
            return v;
        Val m = op(VxSlOp::SpaceMatrix, VxSlType::Matrix, {stringVal(space), stringVal("current")});
        return transformed(v, m);
    }
    Val transformed(const Val& v, const Val& m)
    {
        // The operands stand in a different order from the other cases: a matrix comes first and
        // the transformation second, while the transforms of triples take the matrix as their
        // first argument.
        if (v.type == VxSlType::Matrix)
            return op(VxSlOp::MatMul, VxSlType::Matrix, {v, m});
        const VxSlOp o = v.type == VxSlType::Point    ? VxSlOp::TransformPoint
                         : v.type == VxSlType::Normal ? VxSlOp::TransformNormal
                                                      : VxSlOp::TransformVector;
        Val r = op(o, v.type, {m, v});
        return r;
    }

    Val postfix()
    {
        Val v = primary();
        // A '[' after a single string is left to the channel case below. An array of strings can
        // use both in turn: "maps[2][0]" first takes element 2, which clears elements, and the
        // second bracket then gives the channel.
        if (is("[") && !(v.type == VxSlType::String && !v.elements)) {
            const VxSlToken& at = next();
            if (!v.elements)
                fail(at, "only arrays can be indexed");
            if (peek().kind != VxSlToken::Number)
                fail(at, "array indices other than constants are not supported by this renderer");
            const int i = std::atoi(next().text.c_str());
            expect("]");
            if (i < 0 || i >= v.elements)
                fail(at, "array index out of range");
            // The elements are neighbouring registers, so a constant index is resolved here and
            // costs no instruction. The element stays a variable, which lets "a[2] = 1" work; the
            // range was tested first, as a larger index would reach a register of something else.
            v.reg += i;
            v.elements = 0;
        }
        if (is("[") && v.type == VxSlType::String && !v.elements) {
            next();
            const VxSlToken& at = peek();
            // The channel's register travels in the Val until a map lookup reads it. A name with a
            // channel is no longer a variable, so it cannot be assigned to.
            v.channel = convert(expression(), VxSlType::Float, at).reg;
            expect("]");
            v.variable = false;
        }
        return v;
    }

    Val primary()
    {
        const VxSlToken& tok = peek();
        if (tok.kind == VxSlToken::Number) {
            next();
            return constVal(std::strtof(tok.text.c_str(), nullptr));
        }
        if (tok.kind == VxSlToken::String) {
            next();
            return stringVal(tok.text);
        }
        if (take("(")) {
            std::vector<Val> items;
            std::vector<const VxSlToken*> at;
            // A tuple's components are floats, whatever the whole is to be.
            const VxSlType before = hint;
            // "color (noise(u), 0, 0)" needs a float noise inside and a color outside, so a
            // tuple's components are read with the hint Float. A single value in parentheses has
            // no comma of its own and keeps the hint: "color (noise(u))" asks the noise for a
            // color.
            if (tupleAhead())
                hint = VxSlType::Float;
            do {
                at.push_back(&peek());
                items.push_back(expression());
            } while (take(","));
            hint = before;
            expect(")");
            if (items.size() == 1) {
                items[0].variable = false;
                return items[0];
            }
            if (items.size() == 3) {
                // The hint has been put back by now and names what the whole tuple is to be.
                // Without a cast or target of three components it falls back to a point.
                const VxSlType type = isTriple(hint) ? hint : VxSlType::Point;
                return op(VxSlOp::Triple, type,
                          {convert(items[0], VxSlType::Float, *at[0]), convert(items[1], VxSlType::Float, *at[1]),
                           convert(items[2], VxSlType::Float, *at[2])});
            }
            if (items.size() == 16) {
                std::vector<float> f;
                for (size_t k = 0; k < 16; ++k) {
                    // A literal's register is listed in p.initial with its one float, and the 16
                    // values are copied from there into a single matrix constant. The result of an
                    // operation has no entry, and a string's entry has no floats, so both are
                    // refused.
                    const auto c = std::find_if(p.initial.begin(), p.initial.end(),
                                                [&](const VxSlInitial& i) { return i.reg == items[k].reg; });
                    if (c == p.initial.end() || c->floats.size() != 1)
                        fail(*at[k], "a matrix of values other than constants is not supported by this renderer");
                    f.push_back(c->floats[0]);
                }
                Val m;
                m.type = VxSlType::Matrix;
                m.reg = constant(f);
                return m;
            }
            fail(tok, "a tuple of " + std::to_string(items.size()) + " values");
        }
        if (tok.kind != VxSlToken::Identifier)
            fail(tok, "expected an expression");
        next();
        if (is("("))
            return call(tok);
        if (tok.text == "PI")
            return constVal(float(M_PI));
        Val v;
        if (!lookup(tok.text, v))
            fail(tok, "undeclared '" + tok.text + "'");
        return v;
    }

    // Whether the parenthesis just opened holds a comma of its own.
    bool tupleAhead() const
    {
        int nest = 0;
        for (size_t k = pos; k < t.size() && t[k].kind != VxSlToken::End; ++k) {
            if (vxIs(t[k], "(") || vxIs(t[k], "["))
                ++nest;
            else if (vxIs(t[k], ")") || vxIs(t[k], "]")) {
                // Only a comma at the parenthesis's own level counts. In "(f(a, b))" the comma
                // lies at nest 1 and is passed over, and the last ')' is met at nest 0, which
                // gives false; in "(a, b, c)" the first comma gives true. The position is not
                // moved.
                if (nest-- == 0)
                    return false;
            } else if (nest == 0 && vxIs(t[k], ","))
                return true;
        }
        return false;
    }

    std::vector<Val> arguments(std::vector<const VxSlToken*>& at)
    {
        std::vector<Val> args;
        expect("(");
        if (!is(")"))
            do {
                at.push_back(&peek());
                const VxSlType before = hint;
                // The arguments are asked for floats whatever the call itself is to return: in
                // "color noise(noise(u))" the outer call gives a color and the inner one a float.
                hint = VxSlType::Float;
                args.push_back(expression());
                hint = before;
            } while (take(","));
        expect(")");
        return args;
    }

    Val userCall(const VxSlToken& name, const Function& f, const std::vector<Val>& args,
                 const std::vector<const VxSlToken*>& at)
    {
        if (args.size() != f.params.size())
            fail(name, "wrong argument count for '" + name.text + "'");
        // The body is generated in place at each call, so a function that reached itself again,
        // directly or through another, would be generated without end. The list of open calls is
        // searched by name to stop that.
        for (const Call& c : calls)
            if (c.name == name.text)
                fail(name, "'" + name.text + "' calls itself, which the language forbids");
        std::map<std::string, Val> bound;
        for (size_t k = 0; k < args.size(); ++k) {
            const Function::Param& param = f.params[k];
            Val v;
            // An output parameter is bound to the caller's own register, so a write in the body is
            // a write to the caller's variable and nothing is copied back. The widths must be
            // equal, as a converted value would be a new register and the caller would not see the
            // result.
            if (param.output) {
                if (!args[k].variable)
                    fail(*at[k], "an output argument must be a variable");
                if (componentsOf(args[k].type) != componentsOf(param.type))
                    fail(*at[k], "an output argument of the wrong type");
                v = args[k];
                v.type = param.type;
            } else {
                v = convert(args[k], param.type, *at[k]);
                v.variable = false; // the language forbids assigning to an input
            }
            v.name = param.name;
            bound[param.name] = v;
        }
        Call c;
        c.name = name.text;
        if (f.result != VxSlType::Void) {
            // Made varying even when the arguments are uniform, as different points may return
            // different values. A void function keeps a result without a register.
            c.result = temp(f.result, true);
            c.result.name = "the result of " + name.text;
            if (f.result == VxSlType::String)
                c.result.varying = false;
        }
        const size_t resume = pos;
        // The function sees its parameters and the globals, not the caller's variables.
        std::vector<std::map<std::string, Val>> saved;
        // Scopes and loops are both set aside: the body must not see the caller's variables, and a
        // break in it must not reach a loop around the call. Swapping leaves the members empty for
        // the body and brings the old lists back afterwards.
        saved.swap(scopes);
        scopes.push_back(bound);
        std::vector<Loop> savedLoops;
        savedLoops.swap(loops);
        push();
        // The level pushed for this call, which return clears. Its points are back after the pop,
        // so the code after the call runs for those that returned early as well. The call is added
        // to the list only now, with its level set, because calls takes a copy.
        c.level = depth;
        calls.push_back(c);
        ++varyingFlow;
        // From here block() reads the body's tokens as though they stood at the call, and resume
        // brings the position back behind the arguments. varyingFlow is raised for the body
        // because a return may take out some of the points.
        pos = f.body;
        block();
        --varyingFlow;
        calls.pop_back();
        pop();
        loops.swap(savedLoops);
        scopes.swap(saved);
        pos = resume;
        return c.result;
    }

    Val call(const VxSlToken& name)
    {
        std::vector<const VxSlToken*> at;
        const std::string& n = name.text;
        const VxSlType wanted = hint;
        // setcomp-like calls write their first argument.
        std::vector<Val> args = arguments(at);
        auto f = functions.find(n);
        if (f != functions.end())
            return userCall(name, f->second, args, at);
        return builtin(name, wanted, args, at);
    }

    Val arg(const std::vector<Val>& args, const std::vector<const VxSlToken*>& at, size_t k, VxSlType type)
    {
        return convert(args[k], type, *at[k]);
    }

    Val builtin(const VxSlToken& name, VxSlType wanted, std::vector<Val>& args, const std::vector<const VxSlToken*>& at)
    {
        const std::string& n = name.text;
        auto need = [&](size_t lo, size_t hi) {
            if (args.size() < lo || args.size() > hi)
                fail(name, "wrong argument count for '" + n + "'");
        };
        // Elementwise functions of floats or triples.
        static const std::pair<const char*, VxSlOp> unaryOps[] = {
            {"abs", VxSlOp::Abs},
            {"sign", VxSlOp::Sign},
            {"floor", VxSlOp::Floor},
            {"ceil", VxSlOp::Ceil},
            {"round", VxSlOp::Round},
            {"sqrt", VxSlOp::Sqrt},
            {"inversesqrt", VxSlOp::InverseSqrt},
            {"exp", VxSlOp::Exp},
            {"sin", VxSlOp::Sin},
            {"cos", VxSlOp::Cos},
            {"tan", VxSlOp::Tan},
            {"asin", VxSlOp::Asin},
            {"acos", VxSlOp::Acos},
            {"radians", VxSlOp::Radians},
            {"degrees", VxSlOp::Degrees},
        };
        for (const auto& u : unaryOps)
            if (n == u.first) {
                need(1, 1);
                return op(u.second, args[0].type, {args[0]});
            }
        auto widest = [&](size_t from) {
            VxSlType type = VxSlType::Float;
            for (size_t k = from; k < args.size(); ++k)
                if (componentsOf(args[k].type) > componentsOf(type))
                    type = args[k].type;
            return type;
        };
        auto elementwise = [&](VxSlOp o, size_t count, VxSlType type) {
            need(count, count);
            std::vector<int> ops{0};
            bool varying = false;
            for (size_t k = 0; k < count; ++k) {
                // A float is passed as it is beside wider operands, and the operation has to
                // accept it: clamp(c, 0, 1) on a color gets operands of three, one and one
                // components. Wider values are converted to the common type.
                const Val v = componentsOf(args[k].type) == 1 ? args[k] : arg(args, at, k, type);
                varying = varying || v.varying;
                ops.push_back(v.reg);
            }
            Val r = temp(type, varying);
            ops[0] = r.reg;
            emit(o, ops);
            return r;
        };
        if (n == "atan")
            return args.size() == 1 ? elementwise(VxSlOp::Atan, 1, args[0].type)
                                    : elementwise(VxSlOp::Atan2, 2, widest(0));
        if (n == "log") {
            need(1, 2);
            Val l = op(VxSlOp::Log, args[0].type, {args[0]});
            // With two arguments the second is the base: log(8, 2) is 2.079 / 0.693, which is 3.
            return args.size() == 1 ? l : op(VxSlOp::Div, l.type, {l, op(VxSlOp::Log, args[1].type, {args[1]})});
        }
        if (n == "pow")
            return elementwise(VxSlOp::Pow, 2, widest(0));
        if (n == "mod")
            return elementwise(VxSlOp::Mod, 2, widest(0));
        if (n == "step")
            return elementwise(VxSlOp::Step, 2, widest(0));
        if (n == "clamp")
            return elementwise(VxSlOp::Clamp, 3, widest(0));
        if (n == "smoothstep")
            return elementwise(VxSlOp::Smoothstep, 3, widest(0));
        if (n == "mix") {
            need(3, 3);
            const VxSlType type = widest(0);
            // The two ends are brought to the common type, while the third argument goes in as it
            // stands: a float blends all components alike, and a color gives each its own share.
            return op(VxSlOp::Mix, type, {arg(args, at, 0, type), arg(args, at, 1, type), args[2]});
        }
        if (n == "min" || n == "max") {
            if (args.size() < 2)
                fail(name, "wrong argument count for '" + n + "'");
            const VxSlType type = widest(0);
            // More than two values are folded from the left: min(a, b, c) becomes Min(Min(a, b),
            // c). The values are widened to the widest type among them.
            Val r = arg(args, at, 0, type);
            for (size_t k = 1; k < args.size(); ++k)
                r = op(n == "min" ? VxSlOp::Min : VxSlOp::Max, type, {r, arg(args, at, k, type)});
            return r;
        }
        auto triple = [&](size_t k) { return arg(args, at, k, VxSlType::Vector); };
        if (n == "xcomp" || n == "ycomp" || n == "zcomp") {
            need(1, 1);
            // The index comes from the name's first letter: 'x', 'y' and 'z' less 'x' are 0, 1 and
            // 2. For setxcomp and its like the letter is the fourth, n[3].
            return op(VxSlOp::Comp, VxSlType::Float, {triple(0), constVal(float(n[0] - 'x'))});
        }
        if (n == "comp") {
            need(2, 3);
            if (args.size() == 3)
                return op(VxSlOp::MatrixComp, VxSlType::Float,
                          {arg(args, at, 0, VxSlType::Matrix), arg(args, at, 1, VxSlType::Float),
                           arg(args, at, 2, VxSlType::Float)});
            return op(VxSlOp::Comp, VxSlType::Float, {triple(0), arg(args, at, 1, VxSlType::Float)});
        }
        // A setcomp with four arguments sets a matrix element and is left for library() to handle.
        if (n == "setxcomp" || n == "setycomp" || n == "setzcomp" || (n == "setcomp" && args.size() != 4)) {
            const bool indexed = n == "setcomp";
            need(indexed ? 3 : 2, indexed ? 3 : 2);
            if (!args[0].variable || componentsOf(args[0].type) != 3)
                fail(*at[0], "'" + n + "' sets a component of a variable");
            const Val index = indexed ? arg(args, at, 1, VxSlType::Float) : constVal(float(n[3] - 'x'));
            const Val value = arg(args, at, indexed ? 2 : 1, VxSlType::Float);
            // The same rule as in store(), which is not used here because the register is changed
            // in part. The index counts too: a varying one would change different components for
            // different points.
            if (!args[0].varying && (value.varying || index.varying || varyingFlow))
                fail(*at[0], "a varying value cannot be stored in the uniform '" + args[0].name + "'");
            emit(VxSlOp::SetComp, {args[0].reg, index.reg, value.reg});
            return Val();
        }
        if (n == "length") {
            need(1, 1);
            return op(VxSlOp::Length, VxSlType::Float, {triple(0)});
        }
        if (n == "normalize") {
            need(1, 1);
            return op(VxSlOp::Normalize, args[0].type, {triple(0)});
        }
        if (n == "distance") {
            need(2, 2);
            return op(VxSlOp::Distance, VxSlType::Float, {triple(0), triple(1)});
        }
        if (n == "faceforward") {
            need(2, 3);
            const Val ref = args.size() == 3 ? triple(2) : global("Ng");
            return op(VxSlOp::Faceforward, args[0].type, {triple(0), triple(1), ref});
        }
        if (n == "reflect") {
            need(2, 2);
            return op(VxSlOp::Reflect, VxSlType::Vector, {triple(0), triple(1)});
        }
        if (n == "refract") {
            need(3, 3);
            return op(VxSlOp::Refract, VxSlType::Vector, {triple(0), triple(1), arg(args, at, 2, VxSlType::Float)});
        }
        if (n == "transform" || n == "vtransform" || n == "ntransform") {
            need(2, 3);
            const VxSlType type = n == "transform"    ? VxSlType::Point
                                  : n == "vtransform" ? VxSlType::Vector
                                                      : VxSlType::Normal;
            const Val v = arg(args, at, args.size() - 1, type);
            Val m;
            if (args[0].type == VxSlType::Matrix) {
                if (args.size() != 2)
                    fail(name, "wrong arguments for '" + n + "'");
                m = args[0];
            } else if (args.size() == 3 && args[1].type == VxSlType::Matrix) {
                fail(name, "a transformation from a space by a matrix is not supported by this renderer");
            } else {
                // The last argument is the value. With two arguments the first names the target
                // space and the source is "current"; with three they are source and target in that
                // order. So transform("shader", P) goes from current to shader.
                const Val from = args.size() == 3 ? args[0] : stringVal("current");
                const Val to = args.size() == 3 ? args[1] : args[0];
                if (from.type != VxSlType::String || to.type != VxSlType::String)
                    fail(name, "'" + n + "' names its spaces");
                m = op(VxSlOp::SpaceMatrix, VxSlType::Matrix, {from, to});
            }
            return transformed(v, m);
        }
        if (n == "depth") {
            need(1, 1);
            return op(VxSlOp::Depth, VxSlType::Float, {arg(args, at, 0, VxSlType::Point)});
        }
        // Derivatives, as forward differences over the neighbour lanes of each point.
        auto derivative = [&](const Val& x, bool alongU) {
            // The difference of two points is a vector, so the derivative of a point is one; other
            // values keep their type. The result is varying even for a uniform argument.
            const VxSlType type = componentsOf(x.type) == 1   ? VxSlType::Float
                                  : x.type == VxSlType::Point ? VxSlType::Vector
                                                              : x.type;
            Val r = temp(type, true);
            emit(alongU ? VxSlOp::Du : VxSlOp::Dv, {r.reg, x.reg, global(alongU ? "du" : "dv").reg});
            return r;
        };
        // How much x changes across the point's footprint, |Du(x) du| + |Dv(x) dv|.
        auto footprint = [&](const Val& x) {
            const VxSlType type = derivative(x, true).type;
            return op(VxSlOp::Add, type,
                      {op(VxSlOp::Abs, type, {op(VxSlOp::Mul, type, {derivative(x, true), global("du")})}),
                       op(VxSlOp::Abs, type, {op(VxSlOp::Mul, type, {derivative(x, false), global("dv")})})});
        };
        if (n == "Du" || n == "Dv") {
            need(1, 1);
            if (args[0].type == VxSlType::String || args[0].type == VxSlType::Matrix)
                fail(name, "'" + n + "' takes a float or a triple");
            return derivative(args[0], n == "Du");
        }
        if (n == "Deriv") {
            need(2, 2);
            const Val den = arg(args, at, 1, VxSlType::Float);
            const Val du = derivative(args[0], true), dv = derivative(args[0], false);
            // Each direction is a quotient of two derivatives, Du(num) / Du(den), and the two are
            // added, which is the chain rule for a change of num against den.
            return op(VxSlOp::Add, du.type,
                      {op(VxSlOp::Div, du.type, {du, derivative(den, true)}),
                       op(VxSlOp::Div, dv.type, {dv, derivative(den, false)})});
        }
        if (n == "calculatenormal") {
            need(1, 1);
            const Val p = triple(0);
            const Val c = op(VxSlOp::Cross, VxSlType::Normal, {derivative(p, true), derivative(p, false)});
            // On the side of Ng, as the surface's own normal is.
            const Val Ng = global("Ng");
            // faceforward turns its first argument round when the second and third point the same
            // way. With -Ng as the second and the normal as the third, that is the case when the
            // normal points against Ng, so it is turned to the side of Ng.
            return op(VxSlOp::Faceforward, VxSlType::Normal, {c, op(VxSlOp::Neg, VxSlType::Normal, {Ng}), c});
        }
        if (n == "area") {
            need(1, 1);
            const Val p = triple(0);
            const Val a = op(VxSlOp::Mul, VxSlType::Vector, {derivative(p, true), global("du")});
            const Val b = op(VxSlOp::Mul, VxSlType::Vector, {derivative(p, false), global("dv")});
            // The two edges of the point's footprint are the derivatives scaled by du and dv, and
            // the length of their cross product is the area of the parallelogram they span. Edges
            // of lengths 2 and 3 at a right angle give 6.
            return op(VxSlOp::Length, VxSlType::Float, {op(VxSlOp::Cross, VxSlType::Vector, {a, b})});
        }
        if (n == "filterwidth") {
            need(1, 1);
            return footprint(args[0]);
        }
        if (n == "filterstep" && args.size() >= 2 && (args.size() == 2 || args[2].type == VxSlType::String)) {
            // One value: the library's filterstep over its footprint, a plain step where it does not change.
            const Val x = arg(args, at, 1, VxSlType::Float);
            const Val half = op(VxSlOp::Mul, VxSlType::Float, {footprint(x), constVal(0.5f)});
            std::vector<Val> interval = args;
            std::vector<const VxSlToken*> where = at;
            // The one value becomes an interval centred on it: for x 0.4 and a footprint of 0.2
            // the half is 0.1, and library() sees filterstep(edge, 0.3, 0.5, ...). The token list
            // gets an entry at the same place, so that later arguments still match their
            // positions.
            interval[1] = op(VxSlOp::Sub, VxSlType::Float, {x, half});
            interval.insert(interval.begin() + 2, op(VxSlOp::Add, VxSlType::Float, {x, half}));
            where.insert(where.begin() + 2, at[1]);
            Val r;
            library(name, wanted, interval, where, r);
            return r;
        }
        if (n == "noise" || n == "snoise" || n == "cellnoise") {
            need(1, 2);
            const bool cell = n == "cellnoise";
            const VxSlType type = componentsOf(wanted) == 3 ? wanted : VxSlType::Float;
            Val r;
            if (args.size() == 1 && componentsOf(args[0].type) == 1) {
                r = op(cell ? VxSlOp::CellNoise1 : VxSlOp::Noise1, type, {args[0]});
            } else if (args.size() == 2 && componentsOf(args[0].type) == 3) {
                r = op(cell ? VxSlOp::CellNoise4 : VxSlOp::Noise4, type,
                       {triple(0), arg(args, at, 1, VxSlType::Float)});
            } else {
                // A point is used directly, and two floats become the point (a, b, 0), so noise(u,
                // v) is a slice of the noise in three dimensions. One float and a point with a
                // float have operations of their own above.
                Val x = args.size() == 1
                            ? triple(0)
                            : op(VxSlOp::Triple, VxSlType::Point,
                                 {arg(args, at, 0, VxSlType::Float), arg(args, at, 1, VxSlType::Float), constVal(0)});
                r = op(cell ? VxSlOp::CellNoise3 : VxSlOp::Noise3, type, {x});
            }
            if (n == "snoise")
                r = op(VxSlOp::Sub, type, {op(VxSlOp::Mul, type, {r, constVal(2)}), constVal(1)});
            return r;
        }
        if (n == "random") {
            need(0, 0);
            Val r = temp(componentsOf(wanted) == 3 ? wanted : VxSlType::Float, true);
            emit(VxSlOp::Random, {r.reg});
            return r;
        }
        if (n == "concat") {
            std::vector<int> ops{0};
            for (size_t k = 0; k < args.size(); ++k) {
                if (args[k].type != VxSlType::String)
                    fail(*at[k], "'concat' joins strings");
                ops.push_back(args[k].reg);
            }
            Val r = temp(VxSlType::String, false);
            ops[0] = r.reg;
            emit(VxSlOp::Concat, ops);
            return r;
        }
        if (n == "format" || n == "printf") {
            if (args.empty() || args[0].type != VxSlType::String)
                fail(name, "'" + n + "' takes a format string first");
            std::vector<int> ops;
            Val r;
            if (n == "format") {
                r = temp(VxSlType::String, false);
                ops.push_back(r.reg);
            }
            for (size_t k = 0; k < args.size(); ++k) {
                // The result is one string for all the points, so a varying value has no single
                // text to put in it. printf has no result register and takes varying values.
                if (n == "format" && args[k].varying)
                    fail(*at[k], "'format' of a varying value is not supported by this renderer");
                ops.push_back(args[k].reg);
            }
            emit(n == "format" ? VxSlOp::Format : VxSlOp::Printf, ops);
            return r;
        }
        if (n == "match") {
            need(2, 2);
            if (args[0].type != VxSlType::String || args[1].type != VxSlType::String)
                fail(name, "'match' takes two strings");
            return op(VxSlOp::Match, VxSlType::Float, {args[0], args[1]});
        }
        if (n == "ambient" || n == "diffuse" || n == "specular" || n == "phong")
            global("P"); // where the lights are gathered
        if (n == "ambient") {
            need(0, 0);
            Val r = temp(VxSlType::Color, true);
            emit(VxSlOp::Ambient, {r.reg});
            return r;
        }
        if (n == "diffuse") {
            need(1, 1);
            return varyingColor(VxSlOp::Diffuse, {triple(0)});
        }
        if (n == "specular" || n == "phong") {
            need(3, 3);
            return varyingColor(n == "specular" ? VxSlOp::Specular : VxSlOp::Phong,
                                {triple(0), triple(1), arg(args, at, 2, VxSlType::Float)});
        }
        if (n == "texture" || n == "environment" || n == "shadow") {
            if (args.empty() || args[0].type != VxSlType::String)
                fail(name, "'" + n + "' takes a map's name first");
            // The coordinates run up to the parameter list, whose names are strings.
            size_t coordinates = 0;
            // Counting stops at the first string, which must be a parameter's name. For
            // texture("m", s, t, "blur", 0.1) there are five arguments and two coordinates, and
            // the two left over make one pair.
            while (1 + coordinates < args.size() && args[1 + coordinates].type != VxSlType::String)
                ++coordinates;
            if ((args.size() - 1 - coordinates) % 2 != 0)
                fail(name, "'" + n + "' takes its parameters as pairs of a name and a value");
            const bool onTexture = n == "texture", onShadow = n == "shadow";
            // A texture takes coordinates as floats, so four corners are eight values; an
            // environment takes directions, so four corners are four values. A shadow has one
            // position and no form with corners.
            const bool four = coordinates == (onTexture ? 8u : 4u);
            if (onTexture ? coordinates != 0 && coordinates != 2 && !four
                          : coordinates != 1 && (onShadow || coordinates != 4))
                fail(name, "wrong argument count for '" + n + "'");
            Val channel = constVal(0);
            if (args[0].channel >= 0)
                channel.reg = args[0].channel;
            // The order of the operands is result, map, channel, coordinates, then the pairs.
            // Without a channel in brackets it is 0. A texture with no coordinates uses the
            // globals s and t, even if the shader has local variables of those names.
            std::vector<int> ops{0, args[0].reg, channel.reg};
            if (onTexture && coordinates == 0) {
                ops.push_back(global("s").reg);
                ops.push_back(global("t").reg);
            }
            for (size_t k = 1; k <= coordinates; ++k)
                ops.push_back(arg(args, at, k, onTexture ? VxSlType::Float : VxSlType::Vector).reg);
            for (size_t k = 1 + coordinates; k + 1 < args.size(); k += 2) {
                if (args[k].type != VxSlType::String || args[k].elements)
                    fail(*at[k], "'" + n + "' takes its parameters as pairs of a name and a value");
                ops.push_back(args[k].reg);
                ops.push_back(args[k + 1].reg);
            }
            // A shadow gives one float whatever is asked, and the others give one when a float is
            // wanted. For a color the shadow's float is spread over the three components at the
            // end, so that a cast or an assignment to a color gets the type it asked for.
            const bool single = onShadow || componentsOf(wanted) == 1;
            const Val r = temp(single ? VxSlType::Float : VxSlType::Color, true);
            ops[0] = r.reg;
            emit(onTexture  ? (four ? VxSlOp::Texture4 : VxSlOp::Texture)
                 : onShadow ? VxSlOp::Shadow
                            : (four ? VxSlOp::Environment4 : VxSlOp::Environment),
                 ops);
            return onShadow && componentsOf(wanted) == 3 ? convert(r, wanted, name) : r;
        }
        // The last stop for a name: library() returns false only for names it does not know and
        // reports wrong arguments itself, so the message below is for unknown functions.
        if (Val r; library(name, wanted, args, at, r))
            return r;
        fail(name, "'" + n + "' is not supported by this renderer");
    }

    // The rest of the standard library: spline, periodic noise, filterstep,
    // fresnel, geometry, matrices, colour spaces, message passing.
    bool library(const VxSlToken& name, VxSlType wanted, std::vector<Val>& args,
                 const std::vector<const VxSlToken*>& at, Val& r)
    {
        const std::string& n = name.text;
        auto need = [&](size_t lo, size_t hi) {
            if (args.size() < lo || args.size() > hi)
                fail(name, "wrong argument count for '" + n + "'");
        };
        auto triple = [&](size_t k) { return arg(args, at, k, VxSlType::Vector); };
        auto number = [&](size_t k) { return arg(args, at, k, VxSlType::Float); };
        auto matrix = [&](size_t k) { return arg(args, at, k, VxSlType::Matrix); };
        auto text = [&](size_t k) {
            if (args[k].type != VxSlType::String || args[k].elements)
                fail(*at[k], "'" + n + "' takes a string here");
            return args[k];
        };
        if (n == "spline") {
            // spline([basis,] t, values...) or spline([basis,] t, array).
            size_t k = 0;
            Val basis = stringVal("catmull-rom");
            if (!args.empty() && args[0].type == VxSlType::String)
                basis = text(k++);
            if (args.size() < k + 2)
                fail(name, "wrong argument count for 'spline'");
            const Val t = number(k++);
            std::vector<Val> values;
            if (args.size() == k + 1 && args[k].elements) {
                // An array is unrolled into one Val per element, each naming its own register, so
                // both forms of the call give the same list of operands.
                for (int e = 0; e < args[k].elements; ++e) {
                    Val v = args[k];
                    v.reg += e;
                    v.elements = 0;
                    values.push_back(v);
                }
            } else {
                for (; k < args.size(); ++k) {
                    if (args[k].elements || args[k].type == VxSlType::String || componentsOf(args[k].type) == 16)
                        fail(*at[k], "'spline' takes floats or triples");
                    values.push_back(args[k]);
                }
            }
            VxSlType type = VxSlType::Float;
            for (const Val& v : values)
                if (componentsOf(v.type) == 3)
                    type = v.type;
            // Floats alone can still give a triple when one is wanted: the type of the result
            // follows the hint then, and the operands stay floats. In a list that mixes the two,
            // floats are let through beside triples.
            if (componentsOf(type) == 1 && componentsOf(wanted) == 3)
                type = wanted;
            std::vector<int> ops{0, basis.reg, t.reg};
            bool varying = t.varying;
            for (const Val& v : values) {
                if (componentsOf(v.type) != 1 && componentsOf(v.type) != componentsOf(type))
                    fail(name, "'spline' of floats and triples mixed");
                ops.push_back(v.reg);
                varying = varying || v.varying;
            }
            r = temp(type, varying);
            ops[0] = r.reg;
            emit(VxSlOp::Spline, ops);
            return true;
        }
        if (n == "pnoise") {
            // pnoise(x, period), pnoise(s, t, speriod, tperiod), pnoise(P, period), pnoise(P, t, Pperiod, tperiod).
            need(2, 4);
            if (args.size() == 3)
                fail(name, "wrong argument count for 'pnoise'");
            const VxSlType type = componentsOf(wanted) == 3 ? wanted : VxSlType::Float;
            const bool point = componentsOf(args[0].type) == 3;
            if (args.size() == 2) {
                const VxSlType of = point ? VxSlType::Point : VxSlType::Float;
                r = op(VxSlOp::PNoise, type, {arg(args, at, 0, of), arg(args, at, 1, of)});
            } else if (point) {
                r = op(VxSlOp::PNoise4, type, {triple(0), number(1), triple(2), number(3)});
            } else {
                const Val x = op(VxSlOp::Triple, VxSlType::Point, {number(0), number(1), constVal(0)});
                const Val period = op(VxSlOp::Triple, VxSlType::Point, {number(2), number(3), constVal(256)});
                r = op(VxSlOp::PNoise, type, {x, period});
            }
            return true;
        }
        if (n == "filterstep") {
            // filterstep(edge, s1, s2, "filter", name, "width", w ...): the step filtered over [s1, s2]
            // (builtin() gives the one-value form its footprint).
            need(2, 99);
            size_t k = 2;
            // Steps over the third argument when it is the end of the interval, so that the pairs
            // start at the first string.
            if (k < args.size() && args[k].type != VxSlType::String)
                ++k;
            Val filter = stringVal("box"), width = constVal(1);
            for (; k < args.size(); k += 2) {
                const Val key = text(k);
                const std::string* keyText = constantString(key);
                if (!keyText || k + 1 >= args.size())
                    fail(*at[k], "'filterstep' takes pairs of a parameter's name and its value");
                if (*keyText == "filter")
                    filter = text(k + 1);
                else if (*keyText == "width")
                    width = number(k + 1);
                else
                    fail(*at[k], "'filterstep' has no parameter \"" + *keyText + "\"");
            }
            const Val edge = number(0), s1 = number(1);
            Val lo, hi;
            if (args.size() > 2 && args[2].type != VxSlType::String) {
                const Val s2 = number(2);
                const Val middle =
                    op(VxSlOp::Mul, VxSlType::Float, {op(VxSlOp::Add, VxSlType::Float, {s1, s2}), constVal(0.5f)});
                // The width scales the interval about its middle: for 0.3 to 0.5 the middle is
                // 0.4, and the half is 0.2 * (1 * 0.5), or 0.1, which gives the same interval
                // back. A width of 2 makes it 0.2 to 0.6.
                const Val half = op(VxSlOp::Mul, VxSlType::Float,
                                    {op(VxSlOp::Sub, VxSlType::Float, {s2, s1}),
                                     op(VxSlOp::Mul, VxSlType::Float, {width, constVal(0.5f)})});
                lo = op(VxSlOp::Sub, VxSlType::Float, {middle, half});
                hi = op(VxSlOp::Add, VxSlType::Float, {middle, half});
            } else {
                fail(name, "wrong arguments for 'filterstep'");
            }
            r = op(VxSlOp::FilterStep, VxSlType::Float, {filter, edge, lo, hi});
            return true;
        }
        if (n == "fresnel") {
            // fresnel(I, N, eta, Kr, Kt [, R, T]).
            need(5, 7);
            if (args.size() == 6)
                fail(name, "wrong argument count for 'fresnel'");
            const Val I = triple(0), N = triple(1), eta = number(2);
            const Val k = op(VxSlOp::Fresnel, VxSlType::Vector, {I, N, eta});
            output(args, at, 3, VxSlType::Float, op(VxSlOp::Comp, VxSlType::Float, {k, constVal(0)}));
            output(args, at, 4, VxSlType::Float, op(VxSlOp::Comp, VxSlType::Float, {k, constVal(1)}));
            if (args.size() == 7) {
                const Val In = op(VxSlOp::Normalize, VxSlType::Vector, {I});
                const Val Nn = op(VxSlOp::Normalize, VxSlType::Vector, {N});
                output(args, at, 5, VxSlType::Vector, op(VxSlOp::Reflect, VxSlType::Vector, {In, Nn}));
                output(args, at, 6, VxSlType::Vector, op(VxSlOp::Refract, VxSlType::Vector, {In, Nn, eta}));
            }
            // There is nothing to return, as the results went to the arguments; the Val has no
            // register and the type Void.
            r = Val();
            r.type = VxSlType::Void;
            return true;
        }
        if (n == "ptlined") {
            need(3, 3);
            r = op(VxSlOp::PtLined, VxSlType::Float, {triple(0), triple(1), triple(2)});
            return true;
        }
        if (n == "rotate") {
            need(3, 4);
            if (args.size() == 4)
                r = op(VxSlOp::RotatePoint, VxSlType::Point, {triple(0), number(1), triple(2), triple(3)});
            else
                r = op(VxSlOp::MatRotate, VxSlType::Matrix, {matrix(0), number(1), triple(2)});
            return true;
        }
        if (n == "translate" || n == "scale") {
            need(2, 2);
            r = op(n == "translate" ? VxSlOp::MatTranslate : VxSlOp::MatScale, VxSlType::Matrix,
                   {matrix(0), triple(1)});
            return true;
        }
        if (n == "determinant") {
            need(1, 1);
            r = op(VxSlOp::Determinant, VxSlType::Float, {matrix(0)});
            return true;
        }
        if (n == "setcomp" && args.size() == 4) {
            if (!args[0].variable || args[0].type != VxSlType::Matrix)
                fail(*at[0], "'setcomp' sets a component of a matrix variable");
            const Val row = number(1), column = number(2), value = number(3);
            if (!args[0].varying && (value.varying || row.varying || column.varying || varyingFlow))
                fail(*at[0], "a varying value cannot be stored in the uniform '" + args[0].name + "'");
            emit(VxSlOp::MatrixSetComp, {args[0].reg, row.reg, column.reg, value.reg});
            r = Val();
            r.type = VxSlType::Void;
            return true;
        }
        if (n == "specularbrdf") {
            need(4, 4);
            const Val k = op(VxSlOp::SpecularBrdf, VxSlType::Float, {triple(0), triple(1), triple(2), number(3)});
            r = convert(k, VxSlType::Color, name);
            return true;
        }
        if (n == "ctransform") {
            need(2, 3);
            const Val from = args.size() == 3 ? text(0) : stringVal("rgb");
            // The last two arguments are the target space and the color in both forms, so they are
            // counted from the end. With just those two the source space is rgb.
            r = op(VxSlOp::ColorTransform, VxSlType::Color,
                   {from, text(args.size() - 2), arg(args, at, args.size() - 1, VxSlType::Color)});
            return true;
        }
        if (n == "arraylength") {
            need(1, 1);
            // The length is known while the program is generated, so this is a constant and no
            // instruction. A value that is not an array gives 0.
            r = constVal(float(args[0].elements));
            return true;
        }
        if (n == "trace") {
            need(2, 2);
            r = varyingColor(VxSlOp::Trace, {arg(args, at, 0, VxSlType::Point), triple(1)});
            return true;
        }
        if (n == "transmission" || n == "occlusion" || n == "indirectdiffuse") {
            // transmission(Psrc, Pdst, ...), occlusion(P, N, samples, ...), indirectdiffuse(P, N, samples, ...).
            const bool cone = n != "transmission";
            need(2, 99);
            const Val P = arg(args, at, 0, VxSlType::Point);
            const Val second = arg(args, at, 1, cone ? VxSlType::Normal : VxSlType::Point);
            Val samples = constVal(1), maxdist = constVal(1e30f), coneangle = constVal(float(M_PI / 2));
            Val bias = constVal(-1);
            size_t k = 2;
            // The sample count may stand by position, as in occlusion(P, N, 16, "bias", 0.1), or
            // be left out, in which case the pairs start at once. transmission has no count, so
            // its third argument has to be a name.
            if (cone && k < args.size() && args[k].type != VxSlType::String)
                samples = number(k++);
            for (; k < args.size(); k += 2) {
                const std::string* key = args[k].type == VxSlType::String ? constantString(args[k]) : nullptr;
                if (!key || k + 1 >= args.size())
                    fail(*at[k], "'" + n + "' takes pairs of a parameter's name and its value");
                // Picks the variable that the name sets; transmission knows only "bias", and the
                // other names are for the two cone functions. The text is compared before the
                // value is converted, so it is no longer needed when new constants might be added.
                Val* value = *key == "bias"                ? &bias
                             : cone && *key == "samples"   ? &samples
                             : cone && *key == "maxdist"   ? &maxdist
                             : cone && *key == "coneangle" ? &coneangle
                                                           : nullptr;
                if (!value)
                    fail(*at[k], "'" + n + "' has no parameter \"" + *key + "\"");
                *value = number(k + 1);
            }
            if (!cone) {
                r = varyingColor(VxSlOp::Transmission, {P, second, bias});
            } else if (n == "occlusion") {
                r = temp(VxSlType::Float, true);
                emit(VxSlOp::Occlusion, {r.reg, P.reg, second.reg, samples.reg, maxdist.reg, coneangle.reg, bias.reg});
            } else {
                r = varyingColor(VxSlOp::IndirectDiffuse, {P, second, samples, maxdist, coneangle, bias});
            }
            return true;
        }
        static const char* const messages[] = {"attribute", "option",       "rendererinfo", "lightsource",
                                               "surface",   "displacement", "atmosphere",   "textureinfo"};
        for (const char* m : messages)
            if (n == m) {
                // The value named, into the variable given last; 1 when there is one, 0 (the variable as it
                // was) when not. textureinfo's map comes first.
                const bool onMap = n == "textureinfo";
                need(onMap ? 3 : 2, onMap ? 3 : 2);
                const Val source = onMap ? text(0) : stringVal("");
                const Val key = text(onMap ? 1 : 0);
                Val target = args.back();
                if (!target.variable)
                    fail(*at.back(), "'" + n + "' gives its value to a variable");
                const int elements = std::max(1, target.elements);
                // The query writes the variable directly and not through store(), so the rule
                // about uniform variables under varying flow has to be tested here as well.
                if (!target.varying && varyingFlow)
                    fail(*at.back(), "a varying value cannot be stored in the uniform '" + target.name + "'");
                const Val which = stringVal(n);
                // An array gets one Query per element, each with the index as a constant and the
                // next register as its target; a single variable is treated as one element.
                // QueryFound comes after them and is given the number of elements, so the answer
                // concerns the whole value.
                for (int e = 0; e < elements; ++e)
                    emit(VxSlOp::Query, {target.reg + e, which.reg, source.reg, key.reg, constVal(float(e)).reg});
                r = temp(VxSlType::Float, target.varying);
                emit(VxSlOp::QueryFound,
                     {r.reg, which.reg, source.reg, key.reg, constVal(float(elements)).reg, target.reg});
                return true;
            }
        return false;
    }

    // A constant string's text; null when the value is not a constant.
    const std::string* constantString(const Val& v) const
    {
        // Searches the constants for the register; one with 0 components is a string, which rules
        // out a float constant. The pointer leads into p.initial, so it must be used before
        // another constant is added, as that can move the entries.
        for (const VxSlInitial& i : p.initial)
            if (i.reg == v.reg && p.registers[size_t(v.reg)].components == 0)
                return &i.string;
        return nullptr;
    }

    // A value into a function's output argument.
    void output(const std::vector<Val>& args, const std::vector<const VxSlToken*>& at, size_t k, VxSlType type,
                const Val& value)
    {
        if (!args[k].variable || componentsOf(args[k].type) != componentsOf(type))
            fail(*at[k], "an output argument must be a variable of the right type");
        // store() converts between types of equal width, such as a vector into a normal, and
        // refuses a varying value for a uniform variable.
        store(args[k], value, *at[k]);
    }

    Val varyingColor(VxSlOp o, std::initializer_list<Val> args)
    {
        // Unlike op(), which derives it from the arguments, this makes the result varying in any
        // case: lighting and traced rays can differ from point to point even for uniform
        // arguments.
        Val r = temp(VxSlType::Color, true);
        std::vector<int> ops{r.reg};
        for (const Val& a : args)
            ops.push_back(a.reg);
        emit(o, ops);
        return r;
    }
};

} // namespace

bool vxSlGenerate(const std::vector<VxSlToken>& tokens, const VxSlDescription& description, const VxSlErrorSink& errors,
                  VxSlProgram& out)
{
    // peek() needs at least one token, so an empty list ends here, without a message.
    if (tokens.empty())
        return false;
    Generator g(tokens, description, errors, out);
    if (!g.run())
        return false;
    std::string error;
    // Run on each finished program before the caller gets to use it. A failure here means that the
    // generator produced something inconsistent and not that the shader is wrong, so it is
    // reported as an internal error with no place in the text.
    if (!vxSlCheckProgram(out, error)) {
        errors(VxSlLocation(), "internal error: " + error);
        return false;
    }
    return true;
}
