// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_paths.h"

#include <QOperatingSystemVersion>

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

bool runs_on_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

AvrdudePathLimits AvrdudePathLimits::machine() {
    // avrdude.exe's manifest asks for UTF-8, which Windows gives a program from Windows 10 version 1903
    // (build 18362) on, and Wine whatever version of Windows it reports (a fresh prefix reports 7).
    const QOperatingSystemVersion version_1903(QOperatingSystemVersion::Windows, 10, 0, 18362);
    const unsigned code_page =
        runs_on_wine() || QOperatingSystemVersion::current() >= version_1903 ? UTF8_CODE_PAGE : GetACP();
    return {code_page, MAX_PATH - 1, long_paths_enabled() ? 0 : MAX_PATH - 1};
}

std::optional<QByteArray> in_code_page(const QString &text, unsigned code_page) {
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
