// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for avrdude: records what it was started with beside itself, in "received", then does
// what the file "behaviour" beside it says: "exit N", "signal N", "crash", "hang", "wait MS N" (exits
// with N after MS milliseconds) or, on Linux, "held" (see hang_held_on_exit).
//
// The arguments are recorded as plain main() received them, byte for byte: on Windows that is what
// the C runtime split the command line into, in the process's code page, which avrdude.exe's manifest
// (linked into this program too) makes UTF-8. So is whether the image of -Uflash:w:IMAGE:i opens.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "stream_identity.h"

#ifndef _WIN32
#include <climits>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// An access violation on Windows, a segmentation fault elsewhere. The undefined-behaviour sanitizer
// would turn the write into an orderly exit with status 1, which is no crash. The pointer itself is
// volatile too, so that no compiler can see that it is null and drop the write as undefined (GCC
// drops it when the function is compiled on its own, not expanded into main()).
__attribute__((no_sanitize("undefined"))) void crash() {
    volatile int *volatile nowhere = nullptr;
    *nowhere = 1;
}

std::string utf8(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

#ifdef _WIN32

// What the stand-in writes where avrdude writes its account.
constexpr char STANDARD_ERROR_LINE[] = "fake avrdude: writing to standard error\n";

std::filesystem::path own_path() {
    wchar_t exe[32768] = {};
    const DWORD length = GetModuleFileNameW(nullptr, exe, sizeof exe / sizeof exe[0]);
    if (length == 0)
        std::abort();
    return std::filesystem::path(std::wstring(exe, length));
}

long process_id() {
    return static_cast<long>(GetCurrentProcessId());
}

// Whether a console window is there for avrdude's progress, and whether writing to standard error,
// where avrdude writes it, works.
void record_console(const auto &field) {
    const HWND window = GetConsoleWindow();
    field("console-window", window ? std::to_string(reinterpret_cast<unsigned long long>(window)) : "none");
    const bool wrote = std::fputs(STANDARD_ERROR_LINE, stderr) >= 0 && std::fflush(stderr) == 0;
    field("console-write", wrote ? "ok" : "failed");
    field("code-page", std::to_string(GetACP()));
    field("console-code-page", window ? std::to_string(GetConsoleOutputCP()) : "none");
    // What it holds under the value of a handle that the program that ran it holds as inheritable,
    // where that program names one: "none", or the path of the file.
    if (const char *marked = std::getenv("TAVRELLE_TEST_HANDLE")) {
        const auto handle =
            reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(marked, nullptr, 10)));
        DWORD flags = 0;
        std::string held = "none";
        if (GetHandleInformation(handle, &flags)) {
            wchar_t path[32768] = {};
            const DWORD length = GetFinalPathNameByHandleW(handle, path, sizeof path / sizeof path[0], 0);
            held = length > 0 && length < sizeof path / sizeof path[0] ? utf8(std::wstring(path, length))
                                                                       : "unnamed";
        }
        field("marked-handle", held);
    }
}

[[noreturn]] void hang() {
    for (;;)
        Sleep(INFINITE);
}

#else

std::filesystem::path own_path() {
    char exe[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        std::abort();
    return std::filesystem::path(std::string(exe, static_cast<size_t>(length)));
}

long process_id() {
    return static_cast<long>(getpid());
}

void record_console(const auto &) {}

[[noreturn]] void hang() {
    for (;;)
        pause();
}

// Hangs, with a holder process that stops it on its way out once it is killed and keeps it there, as
// a serial driver that does not let go keeps a killed avrdude: the launcher cannot reap it. The
// holder writes its id to the file "holder" beside the stand-in once it holds ("failed" if it
// cannot), and lets go when it is killed, or after a minute.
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

#endif

} // namespace

int main(int argc, char *argv[]) {
    const std::filesystem::path folder = own_path().parent_path();
    {
        // Fields end in NUL, so that every byte of an argument is kept.
        std::ofstream record(folder / "received", std::ios::binary | std::ios::trunc);
        const auto field = [&](const std::string &name, const std::string &value) {
            record << name << '=' << value << '\0';
        };
        field("pid", std::to_string(process_id()));
        std::error_code no_cwd;
        const std::filesystem::path cwd = std::filesystem::current_path(no_cwd);
        field("cwd", no_cwd ? "?" : utf8(cwd));
        const char *mark = std::getenv("TAVRELLE_TEST_MARK");
        field("mark", mark ? mark : "");
        for (int fd = 0; fd < 3; ++fd)
            field("fd" + std::to_string(fd), stream_identity(fd));
        record_console(field);
        for (int i = 0; i < argc; ++i)
            field("arg", argv[i]);
        // Whether the image opens as avrdude opens it: through the C runtime, in the process's code page.
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            const std::string prefix = "-Uflash:w:";
            const std::string suffix = ":i";
            if (!argument.starts_with(prefix) || !argument.ends_with(suffix))
                continue;
            const std::string image =
                argument.substr(prefix.size(), argument.size() - prefix.size() - suffix.size());
            std::FILE *opened = std::fopen(image.c_str(), "rb");
            field("image-opens", opened ? "yes" : "no");
            if (opened)
                std::fclose(opened);
        }
    }
    std::puts("fake avrdude: done recording");
    std::fflush(stdout);

    std::ifstream behaviour(folder / "behaviour");
    std::string what;
    int number = 0;
    behaviour >> what >> number;
    if (what == "signal")
        std::raise(number);
    if (what == "crash")
        crash();
    if (what == "hang")
        hang();
#ifndef _WIN32
    if (what == "held")
        hang_held_on_exit(utf8(folder));
#endif
    if (what == "wait") {
        int status = 0;
        behaviour >> status;
        std::this_thread::sleep_for(std::chrono::milliseconds(number));
        return status;
    }
    return number;
}
