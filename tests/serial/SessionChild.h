#pragma once
// A child process in a session of its own whose controlling terminal is a
// given terminal, as a login shell's would be. Killed on destruction.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// A child in a session of its own whose controlling terminal is the pty's slave.
class SessionChild {
public:
    explicit SessionChild(const std::string& slave) {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls here.
            close(ready[0]);
            if (setsid() < 0) {
                _exit(1);
            }
            const int fd = open(slave.c_str(), O_RDWR); // becomes the session's terminal
            if (fd < 0) {
                _exit(1);
            }
            const char ok = 1;
            if (write(ready[1], &ok, 1) != 1) {
                _exit(1);
            }
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        char ok = 0;
        m_ready = m_pid > 0 && read(ready[0], &ok, 1) == 1;
        close(ready[0]);
    }
    SessionChild(const SessionChild&) = delete;
    SessionChild& operator=(const SessionChild&) = delete;
    ~SessionChild() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ready() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};
