/*
 * Turns stored settings and send-field messages into what a repeat or file send needs, and its
 * state into text. Settings are read from the profile and written back under the same section and
 * keys. For a repeat, the interval is checked against the message's length before the start, then
 * each message is built afresh from one unchanged base. File pieces go through one echo object in
 * sending order, since it carries state from piece to piece.
 */
#include "console/logic/SendTools.h"

#include "console/logic/RunningNumber.h"
#include "link/FrameDecoder.h"
#include "profile/IniFile.h"

#include <utility>

RepeatSettings ReadRepeatSettings(const IniFile& profile) {
    RepeatSettings settings;
    settings.intervalMs =
        profile.GetUInt(kRepeatSection, kIntervalKey, RepeatSettings::kDefaultInterval,
                        RepeatSettings::kMinInterval, RepeatSettings::kMaxInterval);
    settings.count = profile.GetUInt(kRepeatSection, kCountKey, RepeatSettings::kDefaultCount, 0,
                                     RepeatSettings::kMaxCount);
    settings.runningNumber = profile.GetUInt(kRepeatSection, kRunningNumberKey, 0, 0, 1) == 1;
    return settings;
}

bool WriteRepeatSettings(IniFile& profile, const RepeatSettings& settings) {
    // The array below holds views into these strings, so they must live until the write returns.
    const std::string interval = std::to_string(settings.intervalMs);
    const std::string count = std::to_string(settings.count);
    const std::pair<std::string_view, std::string_view> values[] = {
        {kIntervalKey, interval},
        {kCountKey, count},
        {kRunningNumberKey, settings.runningNumber ? "1" : "0"}};
    return profile.WriteStrings(kRepeatSection, values);
}

std::string FileEcho::Piece(std::span<const std::uint8_t> bytes, bool hex) {
    std::string text = RenderRaw(bytes, hex);
    if (hex) {
        m_crEnded = false;
        return text;
    }
    // "a\r" followed by "\nb" shows as "a\r" and then "b", so the log gets one line end, not two.
    if (m_crEnded && !text.empty() && text.front() == '\n') {
        text.erase(0, 1);
    }
    if (!text.empty()) {
        m_crEnded = text.back() == '\r';
    }
    return text;
}

SendJob::Message RepeatMessage(const FieldMessage& base, bool hexSend, LineEnd lineEnd,
                               std::optional<std::uint32_t> number) {
    // A copy, so numbers never pile up from one repeat to the next.
    SendJob::Message message{base.bytes, base.echo};
    if (!number) {
        return message;
    }
    if (hexSend) {
        std::vector<std::uint8_t> tail;
        AppendRunningNumber(tail, *number);
        message.bytes.insert(message.bytes.end(), tail.begin(), tail.end());
        // The base echo already ends in a space after its last byte, so the tail's hex can simply
        // follow.
        message.echo += RenderRaw(tail, true);
        return message;
    }
    // Before the line end, in the bytes and in the echo alike.
    const std::string suffix = WithRunningNumber("", *number);
    const std::size_t end = LineEndChars(lineEnd).size();
    // Bytes and echo may differ in length, so each gets its own position: "Hi\r\n" has size 4 and
    // end 2, so the number goes in at 2. The size test keeps the unsigned subtraction from
    // wrapping.
    const auto at = [end](std::size_t size) { return size >= end ? size - end : 0; };
    message.bytes.insert(message.bytes.begin() +
                             static_cast<std::ptrdiff_t>(at(message.bytes.size())),
                         suffix.begin(), suffix.end());
    message.echo.insert(at(message.echo.size()), suffix);
    return message;
}

std::optional<std::string> IntervalRefusal(std::size_t dataBytes, Framing framing,
                                           std::uint32_t baud, std::chrono::milliseconds interval) {
    const std::chrono::milliseconds shortest = LongestTurnaround(dataBytes, framing, baud);
    // An interval equal to the longest turnaround is accepted: with 120 ms needed, 120 passes and
    // 119 is refused.
    if (interval >= shortest) {
        return std::nullopt;
    }
    return "The interval is shorter than one send of this message: at " + std::to_string(baud) +
           " baud it takes up to " + std::to_string(shortest.count()) + " ms.\r\nRepeat it every " +
           std::to_string(shortest.count()) + " ms or more.";
}

std::string RepeatProgressText(const SendJob::Progress& progress) {
    std::string text = "sent " + std::to_string(progress.sent);
    if (progress.total != 0) {
        text += " of " + std::to_string(progress.total);
    }
    return text;
}

std::string FileProgressText(const SendJob::Progress& progress) {
    // With a total of zero the message count loses its "of N", but the byte total is still
    // written.
    return RepeatProgressText(progress) + " messages, " + std::to_string(progress.bytes) + " of " +
           std::to_string(progress.totalBytes) + " bytes";
}
