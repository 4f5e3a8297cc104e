#include "console/logic/StatusText.h"

#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSep = " \u00B7 ";

std::string StateWord(ConsoleSession::PortState state) {
    switch (state) {
    case ConsoleSession::PortState::Open:
        return "open";
    case ConsoleSession::PortState::Connecting:
        return "connecting\u2026";
    case ConsoleSession::PortState::DeviceRemoved:
        return "device removed";
    case ConsoleSession::PortState::NotOpen:
        break;
    }
    return "not open";
}

} // namespace

StatusText ComposeStatus(const StatusFacts& f) {
    // Each fact once, in the order an operator looks for them: which port,
    // its rate and state, a send under way (it changes while watched), what
    // came, then a capture, the hints, and the
    // device last (a by-id path alone would fill the line; the title has it).
    // The counters go short on the line and in full in the tooltip.
    struct Fact {
        std::string line;
        std::string tip;
    };
    std::vector<Fact> facts;
    const auto add = [&](std::string line, std::string tip = {}) {
        if (tip.empty()) {
            tip = line;
        }
        facts.push_back({std::move(line), std::move(tip)});
    };
    add(f.port + " " + std::to_string(f.baud) + " " + StateWord(f.state));
    if (!f.progress.empty()) {
        add(f.progress);
    }
    const ConsoleSession::ReceiveCounters& c = f.counters;
    if (f.packet) {
        const std::string frames = std::to_string(c.frames.frames);
        const std::string damaged = std::to_string(c.frames.damaged);
        const std::string bad = std::to_string(c.frames.badHeaders);
        const std::string outside = std::to_string(c.frames.outsideBytes);
        add("frames " + frames, "frames received whole: " + frames);
        add("damaged " + damaged,
            "damaged frames (a byte and its complement differ, or cut short): " + damaged);
        add("bad " + bad, "frames with a bad header: " + bad);
        add("outside " + outside + " B", "bytes outside frames: " + outside);
    }
    const std::string bytes = std::to_string(c.bytes);
    add("received " + bytes + " B", "bytes received: " + bytes);
    if (f.numbersChecked) {
        const std::string missing = std::to_string(f.missing);
        const std::string duplicates = std::to_string(f.duplicates);
        add("missing " + missing, "messages missing from the running numbers: " + missing);
        add("dup " + duplicates,
            "messages that came twice (the same running number): " + duplicates);
    }
    if (!f.capture.empty()) {
        add("capture " + f.capture, "capturing to " + f.capture);
    }
    if (f.unframedHint) {
        add("receiving unframed bytes \u2013 untick PACKET to see them");
    }
    if (f.state != ConsoleSession::PortState::Open && !f.why.empty()) {
        add(f.why);
    }
    if (!f.device.empty() && f.device != f.port) {
        add("device " + f.device);
    }
    StatusText text;
    for (std::size_t i = 0; i < facts.size(); ++i) {
        text.line += (i == 0 ? "" : std::string(kSep)) + facts[i].line;
        text.tip += (i == 0 ? "" : "\n") + facts[i].tip;
    }
    return text;
}
