// A test that never ends, for the time limit of the test programs
// (kv_test_limit.h): ctest runs it alone with a limit of one second and
// expects the program to stop with the limit's line. The test is disabled so
// that no ordinary run picks it up.
#include <gtest/gtest.h>

#include <future>

TEST(TimeLimit, DISABLED_WaitsForever)
{
    std::promise<void> never;
    never.get_future().wait();
}
