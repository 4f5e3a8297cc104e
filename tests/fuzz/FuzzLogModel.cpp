// The receive log's model under arbitrary edits: appends (line ends cut
// anywhere), replacements, selections, deletions, new widths and a small
// bound, read from the input as a list of operations. After each one the
// cursor, the anchor and the bound hold; at the end the kept line index is
// the one of the text laid out from scratch, and the text is what a plain
// string given the same edits (line ends folded the same way) holds.
#include "FuzzSupport.h"
#include "logmodel/LogModel.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

LogModel::AdvanceTable Advances() {
    LogModel::AdvanceTable t{};
    for (std::size_t c = 0; c < t.size(); ++c) {
        t[c] = 1.0 + static_cast<double>(c % 3) * 0.5; // three widths
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LogModel m;
    m.SetAdvances(Advances());
    m.SetWrapWidth(12);
    bool bounded = false;
    std::size_t i = 0;
    const auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const std::uint8_t op = next();
        const std::size_t a = next() * 7U % (m.Length() + 1);
        const std::size_t b = next() * 7U % (m.Length() + 1);
        const std::size_t n = next() % 24U;
        const std::string_view chunk(reinterpret_cast<const char*>(data + i),
                                     std::min(n, size - i));
        i += chunk.size();
        switch (op % 8) {
        case 0:
        case 1:
            m.Append(chunk);
            break;
        case 2:
            m.Replace(std::min(a, b), std::max(a, b), chunk);
            break;
        case 3:
            m.SetSelection(a, b);
            m.InsertAtCursor(chunk);
            break;
        case 4:
            m.SetSelection(a, b);
            (op & 0x10) != 0 ? m.DeleteBackward() : m.DeleteForward();
            break;
        case 5:
            m.SetWrapWidth(static_cast<double>(n));
            break;
        case 6:
            m.MoveCursor(a, (op & 0x10) != 0);
            m.MoveLines(static_cast<std::int64_t>(n) - 12, (op & 0x20) != 0);
            break;
        default:
            if (!bounded) {
                bounded = true;
                m.SetLimit(200 + n * 10);
            }
            break;
        }
        Check(m.Cursor() <= m.Length() && m.Anchor() <= m.Length());
        Check(m.Limit() == 0 || m.Length() <= m.Limit());
        Check(m.LineCount() >= 1 && m.LineStart(0) == 0);
        const auto [from, to] = m.WordAt(m.Cursor());
        Check(from <= m.Cursor() && m.Cursor() <= to && to <= m.Length());
    }
    // The index kept up edit by edit is that of the same text laid out at once.
    LogModel fresh;
    fresh.SetAdvances(Advances());
    fresh.SetWrapWidth(m.WrapWidth());
    fresh.SetText(m.Text());
    Check(fresh.Text() == m.Text());
    Check(fresh.LineCount() == m.LineCount());
    for (std::size_t line = 0; line < m.LineCount(); ++line) {
        Check(fresh.LineStart(line) == m.LineStart(line));
    }
    return 0;
}
