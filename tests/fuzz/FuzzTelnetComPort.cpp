// The Telnet/COM-PORT client against any byte stream from a server, cut into
// reads anywhere: no crash, answers bounded by the negotiation limit, data
// out never more than bytes in, escaped data read back as it was, and the
// network address parser total on the same bytes.
#include "FuzzSupport.h"

#include "serial/PortKind.h"
#include "serial/RemoteAddress.h"
#include "serial/TelnetComPort.h"

#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace telnet;
    ComPortSession session;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> received;
    session.Start(out);
    const std::size_t started = out.size();
    // The first byte picks where the stream is cut.
    const std::size_t step = size > 0 ? 1 + data[0] % 17 : 1;
    for (std::size_t at = 0; at < size; at += step) {
        const std::size_t n = std::min(step, size - at);
        session.Receive(std::span(data + at, n), received, out);
    }
    Check(received.size() <= size);
    // Each answer is three bytes, and there are at most kMaxNegotiations + 1.
    Check(out.size() - started <= 3 * (kMaxNegotiations + 1));

    // Data escaped for the wire reads back unchanged, whatever it holds.
    const std::span<const std::uint8_t> payload(data, size);
    std::vector<std::uint8_t> wire;
    AppendEscaped(payload, wire);
    ComPortSession reader;
    std::vector<std::uint8_t> back;
    std::vector<std::uint8_t> answers;
    reader.Receive(wire, back, answers);
    Check(std::equal(back.begin(), back.end(), payload.begin(), payload.end()));
    Check(answers.empty());

    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = ParseRemoteAddress(text);
    if (std::holds_alternative<RemoteAddress>(parsed)) {
        Check(PortKindOf(text).HasScheme() && std::get<RemoteAddress>(parsed).port != 0);
    }
    return 0;
}
