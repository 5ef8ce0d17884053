// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

// What lies behind a standard stream (0, 1 or 2), so that a child's streams can be told to be its
// parent's; "closed" when the process was given none.
inline std::string stream_identity(int fd) {
#ifdef _WIN32
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    const HANDLE handle = GetStdHandle(which[fd]);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return "closed";
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info)) {
        const unsigned long long index =
            (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
    }
    // A pipe or a device has no file index; an inherited handle keeps its value in the child.
    return "handle " + std::to_string(reinterpret_cast<unsigned long long>(handle)) + " of type " +
           std::to_string(GetFileType(handle));
#else
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return "closed";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
#endif
}
