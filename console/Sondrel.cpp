#include "console/Sondrel.h"

#include "console/SondrelDlg.h"

#include <QApplication>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

// While the QApplication is being built: Qt ends the program with a fatal
// message when its platform cannot start (a DISPLAY that leads to no X
// server, say). That becomes one line and exit status 1 instead of an abort;
// the platform's warnings before it give the reason.
struct PlatformStart {
    QtMessageHandler previous = nullptr;
    std::string program;
    // The platform's messages, shown once the platform is up; the first one
    // is the reason when it is not.
    struct Held {
        QtMsgType type;
        std::string category;
        QString message;
    };
    std::vector<Held> held;
};

PlatformStart& Starting() {
    static PlatformStart start;
    return start;
}

void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (Starting().previous != nullptr) {
        Starting().previous(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

void OnStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    PlatformStart& start = Starting();
    if (type != QtFatalMsg && context.category != nullptr &&
        std::string_view(context.category).starts_with("qt.qpa")) {
        start.held.push_back({type, context.category, message});
        return;
    }
    if (type != QtFatalMsg) {
        PassOn(type, context, message);
        return;
    }
    const std::string reason = !start.held.empty()
                                   ? start.held.front().message.toStdString()
                                   : message.section(QLatin1Char('\n'), 0, 0).toStdString();
    std::fprintf(stderr,
                 "%s: cannot show a window: %s; start it from a desktop session, or on a "
                 "virtual display with xvfb-run (Debian package xvfb): xvfb-run -a %s\n",
                 start.program.c_str(), reason.c_str(), start.program.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

CSondrelApp::~CSondrelApp() = default;

int CSondrelApp::InitInstance() {
    CSondrelDlg dlg(theComm, m_rxFrameState);
    dlg.SetCommandLine(m_options);
    dlg.DoModal();
    // The window is closed: the program ends.
    return 0;
}

int RunSondrel(const CommandLine& options, char* argv0) {
    int argc = 1;
    char* argv[] = {argv0, nullptr};
    Starting().program = ProgramName(argv0);
    Starting().previous = qInstallMessageHandler(OnStartMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(Starting().previous);
    for (const auto& held : Starting().held) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
        PassOn(held.type, context, held.message);
    }
    Starting().held.clear();
    // Made once the program runs (the port object sets up its wake-up
    // descriptors), gone before the QApplication.
    CSondrelApp theApp;
    theApp.m_options = options;
    return theApp.InitInstance();
}

int SondrelMain(int argc, char** argv) {
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
    const std::span<char*> args(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
    std::vector<const char*> given(args.begin() + (args.empty() ? 0 : 1), args.end());
    const auto parsed = ParseCommandLine(given);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), error->c_str(),
                     program.c_str());
        return 2;
    }
    const auto& options = std::get<CommandLine>(parsed);
    if (options.help) {
        std::fputs(HelpText(program).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(VersionText(program).c_str(), stdout);
        return 0;
    }
    if (options.profile) {
        std::error_code ec;
        if (std::filesystem::is_directory(*options.profile, ec)) {
            std::fprintf(stderr,
                         "%s: --profile wants a file, not the folder '%s'\nTry '%s --help'.\n",
                         program.c_str(), options.profile->c_str(), program.c_str());
            return 2;
        }
    }
    if (const auto missing = MissingDisplay([](const char* name) { return std::getenv(name); })) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), missing->c_str());
        return 1;
    }
    char fallback[] = "sondrel";
    return RunSondrel(options, argc > 0 && argv[0] != nullptr ? argv[0] : fallback);
}
