// Time stamps on a received byte stream cut into reads anywhere: every line
// of the stamped log is the same line of the log without stamps, after one
// stamp; only a last line that has no byte yet has none. Hex chunks each
// take a line of their own, after their stamp.
#include "FuzzSupport.h"
#include "logmodel/LogModel.h"
#include "logmodel/TimeStamps.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kStamp = "[00:00:00.000] ";
    LogModel plain;
    LogModel stamped;
    LogModel hex;
    std::size_t chunks = 0;
    std::size_t i = 0;
    while (i < size) {
        const std::size_t n = data[i++] % 40U;
        const std::string_view read(reinterpret_cast<const char*>(data + i), std::min(n, size - i));
        i += read.size();
        plain.Append(read);
        stamped.Append(StampLines(read, EndOf(stamped), kStamp));
        hex.Append(StampChunk(read.empty() ? "" : "41 ", EndOf(hex), kStamp));
        chunks += read.empty() ? 0 : 1;
    }
    const std::vector<std::string_view> want = Lines(plain.Text());
    const std::vector<std::string_view> got = Lines(stamped.Text());
    Check(got.size() == want.size());
    for (std::size_t line = 0; line < got.size(); ++line) {
        const bool lastWithoutBytes = line + 1 == got.size() && want[line].empty();
        if (lastWithoutBytes) {
            Check(got[line].empty());
        } else {
            Check(got[line].starts_with(kStamp) && got[line].substr(kStamp.size()) == want[line]);
        }
    }
    std::string hexWant;
    for (std::size_t c = 0; c < chunks; ++c) {
        hexWant += std::string(kStamp) + "41 \n";
    }
    Check(hex.Text() == hexWant);
    return 0;
}
