#pragma once
// A board served over the network for the benchmarks: a pseudo-terminal whose
// slave side ser2net serves as an RFC 2217 port on 127.0.0.1, with the
// modem-line library preloaded into ser2net (a pseudo-terminal has no RTS, so
// without it ser2net never confirms an RTS change). The master side is the
// board: what the console sends arrives there, and what is written there the
// console receives.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

class Ser2netRig {
public:
    // `shim` is the modem-line library (empty: none); its log of RTS changes
    // goes to ShimLog().
    explicit Ser2netRig(const std::string& shim, unsigned baud = 115200) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        m_slavePath = ptsname(m_master);
        // Held open so the pseudo-terminal survives ser2net's closes.
        m_slave = open(m_slavePath.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(m_master, &t);
        cfmakeraw(&t);
        tcsetattr(m_master, TCSANOW, &t);

        char dirTemplate[] = "/tmp/sondrel-ser2net-XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) {
            throw std::runtime_error("no scratch folder");
        }
        m_dir = dirTemplate;
        m_port = FreePort();
        {
            std::ofstream yaml(m_dir / "ser2net.yaml");
            yaml << "%YAML 1.1\n---\nconnection: &board\n"
                 << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_port << "\n"
                 << "  connector: serialdev," << m_slavePath << "," << baud << "n81,local\n"
                 << "  options:\n    kickolduser: false\n";
        }
        const std::string yamlPath = (m_dir / "ser2net.yaml").string();
        const std::string pidPath = (m_dir / "ser2net.pid").string();
        const std::string logPath = (m_dir / "ser2net.out").string();
        m_pid = fork();
        if (m_pid == 0) {
            const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            if (!shim.empty()) {
                setenv("LD_PRELOAD", shim.c_str(), 1);
                setenv("SONDREL_SHIM_LOG", ShimLog().c_str(), 1);
                setenv("SHIM_LOG", ShimLog().c_str(), 1);
            }
            execlp("ser2net", "ser2net", "-n", "-d", "-c", yamlPath.c_str(), "-P", pidPath.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        WaitListening();
    }
    Ser2netRig(const Ser2netRig&) = delete;
    Ser2netRig& operator=(const Ser2netRig&) = delete;
    ~Ser2netRig() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_slave);
        close(m_master);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    int Master() const { return m_master; }
    int Port() const { return m_port; }
    long Pid() const { return m_pid; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }
    std::string ShimLog() const { return (m_dir / "shim.log").string(); }

private:
    static int FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        close(s);
        return ntohs(a.sin_port);
    }
    void WaitListening() const {
        for (int i = 0; i < 200; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(m_port));
            const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            if (up) {
                // That probe was a connection of its own: let ser2net see it
                // go before the real client comes.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        throw std::runtime_error("ser2net did not start listening (is it installed?)");
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::filesystem::path m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

} // namespace bench
