// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <windows.h>

#include <string>

namespace {

// Says what the window holds, and that it goes by itself.
const wchar_t CONSOLE_TITLE[] = L"Tavrelle: avrdude's output (closes with the outcome box)";

// Holds the console once the program has left it (app/console_holder_windows.cpp); it lies beside
// tavrelle.exe.
const char HOLDER[] = "tavrelle-console.exe";

// Ctrl+C or Ctrl+Break typed into the console during the moments that the program is attached to it
// must not end the program, which is what the default handler does.
BOOL WINAPI on_console_event(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

struct StandardHandles {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
};

// A program started from Explorer has null standard handles; one started from a console with its
// streams redirected has a file or a pipe there. Judged once, before the program opens any console:
// AllocConsole sets the standard handles to the console's, and FreeConsole leaves them so, naming
// handles that went with the console and that Windows may since have given to something else.
bool has_standard_error() {
    static const bool valid = [] {
        const HANDLE error = StandardHandles().error;
        if (error == nullptr || error == INVALID_HANDLE_VALUE)
            return false;
        SetLastError(NO_ERROR);
        return GetFileType(error) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
    }();
    return valid;
}

HANDLE open_inheritable(const wchar_t *console_device) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileW(console_device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherited, OPEN_EXISTING, 0, nullptr);
}

void close_valid(HANDLE &handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

} // namespace

struct AvrdudeConsole::Opened {
    StandardHandles own;
    HWND window = nullptr;
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    // The write end of the holder's standard input; closing it lets the holder go.
    HANDLE release = INVALID_HANDLE_VALUE;
    bool attached = true;

    void start_holder();
    void detach();
};

// Started into the console while the program is attached to it, it inherits the console. Nothing else
// of the program's is meant for it; the pipe's write end stays the program's alone, so that avrdude,
// which inherits handles too, cannot keep the holder after the program lets it go.
void AvrdudeConsole::Opened::start_holder() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&read_end, &release, &inherited, 0))
        return;
    SetHandleInformation(release, HANDLE_FLAG_INHERIT, 0);
    const QString path = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                                  QLatin1String(HOLDER));
    std::wstring command_line = L"\"" + path.toStdWString() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    } else {
        close_valid(release);
    }
    CloseHandle(read_end);
}

void AvrdudeConsole::Opened::detach() {
    if (!attached)
        return;
    attached = false;
    close_valid(input);
    close_valid(output);
    FreeConsole();
    SetStdHandle(STD_INPUT_HANDLE, own.input);
    SetStdHandle(STD_OUTPUT_HANDLE, own.output);
    SetStdHandle(STD_ERROR_HANDLE, own.error);
    SetConsoleCtrlHandler(on_console_event, FALSE);
}

AvrdudeConsole::AvrdudeConsole() {
    if (has_standard_error())
        return;
    const StandardHandles own;
    if (!AllocConsole())
        return;
    opened = std::make_unique<Opened>();
    opened->own = own;
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // avrdude writes UTF-8, the active code page of its manifest; the console would show those bytes
    // in the OEM code page, a letter for each byte of a path's non-ASCII letters.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleTitleW(CONSOLE_TITLE);
    opened->window = GetConsoleWindow();
    opened->input = open_inheritable(L"CONIN$");
    opened->output = open_inheritable(L"CONOUT$");
    opened->start_holder();
    // The console window is the console host's; Wine cannot reach another program's window menu, and
    // relies on the disabled window alone while avrdude runs.
    if (const HMENU menu = GetSystemMenu(opened->window, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
}

AvrdudeConsole::~AvrdudeConsole() {
    if (!opened)
        return;
    opened->detach();
    close_valid(opened->release);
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
    EnableWindow(opened->window, FALSE);
    // From avrdude's start on, avrdude and the holder keep the console, and the program leaves it: a
    // close of the console, in whatever way and at whatever moment, then ends neither the program nor
    // its outcome box.
    QObject::connect(&process, &QProcess::started, &process, [opened = opened.get()] { opened->detach(); });
}

void AvrdudeConsole::take_back() const {
    if (!opened)
        return;
    EnableWindow(opened->window, TRUE);
    if (const HMENU menu = GetSystemMenu(opened->window, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
}
