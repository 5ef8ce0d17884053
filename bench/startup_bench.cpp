// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the floor program and Tavrelle's start-up probe in turn, on the display it was given, and
// writes a Markdown section with the time to the first frame and the peak resident memory of each.
// Usage: startup_bench ROUNDS FLOOR_PROGRAM PROBE_PROGRAM RESOURCE_BASE [--start-up-work]
// With --start-up-work the floor program is given that option (bench/floor_window.cpp) and the section
// says so; without it the floor is started without arguments, and the section names an empty window.

#include "figures.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Start {
    double application_ms = 0;
    double window_ms = 0;
    double first_paint_ms = 0;
    double peak_rss_mib = 0;
};

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
    std::exit(1);
}

Start start(const char *program, const char *option, const char *working_dir) {
    int output[2];
    if (pipe(output) != 0)
        fail("pipe failed");
    const long long before = monotonic_ns();
    const pid_t child = fork();
    if (child < 0)
        fail("fork failed");
    if (child == 0) {
        if (chdir(working_dir) != 0 || dup2(output[1], STDOUT_FILENO) < 0)
            _exit(127);
        close(output[0]);
        close(output[1]);
        execl(program, program, option, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(output[1]);
    // Each step the child reports, timed as its line arrives: the child's own clock may not be this one.
    std::vector<std::pair<std::string, long long>> steps;
    std::string line, said;
    char chunk[256];
    ssize_t got;
    while ((got = read(output[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
        const long long arrived = monotonic_ns();
        for (ssize_t i = 0; i < got; ++i) {
            said += chunk[i];
            // A Windows program's standard output ends its lines with "\r\n".
            if (chunk[i] == '\r')
                continue;
            if (chunk[i] != '\n') {
                line += chunk[i];
                continue;
            }
            steps.emplace_back(line, arrived);
            line.clear();
        }
    }
    close(output[0]);

    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(std::string(program) + " did not exit cleanly");
    const auto step_done = [&](const std::string &step) {
        for (const auto &[name, arrived] : steps) {
            if (name == step)
                return static_cast<double>(arrived - before) / 1e6;
        }
        fail(std::string(program) + " did not report its step " + step + ": " + said);
    };
    const double application = step_done("application");
    const double window = step_done("window");
    return {application, window - application, step_done("first_paint"),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

} // namespace

int main(int argc, char *argv[]) {
    const bool start_up_work = argc == 6 && std::strcmp(argv[5], "--start-up-work") == 0;
    if (argc != 5 && !start_up_work)
        fail("usage: startup_bench ROUNDS FLOOR_PROGRAM PROBE_PROGRAM RESOURCE_BASE [--start-up-work]");
    // nullptr ends the floor's argument list at once: no option.
    const char *floor_option = start_up_work ? argv[5] : nullptr;
    const int rounds = std::atoi(argv[1]);
    // The children start in the resource base, where a relative program path would not lead.
    char floor_path[PATH_MAX], probe_path[PATH_MAX];
    if (!realpath(argv[2], floor_path) || !realpath(argv[3], probe_path))
        fail("cannot find the programs to start");
    const char *floor_program = floor_path;
    const char *probe_program = probe_path;
    const char *base = argv[4];

    // Fills the page cache and the font cache for both sides before anything counts.
    for (int i = 0; i < 3; ++i) {
        start(floor_program, floor_option, base);
        start(probe_program, nullptr, base);
    }
    std::vector<double> floor_application, app_application, floor_window, app_window, floor_show, app_show;
    std::vector<double> floor_ms, floor_mib, app_ms, app_mib, time_ratios, memory_ratios;
    for (int round = 0; round < rounds; ++round) {
        // Alternating which side goes first keeps a drift in the machine's load off either side.
        Start plain, app;
        if (round % 2) {
            app = start(probe_program, nullptr, base);
            plain = start(floor_program, floor_option, base);
        } else {
            plain = start(floor_program, floor_option, base);
            app = start(probe_program, nullptr, base);
        }
        floor_application.push_back(plain.application_ms);
        app_application.push_back(app.application_ms);
        floor_window.push_back(plain.window_ms);
        app_window.push_back(app.window_ms);
        floor_show.push_back(plain.first_paint_ms - plain.application_ms - plain.window_ms);
        app_show.push_back(app.first_paint_ms - app.application_ms - app.window_ms);
        floor_ms.push_back(plain.first_paint_ms);
        floor_mib.push_back(plain.peak_rss_mib);
        app_ms.push_back(app.first_paint_ms);
        app_mib.push_back(app.peak_rss_mib);
        time_ratios.push_back(app.first_paint_ms / plain.first_paint_ms);
        memory_ratios.push_back(app.peak_rss_mib / plain.peak_rss_mib);
    }

    const double time_ratio = median(time_ratios);
    const double memory_ratio = median(memory_ratios);
    std::printf("## Start-up\n\n");
    const char *floor_name = start_up_work ? "listings and a label" : "empty Qt window";
    const char *floor_text =
        start_up_work
            ? "a 380 x 380 Qt Widgets window that first does the work Tavrelle must do before its first "
              "frame, listing the serial ports and the library's folders, and draws one label with what "
              "it found: the floor for Tavrelle's start-up, so that the ratio is what Tavrelle's own "
              "widgets add to it"
            : "an empty 380 x 380 Qt Widgets window, the floor for any Qt program";
    std::printf("From the start of the process to the window's first complete frame under Xvfb, and the "
                "peak resident memory (ru_maxrss) of the whole run, for Tavrelle started as app/main.cpp "
                "starts it and for %s; both in a resource base holding the sample library. %d rounds "
                "after 3 unmeasured ones, the two sides alternating in order; the ratio is the median of "
                "the per-round ratios. Goal: within 1.15x of the floor.\n\n",
                floor_text, rounds);
    std::printf("| figure | %s (median) | Tavrelle (median) | ratio | goal 1.15x |\n", floor_name);
    std::printf("| --- | ---: | ---: | ---: | --- |\n");
    std::printf("| time to first frame | %s ms | %s ms | %sx | %s |\n", number(median(floor_ms), 1).c_str(),
                number(median(app_ms), 1).c_str(), number(time_ratio, 4).c_str(), verdict(time_ratio, 1.15));
    std::printf("| peak resident memory | %s MiB | %s MiB | %sx | %s |\n",
                number(median(floor_mib), 1).c_str(), number(median(app_mib), 1).c_str(),
                number(memory_ratio, 4).c_str(), verdict(memory_ratio, 1.15));
    std::printf(
        "\nWhere the time goes (medians): from the start to a constructed QApplication, the "
        "construction of the window (for Tavrelle: widgets, serial port listing, library listing), and "
        "from there to the first frame.\n\n");
    std::printf("| step | %s | Tavrelle |\n| --- | ---: | ---: |\n", floor_name);
    std::printf("| start to QApplication | %s ms | %s ms |\n", number(median(floor_application), 1).c_str(),
                number(median(app_application), 1).c_str());
    std::printf("| window construction | %s ms | %s ms |\n", number(median(floor_window), 2).c_str(),
                number(median(app_window), 2).c_str());
    std::printf("| show to first frame | %s ms | %s ms |\n", number(median(floor_show), 1).c_str(),
                number(median(app_show), 1).c_str());
    std::printf("\n");
    return 0;
}
