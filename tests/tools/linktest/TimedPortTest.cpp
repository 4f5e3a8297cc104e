// The link test's timed port forwards every call of the port interface to
// the port it wraps (a call left to the interface's default answers for a
// port that is not there), and tells each write's start and size.

#include "tools/linktest/TimedPort.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Answers every call with a value of its own and records it.
class Recorder final : public CommPort {
public:
    // The list belongs to the test, not to the recorder, so the test can still read it once the
    // recorder has been handed to the port. It has to outlive the recorder.
    explicit Recorder(std::vector<std::string>& calls) : m_calls(calls) {}
    int Open(const std::string& device) override { return Note("Open " + device, 13); }
    int OpenStoppable(const std::string& device, std::stop_token) override {
        return Note("OpenStoppable " + device, 14);
    }
    void Close() override { Note("Close", 0); }
    bool IsOpen() const override { return Note("IsOpen", true); }
    bool Configure(const LineSettings& line) override {
        return Note("Configure " + std::to_string(line.baud), true);
    }
    // The answer is true whichever way the line is set, so the test's SetRts(false) tells a
    // forwarded answer from an echo of the argument.
    bool SetRts(bool asserted) override { return Note(asserted ? "SetRts 1" : "SetRts 0", true); }
    std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
        // Shows that the caller's own buffer reaches the wrapped port. The size is not looked at,
        // so max must be at least 1.
        buffer[0] = 0x5A;
        return Note("Read " + std::to_string(max), std::size_t{1});
    }
    std::size_t Available() override { return Note("Available", std::size_t{7}); }
    std::size_t Write(const std::uint8_t*, std::size_t count) override {
        // One less than asked, so the wrapped port's answer differs from the requested size: 3
        // bytes give 2. A count of 0 would wrap round to the largest std::size_t.
        return Note("Write " + std::to_string(count), count - 1);
    }
    void PurgeInput() override { Note("PurgeInput", 0); }
    void PurgeOutput() override { Note("PurgeOutput", 0); }
    // The mask is noted in decimal, so 0x81 is listed as 129.
    void SetMask(std::uint32_t mask) override { Note("SetMask " + std::to_string(mask), 0); }
    std::uint32_t WaitEvent() override { return Note("WaitEvent", std::uint32_t{0x80}); }
    bool IsLost() const override { return Note("IsLost", true); }
    bool ControlLinesUnconfirmed() const override { return Note("ControlLinesUnconfirmed", true); }
    std::uint64_t DeviceNumber() const override {
        // Too large for a signed 32-bit int: passed through one, it would come back as
        // 0xFFFFFFFF88000003 and fail the comparison.
        return Note("DeviceNumber", std::uint64_t{0x8800'0003});
    }
    int ReadableFd() const override { return Note("ReadableFd", 17); }

private:
    // Const so that the const overrides can record too; the list is held by reference, so it can
    // still grow here. T follows the answer's type, which is why callers spell out std::size_t{1}
    // and the like.
    template <class T> T Note(std::string call, T answer) const {
        m_calls.push_back(std::move(call));
        return answer;
    }
    std::vector<std::string>& m_calls;
};

TEST(TimedPort, ForwardsEveryCallAndItsAnswer) {
    std::vector<std::string> calls;
    std::vector<std::size_t> writes;
    // The port owns the recorder, and its callback refers to `writes`; both lists are declared
    // earlier and so are destroyed after it. The callback ignores the time it is given.
    linktest::TimedPort port(std::make_unique<Recorder>(calls),
                             [&](linktest::TimedPort::Clock::time_point, std::size_t count) {
                                 writes.push_back(count);
                             });
    std::array<std::uint8_t, 4> buffer{};
    LineSettings line{};
    line.baud = 9600;
    const std::array<std::uint8_t, 3> data{1, 2, 3};

    // Each call through the wrapper, what the wrapped port saw, and the answer
    // that came back (0 where the call has none).
    const std::vector<std::tuple<std::function<std::uint64_t()>, std::string, std::uint64_t>>
        cases = {
            {[&] { return port.Open("/dev/ttyUSB0"); }, "Open /dev/ttyUSB0", 13},
            {[&] { return port.OpenStoppable("/dev/ttyUSB1", {}); }, "OpenStoppable /dev/ttyUSB1",
             14},
            {[&] { return port.IsOpen(); }, "IsOpen", 1},
            {[&] { return port.Configure(line); }, "Configure 9600", 1},
            {[&] { return port.SetRts(false); }, "SetRts 0", 1},
            {[&] { return port.Read(buffer.data(), buffer.size()) * 0x100 + buffer[0]; }, "Read 4",
             0x15A},
            {[&] { return port.Available(); }, "Available", 7},
            {[&] { return port.Write(data.data(), data.size()); }, "Write 3", 2},
            {[&] { return (port.PurgeInput(), 0); }, "PurgeInput", 0},
            {[&] { return (port.PurgeOutput(), 0); }, "PurgeOutput", 0},
            {[&] { return (port.SetMask(0x81), 0); }, "SetMask 129", 0},
            {[&] { return port.WaitEvent(); }, "WaitEvent", 0x80},
            {[&] { return port.IsLost(); }, "IsLost", 1},
            {[&] { return port.ControlLinesUnconfirmed(); }, "ControlLinesUnconfirmed", 1},
            // Without it the same-device check of a reopen is off.
            {[&] { return port.DeviceNumber(); }, "DeviceNumber", 0x8800'0003},
            {[&] { return static_cast<std::uint64_t>(port.ReadableFd()); }, "ReadableFd", 17},
            {[&] { return (port.Close(), 0); }, "Close", 0},
        };
    for (const auto& [call, seen, answer] : cases) {
        // Emptied for each case, so the comparison after the call demands exactly one forwarded
        // call: a missing, doubled or wrongly routed one fails.
        calls.clear();
        EXPECT_EQ(call(), answer) << seen;
        EXPECT_EQ(calls, seen.empty() ? std::vector<std::string>{} : std::vector{seen}) << seen;
    }
    // Of all the cases, just the one Write may reach the callback. It reports 3, the size asked
    // for, although the wrapped port answered 2.
    EXPECT_EQ(writes, std::vector<std::size_t>{3});
}

} // namespace
