#pragma once
// Collects what the port object posts to "the main window", from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class PostLog {
public:
    // The sink to hand to CMyComm::SetPostFn.
    auto Sink() {
        return [this](std::uint32_t message) {
            std::lock_guard lock(m_lock);
            m_messages.push_back(message);
            m_changed.notify_all();
        };
    }

    std::size_t Count(std::uint32_t message) const {
        std::lock_guard lock(m_lock);
        std::size_t n = 0;
        for (const auto m : m_messages) {
            n += m == message ? 1 : 0;
        }
        return n;
    }

    // Waits until at least n of the message have been posted.
    bool WaitFor(std::uint32_t message, std::size_t n,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            std::size_t count = 0;
            for (const auto m : m_messages) {
                count += m == message ? 1 : 0;
            }
            return count >= n;
        });
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::uint32_t> m_messages;
};

// Polls a condition for up to timeout (for state the watcher sets, like m_bTxEmpty).
template <typename Condition>
bool Eventually(Condition condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
