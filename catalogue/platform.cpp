// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform.h"

#include <QProcess>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace platform {

#if defined(Q_OS_WIN)
namespace {

bool standard_output_is_valid() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return false;
    return GetFileType(output) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

} // namespace

void prepare_avrdude_process(QProcess &process) {
    if (standard_output_is_valid())
        return;
    // Without a console of its own QProcess starts a console program hidden (CREATE_NO_WINDOW) and
    // hands it the program's null standard handles; the new console's handles only reach the child
    // when no handles are given.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags = (arguments->flags & ~DWORD{CREATE_NO_WINDOW}) | CREATE_NEW_CONSOLE;
        arguments->startupInfo->dwFlags &= ~DWORD{STARTF_USESTDHANDLES};
        arguments->startupInfo->hStdInput = nullptr;
        arguments->startupInfo->hStdOutput = nullptr;
        arguments->startupInfo->hStdError = nullptr;
    });
}
#else
void prepare_avrdude_process(QProcess &) {}
#endif

} // namespace platform
