// Compiled programs as the renderer loads them: what the generator writes
// reads back to the same program; a spoilt program is refused whole, with one
// error saying why, before anything of it runs.

#include "shadingsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

const char* const source = "surface s(float k = 1;) {\n"
                           "  float i, n = 0;\n"
                           "  for (i = 0; i < 3; i += 1) { if (t > 0.5) break; n += k; }\n"
                           "  if (s > 0.5) Ci = n; else Ci = color(s, t, 0);\n"
                           "}\n";

// Little-endian words of the program's binary form.
uint32_t word(const std::string& b, size_t at)
{
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k)
        w |= uint32_t(static_cast<unsigned char>(b[at + size_t(k)])) << (8 * k);
    return w;
}

void setWord(std::string& b, size_t at, uint32_t w)
{
    for (int k = 0; k < 4; ++k)
        b[at + size_t(k)] = char((w >> (8 * k)) & 255);
}

// Where the code starts: the word after the instruction count, found by writing the program without its code.
size_t codeStart(const VxSlProgram& p)
{
    VxSlProgram head = p;
    head.code.clear();
    head.operands.clear();
    return vxSlWriteProgram(head).size();
}

// Where the parameters' names start: the word of the first name's length.
size_t firstName(const VxSlProgram& p)
{
    VxSlProgram head;
    head.kind = p.kind;
    head.registers = p.registers;
    head.initial = p.initial;
    // The written form without names ends with the two counts, the mask depth and the instruction count.
    return vxSlWriteProgram(head).size() - 4 * 4 + 4;
}

TEST(SlvmProgram, WhatTheGeneratorWritesReadsBackTheSame)
{
    const VxSlProgram p = vxshading::compile(source);
    ASSERT_FALSE(p.code.empty());
    const std::string bytes = vxSlWriteProgram(p);
    VxSlProgram back;
    std::string error;
    ASSERT_TRUE(vxSlReadProgram(bytes, back, error)) << error;
    EXPECT_EQ(vxSlWriteProgram(back), bytes);
    EXPECT_TRUE(back.parameter("k"));
    EXPECT_TRUE(back.global("Ci"));
}

TEST(SlvmProgram, ASpoiltProgramIsRefusedWithOneErrorSayingWhy)
{
    const VxSlProgram p = vxshading::compile(source);
    ASSERT_FALSE(p.code.empty());
    const std::string good = vxSlWriteProgram(p);
    const size_t code = codeStart(p); // the first instruction's word
    // The first instruction with a register operand, and the first jump.
    size_t firstOperand = 0, jumpOperand = 0, pushAt = 0;
    {
        size_t at = code;
        for (const VxSlInstruction& in : p.code) {
            if (!firstOperand && in.count > 0 && in.op == VxSlOp::Mov)
                firstOperand = at + 4;
            if (!jumpOperand && (in.op == VxSlOp::Jump || in.op == VxSlOp::JumpNone))
                jumpOperand = at + 4;
            if (!pushAt && in.op == VxSlOp::MaskPush)
                pushAt = at;
            at += 4 + 4 * size_t(in.count);
        }
    }
    ASSERT_TRUE(firstOperand && jumpOperand && pushAt);
    const struct
    {
        const char* what;
        std::function<void(std::string&)> spoil;
        const char* says;
    } cases[] = {
        {"another magic", [](std::string& b) { b[0] = 'X'; }, "not a program"},
        {"truncated", [](std::string& b) { b.resize(b.size() - 3); }, "truncated"},
        {"bytes after the code", [](std::string& b) { b += std::string(4, '\0'); }, "bytes after"},
        // The first name's padding: its length word, then its bytes, then zeros to the next word.
        {"a name padded with other than zeros",
         [&](std::string& b) {
             const size_t at = firstName(p);
             const size_t length = word(b, at);
             ASSERT_NE(length % 4, 0u);
             b[at + 4 + length] = 'x';
         },
         "a malformed name"},
        {"an unknown opcode", [&](std::string& b) { setWord(b, code, 0x7fff | (word(b, code) & 0xffff0000u)); },
         "unknown opcode"},
        {"a register out of range", [&](std::string& b) { setWord(b, firstOperand, 1u << 30); }, "out of range"},
        {"a jump outside the code", [&](std::string& b) { setWord(b, jumpOperand, 1u << 20); }, "out of range"},
        {"a mask pushed and never popped",
         [&](std::string& b) {
             setWord(b, pushAt, uint32_t(VxSlOp::MaskPush)); /* stays */
             // the matching pop turned into a push: levels no longer meet
             size_t at = code;
             for (const VxSlInstruction& in : p.code) {
                 if (in.op == VxSlOp::MaskPop) {
                     setWord(b, at, uint32_t(VxSlOp::MaskPush));
                     break;
                 }
                 at += 4 + 4 * size_t(in.count);
             }
         },
         "mask"},
        {"the wrong operand count", [&](std::string& b) { setWord(b, code, word(b, code) + (1u << 16)); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        c.spoil(bad);
        VxSlProgram out;
        std::string error;
        EXPECT_FALSE(vxSlReadProgram(bad, out, error));
        EXPECT_EQ(error.rfind("bad compiled program: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(SlvmProgram, AProgramOfAnotherVersionOrInstructionSetIsToBeCompiledAgain)
{
    const std::string good = vxSlWriteProgram(vxshading::compile(source));
    // Words 1 and 2: the format's version and the hash of the opcode list it was written with.
    for (size_t at : {size_t(4), size_t(8)}) {
        SCOPED_TRACE(at);
        std::string other = good;
        setWord(other, at, word(other, at) + 1);
        VxSlProgram out;
        std::string error;
        EXPECT_FALSE(vxSlReadProgram(other, out, error));
        EXPECT_EQ(error, vxSlOtherInstructionSet);
    }
}

TEST(SlvmProgram, AShaderThatNeverEndsStopsAtTheStepLimit)
{
    const VxSlProgram p = vxshading::compile("surface s() { float x = 0; while (1) x += 1; Ci = x; }");
    ASSERT_FALSE(p.code.empty());
    VxSlMachine m(p, 2);
    m.setStepLimit(10000);
    vxshading::TestServices services;
    EXPECT_FALSE(m.run(2, services));
}

} // namespace
