// Test entry for interface tests: a widget application on the offscreen
// platform unless the environment chose one.
#include "kv_test_limit.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

// The leaks LeakSanitizer may leave out, also when the program runs outside
// ctest (test discovery, by hand).
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" KV_LSAN_SUPPRESSIONS;
}

int main(int argc, char** argv)
{
    // ALSA lists only the cards and its own devices, whatever plug-ins the
    // machine adds (alsa.conf says why); the programs a test starts inherit it.
    // A case that needs one plug-in names a configuration of the tests' own
    // that adds it (KV_TEST_ALSA_CONFIG).
    const char* own = std::getenv("KV_TEST_ALSA_CONFIG");
    setenv("ALSA_CONFIG_PATH", own && *own ? own : KV_ALSA_CONFIG, 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    KVtestTimeLimit::install();
    return RUN_ALL_TESTS();
}
