// SPDX-License-Identifier: GPL-3.0-or-later
// tavrelle-console.exe keeps the console that a flash opens for avrdude's account, so that Tavrelle
// itself need not stay attached to it: closing a console ends every program attached to it, whatever
// that program answers. The flash starts it into the console before avrdude, with the read end of a
// pipe as its standard input and an event to set, named on its command line, which tells Tavrelle
// that it holds the console; Tavrelle lets it go by closing the pipe's write end, which also happens
// when Tavrelle ends in any way. It writes nothing. A close of the console ends it, and with it the
// console; Ctrl+C and Ctrl+Break typed into the console do not.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

namespace {

BOOL WINAPI on_console_event(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

} // namespace

int main(int argc, char *argv[]) {
    const HANDLE release = GetStdHandle(STD_INPUT_HANDLE);
    // Started by hand, from Explorer or a console, it has no pipe from Tavrelle and nothing to hold.
    if (argc != 2 || release == nullptr || release == INVALID_HANDLE_VALUE ||
        GetFileType(release) != FILE_TYPE_PIPE)
        return 1;
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // A process is attached to the console that it was started into before its main() runs.
    const auto joined = reinterpret_cast<HANDLE>(std::uintptr_t(std::strtoull(argv[1], nullptr, 10)));
    SetEvent(joined);
    CloseHandle(joined);
    char byte;
    DWORD read = 0;
    while (ReadFile(release, &byte, 1, &read, nullptr) && read > 0) {
    }
    return 0;
}
