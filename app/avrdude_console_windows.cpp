// SPDX-License-Identifier: GPL-3.0-or-later
#include "avrdude_console.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Says what the window holds, and that it goes by itself.
const wchar_t CONSOLE_TITLE[] = L"Tavrelle: avrdude's output (closes with the outcome box)";

// Holds the console once the program has left it (app/console_holder_windows.cpp); it lies beside
// tavrelle.exe, under the file name that its build target gives it.
const char HOLDER[] = TAVRELLE_CONSOLE_HOLDER;

// How long the program waits for the holder to say that it has joined the console before it leaves the
// console. A holder starts within milliseconds on Windows, within a second or so under a loaded Wine.
constexpr DWORD HOLDER_JOIN_WAIT_MS = 5000;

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

// Lets a child inherit the handles given and none other. CreateProcess with bInheritHandles set would
// otherwise give it every inheritable handle that the program holds at that moment: those that Qt,
// a library or another child's pipes made inheritable too, which the child could then keep open or
// use.
class InheritedHandles {
public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles &) = delete;
    InheritedHandles &operator=(const InheritedHandles &) = delete;
    ~InheritedHandles() {
        if (list)
            DeleteProcThreadAttributeList(list);
    }

    // The startup information to give CreateProcess in place of startup, which names the handles;
    // flags gets EXTENDED_STARTUPINFO_PRESENT. With no handle to inherit, or no memory for the list,
    // inherit is cleared instead: the child then goes without its streams rather than with every
    // handle. This object must outlive the CreateProcess call: the list points into it.
    STARTUPINFOW *limit(const STARTUPINFOW &startup, const std::vector<HANDLE> &candidates, DWORD &flags,
                        bool &inherit) {
        if (list)
            DeleteProcThreadAttributeList(std::exchange(list, nullptr));
        handles.clear();
        for (const HANDLE handle : candidates) {
            DWORD handle_flags = 0;
            // A listed handle that cannot be inherited fails the whole CreateProcess, and so does one
            // listed twice.
            if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                GetHandleInformation(handle, &handle_flags) && (handle_flags & HANDLE_FLAG_INHERIT) &&
                std::find(handles.begin(), handles.end(), handle) == handles.end())
                handles.push_back(handle);
        }
        extended = {};
        extended.StartupInfo = startup;
        extended.StartupInfo.cb = sizeof extended;
        inherit = false;
        if (handles.empty())
            return &extended.StartupInfo;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage.assign(size, 0);
        const auto made = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(made, 1, 0, &size))
            return &extended.StartupInfo;
        list = made;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr))
            return &extended.StartupInfo;
        extended.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        inherit = true;
        return &extended.StartupInfo;
    }

private:
    std::vector<HANDLE> handles;
    std::vector<char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    STARTUPINFOEXW extended{};
};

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
    // Set by the holder once it runs, attached to the console.
    HANDLE joined = nullptr;
    HANDLE holder = nullptr;
    bool attached = true;

    void start_holder();
    void wait_for_holder() const;
    void detach();
};

// Started into the console while the program is attached to it, it shares the console, and of the
// program's handles it inherits the pipe's read end and the event that it sets once it runs, named on
// its command line. The write end stays the program's, so that avrdude cannot keep the holder after the
// program lets it go.
void AvrdudeConsole::Opened::start_holder() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&read_end, &release, &inherited, 0))
        return;
    SetHandleInformation(release, HANDLE_FLAG_INHERIT, 0);
    joined = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    const QString path = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                                  QLatin1String(HOLDER));
    std::wstring command_line =
        L"\"" + path.toStdWString() + L"\" " + std::to_wstring(reinterpret_cast<std::uintptr_t>(joined));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    InheritedHandles inherited_only;
    DWORD flags = 0;
    bool inherit = true;
    STARTUPINFOW *const limited = inherited_only.limit(startup, {read_end, joined}, flags, inherit);
    PROCESS_INFORMATION started{};
    if (joined && inherit &&
        CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                       limited, &started)) {
        CloseHandle(started.hThread);
        holder = started.hProcess;
        // The program's own copy goes to no later child.
        SetHandleInformation(joined, HANDLE_FLAG_INHERIT, 0);
    } else {
        close_valid(release);
        close_valid(joined);
    }
    CloseHandle(read_end);
}

// A console that every program has left goes, and the holder joins it only as it starts to run, which
// under Wine is some time after CreateProcess returned: a program that left at once, after a start of
// avrdude that failed, took the console with it and left the holder holding nothing. So the program
// waits for the holder to say that it is in, or to have ended, or gives up after a while and lets the
// console go.
void AvrdudeConsole::Opened::wait_for_holder() const {
    if (!holder)
        return;
    const HANDLE either[] = {joined, holder};
    WaitForMultipleObjects(DWORD(std::size(either)), either, FALSE, HOLDER_JOIN_WAIT_MS);
}

void AvrdudeConsole::Opened::detach() {
    if (!attached)
        return;
    attached = false;
    wait_for_holder();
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
    close_valid(opened->joined);
    if (opened->holder)
        CloseHandle(opened->holder);
}

void AvrdudeConsole::hand_to(QProcess &process) const {
    Opened *const console = opened.get();
    // Made at the start, used by the call of CreateProcess that follows at once.
    const auto inherited_only = std::make_shared<InheritedHandles>();
    process.setCreateProcessArgumentsModifier([console,
                                               inherited_only](QProcess::CreateProcessArguments *arguments) {
        STARTUPINFOW &startup = *arguments->startupInfo;
        if (console) {
            // avrdude shares the program's console rather than getting a new one, and its standard
            // streams are the console's even where the program's own are null.
            arguments->flags &= ~DWORD{CREATE_NO_WINDOW | CREATE_NEW_CONSOLE | DETACHED_PROCESS};
            startup.dwFlags |= STARTF_USESTDHANDLES;
            startup.hStdInput = console->input;
            startup.hStdOutput = console->output;
            startup.hStdError = console->output;
        }
        // Of the program's handles, avrdude inherits its three standard streams alone: the console's,
        // or the program's own that Qt passes on.
        bool inherit = true;
        arguments->startupInfo = inherited_only->limit(
            startup, {startup.hStdInput, startup.hStdOutput, startup.hStdError}, arguments->flags, inherit);
        arguments->inheritHandles = inherit;
    });
    if (console)
        EnableWindow(console->window, FALSE);
}

void AvrdudeConsole::leave() const {
    // From avrdude's start on, avrdude and the holder keep the console, and the program leaves it: a
    // close of the console, in whatever way and at whatever moment, then ends neither the program nor
    // its outcome box. A start that failed leaves the holder alone with it.
    if (opened)
        opened->detach();
}

void AvrdudeConsole::take_back() const {
    if (!opened)
        return;
    EnableWindow(opened->window, TRUE);
    if (const HMENU menu = GetSystemMenu(opened->window, FALSE))
        EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
}
