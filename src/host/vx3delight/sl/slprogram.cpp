/*
 * Turns a shader program into bytes and back, checks that its instructions are sound, and answers
 * small questions about a program. Writing and reading walk the same fields in the same order
 * through Writer and Reader, so a change to one side needs the same change in the other and a new
 * format version. Reading first checks sizes and layout, then hands the filled program to
 * vxSlCheckProgram, which tests operands against the signatures and follows the mask depth along
 * the code's paths. Names, signatures and the instruction set's hash are drawn from the one opcode
 * list.
 */
#include "slprogram.h"

#include <cstring>
#include <iterator>

namespace {

// Both tables expand the same list as the VxSlOp enum, so an opcode's number is its index in each.
const char* const opNames[] = {
#define VX_SL_NAME(name, signature) #name,
    VX_SL_OPCODES(VX_SL_NAME)
#undef VX_SL_NAME
};
const char* const opSignatures[] = {
#define VX_SL_SIGNATURE(name, signature) signature,
    VX_SL_OPCODES(VX_SL_SIGNATURE)
#undef VX_SL_SIGNATURE
};

constexpr uint32_t magic = 0x50535856; // "VXSP"
constexpr uint32_t formatVersion = 2;

// Opcodes are numbered by their place in the list, so a program is read only
// by a build whose list is the one it was written with: the list's FNV-1a
// hash, names and signatures, is in every program.
uint32_t instructionSet()
{
    // Computed on the first call and kept, since the tables are constant.
    static const uint32_t hash = [] {
        uint32_t h = 2166136261u;
        auto mix = [&h](const char* text) {
            for (const char* c = text; *c; ++c)
                h = (h ^ uint32_t(static_cast<unsigned char>(*c))) * 16777619u;
            // The separator makes string boundaries count: without it "ab","c" and "a","bc" would
            // hash alike.
            h = (h ^ uint32_t(';')) * 16777619u;
        };
        for (size_t i = 0; i < sizeof(opNames) / sizeof(opNames[0]); ++i) {
            mix(opNames[i]);
            mix(opSignatures[i]);
        }
        return h;
    }();
    return hash;
}
// Guards against programs that claim more than a shader could hold.
constexpr uint32_t maxRegisters = 1 << 20;
constexpr uint32_t maxCode = 1 << 22;
// Bounds the mask levels a program may declare, the base level included.
constexpr int maxDepth = 256;

struct Writer
{
    std::string out;
    void word(uint32_t w)
    {
        // Shifting out the low byte first gives little-endian words whatever the host's byte
        // order.
        for (int k = 0; k < 4; ++k)
            out += char((w >> (8 * k)) & 255);
    }
    void string(const std::string& s)
    {
        word(uint32_t(s.size()));
        out += s;
        // Pads to a whole word: 5 bytes get 3 zeros, 8 bytes get none.
        out.append((4 - s.size() % 4) % 4, '\0');
    }
};

// Holds a reference, so the bytes must outlive it. The position never passes the end, which keeps
// the unsigned in.size() - at from wrapping.
struct Reader
{
    const std::string& in;
    size_t at = 0;
    bool word(uint32_t& w)
    {
        if (in.size() - at < 4)
            return false;
        w = 0;
        for (int k = 0; k < 4; ++k)
            w |= uint32_t(static_cast<unsigned char>(in[at + size_t(k)])) << (8 * k);
        at += 4;
        return true;
    }
    // Reads a word and refuses one above max. Callers test this before they resize by it, so a
    // short file cannot ask for a huge allocation.
    bool count(uint32_t& n, uint32_t max) { return word(n) && n <= max; }
    bool string(std::string& s)
    {
        uint32_t n;
        // The length is held to the bytes left before it is rounded up to whole words; a length of
        // 5 then takes 8 bytes.
        if (!word(n) || n > in.size() - at)
            return false;
        const size_t padded = n + (4 - n % 4) % 4;
        if (padded > in.size() - at)
            return false;
        // Padding other than zeros would read as a program that writes back otherwise.
        for (size_t k = n; k < padded; ++k)
            if (in[at + k] != '\0')
                return false;
        s.assign(in, at, n);
        at += padded;
        return true;
    }
};

// Component count for the letters that name one fixed kind. A string gives 0, as in VxSlRegister,
// and another letter gives -1, which no register's unsigned count can equal.
int componentsOf(char letter)
{
    switch (letter) {
    case 'f':
        return 1;
    case 'v':
        return 3;
    case 'm':
        return 16;
    case 's':
        return 0;
    }
    return -1;
}

} // namespace

const char* vxSlOpName(VxSlOp op) { return op < VxSlOp::Count ? opNames[int(op)] : "?"; }
// An opcode out of range has an empty signature without a '-', so code that splits a signature
// must refuse such opcodes first.
const char* vxSlOpSignature(VxSlOp op) { return op < VxSlOp::Count ? opSignatures[int(op)] : ""; }

// Linear search in which the first of several equal names wins. The pointer is into the vector and
// lasts only until that vector changes.
const VxSlNamed* VxSlProgram::parameter(const std::string& name) const
{
    for (const VxSlNamed& n : parameters)
        if (n.name == name)
            return &n;
    return nullptr;
}

const VxSlNamed* VxSlProgram::global(const std::string& name) const
{
    for (const VxSlNamed& n : globals)
        if (n.name == name)
            return &n;
    return nullptr;
}

// Expects a sound program: register and operand numbers are used as indices here without a check.
std::string vxSlWriteProgram(const VxSlProgram& p)
{
    Writer w;
    w.word(magic);
    w.word(formatVersion);
    w.word(instructionSet());
    w.word(uint32_t(p.kind));
    w.word(uint32_t(p.registers.size()));
    // Components sit in the low byte and the varying flag in bit 8, so a varying triple is 3 + 256
    // = 259.
    for (const VxSlRegister& r : p.registers)
        w.word(uint32_t(r.components) | uint32_t(r.varying) << 8);
    w.word(uint32_t(p.initial.size()));
    for (const VxSlInitial& i : p.initial) {
        w.word(uint32_t(i.reg));
        if (p.registers[size_t(i.reg)].components == 0) {
            // Stands where a numeric register has its float count, and tells the reader that a
            // string follows.
            w.word(uint32_t(-1));
            w.string(i.string);
            continue;
        }
        w.word(uint32_t(i.floats.size()));
        for (float f : i.floats) {
            uint32_t bits;
            // Copies the bit pattern, so the value comes back exactly.
            std::memcpy(&bits, &f, 4);
            w.word(bits);
        }
    }
    for (const std::vector<VxSlNamed>* list : {&p.parameters, &p.globals}) {
        w.word(uint32_t(list->size()));
        for (const VxSlNamed& n : *list) {
            w.string(n.name);
            w.word(uint32_t(n.reg));
            w.word(uint32_t(n.elements));
        }
    }
    w.word(uint32_t(p.maskDepth));
    w.word(uint32_t(p.code.size()));
    for (const VxSlInstruction& i : p.code) {
        // Opcode in the low half, operand count in the high: Add, number 2, with 3 operands is 2 +
        // 3 * 65536 = 196610. The field first is not written, as the reader rebuilds it from the
        // order of the operands.
        w.word(uint32_t(i.op) | uint32_t(i.count) << 16);
        for (uint32_t k = 0; k < i.count; ++k)
            w.word(uint32_t(p.operands[i.first + k]));
    }
    return w.out;
}

// Clears p before anything else and fills it as it goes, so after a false return it may hold part
// of a program and must not be used.
bool vxSlReadProgram(const std::string& bytes, VxSlProgram& p, std::string& error)
{
    p = VxSlProgram();
    Reader r{bytes};
    uint32_t w = 0, n = 0;
    auto fail = [&](const char* what) {
        error = std::string("bad compiled program: ") + what;
        return false;
    };
    if (!r.word(w) || w != magic || !r.word(w))
        return fail("not a program");
    // The version is compared before the hash is read. A mismatch in either gives the shared
    // message, without fail's prefix, so that a caller can compare the text and know to compile
    // again.
    if (w != formatVersion || !r.word(w) || w != instructionSet()) {
        error = vxSlOtherInstructionSet;
        return false;
    }
    if (!r.count(w, 4))
        return fail("unknown shader kind");
    p.kind = VxSlKind(w);
    if (!r.count(n, maxRegisters))
        return fail("too many registers");
    p.registers.resize(n);
    for (VxSlRegister& reg : p.registers) {
        if (!r.word(w))
            return fail("truncated");
        reg.components = uint8_t(w & 255);
        reg.varying = (w >> 8) & 1;
        // Bits above the varying flag must be zero, so an accepted word writes back unchanged: 259
        // is a varying triple, 515 is refused.
        if ((reg.components != 0 && reg.components != 1 && reg.components != 3 && reg.components != 16) || w >> 9)
            return fail("a register of an unknown kind");
    }
    if (!r.count(n, maxRegisters))
        return fail("too many initial values");
    p.initial.resize(n);
    for (VxSlInitial& i : p.initial) {
        uint32_t reg, count;
        if (!r.word(reg) || reg >= p.registers.size() || !r.word(count))
            return fail("an initial value of no register");
        i.reg = int(reg);
        const int comps = p.registers[reg].components;
        if (comps == 0) {
            if (count != uint32_t(-1) || !r.string(i.string))
                return fail("a malformed initial string");
            continue;
        }
        // One value's worth of floats is stored even for a varying register, 3 for a triple and
        // not 3 per point.
        if (count != uint32_t(comps))
            return fail("an initial value of the wrong size");
        i.floats.resize(count);
        for (float& f : i.floats) {
            if (!r.word(w))
                return fail("truncated");
            std::memcpy(&f, &w, 4);
        }
    }
    for (std::vector<VxSlNamed>* list : {&p.parameters, &p.globals}) {
        if (!r.count(n, maxRegisters))
            return fail("too many names");
        list->resize(n);
        for (VxSlNamed& named : *list) {
            uint32_t reg, elements;
            if (!r.string(named.name))
                return fail("a malformed name");
            if (!r.word(reg) || !r.word(elements))
                return fail("truncated");
            named.reg = int(reg);
            named.elements = int(elements);
            // Subtracting instead of adding avoids overflow, and reg is known to be in range by
            // then. With 10 registers, 2 elements from register 8 fit and 3 do not.
            if (elements == 0 || reg >= p.registers.size() || elements > p.registers.size() - reg)
                return fail("a name of no register");
        }
    }
    // Zero is refused because the base level counts as one.
    if (!r.count(w, maxDepth) || w == 0)
        return fail("a bad mask depth");
    p.maskDepth = int(w);
    if (!r.count(n, maxCode))
        return fail("too much code");
    p.code.resize(n);
    for (VxSlInstruction& i : p.code) {
        if (!r.word(w))
            return fail("truncated");
        i.op = VxSlOp(w & 0xffff);
        i.count = uint16_t(w >> 16);
        // Taken before this instruction's operands are appended, so it points at the first of
        // them.
        i.first = uint32_t(p.operands.size());
        for (uint32_t k = 0; k < i.count; ++k) {
            if (!r.word(w))
                return fail("truncated");
            p.operands.push_back(int32_t(w));
        }
    }
    // The code comes last, so leftover bytes mean the data is not what the writer makes.
    if (r.at != bytes.size())
        return fail("bytes after the code");
    return vxSlCheckProgram(p, error);
}

// Two passes: the first checks each instruction alone, the second follows the control flow. The
// second uses operands as indices, so it relies on the first having passed.
bool vxSlCheckProgram(const VxSlProgram& p, std::string& error)
{
    auto fail = [&](size_t pc, const std::string& what) {
        error = "bad compiled program: instruction " + std::to_string(pc) + ": " + what;
        return false;
    };
    const int regs = int(p.registers.size());
    for (const VxSlNamed& n : p.parameters)
        if (n.reg < 0 || n.elements < 1 || n.reg + n.elements > regs)
            return fail(0, "a parameter of no register");
    // A global must be a single register here, although the reader's own test lets through more
    // elements.
    for (const VxSlNamed& n : p.globals)
        if (n.reg < 0 || n.elements != 1 || n.reg >= regs)
            return fail(0, "a global of no register");
    if (p.maskDepth < 1 || p.maskDepth > maxDepth)
        return fail(0, "a bad mask depth");
    for (size_t pc = 0; pc < p.code.size(); ++pc) {
        const VxSlInstruction& in = p.code[pc];
        if (in.op >= VxSlOp::Count)
            return fail(pc, "unknown opcode");
        // Widened to size_t so that the sum cannot wrap in 32 bits.
        if (size_t(in.first) + in.count > p.operands.size())
            return fail(pc, "operands out of range");
        const char* sig = vxSlOpSignature(in.op);
        if (*sig == '=')
            ++sig;
        const char* dash = std::strchr(sig, '-');
        const bool hasDest = dash != sig;
        // The letters each operand takes, the destination first.
        std::string letters(sig, size_t(dash - sig));
        // Joins both sides of the '-': "=v-ff" becomes "vff", and "s-sx*" becomes "ssx" with the
        // last letter repeating.
        letters += dash + 1;
        const bool repeats = !letters.empty() && letters.back() == '*';
        if (repeats)
            letters.pop_back();
        // A repeated letter may occur zero times, so it is not required: "ssx" needs 2 operands
        // and takes more.
        const size_t fixed = repeats ? letters.size() - 1 : letters.size();
        if (in.count < fixed || (!repeats && in.count != fixed))
            return fail(pc, std::string("wrong operand count for ") + vxSlOpName(in.op));
        const int32_t* ops = &p.operands[in.first];
        int destComps = -1;
        // Starts true so that an instruction without a destination accepts varying operands. The
        // destination is operand 0, so its real value is set before a source is looked at.
        bool destVarying = true;
        for (uint16_t k = 0; k < in.count; ++k) {
            const char letter = k < letters.size() ? letters[k] : letters.back();
            const int32_t v = ops[k];
            if (letter == 'i') {
                // Clear takes a mask level, and level 0, the base, is not allowed. Other
                // immediates are jump targets, where the code's size is valid and means the end of
                // the program.
                if (in.op == VxSlOp::Clear ? (v < 1 || v >= p.maskDepth) : (v < 0 || size_t(v) > p.code.size()))
                    return fail(pc, "an immediate out of range");
                continue;
            }
            if (v < 0 || v >= regs)
                return fail(pc, "a register out of range");
            const VxSlRegister& reg = p.registers[size_t(v)];
            const bool dest = hasDest && k == 0;
            if (dest) {
                destComps = reg.components;
                destVarying = reg.varying;
            } else if (!destVarying && reg.varying) {
                return fail(pc, "a varying value into a uniform register");
            }
            bool fits;
            switch (letter) {
            case 'e':
                // A source matches the destination or is a float to broadcast: Add into a triple
                // takes triples and floats but no matrix.
                fits = dest ? reg.components != 0 : reg.components == destComps || reg.components == 1;
                break;
            case 'n':
                // The destination or first source may be any numeric kind; a later one must match
                // the operand before it, whose number was range-checked in the previous round.
                fits = reg.components != 0 && (k < 2 || reg.components == p.registers[size_t(ops[k - 1])].components);
                break;
            case 'x':
                fits = true;
                break;
            default:
                fits = reg.components == componentsOf(letter);
            }
            if (in.op == VxSlOp::Eq || in.op == VxSlOp::Ne)
                fits = fits && (k != 2 || reg.components == p.registers[size_t(ops[1])].components);
            if (!fits)
                return fail(pc, std::string("an operand of the wrong kind for ") + vxSlOpName(in.op));
        }
    }
    // Mask levels: every instruction is reached at one depth, within bounds.
    std::vector<int> depth(p.code.size() + 1, -1);
    // Depth on entry to each instruction, -1 while unreached, with an extra slot for the end. An
    // instruction is queued only when its depth is first set, so the walk ends even when the code
    // loops.
    std::vector<size_t> work{0};
    depth[0] = 0;
    while (!work.empty()) {
        const size_t pc = work.back();
        work.pop_back();
        if (pc == p.code.size())
            continue;
        const VxSlInstruction& in = p.code[pc];
        int d = depth[pc];
        const int32_t* ops = &p.operands[in.first];
        std::vector<size_t> next;
        switch (in.op) {
        case VxSlOp::MaskPush:
            // With a declared depth of 3 the levels are 0 to 2, so two nested pushes pass and a
            // third is refused.
            if (++d >= p.maskDepth)
                return fail(pc, "masks deeper than declared");
            break;
        case VxSlOp::MaskPop:
            if (--d < 0)
                return fail(pc, "a mask popped that was not pushed");
            break;
        case VxSlOp::MaskElse:
        case VxSlOp::IlluminanceNext:
        case VxSlOp::GatherNext:
        case VxSlOp::GatherMiss:
            if (d < 1)
                return fail(pc, "no mask level to work on");
            break;
        case VxSlOp::Clear:
            // The first pass held the level to the declared depth only; here it must be pushed at
            // this point.
            if (ops[0] > d)
                return fail(pc, "a level that is not pushed");
            break;
        default:
            break;
        }
        // Jump leaves only for its target. The other instructions go on to the next one, and the
        // conditional jumps to their target as well, both with the depth left after this
        // instruction.
        if (in.op == VxSlOp::Jump) {
            next.push_back(size_t(ops[0]));
        } else {
            next.push_back(pc + 1);
            if (in.op == VxSlOp::JumpNone || in.op == VxSlOp::IlluminanceNext || in.op == VxSlOp::GatherNext)
                next.push_back(size_t(ops[0]));
        }
        for (size_t to : next) {
            if (depth[to] == -1) {
                depth[to] = d;
                work.push_back(to);
            } else if (depth[to] != d) {
                // A loop that pushes a level and jumps back without popping it ends up here: its
                // start was reached at 0 and is now reached at 1.
                return fail(pc, "paths that meet at different mask levels");
            }
        }
    }
    // Depth -1 passes too: no path reaches the end, as in a program that jumps back forever.
    if (depth[p.code.size()] > 0)
        return fail(p.code.size(), "masks left pushed at the end");
    return true;
}

VxSlGatherQuery vxSlGatherQuery(const std::string& name, int& components)
{
    // In the order of VxSlGatherQuery, because the index found is cast to the enum; a new query
    // needs the same place in both.
    static const std::pair<const char*, int> queries[] = {{"surface:Ci", 3},    {"surface:Oi", 3},  {"ray:length", 1},
                                                          {"ray:direction", 3}, {"primitive:P", 3}, {"primitive:N", 3}};
    for (size_t k = 0; k < std::size(queries); ++k)
        if (name == queries[k].first) {
            components = queries[k].second;
            return VxSlGatherQuery(k);
        }
    components = 0;
    return VxSlGatherQuery::Count;
}

// Texture4 and Environment4 do not count, as their operands already carry the four corners.
bool VxSlProgram::derivatives() const
{
    for (const VxSlInstruction& in : code)
        if (in.op == VxSlOp::Du || in.op == VxSlOp::Dv || in.op == VxSlOp::Texture || in.op == VxSlOp::Environment ||
            in.op == VxSlOp::Shadow)
            return true;
    return false;
}

bool VxSlProgram::writes(const std::string& name) const
{
    const VxSlNamed* g = global(name);
    if (!g)
        return false;
    // The destination is the first operand unless the signature starts with '-'; one marked '='
    // counts as written too. The code is scanned without following jumps, so an instruction that
    // is never reached also counts.
    for (const VxSlInstruction& in : code)
        if (in.count > 0 && vxSlOpSignature(in.op)[0] != '-' && in.first < operands.size() &&
            operands[in.first] >= g->reg && operands[in.first] < g->reg + g->elements)
            return true;
    return false;
}
