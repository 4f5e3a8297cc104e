// Start-up and idle of the real program, measured from outside: the benchmark
// starts the sondrel binary on the X display it runs under (Xvfb), with a
// profile folder of its own whose COM1 is a pseudo-terminal the benchmark
// holds and never writes to.
//
//   bench_startup [--binary=build/app/sondrel] [--runs=5] [--idle-seconds=20]
//
// Start-up: from just before the program is started to (a) the map of its
// main window, seen as a MapNotify on the root window, and (b) the first
// paint, seen when the window's pixels stop being one flat colour (polled
// every millisecond with GetImage). Idle: the program's CPU time (the sum of
// its threads' run time from /proc/<pid>/task/*/schedstat, and utime + stime
// from /proc/<pid>/stat) and how often its threads ran, over --idle-seconds
// once it has been up for 2 s.

#include "BenchSupport.h"
#include "tests/support/ChildProcess.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace bench;

namespace {

const char* kUsage =
    "usage: bench_startup [--binary=build/app/sondrel] [--runs=5] [--idle-seconds=20]\n"
    "       (needs an X display: run it under xvfb-run)\n";

struct Usage {
    double runSeconds = 0;  // schedstat, all threads
    double tickSeconds = 0; // utime + stime
    double slices = 0;      // times its threads were run
};

Usage UsageOf(pid_t pid) {
    Usage u;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec)) {
        std::ifstream sched(task.path() / "schedstat");
        double ns = 0, wait = 0, slices = 0;
        sched >> ns >> wait >> slices;
        u.runSeconds += ns / 1e9;
        u.slices += slices;
    }
    std::ifstream stat(proc / "stat");
    std::string all;
    std::getline(stat, all);
    const auto close = all.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(all.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) {
                utime = std::strtod(field.c_str(), nullptr);
            } else if (i == 15) {
                stime = std::strtod(field.c_str(), nullptr);
            }
        }
        u.tickSeconds = (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return u;
}

class X11 {
public:
    X11() {
        int screen = 0;
        m_c = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(m_c) != 0) {
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < screen; ++i) {
            xcb_screen_next(&it);
        }
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, it.data->root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = Atom("_NET_WM_PID");
        xcb_flush(m_c);
        m_ok = true;
    }
    ~X11() {
        if (m_c != nullptr) {
            xcb_disconnect(m_c);
        }
    }
    X11(const X11&) = delete;
    X11& operator=(const X11&) = delete;
    bool Ok() const { return m_ok; }

    // Waits for a top-level window of process pid to be mapped; 0 on time-out.
    xcb_window_t WaitForMap(pid_t pid, double timeoutSeconds) {
        const double end = NowSeconds() + timeoutSeconds;
        while (NowSeconds() < end) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(m_c)) {
                const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> hold(ev,
                                                                                      &std::free);
                if ((ev->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                    if (PidOf(map->window) == static_cast<std::uint32_t>(pid)) {
                        return map->window;
                    }
                }
            }
            pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&p, 1, 5);
        }
        return 0;
    }

    // True once the window shows more than one colour.
    bool Painted(xcb_window_t w) {
        xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        if (g == nullptr) {
            return false;
        }
        const std::uint16_t width = g->width;
        const std::uint16_t height = g->height;
        std::free(g);
        xcb_get_image_reply_t* img = xcb_get_image_reply(
            m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, width, height, ~0U),
            nullptr);
        if (img == nullptr) {
            return false;
        }
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
        const int n = xcb_get_image_data_length(img) / 4;
        const bool varied = n > 0 && std::any_of(data, data + n, [&](std::uint32_t px) {
                                return (px & 0xFFFFFF) != (data[0] & 0xFFFFFF);
                            });
        std::free(img);
        return varied;
    }

private:
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        xcb_atom_t atom = XCB_ATOM_NONE;
        if (r != nullptr) {
            atom = r->atom;
        }
        std::free(r);
        return atom;
    }
    std::uint32_t PidOf(xcb_window_t w) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, w, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::uint32_t pid = 0;
        if (r != nullptr && xcb_get_property_value_length(r) >= 4) {
            pid = *static_cast<std::uint32_t*>(xcb_get_property_value(r));
        }
        std::free(r);
        return pid;
    }

    xcb_connection_t* m_c = nullptr;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    bool m_ok = false;
};

struct Run {
    double mapped = -1;  // seconds from start
    double painted = -1; // seconds from start
    Usage idleBefore;
    Usage idleAfter;
    double idleWall = 0;
};

Run StartOnce(const std::string& binary, double idleSeconds) {
    Run run;
    ProfileFolder folder; // sets XDG_CONFIG_HOME, which the program inherits
    PtyMaster pty;
    X11 x;
    if (!folder.Ok() || !pty.Ok() || !x.Ok()) {
        std::fprintf(stderr, "no profile folder, pseudo-terminal or X display\n");
        return run;
    }
    folder.Write(std::filesystem::path(binary).filename().string(), pty.Slave(), 115200);

    std::optional<testsupport::ChildProcess> program;
    const double t0 = NowSeconds();
    try {
        program.emplace(std::vector<std::string>{binary});
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(), e.what());
        return run;
    }
    const pid_t pid = program->Pid();
    const xcb_window_t window = x.WaitForMap(pid, 10.0);
    if (window != 0) {
        run.mapped = NowSeconds() - t0;
        while (NowSeconds() - t0 < 10.0) {
            if (x.Painted(window)) {
                run.painted = NowSeconds() - t0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (idleSeconds > 0 && window != 0) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        run.idleBefore = UsageOf(pid);
        const double w0 = NowSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
        run.idleAfter = UsageOf(pid);
        run.idleWall = NowSeconds() - w0;
    }
    // Asked to end; killed if it has not within 10 s.
    program->Stop(SIGTERM, std::chrono::seconds(10));
    return run;
}

} // namespace

int main(int argc, char** argv) {
    Options options(argc, argv);
    const std::string binary = options.Get("binary", "build/app/sondrel");
    const int runs = static_cast<int>(options.Number("runs", 5));
    const double idleSeconds = options.Number("idle-seconds", 20);
    if (!options.Check(kUsage) || runs < 1 || idleSeconds < 0) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    if (access(binary.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s: not an executable\n", binary.c_str());
        return 1;
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::printf("platform            %s\n", platform != nullptr ? platform : "(default)");

    std::vector<double> mapped;
    std::vector<double> painted;
    Run idleRun;
    for (int i = 0; i < runs; ++i) {
        // The idle measurement rides on the last run.
        const Run r = StartOnce(binary, i + 1 == runs ? idleSeconds : 0);
        if (r.mapped < 0 || r.painted < 0) {
            std::fprintf(stderr, "run %d: the window did not appear\n", i + 1);
            return 1;
        }
        std::printf("startup_run_%d       mapped %.3f s  painted %.3f s\n", i + 1, r.mapped,
                    r.painted);
        mapped.push_back(r.mapped);
        painted.push_back(r.painted);
        idleRun = r;
    }
    const Percentiles m = Summarise(mapped);
    const Percentiles p = Summarise(painted);
    std::printf("startup_s           median: mapped %.3f  painted %.3f   (worst: %.3f / %.3f)\n",
                m.median, p.median, m.max, p.max);
    if (idleSeconds > 0) {
        const double run = idleRun.idleAfter.runSeconds - idleRun.idleBefore.runSeconds;
        const double ticks = idleRun.idleAfter.tickSeconds - idleRun.idleBefore.tickSeconds;
        const double slices = idleRun.idleAfter.slices - idleRun.idleBefore.slices;
        std::printf("idle_s              %.1f\n", idleRun.idleWall);
        std::printf("idle_cpu_pct        %.4f (run time of all threads)  %.2f (utime+stime, "
                    "%ld Hz ticks)\n",
                    100.0 * run / idleRun.idleWall, 100.0 * ticks / idleRun.idleWall,
                    sysconf(_SC_CLK_TCK));
        std::printf("idle_wakeups_per_s  %.2f\n", slices / idleRun.idleWall);
    }
    return 0;
}
