#pragma once
// A program run as a child process for a test: its standard output and error
// captured in files of its own (read them at any time, the child never blocks
// on a full pipe), standard input from /dev/null, and no descriptor of the
// test inherited beyond those three. It starts with every signal at its
// default action and none blocked, whatever the test ignores or blocks (a
// test that ignores SIGXFSZ or SIGPIPE for itself does not hand that to the
// program it checks). Killed and reaped on destruction.

#include "tests/support/TempDir.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace testsupport {

// A resource limit for the child (setrlimit): its soft limit made `value`,
// the hard one left as it is.
struct ChildLimit {
    int resource = RLIMIT_FSIZE;
    rlim_t value = RLIM_INFINITY;
};

struct ChildOptions {
    // "NAME=value" entries set on top of this process's environment.
    std::vector<std::string> setEnv{};
    // Names taken out of it (before setEnv applies).
    std::vector<std::string> unsetEnv{};
    // Start from an empty environment instead of this process's: the child
    // has setEnv and nothing else.
    bool emptyEnv = false;
    // The child's working folder; empty: this process's.
    std::string workDir{};
    // Limits set in the child before the program starts (ulimit).
    std::vector<ChildLimit> limits{};
    // Standard error into the same capture as standard output.
    bool mergeErrors = false;
    // A session of its own (setsid): the first terminal it opens becomes its
    // controlling terminal, as a login shell's would.
    bool newSession = false;
};

class ChildProcess {
public:
    // Starts argv[0] (a path) with argv; throws std::system_error when it
    // cannot be started (a program that does not exist, a working folder
    // that is not there, a limit above the hard one).
    explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const { return m_pid; }
    // True while it has not ended (reaps it when it has).
    bool Running();
    // Waits for it to end by itself: its wait status, or nullopt when it is
    // still running after `timeout`. Asking again after the end gives the
    // same status.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // Sends `signal` and waits as Wait does.
    std::optional<int> Stop(int signal, std::chrono::milliseconds timeout);
    // SIGKILL and reap, at once.
    void Kill();

    // What it has written so far.
    std::string Output() const;
    std::string Errors() const;
    // Waits until `done` holds for the output so far: false when it does not
    // within `timeout`, or the child ends without it.
    bool WaitForOutput(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds timeout);

private:
    TempDir m_dir{"sondrel-child"};
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// The exit code of a wait status, or nullopt when a signal ended the process.
std::optional<int> ExitCode(int status);

} // namespace testsupport
