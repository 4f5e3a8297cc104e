// The tests of the console's widget-free logic run on a Qt Core event loop,
// never against the user's own profile.

#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdlib.h>

int main(int argc, char** argv) {
    const testsupport::TempDir folder("sondrel-test");
    setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
