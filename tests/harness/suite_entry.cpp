/*
 * Exports, under an unmangled name, the function the harness calls to run this suite.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" __attribute__((visibility("default"))) int vxRunTestSuite(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
