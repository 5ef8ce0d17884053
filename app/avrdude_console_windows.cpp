// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_console.h"

#include <QProcess>

#include <windows.h>

namespace {

// Says what the window holds, and that it goes by itself.
const wchar_t CONSOLE_TITLE[] = L"Tavrelle: avrdude's output (closes with the outcome box)";

// Ctrl+C or Ctrl+Break typed into the console once avrdude has ended must not end the program, which
// is what the default handler does. Closing the console window ends every program attached to it,
// whatever a handler answers: its close command is disabled instead.
BOOL WINAPI on_console_event(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// A program started from Explorer has null standard handles; one started from a console with its
// streams redirected has a file or a pipe there.
bool standard_error_is_valid() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(NO_ERROR);
    return GetFileType(error) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

HANDLE open_inheritable(const wchar_t *console_device) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileW(console_device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherited, OPEN_EXISTING, 0, nullptr);
}

} // namespace

struct AvrdudeConsole::Opened {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
};

AvrdudeConsole::AvrdudeConsole() {
    if (standard_error_is_valid() || !AllocConsole())
        return;
    opened = std::make_unique<Opened>(open_inheritable(L"CONIN$"), open_inheritable(L"CONOUT$"));
    SetConsoleCtrlHandler(on_console_event, TRUE);
    SetConsoleTitleW(CONSOLE_TITLE);
    // The console window is the console host's; Wine cannot reach another program's window menu, and
    // relies on the disabled window alone while avrdude runs.
    if (const HMENU menu = GetSystemMenu(GetConsoleWindow(), FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
}

AvrdudeConsole::~AvrdudeConsole() {
    if (!opened)
        return;
    for (const HANDLE handle : {opened->input, opened->output}) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    FreeConsole();
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

void AvrdudeConsole::hand_to(QProcess &process) const {
    if (!opened)
        return;
    // avrdude shares the program's console rather than getting a new one, and its standard streams are
    // the console's even where the program's own are null.
    process.setCreateProcessArgumentsModifier(
        [input = opened->input, output = opened->output](QProcess::CreateProcessArguments *arguments) {
            arguments->flags &= ~DWORD{CREATE_NO_WINDOW | CREATE_NEW_CONSOLE | DETACHED_PROCESS};
            arguments->inheritHandles = true;
            arguments->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
            arguments->startupInfo->hStdInput = input;
            arguments->startupInfo->hStdOutput = output;
            arguments->startupInfo->hStdError = output;
        });
    EnableWindow(GetConsoleWindow(), FALSE);
}

void AvrdudeConsole::take_back() const {
    if (opened)
        EnableWindow(GetConsoleWindow(), TRUE);
}
