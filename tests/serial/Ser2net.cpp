/*
 * Runs a ser2net process for one device and reads back what the preloaded library logged. Start
 * writes a config into a temporary folder, launches the child and polls the kernel's socket table
 * until the port listens. The folder outlives Stop and Kill, so a later Start rewrites the config
 * there and Log still works once the server has ended. A Start that fails after launching the
 * child leaves no server behind.
 */
#include "Ser2net.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t FreeLocalPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which makes bind pick an unused one; getsockname then tells which. If
    // either call fails the result is 0.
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
}

bool Ser2net::Start(const std::string& device, std::uint32_t baud, std::string& why,
                    std::uint16_t port) {
    const std::string program = Program();
    if (program.empty()) {
        why = "ser2net is not installed (scripts/deps.sh test installs it)";
        return false;
    }
    if (!m_dir) {
        try {
            m_dir.emplace("sondrel-ser2net");
        } catch (const std::system_error& e) {
            why = std::string("no temporary folder: ") + e.what();
            return false;
        }
    }
    m_port = port != 0 ? port : FreeLocalPort();
    const std::string config = m_dir->File("ser2net.yaml");
    {
        // The inner scope closes the stream, so the whole config is on disk before the child opens
        // it.
        std::ofstream out(config);
        out << "%YAML 1.1\n---\nconnection: &board\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_port << "\n"
            << "  connector: serialdev," << device << "," << baud << "n81,local\n"
            << "  options:\n    kickolduser: false\n";
    }
    // The modem-line library preloaded (a pseudo-terminal has no modem
    // lines), or, to stand for a server that never confirms them, none.
    testsupport::ChildOptions options{.unsetEnv = {"LD_PRELOAD", "SHIM_LOG"}, .mergeErrors = true};
    if (m_modemLines) {
        options.setEnv = {std::string("LD_PRELOAD=") + SONDREL_MODEM_SHIM,
                          "SHIM_LOG=" + m_dir->File("shim.log")};
    }
    try {
        // With -n ser2net stays in the foreground, so the child held here is the server itself and
        // not a parent that exits at once.
        m_server = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{program, "-n", "-d", "-c", config, "-P",
                                     m_dir->File("ser2net.pid")},
            options);
    } catch (const std::system_error& e) {
        why = std::string("ser2net did not start: ") + e.what();
        return false;
    }
    // A probe connection would take the port for a moment: look for the
    // listening socket instead.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!m_server->Running()) {
            // The output has to be read before the reset, which destroys the child that holds it.
            why = "ser2net ended at once: " + m_server->Output();
            m_server.reset();
            return false;
        }
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        char hex[8];
        // The table lists ports as four upper-case hex digits: port 3000 becomes ":0BB8". With the
        // terminating zero that takes 6 of the 8 bytes.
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
    // A server that runs but never listens is ended here, so Running() is false after this failure
    // too.
    Kill();
    return false;
}

void Ser2net::Stop() {
    if (m_server) {
        // Politely first; killed (by the child's destruction) if it takes over 2 s.
        m_server->Stop(SIGTERM, 2s);
        m_server.reset();
    }
}

void Ser2net::Kill() {
    m_server.reset();
}

std::vector<ShimEvent> Ser2net::Log() const {
    std::vector<ShimEvent> events;
    if (!m_dir) {
        return events;
    }
    std::ifstream in(m_dir->File("shim.log"));
    long long seconds = 0;
    char dot = 0;
    long nanos = 0;
    std::string what;
    long value = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // The fraction is read as a whole number of nanoseconds, so it needs all nine digits:
        // "12.000000345" gives 12 s and 345 ns, but "12.5" would give 12 s and 5 ns. A line that
        // lacks a field is skipped.
        if (fields >> seconds >> dot >> nanos >> what >> value) {
            events.push_back(
                {std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos), what, value});
        }
    }
    return events;
}

void Ser2net::ClearLog() const {
    std::error_code ec;
    if (m_dir) {
        // The error code keeps remove from throwing; a log that does not exist yet is no error.
        fs::remove(m_dir->File("shim.log"), ec);
    }
}
