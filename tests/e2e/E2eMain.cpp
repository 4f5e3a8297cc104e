// End-to-end tests: the console in this process, headless, on a board of a
// sondrel-air the tests start.

#include <QApplication>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Never the user's own profile, also before a test sets its folder.
    char folder[] = "/tmp/sondrel-e2e-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        setenv("XDG_CONFIG_HOME", folder, 1);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    rmdir(folder);
    return result;
}
