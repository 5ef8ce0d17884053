// SPDX-License-Identifier: GPL-3.0-or-later
// A Windows program, as Tavrelle is one, that runs a command the way the flash command runs avrdude,
// with the console that the flash gives avrdude. Started without a console, it has none; with
// "--console" it makes one of its own first, as a program started from a console window has one. Into
// REPORT it writes its console window before the run ("before=", "none" without one) and after it
// ("attached="), then, while the flash's console is still there, the console that holds the
// command's account: its window ("after=", the program's own or one that a child of the program
// keeps, "none" without one), its output code page ("code-page=") and its text ("text=").
// Before the run it opens the file REPORT.marked as an inheritable handle, as any part of a program
// may hold one, and names its value to the command in the environment variable
// TAVRELLE_TEST_HANDLE; it reports the file's path as Windows gives it for the handle ("marked="),
// and for the holder of the console, a child of its own that still runs after the command, its process
// id ("holder=", "none" without one), whether it is in a console once the program has left the
// flash's ("holder-in-console=", "yes" or "no": a holder that joined after the program left found no
// console there), and the path of what the holder holds under that value ("holder-handle=", "none"
// where the holder has no such handle). The console read after the run is then the holder's.
// It exits with the command's status (255 when the run did not end in an exit).
// Usage: run_as_program [--console] REPORT PROGRAM [ARGUMENTS...]

#include "avrdude_console.h"
#include "avrdude_run.h"

#include <QCoreApplication>
#include <QFile>

#include <windows.h>

#include <tlhelp32.h>

namespace {

QByteArray console_window() {
    const HWND console = GetConsoleWindow();
    return console ? QByteArray::number(reinterpret_cast<qulonglong>(console)) : QByteArrayLiteral("none");
}

QByteArray console_text() {
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        return {};
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    QByteArray text;
    if (GetConsoleScreenBufferInfo(output, &screen)) {
        std::wstring characters(static_cast<size_t>(screen.dwSize.X) * (screen.dwCursorPosition.Y + 1), L' ');
        DWORD read = 0;
        if (ReadConsoleOutputCharacterW(output, characters.data(), DWORD(characters.size()), COORD{0, 0},
                                        &read))
            text = QString::fromWCharArray(characters.data(), int(read)).simplified().toUtf8();
    }
    CloseHandle(output);
    return text;
}

QByteArray final_path(HANDLE handle) {
    wchar_t path[32768] = {};
    const DWORD length = GetFinalPathNameByHandleW(handle, path, sizeof path / sizeof path[0], 0);
    return length > 0 && length < sizeof path / sizeof path[0]
               ? QString::fromWCharArray(path, int(length)).toUtf8()
               : QByteArrayLiteral("unnamed");
}

// The holder of the console that the flash opened, a child of the program's (Wine's console host is
// one too, where the program opened a console).
DWORD console_holder() {
    const HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(processes, &entry); more && !found;
         more = Process32NextW(processes, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() &&
            QString::fromWCharArray(entry.szExeFile)
                    .compare(QLatin1String(CONSOLE_HOLDER), Qt::CaseInsensitive) == 0)
            found = entry.th32ProcessID;
    }
    CloseHandle(processes);
    return found;
}

// What the process holds under the handle value: the path of its file, or "none".
QByteArray held_by(DWORD process_id, HANDLE value) {
    const HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, process_id);
    HANDLE copy = nullptr;
    const bool held = process && DuplicateHandle(process, value, GetCurrentProcess(), &copy, 0, FALSE,
                                                 DUPLICATE_SAME_ACCESS);
    if (process)
        CloseHandle(process);
    if (!held)
        return QByteArrayLiteral("none");
    const QByteArray path = final_path(copy);
    CloseHandle(copy);
    return path;
}

// Attaches the program to the console that one of its children keeps, where it has none of its own.
void attach_to_childs_console() {
    if (GetConsoleWindow())
        return;
    const HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(processes, &entry); more; more = Process32NextW(processes, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && AttachConsole(entry.th32ProcessID))
            break;
    }
    CloseHandle(processes);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("--console")) {
        arguments.removeFirst();
        if (!AllocConsole())
            return 254;
    }
    if (arguments.size() < 2)
        return 253;
    QFile report(arguments.takeFirst());
    if (!report.open(QIODevice::WriteOnly))
        return 252;
    report.write("before=" + console_window() + '\n');
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const QString marked_path = report.fileName() + QStringLiteral(".marked");
    const HANDLE marked = CreateFileW(reinterpret_cast<const wchar_t *>(marked_path.utf16()), GENERIC_WRITE,
                                      FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
    if (marked == INVALID_HANDLE_VALUE)
        return 252;
    report.write("marked=" + final_path(marked) + '\n');
    qputenv("TAVRELLE_TEST_HANDLE", QByteArray::number(reinterpret_cast<qulonglong>(marked)));
    int status = 255;
    {
        const AvrdudeConsole console;
        const RunOutcome outcome = run_command(arguments, {}, {}, &console);
        if (outcome.kind == RunOutcome::Kind::Exited)
            status = outcome.exit_status;
        report.write("attached=" + console_window() + '\n');
        const DWORD holder = console_holder();
        report.write("holder=" + (holder ? QByteArray::number(holder) : QByteArrayLiteral("none")) + '\n');
        // The program is in no console by now (attached=none), so it may join the holder's.
        const bool holder_in_console = holder && !GetConsoleWindow() && AttachConsole(holder);
        report.write(QByteArrayLiteral("holder-in-console=") + (holder_in_console ? "yes" : "no") + '\n');
        report.write("holder-handle=" + (holder ? held_by(holder, marked) : QByteArrayLiteral("none")) +
                     '\n');
        attach_to_childs_console();
        report.write("after=" + console_window() + '\n');
        report.write("code-page=" + QByteArray::number(GetConsoleOutputCP()) + '\n');
        report.write("text=" + console_text() + '\n');
    }
    CloseHandle(marked);
    return report.flush() ? status : 252;
}
