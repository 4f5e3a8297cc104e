#pragma once
// The air: reads what each board's PC writes (from the board's master side),
// queues it on the one shared channel and, as each byte's air time passes,
// writes it to every other board's master. Blocks in epoll; a timerfd wakes
// it only while bytes are on the air, so an idle relay uses no CPU.

#include "fileio/UniqueFd.h"
#include "tools/air/AirQueue.h"
#include "tools/air/Board.h"
#include "tools/air/Faults.h"
#include "tools/air/FrameReport.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace air {

struct RelayConfig {
    unsigned boards = 2;
    std::uint32_t baud = 9600;
    FaultRates faults;
    std::uint32_t seed = 0;
    // Told of each frame sent on the air, for each board that received it
    // (see FrameReport), once its last byte is delivered.
    std::function<void(const FrameRecord&)> onFrame;
};

struct RelayStats {
    std::uint64_t sent = 0;      // bytes that went out on the air
    std::uint64_t delivered = 0; // bytes handed to receiving boards
    std::uint64_t dropped = 0;   // lost by --drop
    std::uint64_t corrupted = 0; // changed by --corrupt
    std::uint64_t overrun = 0;   // lost because a board's buffer was full
};

class Relay {
public:
    // Creates the boards. Throws std::system_error.
    explicit Relay(const RelayConfig& config);
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    ~Relay();

    const std::vector<Board>& Boards() const { return m_boards; }

    // Relays until `stopFd` becomes readable (a signalfd or an eventfd).
    // Throws std::system_error on a failure of the event loop itself.
    void Run(int stopFd);

    const RelayStats& Stats() const { return m_stats; }
    // The frames each board received, by fate.
    const std::vector<FateCounts>& FrameFates() const { return m_frames.Counts(); }

    // At most this many bytes wait on the air; beyond it the boards' PCs are
    // not read, so their writes back up in the pseudo-terminals.
    static constexpr std::size_t kQueueLimit = 4096;

private:
    void ReadBoard(std::size_t i, Nanos now);
    void HangUp(std::size_t i);
    bool RenewKeepAlive(std::size_t i);
    void GiveUp(std::size_t i);
    void Deliver(Nanos now);
    void ArmTimer();
    void SetReading(bool on);
    void HandleCloses();
    void Watch(std::size_t i);

    RelayConfig m_config;
    std::vector<Board> m_boards;
    std::vector<FaultInjector> m_faults; // one per receiving board
    std::vector<bool> m_live;            // false once a board is given up
    std::vector<unsigned> m_hangups;     // hang-ups since the board last sent
    std::vector<int> m_watches;          // inotify watch per board
    AirQueue m_air;
    UniqueFd m_epoll;
    UniqueFd m_timer;
    UniqueFd m_inotify;
    Nanos m_armedFor = -1; // deadline the timer is set to; -1 disarmed
    bool m_reading = true;
    RelayStats m_stats;
    std::vector<AirByte> m_released;
    std::vector<std::vector<std::uint8_t>> m_out;
    // What each board received of each released byte (byte * boards + board).
    std::vector<std::optional<std::uint8_t>> m_received;
    FrameReport m_frames;
};

} // namespace air
