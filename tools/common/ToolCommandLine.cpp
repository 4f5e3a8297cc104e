/*
 * Turns command-line arguments and stop signals into forms a main can use directly. Option values
 * are checked by the table's own setters, and errors come back as text for the caller to print.
 */
#include "tools/common/ToolCommandLine.h"

#include <signal.h>
#include <sys/signalfd.h>

std::optional<std::string> TakeValuedOption(std::span<const char* const> args, std::size_t& i,
                                            const OptionTable& table) {
    const std::string_view arg = args[i];
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Splits at the first '=', so "--name=a=b" gives the value "a=b", and "--name=" gives an empty
    // value that the setter judges.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
    }
    const auto it = table.find(name);
    if (it == table.end()) {
        return "unknown option '" + std::string(arg) + "'";
    }
    if (!value) {
        if (i + 1 >= args.size()) {
            return std::string(name) + " needs a value";
        }
        value = args[++i];
    }
    if (!it->second.set(*value)) {
        return std::string(name) + " wants " + std::string(it->second.expected) + ", not '" +
               std::string(*value) + "'";
    }
    return std::nullopt;
}

std::string ProgramName(const char* argv0, std::string_view fallback) {
    const std::string_view s = argv0 != nullptr && argv0[0] != '\0' ? argv0 : fallback;
    // A path ending in '/' leaves an empty name, which also falls back.
    const auto slash = s.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    return std::string(name.empty() ? fallback : name);
}

UniqueFd BlockStopSignals(int flags) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    // Blocking comes first: an unblocked signal would still take its normal action instead of
    // waiting on the descriptor.
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) {
        return UniqueFd();
    }
    return UniqueFd(signalfd(-1, &stop, flags | SFD_CLOEXEC));
}
