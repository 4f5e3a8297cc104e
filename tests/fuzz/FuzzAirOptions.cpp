// sondrel-air's command line: any arguments give options within their ranges
// or an error naming what is wrong, and options written back as arguments
// parse to the same options.
#include "FuzzSupport.h"

#include "tools/air/AirQueue.h"
#include "tools/air/Options.h"

#include <cstdio>
#include <vector>

namespace {

bool Same(const air::Options& a, const air::Options& b) {
    return a.boards == b.boards && a.baud == b.baud && a.dir == b.dir &&
           a.faults.drop == b.faults.drop && a.faults.corrupt == b.faults.corrupt &&
           a.seed == b.seed && a.report == b.report && a.help == b.help;
}

// The value as digits and a point, the only form the options take; with
// every decimal a double in [0, 1] has (1074 at the most), so it reads back
// as the same double.
std::string Exact(double value) {
    char text[1200];
    std::snprintf(text, sizeof text, "%.1100f", value);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = Fields(data, size, 0);
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    const auto parsed = air::ParseOptions(argv);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        Check(!error->empty());
        return 0;
    }
    const auto& o = std::get<air::Options>(parsed);
    Check(o.boards >= 1 && o.boards <= air::kMaxBoards);
    Check(o.baud >= 1 && o.baud <= air::kMaxBaud);
    Check(o.faults.drop >= 0.0 && o.faults.drop <= 1.0);
    Check(o.faults.corrupt >= 0.0 && o.faults.corrupt <= 1.0);

    std::vector<std::string> again = {
        "--boards=" + std::to_string(o.boards), "--baud",    std::to_string(o.baud),
        "--drop=" + Exact(o.faults.drop),       "--corrupt", Exact(o.faults.corrupt)};
    if (!o.dir.empty()) {
        again.insert(again.end(), {"--dir", o.dir});
    }
    if (o.seed) {
        again.push_back("--seed=" + std::to_string(*o.seed));
    }
    if (!o.report.empty()) {
        again.insert(again.end(), {"--report", o.report});
    }
    if (o.help) {
        again.emplace_back("-h");
    }
    std::vector<const char*> againArgv;
    for (const std::string& a : again) {
        againArgv.push_back(a.c_str());
    }
    const auto reparsed = air::ParseOptions(againArgv);
    Check(std::holds_alternative<air::Options>(reparsed) &&
          Same(std::get<air::Options>(reparsed), o));
    return 0;
}
