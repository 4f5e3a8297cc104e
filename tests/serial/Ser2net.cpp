#include "Ser2net.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t FreeLocalPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &len) == 0) {
        port = ntohs(at.sin_port);
    }
    ::close(s);
    return port;
}

std::string Ser2net::Program() {
    for (const char* candidate :
         {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

Ser2net::~Ser2net() {
    Stop();
    std::error_code ec;
    if (!m_dir.empty()) {
        fs::remove_all(m_dir, ec);
    }
}

bool Ser2net::Start(const std::string& device, std::uint32_t baud, std::string& why,
                    std::uint16_t port) {
    const std::string program = Program();
    if (program.empty()) {
        why = "ser2net is not installed (scripts/deps.sh test installs it)";
        return false;
    }
    if (m_dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "sondrel-ser2net-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            why = "no temporary folder";
            return false;
        }
        m_dir = pattern;
    }
    m_port = port != 0 ? port : FreeLocalPort();
    {
        std::ofstream config(m_dir / "ser2net.yaml");
        config << "%YAML 1.1\n---\nconnection: &board\n"
               << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_port << "\n"
               << "  connector: serialdev," << device << "," << baud << "n81,local\n"
               << "  options:\n    kickolduser: false\n";
    }
    const std::string config = (m_dir / "ser2net.yaml").string();
    const std::string pidFile = (m_dir / "ser2net.pid").string();
    const std::string output = (m_dir / "ser2net.out").string();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("SHIM_LOG=")) {
            env.emplace_back(entry);
        }
    }
    if (m_modemLines) {
        env.push_back(std::string("LD_PRELOAD=") + SONDREL_MODEM_SHIM);
        env.push_back("SHIM_LOG=" + (m_dir / "shim.log").string());
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args{program, "-n", "-d", "-c", config, "-P", pidFile};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc =
        posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        why = "ser2net did not start: " + std::to_string(rc);
        return false;
    }
    // A probe connection would take the port for a moment: look for the
    // listening socket instead.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            std::ifstream in(output);
            std::stringstream text;
            text << in.rdbuf();
            why = "ser2net ended at once: " + text.str();
            return false;
        }
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        char hex[8];
        std::snprintf(hex, sizeof hex, ":%04X", m_port);
        while (std::getline(tcp, line)) {
            // local_address 0100007F:PORT, state 0A (listen)
            if (line.find(std::string("0100007F") + hex + " 00000000:0000 0A") !=
                std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    why = "ser2net does not listen on port " + std::to_string(m_port);
    Kill();
    return false;
}

void Ser2net::Stop() {
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    Kill();
}

void Ser2net::Kill() {
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::vector<ShimEvent> Ser2net::Log() const {
    std::vector<ShimEvent> events;
    std::ifstream in(m_dir / "shim.log");
    long long seconds = 0;
    char dot = 0;
    long nanos = 0;
    std::string what;
    long value = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (fields >> seconds >> dot >> nanos >> what >> value) {
            events.push_back(
                {std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos), what, value});
        }
    }
    return events;
}

void Ser2net::ClearLog() const {
    std::error_code ec;
    fs::remove(m_dir / "shim.log", ec);
}
