#include "sl/sldescription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// An array length of 0 means a plain parameter, not an array of no elements. Members not named
// here keep the defaults of VxSlParameter.
VxSlParameter parameter(const char* name, VxSlType type, std::vector<float> floats, int arrayLength = 0)
{
    VxSlParameter p;
    p.name = name;
    p.type = type;
    p.arrayLength = arrayLength;
    p.floats = std::move(floats);
    return p;
}

// The sizes are asserted before the loops, so an index never runs past the shorter of the two
// lists.
void expectSame(const VxSlDescription& a, const VxSlDescription& b)
{
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.hasSource, b.hasSource);
    EXPECT_EQ(a.source, b.source);
    ASSERT_EQ(a.parameters.size(), b.parameters.size());
    for (size_t i = 0; i < a.parameters.size(); ++i) {
        const VxSlParameter &p = a.parameters[i], &q = b.parameters[i];
        EXPECT_EQ(p.name, q.name);
        EXPECT_EQ(p.type, q.type);
        EXPECT_EQ(p.output, q.output);
        EXPECT_EQ(p.varying, q.varying);
        EXPECT_EQ(p.arrayLength, q.arrayLength);
        EXPECT_EQ(p.space, q.space);
        EXPECT_EQ(p.constant, q.constant);
        EXPECT_EQ(p.strings, q.strings);
        ASSERT_EQ(p.floats.size(), q.floats.size()) << p.name;
        // Compares the bits, because == would take -0.0 and 0.0 for the same value and hide a lost
        // sign.
        for (size_t k = 0; k < p.floats.size(); ++k)
            EXPECT_EQ(std::memcmp(&p.floats[k], &q.floats[k], sizeof(float)), 0) << p.name << " " << k;
    }
}

TEST(SdlFormat, WritesAndReadsBackEveryKindOfParameterExactly)
{
    VxSlDescription d;
    d.kind = VxSlKind::Light;
    d.name = "odd \"name\"";
    // Floats that a careless printer rounds or a locale prints with a comma.
    d.parameters.push_back(parameter("tiny", VxSlType::Float, {std::numeric_limits<float>::denorm_min()}));
    // A third needs nine significant digits to come back exactly. 16777217 is one more than 2 to
    // the power 24, which a float cannot hold, so the literal is already 16777216 here.
    d.parameters.push_back(parameter("third", VxSlType::Color, {1.0f / 3, -0.0f, 16777217.0f}));
    d.parameters.push_back(parameter("big", VxSlType::Point, {3.4028235e38f, -1e-30f, 0.1f}));
    // Two matrices of 16 floats each make the 32 values.
    VxSlParameter m = parameter("m", VxSlType::Matrix, std::vector<float>(32, 0.5f), 2);
    m.space = "world";
    m.output = true;
    m.varying = true;
    d.parameters.push_back(m);
    VxSlParameter s;
    s.name = "names";
    s.type = VxSlType::String;
    s.arrayLength = 3;
    // The explicit length 19 covers the text up to and including the final \x01. Quotes,
    // backslashes and control characters would break a line-based format unless they were escaped.
    s.strings = {"", "tab\there \"quoted\" back\\slash", std::string("bell\a and\nnewline\r\x01", 19)};
    d.parameters.push_back(s);
    VxSlParameter n = parameter("later", VxSlType::Normal, {});
    // Fills in the three zeros of a normal, so that the written description matches what the
    // reader makes of a default that is not constant.
    vxSlSetZeroDefault(n);
    d.parameters.push_back(n);
    d.hasSource = true;
    // Runs through each byte value, zero included, so the embedded source must survive as raw
    // bytes and not as a C string.
    for (int c = 0; c < 256; ++c)
        d.source += char(c);

    const std::string text = vxSlWriteDescription(d);
    VxSlDescription back;
    std::string error;
    ASSERT_TRUE(vxSlReadDescription(text, back, error)) << error << "\n" << text;
    expectSame(d, back);
    EXPECT_EQ(back.parameters.back().floats, std::vector<float>(3, 0.0f)) << "a non-constant default reads as zero";
    EXPECT_EQ(vxSlWriteDescription(back), text);
}

TEST(SdlFormat, RefusesMalformedDescriptionsWithTheLine)
{
    const std::string good = "vxsdl 1\nkind surface\nname \"s\"\nparameters 1\n"
                             "parameter \"Ka\" uniform float 0 \"\" const 1\nsource 4\nYWI=\nend\n";
    VxSlDescription d;
    std::string error;
    ASSERT_TRUE(vxSlReadDescription(good, d, error)) << error;
    EXPECT_EQ(d.source, "ab");

    const struct
    {
        const char* text;
        int line;
    } cases[] = {
        {"", 0},
        {"vxsdl 3\nkind surface\nname \"s\"\nparameters 0\nend\n", 1},
        // Version 2 holds a program; version 1 none.
        {"vxsdl 2\nkind surface\nname \"s\"\nparameters 0\nend\n", 5},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 0\nprogram 4\nAAAA\nend\n", 5},
        {"vxsdl 2\nkind surface\nname \"s\"\nparameters 0\nprogram 4\nAA\nend\n", 6},
        {"vxsdl 1\nkind shader\nname \"s\"\nparameters 0\nend\n", 2},
        {"vxsdl 1\nkind surface\nname \"\"\nparameters 0\nend\n", 3},
        {"vxsdl 1\nkind surface\nname \"s\nparameters 0\nend\n", 3},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 2\nparameter \"Ka\" uniform float 0 \"\" const 1\nend\n", 6},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 1\nparameter \"Ka\" uniform float 0 \"\" const\nend\n", 5},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 1\nparameter \"c\" uniform color 0 \"\" const 1 1\nend\n", 5},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 1\nparameter \"c\" uniform float 0 \"\" const 1 2\nend\n", 5},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 1\nparameter \"c\" uniform float 0 \"\" const 1,5\nend\n", 5},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 1\nparameter \"c\" sometimes float 0 \"\" const 1\nend\n", 5},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 1\nparameter \"c\" uniform void 0 \"\" const\nend\n", 5},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 1\nparameter \"c\" uniform float -1 \"\" const 1\nend\n", 5},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 1\nparameter \"c\" uniform float 99999999 \"\" nonconst\nend\n",
         5},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 99999999\nend\n", 4},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 0\nsource 4\nYW\nend\n", 6},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 0\nsource 4\nY!I=\nend\n", 6},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 0\n", 4},
        {"vxsdl 1\nkind surface\nname \"s\"\nparameters 0\nend\nmore\n", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        error.clear();
        EXPECT_FALSE(vxSlReadDescription(c.text, d, error));
        EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ":", 0), 0u) << error;
    }
}

} // namespace
