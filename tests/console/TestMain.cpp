// The window tests and the end-to-end tests run headless, never against the
// user's own profile.

#include "tests/support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Never the user's own profile, also before a test sets its folder.
    const testsupport::TempDir folder("sondrel-test");
    setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
