// SPDX-License-Identifier: GPL-3.0-or-later
// Holds the Wine prefix's desktop for a whole run of the Windows suite. Wine ends the desktop's
// program, explorer.exe, a second after the last program that uses the desktop has ended, and the next
// one to open a window starts it anew with that program's standard error. ctest then waits on that
// test's output for as long as explorer.exe runs, which on a busy run is until the run ends. Started
// before any test, with no output of its own, this program keeps explorer.exe, and its output, its own.
// Prints "ready" once it has the desktop, then waits until the prefix's server ends it.
#include <windows.h>

#include <cstdio>

int main() {
    // Asking for the desktop's window starts explorer.exe and waits until it has made it.
    if (!GetDesktopWindow())
        return 1;
    if (!CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr))
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
