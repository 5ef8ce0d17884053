// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for avrdude: records what it was started with beside itself, in "received", then does
// what the file "behaviour" beside it says: "exit N", "signal N", "hang", "wait MS N" (exits with N
// after MS milliseconds) or "held" (see hang_held_on_exit).

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string own_folder() {
    char exe[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        std::abort();
    std::string path(exe, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

std::string stream_identity(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return "closed";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Hangs, with a holder process that stops it on its way out once it is killed and keeps it there, as
// a serial driver that does not let go keeps a killed avrdude: the launcher cannot reap it. The
// holder writes its id to the file "holder" beside once it holds ("failed" if it cannot), and lets go
// when it is killed, or after a minute.
[[noreturn]] void hang_held_on_exit(const std::string &folder) {
    int allowed[2];
    int holding[2];
    if (pipe(allowed) != 0 || pipe(holding) != 0)
        std::abort();
    const pid_t held = getpid();
    const pid_t holder = fork();
    if (holder == 0) {
        alarm(60);
        char go = 0;
        if (read(allowed[0], &go, 1) != 1 || ptrace(PTRACE_SEIZE, held, nullptr, PTRACE_O_TRACEEXIT) != 0)
            _exit(1);
        if (write(holding[1], "h", 1) != 1)
            _exit(1);
        for (;;) {
            int status = 0;
            if (waitpid(held, &status, __WALL) < 0 || !WIFSTOPPED(status))
                _exit(0);
            if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
                for (;;)
                    pause();
            }
            ptrace(PTRACE_CONT, held, nullptr, WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status));
        }
    }
    // Where tracing is restricted to ancestors, the holder needs leave to trace its parent.
    prctl(PR_SET_PTRACER, holder);
    char holds = 0;
    const bool ok = write(allowed[1], "g", 1) == 1 && read(holding[0], &holds, 1) == 1;
    std::ofstream(folder + "/holder", std::ios::trunc) << (ok ? std::to_string(holder) : "failed");
    for (;;)
        pause();
}

} // namespace

int main(int argc, char *argv[]) {
    const std::string folder = own_folder();
    {
        // Fields end in NUL, so that every byte of an argument is kept.
        std::ofstream record(folder + "/received", std::ios::binary | std::ios::trunc);
        char cwd[PATH_MAX] = {};
        const auto field = [&](const std::string &name, const std::string &value) {
            record << name << '=' << value << '\0';
        };
        field("pid", std::to_string(getpid()));
        field("cwd", getcwd(cwd, sizeof cwd) ? cwd : "?");
        const char *mark = std::getenv("TAVRELLE_TEST_MARK");
        field("mark", mark ? mark : "");
        for (int fd = 0; fd < 3; ++fd)
            field("fd" + std::to_string(fd), stream_identity(fd));
        for (int i = 0; i < argc; ++i)
            field("arg", argv[i]);
    }
    std::puts("fake avrdude: done recording");
    std::fflush(stdout);

    std::ifstream behaviour(folder + "/behaviour");
    std::string what;
    int number = 0;
    behaviour >> what >> number;
    if (what == "signal")
        std::raise(number);
    if (what == "hang") {
        for (;;)
            pause();
    }
    if (what == "held")
        hang_held_on_exit(folder);
    if (what == "wait") {
        int status = 0;
        behaviour >> status;
        std::this_thread::sleep_for(std::chrono::milliseconds(number));
        return status;
    }
    return number;
}
