#pragma once
// What the console benchmarks share: clocks, resident memory, a profile folder
// of their own whose COM1 leads to a pseudo-terminal, simple options, and the
// test messages (64-byte text lines carrying a sequence number).

#include "tests/support/CpuTime.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace bench {

inline double ClockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
// CPU of every thread of this process (or of another by its pid), and of the
// calling thread.
using testsupport::ProcessCpuSeconds;
using testsupport::ThreadCpuSeconds;
inline double NowSeconds() {
    return ClockSeconds(CLOCK_MONOTONIC);
}

// A field of /proc/self/status in kB (VmRSS, VmHWM, ...); 0 when missing.
inline long StatusKiB(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
            line[field.size()] == ':') {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return 0;
}
inline long RssKiB() {
    return StatusKiB("VmRSS");
}

// CPUs this process may run on (1 when pinned with taskset -c N).
inline int CpusAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// CPU seconds of each thread of this process, by thread id, with its name.
struct ThreadCpu {
    std::string name;
    double seconds = 0;
    std::uint64_t runs = 0; // times the thread was put on a CPU: its wake-ups, near enough
};
inline std::map<long, ThreadCpu> ThreadCpuTimes() {
    std::map<long, ThreadCpu> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const long tid = std::strtol(entry.path().filename().c_str(), nullptr, 10);
        ThreadCpu t;
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, t.name);
        // schedstat: time on the CPU in nanoseconds, time waiting to run,
        // and how many times the thread was run.
        std::ifstream sched(entry.path() / "schedstat");
        double ns = 0;
        double waited = 0;
        sched >> ns >> waited >> t.runs;
        t.seconds = ns / 1e9;
        out[tid] = t;
    }
    return out;
}

// CPU seconds a process has used, all its threads (0 when it is gone).
inline double ProcessCpuOf(long pid) {
    double total = 0;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream sched(entry.path() / "schedstat");
        double ns = 0;
        sched >> ns;
        total += ns / 1e9;
    }
    return total;
}

// The X server process behind $DISPLAY when it is an Xvfb of this machine
// (its command line names the display); 0 otherwise.
inline long XvfbPid() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] != ':') {
        return 0;
    }
    std::string number = display;
    number = number.substr(0, number.find('.'));
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "cmdline");
        std::vector<std::string> args;
        for (std::string a; std::getline(in, a, '\0');) {
            args.push_back(a);
        }
        if (!args.empty() && args[0].find("Xvfb") != std::string::npos &&
            std::find(args.begin(), args.end(), number) != args.end()) {
            return std::strtol(name.c_str(), nullptr, 10);
        }
    }
    return 0;
}

// --name=value and --flag options; anything else is an error.
class Options {
public:
    Options(int argc, char** argv) {
        for (int i = 1; i < argc; ++i) {
            std::string_view a = argv[i];
            if (a.substr(0, 2) != "--") {
                m_bad = std::string(a);
                continue;
            }
            a.remove_prefix(2);
            const auto eq = a.find('=');
            if (eq == std::string_view::npos) {
                m_values[std::string(a)] = "1";
            } else {
                m_values[std::string(a.substr(0, eq))] = std::string(a.substr(eq + 1));
            }
        }
    }
    std::string Get(const std::string& name, const std::string& fallback) {
        m_known.push_back(name);
        const auto it = m_values.find(name);
        return it == m_values.end() ? fallback : it->second;
    }
    double Number(const std::string& name, double fallback) {
        const std::string v = Get(name, "");
        return v.empty() ? fallback : std::strtod(v.c_str(), nullptr);
    }
    bool Flag(const std::string& name) { return Get(name, "") == "1"; }
    // Call after every Get: false (with a message) on an unknown option.
    bool Check(const char* usage) const {
        bool ok = m_bad.empty();
        for (const auto& [name, value] : m_values) {
            if (std::find(m_known.begin(), m_known.end(), name) == m_known.end()) {
                ok = false;
            }
        }
        if (!ok || m_values.count("help") != 0) {
            std::fprintf(stderr, "%s", usage);
            return false;
        }
        return true;
    }

private:
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_known{"help"};
    std::string m_bad;
};

// The board's end of a pseudo-terminal; the console opens the slave.
class PtyMaster {
public:
    bool Ok() const { return m_pty.Master() >= 0; }
    int Fd() const { return m_pty.Master(); }
    const std::string& Slave() const { return m_pty.SlavePath(); }

private:
    testsupport::PtyPair m_pty{{.nonBlockingMaster = false, .openSlave = false}};
};

// A folder of the benchmark's own as XDG_CONFIG_HOME, removed at the end. The
// profile it holds maps COM1 to the given device and COM2 to COM4 to paths that
// do not exist, so no real serial port is ever opened.
class ProfileFolder {
public:
    ProfileFolder() { setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1); }
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;
    bool Ok() const { return !m_dir.empty(); }

    // Writes <folder>/<program>.ini.
    void Write(const std::string& program, const std::string& com1, std::uint32_t baud) const {
        std::ofstream out(m_dir / (program + ".ini"));
        out << "[Sondrel]\nCOM=COM1\nBAUD=" << baud << "\n[Ports]\nCOM1=" << com1 << "\n";
        for (int n = 2; n <= 4; ++n) {
            out << "COM" << n << "=" << (m_dir / ("no-COM" + std::to_string(n))).string() << "\n";
        }
    }

private:
    testsupport::TempDir m_folder{"sondrel-bench"};
    std::filesystem::path m_dir = m_folder.Path();
};

// The test message number seq: "#" + seven digits + " " + letters up to 62
// characters, then CR LF: 64 bytes.
inline constexpr std::size_t kMessageSize = 64;
inline constexpr std::size_t kLineChars = kMessageSize - 2;

inline std::string LineMessage(std::uint32_t seq) {
    char head[16];
    std::snprintf(head, sizeof head, "#%07u ", seq % 10000000U);
    std::string m = head;
    while (m.size() < kLineChars) {
        m.push_back(static_cast<char>('a' + (seq + m.size()) % 26));
    }
    m += "\r\n";
    return m;
}

// The sequence number a shown line carries, when the line is exactly one test
// message without its line end.
inline std::optional<std::uint32_t> ParseLine(std::string_view line) {
    if (line.size() != kLineChars || line[0] != '#') {
        return std::nullopt;
    }
    std::uint32_t seq = 0;
    for (std::size_t i = 1; i < 8; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return std::nullopt;
        }
        seq = seq * 10 + static_cast<std::uint32_t>(line[i] - '0');
    }
    if (LineMessage(seq).compare(0, kLineChars, line) != 0) {
        return std::nullopt;
    }
    return seq;
}

// Median and 99th percentile of a sample (sorted in place).
struct Percentiles {
    double median = 0;
    double p99 = 0;
    double max = 0;
};
inline Percentiles Summarise(std::vector<double>& v) {
    Percentiles p;
    if (v.empty()) {
        return p;
    }
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
        return v[std::min(i, v.size() - 1)];
    };
    p.median = at(0.5);
    p.p99 = at(0.99);
    p.max = v.back();
    return p;
}

} // namespace bench
