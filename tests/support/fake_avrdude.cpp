// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for avrdude: records what it was started with beside itself, in "received", then does
// what the file "behaviour" beside it says: "exit N", "signal N" or "hang".

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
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
    return number;
}
