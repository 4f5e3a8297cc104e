#pragma once
// A child process in a session of its own whose controlling terminal is a
// given terminal, as a login shell's would be. Killed on destruction.

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <string>

class SessionChild {
public:
    // A shell leading a new session opens the terminal (without O_NOCTTY, so
    // it becomes the session's), says so, and waits as the program it turns
    // into: the terminal stays the session's until the child ends.
    explicit SessionChild(const std::string& slave)
        : m_child({"/bin/sh", "-c", "exec 3<>\"$1\" && echo ready && exec sleep 600", "sh", slave},
                  {.newSession = true}) {
        m_ready = m_child.WaitForOutput([](const std::string& out) { return out == "ready\n"; },
                                        std::chrono::seconds(10));
    }
    bool Ready() const { return m_ready; }

private:
    testsupport::ChildProcess m_child;
    bool m_ready = false;
};
