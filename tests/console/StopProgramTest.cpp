// The built program on a stop signal from outside: SIGTERM, SIGINT and SIGHUP
// end it with status 0 and the profile saved, whether it idles, shows the
// open-error box it starts with, or shows the "device removed" box; the
// board's RTS is left asserted. The board is a pseudo-terminal whose modem
// lines a preloaded library keeps and logs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The processor time a process has used, in clock ticks.
std::optional<long> CpuTicks(pid_t pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
        }
    }
    return utime + stime;
}

enum class Start { Idle, OpenErrorBox, DeviceRemovedBox };

struct Case {
    const char* name;
    Start start;
};

class Program {
public:
    Program() {
        char folder[] = "/tmp/sondrel-stop-XXXXXX";
        if (mkdtemp(folder) != nullptr) {
            m_dir = folder;
        }
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0) {
            m_slave = ptsname(m_master);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        ClosePty();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    bool Ok() const { return !m_dir.empty() && !m_slave.empty(); }
    fs::path Profile() const { return m_dir / "sondrel.ini"; }
    std::string ShimLog() const { return ReadAll(m_dir / "shim.log"); }
    std::string Err() const { return ReadAll(m_dir / "err"); }
    void ClosePty() {
        if (m_master >= 0) {
            close(m_master);
            m_master = -1;
        }
    }

    void Run(const std::string& com1) {
        {
            std::ofstream out(Profile());
            out << "[Sondrel]\nCOM=COM1\nBAUD=9600\n[Ports]\nCOM1=" << com1 << "\n";
        }
        std::vector<std::string> env = {
            "HOME=" + m_dir.string(), "XDG_CONFIG_HOME=" + m_dir.string(),
            "QT_QPA_PLATFORM=offscreen", "LD_PRELOAD=" SONDREL_MODEM_SHIM,
            "SHIM_LOG=" + (m_dir / "shim.log").string()};
        // The sanitizers' settings as the test has them; the preloaded
        // library comes before the sanitizer's runtime, which is harmless here.
        std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
        if (const char* given = std::getenv("ASAN_OPTIONS")) {
            asan += std::string(":") + given;
        }
        env.push_back(asan);
        for (const char* name : {"LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "PATH"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string bin = SONDREL_BIN;
        std::string profileOption = "--profile";
        std::string profilePath = Profile().string();
        char* argv[] = {bin.data(), profileOption.data(), profilePath.data(), nullptr};
        const std::string out = (m_dir / "out").string();
        const std::string err = (m_dir / "err").string();
        m_pid = fork();
        if (m_pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(m_dir.c_str()) != 0) {
                _exit(126);
            }
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }

    // Until the program has settled in a loop that waits (its window's or a
    // box's): its processor time stands still for a while.
    bool WaitUntilIdle() const {
        std::optional<long> last;
        int still = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            const auto now = CpuTicks(m_pid);
            if (!now) {
                return false;
            }
            still = last && *now - *last <= 1 ? still + 1 : 0;
            last = now;
            if (still >= 3) {
                return true;
            }
        }
        return false;
    }

    // The exit status, or nothing when the program is still running after `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    pid_t Pid() const { return m_pid; }
    const std::string& Slave() const { return m_slave; }
    const fs::path& Dir() const { return m_dir; }

private:
    fs::path m_dir;
    int m_master = -1;
    std::string m_slave;
    pid_t m_pid = -1;
};

// The last change of the RTS line the library saw: "MBIS 4" is asserted.
std::string LastRtsChange(const std::string& log) {
    std::istringstream lines(log);
    std::string last = "none";
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string time;
        std::string what;
        int bits = 0;
        if (fields >> time >> what >> bits && what != "WRITE" && (bits & TIOCM_RTS) != 0) {
            last = what + " " + std::to_string(bits);
        }
    }
    return last;
}

TEST(StopProgram, EachStopSignalEndsItInEachStateWithTheProfileSaved) {
    const Case cases[] = {
        {"idle", Start::Idle},
        {"open-error box at start", Start::OpenErrorBox},
        {"device-removed box", Start::DeviceRemovedBox},
    };
    for (const Case& c : cases) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(signal));
            Program program;
            ASSERT_TRUE(program.Ok());
            program.Run(c.start == Start::OpenErrorBox ? (program.Dir() / "no-board").string()
                                                       : program.Slave());
            ASSERT_GT(program.Pid(), 0);
            ASSERT_TRUE(program.WaitUntilIdle()) << program.Err();
            if (c.start == Start::DeviceRemovedBox) {
                EXPECT_EQ(LastRtsChange(program.ShimLog()), "MBIS 4");
                program.ClosePty(); // the board goes away
                ASSERT_TRUE(program.WaitUntilIdle()) << program.Err();
            }
            ASSERT_EQ(kill(program.Pid(), signal), 0);
            // Far longer than it takes; a program that waits for its box
            // to be answered never ends.
            const std::optional<int> status = program.WaitForExit(20s);
            if (!status) {
                ADD_FAILURE() << "still running";
                continue; // ended by the destructor; the next state is tried
            }
            EXPECT_EQ(*status, 0) << program.Err();
            EXPECT_EQ(program.Err().find("Sanitizer"), std::string::npos) << program.Err();
            EXPECT_NE(ReadAll(program.Profile()).find("[Window]"), std::string::npos)
                << ReadAll(program.Profile());
            if (c.start == Start::Idle) {
                EXPECT_EQ(LastRtsChange(program.ShimLog()), "MBIS 4");
            }
        }
    }
}

} // namespace
