// Test entry for engine tests: a core application object, so that engine code
// that lets pending events run finds one.
#include "kv_test_limit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    KVtestTimeLimit::install();
    return RUN_ALL_TESTS();
}
