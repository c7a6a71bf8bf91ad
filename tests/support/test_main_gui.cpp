// Test entry for interface tests: a widget application on the offscreen
// platform unless the environment chose one.
#include "kv_test_limit.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

// Qt's offscreen platform leaves its screen objects behind at exit. The test
// runs switch leak detection off through their environment; test discovery
// runs the program without it, so the same choice is built in here.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    KVtestTimeLimit::install();
    return RUN_ALL_TESTS();
}
