// A short GUI run for the leak check of the sanitizer build: a window and a
// message box shown and closed, as the console's own runs do. With --leak it
// also loses a block of its own, which LeakSanitizer must report (exit status
// non-zero) however the system libraries are suppressed.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Kept out of line so the report names it.
[[gnu::noinline]] void LeakOnPurpose() {
    auto lost = std::make_unique<std::string>(1000, 'x');
    static_cast<void>(lost.release()); // nothing owns it any more
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    QMessageBox box(QMessageBox::Information, "Sondrel", "leak probe", QMessageBox::Ok, &window);
    QTimer::singleShot(100, &box, [&box] { box.accept(); });
    box.exec();
    QTimer::singleShot(50, &app, &QApplication::quit);
    QApplication::exec();
    if (argc > 1 && std::strcmp(argv[1], "--leak") == 0) {
        LeakOnPurpose();
    }
    return 0;
}
