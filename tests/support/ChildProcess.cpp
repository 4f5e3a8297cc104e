#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const std::string& unset : options.unsetEnv) {
            dropped = dropped || name == unset;
        }
        for (const std::string& set : options.setEnv) {
            dropped = dropped || name == std::string_view(set).substr(0, set.find('='));
        }
        if (!dropped) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's file actions, destroyed with the object.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
};

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, ChildOptions options) {
    if (argv.empty()) {
        throw std::system_error(EINVAL, std::generic_category(), "ChildProcess: no program");
    }
    const std::string out = m_dir.File("stdout");
    const std::string err = m_dir.File("stderr");
    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, out.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.mergeErrors) {
        ::posix_spawn_file_actions_adddup2(actions.Get(), STDOUT_FILENO, STDERR_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, err.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // Whatever the test holds open without close-on-exec stays with the test.
    ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (options.newSession) {
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    std::vector<std::string> env = ChildEnvironment(options);
    std::vector<char*> envp = Pointers(env);
    std::vector<char*> args = Pointers(argv);
    const int rc =
        ::posix_spawn(&m_pid, args[0], actions.Get(), &attributes, args.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        m_pid = -1;
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    Kill();
}

bool ChildProcess::Running() {
    return !Wait(std::chrono::milliseconds(0)).has_value();
}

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
        if (done(Output())) {
            return true;
        }
        if (ended || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<int> ExitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return std::nullopt;
}

} // namespace testsupport
