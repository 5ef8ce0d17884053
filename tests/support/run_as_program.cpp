// SPDX-License-Identifier: GPL-3.0-or-later
// A Windows program, as Tavrelle is one, that runs a command the way the flash command runs avrdude,
// with the console that the flash gives avrdude. Started without a console, it has none; with
// "--console" it makes one of its own first, as a program started from a console window has one. Into
// REPORT it writes its console window before the run ("before=", "none" without one) and after it
// ("attached="), then, while the flash's console is still there, the console that holds the
// command's account: its window ("after=", the program's own or one that a child of the program
// keeps, "none" without one), its output code page ("code-page=") and its text ("text=").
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
    int status = 255;
    {
        const AvrdudeConsole console;
        const RunOutcome outcome = run_command(arguments, {}, {}, &console);
        if (outcome.kind == RunOutcome::Kind::Exited)
            status = outcome.exit_status;
        report.write("attached=" + console_window() + '\n');
        attach_to_childs_console();
        report.write("after=" + console_window() + '\n');
        report.write("code-page=" + QByteArray::number(GetConsoleOutputCP()) + '\n');
        report.write("text=" + console_text() + '\n');
    }
    return report.flush() ? status : 252;
}
