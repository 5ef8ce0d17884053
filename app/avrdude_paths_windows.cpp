// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_paths.h"

#include <windows.h>

#include <string>

namespace {

// Whether Windows lets this program, and so avrdude, whose manifest says longPathAware as
// tavrelle.exe's does, open paths of MAX_PATH units and more: the machine's LongPathsEnabled, from
// Windows 10 version 1607 on.
bool long_paths_enabled() {
    using Query = BOOLEAN(WINAPI *)();
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll ? reinterpret_cast<Query>(
                                   reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlAreLongPathsEnabled")))
                             : nullptr;
    return query && query();
}

std::optional<QByteArray> windows_in_code_page(const QString &text, unsigned code_page) {
    if (text.isEmpty())
        return QByteArray();
    const auto wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int units = int(text.size());
    // Some code pages take no flags; the way back below finds their substitutions instead.
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    int size = WideCharToMultiByte(code_page, flags, wide, units, nullptr, 0, nullptr, nullptr);
    if (size == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        size = WideCharToMultiByte(code_page, flags, wide, units, nullptr, 0, nullptr, nullptr);
    }
    if (size == 0)
        return std::nullopt;
    QByteArray bytes(size, Qt::Uninitialized);
    if (WideCharToMultiByte(code_page, flags, wide, units, bytes.data(), size, nullptr, nullptr) != size)
        return std::nullopt;
    // A letter that the code page lacks comes back as another, its nearest or a question mark.
    std::wstring back(size_t(size), L'\0');
    const int back_units = MultiByteToWideChar(code_page, 0, bytes.constData(), size, back.data(), size);
    if (back_units != units || back.compare(0, size_t(units), wide, size_t(units)) != 0)
        return std::nullopt;
    return bytes;
}

} // namespace

AvrdudePathLimits AvrdudePathLimits::machine() {
    // tavrelle.exe's manifest asks for UTF-8 as its code page, as avrdude.exe's does: a Windows that
    // honours the entry (Windows 10 version 1903 on, and Wine) gives it to both, and one that does not
    // gives both the system's ANSI code page. Either way this program's is avrdude's.
    return {GetACP(), MAX_PATH - 1, long_paths_enabled() ? 0 : MAX_PATH - 1, windows_in_code_page};
}
