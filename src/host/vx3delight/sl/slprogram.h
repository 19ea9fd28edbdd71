#pragma once

// A compiled shader's program: a small register machine that the renderer's
// shading VM (render/slvm.h) runs over a batch of shading points at once.
//
// Registers hold a float (1 component), a triple (3: colour, point, vector,
// normal), a matrix (16) or a string; a uniform register holds one value for
// the batch, a varying one a value per point. Instructions name their
// destination first, then their sources; their operands are register numbers
// unless the opcode's signature says an immediate (a jump target, a mask level).
//
// Varying control flow runs under a stack of run masks: MaskPush copies the
// current mask one level up, MaskAnd/MaskElse narrow it by a condition,
// JumpNone skips code no point runs, Clear takes the running points out of
// every level from the one given up to the current (break, continue and
// return), MaskPop returns to the level below.
//
// Its binary form, stored base64-encoded in the ".sdl" file's "program"
// record (see sldescription.h), is little-endian 32-bit words:
//     magic 'VXSP', version 2, the instruction set's hash, kind, register count, then per register
//     (components | varying << 8), then the count of initial values and per
//     one (register, float count, floats as bits, or -1 and a string's length
//     and bytes in words), the named registers (parameters and globals: a
//     name as a string, the register, the element count), the maximum mask
//     depth, the instruction count and per instruction (opcode | operand count
//     << 16) and its operands.
// A program is checked whole when it is read (vxSlReadProgram): every operand
// in range and of the kinds its opcode takes, every jump inside the code,
// mask levels consistent along every path; anything else is refused.
//
// Rays: Trace, Transmission (its last operand the bias), Occlusion and
// IndirectDiffuse (P, N, then samples, maxdist, coneangle, bias; a negative
// bias is the point's own). A gather loop is GatherStart (category, P, dir,
// angle, samples, maxdist, bias, the distribution's name, then pairs of
// an output query's name and the register it fills), a pushed level of the
// points still gathering, a pushed level of one ray's points and its
// GatherNext, which casts each point's next ray and selects the points whose
// ray hit (filling their queries), or jumps to its target past the last ray,
// the body, GatherMiss, which selects those whose ray missed, the else body,
// and a jump back.
//
// The lookups Texture, Environment, Shadow and the four-corner Texture4 and
// Environment4 take the destination (1 component: the one channel asked
// for; 3: a colour), the map's name, its first channel (name[channel]), the
// coordinates (s t, D or P, s1 t1 ... s4 t4, D1 ... D4), then the call's
// parameter list: pairs of a name's string register and its value.
//
// Derivatives: a program with Du, Dv or a lookup runs each shading point as three
// lanes, the point and its neighbours one step du along u and dv along v
// (every varying global there); Du and Dv are the forward differences over
// the step their last operand holds.

#include "sldescription.h"

#include <cstdint>
#include <string>
#include <vector>

// The one list of the instruction set: name, operand signature.
// Signature letters: f float, v triple, m matrix, s string register, e an
// elementwise operand (the destination's components, or 1 to broadcast),
// n any numeric register, x any register, i an immediate; a leading '=' marks
// the destination also read; '*' repeats the last letter any number of times;
// '-' separates the destination from the sources (an empty destination: none).
#define VX_SL_OPCODES(X)                                                                                               \
    X(Mov, "e-e")                                                                                                      \
    X(SMov, "s-s")                                                                                                     \
    X(Add, "e-ee")                                                                                                     \
    X(Sub, "e-ee")                                                                                                     \
    X(Mul, "e-ee")                                                                                                     \
    X(Div, "e-ee")                                                                                                     \
    X(Neg, "e-e")                                                                                                      \
    X(Mod, "e-ee")                                                                                                     \
    X(Pow, "e-ee")                                                                                                     \
    X(Min, "e-ee")                                                                                                     \
    X(Max, "e-ee")                                                                                                     \
    X(Clamp, "e-eee")                                                                                                  \
    X(Mix, "e-eee")                                                                                                    \
    X(Select, "e-fee")                                                                                                 \
    X(Step, "e-ee")                                                                                                    \
    X(Smoothstep, "e-eee")                                                                                             \
    X(Abs, "e-e")                                                                                                      \
    X(Sign, "e-e")                                                                                                     \
    X(Floor, "e-e")                                                                                                    \
    X(Ceil, "e-e")                                                                                                     \
    X(Round, "e-e")                                                                                                    \
    X(Sqrt, "e-e")                                                                                                     \
    X(InverseSqrt, "e-e")                                                                                              \
    X(Exp, "e-e")                                                                                                      \
    X(Log, "e-e")                                                                                                      \
    X(Sin, "e-e")                                                                                                      \
    X(Cos, "e-e")                                                                                                      \
    X(Tan, "e-e")                                                                                                      \
    X(Asin, "e-e")                                                                                                     \
    X(Acos, "e-e")                                                                                                     \
    X(Atan, "e-e")                                                                                                     \
    X(Atan2, "e-ee")                                                                                                   \
    X(Radians, "e-e")                                                                                                  \
    X(Degrees, "e-e")                                                                                                  \
    X(Eq, "f-nn")                                                                                                      \
    X(Ne, "f-nn")                                                                                                      \
    X(Lt, "f-ff")                                                                                                      \
    X(Le, "f-ff")                                                                                                      \
    X(Gt, "f-ff")                                                                                                      \
    X(Ge, "f-ff")                                                                                                      \
    X(And, "f-ff")                                                                                                     \
    X(Or, "f-ff")                                                                                                      \
    X(Not, "f-f")                                                                                                      \
    X(SEq, "f-ss")                                                                                                     \
    X(SNe, "f-ss")                                                                                                     \
    X(Dot, "f-vv")                                                                                                     \
    X(Cross, "v-vv")                                                                                                   \
    X(Length, "f-v")                                                                                                   \
    X(Normalize, "v-v")                                                                                                \
    X(Distance, "f-vv")                                                                                                \
    X(Faceforward, "v-vvv")                                                                                            \
    X(Reflect, "v-vv")                                                                                                 \
    X(Refract, "v-vvf")                                                                                                \
    X(Triple, "v-fff")                                                                                                 \
    X(Comp, "f-vf")                                                                                                    \
    X(SetComp, "=v-ff")                                                                                                \
    X(MatrixComp, "f-mff")                                                                                             \
    X(MatMul, "m-mm")                                                                                                  \
    X(TransformPoint, "v-mv")                                                                                          \
    X(TransformVector, "v-mv")                                                                                         \
    X(TransformNormal, "v-mv")                                                                                         \
    X(SpaceMatrix, "m-ss")                                                                                             \
    X(Depth, "f-v")                                                                                                    \
    X(Du, "e-ef")                                                                                                      \
    X(Dv, "e-ef")                                                                                                      \
    X(Noise1, "e-f")                                                                                                   \
    X(Noise3, "e-v")                                                                                                   \
    X(CellNoise1, "e-f")                                                                                               \
    X(CellNoise3, "e-v")                                                                                               \
    X(Random, "e-")                                                                                                    \
    X(Concat, "s-s*")                                                                                                  \
    X(Format, "s-sx*")                                                                                                 \
    X(Printf, "-sx*")                                                                                                  \
    X(Match, "f-ss")                                                                                                   \
    X(Ambient, "v-")                                                                                                   \
    X(Diffuse, "v-v")                                                                                                  \
    X(Specular, "v-vvf")                                                                                               \
    X(Phong, "v-vvf")                                                                                                  \
    X(IlluminanceStart, "-svvf")                                                                                       \
    X(IlluminanceNext, "-i")                                                                                           \
    X(Texture, "n-sfffx*")                                                                                             \
    X(Environment, "n-sfvx*")                                                                                          \
    X(Shadow, "f-sfvx*")                                                                                               \
    X(Spline, "e-sfe*")                                                                                                \
    X(PNoise, "e-nn")                                                                                                  \
    X(Noise4, "e-vf")                                                                                                  \
    X(PNoise4, "e-vfvf")                                                                                               \
    X(CellNoise4, "e-vf")                                                                                              \
    X(FilterStep, "f-sfff")                                                                                            \
    X(Fresnel, "v-vvf")                                                                                                \
    X(PtLined, "f-vvv")                                                                                                \
    X(RotatePoint, "v-vfvv")                                                                                           \
    X(SpecularBrdf, "f-vvvf")                                                                                          \
    X(Determinant, "f-m")                                                                                              \
    X(MatTranslate, "m-mv")                                                                                            \
    X(MatRotate, "m-mfv")                                                                                              \
    X(MatScale, "m-mv")                                                                                                \
    X(MatrixSetComp, "=m-fff")                                                                                         \
    X(ColorTransform, "v-ssv")                                                                                         \
    X(Query, "=x-sssf")                                                                                                \
    X(QueryFound, "f-sssfx")                                                                                           \
    X(Warn, "-s")                                                                                                      \
    X(Jump, "-i")                                                                                                      \
    X(JumpNone, "-i")                                                                                                  \
    X(MaskPush, "-")                                                                                                   \
    X(MaskPop, "-")                                                                                                    \
    X(MaskAnd, "-f")                                                                                                   \
    X(MaskElse, "-f")                                                                                                  \
    X(Clear, "-i")                                                                                                     \
    X(Trace, "v-vv")                                                                                                   \
    X(Transmission, "v-vvf")                                                                                           \
    X(Occlusion, "f-vvffff")                                                                                           \
    X(IndirectDiffuse, "v-vvffff")                                                                                     \
    X(GatherStart, "-svvffffsx*")                                                                                      \
    X(GatherNext, "-i")                                                                                                \
    X(GatherMiss, "-")                                                                                                 \
    X(Texture4, "n-sfffffffffx*")                                                                                      \
    X(Environment4, "n-sfvvvvx*")

enum class VxSlOp : uint16_t {
#define VX_SL_ENUM(name, signature) name,
    VX_SL_OPCODES(VX_SL_ENUM)
#undef VX_SL_ENUM
        Count
};

// The outputs a gather loop fills ("surface:Ci", "surface:Oi", "ray:length",
// "ray:direction", "primitive:P", "primitive:N"): their kind by name, with
// the components of their value; Count for a name that is none.
enum class VxSlGatherQuery { SurfaceCi, SurfaceOi, RayLength, RayDirection, PrimitiveP, PrimitiveN, Count };
VxSlGatherQuery vxSlGatherQuery(const std::string& name, int& components);

const char* vxSlOpName(VxSlOp op);
const char* vxSlOpSignature(VxSlOp op);

struct VxSlRegister
{
    uint8_t components = 1; // 1, 3, 16; 0 for a string
    bool varying = false;
};

struct VxSlInitial
{
    int reg = 0;
    std::vector<float> floats;
    std::string string;
};

// A parameter or a global variable: its name, first register, element count
// (arrays: consecutive registers). The global "__solar" marks a light whose
// light comes from infinitely far (solar), as its L's register.
struct VxSlNamed
{
    std::string name;
    int reg = 0;
    int elements = 1;
};

struct VxSlInstruction
{
    VxSlOp op = VxSlOp::Mov;
    uint32_t first = 0; // into VxSlProgram::operands
    uint16_t count = 0;
};

struct VxSlProgram
{
    VxSlKind kind = VxSlKind::Surface;
    std::vector<VxSlRegister> registers;
    std::vector<VxSlInitial> initial;
    std::vector<VxSlNamed> parameters;
    std::vector<VxSlNamed> globals;
    int maskDepth = 1; // levels the run masks need, the base one included
    std::vector<VxSlInstruction> code;
    std::vector<int32_t> operands;

    const VxSlNamed* parameter(const std::string& name) const;
    const VxSlNamed* global(const std::string& name) const;
    // Whether the program reads or writes the global.
    bool uses(const std::string& name) const { return global(name) != nullptr; }
    // Whether it takes derivatives, and so runs each point with its two neighbours.
    bool derivatives() const;
    // Whether an instruction writes the global (a displacement that moves P, say).
    bool writes(const std::string& name) const;
};

std::string vxSlWriteProgram(const VxSlProgram& program);
// The error of a program written by a build of another instruction set: its
// opcodes cannot be read here, and the shader must be compiled again.
inline constexpr const char* vxSlOtherInstructionSet =
    "the compiled program is of another build's instruction set";
// Refuses, with one error saying why, what is not a sound program.
bool vxSlReadProgram(const std::string& bytes, VxSlProgram& out, std::string& error);
// The checks vxSlReadProgram makes, on a program built in memory.
bool vxSlCheckProgram(const VxSlProgram& program, std::string& error);
