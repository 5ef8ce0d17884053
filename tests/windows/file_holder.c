// SPDX-License-Identifier: GPL-3.0-or-later
// Holds a file open without sharing, as a virus scanner or a backup tool holds one that it reads, until
// it is ended. Says "held" on its standard output once it holds the file.
// Usage: file_holder.exe FILE
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: file_holder.exe FILE\n");
        return 125;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"file_holder.exe: cannot open %ls: %lu\n", argv[1], GetLastError());
        return 125;
    }
    wprintf(L"held\n");
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
