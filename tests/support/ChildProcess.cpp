/*
 * Starts a program with fork and execve, sends its output to files in a temporary folder, and
 * learns of its end through waitpid. The constructor prepares the arguments and environment before
 * the fork, then reads a pipe: a failed step arrives there with its errno, while end-of-file means
 * exec succeeded. The waiting and stopping methods share m_status, which stays empty until the
 * child is reaped. Once it is set they neither signal nor wait for that pid again, because the
 * kernel may give the number to another process.
 */
#include "tests/support/ChildProcess.h"

#include "fileio/UniqueFd.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// A file that is empty or cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
    std::vector<std::string> env;
    // With emptyEnv the loop ends before its first step, so the child gets setEnv alone.
    for (char** e = environ; !options.emptyEnv && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const std::string& unset : options.unsetEnv) {
            dropped = dropped || name == unset;
        }
        for (const std::string& set : options.setEnv) {
            // Dropping the inherited entry keeps a name from appearing twice: PATH=/a here and
            // PATH=/b in setEnv leave just PATH=/b. The name ends at the first '=', so a value may
            // contain more of them.
            dropped = dropped || name == std::string_view(set).substr(0, set.find('='));
        }
        if (!dropped) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
    return env;
}

// The pointers lead into the strings' own buffers, so the vector must outlive them unchanged. The
// closing null marks the end of the list for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What the child reports through the pipe when a step before exec fails.
struct StartFailure {
    int step = 0;
    int error = 0;
};
// Indexed by Step, so both must keep the same order: kWorkDir is 2 and picks "enter the working
// folder".
constexpr const char* kSteps[] = {"open its output", "set a limit", "enter the working folder",
                                  "start a session", "start"};
enum Step { kOutput, kLimit, kWorkDir, kSession, kExec };

// Runs in the forked child, so only what is safe there between fork and exec:
// system calls, no allocation, no lock.
[[noreturn]] void StartChild(const ChildOptions& options, const char* out, const char* err,
                             char* const* args, char* const* envp, int report) {
    const auto fail = [report](Step step) {
        // errno is copied here before write can change it.
        const StartFailure failure{step, errno};
        [[maybe_unused]] const ssize_t n = ::write(report, &failure, sizeof failure);
        ::_exit(127);
    };
    // execve resets caught signals by itself but leaves ignored ones ignored, hence the explicit
    // SIG_DFL.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &standard, nullptr); // fails harmlessly for KILL, STOP, libc's own
    }
    const auto redirect = [&](const char* path, int flags, int target) {
        const int fd = ::open(path, flags, 0600);
        if (fd < 0 || ::dup2(fd, target) < 0) {
            fail(kOutput);
        }
        // If the test had closed this standard descriptor, open may return the target itself;
        // closing it then would undo the redirect.
        if (fd != target) {
            ::close(fd);
        }
    };
    redirect("/dev/null", O_RDONLY, STDIN_FILENO);
    redirect(out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    // Sharing one open file also shares its offset. Two separate opens would each start at 0 and
    // write over one another.
    if (options.mergeErrors) {
        if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
            fail(kOutput);
        }
    } else {
        redirect(err, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    }
    for (const ChildLimit& limit : options.limits) {
        rlimit value{};
        // Read first so that the hard limit is handed back unchanged.
        if (::getrlimit(limit.resource, &value) != 0) {
            fail(kLimit);
        }
        value.rlim_cur = limit.value;
        if (::setrlimit(limit.resource, &value) != 0) {
            fail(kLimit);
        }
    }
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) {
        fail(kWorkDir);
    }
    // setsid fails for a process group leader, which a freshly forked child is not.
    if (options.newSession && ::setsid() < 0) {
        fail(kSession);
    }
    // Whatever the test holds open without close-on-exec stays with the
    // test; the report pipe closes itself at exec.
    ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    // execve passes the signal mask on to the program, so it is emptied here, after the handlers
    // are back at their defaults.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(args[0], args, envp);
    fail(kExec);
    ::_exit(127); // not reached: fail ends the child
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
    if (argv.empty()) {
        throw std::system_error(EINVAL, std::generic_category(), "ChildProcess: no program");
    }
    const std::string out = m_dir.File("stdout");
    const std::string err = m_dir.File("stderr");
    std::vector<std::string> env = ChildEnvironment(options);
    std::vector<char*> envp = Pointers(env);
    std::vector<char*> args = Pointers(argv);

    // The child tells why it could not start through this pipe; its end
    // closes at exec, so nothing read means it started. Above the standard
    // three, which the child replaces.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    UniqueFd readEnd(ends[0]);
    // Takes the lowest free descriptor from 3 up, even when the pipe itself landed on 0, 1 or 2.
    UniqueFd writeEnd(::fcntl(ends[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    ::close(ends[1]);
    if (!writeEnd) {
        throw std::system_error(errno, std::generic_category(), "fcntl");
    }

    // No signal reaches the child before it has set every handler back to
    // the default (a handler of the test's would run in it).
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    m_pid = ::fork();
    if (m_pid == 0) {
        StartChild(options, out.c_str(), err.c_str(), args.data(), envp.data(), writeEnd.Get());
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (m_pid < 0) {
        throw std::system_error(forkError, std::generic_category(), "fork");
    }
    // The parent's copy must be closed before the read, or end-of-file would never come after a
    // successful exec.
    writeEnd.Reset();

    StartFailure failure{};
    ssize_t n = 0;
    while ((n = ::read(readEnd.Get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    // A constructor that throws runs no destructor, so the failed child is reaped here before the
    // error goes out.
    if (n > 0) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        throw std::system_error(failure.error, std::generic_category(),
                                std::string("ChildProcess: cannot ") + kSteps[failure.step] + ": " +
                                    argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    Kill();
}

bool ChildProcess::Running() {
    return !Wait(std::chrono::milliseconds(0)).has_value();
}

// Polls with WNOHANG about every 5 ms. The deadline is checked after waitpid, so a zero timeout
// still looks once, which Running relies on.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = status;
            break;
        }
        if (r < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}

std::optional<int> ChildProcess::Stop(int signal, std::chrono::milliseconds timeout) {
    // A child that has ended but is not yet reaped still holds its pid, so the signal cannot reach
    // a different process.
    if (!m_status) {
        ::kill(m_pid, signal);
    }
    return Wait(timeout);
}

void ChildProcess::Kill() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Later Wait calls return this status: normally death by SIGKILL, or the child's own end
        // if that came first.
        m_status = status;
    }
}

std::string ChildProcess::Output() const {
    return ReadAll(m_dir.File("stdout"));
}

std::string ChildProcess::Errors() const {
    return ReadAll(m_dir.File("stderr"));
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Ended or not, look once more: it may have written the last of it and left.
        const bool ended = !Running();
        // The predicate gets the whole capture on each pass, not just the new part, and may see a
        // half-written line.
        if (done(Output())) {
            return true;
        }
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// On Linux a child that calls exit(3) has wait status 768, from which this returns 3.
std::optional<int> ExitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return std::nullopt;
}

} // namespace testsupport
