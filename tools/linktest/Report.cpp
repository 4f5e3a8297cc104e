#include "tools/linktest/Report.h"

#include "fileio/SafeFile.h"
#include "serial/PortKind.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace linktest {

namespace {

std::string Printf(const char* format, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

std::string Ms(const std::optional<double>& ms) {
    return ms ? Printf("%.1f", *ms) : "-";
}

std::string Rate(const std::optional<double>& rate) {
    if (!rate) {
        return "-";
    }
    return *rate == 0.0 ? "0" : Printf("%.1e", *rate);
}

std::string Duration(double seconds) {
    const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    char buf[32];
    if (total >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
    }
    return buf;
}

// Columns padded to their widest cell; the first `leftColumns` left-aligned.
std::string Columns(const std::vector<std::vector<std::string>>& rows, std::size_t leftColumns) {
    std::vector<std::size_t> width;
    for (const auto& row : rows) {
        width.resize(std::max(width.size(), row.size()), 0);
        for (std::size_t c = 0; c < row.size(); ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string pad(width[c] - row[c].size(), ' ');
            if (c > 0) {
                line += "  ";
            }
            line += c < leftColumns ? row[c] + pad : pad + row[c];
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
    }
    return out;
}

void JsonString(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string JsonNumber(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? Printf("%.9g", *v) : "null";
}

std::string CsvField(std::string_view s) {
    if (s.find_first_of(",\"\n\r") == std::string_view::npos) {
        return std::string(s);
    }
    std::string out = "\"";
    for (const char c : s) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string CsvNumber(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? Printf("%.9g", *v) : "";
}

// The board's name in tables.
std::string L(const RunResult& result, std::size_t board) {
    return PortLabel(result.boards[board]);
}

} // namespace

std::string PortLabel(const BoardInfo& board) {
    const std::string& name = board.name;
    if (const PortKind& kind = PortKindOf(name);
        kind.HasScheme() && name.size() > kind.scheme.size()) {
        // host:port, without a path or options after it.
        std::string rest = name.substr(kind.scheme.size());
        rest = rest.substr(0, rest.find_first_of("/?"));
        return rest.empty() ? name : rest;
    }
    return name;
}

std::string PortKey(const RunResult& result) {
    std::vector<std::vector<std::string>> rows;
    for (const BoardInfo& b : result.boards) {
        const std::string label = PortLabel(b);
        if (label != b.device && !b.device.empty()) {
            rows.push_back({"  " + label, b.device});
        }
    }
    return rows.empty() ? std::string() : "ports:\n" + Columns(rows, 2);
}

std::string IsoUtc(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    char buf[32];
    if (::gmtime_r(&t, &utc) == nullptr ||
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
        return {};
    }
    return buf;
}

std::string FormatPercent(double fraction) {
    if (fraction <= 0.0) {
        return "0%";
    }
    if (fraction >= 1.0) {
        return "100%";
    }
    return Printf("%.2f%%", fraction * 100.0);
}

std::string ProgressLine(const RunResult& result, const ProgressInfo& progress) {
    std::string line = L(result, progress.sender) + " ->";
    for (const auto& p : result.pairs) {
        if (p.Sender() == progress.sender) {
            line += " " + L(result, p.Receiver()) + " " +
                    (result.portLost[p.Receiver()] ? std::string("gone") : FormatPercent(p.Per()));
        }
    }
    line += "  " + std::to_string(progress.done) + "/" + std::to_string(progress.total) + "  " +
            Duration(progress.secondsLeft) + " left";
    return line;
}

std::string Table(const RunResult& result) {
    const RunSettings& s = result.settings;
    std::string out;
    out += std::to_string(s.count) + " messages of " + std::to_string(s.size) +
           " payload bytes from " +
           (result.ManyToMany() ? "each of " + std::to_string(result.senders.size()) + " boards"
                                : L(result, result.senders.front())) +
           " at " + std::to_string(s.baud) + " baud, seed " + std::to_string(s.seed) + ", " +
           Duration(result.seconds) + (result.interrupted ? " (interrupted)" : "") + "\n\n";

    std::vector<std::vector<std::string>> rows{{"from", "to", "sent", "intact", "damaged", "bytes",
                                                "lost", "dup", "order", "PER", "95% interval",
                                                "byte err", "bit err", "median ms", "p95 ms", ""}};
    for (const auto& p : result.pairs) {
        const Interval ci = p.PerInterval();
        std::string note;
        if (p.Loss() != PortLoss::None) {
            note = "port lost (" + std::string(PortLossName(p.Loss())) + ")";
        }
        rows.push_back(
            {L(result, p.Sender()), L(result, p.Receiver()), std::to_string(p.Sent()),
             std::to_string(p.Intact()), std::to_string(p.Damaged()),
             std::to_string(p.DamagedBytes()), std::to_string(p.Lost()),
             std::to_string(p.Duplicated()), std::to_string(p.OutOfOrder()), FormatPercent(p.Per()),
             FormatPercent(ci.low) + " - " + FormatPercent(ci.high), Rate(p.ByteErrorRate()),
             Rate(p.BitErrorRate()), Ms(p.LatencyMedianMs()), Ms(p.LatencyP95Ms()), note});
    }
    out += Columns(rows, 2);

    std::string stray;
    for (std::size_t b = 0; b < result.boards.size(); ++b) {
        if (result.strayBytes[b] != 0) {
            stray += " " + L(result, b) + " " + std::to_string(result.strayBytes[b]);
        }
    }
    if (!stray.empty()) {
        out += "\nbytes outside test frames:" + stray + "\n";
    }
    if (result.ManyToMany()) {
        out += "\n" + Matrix(result);
    }
    if (const std::string key = PortKey(result); !key.empty()) {
        out += "\n" + key;
    }
    return out;
}

std::string Matrix(const RunResult& result) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> head{"PER from \\ to"};
    for (const auto& b : result.boards) {
        head.push_back(PortLabel(b));
    }
    rows.push_back(head);
    for (const std::size_t s : result.senders) {
        std::vector<std::string> row{L(result, s)};
        for (std::size_t r = 0; r < result.boards.size(); ++r) {
            const PairRecord* p = result.Pair(s, r);
            row.push_back(p == nullptr ? "-" : FormatPercent(p->Per()));
        }
        rows.push_back(row);
    }
    return Columns(rows, 1);
}

std::string Json(const RunResult& result, std::string_view version, const RunContext& context) {
    const RunSettings& s = result.settings;
    const Options& opt = context.options;
    std::string o = "{\n  \"program\": \"sondrel-linktest\",\n  \"version\": ";
    JsonString(o, version);
    o += ",\n  \"started\": ";
    JsonString(o, IsoUtc(context.started));
    o += ",\n  \"options\": {\"baud\": " + std::to_string(opt.baud) +
         ", \"count\": " + std::to_string(opt.count) + ", \"size\": " + std::to_string(opt.size) +
         ", \"interval_ms\": " + std::to_string(opt.intervalMs) +
         ", \"timeout_ms\": " + std::to_string(opt.timeoutMs) +
         ", \"seed\": " + std::to_string(opt.seed) + ", \"ports\": [";
    for (std::size_t b = 0; b < opt.boards.size(); ++b) {
        o += b == 0 ? "" : ", ";
        JsonString(o, opt.boards[b]);
    }
    o += "], \"all\": ";
    o += opt.all ? "true" : "false";
    o += ", \"max_per\": " + (opt.maxPer ? JsonNumber(*opt.maxPer) : std::string("null"));
    for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"json", &opt.json},
                                     {"csv", &opt.csv},
                                     {"plot", &opt.plot},
                                     {"profile", &opt.profile}}) {
        o += ", \"" + std::string(key) + "\": ";
        if (value->empty()) {
            o += "null";
        } else {
            JsonString(o, *value);
        }
    }
    o += "}";
    o += ",\n  \"settings\": {\"baud\": " + std::to_string(s.baud) +
         ", \"count\": " + std::to_string(s.count) + ", \"size\": " + std::to_string(s.size) +
         ", \"interval_ms\": " + std::to_string(s.intervalMs) +
         ", \"timeout_ms\": " + std::to_string(s.timeoutMs) +
         ", \"seed\": " + std::to_string(s.seed) + "},\n";
    o += "  \"interrupted\": ";
    o += result.interrupted ? "true" : "false";
    o += ",\n  \"seconds\": " + JsonNumber(result.seconds) + ",\n  \"boards\": [";
    for (std::size_t b = 0; b < result.boards.size(); ++b) {
        o += b == 0 ? "\n    {\"name\": " : ",\n    {\"name\": ";
        JsonString(o, result.boards[b].name);
        o += ", \"label\": ";
        JsonString(o, PortLabel(result.boards[b]));
        o += ", \"device\": ";
        JsonString(o, result.boards[b].device);
        o += ", \"sends\": ";
        o += std::find(result.senders.begin(), result.senders.end(), b) != result.senders.end()
                 ? "true"
                 : "false";
        o += ", \"stray_bytes\": " + std::to_string(result.strayBytes[b]);
        o += ", \"port_lost\": ";
        o += result.portLost[b] ? "true}" : "false}";
    }
    o += "\n  ],\n  \"pairs\": [";
    const std::size_t block = PerBlock(s.count);
    for (std::size_t i = 0; i < result.pairs.size(); ++i) {
        const PairRecord& p = result.pairs[i];
        const Interval ci = p.PerInterval();
        o += i == 0 ? "\n    {" : ",\n    {";
        o += "\"sender\": ";
        JsonString(o, result.boards[p.Sender()].name);
        o += ", \"receiver\": ";
        JsonString(o, result.boards[p.Receiver()].name);
        o += ", \"sent\": " + std::to_string(p.Sent()) +
             ", \"intact\": " + std::to_string(p.Intact()) +
             ", \"damaged\": " + std::to_string(p.Damaged()) +
             ", \"damaged_bytes\": " + std::to_string(p.DamagedBytes()) +
             ", \"lost\": " + std::to_string(p.Lost()) +
             ", \"duplicated\": " + std::to_string(p.Duplicated()) +
             ", \"out_of_order\": " + std::to_string(p.OutOfOrder()) +
             ", \"per\": " + JsonNumber(p.Per()) + ", \"per_low\": " + JsonNumber(ci.low) +
             ", \"per_high\": " + JsonNumber(ci.high) +
             ", \"byte_error_rate\": " + JsonNumber(p.ByteErrorRate()) +
             ", \"bit_error_rate\": " + JsonNumber(p.BitErrorRate()) +
             ", \"latency_median_ms\": " + JsonNumber(p.LatencyMedianMs()) +
             ", \"latency_p95_ms\": " + JsonNumber(p.LatencyP95Ms()) + ", \"port_lost\": ";
        if (p.Loss() == PortLoss::None) {
            o += "null";
        } else {
            JsonString(o, PortLossName(p.Loss()));
        }
        o += ", \"per_block\": " + std::to_string(block) + ", \"per_over_run\": [";
        const auto series = p.PerOverRun(block);
        for (std::size_t k = 0; k < series.size(); ++k) {
            o += (k == 0 ? "" : ", ") + JsonNumber(series[k]);
        }
        o += "]}";
    }
    o += "\n  ]\n}\n";
    return o;
}

std::string Csv(const RunResult& result) {
    std::string o = "sender,receiver,sent,intact,damaged,damaged_bytes,lost,duplicated,"
                    "out_of_order,per,per_low,per_high,byte_error_rate,bit_error_rate,"
                    "latency_median_ms,latency_p95_ms,receiver_stray_bytes,port_lost,"
                    "baud,size,count,seed\n";
    const RunSettings& s = result.settings;
    for (const PairRecord& p : result.pairs) {
        const Interval ci = p.PerInterval();
        const std::vector<std::string> fields{CsvField(result.boards[p.Sender()].name),
                                              CsvField(result.boards[p.Receiver()].name),
                                              std::to_string(p.Sent()),
                                              std::to_string(p.Intact()),
                                              std::to_string(p.Damaged()),
                                              std::to_string(p.DamagedBytes()),
                                              std::to_string(p.Lost()),
                                              std::to_string(p.Duplicated()),
                                              std::to_string(p.OutOfOrder()),
                                              CsvNumber(p.Per()),
                                              CsvNumber(ci.low),
                                              CsvNumber(ci.high),
                                              CsvNumber(p.ByteErrorRate()),
                                              CsvNumber(p.BitErrorRate()),
                                              CsvNumber(p.LatencyMedianMs()),
                                              CsvNumber(p.LatencyP95Ms()),
                                              std::to_string(result.strayBytes[p.Receiver()]),
                                              std::string(PortLossName(p.Loss())),
                                              std::to_string(s.baud),
                                              std::to_string(s.size),
                                              std::to_string(s.count),
                                              std::to_string(s.seed)};
        for (std::size_t f = 0; f < fields.size(); ++f) {
            o += (f == 0 ? "" : ",") + fields[f];
        }
        o += "\n";
    }
    return o;
}

std::vector<const PairRecord*> PairsAbove(const RunResult& result, double maxPer) {
    std::vector<const PairRecord*> out;
    for (const auto& p : result.pairs) {
        if (p.Per() > maxPer) {
            out.push_back(&p);
        }
    }
    return out;
}

std::string WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
    const ReplaceResult written = ReplaceFile(path, content);
    return written.Ok() ? std::string() : path.string() + ": cannot replace: " + written.Reason();
}

} // namespace linktest
