// The built program on a stop signal from outside: SIGTERM, SIGINT and SIGHUP
// end it with status 0 and the profile saved, whether it idles, shows the
// open-error box it starts with, or shows the "device removed" box; the
// board's RTS is left asserted. The board is a pseudo-terminal whose modem
// lines a preloaded library keeps and logs. Under a file-size limit the
// profile's save fails and the program still ends as usual.

#include "tests/support/ChildProcess.h"
#include "tests/support/CpuTime.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <chrono>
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
using testsupport::ChildOptions;
using testsupport::ChildProcess;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

enum class Start { Idle, OpenErrorBox, DeviceRemovedBox };

struct Case {
    const char* name;
    Start start;
};

class Program {
public:
    fs::path ProfileFile() const { return m_dir.Path() / "sondrel.ini"; }
    std::string ShimLog() const { return ReadAll(m_dir.Path() / "shim.log"); }
    std::string Err() const { return m_child ? m_child->Errors() : std::string(); }
    // The board goes away: every descriptor of the port hangs up.
    void ClosePty() { m_pty.CloseMaster(); }

    // `more` goes at the end of the profile; `limits` are the program's.
    void Run(const std::string& com1, const std::string& more = {},
             std::vector<testsupport::ChildLimit> limits = {}) {
        {
            std::ofstream out(ProfileFile());
            out << "[Sondrel]\nCOM=COM1\nBAUD=9600\n[Ports]\nCOM1=" << com1 << "\n" << more;
        }
        const std::string dir = m_dir.Path().string();
        ChildOptions options{.setEnv = {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir,
                                        "QT_QPA_PLATFORM=offscreen",
                                        "LD_PRELOAD=" SONDREL_MODEM_SHIM,
                                        "SHIM_LOG=" + (m_dir.Path() / "shim.log").string()},
                             .emptyEnv = true,
                             .workDir = dir,
                             .limits = std::move(limits)};
        // The sanitizers' settings as the test has them; the preloaded
        // library comes before the sanitizer's runtime, which is harmless here.
        std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
        if (const char* given = std::getenv("ASAN_OPTIONS")) {
            asan += std::string(":") + given;
        }
        options.setEnv.push_back(asan);
        for (const char* name : {"LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "PATH"}) {
            if (const char* value = std::getenv(name)) {
                options.setEnv.push_back(std::string(name) + "=" + value);
            }
        }
        m_child.emplace(std::vector<std::string>{SONDREL_BIN, "--profile", ProfileFile().string()},
                        std::move(options));
    }

    // Until the program has settled in a loop that waits (its window's or a
    // box's): its processor time stands still for a while.
    bool WaitUntilIdle() const {
        std::optional<double> last;
        int still = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
            const auto now = testsupport::ProcessCpuSeconds(Pid());
            if (!now) {
                return false;
            }
            // At most a clock tick (1/100 s) in 200 ms.
            still = last && *now - *last <= 0.015 ? still + 1 : 0;
            last = now;
            if (still >= 3) {
                return true;
            }
        }
        return false;
    }

    // The exit code, 128 + the signal that ended it, or nothing when the
    // program is still running after `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
        const std::optional<int> status = m_child->Wait(limit);
        if (!status) {
            return std::nullopt;
        }
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    }
    pid_t Pid() const { return m_child ? m_child->Pid() : -1; }
    const std::string& Slave() const { return m_pty.SlavePath(); }
    const fs::path& Dir() const { return m_dir.Path(); }

private:
    testsupport::TempDir m_dir{"sondrel-stop"};
    // No descriptor of the pair's own on the board's side: closing the
    // master is then the board going away.
    testsupport::PtyPair m_pty{{.openSlave = false}};
    std::optional<ChildProcess> m_child;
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
            EXPECT_NE(ReadAll(program.ProfileFile()).find("[Window]"), std::string::npos)
                << ReadAll(program.ProfileFile());
            if (c.start == Start::Idle) {
                EXPECT_EQ(LastRtsChange(program.ShimLog()), "MBIS 4");
            }
        }
    }
}

// Under a file-size limit (ulimit -f) smaller than the profile, the save at
// exit fails with EFBIG: the program ignores SIGXFSZ, so it ends as usual,
// says on stderr why the profile was not saved, and leaves the old one whole
// with no half-written new one beside it. The test's own handling of the
// signal is not handed to the program (ChildProcess resets it).
TEST(StopProgram, AProfileTooLargeForTheFileSizeLimitIsReportedNotADeath) {
    constexpr rlim_t kLimit = 64 * 1024;
    // Kept as it is by every save: a section the program does not know.
    std::string notes = "[Notes]\n";
    for (int i = 0; notes.size() < 4 * kLimit; ++i) {
        notes += "n" + std::to_string(i) + "=" + std::string(200, 'x') + "\n";
    }
    Program program;
    program.Run(program.Slave(), notes, {{RLIMIT_FSIZE, kLimit}});
    const std::string before = ReadAll(program.ProfileFile());
    ASSERT_GT(before.size(), kLimit);
    ASSERT_TRUE(program.WaitUntilIdle()) << program.Err();
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    const std::optional<int> status = program.WaitForExit(20s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0) << "128 + " << SIGXFSZ << ": ended by SIGXFSZ; " << program.Err();
    EXPECT_NE(program.Err().find("The settings could not be saved."), std::string::npos)
        << program.Err();
    EXPECT_NE(program.Err().find("File too large"), std::string::npos) << program.Err();
    EXPECT_EQ(ReadAll(program.ProfileFile()), before);
    for (const auto& entry : fs::directory_iterator(program.Dir())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".sondrel.ini")) << "left behind: " << name;
    }
}

} // namespace
