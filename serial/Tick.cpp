#include "serial/Tick.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// One tick is 1/64 s.
using TickPeriod = std::chrono::duration<std::int64_t, std::ratio<1, 64>>;

} // namespace

std::uint64_t CurrentTick() {
    return static_cast<std::uint64_t>(
        std::chrono::floor<TickPeriod>(Clock::now().time_since_epoch()).count());
}

std::uint32_t GetTickCount() {
    // k ticks are k * 1000 / 64 ms; consecutive ticks always give different values.
    return static_cast<std::uint32_t>(CurrentTick() * 1000U / 64U);
}

void WaitTickChanges(unsigned k) {
    WaitTickChanges(k, std::stop_token());
}

bool WaitTickChanges(unsigned k, const std::stop_token& stop) {
    // Nothing is ever notified through this; a stop request wakes the wait.
    std::mutex lock;
    std::condition_variable_any stopped;
    std::unique_lock hold(lock);
    std::uint64_t last = CurrentTick();
    for (unsigned i = 0; i < k; ++i) {
        const Clock::time_point next{std::chrono::duration_cast<Clock::duration>(
            TickPeriod(static_cast<std::int64_t>(last + 1)))};
        std::uint64_t now = CurrentTick();
        while (now == last) {
            static_cast<void>(stopped.wait_until(hold, stop, next, [] { return false; }));
            if (stop.stop_requested()) {
                return false;
            }
            now = CurrentTick();
        }
        // One change, however many boundaries a late wake-up passed; the next
        // change is counted from the newest value.
        last = now;
    }
    return true;
}
