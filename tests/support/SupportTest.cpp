// The shared rigs themselves: what the tests built on them take for granted.

#include "tests/support/ChildProcess.h"
#include "tests/support/CpuTime.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildOptions;
using testsupport::ChildProcess;
using testsupport::ExitCode;
using testsupport::PtyOptions;
using testsupport::PtyPair;
using testsupport::TempDir;

// Expects an open descriptor: for a closed one fcntl returns -1, whose bits would pass this test.
bool CloseOnExec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}
bool NonBlocking(int fd) {
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}
bool Open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// The descriptors a shell started as a child holds (its own /proc listing
// aside): what the child inherited.
std::set<int> ChildDescriptors(ChildProcess& child) {
    // Waits for the end first, so that the listing is complete when it is read.
    EXPECT_TRUE(child.Wait(10s).has_value());
    std::set<int> fds;
    std::istringstream words(child.Output());
    for (int fd = 0; words >> fd;) {
        fds.insert(fd);
    }
    return fds;
}

TEST(PtyPair, EveryDescriptorIsCloseOnExecAndTheOptionsHold) {
    struct Case {
        PtyOptions options;
        bool slaveOpen;
    };
    // The first case keeps the defaults, with both ends non-blocking; the second makes both
    // blocking; the third opens no slave.
    for (const Case& c :
         {Case{{}, true}, Case{{.nonBlockingMaster = false, .nonBlockingSlave = false}, true},
          Case{{.openSlave = false}, false}}) {
        PtyPair pty(c.options);
        EXPECT_TRUE(CloseOnExec(pty.Master()));
        EXPECT_EQ(NonBlocking(pty.Master()), c.options.nonBlockingMaster);
        EXPECT_EQ(pty.Slave() >= 0, c.slaveOpen);
        if (c.slaveOpen) {
            EXPECT_TRUE(CloseOnExec(pty.Slave()));
            EXPECT_EQ(NonBlocking(pty.Slave()), c.options.nonBlockingSlave);
        }
        EXPECT_TRUE(pty.SlavePath().starts_with("/dev/pts/")) << pty.SlavePath();
    }
}

TEST(PtyPair, RawLineCarriesEveryByteUnchangedBothWays) {
    PtyPair pty({.raw = true});
    termios line{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &line), 0);
    // ICANON would hold input back until a line end, ECHO would send it back to the master, and
    // ISIG would turn 0x03 into a signal.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0U);
    // Output processing could turn LF into CR LF on the way to the master.
    EXPECT_EQ(line.c_oflag & OPOST, 0U);

    // CR, LF, ^C, ^D and 0xff are what a cooked line would change or act on.
    const std::string bytes = "\r\n\x03\x04\xff"
                              "a";
    // The count is six: CR, LF, 0x03, 0x04, 0xff and 'a'. The literal is split before the 'a'
    // because it would otherwise be read as another digit of the hex escape.
    ASSERT_EQ(::write(pty.Master(), bytes.data(), bytes.size()), 6);
    ASSERT_EQ(::write(pty.Slave(), bytes.data(), bytes.size()), 6);
    // The slave reads what the master wrote, and the master what the slave wrote.
    for (int fd : {pty.Slave(), pty.Master()}) {
        std::string got;
        // Both ends are non-blocking by default, so a read with nothing waiting returns at once.
        // 200 tries with 5 ms pauses give up after about one second.
        for (int i = 0; i < 200 && got.size() < bytes.size(); ++i) {
            char buf[16];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            } else {
                ::usleep(5000);
            }
        }
        EXPECT_EQ(got, bytes) << "fd " << fd;
    }
}

TEST(PtyPair, DescriptorsCloseWithThePairAndTheMasterCanBeHandedOver) {
    int master = -1;
    int slave = -1;
    UniqueFd kept;
    {
        PtyPair pty;
        master = pty.Master();
        slave = pty.Slave();
        PtyPair other;
        // This master was opened while the first pair's descriptors were still open, so its number
        // differs from theirs and cannot make them look open below.
        kept = other.TakeMaster();
        EXPECT_EQ(other.Master(), -1);
    }
    EXPECT_FALSE(Open(master));
    EXPECT_FALSE(Open(slave));
    EXPECT_TRUE(Open(kept.Get()));
}

TEST(TempDir, IsPrivateDistinctAndGoesWithEverythingInIt) {
    std::filesystem::path kept;
    {
        TempDir a("sondrel-support");
        TempDir b("sondrel-support");
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_TRUE(a.Path().filename().string().starts_with("sondrel-support."));
        // Exact equality with owner_all (0700) also proves that group and others have no access.
        EXPECT_EQ(std::filesystem::status(a.Path()).permissions(),
                  std::filesystem::perms::owner_all);
        // Nested folders with a file inside show that removal is recursive and does not stop at a
        // folder that is not empty.
        std::filesystem::create_directories(a.Path() / "deep" / "er");
        std::ofstream(a.Path() / "deep" / "er" / "file") << "x";
        std::ofstream(a.File("top")) << "y";
        EXPECT_TRUE(std::filesystem::exists(a.Path() / "top"));
        // The path is copied out because the TempDir is gone when the check runs.
        kept = a.Path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ChildProcess, CapturesOutputErrorsAndExitCode) {
    ChildProcess child({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    const auto status = child.Wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(ExitCode(*status), 3);
    EXPECT_EQ(child.Output(), "out\n");
    EXPECT_EQ(child.Errors(), "err\n");
    // Asked again, the same end.
    EXPECT_EQ(child.Wait(0ms), status);

    ChildProcess merged({"/bin/sh", "-c", "echo out; echo err >&2"}, {.mergeErrors = true});
    ASSERT_TRUE(merged.Wait(10s).has_value());
    EXPECT_EQ(merged.Output(), "out\nerr\n");
}

TEST(ChildProcess, EnvironmentIsOursWithTheChangesAsked) {
    ::setenv("SONDREL_SUPPORT_KEPT", "kept", 1);
    ::setenv("SONDREL_SUPPORT_GONE", "gone", 1);
    ::setenv("SONDREL_SUPPORT_SET", "old", 1);
    // The form ${NAME-unset} prints "unset" only when the variable does not exist; an empty one
    // would print nothing. grep -c counts the matching lines of env, so a duplicate entry would
    // give 2. The value new=value checks that the name ends at the first '='.
    ChildProcess child(
        {"/bin/sh", "-c",
         "echo \"$SONDREL_SUPPORT_KEPT,${SONDREL_SUPPORT_GONE-unset},"
         "$SONDREL_SUPPORT_SET,$SONDREL_SUPPORT_NEW\"; env | grep -c SONDREL_SUPPORT_SET"},
        {.setEnv = {"SONDREL_SUPPORT_SET=new=value", "SONDREL_SUPPORT_NEW=1"},
         .unsetEnv = {"SONDREL_SUPPORT_GONE"}});
    ASSERT_TRUE(child.Wait(10s).has_value());
    // A name set is there once, with the new value.
    EXPECT_EQ(child.Output(), "kept,unset,new=value,1\n1\n");
}

TEST(ChildProcess, AnEmptyEnvironmentHoldsOnlyWhatIsSet) {
    ::setenv("SONDREL_SUPPORT_KEPT", "kept", 1);
    // env is run directly because a shell may add variables of its own, such as PWD.
    ChildProcess bare({"/usr/bin/env"}, {.setEnv = {"HOME=/nowhere", "A=b=c"}, .emptyEnv = true});
    ASSERT_TRUE(bare.Wait(10s).has_value());
    EXPECT_EQ(bare.Output(), "HOME=/nowhere\nA=b=c\n");

    ChildProcess none({"/usr/bin/env"}, {.emptyEnv = true});
    ASSERT_TRUE(none.Wait(10s).has_value());
    EXPECT_EQ(none.Output(), "");
}

TEST(ChildProcess, RunsInTheFolderGivenAndOutputStillCaptured) {
    TempDir dir("sondrel-support");
    // A relative name lands in the folder given, not in the test's.
    ChildProcess child({"/bin/sh", "-c", "pwd; echo made > here"}, {.workDir = dir.File("")});
    ASSERT_TRUE(child.Wait(10s).has_value());
    // The newline that pwd prints is cut off, and canonical resolves symbolic links in the
    // temporary folder's path.
    EXPECT_EQ(std::filesystem::path(child.Output().substr(0, child.Output().size() - 1)),
              std::filesystem::canonical(dir.Path()));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "here"));
}

// The test ignores SIGXFSZ and blocks SIGUSR1 for itself; the child starts
// with neither and under the file-size limit it was given, which this process
// does not share.
TEST(ChildProcess, StartsWithDefaultSignalsAndItsOwnLimits) {
    TempDir dir("sondrel-support");
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t mask;
    // The old mask is kept so that it can be put back once both children have run.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &mask), 0);
    const auto oldXfsz = std::signal(SIGXFSZ, SIG_IGN);

    ChildProcess status({"/bin/cat", "/proc/self/status"});
    // exec replaces the shell with head, so a death by signal shows in the child's own wait
    // status. A shell left waiting would report it as an ordinary exit code.
    ChildProcess writer({"/bin/sh", "-c", "exec head -c 10000 /dev/zero > big"},
                        {.workDir = dir.Path().string(), .limits = {{RLIMIT_FSIZE, 4096}}});
    const auto end = writer.Wait(10s);
    ASSERT_TRUE(status.Wait(10s).has_value());

    // Restored before the checks below, so that a failing one does not leave SIGXFSZ ignored for
    // later tests.
    std::signal(SIGXFSZ, oldXfsz);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);

    // These masks are hexadecimal with one bit per signal. Where SIGUSR1 is 10, a blocked SIGUSR1
    // would show as 0000000000000200.
    for (const char* field : {"SigBlk:\t0000000000000000\n", "SigIgn:\t0000000000000000\n"}) {
        EXPECT_NE(status.Output().find(field), std::string::npos) << status.Output();
    }
    ASSERT_TRUE(end.has_value());
    // Had the child inherited the ignored SIGXFSZ, head's write would have failed with EFBIG and
    // head would have exited normally.
    EXPECT_TRUE(WIFSIGNALED(*end) && WTERMSIG(*end) == SIGXFSZ) << *end;
    // Of the 10000 bytes, those up to the limit are written; going beyond 4096 brings the signal.
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "big"), 4096U);
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &own), 0);
    EXPECT_NE(own.rlim_cur, 4096U);
}

TEST(ChildProcess, AStartThatFailsSaysWhichStepAndLeavesNoChild) {
    TempDir dir("sondrel-support");
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // The last case needs a value above the hard limit. RLIM_INFINITY is the largest rlim_t, so
    // adding 1 would wrap to 0, a limit that setrlimit accepts.
    ASSERT_NE(files.rlim_max, RLIM_INFINITY);
    struct Case {
        std::vector<std::string> argv;
        ChildOptions options;
        int error;
        std::string says;
    };
    // The errors come from different steps: execve gives ENOENT for a missing program and EACCES
    // for a folder, chdir gives ENOENT, and setrlimit gives EINVAL for a soft limit above the hard
    // one.
    const Case cases[] = {
        {{"/nonexistent/program"}, {}, ENOENT, "cannot start: /nonexistent/program"},
        {{dir.File("")}, {}, EACCES, "cannot start"}, // a folder
        {{"/bin/true"}, {.workDir = dir.File("gone")}, ENOENT, "cannot enter the working folder"},
        {{"/bin/true"},
         {.limits = {{RLIMIT_NOFILE, files.rlim_max + 1}}},
         EINVAL,
         "cannot set a limit"},
    };
    for (const Case& c : cases) {
        try {
            ChildProcess child(c.argv, c.options);
            ADD_FAILURE() << c.says << ": started as pid " << child.Pid();
        } catch (const std::system_error& e) {
            // This is the child's errno, carried through the report pipe into the parent's
            // exception.
            EXPECT_EQ(e.code().value(), c.error) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // Reaped: no child of ours is left over.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.says;
        // ECHILD means there is no child at all; waitpid would have returned 0 for one still
        // running.
        EXPECT_EQ(errno, ECHILD);
    }
    // An empty argv is refused before anything is forked.
    EXPECT_THROW(ChildProcess({}), std::system_error);
}

TEST(ChildProcess, InheritsNoDescriptorOfTheTest) {
    // Opened the careless way, without close-on-exec.
    const UniqueFd leaky(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaky);
    PtyPair pty;
    // $$ expands to the shell's pid, so the folder listed is the shell's own.
    ChildProcess child({"/bin/sh", "-c", "cd /proc/$$/fd && ls"});
    const std::set<int> fds = ChildDescriptors(child);
    // Shows that the listing worked; an empty set would pass the three checks below.
    EXPECT_TRUE(fds.contains(0) && fds.contains(1) && fds.contains(2));
    EXPECT_FALSE(fds.contains(leaky.Get()));
    EXPECT_FALSE(fds.contains(pty.Master()));
    EXPECT_FALSE(fds.contains(pty.Slave()));
}

TEST(ChildProcess, TimeoutStopAndKillOnDestruction) {
    pid_t pid = -1;
    {
        ChildProcess sleeper({"/bin/sleep", "30"});
        pid = sleeper.Pid();
        // A wait that times out leaves the child running, as the next check confirms.
        EXPECT_FALSE(sleeper.Wait(50ms).has_value());
        EXPECT_TRUE(sleeper.Running());
    }
    // Killed and reaped: the pid is no child of ours any more.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ChildProcess stopped({"/bin/sleep", "30"});
    // SIGTERM ends sleep whatever the test does with that signal, because the child starts with
    // default actions.
    const auto status = stopped.Stop(SIGTERM, 10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    EXPECT_FALSE(ExitCode(*status).has_value());
    // Answered from the stored status, without another waitpid on a pid that is already reaped.
    EXPECT_FALSE(stopped.Running());
}

TEST(ChildProcess, WaitForOutputSeesLateLinesAndGivesUpOnAnEnd) {
    // The child sleeps on for 30 s after its line, so a true result comes from the output and not
    // from its end. The destructor kills it.
    ChildProcess late({"/bin/sh", "-c", "sleep 0.2; echo ready; sleep 30"});
    EXPECT_TRUE(late.WaitForOutput(
        [](const std::string& out) { return out.find("ready\n") != std::string::npos; }, 10s));

    ChildProcess ends({"/bin/sh", "-c", "echo other"});
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ends.WaitForOutput(
        [](const std::string& out) { return out.find("ready") != std::string::npos; }, 30s));
    // The child ends at once, so the call should return long before its 30 s timeout; 20 s leaves
    // room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << "waited out the timeout";
}

TEST(CpuTime, OwnAndAnotherProcessGrowWithWork) {
    // Taken before the thread's figure, so the process's interval covers the thread's whole 0.05
    // s.
    const double own0 = testsupport::ProcessCpuSeconds();
    const double thread0 = testsupport::ThreadCpuSeconds();
    // volatile keeps the additions from being optimised away.
    volatile unsigned sink = 0;
    while (testsupport::ThreadCpuSeconds() - thread0 < 0.05) {
        sink = sink + 1;
    }
    EXPECT_GE(testsupport::ProcessCpuSeconds() - own0, 0.05);

    // A busy child: its figure grows; its name has a space and a parenthesis,
    // as /proc's command field may.
    TempDir dir;
    const std::string odd = dir.File("busy (x) y");
    // The kernel takes the command name from the last part of the path, so the link's name appears
    // in /proc. It has 10 characters and fits the 15 kept there.
    std::filesystem::create_symlink("/bin/sh", odd);
    ChildProcess busy({odd, "-c", "while :; do :; done"});
    const auto first = testsupport::ProcessCpuSeconds(busy.Pid());
    ASSERT_TRUE(first.has_value());
    std::optional<double> later;
    // Up to 400 pauses of 10 ms allow about 4 s for the child to use 0.1 s of CPU time.
    for (int i = 0; i < 400 && (!later || *later < *first + 0.1); ++i) {
        ::usleep(10000);
        later = testsupport::ProcessCpuSeconds(busy.Pid());
    }
    ASSERT_TRUE(later.has_value());
    EXPECT_GE(*later, *first + 0.1);

    // Reaping matters here: a child that is killed but not reaped would still have a stat file to
    // read.
    busy.Kill();
    EXPECT_FALSE(testsupport::ProcessCpuSeconds(busy.Pid()).has_value());
}

} // namespace
