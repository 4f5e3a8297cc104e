#include "console/logic/StatusText.h"

#include <string_view>
#include <vector>

namespace {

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
    StatusText text;
    std::vector<StatusFact>& facts = text.facts;
    const auto add = [&](std::vector<std::string> forms, std::string tip = {}, bool first = false) {
        if (tip.empty()) {
            tip = forms.front();
        }
        facts.push_back({std::move(forms), std::move(tip), first});
    };
    const std::string state = StateWord(f.state);
    add({f.port + " " + std::to_string(f.baud) + " " + state, f.port + " " + state, state},
        f.port + " " + std::to_string(f.baud) + " " + state, true);
    if (!f.progress.empty()) {
        // "sent 12 of 100 messages, 240 of 2000 bytes": its count alone, then
        // the numbers alone.
        std::vector<std::string> forms{f.progress};
        std::string count = f.progress.substr(0, f.progress.find(','));
        if (const auto word = count.find(" messages"); word != std::string::npos) {
            count.erase(word);
        }
        if (count != forms.back()) {
            forms.push_back(count);
        }
        if (count.rfind("sent ", 0) == 0) {
            std::string numbers = count.substr(5);
            if (const auto of = numbers.find(" of "); of != std::string::npos) {
                numbers.replace(of, 4, "/");
            }
            forms.push_back(numbers);
        }
        add(std::move(forms), f.progress, true);
    }
    const ConsoleSession::ReceiveCounters& c = f.counters;
    if (f.packet) {
        const std::string frames = std::to_string(c.frames.frames);
        const std::string damaged = std::to_string(c.frames.damaged);
        const std::string bad = std::to_string(c.frames.badHeaders);
        const std::string outside = std::to_string(c.frames.outsideBytes);
        add({"frames " + frames, "fr " + frames}, "frames received whole: " + frames, true);
        add({"damaged " + damaged, "dmg " + damaged},
            "damaged frames (a byte and its complement differ, or cut short): " + damaged, true);
        add({"bad " + bad}, "frames with a bad header: " + bad);
        add({"outside " + outside + " B"}, "bytes outside frames: " + outside);
    }
    const std::string bytes = std::to_string(c.bytes);
    add({"received " + bytes + " B"}, "bytes received: " + bytes);
    if (f.numbersChecked) {
        const std::string missing = std::to_string(f.missing);
        const std::string duplicates = std::to_string(f.duplicates);
        add({"missing " + missing, "miss " + missing},
            "messages missing from the running numbers: " + missing, true);
        add({"dup " + duplicates},
            "messages that came twice (the same running number): " + duplicates);
    }
    if (!f.capture.empty()) {
        add({"capture " + f.capture}, "capturing to " + f.capture);
    }
    if (f.unframedHint) {
        add({"receiving unframed bytes \u2013 untick PACKET to see them"});
    }
    if (f.state != ConsoleSession::PortState::Open && !f.why.empty()) {
        add({f.why});
    }
    if (!f.device.empty() && f.device != f.port) {
        add({"device " + f.device});
    }
    for (std::size_t i = 0; i < facts.size(); ++i) {
        text.line += (i == 0 ? "" : std::string(kStatusSeparator)) + facts[i].forms.front();
        text.tip += (i == 0 ? "" : "\n") + facts[i].tip;
    }
    return text;
}

std::string FitStatusLine(const std::vector<StatusFact>& facts, int width,
                          const std::function<int(std::string_view)>& measure,
                          std::size_t* dropped) {
    // Which facts show, and in which of their forms.
    std::vector<bool> shown(facts.size(), true);
    std::vector<std::size_t> form(facts.size(), 0);
    std::size_t left = 0;
    const auto compose = [&] {
        std::string line;
        for (std::size_t i = 0; i < facts.size(); ++i) {
            if (shown[i]) {
                line +=
                    (line.empty() ? "" : std::string(kStatusSeparator)) + facts[i].forms[form[i]];
            }
        }
        if (left > 0) {
            line += kStatusMore;
        }
        return line;
    };
    std::string line = compose();
    // The others yield, the last first.
    for (std::size_t i = facts.size(); i-- > 0 && measure(line) > width;) {
        if (!facts[i].first) {
            shown[i] = false;
            ++left;
            line = compose();
        }
    }
    // Then the first facts take shorter forms, the last first, a step at a time.
    for (bool shorter = true; shorter && measure(line) > width;) {
        shorter = false;
        for (std::size_t i = facts.size(); i-- > 0 && measure(line) > width;) {
            if (shown[i] && form[i] + 1 < facts[i].forms.size()) {
                ++form[i];
                shorter = true;
                line = compose();
            }
        }
    }
    if (dropped != nullptr) {
        *dropped = left;
    }
    return line;
}
