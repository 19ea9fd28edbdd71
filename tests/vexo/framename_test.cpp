// The one rule every command names frames by, as a table written by hand.

#include "framename.h"

#include <gtest/gtest.h>

TEST(FrameName, ARunOfHashesIsTheNumberElseItGoesBeforeTheExtension)
{
    const struct
    {
        const char* name;
        int frame;
        bool sequence;
        const char* expected;
    } cases[] = {
        {"out/a.####.png", 1, true, "out/a.0001.png"},
        {"out/a.####.png", 24, false, "out/a.0024.png"}, // the name asks for a number: a still gets it too
        {"out/a.##.png", 7, true, "out/a.07.png"},
        {"out/a.##.png", 12345, true, "out/a.12345.png"}, // a number longer than the run is not cut
        {"out/a_#.exr", 3, true, "out/a_3.exr"},
        {"out/####", 5, true, "out/0005"},
        {"out/shot#.####.tif", 2, true, "out/shot#.0002.tif"}, // the last run is the number
        {"out/a.png", 1, true, "out/a.0001.png"},
        {"out/a.png", 1, false, "out/a.png"},
        {"out/a", 9, true, "out/a.0009"},
        {"out.d/a", 9, true, "out.d/a.0009"},     // a dot in a folder is no extension
        {"o##/a.png", 4, true, "o##/a.0004.png"}, // '#' in a folder is part of the folder
        {"o##/a.png", 4, false, "o##/a.png"},
        {"a.####.png", -1, true, "a.-0001.png"},
        {"a.png", -12, true, "a.-0012.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vxFrameImageName(c.name, c.frame, c.sequence), c.expected)
            << c.name << " frame " << c.frame << (c.sequence ? " of a sequence" : "");
}

TEST(FrameName, RunsAreCountedInTheFileNameOnly)
{
    const struct
    {
        const char* name;
        int runs;
    } cases[] = {{"a.png", 0},     {"a.####.png", 1},  {"#.png", 1},    {"a.##.#.png", 2},
                 {"o##/a.png", 0}, {"o##/#a#.png", 2}, {"o#/##.png", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(vxFrameNumberRuns(c.name), c.runs) << c.name;
}
