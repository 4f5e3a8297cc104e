#pragma once
// What each board received of each link frame sent on the air, as the air
// knows it: the frames are found in the bytes as their sender sent them, and
// every fault the air made to a byte of a frame (lost, a bit flipped, or
// lost to a full buffer) is put down to that frame, per receiving board.
//
//   whole       every byte from its sync on arrived as sent
//   damaged     its sync and length arrived, a body byte did not arrive as
//               sent: a data byte and its complement differ, or it is cut
//   lost        a byte of its sync or length did not arrive as sent: a
//               receiver cannot find the frame
//   undetected  a data byte and its complement both changed alike: the
//               frame checks, but its data are not the data sent
//
// Faults to the preamble and the marker before the sync leave a frame whole:
// a receiver hunts for the sync.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace air {

enum class FrameFate : std::uint8_t { Whole, Damaged, Lost, Undetected };

// "whole", "damaged", "lost", "undetected"
const char* FateName(FrameFate fate);

struct FrameRecord {
    std::size_t receiver = 0; // board index, from 0
    std::size_t sender = 0;
    std::uint64_t frame = 0; // the sender's frames counted from 1
    FrameFate fate = FrameFate::Whole;
    std::vector<std::uint8_t> data; // as sent
};

// "board2 board1 17 damaged 46303137" (boards counted from 1, data as hex).
std::string FormatRecord(const FrameRecord& record);

struct FateCounts {
    std::uint64_t whole = 0, damaged = 0, lost = 0, undetected = 0;
    std::uint64_t Frames() const { return whole + damaged + lost + undetected; }
};

// "board2: 200 frames: 181 whole, 12 damaged, 6 lost, 1 undetected"
std::string FormatCounts(std::size_t receiver, const FateCounts& counts);

class FrameReport {
public:
    // `sink` is told of every frame once its last byte has been delivered.
    FrameReport(std::size_t boards, std::function<void(const FrameRecord&)> sink = {});

    // A byte `sender` put on the air, and what each board received of it
    // (`received[r]`: nullopt when lost; the sender's own entry is not read).
    void Byte(std::size_t sender, std::uint8_t sent,
              std::span<const std::optional<std::uint8_t>> received);

    // The frames each board received, by fate.
    const std::vector<FateCounts>& Counts() const { return m_counts; }

private:
    // One receiver's view of the frame a sender is sending.
    struct Reception {
        bool headerHit = false;
        bool bodyHit = false;
        bool lostByte = false;
        bool pairsCheck = true;
        std::optional<std::uint8_t> data; // the data byte received, awaiting its complement
    };
    // One sender's frames, found in its bytes as sent.
    struct Sender {
        std::uint8_t state =
            0; // 0 hunting, 1 one sync byte, 2 length next, 3 complement next, 4 body
        std::uint8_t length = 0;
        std::uint16_t bodyAt = 0;
        std::uint64_t frames = 0;
        std::vector<std::uint8_t> data;
        // The sync and length bytes seen so far, with what each board got of them.
        std::vector<std::pair<std::uint8_t, std::vector<std::optional<std::uint8_t>>>> header;
        std::vector<Reception> at; // per receiving board
    };

    void Start(Sender& s, std::size_t sender);
    void Finish(Sender& s, std::size_t sender);

    std::size_t m_boards;
    std::function<void(const FrameRecord&)> m_sink;
    std::vector<Sender> m_senders;
    std::vector<FateCounts> m_counts;
};

} // namespace air
